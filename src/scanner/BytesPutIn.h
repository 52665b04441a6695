#pragma once
// Bytes put into a stored entry's data from elsewhere (a copy that wrote other bytes in): the
// entry's own bytes still stand, in two parts around them, and its CRC-32 finds where.

#include "platform/LineEndsBack.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <unordered_set>
#include <vector>

class BufferedArchiveReader;
struct MailMLRC;

// Each start tried is a chance in 2^32 that bytes not the entry's give its CRC-32: so few are tried.
constexpr qint64 kMostPutInStarts = qint64(1) << 20;

// The starts to try for put bytes, as offsets into the data: every record found inside the extent
// (the first by `first`, the last at `last`, -1 where none) lies among them. Empty (from > to)
// where there would be too many to try.
struct PutInStarts {
    qint64 from, to;
};
inline PutInStarts PutInStartsFor(qint64 first, qint64 last, qint64 put, qint64 stated)
{
    const qint64 from = last >= 0 ? qMax<qint64>(0, last - put + 1) : 0, to = first >= 0 ? qMin(first, stated) : stated;
    return to - from < kMostPutInStarts ? PutInStarts{from, to} : PutInStarts{1, 0};
}

// Where the extent bytes at data hold an entry of stated bytes whose CRC-32 is crc, with the
// extent - stated bytes behind its first p put in: the least such p from `from` to `to`, or -1.
// Reads the extent once and the bytes from `from` to `to` twice more, one CRC step per byte.
// With times > 0 the archive's line ends were converted: the rawExtent bytes at data, converted
// back, are the extent ones, and every offset counts bytes converted back.
qint64 FindBytesPutIn(BufferedArchiveReader &reader, qint64 data, qint64 stated, qint64 extent, quint32 crc,
                      qint64 from, qint64 to, int times = 0, qint64 rawExtent = -1);

// How many of the rawExtent bytes at data give the first k bytes converted back `times` times
// (an LF's CRs going with it); -1 where fewer stand.
qint64 RawForConvertedBack(BufferedArchiveReader &reader, qint64 data, qint64 rawExtent, int times, qint64 k);

// The LFs in an entry's bytes up to offsets asked in rising order (each stretch read once), and
// how often a copy converted them at most: the fewest CRs right before any, 0 where one has none
// (fewer where every line already ended in CR LF).
class LfTally {
public:
    LfTally(BufferedArchiveReader &reader, qint64 data) : m_reader(reader), m_data(data) {}
    qint64 to(qint64 offset);
    int times() const { return m_lfs > 0 && m_done > 0 ? int(qMin<qint64>(m_fewest, LineEndsBack::kMaxTimes)) : 0; }

private:
    BufferedArchiveReader &m_reader;
    qint64 m_data, m_done = 0, m_lfs = 0, m_crs = 0, m_fewest = LineEndsBack::kMaxTimes;
};

// Where an entry's bytes stand around bytes put in, as offsets into its data in the file.
struct Around {
    qint64 at = -1, put = 0;  // the bytes put in
    qint64 extent = 0;        // the entry's bytes and those put in
    int times = 0;            // how often its line ends were converted
};

// An entry of stated bytes at data with its CRC-32, and the records found inside its extent as
// offsets into the data (-1 where none): every one lies among the bytes put in, the first from
// putBy on. lfsFirst and lfsLast count the LFs before them.
struct AroundSearch {
    qint64 data, stated;
    quint32 crc;
    qint64 putBy, lfsFirst, last, lfsLast;
};

// The report's words for an entry read around `put` bytes put in `at` bytes into its data, its
// line ends converted back `times` times (0: as stored) to its stated size.
QString ReadAroundSaid(qint64 put, qint64 at, int times, qint64 stated);

// Whether its bytes stand around bytes put in within the rawExtent bytes at data (lfsHere LFs
// among them), converted back `times` times (0: as stored): *found then says where. A copy that
// converted the line ends converted the bytes put in as well: they are looked for among the bytes
// converted back, and found where the entry's bytes around them verify so. Spends what it reads
// from *budget.
bool TryAround(BufferedArchiveReader &reader, const AroundSearch &search, qint64 rawExtent, qint64 lfsHere, int times,
               qint64 *budget, Around *found);

// What the walk tells of a place: whether a record of this archive stands there, and whether the
// entry whose local header stands at `header` has data ending at `end` with its CRC-32.
struct RecordLooks {
    std::function<bool(qint64)> ownRecordAt;
    std::function<bool(qint64)> placedAt;  // where the directory places a record: nothing need be read
    std::function<bool(qint64 header, qint64 end)> wholeEntryTo;
    bool converted = false;  // entries were read with their line ends converted back
};

// The stored attachments whose CRC-32 fails, cut at a record of this archive before their stated
// size or running on past it: where their stated bytes stand around bytes put in, ending at a
// later record, they are read around them and a line says so. Every record inside such an extent
// lies among the bytes put in (but a header found by the rest of its name, which may start before
// them), and the entry of the last of them is no whole one ending where the attachment's rest does
// (bytes lost at its end, and the same bytes ending another entry, are no bytes put in). Costs at
// most a few reads of the archive. Returns the extents so read.
struct ReadAround {
    qint64 data, gapFrom, gapTo, end;  // the entry's bytes are [data, gapFrom) and [gapTo, end)
};
std::vector<ReadAround> ReadAroundBytesPutIn(BufferedArchiveReader &reader, const RecordLooks &looks);

// A damaged message among the bytes put into an entry read around them is a copy the putting in
// cut (its text runs on into the entry's own bytes): it goes into *dropped, with a line.
void DropMessagesPutIn(BufferedArchiveReader &reader, const std::vector<ReadAround> &extents,
                       std::unordered_set<const MailMLRC *> *dropped);
