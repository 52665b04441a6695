// An attachment whose local header lost or gained bytes among its fixed fields: its name still
// stands a few bytes from its signature, and its data right behind the name and extra. Without a
// directory nothing else places it, and its message would be saved without it.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <cctype>
#include <cstring>
#include <vector>

namespace olm {

namespace {

// The most bytes put into a header's fixed fields that still leave its name found.
constexpr int kFieldShift = 64;
// Bytes read past the next signature: an extra record standing before it, with its sizes.
constexpr int kTrailingExtra = 64;

// A store as the exporter names it: in a folder of its own list's name. Any name that ends with a
// store's file name would do for one split of a run put into it, as every split keeps that end.
bool storeShaped(const QByteArray &name)
{
    static const char *const stores[] = {"/Address Book/Contacts.xml", "/Calendar/Calendar.xml", "/Tasks/Tasks.xml",
                                         "/Notes/Notes.xml"};
    for (const char *store : stores) {
        if (name.endsWith(store))
            return true;
    }
    return false;
}

quint16 u16In(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32In(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

qint64 i64In(const QByteArray &b, int at)
{
    return qFromLittleEndian<qint64>(b.constData() + at);
}

// Where the name starts among a damaged header's bytes: the first of this archive's folders
// within reach of the signature, -1 when none.
int nameStart(const QByteArray &bytes, int before)
{
    for (int k = 8; k <= 30 + kFieldShift && k < before && k + 9 <= bytes.size(); ++k) {
        if (archiveName(QByteArray::fromRawData(bytes.constData() + k, 9)))
            return k;
    }
    return -1;
}

bool zip64ExtraAt(const QByteArray &b, int at)
{
    return at + 4 <= b.size() && writersZip64Extra(u16In(b, at), u16In(b, at + 2));
}

// The name behind the ZIP64 record: whole where one of the archive's folders starts it (bytes
// put into the fields moved it further than a name is looked for), else its tail from its first
// folder separator, which field bytes that happen to be text never reach. [*start, *end);
// *whole tells which.
bool nameBeforeExtra(const QByteArray &bytes, int before, int *start, int *end, bool *whole)
{
    for (int e = 9; e < before && e + 4 <= bytes.size(); ++e) {
        if (!zip64ExtraAt(bytes, e))
            continue;
        int s = e;
        while (s > 4 && uchar(bytes[s - 1]) >= 0x20)
            --s;
        const QByteArray run = QByteArray::fromRawData(bytes.constData() + s, e - s);
        const int local = run.indexOf("Local/"), accounts = run.indexOf("Accounts/");
        const int named = local >= 0 && (accounts < 0 || local < accounts) ? local : accounts;
        *whole = named >= 0;
        *start = *whole ? s + named : attachmentNameTail(bytes, e);
        *end = e;
        return *start >= 0;
    }
    return false;
}

}  // namespace

namespace {

// How an attachment whose header's fields are damaged was read: by its whole name, or by its
// name's rest and what completed it (the directory's record, its message's list, its other
// attachments), and whether its CRC-32 could check its data.
QString readByName(bool whole, bool record, WholeName named, bool verified, bool failing = false)
{
    const QString how = whole ? QStringLiteral(": its local header's fields are damaged; read by its name")
                              : QStringLiteral(": its local header is damaged with the head of its name; read by "
                                               "the rest of its name");
    // A CRC-32 a header met before kept may check data read by a name's rest too.
    const QString checked = verified ? QStringLiteral(", its size and CRC-32 verified")
                                     : QStringLiteral(", and no CRC-32 is left to check it");
    return how
        + (record && whole ? QStringLiteral(", and by the central directory's record of that name: its data ends "
                                            "where the next entry starts and is checked against the record's CRC-32")
               : record    ? QStringLiteral(", and by the central directory's record that ends with it: its data has "
                                               "the record's size and CRC-32")
               : failing   ? QStringLiteral(", its fixed fields in place: its data ends where the next entry starts "
                                              "and is checked against their CRC-32")
               : named == WholeName::Listed
               ? QStringLiteral(", and by the name its message lists that ends so; its data ends where the next entry "
                                "starts%1")
                     .arg(checked)
               : named == WholeName::Siblings
               ? QStringLiteral(", its head taken from the names of its message's other attachments; its data ends "
                                "where the next entry starts%1")
                     .arg(checked)
               : named == WholeName::Folder
               ? QStringLiteral(", its head taken from the name of its folder's entry; its data ends where the next "
                                "entry starts%1")
                     .arg(checked)
               : verified
               ? QStringLiteral(", its data's size and CRC-32 verified")
               : QStringLiteral(", its data ends where the next entry starts, but its CRC-32 was lost with the "
                                "fields and could not be checked"));
}

}  // namespace

int attachmentNameTail(const QByteArray &bytes, int end)
{
    if (end <= 0 || end > bytes.size())
        return -1;
    int s = end;
    // Markup is no name's: the loss may have joined the name's rest to a message's text.
    while (s > 0 && uchar(bytes[s - 1]) >= 0x20 && bytes[s - 1] != '<' && bytes[s - 1] != '>')
        --s;
    // The whole name where one of the archive's folders still starts it.
    const QByteArray run = QByteArray::fromRawData(bytes.constData() + s, end - s);
    const int local = run.indexOf("Local/"), accounts = run.indexOf("Accounts/");
    const int named = local >= 0 && (accounts < 0 || local < accounts) ? local : accounts;
    const int slash = bytes.indexOf('/', s);
    // Without a separator the run is what is left of the own part (the id's head lost too): the
    // characters of an id, field bytes before them left out.
    int id = end;
    while (id > s && (isalnum(uchar(bytes[id - 1])) || (bytes[id - 1] && strchr("@._-+", bytes[id - 1]))))
        --id;
    const int start = named >= 0 ? s + named : slash >= 0 && slash < end ? slash + 1 : id;
    const QByteArray name = QByteArray::fromRawData(bytes.constData() + start, end - start);
    const int underscore = name.lastIndexOf('_');
    return underscore >= name.lastIndexOf('/') + 2 && attachmentNumbered(name, underscore) ? start : -1;
}

bool ArchiveWalker::ownNameBehind(qint64 pos)
{
    const qint64 reach = qMin(m_limit, pos + 30 + kFieldShift + 9);
    const QByteArray bytes = m_reader->bytes(pos, reach - pos);
    const int next = bytes.indexOf(QByteArray("PK\x03\x04", 4), 4);
    return nameStart(bytes, next < 0 ? bytes.size() : next) >= 0;
}

qint64 ArchiveWalker::attachmentByOwnName(qint64 pos)
{
    if (insideLastAttachment(pos) || pos >= m_limit)
        return -1;
    // The name and the extra record behind it stand before the next signature: a nearer one is
    // that header's, looked at in its turn. So each byte is looked at for one signature only, however
    // densely signatures stand; the bytes behind the next one hold at most the extra's sizes.
    const qint64 reach = qMin(m_limit, pos + 30 + kFieldShift + kMaxNameLength + 32);
    const char sig[4] = {'P', 'K', 3, 4};
    const qint64 next = m_reader->find(sig, 4, pos + 4, reach);
    const int before = int((next < 0 ? reach : next) - pos);
    QByteArray bytes(int(qMin(reach - pos, qint64(before) + kTrailingExtra)), Qt::Uninitialized);
    bytes.resize(int(qMax<qint64>(0, m_reader->read(pos, bytes.data(), bytes.size()))));
    int start = nameStart(bytes, before);
    int end = start;
    // A name ends at its first control byte: an extra field's id, or the data.
    while (start >= 0 && end < bytes.size() && uchar(bytes[end]) >= 0x20)
        ++end;
    bool whole = start >= 0;
    if (!whole && !nameBeforeExtra(bytes, before, &start, &end, &whole))
        return -1;
    const bool tail = !whole;
    // A zip's end record before the name: the signature is a zip's first part, the zip an
    // attachment whose header, and the next one's, lost their signatures. The name is the next's.
    if (QByteArray::fromRawData(bytes.constData(), start).contains("PK\5\6"))
        return -1;
    const QByteArray name = bytes.mid(start, end - start);
    // Fields that stand where they belong are the header's own reading, not damage.
    const bool lengthsHold = !tail && u16In(bytes, start - 4) == name.size();
    if (end + 4 > bytes.size() || (start == 30 && lengthsHold) || !validUtf8(name)
        || (!tail && !name.contains("__Attachments/")) || classifyEntry(name) != EntryRole::Attachment)
        return -1;
    // The extra: the ZIP64 record the archive's writer puts there, or the length the field
    // before the name gives where that field still holds.
    const bool zip64 = zip64ExtraAt(bytes, end);
    // Without either, the name may run on into data that starts with text: nothing says where
    // it ends.
    if (!zip64 && !lengthsHold)
        return -1;
    const int extra = zip64 ? 4 + u16In(bytes, end + 2) : u16In(bytes, start - 2);
    const qint64 data = pos + end + extra;
    if (extra > kFieldShift || end + extra > bytes.size() || data >= m_limit)
        return -1;
    QVector<qint64> sizes;
    if (zip64 && end + 12 <= bytes.size())
        sizes << i64In(bytes, end + 4);
    if (lengthsHold)
        sizes << u32In(bytes, start - 8) << u32In(bytes, start - 12);
    sizes << u32In(bytes, 22) << u32In(bytes, 18);
    // Only a size that ends where the next entry starts places the data: the fields are damaged.
    qint64 size = -1;
    for (const qint64 s : std::as_const(sizes)) {
        // A name's tail is less sure: only a header of this archive (or its end) may follow.
        if (s > 0 && s != 0xFFFFFFFF && s <= m_limit - data && endsAtRecord(data + s)
            && (!tail || data + s == m_size || archiveHeaderAt(data + s)
                || m_reader->u32At(data + s) == kCentralHeaderSig)) {
            size = s;
            break;
        }
    }
    // Never over another entry of this archive: a size that lands on a later header by chance
    // would hide the entries between.
    if (size < 0 || archiveHeaderWithin(data, data + size))
        return -1;
    // The CRC-32 where the fields before the damage hold it, or where those before the name do.
    const quint32 first = u32In(bytes, 14);
    const quint32 second = lengthsHold && start >= 20 ? u32In(bytes, start - 16) : 0;
    quint32 crc = 0;
    if (first != 0 && m_reader->crcMatches(data, size, first))
        crc = first;
    else if (second != 0 && second != first && m_reader->crcMatches(data, size, second))
        crc = second;
    // The rest of a name, no CRC-32 left: the record whose name ends so, with the data's size and
    // CRC-32, gives both. A whole name whose data fails: the record of that name gives the CRC-32
    // to check it against, else the header's own where its fixed fields stand in place. Data
    // that fails is damaged and the save says so; it is never passed as unchecked.
    QByteArray recordName = name;
    const qint64 record = crc != 0 ? -1
        : tail                     ? m_central->recordOfNameTail(name, data, size, *m_reader, &recordName)
                                   : m_central->recordOfName(name, size, *m_reader);
    if (record >= 0) {
        m_central->entry(size_t(record)).used = true;
        crc = m_central->entry(size_t(record)).crc;
    }
    // Without a directory, its message's list gives the whole name, or its other attachments do.
    WholeName named = WholeName::Not;
    const QByteArray made =
        tail && record < 0 && !m_central->found() ? wholeNameOf(data + size, name, &named) : QByteArray();
    // A header met before, whose name bytes put in moved away, kept it; or the fields right
    // before the whole name do.
    if (crc == 0 && record < 0) {
        const int whole = made.isEmpty() ? name.size() : made.size();
        crc = namelessHeaderCrc(data, size, whole, crcsBeforeName(pos + end - whole));
    }
    const bool failing = crc == 0 && start == 30 && first != 0;
    if (failing)
        crc = first;
    noteLostText(pos);
    recordStartsAt(pos);
    LocalHeader h;
    h.pos = pos;
    h.name = record >= 0 ? recordName : made.isEmpty() ? name : made;
    h.nameOffset = pos + start;
    h.nameLength = quint16(name.size());
    h.dataOffset = data;
    h.crc = crc;
    h.usize = h.csize = size;
    EntriesReadElsewhere << EntryLine(h.name, pos, readByName(!tail, record >= 0, named, crc != 0, failing));
    if (!m_central->entries().empty() && record < 0)
        m_localOnly.insert(name, pos);
    return dispatchEntry(h, data + size);
}

qint64 ArchiveWalker::attachmentsByNameTail(qint64 from, qint64 to, const QByteArray &own)
{
    // Each ZIP64 record behind a name's rest: field bytes that happen to read as one rarely
    // stand behind such a rest, and each costs a look at the bytes around it only.
    const char record[4] = {1, 0, 16, 0};
    // A size is checked against the bytes it spans: only so many rests that fail are tried.
    int failed = 0;
    // A name's rest holds no control byte, so it never reaches back over the record before.
    qint64 afterLast = from;
    for (qint64 x = m_reader->find(record, 4, from, to); x >= 0 && failed < 8 && !bStopFlag;
         afterLast = qMax(from, x + 4), x = m_reader->find(record, 4, qMax(from, x + 1), to)) {
        const qint64 first = qMax(afterLast, x - kMaxNameLength);
        QByteArray bytes(int(qMin(x + 20, to) - first), Qt::Uninitialized);
        if (m_reader->read(first, bytes.data(), bytes.size()) != bytes.size() || bytes.size() < x - first + 20)
            continue;
        const int end = int(x - first);
        const int start = attachmentNameTail(bytes, end);
        if (start < 0)
            continue;
        const QByteArray name = bytes.mid(start, end - start);
        const qint64 data = x + 20;
        const qint64 size = i64In(bytes, end + 4);
        // Stored: both sizes agree. Only data that ends at the next entry, no header of ours inside.
        if (!validUtf8(name) || classifyEntry(name) != EntryRole::Attachment || name == own || size <= 0
            || size > to - data || i64In(bytes, end + 12) != size || !endsAtRecord(data + size)
            || archiveHeaderWithin(data, data + size)) {
            ++failed;
            continue;
        }
        LocalHeader h;
        h.pos = h.nameOffset = first + start;
        h.name = name;
        h.nameLength = quint16(name.size());
        h.dataOffset = data;
        h.usize = h.csize = size;
        // The rest of a name: the record whose name ends so, with the data's size and CRC-32,
        // gives the whole name and the CRC-32.
        QByteArray recordName;
        const qint64 record =
            archiveName(name) ? -1 : m_central->recordOfNameTail(name, data, size, *m_reader, &recordName);
        if (record >= 0) {
            m_central->entry(size_t(record)).used = true;
            h.name = recordName;
            h.crc = m_central->entry(size_t(record)).crc;
        }
        // Without a directory, its message's list gives the whole name, or its other attachments do.
        WholeName named = WholeName::Not;
        const QByteArray whole = record < 0 && !archiveName(name) && !m_central->found()
            ? wholeNameOf(data + size, name, &named)
            : QByteArray();
        if (!whole.isEmpty())
            h.name = whole;
        // A header whose fields bytes were put into kept its CRC-32 where the walk met it.
        if (record < 0)
            h.crc = namelessHeaderCrc(data, size, h.name.size(), crcsBeforeName(x - h.name.size()));
        EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                          readByName(archiveName(name), record >= 0, named, record < 0 && h.crc != 0));
        noteExtent(data, size);
        appendAttachmentNode(h, true);
        from = data + size;
        x = from - 4;
    }
    return from;
}

void ArchiveWalker::restorePutName(const LocalHeader &h, LocalHeader *moved)
{
    // The header's name is its own head and then the put-in bytes; its tail stands right before
    // the extra, as far on as the data moved. Where the run started is unknown: every split is
    // tried, and only a name that is a store's own or one its message lists, made by one split
    // alone, is taken.
    const qint64 put = moved->dataOffset - h.dataOffset;
    const int length = h.nameLength;
    constexpr qint64 kMostPut = 1 << 20;
    if (put <= 0 || put > kMostPut || length == 0 || length > kMaxNameLength)
        return;
    QByteArray bytes(int(length + put), Qt::Uninitialized);
    if (m_reader->read(h.nameOffset, bytes.data(), bytes.size()) != bytes.size())
        return;
    // An attachment's name is one its message lists: without a directory nothing else gives it.
    // The put-in bytes may stand among the tail's: then its last bytes alone, enough to tell the
    // message's attachments apart (the id's end and the number). A split still has to make it.
    constexpr int kTailKept = 16;
    QByteArray listed;
    if (!m_central->found() && moved->csize >= 0) {
        const qint64 next = moved->dataOffset + moved->csize;
        listed = nameItsMessageLists(next, bytes.right(qMin(length, 40)));
        if (listed.isEmpty() && length > kTailKept)
            listed = nameItsMessageLists(next, bytes.right(kTailKept));
    }
    QByteArray name;
    for (int head = 0; head <= length; ++head) {
        const QByteArray split = bytes.left(head) + bytes.mid(int(head + put), length - head);
        if (split == name || !(storeShaped(split) || split == listed) || !archiveName(split) || hasControlByte(split)
            || !validUtf8(split))
            continue;
        if (!name.isEmpty())
            return;
        name = split;
    }
    // No split makes one: the name's length lost what moved the data, and the whole run up to
    // the extra is the name.
    const bool whole = name.isEmpty() && (storeShaped(bytes) || bytes == listed) && archiveName(bytes)
        && !hasControlByte(bytes) && validUtf8(bytes);
    if (whole)
        name = bytes;
    if (name.isEmpty() || name == moved->name)
        return;
    EntriesReadElsewhere << EntryLine(name, h.pos,
                                      whole ? QStringLiteral(": its local header gives its name %1 bytes of %2; read "
                                                             "with the whole name, which runs on to its extra")
                                                  .arg(length)
                                                  .arg(name.size())
                                            : QStringLiteral(": its local header's name is damaged, %1 bytes put into "
                                                             "it; read with the name its head and tail give")
                                                  .arg(put));
    moved->name = name;
    moved->messageName = false;
}

}  // namespace olm
