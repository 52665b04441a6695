// Records whose offsets no longer point at their local headers. Bytes lost or added inside one
// entry, or inside a header, move every header behind it; each record still names its entry's
// name, sizes and CRC-32, so its header is found by name wherever it now stands, and taken only
// where its CRC-32 agrees. Run once, and only when some record does not agree: an intact archive costs nothing more.

#include "scanner/CentralDirectory.h"

#include "platform/WorkerGlobals.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/ScanGlobals.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace olm {

namespace {

// a + d kept inside [0, the largest offset]: a directory's offsets and the shifts between them
// are archive bytes, and their sum must not wrap.
qint64 shifted(qint64 a, qint64 d)
{
    if (d > 0 && a > std::numeric_limits<qint64>::max() - d)
        return std::numeric_limits<qint64>::max();
    return qMax<qint64>(0, a < 0 && d < 0 && a < std::numeric_limits<qint64>::min() - d ? 0 : a + d);
}

// Where the data of e, whose header agrees, ends (-1 when its sizes are unknown), and whether its
// CRC-32 verified that place.
std::pair<qint64, bool> dataEnd(const CentralEntry &e, BufferedArchiveReader &r)
{
    if (e.csize < 0)
        return {-1, false};
    if (e.dataOffset >= 0)
        return {shifted(e.dataOffset, e.csize), e.placed};
    const qint64 data = shifted(e.headerOffset, 30 + qint64(e.nameLength) + r.u16At(e.headerOffset + 28));
    return {shifted(data, e.csize), false};
}

// How far behind its name an entry's data may start: its extra, and bytes put into it.
constexpr qint64 kExtraReach = 256;

}  // namespace

bool CentralDirectory::placeByData(CentralEntry &e, const Before &before, qint64 expected, qint64 next,
                                   BufferedArchiveReader &r)
{
    const qint64 lo = before.header;
    if (e.crc == 0 || e.method != 0 || e.nameLength == 0)
        return false;
    const qint64 from = shifted(expected, -kDamagedHeaderReach);
    const qint64 to = qMin(m_start, shifted(expected, kDamagedHeaderReach + 30 + e.nameLength));
    int tries = 0;
    bool inHeader = false;
    for (qint64 n = r.find(e.name.constData(), e.nameLength, from, to); n >= 0 && tries < 8;
         n = r.find(e.name.constData(), e.nameLength, n + 1, to), ++tries) {
        inHeader = inHeader || (n >= 30 && r.u32At(n - 30) == kLocalHeaderSig);
        // A name before the previous header is another entry's: its place still says the name
        // stands here, so the data is not looked for without it.
        if (n <= lo + 30)
            continue;
        const qint64 nameEnd = n + e.nameLength;
        // The data starts behind the extra its header gives, or behind the ZIP64 record standing
        // there (its length lost with the fields), or ends where the next header starts.
        const qint64 given = nameEnd + r.u16At(n - 2);
        const qint64 zip64 = r.u16At(nameEnd) == 0x0001 ? nameEnd + 4 + r.u16At(nameEnd + 2) : -1;
        const qint64 starts[3] = {given, zip64 != given ? zip64 : -1, next >= 0 ? next - e.csize : -1};
        for (qint64 d : starts) {
            if (d >= nameEnd && d - nameEnd <= kExtraReach && (next < 0 || e.csize <= next - d)
                && place(e, before, d, n, r))
                return true;
        }
    }
    // Bytes inside the name itself, or a name found only inside a text (a message lists its
    // attachments by their entries' names): the data still ends where the next header starts.
    return !inHeader && next >= 0 && place(e, before, next - e.csize, -1, r, expected);
}

bool CentralDirectory::place(CentralEntry &e, const Before &before, qint64 d, qint64 name, BufferedArchiveReader &r,
                             qint64 expected)
{
    const qint64 lo = before.header;
    // The header's bytes end before its name, or without the name before its data.
    const qint64 room = name >= 0 ? name : d;
    // A name or data inside the verified data before it is that entry's bytes, not this one's.
    if (d <= lo + 30 || (before.verified && room < before.dataEnd) || e.csize > m_start - d
        || !searchedCrcMatches(d, e.csize, e.crc, r))
        return false;
    const qint64 last = name >= 0 ? name - 30 : d - 30 - e.nameLength;
    const qint64 reach = name >= 0 ? 16 : 0x1FF;
    qint64 header = -1;
    // Data that ends where the next header starts, its CRC-32 verified, is bounded on both
    // sides; so is a header whose signature still stands where the data before ends: either
    // starts there, however many bytes it gained (a copy of other entries, even), while no header
    // that agrees with its record stands between: those are entries of the archive.
    if (before.adjacent && before.dataEnd > lo && before.dataEnd <= room - 4
        && !agreeingHeaderWithin(before.dataEnd + 1, room) && !otherEntryAt(before.dataEnd, e, room, r)
        && ((name < 0 && expected >= 0) || r.u32At(before.dataEnd) == kLocalHeaderSig
            || before.dataEnd >= last - reach)) {
        // Entries follow each other: the header starts where the data before it ends, whatever
        // its own bytes lost or gained, and the walk meets it there.
        header = before.dataEnd;
    } else {
        // Else at its signature when the bytes before the name or data still hold it: before the
        // name, one that lost bytes of its fixed part too. Without the name, a signature that
        // leaves room for the fixed part and the name comes first (one closer may be bytes of
        // the name), and one far before the data must still give the name's length, or it may
        // be a header inside the previous entry's data; then the place its record gives, moved
        // as the headers before it; last a closer signature, a header that lost bytes.
        header = name >= 0 ? last : (expected <= last && last - expected <= reach ? expected : -1);
        qint64 closer = -1;
        const qint64 limit = name >= 0 ? name : d;
        const char sig[4] = {'P', 'K', 3, 4};
        for (qint64 s = r.find(sig, 4, qMax(lo + 1, last - reach), limit); s >= 0; s = r.find(sig, 4, s + 1, limit)) {
            if (name < 0 && s > last)
                closer = closer < 0 ? s : closer;
            else if (name >= 0 || s >= last - 64 || r.u16At(s + 26) == e.nameLength)
                header = s;
        }
        if (header < 0)
            header = closer;
        // Never inside another entry's header that stands where its record places it: this one's
        // remains start past it, at the closer signature.
        if (const qint64 end = header >= 0 ? agreeingHeaderEndPast(header, r) : -1; end >= 0 && closer >= end)
            header = closer;
        // Data that verifies and ends where the next header starts, its own header lost with the
        // bytes behind the entry before, and no header of any entry between: the entry is placed
        // at its data, where the walk meets it past the records whose headers were lost too. So
        // it is where the loss took the end of the entry before too: that one's size, which no
        // longer verifies, runs into this data.
        const char any[4] = {'P', 'K', 3, 4};
        const qint64 between = before.dataEnd <= d ? r.find(any, 4, before.dataEnd, d) : -1;
        if (header < 0 && name < 0 && expected >= 0 && before.dataEnd > lo
            && (before.dataEnd <= d ? between < 0 : !before.verified)) {
            header = d;
            dropRecordsInto(e, qMin(before.dataEnd, d), d + e.csize);
        } else if (header < 0 && name < 0 && expected >= 0 && between >= 0
                   && ((damagedHeaderBefore(e, between) && onlyPartsWithin(between + 4, d, r))
                       || headerRunningInto(between, d, 30 + e.nameLength + kExtraReach, r))) {
            // The one header between is the record before's, standing where it says but damaged
            // (its data lost too; a zip's parts inside it are no entries), or one whose record was
            // lost and whose stated size the loss cut into this data: that entry is named by its
            // record or its header, and this one starts past it.
            header = d;
            dropRecordsInto(e, d, d + e.csize);
        }
    }
    // Never inside the data before it: a header that lost bytes of its fixed part starts there,
    // one that lost all of them where its name starts.
    if (header >= 0 && header < before.dataEnd && before.dataEnd <= room)
        header = before.dataEnd;
    // Nor inside a header that stands where its record places it, its data lost: past it.
    if (const qint64 end = header >= 0 ? agreeingHeaderEndPast(header, r) : -1; end >= 0 && end <= room)
        header = end;
    if (header <= lo || (before.verified && header < before.dataEnd))
        return false;
    if (!before.verified)
        header = lostHeadEnd(e, header, name, d, before.dataEnd > lo ? before.dataEnd : -1, r);
    e.movedFrom = e.headerOffset;
    e.headerOffset = header;
    e.dataOffset = d;
    // Stored data whose CRC-32 verified csize bytes is that long, whatever the damaged record's
    // other size says: a negative or larger one would be copied as the entry's.
    e.usize = e.csize;
    if (name >= 0)
        e.nameOffset = name;
    // A name found may be the head of the header's only: the record's length damaged.
    takeHeaderName(e, header, d, r, name < 0);
    e.placed = true;
    e.agreeing = 1;
    e.dropped = false;
    e.localIntact = false;
    e.settleName();
    dropRecordsInto(e, qMin(header, d), d + e.csize, true);
    return true;
}

namespace {

// How far on a record of a folder's name is looked for that a header found fits better.
constexpr size_t kFolderRecordsAhead = 16;

}  // namespace

void CentralDirectory::relocateFrom(size_t i, BufferedArchiveReader &r)
{
    m_relocated = true;
    if (m_start < 0)
        return;
    // Records sorted by where their headers stand, moved by the directory's shift or not, can
    // leave the order the entries were written in: records are looked for in that order.
    sortStatedFrom(i, nullptr);
    const qint64 first = i > 0 ? m_entries[i - 1].headerOffset : -1;
    // The shift of the last header found moved: every header behind it usually moved as much.
    std::vector<qint64> expected(m_entries.size() - i);
    qint64 last = first;
    qint64 delta = i > 0 && m_entries[i - 1].shifted ? m_shift : 0;
    bool behind = false;  // a header found before the one found at the record before it
    // Headers records were placed at, with the place each of those records states.
    QHash<qint64, qint64> taken;
    for (const CentralEntry &e : m_entries) {
        if (e.agreeing > 0 && !e.dropped)
            taken.insert(e.headerOffset, e.movedFrom >= 0 ? e.movedFrom : e.headerOffset);
    }
    // One that already stands where its own record says needs no other header. Nor does one
    // behind which an entry written before another record of the name ends at the header found:
    // a loss longer than the distance between the two records moved that one's header there.
    // That record then takes the header when its turn comes, however far its place moved.
    // Either way a header found where the data of the entry written before this one ends is its.
    QSet<size_t> endsTried;
    QHash<size_t, qint64> endingAt;
    const auto endsAt = [&](size_t m, qint64 at) {
        const CentralEntry &d = m_entries[m];
        // last is a record's offset, any value a damaged one holds: the room is taken without wrapping.
        const qint64 room = last < 0 ? at : at - last;
        if (d.crc == 0 || d.csize <= 0 || d.csize > room - 30 || endsTried.contains(m))
            return false;
        endsTried.insert(m);
        return searchedCrcMatches(at - d.csize, d.csize, d.crc, r);
    };
    const auto dataEndsAt = [&](size_t j, size_t k, qint64 at) {
        size_t m = k - 1;
        while (m > j && m_entries[m].csize == 0)
            --m;
        if (m == j || !endsAt(m, at))
            return false;
        endingAt.insert(k, at);
        return true;
    };
    const auto followsDataBefore = [&](size_t j, qint64 at) {
        size_t m = j;
        for (size_t steps = 0; m > 0 && m_entries[m - 1].csize == 0 && steps < kFolderRecordsAhead; ++steps)
            --m;
        return m > 0 && endsAt(m - 1, at);
    };
    // Offsets of damaged records may hold any value: one behind 0 is farthest, never a wrap.
    const auto apart = [](qint64 a, qint64 b) {
        return a < 0 || b < 0 ? std::numeric_limits<qint64>::max() : qAbs(a - b);
    };
    const auto closerFolderRecord = [&](size_t j, qint64 at, qint64 place) {
        const CentralEntry &e = m_entries[j];
        if (!e.folderRecord() || followsDataBefore(j, at))
            return false;
        bool next = true;  // the next record of the name
        for (size_t k = j + 1; k < m_entries.size() && k <= j + kFolderRecordsAhead; ++k) {
            const CentralEntry &o = m_entries[k];
            if (o.name != e.name || taken.value(o.headerOffset, -1) == o.headerOffset)
                continue;
            if (apart(at, o.ownPlace()) < apart(at, place) || (next && dataEndsAt(j, k, at)))
                return true;
            next = false;
        }
        return false;
    };
    // The exporter writes many folder entries of one name: a folder record looked for near its
    // place must not take the header of another that stands where that one's own record says.
    for (size_t j = i; j < m_entries.size() && !bStopFlag; ++j) {
        const CentralEntry &e = m_entries[j];
        if (e.folderRecord() && !e.dropped && !taken.contains(e.headerOffset) && localAgrees(e, r))
            taken.insert(e.headerOffset, e.headerOffset);
    }
    for (size_t j = i; j < m_entries.size() && !bStopFlag; ++j) {
        CentralEntry &e = m_entries[j];
        expected[j - i] = e.shifted ? e.headerOffset : shifted(e.ownPlace(), delta);
        if (e.csize < 0 || e.usize < 0 || e.name.size() != e.nameLength)
            continue;
        if (!e.dropped && e.headerOffset > last && localAgrees(e, r)) {
            e.agreeing = 1;
            taken.insert(e.headerOffset, e.headerOffset);
            last = e.headerOffset;
            delta = e.shifted ? m_shift : 0;
            continue;
        }
        qint64 at = -1;
        CentralEntry moved = e;
        moved.headerOffset = shifted(e.ownPlace(), delta);
        if (delta != 0 && !e.shifted && moved.headerOffset > last && moved.headerOffset <= m_start - 30 - e.nameLength
            && taken.value(moved.headerOffset, e.headerOffset) == e.headerOffset && localAgrees(moved, r))
            at = moved.headerOffset;
        // A record of a name outside this archive's folders beside records inside them is a
        // copy of a zip's own directory (an attachment's) put among them: its header of that name
        // is that zip's part, inside the attachment, never this archive's entry.
        const bool ours =
            e.nameLength > 0 && (!ownNames() || archiveName(e.name) || classifyEntry(e.name) == EntryRole::Categories);
        if (at < 0 && endingAt.contains(j)) {
            moved.headerOffset = endingAt.value(j);
            if (moved.headerOffset > last && !taken.contains(moved.headerOffset) && localAgrees(moved, r))
                at = moved.headerOffset;
        }
        if (at < 0 && ours)
            at = findHeader(e, last, expected[j - i], taken, r);
        // Held before the headers the whole shift moved, it may stand right before them.
        if (at < 0 && ours && e.stated >= 0)
            at = findHeader(e, last, e.headerOffset, taken, r);
        // Taken as moved by the directory's shift with its neighbours behind, it may stand before
        // the loss that shift holds: where its own place, moved as the header found before, says.
        if (at < 0 && ours && e.shifted && delta != m_shift)
            at = findHeader(e, last, shifted(shifted(e.headerOffset, -m_shift), delta), taken, r);
        // Of folder records of one name, the one that states a place closer to the header found
        // further on is that header's: a loss before it moved only the later ones.
        if (at >= 0 && at != moved.headerOffset && closerFolderRecord(j, at, expected[j - i]))
            at = -1;
        // A record moved by the directory's shift where its entry moved by less (bytes lost in two
        // places) is found ahead of headers that stand before it: those are looked for from the
        // header before the first record looked for, which keeps the list sorted up to it.
        if (at < 0 && ours && last > first && !e.folderRecord()) {
            at = findHeader(e, first, expected[j - i], taken, r);
            behind = behind || (at >= 0 && at < last);
        }
        if (at < 0)
            continue;
        e.movedFrom = e.ownPlace();
        e.stated = -1;
        // A record the directory's shift moved states its place less that shift, as the delta does.
        delta = at - e.movedFrom + (e.shifted ? m_shift : 0);
        e.headerOffset = at;
        e.agreeing = 1;
        e.dropped = false;
        taken.insert(at, e.movedFrom);
        last = at;
    }
    findFoldersMovedAsNext(i, first, taken, r);
    // Entries placed by their data below take the entry before theirs in the list as the one whose
    // data ends where theirs starts. A header found before the one found at the record before it
    // leaves the list out of file order: it is put back in the order of the records' own offsets,
    // the order the entries were written in, which losses and shifts do not change.
    if (behind)
        sortStatedFrom(i, &expected);
    // Headers whose own bytes were damaged: found by their names' bytes and their data's CRC-32.
    const auto after = [&r](const CentralEntry &e) {
        const auto end = dataEnd(e, r);
        return Before{e.headerOffset, end.first, end.second};
    };
    Before before{first, -1, false};
    size_t beforeIndex = i - 1;  // the entry before describes; i - 1 wraps when i is 0
    if (i > 0 && !m_entries[i - 1].dropped && (m_entries[i - 1].agreeing > 0 || m_entries[i - 1].dataOffset >= 0))
        before = after(m_entries[i - 1]);
    else
        beforeIndex = m_entries.size();
    // Only the entry right before ends where the next one's header starts: one further back
    // may have unplaced entries between them, and only bounds it.
    const auto from = [&](size_t j) {
        Before b = before;
        b.adjacent = beforeIndex + 1 == j;
        return b;
    };
    const auto placeable = [this](size_t j) {
        const CentralEntry &e = m_entries[j];
        return e.agreeing <= 0 && e.csize >= 0 && e.name.size() == e.nameLength;
    };
    // Where the next header that agrees starts, past records whose entries were lost with the loss
    // that took this header (their records stand between, out of place); behind the last record,
    // the directory. Kept for every record at once, back to front: a long loss costs no more.
    std::vector<qint64> ahead(m_entries.size() + 1, m_start);
    const auto lookAhead = [&] {
        for (size_t k = m_entries.size(); k-- > i;)
            ahead[k] = m_entries[k].agreeing > 0 ? m_entries[k].headerOffset : ahead[k + 1];
    };
    noteAgreeingHeaders();
    lookAhead();
    // Records out of the order of their headers (entries moved by two losses, each by its own,
    // or records of entries the loss took standing between) name neighbours on the wrong side
    // of where an entry is looked for: it is bounded by the headers that agree around that place.
    const auto agreeingAfter = [&](qint64 at) {
        const auto past = agreeingPast(at);
        return past != m_agreeingAt.end() ? past->first : m_start;
    };
    const auto bounds = [&](size_t j, qint64 *next) {
        Before b = from(j);
        *next = ahead[j + 1];
        const qint64 at = expected[j - i];
        if (at < 0 || (*next > at && b.header <= at))
            return b;
        const auto past = agreeingPast(at);
        *next = past != m_agreeingAt.end() ? past->first : m_start;
        if (past != m_agreeingAt.begin() && (b.header > at || (past - 1)->first > b.header)) {
            b = after(m_entries[(past - 1)->second]);
            b.adjacent = false;
        }
        return b;
    };
    std::vector<Before> befores(m_entries.size() - i);
    std::vector<qint64> tried(m_entries.size() - i, -1);  // the next header each was looked for by
    bool unplaced = false;
    for (size_t j = i; j < m_entries.size() && !bStopFlag; ++j) {
        CentralEntry &e = m_entries[j];
        qint64 next = -1;
        befores[j - i] = bounds(j, &next);
        if (e.agreeing > 0) {
            before = after(e);
            beforeIndex = j;
            continue;
        }
        if (!placeable(j))
            continue;
        // A header that agrees too close behind to end the data (another entry's, moved less by
        // the losses) is passed for the next few.
        for (int more = 0; more < 3 && next < m_start && next - e.csize <= befores[j - i].header + 30; ++more)
            next = agreeingAfter(next);
        tried[j - i] = next;
        // Bounds taken from a place moved by another loss than this entry's can miss it: its data
        // may still end where the next record's header stands, its CRC-32 over its size tells.
        const qint64 inOrder = ahead[j + 1];
        if (placeByData(e, befores[j - i], expected[j - i], next, r)
            || (inOrder != next && placeByData(e, from(j), expected[j - i], inOrder, r))) {
            before = after(e);
            beforeIndex = j;
        } else {
            unplaced = true;
        }
    }
    // One whose name is damaged too is placed by where the next header starts: when that header
    // was placed only after it, back to front, so a run of damaged headers is placed in one pass.
    // Only those are looked for again: every look goes back through the file.
    if (unplaced)
        lookAhead();
    for (size_t j = m_entries.size(); unplaced && j > i && !bStopFlag; --j) {
        const CentralEntry &e = m_entries[j - 1];
        if (placeable(j - 1) && ahead[j] != tried[j - 1 - i])
            placeByData(m_entries[j - 1], befores[j - 1 - i], expected[j - 1 - i], ahead[j], r);
        ahead[j - 1] = e.agreeing > 0 ? e.headerOffset : ahead[j];
    }
    // Of records naming one place, the one whose header stands there comes first: the walk asks
    // the first record at a place whether an entry starts there.
    const auto byOffset = [](const CentralEntry &a, const CentralEntry &b) {
        return a.headerOffset < b.headerOffset
            || (a.headerOffset == b.headerOffset && a.agreeing > 0 && !a.dropped && (b.agreeing <= 0 || b.dropped));
    };
    if (!std::is_sorted(m_entries.begin() + qint64(i), m_entries.end(), byOffset)) {
        std::stable_sort(m_entries.begin() + qint64(i), m_entries.end(), byOffset);
        m_byCrc.clear();
        m_bySize.clear();
    }
    // Only a record moved to a place before the one before it would leave the whole list unsorted:
    // such a place is never taken (each is looked for after the previous record's header).
}

void CentralDirectory::sortStatedFrom(size_t i, std::vector<qint64> *expected)
{
    // The records from i in the order of the offsets they state; expected places move with them.
    const auto stated = [this](const CentralEntry &e) {
        const qint64 at = e.agreeing > 0 && e.movedFrom >= 0 ? e.movedFrom : e.ownPlace();
        return e.shifted ? shifted(at, -m_shift) : at;
    };
    std::vector<qint64> offsets(m_entries.size() - i);
    for (size_t k = 0; k < offsets.size(); ++k)
        offsets[k] = stated(m_entries[i + k]);
    if (std::is_sorted(offsets.begin(), offsets.end()))
        return;
    std::vector<size_t> order(offsets.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
    std::vector<CentralEntry> entries;
    std::vector<qint64> places;
    entries.reserve(order.size());
    for (size_t k : order) {
        entries.push_back(std::move(m_entries[i + k]));
        if (expected)
            places.push_back((*expected)[k]);
    }
    std::move(entries.begin(), entries.end(), m_entries.begin() + qint64(i));
    if (expected)
        *expected = std::move(places);
    m_byCrc.clear();
    m_bySize.clear();
}

bool CentralDirectory::insideResolvedBefore(size_t i) const
{
    // A header found again after damage may lie inside the data of an entry placed before it
    // (an attached archive's header): that data is the other entry's, never an entry of ours.
    // The look back is bounded, so placing every record stays linear.
    const qint64 at = m_entries[i].headerOffset;
    for (size_t k = i, steps = 0; k > 0 && steps < 64; --k, ++steps) {
        const CentralEntry &p = m_entries[k - 1];
        if (p.dropped || p.dataOffset < 0)
            continue;
        return at - p.dataOffset < p.csize;
    }
    return false;
}

}  // namespace olm
