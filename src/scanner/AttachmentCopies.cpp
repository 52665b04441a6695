// Entries found twice under one name: bytes copied from elsewhere in the archive into an entry's
// data, or put in between entries, may hold a copy of another entry's header and part of its data.
// Read as an entry, a save would take that copy (the first of its name) for the attachment, or
// save the message twice, once cut short (with another entry's bytes where the copy ends).

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/ByteScan.h"
#include "scanner/BytesPutIn.h"
#include "scanner/CentralDirectory.h"
#include "scanner/QFolderInformationThread.h"
#include "scanner/ScanGlobals.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace olm {

namespace {

// Whether the stored bytes a node names have its CRC-32; asked once per node.
class Verified {
public:
    Verified(BufferedArchiveReader &reader, qint64 size) : m_reader(reader), m_size(size) {}
    bool operator()(const FileOffsetNode *n)
    {
        const auto it = m_known.find(n);
        if (it != m_known.end())
            return it->second;
        // Bytes read converted back or around bytes put in were marked so only where they verified.
        const bool ok = !n->bCompressed && n->dwCrc32 != 0 && n->llDataOffset >= 0 && n->llSize >= 0
            && n->llSize <= m_size - n->llDataOffset
            && (n->bLineEndsBack || n->llGapSize > 0 || m_reader.crcMatches(n->llDataOffset, n->llSize, n->dwCrc32));
        m_known.emplace(n, ok);
        return ok;
    }

private:
    BufferedArchiveReader &m_reader;
    qint64 m_size;
    std::unordered_map<const FileOffsetNode *, bool> m_known;
};

}  // namespace

void ArchiveWalker::dropDamagedAttachmentCopies()
{
    // Names point into the nodes' own strings, which live as long as the list.
    std::unordered_map<std::string_view, FileOffsetNode *> first;
    std::unordered_set<const FileOffsetNode *> dropped, copies;
    Verified verified(*m_reader, m_size);
    for (FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
        if (!n->pEntryName || !*n->pEntryName)
            continue;
        auto [it, fresh] = first.emplace(std::string_view(n->pEntryName), n);
        FileOffsetNode *kept = it->second;
        // A copy states the same CRC-32.
        if (fresh || kept->dwCrc32 != n->dwCrc32 || kept->bCompressed || n->bCompressed)
            continue;
        const bool keptWhole = verified(kept), newWhole = verified(n);
        // Both whole, of one size: the same bytes twice. Only one the directory lists not is a copy.
        if (keptWhole && newWhole && kept->llSize == n->llSize && !listedNode(n)) {
            dropped.insert(n);
            copies.insert(n);
            EntriesReadElsewhere << EntryLine(QByteArray(n->pEntryName), n->llDataOffset,
                                              QStringLiteral(": a whole copy of the entry read at %1 (its name, "
                                                             "size and CRC-32; bytes written twice); read once")
                                                  .arg(kept->llDataOffset),
                                              EntryPlace::Data);
            continue;
        }
        if (keptWhole == newWhole)
            continue;
        FileOffsetNode *copy = keptWhole ? n : kept;
        FileOffsetNode *whole = keptWhole ? kept : n;
        dropped.insert(copy);
        EntriesReadElsewhere << EntryLine(QByteArray(copy->pEntryName), copy->llDataOffset,
                                          QStringLiteral(": a damaged copy of the entry read whole at %1 (bytes "
                                                         "copied into another entry); not kept")
                                              .arg(whole->llDataOffset),
                                          EntryPlace::Data);
        it->second = whole;
    }
    if (dropped.empty())
        return;
    // Each copy took bytes up to the next entry: among them may stand the fields of a header
    // whose signature the bytes put in left behind. Looked at once the list is settled.
    std::vector<std::pair<qint64, qint64>> extents;
    for (const FileOffsetNode *n : dropped) {
        if (!copies.count(n) && n->llSize > 0 && n->llSize <= m_size - n->llDataOffset)
            extents.emplace_back(n->llDataOffset, n->llDataOffset + n->llSize);
    }
    first.clear();
    unlinkAttachments(dropped);
    if (m_central->found())
        return;
    QSet<QByteArray> taken;
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext)
        taken.insert(QByteArray(n->pEntryName ? n->pEntryName : ""));
    std::sort(extents.begin(), extents.end());
    for (const auto &[from, to] : extents)
        attachmentsInStretch(from, to, &taken);
}

void ArchiveWalker::unlinkAttachments(const std::unordered_set<const FileOffsetNode *> &dropped)
{
    FileOffsetNode *prev = nullptr;
    for (FileOffsetNode *n = tmpAtFOStart; n;) {
        FileOffsetNode *next = n->pNext;
        if (dropped.count(n)) {
            (prev ? prev->pNext : tmpAtFOStart) = next;
            if (tmpAtFOEnd == n)
                tmpAtFOEnd = prev;
            // The walk's own pointer into the list goes with the node.
            if (m_openNode == n)
                m_openNode = nullptr;
            free(n->pEntryName);
            free(n);
            --AttachmentNodeCount;
        } else {
            prev = n;
        }
        n = next;
    }
}

void ArchiveWalker::settleMessageCopies()
{
    std::vector<QFolderInformationThread::EmptyEntry> empty = m_thread.takeEmptyMessageEntries();
    // Only damaged or empty messages start a search: an intact archive costs one pass over its
    // records, which also finds the first nameless message behind each named one: it may repeat it.
    std::unordered_map<std::string, std::vector<MailMLRC *>> damaged;
    std::vector<std::pair<MailMLRC *, const MailMLRC *>> nameless;
    const MailMLRC *before = nullptr;
    m_mailsConverted = false;
    for (MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
        m_mailsConverted = m_mailsConverted || r->bLineEndsBack;
        if (r->bDamaged && r->dwCrc32 != 0 && r->nNameLength > 0)
            damaged[entryNameAt(r->llNameOffset, r->nNameLength).toStdString()].push_back(r);
        if (r->nNameLength > 0)
            before = r;
        else if (const MailMLRC *named = std::exchange(before, nullptr); named && r->dwDataLength > 0
                 && r->dwDataLength <= named->dwDataLength
                 && r->llDataOffset >= named->llDataOffset + named->dwDataLength)
            nameless.emplace_back(r, named);
    }
    // Name -> the message record whose entry verifies, and that entry's data.
    std::unordered_map<std::string, std::pair<const MailMLRC *, qint64>> whole;
    for (const auto &e : empty)
        whole.emplace(entryNameAt(e.nameOffset, e.nameLength).toStdString(), std::make_pair(nullptr, -1));
    for (const auto &d : damaged)
        whole.emplace(d.first, std::make_pair(nullptr, -1));
    whole.erase(std::string());
    // Only the records of entries of those names are read again: the walk's names tell where they are.
    std::unordered_set<qint64> named;
    for (const auto &w : whole) {
        for (const qint64 at : nameOffsetsOf(QByteArray::fromStdString(w.first)))
            named.insert(at);
    }
    for (const MailMLRC *r = TmpMlrcPtrStart; r && !named.empty() && !bStopFlag; r = r->pNext) {
        if (r->bDamaged || r->dwCrc32 == 0 || r->llNameOffset < 30 || !named.count(r->llNameOffset))
            continue;
        const auto it = whole.find(entryNameAt(r->llNameOffset, r->nNameLength).toStdString());
        // Whole by its own header's place and its CRC-32: the header stands right before its name.
        // A text read converted back was marked so only where it verified.
        const qint64 data = r->llNameOffset + r->nNameLength + m_reader->u16At(r->llNameOffset - 2);
        if (it != whole.end() && !it->second.first && m_reader->u32At(r->llNameOffset - 30) == kLocalHeaderSig
            && r->dwEntrySize <= m_size - data
            && (r->bLineEndsBack || m_reader->crcMatches(data, r->dwEntrySize, r->dwCrc32)))
            it->second = {r, data};
    }
    const auto wholeOf = [&whole](const QByteArray &name) {
        const auto it = whole.find(name.toStdString());
        return it == whole.end() ? std::make_pair(static_cast<const MailMLRC *>(nullptr), qint64(-1)) : it->second;
    };
    for (const auto &e : empty) {
        const QByteArray name = entryNameAt(e.nameOffset, e.nameLength);
        if (const qint64 at = wholeOf(name).second; at >= 0)
            EntriesReadElsewhere << EntryLine(name, e.data,
                                              QStringLiteral(": a copy of the header of the message whose entry's "
                                                             "data stands whole at %1, with no message of its own "
                                                             "(bytes copied into the archive); not kept")
                                                  .arg(at),
                                              EntryPlace::Data);
        else
            EntriesNotRead << EntryLine(
                name, e.data, QStringLiteral(": no message could be read from its text, so nothing of it is listed"),
                EntryPlace::Data);
    }
    std::unordered_set<const MailMLRC *> dropped;
    for (const auto &d : damaged) {
        const auto [kept, at] = wholeOf(QByteArray::fromStdString(d.first));
        for (MailMLRC *copy : d.second) {
            // A copy's header states the whole entry's CRC-32 and size; a message cut inside the
            // whole entry itself is that entry's own.
            if (!kept || copy->llNameOffset == kept->llNameOffset || copy->dwCrc32 != kept->dwCrc32
                || copy->dwEntrySize != kept->dwEntrySize)
                continue;
            dropped.insert(copy);
            EntriesReadElsewhere << EntryLine(QByteArray::fromStdString(d.first), copy->llDataOffset,
                                              QStringLiteral(": a damaged copy of the message whose entry's data "
                                                             "stands whole at %1 (bytes copied into the archive); "
                                                             "not kept")
                                                  .arg(at),
                                              EntryPlace::Data);
        }
    }
    // A message read from a stretch no header describes whose text the named message read before
    // it holds whole: the rest of an entry whose bytes put in held a whole copy of it.
    for (const auto &[r, before] : nameless) {
        if (bStopFlag)
            break;
        const QByteArray text = m_reader->bytes(before->llDataOffset, before->dwDataLength),
                         rest = m_reader->bytes(r->llDataOffset, r->dwDataLength);
        if (byte_scan::HoldsBytes({text.constData(), size_t(text.size())}, {rest.constData(), size_t(rest.size())})) {
            dropped.insert(r);
            EntriesReadElsewhere << EntryLine(entryNameAt(before->llNameOffset, before->nNameLength), 0,
                                              QStringLiteral(": archive offsets %1 to %2 repeat its message, read "
                                                             "at %3, with no header of their own (bytes put into "
                                                             "its entry held a whole copy of it); not kept")
                                                  .arg(r->llDataOffset)
                                                  .arg(r->llDataOffset + r->dwDataLength)
                                                  .arg(before->llDataOffset),
                                              EntryPlace::None);
        }
    }
    DropMessagesPutIn(*m_reader, m_readAround, &dropped);
    keepOneOfEqualEntries(&dropped);
    dropMail(dropped);
}

void ArchiveWalker::keepOneOfEqualEntries(std::unordered_set<const MailMLRC *> *dropped)
{
    // Each first entry of a name, with the later ones of its contents: only names read more than once.
    std::unordered_map<qint64, std::vector<const ItemNameList::Item *>> equal;
    m_itemNames.copies([&equal](const ItemNameList::Item &first, const ItemNameList::Item &again) {
        if (again.pos == first.pos)
            return;
        auto &group = equal[first.nameOffset];
        if (group.empty())
            group.push_back(&first);
        group.push_back(&again);
    });
    if (equal.empty())
        return;
    std::unordered_map<qint64, std::vector<MailMLRC *>> records;
    for (const auto &g : equal)
        for (const ItemNameList::Item *i : g.second)
            records[i->nameOffset];
    for (MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext)
        if (const auto it = records.find(r->llNameOffset); it != records.end())
            it->second.push_back(r);
    // Whole as read: a header right before its name, no record damaged or read around bytes put
    // in, and its bytes have its CRC-32 (converted back, where they were read so).
    const auto whole = [&](const ItemNameList::Item &i) {
        const std::vector<MailMLRC *> &own = records[i.nameOffset];
        if (own.empty() || i.nameOffset != i.pos + 30 || m_reader->u32At(i.pos) != kLocalHeaderSig
            || m_reader->u16At(i.pos + 26) != i.nameLength || m_mailPutIn.contains(i.nameOffset))
            return false;
        for (const MailMLRC *r : own)
            if (r->bDamaged || dropped->count(r))
                return false;
        const qint64 data = i.nameOffset + i.nameLength + m_reader->u16At(i.pos + 28);
        const MailMLRC *r = own.front();
        return r->dwCrc32 != 0 && r->dwEntrySize <= m_size - data
            && (r->bLineEndsBack || m_reader->crcMatches(data, r->dwEntrySize, r->dwCrc32));
    };
    // Entries the directory lists are the archive's own: whole, each is kept; only others are copies.
    const auto listed = [this](const ItemNameList::Item *i) {
        return m_central->found() && m_central->startsAt(i->pos);
    };
    // Bytes put into an entry that was read around them came from elsewhere: an entry among them
    // is a copy, where one outside stands whole.
    std::vector<std::pair<qint64, qint64>> putIn;
    for (const PutIn &p : m_mailPutIn)
        putIn.emplace_back(p.at, p.at + p.size);
    for (const ReadAround &a : m_readAround)
        putIn.emplace_back(a.gapFrom, a.gapTo);
    std::sort(putIn.begin(), putIn.end());
    const auto outsidePutIn = [&putIn](const ItemNameList::Item *i) {
        const auto it = std::upper_bound(putIn.begin(), putIn.end(), std::make_pair(i->pos, LLONG_MAX));
        return it == putIn.begin() || i->pos >= std::prev(it)->second;
    };
    for (const auto &g : equal) {
        auto kept = std::find_if(g.second.begin(), g.second.end(),
                                 [&](const auto *i) { return !bStopFlag && listed(i) && whole(*i); });
        if (kept == g.second.end())
            kept = std::find_if(g.second.begin(), g.second.end(),
                                [&](const auto *i) { return !bStopFlag && outsidePutIn(i) && whole(*i); });
        if (kept == g.second.end())
            kept =
                std::find_if(g.second.begin(), g.second.end(), [&](const auto *i) { return !bStopFlag && whole(*i); });
        if (kept == g.second.end())
            continue;
        MailMLRC *place = nullptr;  // the first dropped message read before the one kept
        for (auto it = g.second.begin(); it != g.second.end(); ++it) {
            const ItemNameList::Item *i = *it;
            std::vector<MailMLRC *> &own = records[i->nameOffset];
            if (i == *kept || own.empty() || dropped->count(own.front()))
                continue;
            const bool copy = whole(*i);
            if (copy && listed(i))
                continue;
            if (!place && it < kept && own.size() == 1 && outsidePutIn(i))
                place = own.front();
            for (const MailMLRC *r : own)
                dropped->insert(r);
            own.clear();
            EntriesReadElsewhere << EntryLine(entryNameAt(i->nameOffset, i->nameLength), i->pos,
                                              QStringLiteral(": the entry whose header stands at %1 has its name, size "
                                                             "and CRC-32, and its bytes verify there: %2; its message "
                                                             "is listed once, from there")
                                                  .arg((*kept)->pos)
                                                  .arg(copy ? QStringLiteral("this one is a copy of it")
                                                            : QStringLiteral("this one's bytes do not")));
        }
        // The message keeps the first one's place in the list: read from a later copy, it would
        // move behind the others of its folder.
        if (std::vector<MailMLRC *> &own = records[(*kept)->nameOffset]; place && own.size() == 1) {
            MailMLRC *from = own.front(), *placeNext = place->pNext, *fromNext = from->pNext;
            std::swap(*place, *from);
            place->pNext = placeNext;
            from->pNext = fromNext;
            dropped->erase(place);
            dropped->insert(from);
            own.front() = place;
        }
    }
}

void ArchiveWalker::dropMail(const std::unordered_set<const MailMLRC *> &dropped)
{
    MailMLRC *prev = nullptr;
    for (MailMLRC *r = TmpMlrcPtrStart; r && !dropped.empty();) {
        MailMLRC *next = r->pNext;
        if (dropped.count(r)) {
            (prev ? prev->pNext : TmpMlrcPtrStart) = next;
            if (TmpMlrcPtrEnd == r)
                TmpMlrcPtrEnd = prev;
            free(r->pFromNames);
            free(r->pSubject);
            free(r);
            --MailItemCount;
        } else {
            prev = r;
        }
        r = next;
    }
}

void ArchiveWalker::noteEntryRead(const LocalHeader &h)
{
    if (m_central->found() || h.method != 0 || h.crc == 0 || h.name.size() != h.nameLength)
        return;
    m_entriesRead.insert(qHash(h.name), {h.pos, h.dataOffset, h.csize, h.crc});
}

qint64 ArchiveWalker::readWholeBefore(const LocalHeader &h)
{
    const auto it = m_entriesRead.constFind(qHash(h.name));
    if (it == m_entriesRead.constEnd() || it->crc != h.crc || it->header == h.pos || it->data == h.dataOffset)
        return -1;
    QByteArray name(h.name.size(), Qt::Uninitialized);
    if (m_reader->read(it->header + 30, name.data(), name.size()) != name.size() || name != h.name)
        return -1;
    return it->size <= m_size - it->data && m_reader->crcMatches(it->data, it->size, it->crc) ? it->data : -1;
}

qint64 ArchiveWalker::copiedLength(qint64 copy, qint64 whole, qint64 size)
{
    char a[4096], b[4096];
    qint64 done = 0;
    size = qMin(size, m_size - copy);
    while (done < size && !bStopFlag) {
        const qint64 n = qMin<qint64>(size - done, sizeof a);
        if (m_reader->read(copy + done, a, n) != n || m_reader->read(whole + done, b, n) != n)
            break;
        const auto differ = std::mismatch(a, a + n, b);
        done += differ.first - a;
        if (differ.first != a + n)
            break;
    }
    return done;
}

qint64 ArchiveWalker::passCopyOfWholeEntry(qint64 pos, const LocalHeader &h)
{
    // Entries after the archive's own end records that copy none before it are another
    // archive's, glued on: its end is then the file's, and what it lost is named so.
    const bool afterEnd = m_ownDirectoryEnd >= 0 && pos >= m_ownDirectoryEnd;
    if (afterEnd && h.csize > 0) {
        const auto it = m_entriesRead.constFind(qHash(h.name));
        m_newAfterOwn = m_newAfterOwn || it == m_entriesRead.constEnd() || it->crc != h.crc;
    }
    if (h.method != 0 || h.crc == 0 || h.csize <= 0 || (m_central->found() && m_central->startsAt(pos)))
        return -1;
    const qint64 whole =
        m_central->found() ? m_central->wholeElsewhere(h.name, h.crc, pos, *m_reader) : readWholeBefore(h);
    if (whole < 0 || whole == h.dataOffset)
        return -1;
    // A copy whose own bytes hold is whole too: it is read, and its name named as repeated. Past
    // the archive's own end records it is no entry of the archive, which holds it already.
    if (h.csize <= m_size - h.dataOffset && m_central->searchedCrcMatches(h.dataOffset, h.csize, h.crc, *m_reader)) {
        if (!afterEnd)
            return -1;
        EntriesReadElsewhere << EntryLine(h.name, pos,
                                          QStringLiteral(": a whole copy, after the archive's end records, of the "
                                                         "entry whose data stands at %1; not read again")
                                              .arg(whole));
        noteExtent(h.dataOffset, h.csize);
        return h.dataOffset + h.csize;
    }
    // The copy ends where its bytes stop being the entry's: the next entry, or the file's end.
    const qint64 copied = copiedLength(h.dataOffset, whole, h.csize);
    const qint64 end = h.dataOffset + copied;
    EntriesReadElsewhere << EntryLine(h.name, pos,
                                      QStringLiteral(": a damaged copy of the entry whose data stands whole at %1 "
                                                     "(bytes copied in from it, up to byte %2); not kept")
                                          .arg(whole)
                                          .arg(end));
    // A copy the file's end cuts leaves the archive cut there, as any entry would.
    noteExtent(h.dataOffset, end == m_size ? h.csize : copied);
    return qMax(end, pos + 1);
}

qint64 ArchiveWalker::readOwnCopyWithin(const LocalHeader &h, qint64 end)
{
    // Bytes copied in from around the entry may hold its own header and whole data: the stated
    // size and CRC-32 verify there, and the copy is the entry as written. Each try of a header is
    // spent from the directory's search budget. Data whole where it stands has bytes put in behind
    // it, not inside it.
    if (h.method != 0 || h.crc == 0 || h.csize <= 0 || h.name.isEmpty() || end >= m_limit || endsAtRecord(end)
        || extentVerifies(h, h.crc, 0))
        return -1;
    const char sig[4] = {'P', 'K', 3, 4};
    LocalHeader copy;
    for (qint64 at = m_central->searchedFind(sig, h.dataOffset, m_limit - 30, *m_reader); at >= 0 && !bStopFlag;
         at = m_central->searchedFind(sig, at + 1, m_limit - 30, *m_reader)) {
        if (!readLocalHeader(at, &copy) || copy.name != h.name || copy.crc != h.crc || copy.method != 0
            || copy.csize != h.csize || copy.usize != h.usize || copy.csize > m_limit - copy.dataOffset
            || !m_central->searchedCrcMatches(copy.dataOffset, copy.csize, copy.crc, *m_reader))
            continue;
        EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                          QStringLiteral(": bytes were put into its data, up to the next entry at "
                                                         "%1; they hold a whole copy of it (its size and CRC-32 "
                                                         "verify) at archive offset %2, read from there")
                                              .arg(m_limit)
                                              .arg(copy.dataOffset));
        const qint64 limit = m_limit;
        dispatchEntry(copy, copy.dataOffset + copy.csize);
        // The rest of the stretch is the damaged entry's and the bytes put in: no entry's to read,
        // but the whole copies of messages among them, for one whose own entry is damaged.
        readMailCopiesPutIn(h.dataOffset, copy.pos);
        readMailCopiesPutIn(copy.dataOffset + copy.csize, limit);
        noteExtent(h.dataOffset, limit - h.dataOffset);
        return limit;
    }
    return -1;
}

}  // namespace olm
