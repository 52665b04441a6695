// Where a stored entry's data stands when its header's lengths, its name's or its extra's, were
// damaged: found by its CRC-32 where that verifies, else by the ZIP64 record behind its name.

#include "scanner/ArchiveWalk.h"

#include "platform/Crc32.h"
#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

namespace olm {

namespace {

template <typename EndsAtRecord>
void placeByExtraRecord(BufferedArchiveReader &reader, qint64 limit, EndsAtRecord endsAtRecord, const LocalHeader &h,
                        LocalHeader *moved)
{
    // Nothing verifies, its data damaged too: where the name's length alone is damaged, the name
    // ends at the ZIP64 record the writer puts behind it, and the data behind that record ends at
    // the next entry. Placed so, unverified: the CRC-32 the header keeps tells the damage.
    const qint64 reach = qMin<qint64>(kMaxNameLength + 20, limit - h.nameOffset);
    if (reach < 20)
        return;
    QByteArray run(int(reach), Qt::Uninitialized);
    if (reader.read(h.nameOffset, run.data(), run.size()) != run.size())
        return;
    int end = 0;
    while (end < run.size() && uchar(run[end]) >= 0x20)
        ++end;
    if (end == h.nameLength || end + 20 > run.size())
        return;
    // A message's name whole at its stated length, other text behind it: its extra and data were
    // lost into the next entry's name, whose rest runs on to that entry's record.
    if (const QByteArray stated = run.left(qMin<int>(h.nameLength, end)); stated.size() < end && stated.endsWith(".xml")
        && classifyEntry(stated) == EntryRole::Message && archiveName(stated))
        return;
    // The record fills the extra's length, or what stands between the name and a message's root
    // found behind it (the name's length grown into the record moved the data on).
    const quint16 tag = qFromLittleEndian<quint16>(run.constData() + end);
    const quint16 fields = qFromLittleEndian<quint16>(run.constData() + end + 2);
    if (fields < 16
        || !(writersZip64Extra(tag, fields, h.extraLength)
             || writersZip64Extra(tag, fields, int(h.dataOffset - h.nameOffset - end))))
        return;
    const qint64 size = qFromLittleEndian<qint64>(run.constData() + end + 4);
    const qint64 data = h.nameOffset + end + 4 + fields;
    const QByteArray name = run.left(end);
    if (size < 0 || size != qFromLittleEndian<qint64>(run.constData() + end + 12) || size > limit - data
        || !endsAtRecord(data + size) || !archiveName(name) || !validUtf8(name))
        return;
    EntriesReadElsewhere << EntryLine(name, h.pos,
                                      QStringLiteral(": its local header gives its name %1 bytes, and the ZIP64 "
                                                     "record behind the name stands after %2; read so, its data "
                                                     "ending at the next entry, and not verified by its CRC-32")
                                          .arg(h.nameLength)
                                          .arg(end));
    moved->name = name;
    moved->nameLength = quint16(end);
    moved->dataOffset = data;
    moved->csize = moved->usize = size;
    moved->messageName = NameHeldMessage(name);
}

// Whether a whole entry of the archive's own stands at at: its data ends at a record and verifies.
bool wholeEntryAt(const CentralDirectory &central, BufferedArchiveReader &reader, qint64 limit, qint64 at)
{
    // Ending at a record is not enough: a copied header's fixed part and name, followed by the
    // rest of the extra it was put into, state that entry's size and data.
    CentralDirectory::OwnHeader h;
    return central.ownHeaderAt(at, reader, &h) && h.size <= limit - h.data
        && central.recordAt(h.data + h.size, reader, true) == CentralDirectory::RecordHere::Signature
        && central.searchedCrcMatches(h.data, h.size, reader.u32At(at + 14), reader);
}

// The ZIP64 sizes among the bytes from nameEnd to to, looked at from nameEnd + from on.
template <typename TryAt>
bool sizeInBytes(const CentralDirectory &central, BufferedArchiveReader &reader, qint64 limit, qint64 nameEnd,
                 qint64 to, qint64 from, int *tries, TryAt tryAt)
{
    // The bytes are read once and charged to the searches' budget: a file of many damaged
    // headers (its line ends converted) costs a few times its size, no more.
    // Only the bytes not looked at before are read, with the 7 before them a size may start in.
    const qint64 start = nameEnd + qMax<qint64>(0, from - 7);
    const qint64 length = to - start;
    if (to - nameEnd < 16 || length < 8 || !central.spend(length))
        return false;
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (reader.read(start, bytes.data(), length) != length)
        return false;
    const uchar *b = reinterpret_cast<const uchar *>(bytes.constData());
    for (qint64 q = 0; q + 8 <= length && *tries < 4 && !bStopFlag; ++q) {
        // A size stands in the record's low bytes; its high bytes are zeros.
        if (b[q + 7] != 0 || b[q + 6] != 0)
            continue;
        const qint64 size = qFromLittleEndian<qint64>(b + q);
        const qint64 at = start + q;
        if (size <= 0 || size > limit - at - 8)
            continue;
        const bool both = q + 16 <= length && qFromLittleEndian<qint64>(b + q + 8) == size;
        const qint64 data = at + 8 + (both ? 8 : 0);
        if (size > limit - data
            || central.recordAt(data + size, reader, true) != CentralDirectory::RecordHere::Signature)
            continue;
        ++*tries;
        if (tryAt(data, size))
            return true;
    }
    return false;
}

template <typename OwnRecordAt, typename TryAt>
bool dataBeforeOwnHeader(const CentralDirectory &central, BufferedArchiveReader &reader, qint64 limit,
                         const LocalHeader &h, qint64 nameEnd, OwnRecordAt ownRecordAt, TryAt tryAt)
{
    // Bytes lost across both of the ZIP64 record's sizes leave no size to read. The data then
    // ends at the next header of this archive's own, and starts where the header says or up to
    // the extra's length before it (the loss shrank the extra): its CRC-32 tells where. Sizes
    // that agree and fit stand, and the data with them.
    if (h.usize == h.csize && h.csize <= limit - h.dataOffset)
        return false;
    // A zip's own headers and records inside the data name none of the archive's folders.
    const auto ownRecord = [&](qint64 at) {
        const quint32 word = reader.u32At(at);
        return (word == kLocalHeaderSig || word == kCentralHeaderSig) && ownRecordAt(at);
    };
    qint64 next = reader.find("PK", 2, h.dataOffset, limit);
    while (next >= 0 && !bStopFlag && !ownRecord(next))
        next = reader.find("PK", 2, next + 1, limit);
    // The bytes up to it are charged to the searches' budget, as each CRC-32 is.
    if (next < 0 || !central.spend(next - h.dataOffset))
        return false;
    const qint64 first = qMax(nameEnd, h.dataOffset - qMin<qint64>(h.extraLength, 64));
    for (qint64 data = h.dataOffset; data >= first && !bStopFlag; --data) {
        if (tryAt(data, next - data))
            return true;
    }
    return false;
}

}  // namespace

bool ArchiveWalker::findStoredData(const LocalHeader &h, LocalHeader *moved)
{
    if (h.method != 0 || h.crc == 0)
        return false;
    // A name that lost bytes takes as many of the extra (its ZIP64 record starts with a control
    // byte): the name ends there, and the record stands behind it.
    int own = 0;
    while (own < h.name.size() && uchar(h.name[own]) >= 0x20)
        ++own;
    const qint64 nameEnd = h.nameOffset + (own < h.name.size() ? own : h.nameLength);
    // Bytes lost from or put into the name's or extra's length move the data: it is found ending
    // at a record with its CRC-32.
    const auto tryAt = [&](qint64 data, qint64 size) {
        bool verified = false;
        if (size < 0 || data < nameEnd || data > m_limit || size > m_limit - data)
            return false;
        const qint64 d = m_central->dataEndingAtRecord(data, size, h.crc, nameEnd, *m_reader, &verified);
        // Ending at a record is enough only where the header placed the data, and with sizes that
        // agree: where they differ, either may be the damaged one.
        // Where the header placed it, a CRC-32 a bit or two off the data's is the field's damage,
        // as the save reads it: that place is the header's own, no search's.
        quint32 got = 0;
        if (!verified && d == data && data == h.dataOffset && (size != h.csize || h.usize != h.csize))
            verified = m_central->spend(size) && m_reader->crcOver(data, size, &got) && StoredCrcDescribes(got, h.crc);
        else if (!verified && d == data && data != h.dataOffset)
            verified = m_central->searchedCrcMatches(data, size, h.crc, *m_reader);
        if (verified) {
            moved->dataOffset = d;
            moved->csize = moved->usize = size;
        }
        return verified;
    };
    // Data that ends at a record where its header says is taken as it stands, unread.
    const bool sound = h.csize == h.usize && h.csize <= m_limit - h.dataOffset;
    if (sound && endsAtRecord(h.dataOffset + h.csize))
        return false;
    // A stored entry's two sizes are one: where bytes lost from or put into the ZIP64 record made
    // them differ, the other is tried too; where neither holds, the record is looked for.
    const bool found =
        tryAt(h.dataOffset, h.csize) || (h.usize != h.csize && tryAt(h.dataOffset, h.usize))
        || sizeInDamagedExtra(nameEnd, tryAt)
        || dataBeforeOwnHeader(
            *m_central, *m_reader, m_limit, h, nameEnd, [this](qint64 at) { return ownRecordAt(at); }, tryAt);
    const bool zip64Tag = h.name.size() == own + 1 && h.name[own] == '\x01';
    if (found && own < h.name.size() && (zip64Tag || moved->dataOffset <= h.dataOffset - (h.nameLength - own))) {
        moved->name.truncate(own);
        moved->nameLength = quint16(own);
        moved->messageName = h.messageName || NameHeldMessage(moved->name);
    }
    if (found && moved->dataOffset > h.dataOffset)
        restorePutName(h, moved);
    if (found && moved->dataOffset != h.dataOffset)
        EntriesReadElsewhere << EntryLine(moved->name, h.pos,
                                          QStringLiteral(": its local header is damaged; its data was found at "
                                                         "%1 by its size and CRC-32")
                                              .arg(moved->dataOffset));
    if (!found)
        placeByExtraRecord(
            *m_reader, m_limit, [this](qint64 at) { return endsAtRecord(at); }, h, moved);
    return found;
}

template <typename TryAt>
bool ArchiveWalker::sizeInDamagedExtra(qint64 nameEnd, TryAt tryAt)
{
    // The ZIP64 record's sizes, where bytes lost from or put into the extra moved them: a size
    // behind which the data, or the record's other size and then the data, ends at a record.
    // The bytes up to the next header are looked at, and past it where it is no whole entry
    // (bytes put in may hold a copied header, or a zip's part), up to a few of them and as many
    // bytes as an extra holds: the CRC-32 tells a size of another record from ours.
    const qint64 reach = qMin(m_limit, nameEnd + 0xFFFF + 64);
    int tries = 0;
    qint64 looked = 0;
    for (int passed = 0; passed < 4 && !bStopFlag; ++passed) {
        const qint64 header = m_central->searchedFind("PK\x03\x04", nameEnd + looked, reach, *m_reader);
        const qint64 to = header < 0 ? reach : header;
        if (sizeInBytes(*m_central, *m_reader, m_limit, nameEnd, to, looked, &tries, tryAt))
            return true;
        if (header < 0 || wholeEntryAt(*m_central, *m_reader, m_limit, header))
            return false;
        looked = qMax<qint64>(looked, header + 1 - nameEnd);
    }
    return false;
}

bool ArchiveWalker::dataVerifiesPastExtra(const LocalHeader &h, qint64 nameEnd)
{
    const auto verifies = [&](qint64 data, qint64 size) {
        return size <= m_limit - data && m_central->searchedCrcMatches(data, size, h.crc, *m_reader);
    };
    return h.method == 0 && h.crc != 0 && sizeInDamagedExtra(nameEnd, verifies);
}

}  // namespace olm
