#pragma once
// Whether bytes a copy grew by writing each LF as CR LF (once or twice) have, converted back, the
// CRC-32 of the entry they were.

#include <QtGlobal>

class BufferedArchiveReader;

namespace olm {

struct Converted {
    int times = 0;
    qint64 size = 0;  // of the bytes converted back
};

// The times the line ends of size bytes at offset were converted, where the bytes converted back
// have crc and (when stated > 0) stated bytes; none when they verify as they are, hold no CR, or
// verify neither way.
Converted timesConverted(BufferedArchiveReader &reader, qint64 offset, qint64 size, quint32 crc, qint64 stated);

}  // namespace olm
