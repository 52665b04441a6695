#pragma once
// CRC-32 (the ZIP checksum) of a stream of chunks: start from 0 and feed every chunk in order.

#include <QtAlgorithms>
#include <QtGlobal>

quint32 Crc32Update(quint32 crc, const char *data, qint64 length);

// Whether bytes whose CRC-32 is actual are the ones a stored CRC-32 describes: equal, or a bit or
// two off. Damage to the bytes moves their CRC-32 by five bits or more (one flipped bit) or by
// about half of them; a stored value so near is itself what was damaged.
inline bool StoredCrcDescribes(quint32 actual, quint32 stored)
{
    return qPopulationCount(actual ^ stored) <= 2;
}
