// The directory's budgeted looks at the archive: what stands at a place, the searches for damaged
// data, which together may read only a few times the file, and headers found by their names.

#include "scanner/CentralDirectory.h"

#include "platform/WorkerGlobals.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

namespace olm {

namespace {

// What the searches for damaged data may check by CRC-32 together: a few times the file. Each
// search reads at most the bytes its record claims, and a record that cannot be placed claims
// them again at every place tried: thousands of them cost the file thousands of times over.
constexpr qint64 kSearchedFiles = 4;
constexpr qint64 kSearchedAtLeast = qint64(1) << 20;
// Headers of a record's name looked at to find it: an archive holds one per entry name, a few
// more where archives mailed as attachments hold the same names.
constexpr int kHeadersOfOneName = 64;

quint64 hashOf(const char *p, int n)
{
    return std::hash<std::string_view>()(std::string_view(p, size_t(n)));
}

}  // namespace

CentralDirectory::RecordHere CentralDirectory::recordAt(qint64 pos, BufferedArchiveReader &r, bool apart) const
{
    if (pos == m_start || pos == m_size)
        return RecordHere::Signature;
    switch (apart ? r.u32Apart(pos) : r.u32At(pos)) {
    case kLocalHeaderSig:
    case kCentralHeaderSig:
    case kDescriptorSig:
    case 0x06064B50:  // ZIP64 end of central directory
    case 0x07064B50:  // ZIP64 locator
    case kEndRecordSig:
        return RecordHere::Signature;
    default:
        return startsAt(pos) ? RecordHere::Pointed : RecordHere::None;
    }
}

qint64 CentralDirectory::searchBudget() const
{
    return qMax(kSearchedAtLeast,
                m_size > std::numeric_limits<qint64>::max() / kSearchedFiles ? std::numeric_limits<qint64>::max()
                                                                             : kSearchedFiles * m_size);
}

bool CentralDirectory::searchedCrcMatches(qint64 pos, qint64 len, quint32 crc, BufferedArchiveReader &r) const
{
    if (len < 0 || len > searchBudget() - m_searched)
        return false;
    m_searched += len;
    return r.crcMatches(pos, len, crc);
}

bool CentralDirectory::spend(qint64 bytes) const
{
    if (bytes < 0 || bytes > searchBudget() - m_searched)
        return false;
    m_searched += bytes;
    return true;
}

qint64 CentralDirectory::searchedFind(const char *needle, qint64 from, qint64 to, BufferedArchiveReader &r) const
{
    if (m_searched >= searchBudget())
        return -1;
    const qint64 at = r.findApart(needle, 4, from, to);
    m_searched += (at < 0 ? to : at) - from;
    return at;
}

void CentralDirectory::indexHeaders(BufferedArchiveReader &r)
{
    m_indexed = true;
    const qint64 end = m_start >= 0 ? m_start : m_size;
    QByteArray name;
    const char sig[4] = {'P', 'K', 3, 4};
    for (qint64 at = r.find(sig, 4, 0, end); at >= 0 && !bStopFlag; at = r.find(sig, 4, at + 1, end)) {
        const quint16 n = r.u16At(at + 26);
        if (n == 0 || at + 30 + n > end)
            continue;
        name.resize(n);
        if (r.read(at + 30, name.data(), n) == n)
            m_headers.emplace_back(hashOf(name.constData(), n), at);
    }
    std::sort(m_headers.begin(), m_headers.end());
}

bool CentralDirectory::ownNames()
{
    if (m_archiveNames < 0)
        m_archiveNames =
            std::any_of(m_entries.begin(), m_entries.end(), [](const CentralEntry &e) { return archiveName(e.name); });
    return m_archiveNames > 0;
}

qint64 CentralDirectory::findHeader(const CentralEntry &e, qint64 lo, qint64 expected,
                                    const QHash<qint64, qint64> &taken, BufferedArchiveReader &r)
{
    if (!m_indexed)
        indexHeaders(r);
    const quint64 key = hashOf(e.name.constData(), e.nameLength);
    // Headers of one name come in file order: from the first after lo, nearer expected until one
    // lies past it. Only so many are looked at: thousands of headers of one name (an archive made
    // to be slow) would cost each record all of them.
    auto it = std::lower_bound(m_headers.begin(), m_headers.end(), std::make_pair(key, lo + 1));
    qint64 best = -1;
    qint64 found[kHeadersOfOneName];
    int count = 0;
    for (int looked = 0; it != m_headers.end() && it->first == key && looked < kHeadersOfOneName; ++it, ++looked) {
        const qint64 at = it->second;
        // A header another record was placed at is that entry's (folders of one name come often),
        // unless that record is a copy of this one, stating the same place.
        const auto owner = taken.constFind(at);
        if (at <= lo || at > m_start - 30 - e.nameLength || (owner != taken.cend() && *owner != e.headerOffset)
            || r.u16At(at + 26) != e.nameLength || !r.matchAt(at + 30, e.name.constData(), e.nameLength))
            continue;
        // A header of the name with another CRC-32 is another entry's: one in an archive mailed as an attachment, say.
        const quint32 crc = r.u32At(at + 14);
        if (crc != e.crc && crc != 0 && e.crc != 0)
            continue;
        // Without a CRC-32 to tell them apart (folder entries), only a header near its place.
        if ((crc == 0 || e.crc == 0) && qAbs(at - expected) > kDamagedHeaderReach)
            continue;
        found[count++] = at;
        if (best < 0 || (best <= expected && qAbs(at - expected) < qAbs(best - expected)))
            best = at;
    }
    // A copy of the entry put in beside it, cut where the copy ends, has its name and CRC-32 too:
    // where the nearest header's data do not verify, the nearest whose data do is the entry's.
    const auto whole = [&](qint64 at) {
        const qint64 data = at + 30 + e.nameLength + r.u16At(at + 28);
        return e.csize <= m_start - data && searchedCrcMatches(data, e.csize, e.crc, r);
    };
    if (count < 2 || e.method != 0 || e.crc == 0 || whole(best))
        return best;
    std::sort(found, found + count, [&](qint64 a, qint64 b) { return qAbs(a - expected) < qAbs(b - expected); });
    const auto verified = std::find_if(found, found + count, [&](qint64 at) { return at != best && whole(at); });
    return verified != found + count ? *verified : best;
}

void CentralDirectory::findFoldersMovedAsNext(size_t i, qint64 first, QHash<qint64, qint64> &taken,
                                              BufferedArchiveReader &r)
{
    // A folder entry has no CRC-32, so its header is looked for only near where the header found
    // before it places it. Behind a loss longer than that reach it moved as the header found after
    // it: it is looked for there, between the two.
    const size_t n = m_entries.size();
    std::vector<qint64> previous(n - i + 1, first);
    for (size_t j = i; j < n; ++j) {
        const CentralEntry &e = m_entries[j];
        previous[j - i + 1] = e.agreeing > 0 && !e.dropped ? e.headerOffset : previous[j - i];
    }
    qint64 delta = 0;
    qint64 next = -1;
    for (size_t j = n; j-- > i && !bStopFlag;) {
        CentralEntry &e = m_entries[j];
        if (e.agreeing > 0 && !e.dropped) {
            delta = e.shifted || e.movedFrom < 0 ? 0 : e.headerOffset - e.movedFrom;
            next = e.headerOffset;
            continue;
        }
        if (delta == 0 || e.shifted || !e.folderRecord() || e.headerOffset < 0 || e.headerOffset > m_size)
            continue;
        const qint64 at = findHeader(e, previous[j - i], e.headerOffset + delta, taken, r);
        if (at < 0 || at >= next)
            continue;
        e.movedFrom = e.headerOffset;
        e.headerOffset = at;
        e.agreeing = 1;
        e.dropped = false;
        taken.insert(at, e.movedFrom);
        next = at;
    }
}

void CentralDirectory::dropRecordsInto(const CentralEntry &e, qint64 from, qint64 to, bool any)
{
    // Folder entries lost with it whose records still point into its data place nothing, nor
    // (any) do records of entries lost before it that point into its verified data. Records
    // follow their headers' order, so they stand next to it in the list: looking further would
    // cost the whole list for every entry placed so.
    const size_t i = size_t(&e - m_entries.data());
    const auto inside = [&](size_t j) { return m_entries[j].headerOffset >= from && m_entries[j].headerOffset < to; };
    const auto drop = [&](size_t j) {
        CentralEntry &other = m_entries[j];
        if ((any || other.csize == 0) && other.agreeing <= 0 && !other.placed)
            other.dropped = true;
    };
    for (size_t j = i; j-- > 0 && inside(j);)
        drop(j);
    for (size_t j = i + 1; j < m_entries.size() && inside(j); ++j)
        drop(j);
}

bool CentralDirectory::damagedHeaderBefore(const CentralEntry &e, qint64 at) const
{
    const size_t i = size_t(&e - m_entries.data());
    if (i == 0)
        return false;
    const CentralEntry &previous = m_entries[i - 1];
    return previous.headerOffset == at && !previous.placed && previous.agreeing <= 0;
}

bool CentralDirectory::headerRunningInto(qint64 at, qint64 d, qint64 reach, BufferedArchiveReader &r) const
{
    // Headers of this archive's own that stand whole, none with a record that agrees (their
    // records lost or damaged), each from where the data of the one before ends: the last one's
    // own sizes put its data's end past d, where the loss took that data's end too, or into the
    // few bytes before d that this entry's header's remains may fill.
    constexpr int kHeadersLooked = 16;
    const char sig[4] = {'P', 'K', 3, 4};
    OwnHeader h;
    for (int steps = 0; at >= 0 && steps < kHeadersLooked; ++steps) {
        if (agreeingHeaderWithin(at, at + 1) || !ownHeaderAt(at, r, &h) || h.data > d)
            return false;
        // A zip's parts inside its data are no entries.
        if (h.size > d - h.data)
            return onlyPartsWithin(at + 4, d, r);
        const qint64 next = r.find(sig, 4, h.data + h.size, d);
        if (next < 0)
            return h.data + h.size > d - reach;
        at = next;
    }
    return false;
}

bool CentralDirectory::onlyPartsWithin(qint64 from, qint64 to, BufferedArchiveReader &r) const
{
    // A zip's parts are named in no folder of the archive; a zip holds a few dozen at most.
    constexpr int kPartsLooked = 64;
    const char sig[4] = {'P', 'K', 3, 4};
    int parts = 0;
    for (qint64 s = r.find(sig, 4, from, to); s >= 0; s = r.find(sig, 4, s + 4, to)) {
        char head[16];
        const int n = qMin<int>(r.u16At(s + 26), sizeof head);
        if (++parts > kPartsLooked || s + 30 + n > to || r.read(s + 30, head, n) != n
            || archiveName(QByteArray::fromRawData(head, n)))
            return false;
    }
    return true;
}

void CentralDirectory::moveDamagedAmongMoved(const std::vector<bool> &agreeing, qint64 cdOffset)
{
    // A damaged header behind the place where bytes were put in or lost moved as much as its
    // neighbours: its record is looked for moved where only that keeps the records in the order
    // of their headers, as the writer wrote them; so it is also sorted among its neighbours.
    const size_t n = m_entries.size();
    std::vector<qint64> after(n + 1, -1);  // the first header that agrees at or after each record
    for (size_t j = n; j-- > 0;)
        after[j] = agreeing[j] ? m_entries[j].headerOffset : after[j + 1];
    qint64 before = -1;
    for (size_t j = 0; j < n; ++j) {
        CentralEntry &e = m_entries[j];
        if (agreeing[j]) {
            before = e.headerOffset;
            continue;
        }
        if (e.dropped || !movable(e.headerOffset, cdOffset))
            continue;
        const qint64 next = after[j + 1];
        const auto inOrder = [&](qint64 x) { return x > before && (next < 0 || x < next); };
        qint64 moved = 0;
        if (inOrder(e.headerOffset) || __builtin_add_overflow(e.headerOffset, m_shift, &moved))
            continue;
        if (moved >= 0 && moved <= cdOffset - 30 - e.nameLength && inOrder(moved)) {
            e.headerOffset = moved;
            e.shifted = true;
        } else if (j + 1 < n && agreeing[j + 1] && moved <= before && e.headerOffset >= next && e.csize >= 0
                   && next - e.csize > before) {
            // Moved, it would start at or before the header before it: the loss began behind that
            // one and ended inside this header, the last before the next that agrees. Its data
            // moved as the headers behind it did and ends where that one starts: looked for there.
            e.headerOffset = next - 1;
            e.shifted = true;
        } else if (next >= 0 && moved <= before && e.headerOffset >= next) {
            // Neither: its header moved by less than the headers behind (another loss lies between
            // them). The list holds it where the walk asks it before reading on into those
            // headers, and it is looked for from the place it states.
            e.stated = e.headerOffset;
            e.headerOffset = next - 1;
        }
    }
}

}  // namespace olm
