// The choice of an entry's extent where its local header and a central record both describe it.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ElementValue.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <cstring>
#include <utility>
#include <vector>

namespace olm {

namespace {
// Stretches shorter than this are read with the bytes around them: a read more costs more.
constexpr qint64 kShortestJump = 16 * 1024;
// Local extras longer than this are damage, not a header's.
constexpr qint64 kLongestExtra = 4096;
}  // namespace

void ArchiveWalker::planJumps(qint64 directory)
{
    const std::vector<CentralEntry> &known = m_central->entries();
    std::vector<std::pair<qint64, qint64>> jumps;
    for (size_t i = 0, j = 0; i < known.size(); ++i) {
        const CentralEntry &e = known[i];
        if (e.dropped)
            continue;
        j = qMax(j, i + 1);
        while (j < known.size() && (known[j].dropped || known[j].headerOffset <= e.headerOffset))
            ++j;
        const qint64 next = j < known.size() ? known[j].headerOffset : directory;
        // Data that ends at the next header: the walk jumps from its header there. A damaged size
        // larger than all before that header places nothing.
        if (e.csize < 0 || e.csize > next)
            continue;
        const qint64 data = next - e.csize;
        const qint64 extra = data - (e.headerOffset + 30 + e.nameLength);
        if ((e.method != 0 || classifyEntry(e.name) == EntryRole::Attachment) && extra >= 0 && extra <= kLongestExtra
            && e.csize >= kShortestJump && (jumps.empty() || jumps.back().second <= data))
            jumps.emplace_back(data, next);
    }
    // The walk ends at the directory, which was read apart.
    if (directory < m_size && (jumps.empty() || jumps.back().second <= directory))
        jumps.emplace_back(directory, m_size);
    m_reader->setJumps(std::move(jumps));
}

qint64 ArchiveWalker::readWithRecord(size_t k, qint64 pos, qint64 directory)
{
    const std::vector<CentralEntry> &known = m_central->entries();
    // Placed by its data further than any header reaches: the bytes up to its header are the walk's.
    if (known[k].placed && m_central->headerBeforeData(k, *m_reader))
        return -1;
    // A record placed by its data where an empty entry's record points too, or one whose header
    // that data leaves no room for (a header that lost its bytes up to the next entry's name): the
    // signature there is the placed entry's, its name and extra lost, and the bytes there misfile it.
    const bool signature = m_reader->u32At(pos) == kLocalHeaderSig;
    for (size_t j = k + 1; signature && !known[k].placed && j < known.size() && known[j].headerOffset == pos; ++j) {
        if (known[j].placed && (known[k].csize == 0 || known[j].dataOffset < pos + 30 + known[k].nameLength)
            && !m_central->agrees(k, *m_reader)) {
            m_central->entry(k).dropped = true;
            k = j;
        }
    }
    // The first record that does not agree finds every record's header from it on: this one's
    // may stand a little further on, where the walk meets it.
    if (!known[k].placed && !m_central->agrees(k, *m_reader) && known[k].headerOffset != pos)
        return -1;
    // One header reused: its name's buffer then serves every entry without an allocation.
    LocalHeader &h = m_header;
    // The header is read before the next record is checked: the walk's window then serves both
    // and moves on with the walk, never back.
    m_limit = directory;
    const auto witnessed = [&](size_t match) {
        // Only a record whose header agrees bounds what lies before it.
        m_limit = qMin(m_central->nextConfirmed(pos, *m_reader), directory);
        if (h.dataOffset > m_limit)
            return qint64(-1);
        recordStartsAt(pos);
        const qint64 next = handleWitnessed(h, match);
        m_central->passed(match);
        return next;
    };
    // A record placed by its data's CRC-32 stands for a header too damaged to read; so does one
    // whose name is gone (zeroed with its lengths): no entry of any archive is nameless.
    const auto named = [&] { return !h.name.isEmpty() && h.name.at(0) != '\0'; };
    if (!known[k].placed && signature && readLocalHeader(pos, &h) && named()) {
        // The header is the first source: a record pointing at a header of another name is
        // damage (named after the walk), and the header's entry is read as it says.
        size_t match = known.size(), placedBehind = known.size();
        for (size_t j = k; j < known.size() && known[j].headerOffset == pos; ++j) {
            // A record placed by its data behind this header's stands here for want of its own
            // header, lost: no twin of this one, it is read where this header's entry ends.
            if (known[j].placed && !known[j].dropped && known[j].dataOffset > h.dataOffset) {
                placedBehind = qMin(placedBehind, j);
                continue;
            }
            // The first question may move records found elsewhere: the place is asked again.
            if (known[j].dropped || !m_central->agrees(j, *m_reader) || known[j].headerOffset != pos)
                continue;
            if (match == known.size())
                match = j;
            else
                m_central->entry(j).used = true;  // the same record twice
        }
        if (match == known.size())
            match = recordOfDamagedName(k, pos, &h);
        if (match == known.size())
            match = recordOfLostFields(k, pos, &h);
        if (match == known.size())
            return -1;
        if (h.nameLength != known[match].nameLength && !readNamedHeader(pos, match, &h))
            return -1;
        const qint64 next = witnessed(match);
        if (placedBehind < known.size() && next > pos && next <= known[placedBehind].dataOffset)
            m_central->entry(placedBehind).headerOffset = next;
        return next;
    }
    // Fields too damaged to read as a header's: what is left of them may still hold the name's rest.
    if (!known[k].placed && signature) {
        h = LocalHeader();
        h.pos = pos;
        if (const size_t match = recordOfLostFields(k, pos, &h); match < known.size())
            return witnessed(match);
    }
    // No header: the record places the entry where the next record confirms it, or its bytes verify.
    if (known[k].dropped || !m_central->resolve(k, *m_reader))
        return -1;
    // Data placed by its CRC-32 is the entry's whole: a lost entry's record pointing into what is
    // left of its header bounds nothing.
    m_limit = m_central->nextStart(k);
    if (known[k].placed && known[k].dataOffset >= pos)
        m_limit = qMax(m_limit, known[k].dataOffset + known[k].csize);
    recordStartsAt(pos);
    m_central->entry(k).used = true;
    if (!known[k].placed)
        recoverItemsBeforeData(known[k], pos);
    const qint64 next = handleKnownEntry(known[k]);
    m_central->passed(k);
    // An empty entry's record verifies anywhere: without its header it places no bytes, and what
    // stands where the header was (a store whose header and start were lost) is the walk's to read.
    if (known[k].csize == 0)
        return -1;
    return next;
}

qint64 ArchiveWalker::handleWitnessed(const LocalHeader &h, size_t i)
{
    CentralEntry &e = m_central->entry(i);
    e.used = true;
    e.localIntact = true;
    e.dataOffset = h.dataOffset;
    const bool agreed = e.csize == h.csize && e.usize == h.usize && e.method == h.method;
    bool verified = false;
    LocalHeader chosen = chooseExtent(h, e, &verified);
    // Sizes that agree say nothing of where the data starts: bytes lost from or put into its extra move it.
    if (!verified && chosen.method == 0) {
        const qint64 nameEnd = h.nameOffset + h.nameLength;
        qint64 d = m_central->dataEndingAtRecord(chosen.dataOffset, chosen.csize, chosen.crc, nameEnd, *m_reader);
        // More bytes put into the extra than that search reaches, or an extra length that grew
        // with none put in: the data ends at the next header that agrees, one CRC-32 over its
        // size tells.
        if (d == chosen.dataOffset && chosen.csize >= 0 && chosen.csize <= m_limit - nameEnd
            && m_limit - chosen.csize != chosen.dataOffset) {
            LocalHeader atLimit = chosen;
            atLimit.dataOffset = m_limit - chosen.csize;
            if (extentVerifies(atLimit, chosen.crc, 0))
                d = atLimit.dataOffset;
        }
        // A few bytes put into or lost from the extra (its sizes no longer the record's) with the
        // next header lost too: the data starts as many bytes off, where its CRC-32 holds, and
        // may end as far past a next header placed where its stated extent ends.
        for (const int k : {1, -1, 2, -2, 3, -3, 4, -4}) {
            const qint64 at = chosen.dataOffset + k;
            if (!agreed && d == chosen.dataOffset && at >= nameEnd && chosen.crc != 0 && chosen.csize > 0
                && chosen.csize <= m_limit + qMax(k, 0) - at
                && m_central->searchedCrcMatches(at, chosen.csize, chosen.crc, *m_reader))
                d = at, m_limit = qMax(m_limit, at + chosen.csize);
        }
        if (d != chosen.dataOffset) {
            EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                              QStringLiteral(": its local header is damaged; its data was found at "
                                                             "%1 by its size and CRC-32")
                                                  .arg(d));
            // Jumped over, the bytes up to it may hold another attachment's name and data (a copy
            // of this header was put before them): read before this one, as they stand.
            if (d > nameEnd && chosen.method == 0)
                attachmentsByNameTail(nameEnd, d, h.name);
            chosen.dataOffset = d;
            verified = true;
        }
    }
    if (runsToFirstRecord(chosen))
        verified = true;
    const bool fits = chosen.csize <= m_limit - chosen.dataOffset;
    // A size past the limit is never added to the offset: it may be near the largest number.
    const qint64 end = fits ? headerNear(chosen.dataOffset, chosen.dataOffset + chosen.csize) : m_limit;
    // Bytes lost inside the data: with no record lost behind this one, the bytes up to the next
    // header that agrees are this entry's, cut short. Headers among them are its own (a document's).
    const bool successor = m_central->successorKnown(i);
    if (!fits && successor) {
        const qint64 next = dispatchEntry(chosen, m_limit);
        return qMax(next, h.pos + 1);
    }
    if (const qint64 past = fits && successor && !verified ? readOwnCopyWithin(chosen, end) : -1; past > 0)
        return qMax(past, h.pos + 1);
    // Bytes from elsewhere put into a message: its own bytes stand whole around them, even where
    // a header they copied seems to end its data a few bytes short.
    if (fits && successor && !verified && chosen.method == 0 && chosen.csize < m_limit - chosen.dataOffset
        && classifyEntry(chosen.name) == EntryRole::Message && !extentVerifies(chosen, chosen.crc, 0)
        && readMailAroundPutIn(chosen, true) > 0)
        return qMax(m_limit, h.pos + 1);
    // Bytes added inside an XML text: it runs on to the next agreeing header, all of it read.
    if (fits && successor && chosen.method == 0 && end < m_limit && !endsAtRecord(end)
        && classifyEntry(chosen.name) != EntryRole::Attachment) {
        // Unless its stated size and CRC-32 verify: then the entry is whole, and the bytes behind
        // it are no entry's, but for a header among them whose record was lost: the walk reads on.
        if (verified || extentVerifies(chosen, chosen.crc, 0)) {
            // So are a store's last items whose header and start were lost with the bytes
            // between: the walk reads them as it reads any stretch without a header.
            const bool header =
                m_central->searchedFind("PK\x03\x04", end, m_limit, *m_reader) >= 0 || storeItemWithin(end, m_limit);
            if (!header)
                noteStrayBytes(chosen, end, m_limit);
            dispatchEntry(chosen, end);
            return qMax(header ? end : m_limit, h.pos + 1);
        }
        // A message a copy grew by a CR before each LF reads back to its own size: read as it was.
        if (classifyEntry(chosen.name) == EntryRole::Message
            && grewByLineEnds(chosen.dataOffset, end, qMin(nextSignature(end), m_limit)))
            return qMax(dispatchEntry(chosen, -1), h.pos + 1);
        LocalHeader longer = chosen;
        longer.usize = longer.csize = m_limit - chosen.dataOffset;
        m_readThrough = true;
        const qint64 next = dispatchEntry(longer, m_limit);
        m_readThrough = false;
        return qMax(next, h.pos + 1);
    }
    // Sizes both sources give are trusted as far as the next agreeing record; a size only one
    // of them gives, only where its bytes verify or it ends at a record.
    const bool trusted = fits && (agreed || verified || endsAtRecord(end));
    // A folder entry holds nothing. An empty file is still listed: a message may name it.
    if (chosen.crc == 0 && chosen.csize == 0 && (chosen.name.isEmpty() || chosen.name.endsWith('/'))) {
        // Its header is the archive's bytes all the same: none of it is stray.
        noteExtent(chosen.dataOffset, 0);
        return qMax(end, h.pos + 1);
    }
    const qint64 next = dispatchEntry(chosen, trusted ? end : -1);
    // An attachment that is a zip may end past a size that ends at its own headers. XML text
    // never holds a signature: one inside it, where its bytes do not verify, is a header that
    // bytes put in brought inside the size (a copy of other entries), and the walk reads on there.
    const bool cutAtHeader = next > h.pos && next < end && classifyEntry(chosen.name) != EntryRole::Attachment;
    return trusted && !cutAtHeader ? qMax(qMax(end, next), h.pos + 1) : qMax(next, h.pos + 1);
}

void ArchiveWalker::noteStrayBytes(const LocalHeader &h, qint64 from, qint64 to)
{
    EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                      QStringLiteral(": read whole (its size and CRC-32 verify); the %1 bytes from "
                                                     "archive offset %2 to the next entry at %3 are damage between "
                                                     "entries, no entry's data")
                                          .arg(to - from)
                                          .arg(from)
                                          .arg(to));
}

namespace {

const char *const kRoots[] = {"emails", "contacts", "appointments", "tasks", "notes", "categories"};

}  // namespace

bool ArchiveWalker::extentVerifies(const LocalHeader &h, quint32 crc, int test)
{
    if (h.csize > m_limit - h.dataOffset)
        return false;
    const qint64 end = h.dataOffset + h.csize;
    switch (test) {
    case 0:
        // Compressed data has the CRC-32 of what it unpacks to: nothing to check here.
        return h.method == 0 && crc != 0 && m_reader->crcMatches(h.dataOffset, h.csize, crc);
    case 1: {
        char tail[256];
        const qint64 n = qMin<qint64>(h.csize, sizeof tail);
        if (h.method != 0 || m_reader->read(end - n, tail, n) != n)
            return false;
        for (const char *root : kRoots) {
            if (EndsWithRootClose(std::string_view(tail, size_t(n)), root))
                return true;
        }
        return false;
    }
    default:
        return endsAtRecord(end);
    }
}

LocalHeader ArchiveWalker::chooseExtent(const LocalHeader &h, const CentralEntry &e, bool *verified)
{
    LocalHeader local = h;
    LocalHeader central = h;
    central.csize = e.csize;
    central.usize = e.usize;
    central.method = e.method;
    // A zeroed CRC-32 says nothing: the other source's stands for it.
    local.crc = h.crc ? h.crc : e.crc;
    central.crc = e.crc ? e.crc : h.crc;
    *verified = false;
    if (local.csize == central.csize && local.usize == central.usize && local.method == central.method) {
        if (local.crc == central.crc)
            return central;
        // One extent, two CRC-32s: the one its bytes have.
        *verified = extentVerifies(local, local.crc, 0);
        return *verified ? local : central;
    }
    static const char *const how[] = {"its CRC-32 matches", "its root element is closed", "it ends at a record"};
    for (int test = 0; test < 3; ++test) {
        const bool localOk = extentVerifies(local, local.crc, test);
        const bool centralOk = !localOk && extentVerifies(central, central.crc, test);
        if (!localOk && !centralOk)
            continue;
        *verified = test < 2;
        // Stored data verified over csize bytes is that long, whatever the other size says.
        LocalHeader &chosen = localOk ? local : central;
        if (*verified)
            chosen.usize = chosen.csize;
        EntriesReadElsewhere << EntryLine(
            h.name, h.pos,
            QStringLiteral(": its local header gives %1 bytes, the central directory "
                           "%2; read with the %3's size (%4)")
                .arg(h.csize)
                .arg(e.csize)
                .arg(localOk ? QStringLiteral("local header") : QStringLiteral("central directory"))
                .arg(QLatin1String(how[test])));
        return chosen;
    }
    // Bytes put into or lost from the header's extra move its data: the record's size and CRC-32
    // find it ending where the next header that agrees starts, never inside the name.
    LocalHeader placed = central;
    placed.dataOffset = m_limit - central.csize;
    const qint64 nameEnd = h.pos + 30 + h.nameLength;
    // Bytes put in may be many: the data is bounded by the name before it and the next header.
    if (central.csize >= 0 && central.csize <= m_limit - nameEnd && placed.dataOffset != h.dataOffset
        && h.dataOffset - placed.dataOffset <= 256 && extentVerifies(placed, central.crc, 0)) {
        *verified = true;
        placed.usize = placed.csize;
        EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                          QStringLiteral(": its local header is damaged; its data was found at %1 "
                                                         "by the central directory's size and CRC-32")
                                              .arg(placed.dataOffset));
        return placed;
    }
    EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                      QStringLiteral(": its local header gives %1 bytes, the central directory %2, "
                                                     "and neither verifies; read with the central directory's size, "
                                                     "cut at the next record")
                                          .arg(h.csize)
                                          .arg(e.csize));
    return central;
}

qint64 ArchiveWalker::handleKnownEntry(const CentralEntry &e)
{
    LocalHeader h;
    h.pos = e.headerOffset;
    h.method = e.method;
    h.crc = e.crc;
    h.nameLength = e.nameLength;
    h.usize = e.usize;
    h.csize = e.csize;
    h.statedSize = e.usize;
    h.dataOffset = e.dataOffset;
    h.nameOffset = e.nameOffset;
    h.name = e.name;
    h.messageName = e.messageName;
    const qint64 end = e.dataOffset + e.csize;
    // A folder entry holds nothing. An empty file is still listed: a message may name it.
    if (e.crc == 0 && e.csize == 0 && (e.name.isEmpty() || e.name.endsWith('/')))
        return qMax(end, e.headerOffset + 1);
    // Text cut at a header inside it goes on there: what follows is not this entry's.
    return qMax(dispatchEntry(h, end), e.headerOffset + 1);
}

qint64 ArchiveWalker::headerNear(qint64 data, qint64 end)
{
    // A signature wholly inside an entry's text ends it where the text is read; one that starts
    // one to three bytes before the size's end is only partly inside and is found here.
    const auto isRecord = [](quint32 word) { return word == kLocalHeaderSig || word == kCentralHeaderSig; };
    if (end > m_size - 4 || isRecord(m_reader->u32At(end)))
        return end;
    for (qint64 at = end - 1; at >= qMax(data, end - 3); --at) {
        if (isRecord(m_reader->u32At(at)))
            return at;
    }
    return end;
}

bool ArchiveWalker::endsAtRecord(qint64 end)
{
    return end == m_size || end == m_limit || m_central->recordAt(end, *m_reader) != CentralDirectory::RecordHere::None;
}

}  // namespace olm
