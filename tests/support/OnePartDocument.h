#pragma once

#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

// A document as office programs write it, no ZIP64 records: its content types (when asked for),
// then one part of `bytes` random bytes, so no other part's header stands between its start and
// the next entry's name.
inline QByteArray onePartDocument(int seed, int bytes, bool contentTypes = true)
{
    TestArchiveBuilder inner;
    inner.setPlainRecords(true);
    TestArchiveBuilder::EntryOptions plain;
    plain.zip64Extra = false;
    if (contentTypes)
        inner.addEntry(QStringLiteral("[Content_Types].xml"), "<Types>" + QByteArray::number(seed) + "</Types>", plain);
    inner.addEntry(QStringLiteral("word/document.xml"), randomBytes(bytes, quint32(100 + seed)), plain);
    return inner.finish();
}
