// Entries found twice under one name: bytes copied from elsewhere in the archive into an entry's
// data, or put in between entries, may hold a copy of another entry's header and part of its data.
// Read as an entry, a save would take that copy (the first of its name) for the attachment, or
// save the message twice, once cut short.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
        const bool ok = !n->bCompressed && n->dwCrc32 != 0 && n->llDataOffset >= 0 && n->llSize >= 0
            && n->llSize <= m_size - n->llDataOffset && m_reader.crcMatches(n->llDataOffset, n->llSize, n->dwCrc32);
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
    std::unordered_set<const FileOffsetNode *> dropped;
    Verified verified(*m_reader, m_size);
    for (FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
        if (!n->pEntryName || !*n->pEntryName)
            continue;
        auto [it, fresh] = first.emplace(std::string_view(n->pEntryName), n);
        FileOffsetNode *kept = it->second;
        // Only a copy with the same stated CRC-32 whose bytes fail it, beside one whose hold.
        if (fresh || kept->dwCrc32 != n->dwCrc32 || kept->bCompressed || n->bCompressed)
            continue;
        const bool keptWhole = verified(kept), newWhole = verified(n);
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
    first.clear();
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

}  // namespace olm
