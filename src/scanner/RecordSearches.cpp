// The directory's budgeted looks at the archive: what stands at a place, and the searches for
// damaged data, which together may read only a few times the file.

#include "scanner/CentralDirectory.h"

#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"

#include <limits>

namespace olm {

namespace {

// What the searches for damaged data may check by CRC-32 together: a few times the file. Each
// search reads at most the bytes its record claims, and a record that cannot be placed claims
// them again at every place tried: thousands of them cost the file thousands of times over.
constexpr qint64 kSearchedFiles = 4;
constexpr qint64 kSearchedAtLeast = qint64(1) << 20;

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

}  // namespace olm
