#pragma once
// Where a message's text stands in the archive: as its record's offsets say, or, where bytes from
// elsewhere were put into its entry, around them.

#include "scanner/ScanGlobals.h"

#include <QByteArray>

// The bytes [at, at + length) of r's text: length of them from `from`, with `skipped` bytes
// `skipAt` bytes in passed over (none where skipped is 0).
struct MailBytesPlace {
    qint64 from, skipAt, skipped;
};

inline MailBytesPlace MailBytesAt(const MailMLRC &r, qint64 at, qint64 length)
{
    if (r.dwPutInSize <= 0 || at + length <= r.llPutInAt)
        return {at, 0, 0};
    if (at >= r.llPutInAt)
        return {at + r.dwPutInSize, 0, 0};
    return {at, r.llPutInAt - at, r.dwPutInSize};
}

// Those bytes, read by read(offset, count) -> QByteArray; short where a read is.
template <typename Read>
QByteArray ReadMailBytes(const MailMLRC &r, qint64 at, qint64 length, Read read)
{
    const MailBytesPlace place = MailBytesAt(r, at, length);
    if (place.skipped == 0)
        return read(place.from, length);
    QByteArray bytes = read(place.from, place.skipAt);
    if (bytes.size() == place.skipAt)
        bytes += read(place.from + place.skipAt + place.skipped, length - place.skipAt);
    return bytes;
}
