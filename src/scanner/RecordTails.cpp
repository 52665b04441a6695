// Directory records whose signature was damaged or lost with the bytes before it: the fields
// from the CRC-32 on and the name still stand and still name the entry, often the only place
// that does when the entry's own header went with the same damage.

#include "scanner/CentralDirectory.h"

#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"

#include <algorithm>

namespace olm {

namespace {

// Where names in the archive's folders start in [from, to), in file order.
std::vector<qint64> folderNames(BufferedArchiveReader &r, qint64 from, qint64 to)
{
    std::vector<qint64> names;
    for (const char *folder : {"Local/", "Accounts/"}) {
        const int len = int(qstrlen(folder));
        for (qint64 q = r.find(folder, len, from, to); q >= 0; q = r.find(folder, len, q + 1, to))
            names.push_back(q);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<qint64> recordTails(BufferedArchiveReader &r, qint64 from, qint64 to)
{
    // The fields the tail keeps: CRC-32 and sizes (30 bytes back from the name), lengths (18),
    // offset (4). Only a name in one of the archive's folders is looked at.
    constexpr qint64 kKept = 30;
    const std::vector<qint64> names = folderNames(r, from + kKept, to);
    // The last tail leads to `to`; one before it leads to the last's start, when that stands.
    std::vector<qint64> tails;
    qint64 end = to;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const qint64 q = *it;
        const qint64 n = r.u16At(q - 18);
        if (n >= 6 && q + n + r.u16At(q - 16) + r.u16At(q - 14) == end) {
            tails.push_back(q - kCentralRecordSize);
            end = q - kCentralRecordSize;
        }
    }
    std::reverse(tails.begin(), tails.end());
    return tails;
}

qint64 splicedRecord(BufferedArchiveReader &r, qint64 at, qint64 to, const uchar *like,
                     std::vector<JoinedFields> *joined)
{
    constexpr int kSize = int(kCentralRecordSize);
    uchar head[kSize], tail[kSize];
    joined->clear();
    if (r.read(at, reinterpret_cast<char *>(head), kSize) != kSize)
        return -1;
    const std::vector<qint64> names = folderNames(r, at + kSize + 1, to);
    // cut: the first field byte taken from behind the bytes put in.
    const auto byte = [&](int k, int cut) { return k < cut ? head[k] : tail[k]; };
    const auto le16 = [&](int k, int cut) { return qint64(byte(k, cut) | byte(k + 1, cut) << 8); };
    // Fields every record of one writer shares (versions, flags, method, the markers of sizes
    // kept in the extra field, attributes), where the record given as like has them.
    const auto shared = [&](int cut) {
        int same = 0;
        for (int k = 4; like && k < kSize; ++k)
            same += (k < 16 || (k >= 20 && k < 28) || k >= 34) && byte(k, cut) == like[k];
        return same;
    };
    for (const qint64 q : names) {
        if (r.read(q - kSize, reinterpret_cast<char *>(tail), kSize) != kSize)
            continue;
        std::vector<std::pair<int, int>> cuts;  // (fields shared, cut)
        for (int cut = kSize; cut >= 4; --cut) {
            const qint64 n = le16(28, cut);
            if (n >= 6 && q + n + le16(30, cut) + le16(32, cut) == to)
                cuts.emplace_back(shared(cut), cut);
        }
        std::stable_sort(cuts.begin(), cuts.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &cut : cuts) {
            JoinedFields fields;
            for (int k = 0; k < kSize; ++k)
                fields[size_t(k)] = byte(k, cut.second);
            if (std::find(joined->begin(), joined->end(), fields) == joined->end())
                joined->push_back(fields);
        }
        if (!joined->empty())
            return q;
    }
    return -1;
}

bool CentralDirectory::tailHolds(CentralEntry &e, qint64 cdOffset, BufferedArchiveReader &r) const
{
    // Checked before the shift is added: a damaged offset may be near the largest number.
    const bool inside = movable(e.headerOffset, cdOffset);
    for (const qint64 shift : {qint64(0), m_shift}) {
        if (!inside)
            break;
        CentralEntry at = e;
        at.headerOffset += shift;
        if (at.headerOffset < 0 || !localAgrees(at, r))
            continue;
        if (r.u32At(at.headerOffset + 14) != e.crc)
            return false;
        e.headerOffset = at.headerOffset;
        e.shifted = shift != 0;
        return true;
    }
    e.dropped = true;
    return true;
}

}  // namespace olm
