// Recovery of XML root elements ("<emails ", "<contacts ", ...) from stretches of a damaged
// archive that no usable local header describes. A block ends at its root close tag, or, when a
// damaged element was cut short, at the next ZIP signature or the end of the file: the complete
// items in it are kept and the walk goes on from there. A store whose start was lost with its
// header (and its root's start tag) still holds its later items: a block starts at an item's
// start tag too.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"

#include "scanner/BufferedArchiveReader.h"
#include "scanner/BuildQueue.h"
#include "scanner/CentralDirectory.h"
#include "scanner/QFolderInformationThread.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace olm {

namespace {

struct RootTag {
    char key;          // the byte after '<'
    const char *open;  // start tag with its blank
    const char *close;
    EntryRole role;    // whose builder gets the block
    const char *item;  // a store item's start tag with its blank; none for a message's one item
    // What a block opens with when its root's start tag was lost: a store's item, or a
    // message's one item (its root zeroed with the header before it).
    const char *rootless;
};

const RootTag kRootTags[] = {
    {'e', "<emails ", "</emails>", EntryRole::Message, nullptr, "<email "},
    {'n', "<notes ", "</notes>", EntryRole::Notes, "<note ", "<note "},
    {'t', "<tasks ", "</tasks>", EntryRole::Tasks, "<task ", "<task "},
    {'c', "<contacts ", "</contacts>", EntryRole::Contacts, "<contact ", "<contact "},
    {'a', "<appointments ", "</appointments>", EntryRole::Calendar, "<appointment ", "<appointment "},
};

// How far one store item is looked for on either side of a record that bounds it.
constexpr qint64 kItemReach = 1 << 20;

int tagLength(const char *s)
{
    return int(strlen(s));
}

qint64 FindItem(BufferedArchiveReader &r, qint64 from, qint64 to)
{
    return r.find(kRootTags[0].rootless, tagLength(kRootTags[0].rootless), from, to);
}

// Whether a message's root start tag stands right before its item at item (not before from): the
// item follows that tag (some 50 bytes) right away.
bool RootBefore(BufferedArchiveReader &r, qint64 from, qint64 item)
{
    return r.find(kRootTags[0].open, tagLength(kRootTags[0].open), qMax(from, item - 64), item) >= 0;
}

// The first message item in [from, to) whose root's start tag was lost, none standing before it
// within text (which starts at text); -1 when none of the first few is.
qint64 ItemWithoutRoot(BufferedArchiveReader &r, qint64 text, qint64 from, qint64 to)
{
    int tries = 0;
    for (qint64 q = FindItem(r, from, to); q >= 0 && tries < 8 && !bStopFlag; q = FindItem(r, q + 1, to), ++tries) {
        if (!RootBefore(r, text, q))
            return q;
    }
    return -1;
}

// The list entry read last for a store's role; none for messages, which builders read behind the walk.
const FileOffsetNode *lastListed(EntryRole role)
{
    switch (role) {
    case EntryRole::Contacts:
        return tmpCoFOEnd;
    case EntryRole::Calendar:
        return tmpCaFOEnd;
    case EntryRole::Tasks:
        return tmpTaFOEnd;
    case EntryRole::Notes:
        return tmpNoFOEnd;
    default:
        return nullptr;
    }
}

// Whether the bytes [p, end) are the last ones of n's data, which was read before them: the rest
// of a store whose data bytes were put into, cut off from its header by a whole copy of it.
bool repeatsTailOf(BufferedArchiveReader &r, const FileOffsetNode *n, qint64 p, qint64 end)
{
    const qint64 size = end - p;
    if (!n || n->bCompressed || n->llDataOffset < 0 || size <= 0 || size > n->llSize || n->llDataOffset + n->llSize > p)
        return false;
    const qint64 from = n->llDataOffset + n->llSize - size;
    char ours[4096], theirs[4096];
    for (qint64 done = 0; done < size;) {
        const qint64 k = qMin<qint64>(qint64(sizeof ours), size - done);
        if (r.read(from + done, theirs, k) != k || r.read(p + done, ours, k) != k
            || memcmp(ours, theirs, size_t(k)) != 0)
            return false;
        done += k;
    }
    return true;
}

}  // namespace

int ArchiveWalker::blockTagAt(qint64 p, bool *rootLost)
{
    char head[2];
    if (m_reader->read(p, head, 2) != 2 || head[0] != '<')
        return -1;
    for (int i = 0; i < 5; ++i) {
        const RootTag &root = kRootTags[i];
        if (root.key != head[1])
            continue;
        *rootLost = false;
        if (m_reader->matchAt(p, root.open, tagLength(root.open)))
            return i;
        *rootLost = true;
        if (m_reader->matchAt(p, root.rootless, tagLength(root.rootless)))
            return i;
    }
    return -1;
}

qint64 ArchiveWalker::recoverBlock(qint64 p, const LocalHeader *h)
{
    bool rootLost = false;
    const int tag = blockTagAt(p, &rootLost);
    if (tag < 0)
        return -1;
    const qint64 s = p + tagLength(rootLost ? kRootTags[tag].rootless : kRootTags[tag].open);
    // A block never runs into the next record the central directory knows.
    const qint64 next = nextSignature(s);
    qint64 stop = qMin(next, m_limit);
    if (stop <= s)
        return -1;
    qint64 close = findCloseTag(tag, s, stop);
    // Only a block cut at the record is looked past: the walk goes on behind it, so once a record.
    if (close < 0 && next > m_limit && recordInsideItem(tag, p, m_limit, next)) {
        stop = next;
        close = findCloseTag(tag, s, stop);
    }
    // A block never closed ends where another kind of root starts: a store behind bytes put into
    // its header's fields (a copy of another store's items) is that root's block, not this one's.
    if (close < 0)
        stop = nextRootStart(tag, s, stop);
    // Or at an attachment's name standing whole with its ZIP64 record, its header's fields lost.
    if (const qint64 name = close < 0 ? attachmentNameWithin(s, stop) : -1; name > 0)
        stop = name;
    // A stop ended the searches: what they found says nothing, and no block is read.
    if (bStopFlag)
        return -1;
    const qint64 end = close >= 0 ? close + tagLength(kRootTags[tag].close) : stop;
    LocalHeader named;
    // Text no header describes that opens its root again behind a whole name and the lengths that
    // agree with it: a copy's start put into that entry's header. The copy's text ends where the
    // header's rest starts, and the entry behind is read by its name (once: it has a header).
    const char *open = kRootTags[tag].open;
    const qint64 again = h || rootLost ? -1 : m_reader->find(open, tagLength(open), s, end);
    if (again >= 0 && nameBefore(again, &named) && named.nameOffset - 4 > p
        && classifyEntry(named.name) == kRootTags[tag].role) {
        dispatchBlock(tag, p, named.nameOffset - 4);
        return recoverBlock(again, &named);
    }
    // An entry's data starts with its root: a header never describes a block that lost it.
    if (rootLost) {
        h = nullptr;
        noteCutItemBefore(tag, p);
    } else if (!h && nameBefore(p, &named)) {
        h = &named;
        // The bytes before its header are looked at as before any header found: an attachment
        // there whose signature was lost too is read by its own fields. A header found by its
        // name alone started 30 bytes before it.
        noteLostText(named.pos == named.nameOffset ? qMax(m_extentEnd, named.nameOffset - 30) : named.pos);
    }
    if (const FileOffsetNode *n = lastListed(kRootTags[tag].role); repeatsTailOf(*m_reader, n, p, end)) {
        noteExtent(p, end - p);
        EntriesReadElsewhere << EntryLine(QByteArray(n->pEntryName ? n->pEntryName : ""), 0,
                                          QStringLiteral(": archive offsets %1 to %2 repeat the end of its data read "
                                                         "at %3 (bytes put into it held a whole copy of it); not "
                                                         "read twice")
                                              .arg(p)
                                              .arg(end)
                                              .arg(n->llDataOffset),
                                          EntryPlace::None);
        return m_nameInside.csize > 0 ? readNameInside(end) : end;
    }
    if (!h || !dispatchNamedBlock(kRootTags[tag].role, *h, p, end))
        dispatchBlock(tag, p, end);
    return m_nameInside.csize > 0 ? readNameInside(end) : end;
}

bool ArchiveWalker::recordInsideItem(int tag, qint64 p, qint64 limit, qint64 next)
{
    // A record whose header is not at its place (lost with the bytes before it) bounds nothing
    // where it points inside an item: one open before it and closed behind it, before the next
    // header.
    const char *item = kRootTags[tag].item;
    if (!item || limit <= p || m_reader->u32At(limit) == kLocalHeaderSig)
        return false;
    const std::vector<CentralEntry> &known = m_central->entries();
    for (size_t i = m_central->firstAtOrAfter(limit); i < known.size() && known[i].headerOffset == limit; ++i) {
        if (known[i].placed || known[i].agreeing > 0)
            return false;
    }
    const QByteArray open(item);
    const QByteArray close = "</" + open.mid(1, open.size() - 2) + '>';
    const auto find = [&](const QByteArray &text, qint64 from, qint64 to) {
        return m_reader->find(text.constData(), text.size(), from, to);
    };
    qint64 last = -1;
    for (qint64 q = find(open, qMax(p, limit - kItemReach), limit); q >= 0 && !bStopFlag; q = find(open, q + 1, limit))
        last = q;
    if (last < 0 || find(close, last, limit) >= 0)
        return false;
    const qint64 at = find(close, qMax(last, limit - close.size() + 1), qMin(next, limit + kItemReach));
    return at >= 0 && find(open, limit, at) < 0;
}

bool ArchiveWalker::runsIntoMarkup(const LocalHeader &h)
{
    if (nameRunsIntoMarkup(h.name))
        return true;
    // A tag starting in the name or extra: an intact store's root starts right at its data. An
    // intact header holds no '<' there at all: one look at its bytes settles most headers.
    const qint64 open = m_reader->findEitherByte(h.nameOffset, h.dataOffset, '<', '<');
    if (open >= h.dataOffset)
        return false;
    for (const RootTag &root : kRootTags) {
        const int length = root.item ? tagLength(root.item) : 0;
        if (root.item && m_reader->find(root.item, length, open, h.dataOffset + length - 1) >= 0)
            return true;
    }
    return false;
}

bool ArchiveWalker::storeItemWithin(qint64 from, qint64 to, bool rootCloses)
{
    for (const RootTag &root : kRootTags) {
        const qint64 at = root.item ? m_reader->find(root.item, tagLength(root.item), from, to) : -1;
        if (at >= 0 && (!rootCloses || m_reader->find(root.close, tagLength(root.close), at, to) >= 0))
            return true;
    }
    return false;
}

void ArchiveWalker::storedDespiteMethod(LocalHeader *h)
{
    // Compressed data never starts with a list's or a message's root start tag, and never has
    // the CRC-32 of the bytes it expands to: the method is what is damaged. A root tag tells so
    // whatever the name's state; bytes alone only under one of the archive's names (a zip's own
    // part has its CRC-32 too).
    if (h->method == 0)
        return;
    bool rootLost = false;
    const int tag = blockTagAt(h->dataOffset, &rootLost);
    QString data;
    if (tag >= 0 && !rootLost)
        data = tag == 0 ? QStringLiteral("its data is a message's text") : QStringLiteral("its data is a list's text");
    else if (archiveName(h->name) && h->crc != 0 && h->csize > 0 && h->csize == h->usize
             && h->csize <= m_limit - h->dataOffset
             && m_central->searchedCrcMatches(h->dataOffset, h->csize, h->crc, *m_reader))
        data = QStringLiteral("its bytes as they stand have its CRC-32");
    else
        return;
    h->method = 0;
    EntriesReadElsewhere << EntryLine(
        h->name, h->pos, QStringLiteral(": its local header's method is damaged; %1, read as stored").arg(data));
}

void ArchiveWalker::noteCutItemBefore(int tag, qint64 p)
{
    const int named = EntriesNotRead.size();
    noteLostText(p, true);
    if (EntriesNotRead.size() > named)
        return;
    // Within bytes an entry's size claimed: the item cut with its store's start ends right
    // before this one's start tag, and nothing read it.
    const QByteArray close = QByteArray("</") + (kRootTags[tag].rootless + 1);
    const int n = close.size();  // "</task " with its blank: the tag's '>' stands there
    char before[32];
    if (p < n || n > int(sizeof before) || m_reader->read(p - n, before, n) != n
        || memcmp(before, close.constData(), size_t(n - 1)) != 0 || before[n - 1] != '>')
        return;
    EntriesNotRead << QStringLiteral("Archive offsets before %1 hold the end of 1 item whose store lost its start "
                                     "with it: nothing of it could be read")
                          .arg(p);
}

qint64 ArchiveWalker::recoverForeignBlocks(const LocalHeader &h, EntryRole own, qint64 to)
{
    // Bytes that verify are the entry's own; only a damaged entry may hold another store's
    // items, where bytes lost across its end brought them inside its size. One read as a block
    // up to the next signature has no CRC-32 to verify: zeroed headers may lie inside it. One the
    // file's end cuts is damaged too.
    if (h.method != 0 || h.dataOffset < 0 || to <= h.dataOffset
        || (h.crc != 0 && h.csize <= m_size - h.dataOffset && m_reader->crcMatches(h.dataOffset, h.csize, h.crc)))
        return to;
    const auto messageWithoutPlace = [this](qint64 p) {
        LocalHeader named;
        if (!nameBefore(p, &named))
            return true;
        if (classifyEntry(named.name) != EntryRole::Message)
            return false;
        const qint64 header = named.nameOffset - 30;
        return m_reader->u32At(header) != kLocalHeaderSig && !(m_central->found() && m_central->startsAt(header));
    };
    qint64 reach = to;
    for (qint64 p = m_reader->findEitherByte(h.dataOffset + 1, to, '<', '<'); p >= 0 && p < to && !bStopFlag;) {
        bool rootLost = false;
        const int tag = blockTagAt(p, &rootLost);
        // A message inside a list's extent is a copy of one, its own header and record placing it,
        // unless its header lost its signature (or all but its text, or its root too) with the
        // list's cut text and no record names it.
        const EntryRole role = tag >= 0 ? kRootTags[tag].role : own;
        const bool foreign = role != own
            && (role != EntryRole::Message
                || (rootLost ? !RootBefore(*m_reader, h.dataOffset, p) : messageWithoutPlace(p)));
        const qint64 end = foreign ? recoverBlock(p) : -1;
        if (end > p)
            reach = qMax(reach, end);
        p = m_reader->findEitherByte(qMax(end, p + 1), to, '<', '<');
    }
    return reach;
}

void ArchiveWalker::recoverItemsBeforeData(const CentralEntry &e, qint64 from)
{
    // Bytes lost from the header's fields into the text and bytes put in further on leave the
    // data's stated size ending where it should, but starting inside what was put in: the items
    // the loss left whole stand between the header's rest and there, and are this store's.
    const EntryRole role = classifyEntry(e.name);
    const RootTag *root = std::find_if(std::begin(kRootTags), std::end(kRootTags),
                                       [&](const RootTag &t) { return t.role == role && t.item; });
    if (root == std::end(kRootTags) || e.method != 0 || e.crc == 0 || e.dataOffset - from <= 30)
        return;
    const qint64 p = m_reader->find(root->item, tagLength(root->item), from + 4, e.dataOffset);
    if (p < 0 || (e.csize <= m_size - e.dataOffset && m_reader->crcMatches(e.dataOffset, e.csize, e.crc)))
        return;
    // The header's rest and the item cut with the text's start are named by the item's remains.
    const qint64 limit = m_limit;
    m_limit = qMin(m_limit, e.dataOffset);
    m_extentEnd = qMax(m_extentEnd, p);
    recoverBlock(p);
    m_limit = limit;
}

qint64 ArchiveWalker::messageStartInside(const LocalHeader &h, qint64 len)
{
    const char *root = kRootTags[0].open;
    const int length = tagLength(root);
    const qint64 to = h.dataOffset + len;
    // Mail text holds markup only escaped: a root or a message's item standing in it is another
    // entry's, even with its name lost, unless bytes put into this one's data were read around.
    const qint64 own = m_putIn.size > 0 ? -1 : FindItem(*m_reader, h.dataOffset, to);
    const qint64 item = own >= 0 ? ItemWithoutRoot(*m_reader, h.dataOffset, own + 1, to) : -1;
    const qint64 stop = item >= 0 ? item : to;
    const auto inner = [&](qint64 p) {
        return h.crc != 0 && m_reader->crcMatches(h.dataOffset, h.csize, h.crc) ? -1 : p;
    };
    // Each root looked at costs a look at the bytes before it: only so many are.
    int tries = 0;
    for (qint64 p = m_reader->find(root, length, h.dataOffset + 1, stop); p >= 0 && tries < 8 && !bStopFlag;
         p = m_reader->find(root, length, p + 1, stop), ++tries) {
        LocalHeader named;
        if (m_putIn.size <= 0 || (nameBefore(p, &named) && classifyEntry(named.name) == EntryRole::Message)
            || sizedBefore(h, p))
            return inner(p);
    }
    return item >= 0 ? inner(item) : -1;
}

qint64 ArchiveWalker::findCloseTag(int tag, qint64 from, qint64 limit)
{
    return findKept(kRootTags[tag].close, from, limit, &m_closeFrom[tag], &m_closeLimit[tag], &m_closeAt[tag]);
}

qint64 ArchiveWalker::nextRootStart(int own, qint64 from, qint64 limit)
{
    // An item of another kind starts another list too, one whose root was lost with its header.
    qint64 first = limit;
    for (int k = 0; k < 10; ++k) {
        const int tag = k % 5;
        const char *open = k < 5 ? kRootTags[tag].open : kRootTags[tag].item;
        if (tag == own || !open)
            continue;
        const qint64 at = findKept(open, from, limit, &m_openFrom[k], &m_openLimit[k], &m_openAt[k]);
        first = at >= 0 ? qMin(first, at) : first;
    }
    return first;
}

qint64 ArchiveWalker::findKept(const char *needle, qint64 from, qint64 limit, qint64 *keptFrom, qint64 *keptLimit,
                               qint64 *keptAt)
{
    // A result stays valid for any later start before it within the same stretch: the walk's
    // searches in one stretch then read it once.
    if (*keptFrom >= 0 && from >= *keptFrom && limit == *keptLimit && (*keptAt < 0 || *keptAt >= from))
        return *keptAt;
    *keptFrom = from;
    *keptLimit = limit;
    *keptAt = m_reader->find(needle, tagLength(needle), from, limit);
    return *keptAt;
}

bool ArchiveWalker::dispatchNamedBlock(EntryRole role, const LocalHeader &h, qint64 p, qint64 end)
{
    EntryRole named = classifyEntry(h.name);
    if (named == EntryRole::Attachment && h.messageName)
        named = EntryRole::Message;
    if (named != role || h.method != 0 || h.dataOffset != p)
        return false;
    LocalHeader entry = h;
    entry.usize = entry.csize = end - p;
    // Written with the descriptor flag, an entry's CRC-32 and sizes follow its data, with or
    // without the descriptor's signature, its sizes 4 or 8 bytes each.
    const qint64 d = m_reader->u32At(end) == kDescriptorSig ? end + 4 : end;
    const quint64 size = quint64(end - p);
    if (m_reader->u32At(d + 4) == size || quint64(m_reader->i64At(d + 4)) == size)
        entry.crc = m_reader->u32At(d);
    else if (const quint32 crc = fieldCrc(h, end - p)) {
        entry.crc = crc;
        EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                          QStringLiteral(": its local header's fields are damaged; read by its name "
                                                         "before its text, its CRC-32 verified"));
    } else
        entry.crc = convertedHeaderCrc(h);
    dispatchEntry(entry, end);
    return true;
}

quint32 ArchiveWalker::fieldCrc(const LocalHeader &h, qint64 size)
{
    // Bytes put in behind the CRC-32 leave it in its field; put in before it, they move it on
    // with the lengths, and it stands right before them (the name's reader took it from there).
    const bool signature = h.pos >= 0 && m_reader->u32At(h.pos) == kLocalHeaderSig;
    for (const quint32 crc : {h.crc, signature ? m_reader->u32At(h.pos + 14) : 0u}) {
        if (crc != 0 && m_reader->crcMatches(h.dataOffset, size, crc))
            return crc;
    }
    return 0;
}

quint32 ArchiveWalker::convertedHeaderCrc(const LocalHeader &h)
{
    // Line ends converted (LF written as CR LF, once or more) grow a header whose fixed fields
    // hold a 0x0A byte, and its name no longer stands where its length says: converted back,
    // the header whose name is h's gives the CRC-32 its text is checked against.
    if (h.pos < 0 || m_reader->u32At(h.pos) != kLocalHeaderSig || h.name.isEmpty())
        return 0;
    QByteArray bytes(30 + 2 * 26 + h.name.size(), Qt::Uninitialized);
    bytes.resize(int(qMax<qint64>(0, m_reader->read(h.pos, bytes.data(), bytes.size()))));
    for (int pass = 0; pass < 2 && bytes.contains("\r\n"); ++pass) {
        bytes.replace("\r\n", "\n");
        const auto u16 = [&](int at) { return quint16(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8); };
        if (bytes.size() >= 30 + h.name.size() && u16(26) == h.name.size() && bytes.mid(30, h.name.size()) == h.name)
            return quint32(u16(14)) | quint32(u16(16)) << 16;
    }
    return 0;
}

void ArchiveWalker::dispatchBlock(int tag, qint64 p, qint64 end)
{
    const qint64 len = qMin(end - p, kMaxEntryText);
    noteExtent(p, end - p);
    // One the file's end stops before its root closes is cut there, as an entry's data would be.
    const char *close = kRootTags[tag].close;
    m_lastCut = end >= m_size && !m_reader->matchAt(end - tagLength(close), close, tagLength(close));
    freeText();
    m_text = m_builders->takeText(len);
    if (!m_text)
        return;
    const qint64 got = qMax<qint64>(0, m_reader->read(p, m_text, len));
    m_text[got] = '\0';
    build(kRootTags[tag].role, QString(), p + got, got);
}

}  // namespace olm
