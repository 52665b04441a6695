#pragma once
// The bytes of an entry as every save and preview copies them: as stored, or, where the scan
// found its line ends converted, converted back, or bytes put into it skipped (which gives the
// bytes its CRC-32 names).

#include "platform/Crc32.h"
#include "platform/LineEndsBack.h"
#include "platform/WorkerGlobals.h"
#include "scanner/ScanGlobals.h"

#include <QByteArray>

// How many bytes the entry's reader gives.
inline qint64 EntryDataSize(const FileOffsetNode &node)
{
    return node.bLineEndsBack ? node.llBackSize : node.llSize;
}

// A reader of the entry's data from its start, on fd (the open archive unless told).
inline EntryDataReader EntryData(const FileOffsetNode &node, int fd = fileDescriptor)
{
    EntryDataReader reader(fd, node.llDataOffset, node.llSize, node.bLineEndsBack);
    reader.skip(node.llGapAt, node.llGapSize);
    return reader;
}

// At most max bytes of the entry's data from its start; fewer where the archive ends.
inline QByteArray ReadEntryData(const FileOffsetNode &node, qint64 max)
{
    const qint64 n = qBound<qint64>(0, qMin(EntryDataSize(node), max), qint64(1) << 30);
    if (node.llDataOffset < 0 || n == 0)
        return QByteArray();
    QByteArray bytes(int(n), Qt::Uninitialized);
    EntryDataReader reader = EntryData(node);
    bytes.resize(int(qMax<qint64>(0, reader.read(bytes.data(), n))));
    return bytes;
}

// The CRC-32 of the entry's data as every save copies it, into *crc; false where the archive
// holds fewer bytes, or stopped() turned true between two chunks.
template <typename Stopped>
bool EntryDataCrc(const FileOffsetNode &node, quint32 *crc, Stopped stopped)
{
    constexpr qint64 kChunk = qint64(1) << 20;
    const qint64 size = EntryDataSize(node);
    if (node.llDataOffset < 0 || size < 0)
        return false;
    QByteArray bytes(int(qBound<qint64>(1, size, kChunk)), Qt::Uninitialized);
    EntryDataReader reader = EntryData(node);
    *crc = 0;
    for (qint64 done = 0; done < size; done += kChunk) {
        const qint64 want = qMin(kChunk, size - done);
        if (stopped() || reader.read(bytes.data(), want) != want)
            return false;
        *crc = Crc32Update(*crc, bytes.constData(), want);
    }
    return true;
}
