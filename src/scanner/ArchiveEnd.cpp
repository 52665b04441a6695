// Where the file ends: a mailed archive cut by the end of the file holds no entries of this
// archive, and an archive cut short says so in its report; so does text the walk could not read.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ElementValue.h"
#include "scanner/ScanGlobals.h"
#include "scanner/XmlEntities.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace olm {

namespace {

// Whether the one to three bytes from at to the end of the file begin a record's signature: a
// cut that fell right after an entry's data.
bool partialSignature(BufferedArchiveReader &r, qint64 at, qint64 size)
{
    const qint64 n = size - at;
    char tail[3];
    if (n < 1 || n > 3 || r.read(at, tail, n) != n)
        return false;
    static const char *const signatures[] = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK\x06\x06", "PK\x07\x08"};
    for (const char *sig : signatures) {
        if (memcmp(tail, sig, size_t(n)) == 0)
            return true;
    }
    return false;
}

// The subject of a message whose text ends at close, when the bytes before it still hold one.
QString lostSubject(BufferedArchiveReader &r, qint64 from, qint64 close)
{
    const qint64 start = qMax(from, close - 65536);
    QByteArray text(int(close - start), Qt::Uninitialized);
    if (r.read(start, text.data(), text.size()) != text.size())
        return QString();
    const std::string_view view(text.constData(), size_t(text.size()));
    const ElementSpan s = GetElementValue(view, "<OPFMessageCopySubject");
    if (!s.found || s.length <= 0)
        return QString();
    const QString subject = QString::fromUtf8(text.mid(int(s.start), int(qMin<qint64>(s.length, 200))));
    return QStringLiteral("the message \"%1\"").arg(UnescapeXmlEntities(subject, EntityForm::Scanned).simplified());
}

// How many items' close tags stand in [from, to); *first: where the first of them stands.
qint64 itemEndsIn(BufferedArchiveReader &r, qint64 from, qint64 to, qint64 *first)
{
    static const char *const closes[] = {"</email>", "</contact>", "</appointment>", "</task>", "</note>"};
    qint64 count = 0;
    for (const char *close : closes) {
        const int n = int(strlen(close));
        for (qint64 at = r.find(close, n, from, to); at >= 0 && !bStopFlag; at = r.find(close, n, at + n, to))
            *first = count++ == 0 ? at : qMin(*first, at);
    }
    return count;
}

}  // namespace

bool hasControlByte(const QByteArray &name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x20 || c == 0x7f; });
}

namespace {

// Whether a list's text stands in [from, to) behind what is left of its header: a name ending
// ".xml" and the ZIP64 record of a stored entry, right before the list's root (bytes put into the
// header moved its rest there). A whole header there is an archive's that a mail carries.
bool listRestWithin(BufferedArchiveReader &r, qint64 from, qint64 to)
{
    static const QByteArray kRest(".xml\x01\x00\x10\x00", 8);
    for (const char *root : {"<contacts ", "<appointments ", "<tasks ", "<notes "}) {
        const int length = int(strlen(root));
        for (qint64 at = r.find(root, length, from + 24, to); at >= 0; at = r.find(root, length, at + 1, to)) {
            char record[24];
            if (r.read(at - 24, record, 24) != 24 || memcmp(record, kRest.constData(), 8) != 0
                || memcmp(record + 8, record + 16, 8) != 0)
                continue;
            // As far back as a whole header's fields and a list's name reach.
            QByteArray before(int(qMin<qint64>(at - from, 30 + 256 + 20)), Qt::Uninitialized);
            if (r.read(at - before.size(), before.data(), before.size()) != before.size())
                continue;
            const int end = before.size() - 20;  // where the name ends and its record starts
            const int name = qMax(before.lastIndexOf("Local/"), before.lastIndexOf("Accounts/"));
            const bool whole = name >= 30 && before.mid(name - 30, 4) == "PK\x03\x04"
                && qFromLittleEndian<quint16>(before.constData() + name - 4) == end - name;
            if (!whole)
                return true;
        }
    }
    return false;
}

}  // namespace

bool ArchiveWalker::cutByFileEnd(const LocalHeader &h)
{
    if (m_limit != m_size || h.method != 0 || h.crc == 0 || h.usize != h.csize || h.name.isEmpty() || h.messageName)
        return false;
    // Compared as a distance: a damaged size may be near the largest value.
    const qint64 room = m_size - h.dataOffset;
    if (h.csize <= room && !(room - h.csize <= 3 && partialSignature(*m_reader, h.dataOffset + h.csize, m_size)))
        return false;
    // A name cut by NULs is a header the damage reached: its data is looked through, not kept whole.
    // So is a list's name a few bytes off (its tail lost with the extra): its text is read by its items.
    int differ = 0;
    if (classifyEntry(h.name) != EntryRole::Attachment || !validUtf8(h.name) || hasControlByte(h.name)
        || h.name.size() < h.nameLength || !listNamedNear(h, &differ).isEmpty())
        return false;
    // Sizes stated once (the ZIP64 record, the 32-bit fields all ones) or alike in both places,
    // and no flag saying they are not known or the data is not as stored.
    const quint32 c32 = m_reader->u32At(h.pos + 18);
    const quint32 u32 = m_reader->u32At(h.pos + 22);
    const bool sizesStated = (c32 == 0xFFFFFFFFu && u32 == 0xFFFFFFFFu) || (c32 == h.csize && u32 == h.usize);
    if (!sizesStated || (m_reader->u16At(h.pos + 6) & 0x0009) != 0)
        return false;
    // A size that claims this archive's next entries is damaged: any record inside data that
    // is not an archive, or behind the end record of data that is one, is ours. An archive's own
    // entries are followed header by header (its attachments may be archives too) to its directory.
    qint64 from = h.dataOffset;
    if (m_reader->u32At(from) == kLocalHeaderSig) {
        const qint64 directory = headerChainEnd(from);
        if (directory < 0)
            return false;
        const qint64 end = directory < m_size ? endRecordFrom(directory) : -1;
        from = end < 0 ? m_size : qMin(m_size, end + 22 + m_reader->u16At(end + 20));
    }
    return (from >= m_size || nextSignature(from) >= m_size) && !listRestWithin(*m_reader, h.dataOffset, m_size);
}

qint64 ArchiveWalker::endRecordFrom(qint64 from)
{
    // Asked again from inside the stretch last searched, the answer stands: linear in all.
    if (m_endFrom >= 0 && from >= m_endFrom && (m_endAt < 0 || from <= m_endAt))
        return m_endAt;
    m_endFrom = from;
    m_endAt = m_reader->find("PK\x05\x06", 4, from, m_size);
    if (bStopFlag)
        m_endFrom = -1;
    return m_endAt;
}

namespace {

// Whether a local header or directory record starts at p and the end of the file cuts it: its
// fixed fields, or the name and extra they announce, run past the end.
bool recordCutAt(BufferedArchiveReader &r, qint64 p, qint64 size)
{
    const qint64 n = size - p;
    char head[4];
    const qint64 got = r.read(p, head, qMin<qint64>(n, 4));
    if (got <= 0)
        return false;
    const bool local = memcmp(head, "PK\x03\x04", size_t(got)) == 0;
    const bool central = memcmp(head, "PK\x01\x02", size_t(got)) == 0;
    if (local)
        return n < 30 || p + 30 + r.u16At(p + 26) + r.u16At(p + 28) > size;
    return central && n < 46;
}

}  // namespace

qint64 ArchiveWalker::headerChainEnd(qint64 p)
{
    LocalHeader x;
    while (p < m_size && !bStopFlag) {
        // A header the file's end cuts still belongs to the chain: the cut fell inside it.
        if (recordCutAt(*m_reader, p, m_size))
            return m_size;
        const quint32 word = m_reader->u32At(p);
        if (word == kCentralHeaderSig)
            return p;
        if (word != kLocalHeaderSig || !readLocalHeader(p, &x))
            return -1;
        if (x.csize >= m_size - x.dataOffset)
            return m_size;
        p = x.dataOffset + x.csize;
    }
    return bStopFlag ? -1 : m_size;
}

void ArchiveWalker::noteExtent(qint64 data, qint64 size)
{
    // Only the last entry read can be cut by the file's end: an earlier size past it is damage
    // (a header whose fields moved), and the walk went on behind it. Compared as a distance: a
    // damaged size may be near the largest value.
    m_lastCut = size > m_size - data;
    if (!m_lastCut)
        m_extentEnd = qMax(m_extentEnd, data + size);
}

void ArchiveWalker::noteLostText(qint64 to, bool storeStart)
{
    // With a whole directory its records name every entry the walk did not find; records lost
    // from it leave such entries to their remains. A store whose start was lost is no entry the
    // directory misses: the item cut with its start is named by its remains.
    if ((m_central->found() && m_central->complete() && !storeStart) || to <= m_extentEnd || bStopFlag)
        return;
    // An attachment whose size did not end at a record runs up to the next one (its line ends
    // may have grown); a "header" whose name is no attachment's (text or binary bytes) is a
    // damaged one's remains, and owns nothing. Ends of messages behind its stated size are no
    // attachment's bytes: a message whose start was zeroed with the attachment's end.
    const QByteArray open = m_openNode && m_openNode->pEntryName ? QByteArray(m_openNode->pEntryName) : QByteArray();
    const bool openAttachment = m_openNode && m_openNode->llDataOffset <= m_extentEnd && open.contains("__Attachments/")
        && validUtf8(open) && !hasControlByte(open);
    // An open attachment's bytes are its own: an archive mailed as one holds names of ours. But
    // not the rest of a header whose sizes end exactly here: the open one was cut short before it.
    // Its bytes are searched once, however often it stays open.
    const qint64 restFrom = openAttachment ? qMax(m_openNode->llDataOffset, m_restFrom) : to;
    m_restFrom = qMax(m_restFrom, to - 20);
    if (const qint64 rest = restFrom < to ? headerRestEndingAt(*m_reader, restFrom, to) : -1; rest >= 0) {
        recordStartsAt(rest);
        attachmentsByNameTail(rest, to);
        return;
    }
    const qint64 from = openAttachment ? m_extentEnd : attachmentsInStretch(m_extentEnd, to);
    if (from >= to)
        return;
    qint64 first = -1;
    const qint64 count = itemEndsIn(*m_reader, from, to, &first);
    // Bytes that end no item are only stray bytes between entries: named, nothing lost. Bytes
    // before the first entry are a stub (a self-extractor's), no damage.
    if (count == 0) {
        if (!(m_central->found() && m_central->complete()) && !openAttachment && attachmentAfterLostHeader(from, to))
            return;
        // Bytes after the archive's own end records are named once, with all that follows them.
        if (from > 0 && !openAttachment && !storeStart && (m_ownDirectoryEnd < 0 || from < m_ownDirectoryEnd)
            && !keepMessageHeaderLeft(from, to))
            EntriesReadElsewhere << QStringLiteral("Archive offsets %1 to %2: %3 bytes between entries that are no "
                                                   "entry's and end no item (damage between entries)")
                                        .arg(from)
                                        .arg(to)
                                        .arg(to - from);
        return;
    }
    QString which = lostSubject(*m_reader, from, first);
    if (!which.isEmpty())
        which = QStringLiteral(" (%1%2)").arg(count == 1 ? "" : "the first ", which);
    EntriesNotRead << QStringLiteral("Archive offsets %1 to %2 hold the end of %3 item%4 whose entry's local header "
                                     "and start are lost%5, and no central directory names the entry: nothing of "
                                     "%6 could be read")
                          .arg(from)
                          .arg(to)
                          .arg(count)
                          .arg(count == 1 ? "" : "s")
                          .arg(which)
                          .arg(count == 1 ? "it" : "them");
}

namespace {

// The earlier of two places, either of which may be -1 (none).
qint64 firstOf(qint64 a, qint64 b)
{
    return a < 0 ? b : b < 0 ? a : qMin(a, b);
}

}  // namespace

qint64 ArchiveWalker::ownDirectoryFrom(qint64 first)
{
    // Each run of records is chained over once, from its first: linear in all.
    if (m_central->found() || m_firstEntry < 0 || first < m_chainedTo)
        return -1;
    qint64 p = first, n = 0;
    while (p <= m_size - 46 && m_reader->u32At(p) == kCentralHeaderSig && !bStopFlag) {
        p += 46 + m_reader->u16At(p + 28) + m_reader->u16At(p + 30) + m_reader->u16At(p + 32);
        ++n;
    }
    m_chainedTo = p;
    qint64 count = 0, size = 0, offset = 0, eocd = p;
    if (p <= m_size - 56 && m_reader->u32At(p) == 0x06064B50) {
        count = m_reader->i64At(p + 32);
        size = m_reader->i64At(p + 40);
        offset = m_reader->i64At(p + 48);
        eocd = p + 56 + 20;
        if (m_reader->u32At(p + 56) != 0x07064B50)
            return -1;
    } else {
        count = m_reader->u16At(p + 10);
        size = m_reader->u32At(p + 12);
        offset = m_reader->u32At(p + 16);
    }
    if (eocd > m_size - kEndRecordSize || m_reader->u32At(eocd) != 0x06054B50 || count != n || size != p - first)
        return -1;
    const qint64 end = eocd + kEndRecordSize + m_reader->u16At(eocd + 20);
    // Its first record names the walk's first entry, in this archive's folders, moved as the
    // directory moved: an archive inside an attachment or before this one has records of its own.
    CentralEntry e;
    qint64 moved = 0, firstAt = 0;
    if (end > m_size || !readRecordFields(*m_reader, first, true, nullptr, e)
        || !(archiveName(e.name) || e.name == "Categories.xml") || __builtin_sub_overflow(first, offset, &moved)
        || __builtin_add_overflow(e.headerOffset, moved, &firstAt) || firstAt != m_firstEntry
        || e.nameLength != m_reader->u16At(m_firstEntry + 26) || entryNameAt(m_firstEntry + 30, e.nameLength) != e.name)
        return -1;
    m_ownDirectory = first;
    m_ownDirectoryEnd = end;
    return end;
}

bool ArchiveWalker::lastAttachmentByRest()
{
    // An attachment whose header was lost with the head of its name, its data ending the file:
    // read by the rest of its name, as between entries. Not where the directory's records begin.
    if (m_central->found() || m_reader->u32At(nextSignature(m_extentEnd)) == kCentralHeaderSig)
        return false;
    return attachmentsInStretch(m_extentEnd, m_size) >= m_size;
}

void ArchiveWalker::noteCutArchive()
{
    // An archive whose directory was found ends where it should. Without one the file was cut
    // short (an interrupted copy or download) or its end overwritten, wherever the cut fell:
    // writers of these archives always write the directory, and a copy stopped after a whole
    // entry leaves just the shape of an archive written without one. Records the walk met on
    // the way (a directory whose end records bytes added behind it hide) still name entries.
    if (m_central->found()) {
        // Records the walk met before the directory's first one read (bytes put in among them
        // hid them from it) still name their entries.
        if (m_strayRecords >= 0 && m_strayRecords < m_central->start())
            noteRecordsLeft(m_strayRecords, m_central->start());
        // A directory whose end records stand, but whose first record names an entry where the
        // directory itself stands: its head was lost with the entries before it.
        if (const qint64 from = directoryHeadLostFrom(m_central->start(), true); from >= 0)
            EntriesNotRead << QStringLiteral("The central directory lost its first records with bytes at byte %1 (the "
                                             "first record left names the entry at byte %2): the entries before byte "
                                             "%1 were read from their local headers, and any entries stored after "
                                             "them are missing")
                                  .arg(m_extentEnd)
                                  .arg(from);
        return;
    }
    if (m_ownDirectory >= 0 && !m_newAfterOwn) {
        // Its directory and end records stand whole: only bytes added behind them hid them.
        noteRecordsLeft(m_strayRecords);
        EntriesReadElsewhere << QStringLiteral("Archive offsets %1 to %2: %3 bytes after the archive's end records "
                                               "(its central directory at byte %4 stands whole), added to the file "
                                               "after it was written: headers found in them were read as they stand")
                                    .arg(m_ownDirectoryEnd)
                                    .arg(m_size)
                                    .arg(m_size - m_ownDirectoryEnd)
                                    .arg(m_ownDirectory);
    } else if (m_size == 0) {
        EntriesNotRead << QStringLiteral("The archive is empty (0 bytes): the file was cut short before its first "
                                         "entry, and every entry of it is missing");
    } else if (!m_lastCut && (m_extentEnd >= m_size || lastAttachmentByRest())) {
        noteRecordsLeft(m_strayRecords);
        EntriesNotRead << QStringLiteral(
                              "The archive ends at byte %1, right where the last entry found ends, without its central "
                              "directory (the file was cut short at an entry's edge, or its end is damaged; nothing "
                              "else in it tells it from an archive written without one): the entries before byte %1 "
                              "were read from their local headers, and any entries stored after them are missing")
                              .arg(m_size);
    } else if (m_lastCut) {
        noteRecordsLeft(m_strayRecords);
        EntriesNotRead << QStringLiteral(
                              "The archive ends at byte %1, before its central directory (the file was cut short, "
                              "or its end is damaged): the last entry found runs past its end and is cut there, and "
                              "any entries stored after it are missing")
                              .arg(m_size);
    } else if (m_reader->u32At(nextSignature(m_extentEnd)) == kCentralHeaderSig
               && ownRecordsFrom(nextSignature(m_extentEnd))) {
        // Only the directory is cut: every entry stands before it, but for text whose header
        // is lost.
        noteLostText(nextSignature(m_extentEnd));
        noteRecordsLeft(firstOf(m_strayRecords, nextSignature(m_extentEnd)));
        // Unless the directory lost its head: the entries after the last one found may have gone
        // with it.
        if (const qint64 from = directoryHeadLostFrom(nextSignature(m_extentEnd)); from >= 0) {
            EntriesNotRead << QStringLiteral(
                                  "The archive ends at byte %1, inside what is left of its central directory: its "
                                  "first records were lost with bytes at byte %2 (the first record left names the "
                                  "entry at byte %3). The entries before byte %2 were read from their local "
                                  "headers, and any entries stored after them are missing")
                                  .arg(m_size)
                                  .arg(m_extentEnd)
                                  .arg(from);
            return;
        }
        EntriesReadElsewhere
            << QStringLiteral(
                   "The archive ends at byte %1, inside its central directory (the file was cut "
                   "short, or its end is damaged): the entries before the directory at byte %2 were read from their "
                   "local headers")
                   .arg(m_size)
                   .arg(m_extentEnd);
    } else {
        // What is left of a directory behind the damage still names the entries it held.
        const qint64 records = m_reader->find("PK\x01\x02", 4, m_extentEnd, m_size);
        noteRecordsLeft(firstOf(m_strayRecords, records));
        EntriesNotRead << QStringLiteral(
                              "The archive ends at byte %1, without its central directory (the file was cut "
                              "short, or its end is damaged): nothing could be read from byte %2 to its end, and any "
                              "entries stored there are missing%3")
                              .arg(m_size)
                              .arg(m_extentEnd)
                              .arg(cutHeaderName());
    }
}

qint64 ArchiveWalker::directoryHeadLostFrom(qint64 next, bool beyondOnly)
{
    // The first of the archive's own records the walk met (those of a zip inside an attachment
    // name its parts; the categories' list often heads them) names the archive's first entry. One
    // that names a later entry, standing where it says, is from the directory's middle. So is one
    // that names an entry where the directory stands or past the file's end: every entry is
    // stored before the directory.
    qint64 at = m_strayRecords >= 0 && m_strayRecords < next ? m_strayRecords : next;
    CentralEntry e;
    while (at >= 0 && at <= m_size - kCentralRecordSize && !bStopFlag) {
        // The file's end may cut the last record's name: its head still tells whose it is.
        if (!readRecordFields(*m_reader, at, true, nullptr, e))
            e.name = entryNameAt(e.nameOffset, int(qMin<qint64>(e.nameLength, m_size - e.nameOffset)));
        if (archiveName(e.name) || e.name == "Categories.xml") {
            // An offset its ZIP64 extra was to give, the extra moved by damage, names no place.
            const qint64 entry = e.headerOffset == kAll32 ? -1 : e.headerOffset;
            const bool later = entry >= m_extentEnd || (!beyondOnly && m_reader->u32At(entry) == kLocalHeaderSig);
            return entry > m_firstEntry && later ? entry : -1;
        }
        at = at < next ? m_reader->find("PK\x01\x02", 4, at + 4, next + 4) : -1;
    }
    return -1;
}

bool ArchiveWalker::ownRecordsFrom(qint64 pos)
{
    // Records of a zip's own directory (bytes of an attachment put behind the cut) name its parts:
    // this archive's name its folders, the first few of them at least once.
    for (int i = 0; i < 8 && pos >= 0; ++i, pos = m_reader->find("PK\x01\x02", 4, pos + 4, m_size)) {
        if (ownRecordAt(pos))
            return true;
    }
    return false;
}

QString ArchiveWalker::cutHeaderName()
{
    // The first header the end of the file runs through still names its entry, as far as its name
    // stands. Headers inside an attachment that is a zip of its own name its parts, no entry.
    QByteArray name;
    qint64 p = nextSignature(m_extentEnd);
    for (; p <= m_size - 30 && !bStopFlag; p = nextSignature(p + 1)) {
        const bool local = m_reader->u32At(p) == kLocalHeaderSig;
        const qint64 at = p + (local ? 30 : 46);
        name = entryNameAt(at, int(qMin<qint64>(m_reader->u16At(p + (local ? 26 : 28)), m_size - at)));
        if (archiveName(name) || name == "Categories.xml") {
            if (!local)
                return QString();
            break;
        }
    }
    if (p > m_size - 30 || !validUtf8(name) || hasControlByte(name))
        return QString();
    return QStringLiteral(", the first of them \"%1\", whose local header at byte %2 the end cuts")
        .arg(ReportName(name))
        .arg(p);
}

}  // namespace olm
