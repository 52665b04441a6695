// Attachments that are zips of their own (.docx, .xlsx, .zip): their local headers are their
// bytes, never this archive's entries, and their end is the end of the zip they hold.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <algorithm>

namespace olm {

namespace {

// The most bytes a name may stand before its data in a damaged header: name, extra and a few moved.
constexpr qint64 kNameReach = 512;
// The most bytes an extra field of a damaged header may take.
constexpr int kExtraReach = 64;

}  // namespace

bool archiveName(const QByteArray &name)
{
    return name.startsWith("Local/") || name.startsWith("Accounts/");
}

bool nameRunsIntoMarkup(const QByteArray &name)
{
    return name.contains(" xml:space=\"") || name.contains("\"><") || name.contains("</");
}

bool ArchiveWalker::archiveNameAt(qint64 nameAt)
{
    // The name stands a few bytes on where CRs grew into the fields before it.
    char bytes[40];
    if (m_reader->read(nameAt, bytes, sizeof bytes) != qint64(sizeof bytes))
        return false;
    const QByteArray name = QByteArray::fromRawData(bytes, sizeof bytes);
    for (int at = 0; at <= 4; ++at) {
        if (archiveName(name.mid(at)))
            return true;
    }
    return false;
}

bool ArchiveWalker::archiveHeaderAt(qint64 pos)
{
    return m_reader->u32At(pos) == kLocalHeaderSig && archiveNameAt(pos + 30);
}

bool ArchiveWalker::ownRecordAt(qint64 pos)
{
    const quint32 word = m_reader->u32At(pos);
    if (word == kLocalHeaderSig)
        return archiveNameAt(pos + 30);
    return word != kCentralHeaderSig || archiveNameAt(pos + 46);
}

bool ArchiveWalker::archiveHeaderWithin(qint64 from, qint64 to)
{
    const char sig[4] = {'P', 'K', 3, 4};
    for (qint64 at = m_reader->find(sig, 4, from, to); at >= 0 && !bStopFlag; at = m_reader->find(sig, 4, at + 1, to)) {
        if (archiveHeaderAt(at))
            return true;
    }
    return false;
}

qint64 ArchiveWalker::embeddedZipEnd(qint64 data, qint64 limit)
{
    const char sig[4] = {'P', 'K', 5, 6};
    const qint64 at = m_reader->find(sig, 4, data, limit);
    if (at < 0 || at > limit - kEndRecordSize)
        return -1;
    const qint64 stated = at + kEndRecordSize + m_reader->u16At(at + 20);
    // Bytes lost from the end record's tail or comment put the next record of this archive inside
    // it; LFs grown into CR LF among its fields, a little behind it. Only this archive's records
    // end it: the zip holds none of its own past here.
    for (qint64 p = at + 4; p < qMin(stated + kEndRecordSize - 4, limit); ++p) {
        if (endsAtRecord(p))
            return p;
    }
    return stated <= limit ? stated : -1;
}

qint64 ArchiveWalker::wholeZipEnd(const LocalHeader &h, qint64 end)
{
    const qint64 data = h.dataOffset;
    const bool stated = end >= 0 && h.csize == end - data;
    // A size that ends where the directory puts the next entry is the attachment's whole extent:
    // its bytes are left unread, as the walk jumps over them.
    if (stated && m_central->startsAt(end))
        return -1;
    if (h.method != 0 || data >= m_limit || m_reader->u32At(data) != kLocalHeaderSig)
        return -1;
    // The usual case: an intact zip's end record ends right where its size says.
    if (stated && h.csize >= kEndRecordSize && m_reader->u32At(end - kEndRecordSize) == kEndRecordSig
        && m_reader->u16At(end - 2) == 0)
        return -1;
    // Line ends grown into CR LF at most double it; a damaged size says nothing.
    const qint64 room = m_limit - data;
    const qint64 reach = h.csize >= 0 && h.csize <= room / 2 ? qMin(room, 2 * h.csize + 65557) : room;
    const qint64 zipEnd = embeddedZipEnd(data, data + reach);
    if (zipEnd < 0 || zipEnd == end || !endsAtRecord(zipEnd) || archiveHeaderWithin(data, zipEnd))
        return -1;
    // A size whose bytes verify stands, whatever the zip inside it looks like.
    if (stated && h.crc != 0 && m_reader->crcMatches(data, h.csize, h.crc))
        return -1;
    // An end inside the stated size where the directory places no entry is bytes put into the
    // data (another zip's end): with every record read, the attachment runs on to the next
    // entry that agrees, never cut inside its own extent.
    if (stated && zipEnd < end && zipEnd != m_limit && m_central->complete() && !m_central->startsAt(zipEnd))
        return m_limit > end ? m_limit : -1;
    return zipEnd;
}

qint64 ArchiveWalker::keepWholeZip(const LocalHeader &h, qint64 zipEnd)
{
    // What is left of another attachment's header, its sizes ending the zip's bytes exactly: this
    // one was cut short before it (a copy's end), and the zip's end is the other's.
    if (const qint64 rest = headerRestEndingAt(*m_reader, h.dataOffset, zipEnd); rest >= 0) {
        appendAttachmentNode(h, false);
        recordStartsAt(rest);
        attachmentsByNameTail(rest, zipEnd);
        return zipEnd;
    }
    LocalHeader whole = h;
    whole.statedSize = h.statedSize >= 0 ? h.statedSize : h.usize;
    whole.usize = whole.csize = zipEnd - h.dataOffset;
    noteExtent(whole.dataOffset, whole.csize);
    EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                      QStringLiteral(": its header gives %1 bytes; its data is a zip of its own, "
                                                     "kept whole to the next entry (%2 bytes)")
                                          .arg(h.csize)
                                          .arg(whole.csize));
    appendAttachmentNode(whole, true);
    recordStartsAt(zipEnd);
    return zipEnd;
}

namespace {

// Where the ZIP64 record the archive's writer puts behind every name starts, when it ends bytes
// (the data starts right behind it); -1 when none does.
int zip64ExtraEnding(const QByteArray &bytes)
{
    for (int x = qMax(0, bytes.size() - 4 - 28); x + 12 <= bytes.size(); ++x) {
        if (writersZip64Extra(qFromLittleEndian<quint16>(bytes.constData() + x),
                              qFromLittleEndian<quint16>(bytes.constData() + x + 2), bytes.size() - x))
            return x;
    }
    return -1;
}

}  // namespace

bool ArchiveWalker::nameTailBefore(qint64 first, const QByteArray &bytes, LocalHeader *h)
{
    // A header that lost its signature, fields and the head of its name: the rest of the name
    // and the ZIP64 record stand right before the data.
    const int extra = zip64ExtraEnding(bytes);
    const int start = extra > 0 ? attachmentNameTail(bytes, extra) : -1;
    if (start < 0)
        return false;
    const QByteArray name = bytes.mid(start, extra - start);
    if (!validUtf8(name) || classifyEntry(name) != EntryRole::Attachment)
        return false;
    *h = LocalHeader();
    h->pos = first + start;
    h->name = name;
    h->nameOffset = first + start;
    h->nameLength = quint16(name.size());
    h->dataOffset = first + bytes.size();
    return true;
}

bool ArchiveWalker::attachmentNameBefore(qint64 p, LocalHeader *h)
{
    const qint64 first = qMax<qint64>(0, p - kNameReach);
    QByteArray bytes(int(p - first), Qt::Uninitialized);
    if (bytes.isEmpty() || m_reader->read(first, bytes.data(), bytes.size()) != bytes.size())
        return false;
    const int start = qMax(bytes.lastIndexOf("Local/"), bytes.lastIndexOf("Accounts/"));
    // A name further back is another entry's: the name's head may be lost.
    if (start < 0)
        return nameTailBefore(first, bytes, h);
    const qint64 nameAt = first + start;
    // Where the header's lengths still hold, they give the name exactly; else it ends at the
    // first control byte (an extra field's id or length).
    const int length = m_reader->u16At(nameAt - 4);
    int end = start;
    if (nameAt >= 30 && nameAt + length + m_reader->u16At(nameAt - 2) == p)
        end = start + length;
    else
        while (end < bytes.size() && quint8(bytes[end]) >= 0x20)
            ++end;
    QByteArray name = bytes.mid(start, end - start);
    // A name in a message's list (its header lost with the list's end) runs on into the list's
    // markup: the attribute's value is the name, unless it names an entry read already, or the
    // directory's records name the entries.
    const bool listed = nameRunsIntoMarkup(name);
    if (listed)
        name.truncate(qMax(0, name.indexOf('"')));
    // The name ends right before the data, an extra field between: a name further back is
    // another entry's.
    // A folder's entry holds no data: its name is never an attachment's.
    if (bytes.size() - end > kExtraReach || !name.contains("__Attachments/") || name.endsWith('/')
        || classifyEntry(name) != EntryRole::Attachment
        || (listed && (m_central->found() || m_entriesRead.contains(qHash(name)))))
        return nameTailBefore(first, bytes, h);
    *h = LocalHeader();
    h->pos = qMax<qint64>(0, nameAt - 30);
    h->name = name;
    h->nameOffset = nameAt;
    h->nameLength = quint16(name.size());
    h->dataOffset = p;
    return true;
}

bool ArchiveWalker::namelessHeaderBefore(qint64 p, LocalHeader *h)
{
    // Bytes lost from a header's fields on took its name and extra: its signature and fixed
    // fields, as far as they stand, end right where the data starts.
    for (qint64 sig = p - 30; sig <= p - 22; ++sig) {
        if (sig < 0 || m_reader->u32At(sig) != kLocalHeaderSig)
            continue;
        *h = LocalHeader();
        h->pos = sig;
        h->nameOffset = sig + 30;
        h->dataOffset = p;
        return true;
    }
    return false;
}

bool ArchiveWalker::descriptorCrc(qint64 at, qint64 size, quint32 *crc)
{
    if (m_reader->u32At(at) != kDescriptorSig)
        return false;
    // 32-bit sizes, or ZIP64's 64-bit ones.
    if (qint64(m_reader->u32At(at + 8)) != size && m_reader->i64At(at + 8) != size)
        return false;
    *crc = m_reader->u32At(at + 4);
    return true;
}

bool ArchiveWalker::insideLastAttachment(qint64 pos) const
{
    const FileOffsetNode *last = tmpAtFOEnd;
    return last && !last->bCompressed && pos >= last->llDataOffset && pos - last->llDataOffset < last->llSize;
}

namespace {

// Whether the zip whose end record is the first one from p on starts at p: its directory lies
// where that record says, counted from p, and ends where the record (or its ZIP64 record) stands.
bool zipStartsAt(BufferedArchiveReader &r, qint64 p, qint64 limit)
{
    const char sig[4] = {'P', 'K', 5, 6};
    const qint64 at = r.find(sig, 4, p, limit);
    if (at < 0 || at > limit - 22)
        return false;
    quint64 size = r.u32At(at + 12), offset = r.u32At(at + 16);
    quint64 directoryEnd = quint64(at - p);
    // Fields left at their largest are in the ZIP64 end record its locator places, from p.
    if (size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) {
        const qint64 locator = at - 20;
        if (locator - 56 < p || r.u32At(locator) != 0x07064B50u)
            return false;
        directoryEnd = quint64(r.i64At(locator + 8));
        if (directoryEnd > quint64(locator - 56 - p) || r.u32At(p + qint64(directoryEnd)) != 0x06064B50u)
            return false;
        size = quint64(r.i64At(p + qint64(directoryEnd) + 40));
        offset = quint64(r.i64At(p + qint64(directoryEnd) + 48));
    }
    return offset <= directoryEnd && size == directoryEnd - offset;
}

}  // namespace

qint64 headerRestEndingAt(BufferedArchiveReader &r, qint64 from, qint64 to)
{
    // A stored entry's record gives its size twice, and here the bytes up to `to` must be exactly
    // that size: field or data bytes that happen to read as one never pass.
    const char record[4] = {1, 0, 16, 0};
    for (qint64 x = r.find(record, 4, from, to - 20); x >= 0; x = r.find(record, 4, x + 1, to - 20)) {
        const quint64 size = quint64(r.i64At(x + 4));
        if (size != quint64(to - x - 20) || quint64(r.i64At(x + 12)) != size || size == 0)
            continue;
        const qint64 first = qMax(from, x - kMaxNameLength);
        QByteArray bytes(int(x - first), Qt::Uninitialized);
        if (r.read(first, bytes.data(), bytes.size()) != bytes.size())
            return -1;
        const int start = attachmentNameTail(bytes, bytes.size());
        const QByteArray name = bytes.mid(qMax(start, 0));
        return start >= 0 && validUtf8(name) && classifyEntry(name) == EntryRole::Attachment ? first + start : -1;
    }
    return -1;
}

qint64 ArchiveWalker::zipBehindDamagedHeader(qint64 p)
{
    // The data of the attachment just listed starts here: it is read already.
    LocalHeader h;
    if (tmpAtFOEnd && tmpAtFOEnd->llDataOffset == p)
        return -1;
    const bool nameless = !attachmentNameBefore(p, &h);
    // Its header lost whole, no record to name it: only the message after it still can. A whole
    // directory has a record of every entry, so a zip none places lies inside another's data.
    bool headerless = nameless && !namelessHeaderBefore(p, &h);
    if (headerless && m_central->found() && m_central->complete())
        return -1;
    const qint64 zipEnd = embeddedZipEnd(p, m_limit);
    if (zipEnd < 0 || archiveHeaderWithin(p + 1, zipEnd))
        return -1;
    // Where the next entry's header is damaged too, no record stands behind the zip: only the
    // CRC-32 its own header kept places it then (below).
    const bool atRecord = endsAtRecord(zipEnd);
    if (!atRecord && nameless)
        return -1;
    // What is left of its header may still end it exactly: read by that, as any attachment is.
    if (headerless && m_extentEnd < p && attachmentAfterLostHeader(m_extentEnd, zipEnd))
        return zipEnd;
    bool between = false;
    // Named by its place alone, it must start here: a zip whose head was lost with the header
    // shows a later part's header, and its end record places its directory elsewhere.
    const auto listedName = [&](const QByteArray &before) {
        const QByteArray name = listedOfSize(zipEnd, zipEnd - p, &between, before);
        return between && !zipStartsAt(*m_reader, p, zipEnd) ? QByteArray() : name;
    };
    // A header that lost its whole name is this zip's only where its CRC-32 holds over it and the
    // message after it lists one name it could be.
    // Where the damage spared the header's CRC-32 the bytes still have it: the entry keeps it, and
    // with it what tells a damaged name's entry from others. Read once; for a nameless header
    // out of the search budget, as every guess at a header is. A header lost whole left none.
    const QVector<quint32> stated = headerless ? QVector<quint32>() : crcsBeforeName(h.nameOffset);
    const auto holds = std::find_if(stated.begin(), stated.end(), [&](quint32 crc) {
        return nameless || !atRecord ? m_central->searchedCrcMatches(p, zipEnd - p, crc, *m_reader)
                                     : m_reader->crcMatches(p, zipEnd - p, crc);
    });
    if (!atRecord && holds == stated.end())
        return -1;
    // A header whose CRC-32 the zip lacks lost its data with its extra's bytes: the zip is the
    // next attachment's, whose header went with them, where the message after it names another.
    QByteArray other;
    if (!nameless && !m_central->found() && !stated.isEmpty() && holds == stated.end()
        && m_reader->u32At(zipEnd) != kDescriptorSig && !(other = listedName(h.name)).isEmpty() && other != h.name) {
        EntriesNotRead << EntryLine(h.name, h.pos,
                                    QStringLiteral(": its data was lost with bytes of its local header; the zip "
                                                   "standing behind the header is another attachment's"));
        headerless = true;
    }
    if (headerless) {
        h = LocalHeader();
        h.pos = h.nameOffset = h.dataOffset = p;
        if ((h.name = !other.isEmpty() ? other : listedName({})).isEmpty())
            return -1;
    }
    h.usize = h.csize = zipEnd - p;
    // The rest of a name, no directory: its message's list gives the whole name, or its other
    // attachments do.
    if (!archiveName(h.name) && !m_central->found()) {
        if (const QByteArray whole = wholeNameOf(zipEnd, h.name); !whole.isEmpty())
            h.name = whole;
    }
    if (nameless && !headerless && (!archiveName(h.name) || holds == stated.end()))
        return -1;
    // Before its header, as before any header found: an attachment whose signature went too.
    if (!headerless)
        noteLostText(h.pos);
    noteExtent(p, h.csize);
    // A zip tool that streams writes no size or CRC-32 in the header but a data descriptor
    // behind the data: where it agrees, the entry is as it was written.
    LocalHeader own;
    const bool described = descriptorCrc(zipEnd, h.csize, &h.crc);
    const bool sound = m_reader->u32At(h.pos) == kLocalHeaderSig && readLocalHeader(h.pos, &own) && own.dataOffset == p
        && own.name == h.name;
    const bool verified = !described && !headerless && holds != stated.end();
    // Fixed fields in place, its signature right before them: the CRC-32 they hold is the
    // header's own, and a zip that fails it is damaged, not unchecked.
    const bool inPlace = !nameless && h.pos == h.nameOffset - 30 && m_reader->u32At(h.pos) == kLocalHeaderSig;
    const quint32 kept = inPlace && !described && !headerless ? m_reader->u32At(h.pos + 14) : 0;
    if (verified || kept != 0)
        h.crc = verified ? *holds : kept;
    if (headerless)
        EntriesReadElsewhere << EntryLine(
            h.name, p,
            QStringLiteral(": its local header was lost whole; its data, a zip of its own, was read to the next "
                           "entry (%1 bytes), under the name of the one attachment the message after it lists %2")
                .arg(h.csize)
                .arg(between ? QStringLiteral("between the attachments before and after it")
                             : QStringLiteral("at that size")),
            EntryPlace::Data);
    else if (!described || !sound)
        EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                          QStringLiteral(": its local header is damaged; its data, a zip of its "
                                                         "own, was read to the next entry (%1 bytes%2)")
                                              .arg(h.csize)
                                              .arg(verified ? QStringLiteral(", its CRC-32 verifies") : QString()));
    // The header was read with fields that moved its data a few bytes: its entry is this one,
    // and keeps the CRC-32 it gave.
    FileOffsetNode *last = tmpAtFOEnd;
    if (last && last->llDataOffset < p && p - last->llDataOffset <= kNameReach && last->pEntryName
        && h.name == last->pEntryName && !last->bCompressed) {
        if (m_openNode == last)
            m_openNode = nullptr;
        last->llDataOffset = p;
        last->llSize = last->llStoredSize = h.csize;
        last->bSizeCut = 0;
    } else {
        appendAttachmentNode(h, true);
        recordStartsAt(zipEnd);
    }
    // A copy that converted the archive's line ends grew the zip with the rest: its bytes
    // converted back may still have the CRC-32 the header kept, and are then the stored ones.
    FileOffsetNode *node = tmpAtFOEnd;
    for (const quint32 crc : stated) {
        if (!verified && !described && !headerless && node && node->llDataOffset == p && !node->bLineEndsBack)
            markLineEndsBack(node, h.csize, crc, 0);
    }
    return zipEnd;
}

qint64 ArchiveWalker::folderStartBefore(qint64 first, qint64 at, qint64 *named, qint64 *searched)
{
    // A folder start straddling the last marker's place is searched again: the rest was seen.
    const qint64 lo = qMax(first, *searched - 8);
    QByteArray before(int(qMax<qint64>(0, at - lo)), Qt::Uninitialized);
    if (m_reader->read(lo, before.data(), before.size()) != before.size())
        return -1;
    *searched = at;
    const int start = qMax(before.lastIndexOf("Local/"), before.lastIndexOf("Accounts/"));
    if (start >= 0)
        *named = lo + start;
    return *named >= first ? *named : -1;
}

qint64 ArchiveWalker::attachmentsInStretch(qint64 from, qint64 to, const QSet<QByteArray> *taken)
{
    static const char kDir[] = "__Attachments/";
    const int dirLength = int(sizeof kDir - 1);
    // Each candidate costs a CRC-32 over at most the stretch: only so many are tried. The names
    // and extras read for candidates are bounded by the stretch too, however densely markers stand.
    int tries = 0;
    qint64 budget = 16 * (to - from) + (1 << 20);
    // Where the last folder start before a marker stood: only bytes after the last marker's are
    // searched again, so each byte is looked at about once.
    qint64 named = -1, searched = from;
    for (qint64 at = m_reader->find(kDir, dirLength, from, to); at >= 0 && tries < 8 && budget > 0 && !bStopFlag;
         at = m_reader->find(kDir, dirLength, at + 1, to)) {
        const qint64 nameAt = folderStartBefore(qMax(from, at - kNameReach), at, &named, &searched);
        // The fields before the name still hold: its length, method and CRC-32 (looked at before
        // its name and extra are read).
        uchar fixed[30];
        if (nameAt - 26 < from || m_reader->read(nameAt - 30, fixed, 30) != 30 || qFromLittleEndian<quint16>(fixed + 8)
            || !qFromLittleEndian<quint32>(fixed + 14) || nameAt + qFromLittleEndian<quint16>(fixed + 26) <= at)
            continue;
        budget -= 30 + qFromLittleEndian<quint16>(fixed + 26) + qFromLittleEndian<quint16>(fixed + 28);
        LocalHeader h;
        if (!readLocalHeader(nameAt - 30, &h) || h.csize != h.usize || classifyEntry(h.name) != EntryRole::Attachment
            || !validUtf8(h.name) || h.csize > to - h.dataOffset || (taken && taken->contains(h.name)))
            continue;
        ++tries;
        if (!m_reader->crcMatches(h.dataOffset, h.csize, h.crc))
            continue;
        EntriesReadElsewhere << EntryLine(
            h.name, h.pos,
            taken ? QStringLiteral(": its local header's fields, name and data stand inside the bytes a damaged "
                                   "copy of another entry took (bytes were put into the header before them); "
                                   "read by its own fields, its data's CRC-32 verified")
                  : QStringLiteral(": its local header's signature is damaged; read by its own fields, its "
                                   "data's CRC-32 verified"));
        noteExtent(h.dataOffset, h.csize);
        appendAttachmentNode(h, true);
        from = h.dataOffset + h.csize;
        at = from - 1;
    }
    // Inside a copy's bytes only whole fields say enough: a name's rest there is the copy's.
    return taken ? from : attachmentsByNameTail(from, to);
}

}  // namespace olm
