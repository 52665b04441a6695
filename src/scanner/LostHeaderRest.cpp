// An attachment whose local header was lost but for its last bytes: the rest of its name, or of
// its ZIP64 record, whose sizes end exactly at the next entry, still place its data.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <utility>

namespace olm {

namespace {

int zip64RemainsAt(const QByteArray &rest, qint64 from, qint64 to)
{
    // Only so much of the header stands as ends its ZIP64 record, its last size whole at least:
    // that size ends the bytes exactly. A shorter rest says nothing of where the data starts.
    constexpr int kSizeField = 8;
    int found = -1;
    for (int r = kSizeField; r <= 20 && r < rest.size(); ++r) {
        if (writersZip64Record(to - from - r).right(r) != rest.left(r))
            continue;
        if (found >= 0)
            return -1;
        found = r;
    }
    return found;
}

// A name whose head was lost with the text before it, that text in folder: the rest starts with
// the last bytes of the folder's attachments folder, the id behind them. Empty where it does not,
// or where it keeps too little of the folder to tell it from markup ending in a slash.
QByteArray completedName(const QByteArray &run, const QByteArray &folder)
{
    constexpr int kLeastKept = 5;
    if (folder.isEmpty())
        return QByteArray();
    const QByteArray full = folder + kAttachmentsFolder;
    for (int kept = qMin(full.size(), run.size() - 1); kept >= kLeastKept; --kept) {
        if (run.startsWith(full.right(kept)))
            return run.indexOf('/', kept) < 0 ? full.left(full.size() - kept) + run : QByteArray();
    }
    return QByteArray();
}

}  // namespace

bool ArchiveWalker::attachmentAfterLostHeader(qint64 from, qint64 to)
{
    constexpr qint64 kRest = 64 + 20;  // so much of a name's end, and the ZIP64 record
    QByteArray rest(int(qMin(to - from, kRest)), Qt::Uninitialized);
    if (rest.size() <= 8 || m_reader->read(from, rest.data(), rest.size()) != rest.size()
        || m_reader->u32At(to) != kLocalHeaderSig)
        return false;
    const char *b = rest.constData();
    int x = 1;
    while (x + 20 <= rest.size() && uchar(b[x]) >= 0x20)
        ++x;
    qint64 data = from + x + 20;
    const bool record = x + 20 <= rest.size() && rest.mid(x, 20) == writersZip64Record(to - data);
    const QByteArray tail = rest.left(x);
    QByteArray name;
    QString line;
    if (record && !hasControlByte(tail) && validUtf8(tail) && !(name = nameItsMessageLists(to, tail)).isEmpty()) {
        line = QStringLiteral(": its local header is lost but for its name's last %1 byte%2 and its ZIP64 record, "
                              "whose sizes end at the next entry; its name is the one its message lists that ends "
                              "so, and no CRC-32 is left to check its %3 bytes")
                   .arg(x)
                   .arg(x == 1 ? "" : "s");
    } else if (const int kept = zip64RemainsAt(rest, from, to); kept > 0) {
        // Its name lost whole: the message after it names it, by its size or its place.
        data = from + kept;
        bool between = false;
        if ((name = listedOfSize(to, to - data, &between)).isEmpty())
            return false;
        line = QStringLiteral(": its local header is lost but for the last %1 bytes of its ZIP64 record, whose sizes "
                              "end at the next entry; its name is the one its message lists %2, and no CRC-32 is "
                              "left to check its %3 bytes")
                   .arg(kept)
                   .arg(between ? QStringLiteral("between the attachments before and after it")
                                : QStringLiteral("at that size"));
    } else {
        return false;
    }
    LocalHeader found;
    found.pos = from;
    found.name = name;
    found.nameOffset = from;
    found.nameLength = quint16(name.size());
    found.dataOffset = data;
    found.csize = found.usize = to - data;
    noteExtent(data, found.csize);
    EntriesReadElsewhere << EntryLine(name, data, line.arg(found.csize), EntryPlace::Data);
    appendAttachmentNode(found, true);
    return true;
}

QVector<quint32> ArchiveWalker::crcsBeforeName(qint64 nameOffset)
{
    // 16 bytes before the name; where a length field was lost or put in between, 14 past a
    // header's signature a few bytes off its place.
    QVector<quint32> crcs;
    const auto take = [&crcs](quint32 crc) {
        if (crc != 0 && !crcs.contains(crc))
            crcs << crc;
    };
    if (nameOffset >= 30)
        take(m_reader->u32At(nameOffset - 16));
    for (qint64 q = qMax<qint64>(0, nameOffset - 34); q <= nameOffset - 26; ++q) {
        if (q != nameOffset - 30 && m_reader->u32At(q) == kLocalHeaderSig)
            take(m_reader->u32At(q + 14));
    }
    return crcs;
}

bool ArchiveWalker::runsToFirstRecord(const LocalHeader &h)
{
    // Bytes put in before the directory and as many lost among its records leave the end record
    // adding up: the last entry runs past where it places the directory, to the first record.
    const qint64 first = m_central->firstRecord();
    if (h.csize <= m_limit - h.dataOffset || m_limit != m_central->start() || first <= m_limit || h.csize < 0
        || h.csize > first - h.dataOffset || h.method != 0 || h.crc == 0
        || !m_reader->crcMatches(h.dataOffset, h.csize, h.crc))
        return false;
    m_limit = h.dataOffset + h.csize;
    return true;
}

void ArchiveWalker::noteNamelessHeader(qint64 pos)
{
    constexpr size_t kKept = 16;
    const quint16 method = m_reader->u16At(pos + 8);
    const quint32 crc = m_reader->u32At(pos + 14);
    if (method != 0 || crc == 0)
        return;
    if (m_namelessHeaders.size() == kKept)
        m_namelessHeaders.erase(m_namelessHeaders.begin());
    m_namelessHeaders.emplace_back(crc, m_reader->u16At(pos + 26));
}

quint32 ArchiveWalker::namelessHeaderCrc(qint64 data, qint64 size, int nameLength, QVector<quint32> crcs)
{
    // Those of the name's length first: bytes put in after the length field leave it whole.
    for (const bool sameLength : {true, false}) {
        for (auto it = m_namelessHeaders.crbegin(); it != m_namelessHeaders.crend(); ++it) {
            if ((it->second == nameLength) == sameLength && !crcs.contains(it->first))
                crcs << it->first;
        }
    }
    constexpr int kTries = 4;  // each costs a pass over the data
    for (int i = 0; i < qMin(int(crcs.size()), kTries); ++i) {
        if (m_reader->crcMatches(data, size, crcs[i]))
            return crcs[i];
    }
    return 0;
}

bool ArchiveWalker::namedRecordAt(qint64 r, qint64 from, LocalHeader *found, const QByteArray &folder)
{
    const qint64 first = qMax(from, r - kMaxNameLength);
    QByteArray bytes(int(r + 20 - first), Qt::Uninitialized);
    if (r < from || r + 20 > m_limit || m_reader->read(first, bytes.data(), bytes.size()) != bytes.size())
        return false;
    const int end = int(r - first);
    int start = end;
    // Markup is no name's: lost bytes may have joined a listed name's head to another's rest.
    while (start > 0 && uchar(bytes[start - 1]) >= 0x20 && bytes[start - 1] != '<' && bytes[start - 1] != '>')
        --start;
    // Names hold their folder root once, at their start: the last one before the record.
    const QByteArray run = bytes.mid(start, end - start);
    const int root = qMax(run.lastIndexOf("Local/"), run.lastIndexOf("Accounts/"));
    const QByteArray name = root >= 0 ? run.mid(root) : completedName(run, folder);
    const qint64 size = qFromLittleEndian<qint64>(bytes.constData() + end + 4);
    const qint64 data = r + 20;
    if (name.isEmpty() || nameRunsIntoMarkup(name) || !validUtf8(name) || size <= 0
        || size != qFromLittleEndian<qint64>(bytes.constData() + end + 12) || size > m_limit - data)
        return false;
    *found = LocalHeader();
    found->pos = found->nameOffset = first + start + qMax(0, root);
    found->headTaken = root >= 0 ? 0 : name.size() - run.size();
    found->name = name;
    found->nameLength = quint16(name.size());
    found->dataOffset = data;
    found->csize = found->usize = size;
    return true;
}

qint64 ArchiveWalker::attachmentNameWithin(qint64 from, qint64 to, const QByteArray &folder)
{
    // Text holds no control byte: the ZIP64 record a name ends with, inside an item's text, is an
    // entry's whose header lost its fields. Only an attachment's name before it and sizes ending
    // at the next entry place data there; each look costs a name's bytes, so only so many.
    m_nameInside = LocalHeader();
    const char record[4] = {1, 0, 16, 0};
    int tries = 0;
    for (qint64 r = m_reader->find(record, 4, from + 1, to); r >= 0 && tries < 8 && !bStopFlag;
         r = m_reader->find(record, 4, r + 1, to), ++tries) {
        LocalHeader found;
        if (!namedRecordAt(r, from, &found, folder))
            continue;
        if (!found.name.contains(kAttachmentsFolder) || classifyEntry(found.name) != EntryRole::Attachment
            || !endsAtRecord(found.dataOffset + found.csize))
            continue;
        m_nameInside = found;
        return found.pos;
    }
    return -1;
}

bool ArchiveWalker::entryRestEndingAt(qint64 from, qint64 end)
{
    const char record[4] = {1, 0, 16, 0};
    int tries = 0;
    for (qint64 r = m_reader->find(record, 4, from, end); r >= 0 && tries < 8 && !bStopFlag;
         r = m_reader->find(record, 4, r + 1, end), ++tries) {
        LocalHeader found;
        if (namedRecordAt(r, from, &found) && found.dataOffset + found.csize == end)
            return true;
    }
    return false;
}

qint64 ArchiveWalker::readNameInside(qint64 walkOn)
{
    LocalHeader found = std::exchange(m_nameInside, LocalHeader());
    if (found.dataOffset < walkOn)
        return walkOn;
    // The CRC-32 the header whose name was lost kept, or one the fields right before the name
    // still hold.
    found.crc = namelessHeaderCrc(found.dataOffset, found.csize, found.nameLength, crcsBeforeName(found.nameOffset));
    const QString checked = found.crc != 0
        ? QStringLiteral("its bytes have the CRC-32 of a header met before it whose name is lost")
        : QStringLiteral("no CRC-32 is left to check its %1 bytes").arg(found.csize);
    const QString name = found.headTaken > 0
        ? QStringLiteral("the rest of its name (its first %1 bytes lost, taken from the folder of that item)")
              .arg(found.headTaken)
        : QStringLiteral("its name");
    EntriesReadElsewhere << EntryLine(found.name, found.nameOffset,
                                      QStringLiteral(": its local header's fields are lost; %1 and ZIP64 record "
                                                     "stand inside the text of a damaged item before it, their sizes "
                                                     "ending at the next entry: read from there, and %2")
                                          .arg(name, checked));
    noteExtent(found.dataOffset, found.csize);
    appendAttachmentNode(found, true);
    return found.dataOffset + found.csize;
}

}  // namespace olm
