#pragma once
// Bytes put into a stored entry's data from elsewhere (a copy that wrote other bytes in): the
// entry's own bytes still stand, in two parts around them, and its CRC-32 finds where.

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

// What the walk tells of a place: whether a record of this archive stands there, and whether the
// entry whose local header stands at `header` has data ending at `end` with its CRC-32.
struct RecordLooks {
    std::function<bool(qint64)> ownRecordAt;
    std::function<bool(qint64)> placedAt;  // where the directory places a record: nothing need be read
    std::function<bool(qint64 header, qint64 end)> wholeEntryTo;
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
