// Messages whose entry names were damaged so far that they no longer name a message: their data
// still opens with a message's root element, so they are read as mail, never dropped as bytes no
// message lists. Read with no CRC-32 under a name a few bytes off, a message is the one a record
// left of the directory names where that record's CRC-32 verifies its text.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/BuilderCommon.h"
#include "scanner/CentralDirectory.h"
#include "scanner/FolderMaps.h"
#include "scanner/LineEndCrc.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace olm {

namespace {

constexpr int kLongestName = 1024;
constexpr qint64 kMostPut = 1 << 20;
constexpr int kFolderFlips = 2;
const QByteArray kMailRoot("<emails ");
const QString kMessagesFolder = QStringLiteral("com.microsoft.__Messages");

// The extra length right before a name at k, with the name length before it or in its field
// (header, bytes put in between the two): the name ends with ".xml", and the extra fills the
// bytes from there to the data (the end of bytes).
bool lengthsBefore(const QByteArray &bytes, int k, int header = -1)
{
    const auto u16 = [&](int at) { return at >= 0 ? int(qFromLittleEndian<quint16>(bytes.constData() + at)) : -1; };
    if (k < 4)
        return false;
    const int extra = u16(k - 2);
    for (const int name : {u16(k - 4), header >= 0 && header + 30 <= k ? u16(header + 26) : -1}) {
        if (name > 4 && k + name + extra == bytes.size() && bytes.mid(k + name - 4, 4) == ".xml")
            return true;
    }
    return false;
}

// How many characters two strings of one length differ in; past most, most + 1.
int differing(const QString &a, const QString &b, int most)
{
    if (a.size() != b.size())
        return most + 1;
    int n = 0;
    for (int i = 0; i < a.size() && n <= most; ++i)
        n += a[i] != b[i];
    return n;
}

bool mailNamed(const QByteArray &name)
{
    return classifyEntry(name) == EntryRole::Message && archiveName(name) && !hasControlByte(name) && validUtf8(name)
        && !name.contains("__Attachments/");
}

// How many times the size bytes at data were converted (0: as stored) where, converted back so,
// they are stated bytes with crc; -1 where neither.
int verifiesConvertedBack(BufferedArchiveReader &reader, qint64 data, qint64 size, qint64 stated, quint32 crc)
{
    if (size == stated && reader.crcMatches(data, size, crc))
        return 0;
    const Converted back = timesConverted(reader, data, size, crc, stated);
    return back.times > 0 ? back.times : -1;
}

// A folder made for a damaged name that holds nothing once its mail is filed by its true name:
// it leaves the tree, as no entry of the archive named it.
void dropEmptyFolder(qint64 id)
{
    // Its parents made with it for the damaged path alone (each the id handed out just before
    // its child) go too, once empty. Ids are not handed out again.
    for (qint64 parent = id; parent == id && id > llRootId; --id) {
        for (const MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
            if (r->llFolderId == id)
                return;
        }
        const auto child = std::find(objMapFID_PID.cbegin(), objMapFID_PID.cend(), id);
        if (child != objMapFID_PID.cend() || !objMapFID_Name.contains(id))
            return;
        const QString key = objMapFID_Name.take(id);
        objMapName_FID.remove(key, id);
        parent = objMapFID_PID.take(id);
        objMapKeyParent_FID.remove(qMakePair(key, parent));
    }
}

int bytesApart(const QByteArray &a, const QByteArray &b)
{
    int apart = 0;
    for (int i = 0; i < a.size() && i < b.size(); ++i)
        apart += a[i] != b[i];
    return apart + qAbs(a.size() - b.size());
}

}  // namespace

void ArchiveWalker::noteMailFolderEntry(const LocalHeader &h)
{
    const QByteArray &name = h.name;
    if (h.csize != 0 || !name.endsWith('/') || !name.contains("__Messages/"))
        return;
    if (name.endsWith(kAttachmentsFolder)) {
        m_attachmentFolders.insert(name);
        return;
    }
    if (name.contains("__Attachments/"))
        return;
    // A stand-in for the file name a message of the folder would have.
    QStringList parts = QString::fromUtf8(name).split(QLatin1Char('/'));
    parts.last() = QStringLiteral("m");
    const QString path = folderPathFor(parts, EntryRole::Message);
    if (!path.isEmpty())
        m_mailFolders.insert(path);
}

bool ArchiveWalker::nameLostToNuls(const LocalHeader &h, qint64 end)
{
    // With the directory, the entry's record names what was lost.
    if (m_central->found() || h.name.size() >= h.nameLength || h.messageName || h.name.contains("__Attachments/")
        || h.name.contains("__message_attachment__"))
        return false;
    // Bytes that verify are an entry all the same: a message's list may still name it so.
    if (end >= 0 && h.crc != 0 && end - h.dataOffset == h.csize && m_reader->crcMatches(h.dataOffset, h.csize, h.crc))
        return false;
    EntriesNotRead << EntryLine(h.name, h.pos,
                                QStringLiteral(": its name turns into NUL bytes at its byte %1 of %2, before it names "
                                               "an entry's kind, and its data does not verify: what it held cannot be "
                                               "told, and nothing of it was read")
                                    .arg(h.name.size())
                                    .arg(h.nameLength));
    return true;
}

bool ArchiveWalker::mailUnderDamagedName(const LocalHeader &h, LocalHeader *mail)
{
    // Only stored data outside the attachments' folders: every intact attachment stops here.
    // string_view's search: the walk asks this of every attachment.
    const std::string_view name(h.name.constData(), size_t(h.name.size()));
    if (h.usize <= 0 || h.csize != h.usize || h.method != 0 || name.find("__Attachments/") != name.npos
        || name.find("__message_attachment__") != name.npos)
        return false;
    char head[8];
    const qint64 stated = h.nameOffset + h.nameLength + h.extraLength;
    qint64 data = h.dataOffset, size = h.usize;
    if (m_reader->read(data, head, sizeof head) != qint64(sizeof head))
        return false;
    if (kMailRoot != QByteArray(head, sizeof head)) {
        // Text where the header puts the data is some other list's, as it says.
        if (head[0] == '<')
            return false;
        // A damaged extra length moved the data: its root stands before the next header, within
        // an extra's reach, and only data its CRC-32 verifies is taken.
        const qint64 reach = qMin(m_limit, stated + 0xFFFF + kMailRoot.size());
        const qint64 next = m_reader->find("PK\x03\x04", 4, h.nameOffset, reach);
        data = m_reader->find(kMailRoot.constData(), kMailRoot.size(), h.nameOffset, next >= 0 ? next : reach);
        if (data < 0 || h.crc == 0)
            return false;
        // Sizes lost with the extra that held them: the text ends where the next entry starts.
        const bool stands = h.usize <= m_limit - data && m_central->searchedCrcMatches(data, h.usize, h.crc, *m_reader);
        size = stands ? h.usize : next > data ? next - data : -1;
        if (!stands && (size < 0 || !m_central->searchedCrcMatches(data, size, h.crc, *m_reader)))
            return false;
    }
    *mail = h;
    mail->usize = mail->csize = size;
    mail->dataOffset = data;
    mail->messageName = true;
    restoreMailName(h, data - stated, mail);
    return true;
}

void ArchiveWalker::restoreMailName(const LocalHeader &h, qint64 put, LocalHeader *mail)
{
    const int length = h.nameLength;
    if (length <= 0 || length > kLongestName)
        return;
    QByteArray bytes(int(length + qBound<qint64>(0, put, kMostPut)), Qt::Uninitialized);
    if (m_reader->read(h.nameOffset, bytes.data(), bytes.size()) != bytes.size())
        return;
    // Bytes put into the name: it is its head and the bytes behind the put-in run. Put-in bytes
    // that read as text make several splits name a message: the one in a known mail folder is
    // taken, or the only one.
    QByteArray name, known;
    int names = 0, knowns = 0;
    const bool splits = put > 0 && put <= kMostPut && spendNameWork(qint64(length + 1) * length);
    for (int head = 0; splits && head <= length; ++head) {
        const QByteArray split = bytes.left(head) + bytes.mid(int(head + put), length - head);
        if (split == name || !mailNamed(split))
            continue;
        name = split, ++names;
        if (m_mailFolders.contains(folderPathFor(QString::fromUtf8(split).split(QLatin1Char('/')), EntryRole::Message)))
            known = split, ++knowns;
    }
    name = knowns == 1 ? known : knowns == 0 && names == 1 ? name : QByteArray();
    // No split names one: the name's length lost what moved the data, and the whole run up to
    // the extra is the name.
    const bool whole = splits && name.isEmpty() && mailNamed(bytes) && !hasControlByte(bytes) && validUtf8(bytes);
    if (whole)
        name = bytes;
    if (!name.isEmpty()) {
        EntriesReadElsewhere << EntryLine(
            name, h.pos,
            whole ? QStringLiteral(": its local header gives its name %1 bytes of %2; read as a message with the whole "
                                   "name, which runs on to its extra")
                        .arg(length)
                        .arg(name.size())
                  : QStringLiteral(": its local header's name is damaged, %1 bytes put into it; read as a message "
                                   "with the name its head and tail give")
                        .arg(put));
        mail->name = name;
        MailNamesTold.insert(h.nameOffset, name);
        return;
    }
    // Bytes flipped or overwritten: the folder is the one of the archive's mail folders its
    // damaged name still tells, else none (the mail is listed in Folder1).
    const QStringList parts = QString::fromUtf8(bytes.left(length)).split(QLatin1Char('/'));
    QString folder;
    for (int m = 0; m + 2 < parts.size() && folder.isEmpty(); ++m) {
        if (differing(parts[m], kMessagesFolder, kFolderFlips) <= kFolderFlips)
            folder = parts.mid(m + 1, parts.size() - m - 2).join(QLatin1Char('/'));
    }
    if (!folder.isEmpty() && !m_mailFolders.contains(folder)) {
        // Only one folder a few flips away: two would leave it untold.
        QString near;
        int nearCount = 0;
        if (spendNameWork(qint64(m_mailFolders.size()) * (folder.size() + 1))) {
            for (const QString &known : qAsConst(m_mailFolders)) {
                if (differing(known, folder, kFolderFlips) <= kFolderFlips)
                    near = known, ++nearCount;
            }
        }
        folder = nearCount == 1 ? near : QString();
    }
    mail->mailFolder = folder;
    mail->mailFolderTold = true;
    // The save files it by name: one in that folder, or one of no folder (Folder1).
    const QByteArray file = parts.last().toUtf8();
    MailNamesTold.insert(h.nameOffset,
                         folder.isEmpty() ? file : "Local/com.microsoft.__Messages/" + folder.toUtf8() + '/' + file);
    EntriesReadElsewhere << EntryLine(bytes.left(length), h.pos,
                                      folder.isEmpty() ? QStringLiteral(": its local header's name is damaged and no "
                                                                        "longer names a message, whose data it holds; "
                                                                        "its mail is listed in Folder1")
                                                       : QStringLiteral(": its local header's name is damaged and no "
                                                                        "longer names a message, whose data it holds; "
                                                                        "read as one of the folder \"%1\"")
                                                             .arg(folder));
}

bool ArchiveWalker::spendNameWork(qint64 work)
{
    // Each damaged name costs its length squared, or the known folders' number: an archive built
    // of many such names is held to a few comparisons a byte, past which its mails go to Folder1.
    const qint64 budget = 16 * m_size + (qint64(1) << 24);
    if (work > budget - m_nameWork)
        return false;
    m_nameWork += work;
    return true;
}

QString ArchiveWalker::mailFolderOf(const LocalHeader &h, EntryRole role)
{
    if (h.mailFolderTold)
        return h.mailFolder;
    const QString path = entryFolderPath(h.name, role);
    if (role == EntryRole::Message && path.isEmpty() && !h.name.isEmpty())
        notePlacelessMessage(h);
    else if (role == EntryRole::Message && path != m_lastMailFolder)
        m_mailFolders.insert(m_lastMailFolder = path);
    return path;
}

bool ArchiveWalker::sizedBefore(const LocalHeader &h, qint64 p)
{
    // A header lost up to its ZIP64 record's two sizes (name and all): they still give the text
    // behind them its length, which ends at the next header.
    const qint64 size = p - 16 >= h.dataOffset ? m_reader->i64At(p - 8) : 0;
    return size > 0 && size <= m_limit - p && m_reader->i64At(p - 16) == size && endsAtRecord(p + size);
}

bool ArchiveWalker::nameBefore(qint64 p, LocalHeader *h)
{
    // A header whose fields moved (bytes put into or lost from them, an LF grown into CR LF)
    // still holds its name a few bytes behind its signature, and its extra right before the
    // data; one that lost its signature too still holds the name.
    const qint64 from = qMax<qint64>(0, p - 512);
    const char sig[4] = {'P', 'K', 3, 4};
    qint64 header = -1;
    for (qint64 at = m_reader->find(sig, 4, from, p); at >= 0; at = m_reader->find(sig, 4, at + 1, p))
        header = at;
    const qint64 first = header >= 0 ? header : from;
    if (p - first < 40)
        return false;
    QByteArray bytes(int(p - first), Qt::Uninitialized);
    if (m_reader->read(first, bytes.data(), bytes.size()) != bytes.size())
        return false;
    // Looked for at each of up to 512 places for every block: compared in place.
    const auto holds = [&](int k, const char *s, int n) {
        return k >= 0 && k + n <= bytes.size() && memcmp(bytes.constData() + k, s, size_t(n)) == 0;
    };
    const auto nameAt = [&](int k) { return holds(k, "Local/", 6) || holds(k, "Accounts/", 9); };
    int start = -1;
    if (header >= 0) {
        // Bytes put into its fixed fields move the name on: as far as they are looked for.
        for (int k = 4; k <= 30 + 64 && start < 0; ++k) {
            if (nameAt(k))
                start = k;
        }
    }
    // A name holds no control byte: one that runs over another entry's extra is two names.
    const auto endsNear = [&](int k) {
        const int xml = k < 0 ? -1 : bytes.indexOf(".xml", k);
        return xml >= 0 && bytes.size() - (xml + 4) <= 64
            && std::none_of(bytes.constData() + k, bytes.constData() + xml, [](char c) { return uchar(c) < 0x20; });
    };
    // A whole name there that ends far from the data is another entry's, its header too.
    const bool othersHeader = start >= 0 && !endsNear(start);
    if (othersHeader)
        start = -1;
    // Else the last name that ends shortly before the data: names hold no other name. Behind a
    // signature more bytes put into the fields moved it further; the lengths standing right
    // before it, which agree with it and with where the data starts, tell it is the header's own.
    for (int k = bytes.size() - 10; k >= 0 && start < 0; --k) {
        if (nameAt(k) && (header < 0 || lengthsBefore(bytes, k, 0)))
            start = k;
    }
    if (!endsNear(start))
        return false;
    const int xml = bytes.indexOf(".xml", start);
    // Behind another entry's header only a message is read so: a store's text there is that
    // entry's, or placed by its record.
    if (othersHeader && classifyEntry(bytes.mid(start, xml + 4 - start)) != EntryRole::Message)
        return false;
    h->pos = header >= 0 && !othersHeader ? header : first + start;
    h->name = bytes.mid(start, xml + 4 - start);
    h->nameOffset = first + start;
    h->nameLength = quint16(h->name.size());
    h->dataOffset = p;
    h->method = 0;
    // Where the lengths before the name hold, the CRC-32 stands before them: the caller checks it.
    h->crc =
        start >= 16 && lengthsBefore(bytes, start) ? qFromLittleEndian<quint32>(bytes.constData() + start - 16) : 0;
    h->messageName = false;
    return validUtf8(h->name) && classifyEntry(h->name) != EntryRole::Attachment;
}

void ArchiveWalker::checkMailByRecords()
{
    nameMailByRecordsLeft();
    // Read behind a header that lost its CRC-32 where the record of its name still gives one: a
    // text that fails it is not the entry as stored, whatever it parsed to. In an archive whose
    // line ends were converted, such a text is read converted back by that pass.
    if (m_recordCrcs.isEmpty() || convertedTimes() != 0)
        return;
    for (MailMLRC *r = TmpMlrcPtrStart; r && !bStopFlag; r = r->pNext) {
        if (r->dwCrc32 != 0 || r->bDamaged || r->nNameLength <= 0 || r->dwDataLength == 0)
            continue;
        // By the name it is filed under: one restored from a damaged header's is told apart.
        const QByteArray name = MailNamesTold.value(r->llNameOffset, entryNameAt(r->llNameOffset, r->nNameLength));
        const auto it = m_recordCrcs.constFind(name);
        if (it == m_recordCrcs.constEnd())
            continue;
        if (mailTextExtent(r) == it->second && m_reader->crcMatches(r->llDataOffset, it->second, it->first))
            r->dwCrc32 = it->first, r->dwEntrySize = quint32(it->second);
        // A name the walk read twice may be a damaged header's over another message's text (a
        // copy put behind the archive's end): the record's CRC-32 is then the other one's.
        else if (nameOffsetsOf(name).size() < 2)
            r->bDamaged = 1;
    }
}

qint64 ArchiveWalker::mailTextExtent(const MailMLRC *r)
{
    // A text no header gave a size to was read up to its root's close tag.
    return m_reader->matchAt(r->llDataOffset + r->dwDataLength, "</emails>", 9) ? r->dwDataLength + 9 : r->dwDataLength;
}

void ArchiveWalker::nameMailByRecordsLeft()
{
    // A message read with no CRC-32 behind a header whose name has bytes flipped, or lost its head
    // with the header's fields, where a record left of the directory names a message no header
    // did: the record's CRC-32 over the text tells whether it is that message. Mails are looked
    // at only beside names of their length, or whose file name is the record's.
    if (m_recordsLeft.isEmpty())
        return;
    QMultiHash<int, MailMLRC *> named;
    QMultiHash<QByteArray, MailMLRC *> headless;
    for (MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
        if (r->dwDataLength == 0)
            continue;
        if (r->nNameLength <= 0) {
            // Read with no header at all: the name's last bytes may stand before the writer's
            // ZIP64 record right before its text.
            char tail[28];
            if (r->llDataOffset >= 28 && m_reader->read(r->llDataOffset - 28, tail, 28) == 28)
                headless.insert(QByteArray(tail, 8), r);
            continue;
        }
        named.insert(r->nNameLength, r);
        // A rest that holds more than a message's file name, in none of our folders.
        if (const QByteArray n = entryNameAt(r->llNameOffset, r->nNameLength); n.size() >= 24 && !archiveName(n))
            headless.insert(n.mid(n.lastIndexOf('/') + 1), r);
    }
    constexpr int kNameFlips = 8;
    qint64 budget = m_size;
    const auto sizedBy = [&](qint64 data, qint64 size) {
        char record[20];
        return m_reader->read(data - 20, record, 20) == 20 && QByteArray(record, 20) == writersZip64Record(size);
    };
    for (auto left = m_recordsLeft.cbegin(); left != m_recordsLeft.cend() && !bStopFlag; ++left) {
        const QByteArray &name = left.key();
        const auto [crc, size] = m_recordCrcs.value(name);
        QVector<MailMLRC *> mails;
        for (auto it = named.find(name.size()); it != named.end() && it.key() == name.size(); ++it)
            mails << it.value();
        for (const QByteArray &key : {name.mid(name.lastIndexOf('/') + 1), name.right(8)}) {
            for (auto it = headless.find(key); it != headless.end() && it.key() == key; ++it)
                mails << it.value();
        }
        for (MailMLRC *r : qAsConst(mails)) {
            // A mail its own CRC-32 verifies is another entry's, unless that CRC-32 is the record's.
            // Then either name may be the damaged one: a record naming a folder no mail was read
            // from is.
            const bool verified = r->dwCrc32 != 0 && !r->bDamaged;
            if (verified && (r->dwCrc32 != crc || !m_mailFolders.contains(entryFolderPath(name, EntryRole::Message))))
                continue;
            const QByteArray was = r->nNameLength > 0 ? entryNameAt(r->llNameOffset, r->nNameLength) : QByteArray();
            if (was.isEmpty() && !sizedBy(r->llDataOffset, size))
                continue;
            const bool headLost = was.size() < name.size();
            const int apart = headLost ? (name.endsWith(was) ? name.size() - was.size() : 0) : bytesApart(was, name);
            if (apart == 0 || (!headLost && apart > kNameFlips) || qint64(r->dwDataLength) > budget)
                continue;
            budget -= r->dwDataLength;
            const int times = verifiesConvertedBack(*m_reader, r->llDataOffset, mailTextExtent(r), size, crc);
            if (times < 0)
                continue;
            EntriesNotRead.removeOne(left->first);
            // Lines the walk wrote of the damaged name say what this one does.
            const QString quoted = QStringLiteral("\"%1\"").arg(ReportName(was));
            EntriesReadElsewhere.erase(std::remove_if(EntriesReadElsewhere.begin(), EntriesReadElsewhere.end(),
                                                      [&](const QString &l) { return l.contains(quoted); }),
                                       EntriesReadElsewhere.end());
            const QString damage = was.isEmpty()
                ? QStringLiteral("is lost with its fields but for its last bytes and ZIP64 record")
                : headLost ? QStringLiteral("lost its first %1 bytes with its fields").arg(apart)
                           : QStringLiteral("has %1 damaged bytes").arg(apart);
            EntriesReadElsewhere << EntryLine(name, r->llDataOffset,
                                              QStringLiteral(": its local header's name %1; the text behind it has "
                                                             "the CRC-32 of the record of this name left of the "
                                                             "central directory, and is read as it")
                                                  .arg(damage),
                                              EntryPlace::Data);
            // Filed by its true name: a damaged folder name made a folder of its own.
            if (const QString path = entryFolderPath(name, EntryRole::Message); !path.isEmpty()) {
                const qint64 folder = r->llFolderId, running = llParentIdRunning;
                treeCreator(path, false, QStringLiteral("mail"));
                r->llFolderId = recordFolderId(path);
                llParentIdRunning = running;  // set only inside a builder
                dropEmptyFolder(folder);
            }
            r->llNameOffset = left->second;
            r->nNameLength = name.size();
            r->dwCrc32 = crc;
            r->dwEntrySize = quint32(size);
            r->bLineEndsBack = quint8(times);
            m_mailsConverted = m_mailsConverted || times > 0;
            r->bDamaged = 0;
            break;
        }
    }
}

}  // namespace olm
