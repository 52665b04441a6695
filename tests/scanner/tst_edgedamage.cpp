// Damage placed at the edges of entries rather than at shares of the file: a file cut where an
// entry starts or ends or inside a header, stray bytes between two whole entries, a name that lost
// bytes without a directory, and bytes lost across an entry's end.

#include "OlmXml.h"
#include "ArchiveEntries.h"
#include "LineEndArchive.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"
#include "platform/Crc32.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/ScanGlobals.h"

#include <QFile>
#include <QtEndian>
#include <QRandomGenerator>
#include <QtTest>

namespace {

bool isMessage(const Entry &e)
{
    return e.name.contains("/message_") && e.name.endsWith(".xml");
}

// The mails the scan read under that entry name.
QList<const MailMLRC *> mailsNamed(const QByteArray &a, const QByteArray &name)
{
    QList<const MailMLRC *> out;
    for (const MailMLRC *m : mails()) {
        if (m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == name)
            out << m;
    }
    return out;
}

const Entry *firstNamed(const QVector<Entry> &entries, const char *part)
{
    for (const Entry &e : entries) {
        if (e.name.contains(part) && e.size > 0)
            return &e;
    }
    return nullptr;
}

// The first index at or after `from` whose entries the test holds for, or -1.
template <typename Test>
int indexWhere(const QVector<Entry> &entries, int from, Test test)
{
    for (int i = std::max(from, 0); i < entries.size(); ++i) {
        if (test(i))
            return i;
    }
    return -1;
}

int linesWith(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); }));
}

QString report()
{
    return (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
}

// The sample, its first entry whose name holds part, and how many attachments its intact scan reads.
bool sampleEntry(const QByteArray &part, QByteArray *a, Entry *e, int *attachments)
{
    *a = sample();
    const QVector<Entry> entries = entriesOf(*a);
    const Entry *found = firstNamed(entries, part.constData());
    if (!found || found->size <= 1000)
        return false;
    *e = *found;
    scanBytes(*a);
    *attachments = attachmentNodes().size();
    return true;
}

// The sample's seven messages and its attachments all read, no entry named unread.
bool sampleReadWhole(int attachments)
{
    return EntriesNotRead.isEmpty() && MailItemCount == 7 && attachmentNodes().size() == attachments;
}

// The sample cut before its directory, and its first attachment that is (or is not) a zip of its own.
bool withoutDirectory(bool zip, QByteArray *a, Entry *e)
{
    *a = sample();
    const QVector<Entry> entries = entriesOf(*a);
    const auto chosen = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) {
        return x.name.contains("__Attachments/") && x.size > 0 && a->mid(int(x.data), 2).startsWith("PK") == zip;
    });
    if (chosen == entries.end())
        return false;
    *e = *chosen;
    a->truncate(int(entries.last().data + entries.last().size));
    return true;
}

// The attachments that hold data, in archive order.
QVector<Entry> attachmentsOf(const QVector<Entry> &entries)
{
    QVector<Entry> attachments;
    for (const Entry &e : entries) {
        if (e.name.contains("__Attachments/") && e.size > 0)
            attachments << e;
    }
    return attachments;
}

// The sample cut before its directory, and its attachments that hold data, in archive order.
QVector<Entry> attachmentsWithoutDirectory(QByteArray *a)
{
    *a = sample();
    const QVector<Entry> entries = entriesOf(*a);
    a->truncate(int(entries.last().data + entries.last().size));
    return attachmentsOf(entries);
}

// How often the scan read e's data whole at `at` under its name; -1 when it read other bytes
// under that name.
int attachmentReadAt(const QByteArray &a, const Entry &e, const QByteArray &data, qint64 at)
{
    int whole = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (n->pEntryName != e.name)
            continue;
        if (bytesAt(a, n->llDataOffset, n->llSize) != data)
            return -1;
        whole += n->llDataOffset == at;
    }
    return whole;
}

}  // namespace

class EdgeDamageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { CleanScanResults(); }
    void cutAtEdges_data();
    void cutAtEdges();
    void strayBytes_data();
    void strayBytes();
    void namesLostWithoutDirectory();
    void attachmentSignatureWithoutDirectory_data();
    void attachmentSignatureWithoutDirectory();
    void attachmentFieldsWithoutDirectory_data();
    void attachmentFieldsWithoutDirectory();
    void attachmentNameHeadWithoutDirectory_data();
    void attachmentNameHeadWithoutDirectory();
    void attachmentHeaderHeadWithoutDirectory_data();
    void attachmentHeaderHeadWithoutDirectory();
    void attachmentHeaderLostWholeWithoutDirectory_data();
    void attachmentHeaderLostWholeWithoutDirectory();
    void attachmentHeaderLostWholeInEitherOrder_data();
    void attachmentHeaderLostWholeInEitherOrder();
    void attachmentHeaderLostWholeRecordsLost_data();
    void attachmentHeaderLostWholeRecordsLost();
    void copyPutIntoAttachmentHeader_data();
    void copyPutIntoAttachmentHeader();
    void textDataBehindDamagedName();
    void headerLostBehindFolders_data();
    void headerLostBehindFolders();
    void folderHeaderLostIntoNext_data();
    void folderHeaderLostIntoNext();
    void storeFieldsShifted_data();
    void storeFieldsShifted();
    void messageFieldsFarShifted_data();
    void messageFieldsFarShifted();
    void copyOfTextPutIntoMessageHeader_data();
    void copyOfTextPutIntoMessageHeader();
    void messageFieldsHoldCopiedHeader_data();
    void messageFieldsHoldCopiedHeader();
    void storeHeaderHoldsCopiedHeader_data();
    void storeHeaderHoldsCopiedHeader();
    void damagedHeaderBehindMovedBytes_data();
    void damagedHeaderBehindMovedBytes();
    void lossIntoLaterHeader_data();
    void lossIntoLaterHeader();
    void lossAcrossEntries_data();
    void lossAcrossEntries();
    void lossIntoMessageExtra_data();
    void lossIntoMessageExtra();
    void headerHeadLostBehindDamagedRecord_data();
    void headerHeadLostBehindDamagedRecord();
    void directoryDamage_data();
    void directoryDamage();
    void directoryMovedOntoRecords_data();
    void directoryMovedOntoRecords();
    void damageInsideDirectory_data();
    void damageInsideDirectory();
    void bytesPutIntoStore_data();
    void bytesPutIntoStore();
    void attachmentRecordNameDamaged_data();
    void attachmentRecordNameDamaged();
    void namesApartDataDamaged_data();
    void namesApartDataDamaged();
    void headerZeroedIntoData_data();
    void headerZeroedIntoData();
    void messageRootZeroedNoDirectory_data();
    void messageRootZeroedNoDirectory();
    void lossIntoNextMessageNoDirectory_data();
    void lossIntoNextMessageNoDirectory();
    void copiedHeadJoinsMessageBody_data();
    void copiedHeadJoinsMessageBody();
    void folderHeaderLostIntoStore_data();
    void folderHeaderLostIntoStore();
    void attachmentExtraWithoutDirectory_data();
    void attachmentExtraWithoutDirectory();
    void mailLevelDamaged_data();
    void mailLevelDamaged();
    void zipDirectoryCopiedIntoDirectory_data();
    void zipDirectoryCopiedIntoDirectory();
    void nameLostIntoExtraWithoutDirectory_data();
    void nameLostIntoExtraWithoutDirectory();
    void storeHeaderFieldsFlipped_data();
    void storeHeaderFieldsFlipped();
    void storeNameHoldsPutBytes_data();
    void storeNameHoldsPutBytes();
    void storeNameHoldsCopyCutByFileEnd_data();
    void storeNameHoldsCopyCutByFileEnd();
    void directoryMovedAsMuchAsLost_data();
    void directoryMovedAsMuchAsLost();
    void zerosBehindEndRecord_data();
    void zerosBehindEndRecord();
    void directoryFarMovedAndDamaged_data();
    void directoryFarMovedAndDamaged();
    void lostInTwoPlaces_data();
    void lostInTwoPlaces();
    void lostFromRepeatedFolder_data();
    void lostFromRepeatedFolder();
    void lossFromNameIntoMessageHeader_data();
    void lossFromNameIntoMessageHeader();
    void extraShiftedNextHeaderLost_data();
    void extraShiftedNextHeaderLost();
    void storeHeadLostFromNameOn_data();
    void storeHeadLostFromNameOn();
    void storeNameTailLostAtFileEnd_data();
    void storeNameTailLostAtFileEnd();
    void storeLostIntoNextName_data();
    void storeLostIntoNextName();
    void storeLostIntoAttachmentName_data();
    void storeLostIntoAttachmentName();
    void lostIntoStoreAfterMovedEntry_data();
    void lostIntoStoreAfterMovedEntry();
    void nulsPutIntoMessageName_data();
    void nulsPutIntoMessageName();
    void messageNameNamesNoMessage_data();
    void messageNameNamesNoMessage();
    void headerLostBytesPutBehind_data();
    void headerLostBytesPutBehind();
    void sizeBitFlippedWithoutDirectory_data();
    void sizeBitFlippedWithoutDirectory();
    void cutCopyOfEntry_data();
    void cutCopyOfEntry();
    void cutCopyBesideMovedEntry_data();
    void cutCopyBesideMovedEntry();
    void ownCopyPutIntoData_data();
    void ownCopyPutIntoData();
    void messageBehindHeaderWithoutCrc_data();
    void messageBehindHeaderWithoutCrc();
    void anotherMessageUnderItsNameBehindTheEnd();
    void folderNameLostIntoLaterMessage_data();
    void folderNameLostIntoLaterMessage();
    void namesJoinedAcrossLoss_data();
    void namesJoinedAcrossLoss();
    void userFolderNamedLikeMailFolder();
    void messageEndIntoNext_data();
    void messageEndIntoNext();
    void attachmentNameHeadWithDirectory_data();
    void attachmentNameHeadWithDirectory();
    void messageNameRunsIntoText_data();
    void messageNameRunsIntoText();
    void bytesAfterEndRecords_data();
    void bytesAfterEndRecords();
    void directoryHeadLostWithEntries_data();
    void directoryHeadLostWithEntries();
    void directoryCopyBehindCut_data();
    void directoryCopyBehindCut();
    void methodFlipped_data();
    void methodFlipped();
    void storesJoinedAcrossLoss_data();
    void storesJoinedAcrossLoss();
    void entriesCopiedIntoStore_data();
    void entriesCopiedIntoStore();
    void headerLostBehindZeroedOne_data();
    void headerLostBehindZeroedOne();
    void bytesPutIntoDirectoryAfterZips_data();
    void bytesPutIntoDirectoryAfterZips();
    void zipHeaderLostItsName_data();
    void zipHeaderLostItsName();
    void folderSizeDamaged_data();
    void folderSizeDamaged();
    void headerNameFlippedWithDirectory_data();
    void headerNameFlippedWithDirectory();
    void bodyAfterBrokenElement_data();
    void bodyAfterBrokenElement();
    void storeNameRunsIntoItem_data();
    void storeNameRunsIntoItem();
    void attachmentHeaderLostButNameTail_data();
    void attachmentHeaderLostButNameTail();
    void attachmentNameFlippedWithoutDirectory_data();
    void attachmentNameFlippedWithoutDirectory();
    void folderSizeFlippedBeforeZip_data();
    void folderSizeFlippedBeforeZip();
    void headerGainsCopiedEntries_data();
    void headerGainsCopiedEntries();
    void directoryTailGluedBehindCut_data();
    void directoryTailGluedBehindCut();
    void storeNameLostBytes_data();
    void storeNameLostBytes();
    void storeFieldsHoldCopiedItems_data();
    void storeFieldsHoldCopiedItems();
    void attachmentHeadNamedBySiblings_data();
    void attachmentHeadNamedBySiblings();
    void attachmentNameHoldsPutBytes_data();
    void attachmentNameHoldsPutBytes();
    void messageHeadLostBehindEntry_data();
    void messageHeadLostBehindEntry();
    void storeHeadLostNulsPutIn_data();
    void storeHeadLostNulsPutIn();
    void attachmentHeadNamedByFolder_data();
    void attachmentHeadNamedByFolder();
    void messageZeroedFromName_data();
    void messageZeroedFromName();
    void recordsJoinedAcrossLoss_data();
    void recordsJoinedAcrossLoss();
    void messageNameLostIntoExtra_data();
    void messageNameLostIntoExtra();
};

void EdgeDamageTest::cutAtEdges_data()
{
    QTest::addColumn<qint64>("cut");
    QTest::addColumn<QByteArray>("named");  // the entry the line names: its header's name stands whole
    const QVector<Entry> entries = entriesOf(sample());
    QVERIFY(entries.size() > 20);
    for (const Entry &e : entries) {
        QTest::addRow("cut where %s starts", e.name.constData()) << e.header << QByteArray();
        if (e.size > 0)
            QTest::addRow("cut where %s's data ends", e.name.constData()) << e.data + e.size << QByteArray();
    }
    // Inside the fixed fields, the name and the extra of one message, one attachment, one store.
    for (const char *part : {"/message_", "__Attachments/", "Contacts.xml"}) {
        const Entry *e = firstNamed(entries, part);
        QVERIFY(e);
        for (qint64 at : {qint64(2), qint64(7), qint64(10), qint64(16), qint64(20), qint64(27), qint64(29),
                          qint64(30 + e->name.size() / 2), e->data - e->header - 3})
            QTest::addRow("cut at byte %lld of %s's header", at, e->name.constData())
                << e->header + at << (at >= 30 + e->name.size() ? e->name : QByteArray());
    }
}

void EdgeDamageTest::cutAtEdges()
{
    // Wherever the cut falls, one line says where the file ends, and it counts as not read: the
    // save never ends in success. Every message whose text lies before the cut is listed.
    QFETCH(qint64, cut);
    QFETCH(QByteArray, named);
    const QByteArray whole = sample();
    const QVector<Entry> entries = entriesOf(whole);
    scanBytes(whole.left(int(cut)));
    const QString line = cut == 0 ? QStringLiteral("The archive is empty")
                                  : QStringLiteral("The archive ends at byte %1,").arg(cut);
    QVERIFY2(linesWith(EntriesNotRead, line) == 1, qPrintable(report()));
    QVERIFY2(named.isEmpty() || linesWith(EntriesNotRead, QString::fromUtf8(named)) >= 1, qPrintable(report()));
    const int before = int(std::count_if(entries.begin(), entries.end(),
                                         [&](const Entry &e) { return isMessage(e) && e.data + e.size <= cut; }));
    QVERIFY2(MailItemCount >= before, qPrintable(report()));
}

void EdgeDamageTest::strayBytes_data()
{
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("bytes");
    for (int n : {1, 2, 3, 4, 8, 16, 32, 63, 65, 128, 200, 300, 1000}) {
        QTest::addRow("%d NUL bytes after the first Inbox message", n) << QByteArray("Inbox/message_") << QByteArray(n, '\0');
        QTest::addRow("%d bytes of text after the first Inbox message", n)
            << QByteArray("Inbox/message_") << QByteArray(n, 'x');
        QTest::addRow("%d NUL bytes after the contacts", n) << QByteArray("Contacts.xml") << QByteArray(n, '\0');
    }
}

void EdgeDamageTest::strayBytes()
{
    // An entry whose size and CRC-32 verify is whole: the bytes behind it are named once, as
    // damage between entries, and no message or store item is taken for damaged.
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, bytes);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, after.constData());
    QVERIFY(e);
    const qint64 end = e->data + e->size;
    a.insert(int(end), bytes);
    scanBytes(a);
    QCOMPARE(MailItemCount, qint64(7));
    QCOMPARE(ContactItemCount, qint64(5));
    for (MailMLRC *m : mails())
        QVERIFY2(!m->bDamaged, qPrintable(report()));
    QVERIFY2(EntriesNotRead.isEmpty(), qPrintable(report()));
    const QString stray = QStringLiteral("the %1 bytes from archive offset %2 to the next entry at %3 are damage between")
                              .arg(bytes.size())
                              .arg(end)
                              .arg(end + bytes.size());
    QVERIFY2(linesWith(EntriesReadElsewhere, stray) == 1, qPrintable(report()));
    QVERIFY2(!report().contains(QLatin1String("is damaged")), qPrintable(report()));
}

void EdgeDamageTest::attachmentSignatureWithoutDirectory_data()
{
    QTest::addColumn<int>("at");     // where in the attachment's header bytes are put or zeroed
    QTest::addColumn<int>("bytes");  // bytes put in; 0: the signature zeroed; -1: a bit of it flipped at
                                     // byte at; -2: and another there, and bits of three bytes of the name
    QTest::newRow("signature zeroed") << 0 << 0;
    for (int at : {0, 1, 3})
        QTest::addRow("a bit of the signature's byte %d flipped", at) << at << -1;
    QTest::newRow("two bits of the signature and three bytes of the name flipped") << 2 << -2;
    for (int n : {1, 100, 1386})
        QTest::addRow("%d bytes put into the signature", n) << 2 << n;
    QTest::newRow("9 bytes put before the signature's last byte") << 3 << 9;
}

void EdgeDamageTest::attachmentSignatureWithoutDirectory()
{
    // No directory, an attachment's header without its signature, its fields, name and data
    // whole: the attachment is read by its fields, its bytes verified.
    QFETCH(int, at);
    QFETCH(int, bytes);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    // Not a zip of its own (a document): its data holds no header to find it by.
    const auto plain = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) {
        return x.name.contains("__Attachments/") && x.size > 0 && !a.mid(int(x.data), 2).startsWith("PK");
    });
    QVERIFY(plain != entries.end());
    const Entry *e = &*plain;
    const QByteArray data = a.mid(int(e->data), int(e->size));
    a.truncate(int(entries.last().data + entries.last().size));
    const int h = int(e->header);
    if (bytes == 0)
        a.replace(h, 4, QByteArray(4, '\0'));
    else if (bytes > 0)
        a.insert(h + at, QByteArray(bytes, 'P'));
    else
        a[h + at] = char(a[h + at] ^ (bytes == -1 ? 0x10 : 0x12));
    // In the attachments folder's name, the separator behind it and the own part.
    const int folder = int(e->name.indexOf("Attachments/"));
    for (int k : {folder + 7, folder + 11, folder + 12})
        a[h + 30 + k] = bytes == -2 ? char(a[h + 30 + k] ^ 0x10) : a[h + 30 + k];
    scanBytes(a);
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (n->pEntryName == e->name || (bytes == -2 && bytesAt(a, n->llDataOffset, n->llSize) == data)) {
            ++found;
            QVERIFY2(bytesAt(a, n->llDataOffset, n->llSize) == data, qPrintable(report()));
            // Read as the header it is, its CRC-32 kept: a damaged name is tied to its message by it.
            QVERIFY2(bytes >= 0 || n->dwCrc32 == Crc32Update(0, data.constData(), data.size()), qPrintable(report()));
        }
    }
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::attachmentFieldsWithoutDirectory_data()
{
    QTest::addColumn<int>("at");      // the field of the attachment's header the change starts in
    QTest::addColumn<int>("change");  // bytes put in (positive) or lost (negative)
    QTest::addColumn<bool>("zip");    // the attachment is a zip of its own (a document's parts)
    QTest::addColumn<QByteArray>("fill");  // the bytes put in
    const std::pair<const char *, int> fields[] = {{"version", 4}, {"flags", 6},  {"method", 8},
                                                   {"time", 10},   {"date", 12},  {"CRC-32", 14},
                                                   {"size", 18},   {"length", 22}, {"name length", 26},
                                                   {"extra length", 28}};
    for (const auto &[field, at] : fields) {
        for (int change : {-1, -3, -5, 1, 4, 9, 40, 200, 900}) {
            for (bool zip : {false, true}) {
                if (at - change <= 30)
                    QTest::addRow("%d bytes %s the %s of a %s", qAbs(change), change < 0 ? "lost from" : "put into",
                                  field, zip ? "zip" : "document")
                        << at << change << zip << QByteArray("\x7f");
            }
        }
    }
    // Stray signatures put in: the last of them is the header nearest the name.
    for (int at : {4, 14, 28}) {
        for (int signatures : {1, 10, 50}) {
            for (bool zip : {false, true})
                QTest::addRow("%d signatures put into byte %d of a %s", signatures, at, zip ? "zip" : "document")
                    << at << 4 * signatures << zip << QByteArray("PK\x03\x04");
        }
    }
}

void EdgeDamageTest::attachmentFieldsWithoutDirectory()
{
    // No directory, and bytes lost from or put into an attachment's fixed header fields: its name
    // and extra still stand before its data, whose size ends at the next entry. The attachment
    // is read whole, once, and named; no mail is lost.
    QFETCH(int, at);
    QFETCH(int, change);
    QFETCH(bool, zip);
    QFETCH(QByteArray, fill);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    if (change < 0)
        a.remove(int(e.header + at), -change);
    else
        a.insert(int(e.header + at), fill.repeated(change / fill.size()));
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (n->pEntryName == e.name) {
            ++found;
            QVERIFY2(bytesAt(a, n->llDataOffset, n->llSize) == data, qPrintable(report()));
        }
    }
    QVERIFY2(found == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e.name)) == 0, qPrintable(report()));
}

void EdgeDamageTest::attachmentNameHeadWithoutDirectory_data()
{
    QTest::addColumn<int>("at");    // the field the loss starts in (0: the signature)
    QTest::addColumn<int>("name");  // bytes of the name lost with the fields; -1: all but its own part,
                                    // -2: and that part's first byte, -3: through the id's '@', bytes
                                    // that read as an id's characters left in their place
    QTest::addColumn<bool>("zip");
    for (int at : {0, 4, 12, 22, 26}) {
        for (int name : {7, 30, -1, -2, -3}) {
            for (bool zip : {false, true})
                QTest::addRow("from byte %d, %s of the name, a %s", at,
                              name == -1   ? "all but the last part"
                              : name == -2 ? "all and the last part's first byte"
                              : name == -3 ? "all through the id's @, text left before it"
                                           : qPrintable(QStringLiteral("%1 bytes").arg(name)),
                              zip ? "zip" : "document")
                    << at << name << zip;
        }
    }
}

void EdgeDamageTest::attachmentNameHeadWithoutDirectory()
{
    // No directory, and bytes lost from an attachment's fields through the head of its name: the
    // rest of its name (its message's id and number) and its data still stand. It is read whole,
    // under the whole name its message's list gives (else under that rest, which the save ties
    // to the list), and named.
    QFETCH(int, at);
    QFETCH(int, name);
    QFETCH(bool, zip);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    const int lostOfName = name == -1 ? e.name.lastIndexOf('/') - 3
        : name == -2                  ? e.name.lastIndexOf('/') + 2
        : name == -3                  ? e.name.lastIndexOf('@') + 1
                                      : name;
    a.remove(int(e.header + at), 30 - at + lostOfName);
    if (name == -3)
        a.insert(int(e.header + at), "thanks");
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        const QByteArray read(n->pEntryName);
        if (read == e.name || (e.name.endsWith(read) && read.size() >= 24 && name != -3)) {
            ++found;
            QVERIFY2(bytesAt(a, n->llDataOffset, n->llSize) == data, qPrintable(report()));
            QVERIFY2(linesWith(EntriesReadElsewhere, QString::fromUtf8(read)) == 1, qPrintable(report()));
        }
    }
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::attachmentHeaderHeadWithoutDirectory_data()
{
    QTest::addColumn<int>("lost");  // bytes lost from the header's start, its signature with them
    QTest::addColumn<bool>("zip");
    for (int lost : {5, 15, 22, 29}) {
        for (bool zip : {false, true})
            QTest::addRow("%d bytes, a %s", lost, zip ? "zip" : "document") << lost << zip;
    }
}

void EdgeDamageTest::attachmentHeaderHeadWithoutDirectory()
{
    // No directory, and an attachment's header lost its signature and fields up to its name:
    // its whole name, the ZIP64 record and its data still stand, and it is read under that name.
    QFETCH(int, lost);
    QFETCH(bool, zip);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    a.remove(int(e.header), lost);
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes())
        found += n->pEntryName == e.name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::attachmentHeaderLostWholeWithoutDirectory_data()
{
    QTest::addColumn<int>("nth");   // the sample's attachment, in archive order (three mails of three)
    QTest::addColumn<int>("kept");  // bytes left of its header, the ZIP64 record's last ones
    QTest::addColumn<int>("also");  // another attachment whose header was lost so, or -1
    for (int nth = 0; nth < 9; ++nth) {
        for (int kept : {0, 3, 7, 8, 10, 16, 20})
            QTest::addRow("attachment %d, %d bytes kept", nth, kept) << nth << kept << -1;
    }
    // Two lost side by side: the bytes after the first attachment read are no one attachment's.
    QTest::addRow("two lost side by side") << 2 << 10 << 1;
    // One between them: the later is read; the earlier's message is behind the other lost header.
    QTest::addRow("two lost, one between") << 5 << 10 << 3;
}

void EdgeDamageTest::attachmentHeaderLostWholeWithoutDirectory()
{
    // No directory, and an attachment's header lost but for the last bytes of its ZIP64 record:
    // the message after it lists it between the attachments around it (the sample's list sizes
    // are not the stored ones). Its data is read whole where the size left ends it exactly, or it
    // is a zip whose start shows; else it is not read, and never with bytes that are not its own.
    QFETCH(int, nth);
    QFETCH(int, kept);
    QFETCH(int, also);
    QByteArray a;
    const QVector<Entry> attachments = attachmentsWithoutDirectory(&a);
    QCOMPARE(attachments.size(), 9);
    const Entry &e = attachments[nth];
    const QByteArray data = a.mid(int(e.data), int(e.size));
    QVERIFY(e.data - e.header > 20);
    // The later loss first, so the earlier one's offsets still hold.
    const auto lose = [&](const Entry &x) { a.remove(int(x.header), int(x.data - x.header - kept)); };
    qint64 at = e.header + kept;
    if (also > nth)
        lose(attachments[also]);
    lose(e);
    if (also >= 0 && also < nth) {
        lose(attachments[also]);
        at -= attachments[also].data - attachments[also].header - kept;
    }
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    const bool readable = (also < 0 || also + 1 < nth) && (kept >= 8 || data.startsWith("PK\x03\x04"));
    QVERIFY2(attachmentReadAt(a, e, data, at) == (readable ? 1 : 0), qPrintable(report()));
}

void EdgeDamageTest::attachmentHeaderLostWholeInEitherOrder_data()
{
    QTest::addColumn<bool>("messageFirst");  // each message stands before its attachments
    QTest::addColumn<bool>("zip");           // the lost one is a zip of its own
    QTest::addColumn<int>("kept");           // bytes left of its header
    QTest::addColumn<int>("into");           // bytes of its data lost too; -1: up to its second part
    for (bool messageFirst : {false, true}) {
        for (bool zip : {false, true}) {
            for (int kept : {0, 10})
                QTest::addRow("%s, a %s, %d bytes kept", messageFirst ? "messages first" : "attachments first",
                              zip ? "zip" : "document", kept)
                    << messageFirst << zip << kept << 0;
        }
    }
    // The zip's head lost with its header: what is left starts at a later part's header, or inside
    // one, and is never taken for the whole zip.
    for (int into : {1, 4, 30, -1})
        QTest::addRow("a zip, %d bytes of its data lost too", into) << false << true << 0 << into;
}

void EdgeDamageTest::attachmentHeaderLostWholeInEitherOrder()
{
    // No directory, and the header of a mail's last attachment lost whole, the next mail having
    // one attachment and no list sizes. Attachments before their message: the lost one is read
    // between its sibling and its message. Messages first: the message after it is the next
    // mail's, whose one attachment it is not; it is never read under that name.
    QFETCH(bool, messageFirst);
    QFETCH(bool, zip);
    QFETCH(int, kept);
    QFETCH(int, into);
    const QString folder = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    TestArchiveBuilder b;
    QVector<QByteArray> datas;
    int lost = -1;
    for (int mail = 0; mail < 2; ++mail) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Mail %1").arg(mail);
        for (int k = 0; k < 2 - mail; ++k) {
            m.attachmentNames << QStringLiteral("part%1").arg(k);
            m.attachmentUrls << folder + QStringLiteral("com.microsoft.__Attachments/mail%1@example.com_000%2").arg(mail).arg(k);
        }
        const auto attachments = [&] {
            for (int k = 0; k < m.attachmentUrls.size(); ++k) {
                const QByteArray data = zip && mail == 0 && k == 1 ? LineEndDocument(mail)
                                                                   : QByteArray("document ") + char('a' + k) + QByteArray(900, char('0' + mail));
                lost = mail == 0 && k == 1 ? int(b.entries().size()) : lost;
                b.addEntry(m.attachmentUrls[k], data);
                datas << data;
            }
        };
        if (!messageFirst)
            attachments();
        b.addEntry(folder + QStringLiteral("message_0000%1.xml").arg(mail), OlmXml::emails({m}));
        if (messageFirst)
            attachments();
    }
    const TestArchiveBuilder::Entry e = b.entries().at(lost);
    QByteArray a = b.finish(false);
    const int part = into < 0 ? datas[1].indexOf("PK\x03\x04", 1) : into;
    a.remove(int(e.headerOffset), int(e.dataOffset - e.headerOffset - kept) + part);
    scanBytes(a);
    QVERIFY2(MailItemCount == 2, qPrintable(report()));
    const QByteArray data = datas[1];
    int read = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        const QByteArray bytes = bytesAt(a, n->llDataOffset, n->llSize);
        // Each name read holds its own bytes; the lost one's only under its own.
        QVERIFY2(bytes != data || e.nameBytes == n->pEntryName, qPrintable(report()));
        read += e.nameBytes == n->pEntryName;
    }
    // With nothing of the header left, a zip is named by its place where its end record shows it
    // starts there.
    QVERIFY2(read == (messageFirst || (kept == 0 && !zip) || into != 0 ? 0 : 1), qPrintable(report()));
}

void EdgeDamageTest::attachmentHeaderLostWholeRecordsLost_data()
{
    QTest::addColumn<int>("nth");      // the sample's attachment, in archive order
    QTest::addColumn<int>("kept");     // bytes left of its header, the ZIP64 record's last ones
    QTest::addColumn<int>("records");  // 0: its record kept; 1: its record lost; 2: its and every later one lost
    static const char *const how[] = {"its record kept", "its record lost", "the directory lost from its record on"};
    for (int nth = 0; nth < 9; ++nth) {
        for (int kept : {0, 19}) {
            for (int records = 0; records < 3; ++records)
                QTest::addRow("attachment %d, %d bytes kept, %s", nth, kept, how[records]) << nth << kept << records;
        }
    }
}

void EdgeDamageTest::attachmentHeaderLostWholeRecordsLost()
{
    // An attachment's header lost whole where the directory stands but lost the records of it:
    // what is left of the directory no longer speaks for every entry, and the message after the
    // attachment names it, as where no directory is left. Its data is read whole under its name
    // where its start or what is left of its header shows where it starts, and never with bytes
    // not its own.
    QFETCH(int, nth);
    QFETCH(int, kept);
    QFETCH(int, records);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const QVector<Entry> attachments = attachmentsOf(entries);
    QCOMPARE(attachments.size(), 9);
    const Entry e = attachments[nth];
    const QByteArray data = a.mid(int(e.data), int(e.size));
    // The records first: the header's offsets before them stay true.
    const int directory = a.indexOf("PK\x01\x02", int(entries.last().data + entries.last().size));
    int r = directory;
    while (r > 0 && a.mid(r + 46, int(e.name.size())) != e.name)
        r = a.indexOf("PK\x01\x02", r + 4);
    QVERIFY(r > 0);
    const int next = a.indexOf("PK\x01\x02", r + 4);
    const int end = a.indexOf("PK\x06\x06", r + 4);
    QVERIFY(end > r && (next < 0 || next > r));
    if (records == 1)
        a.remove(r, (next > 0 && next < end ? next : end) - r);
    else if (records == 2)
        a.remove(r, end - r);
    a.remove(int(e.header), int(e.data - e.header - kept));
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    const bool readable = records == 0 || kept >= 8 || data.startsWith("PK\x03\x04");
    QVERIFY2(attachmentReadAt(a, e, data, e.header + kept) == (readable ? 1 : 0), qPrintable(report()));
}

void EdgeDamageTest::copyPutIntoAttachmentHeader_data()
{
    QTest::addColumn<int>("source");  // the attachment whose header and data's start are copied
    QTest::addColumn<int>("text");    // bytes of the text before that header copied with it
    QTest::addColumn<int>("at");      // the header byte the copy is put before
    QTest::addColumn<bool>("alone");  // the source's own entry lost: the copy is all that is left of it
    QTest::addColumn<int>("directory");  // 0: cut off; 1: kept; 2: kept, and a later header lost 3,979 bytes
    // Copied from before it (its whole entry read first) or from behind it: a zip, a document.
    // Put before the method, or among the sizes and lengths behind the CRC-32.
    for (int source : {0, 4, 5, 7}) {
        for (int text : {0, 1200}) {
            for (int at : {4, 6, 7, 8, 18, 20, 22, 28, 30}) {
                for (bool alone : {false, true})
                    QTest::addRow("attachment %d's head, %d bytes of text, at byte %d%s", source, text, at,
                                  alone ? ", its entry lost" : "")
                        << source << text << at << alone << 0;
            }
        }
    }
    // The directory kept, its records placing the entries behind at their old offsets (a later
    // loss moving it less than the copy did). A copy of the next attachment's head with the end of
    // this one's data before it: the copied header's data is found past this one, which stands
    // whole between.
    for (int source : {2, 4, 5}) {
        for (int text : {0, 1200, 46000}) {
            for (int at : {4, 14, 17, 22, 30}) {
                for (int directory : {1, 2})
                    QTest::addRow("attachment %d's head, %d bytes of text, at byte %d, directory kept%s", source, text,
                                  at, directory == 2 ? ", a later loss" : "")
                        << source << text << at << false << directory;
            }
        }
    }
}

void EdgeDamageTest::copyPutIntoAttachmentHeader()
{
    // A stretch of the archive copied into an attachment's header (a zip of its own): the stretch
    // holds another attachment's header and its data's start, read whole elsewhere. A copy read
    // before its entry takes the zip's end as its own. It is not kept, and the attachment whose
    // header its bytes split is read whole, by the fields that still stand before its name.
    QFETCH(int, source);
    QFETCH(int, text);
    QFETCH(int, at);
    QFETCH(bool, alone);
    QFETCH(int, directory);
    QByteArray a;
    const QVector<Entry> attachments = attachmentsWithoutDirectory(&a);
    if (directory > 0)
        a = sample();
    QVector<Entry> messages;
    for (const Entry &x : entriesOf(a)) {
        if (isMessage(x))
            messages << x;
    }
    const Entry later = messages[messages.size() - 2];
    const Entry &from = attachments[source];
    const Entry &e = attachments[1];
    const QByteArray data = a.mid(int(e.data), int(e.size));
    // With the directory kept, so much of the data that the copied header's is found past this one.
    const int part = directory > 0 ? 33000 : 600;
    const QByteArray copy = a.mid(int(from.header - text), int(from.data - from.header + text + part));
    const int source0 = int(from.header), sourceSize = int(from.data + from.size - from.header);
    if (directory == 2)
        a.remove(int(later.header + 6), 3979);
    a.insert(int(e.header + at), copy);
    if (alone)
        a.remove(source0 + (source0 > e.header ? copy.size() : 0), sourceSize);
    scanBytes(a);
    // The later loss takes a message's header and text start with it.
    QVERIFY2(MailItemCount == (directory == 2 ? 6 : 7), qPrintable(report()));
    int whole = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (n->pEntryName == e.name)
            whole += bytesAt(a, n->llDataOffset, n->llSize) == data ? 1 : 100;
    }
    QVERIFY2(whole == 1, qPrintable(report()));
}

void EdgeDamageTest::textDataBehindDamagedName()
{
    // No directory and no extra behind an attachment's name, its data starting with text ("PK"
    // and more): with a byte put into its name length nothing says where the name ends, so the
    // attachment is never listed under a name that ran on into its data, and no message is lost.
    TestArchiveBuilder b;
    const QString dir = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    for (int i = 0; i < 3; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        b.addEntry(dir + QStringLiteral("com.microsoft.__Attachments/id-%1@example.com_0000").arg(i),
                   "PKtext of the attachment " + QByteArray(2000, char('a' + i)));
        b.addEntry(dir + QStringLiteral("message_%1.xml").arg(i), OlmXml::emails({m}));
    }
    const QVector<TestArchiveBuilder::Entry> e = b.entries();
    QByteArray a = b.finish();
    a.truncate(int(e.last().dataOffset + e.last().size));
    a.insert(int(e[2].headerOffset + 27), '\x01');
    scanBytes(a);
    QVERIFY2(MailItemCount == 3, qPrintable(report()));
    for (FileOffsetNode *n : attachmentNodes())
        QVERIFY2(QByteArray(n->pEntryName).endsWith("_0000"), n->pEntryName);
}

void EdgeDamageTest::headerLostBehindFolders_data()
{
    QTest::addColumn<bool>("folders");  // the folder entries before it lost too
    QTest::addColumn<int>("into");      // bytes of the attachment's header lost; -1: all of it
    for (bool folders : {true, false}) {
        for (int into : {4, 30, 60, 150, -1})
            QTest::addRow("%s%s", folders ? "folder entries and " : "",
                          into < 0 ? "the whole header" : qPrintable(QStringLiteral("%1 header bytes").arg(into)))
                << folders << into;
    }
}

void EdgeDamageTest::headerLostBehindFolders()
{
    // With the directory whole, bytes lost from where the entry before ends through an
    // attachment's header (a zip of its own): its data, whose CRC-32 its record gives, ends where
    // the next header starts. It is read whole, its message keeps it, and the folder entries
    // lost with it place nothing inside its data.
    QFETCH(bool, folders);
    QFETCH(int, into);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 mails = MailItemCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const int i = indexWhere(entries, 2, [&](int k) {
        return entries[k].name.contains("__Attachments/") && entries[k].size > 0 && entries[k - 1].name.endsWith('/')
               && entries[k - 2].name.endsWith('/');
    });
    QVERIFY(i >= 0);
    const Entry e = entries[i];
    const QByteArray data = a.mid(int(e.data), int(e.size));
    const qint64 from = folders ? entries[i - 2].header : e.header;
    a.remove(int(from), int((into < 0 ? e.data : e.header + into) - from));
    scanBytes(a);
    QVERIFY2(MailItemCount == mails, qPrintable(report()));
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (n->pEntryName == e.name) {
            ++found;
            QVERIFY2(bytesAt(a, n->llDataOffset, n->llSize) == data && !n->bSizeCut, qPrintable(report()));
        }
    }
    QVERIFY2(found == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e.name)) == 0, qPrintable(report()));
}

void EdgeDamageTest::folderHeaderLostIntoNext_data()
{
    QTest::addColumn<QByteArray>("part");  // the entry behind the folder entry
    QTest::addColumn<int>("from");         // the folder header's byte the loss starts at
    QTest::addColumn<int>("into");         // bytes of the next header lost; past 30, its name's head
    for (const char *part : {"/message_", "__Attachments/"}) {
        for (int from : {6, 10, 14, 18, 22, 26, 28, 31}) {
            for (int into : {0, 14, 26, 30, 31, 35, 40, 50})
                QTest::addRow("%s: folder header from byte %d, next header %d bytes", part, from, into)
                    << QByteArray(part) << from << into;
        }
    }
}

void EdgeDamageTest::folderHeaderLostIntoNext()
{
    // With the directory whole, bytes lost from an empty folder entry's fields through the head of
    // the next entry's header leave one header of both: the next entry's data, whose CRC-32 its
    // record gives, still stands whole. It is read from there under its own name and folder, never
    // under the name bytes left in that header.
    QFETCH(QByteArray, part);
    QFETCH(int, from);
    QFETCH(int, into);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const int i = indexWhere(entries, 1, [&](int k) {
        return entries[k].name.contains(part) && entries[k].size > 0 && entries[k - 1].name.endsWith('/')
               && entries[k - 1].size == 0 && entries[k].name.size() > into - 30;
    });
    QVERIFY(i >= 0);
    const Entry e = entries[i];
    const QByteArray data = a.mid(int(e.data), int(e.size));
    scanBytes(a);
    const qint64 mails = MailItemCount;
    QString folder;
    for (MailMLRC *m : ::mails()) {
        if (m->llDataOffset == e.data)
            folder = folderKey(m->llFolderId);
    }
    CleanScanResults();
    const qint64 at = entries[i - 1].header + from;
    const qint64 lost = e.header + into - at;
    a.remove(int(at), int(lost));
    scanBytes(a);
    QVERIFY2(MailItemCount == mails, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e.name)) == 0, qPrintable(report()));
    int found = 0;
    if (part == "/message_") {
        for (MailMLRC *m : ::mails())
            found += m->llDataOffset == e.data - lost && folderKey(m->llFolderId) == folder;
    } else {
        for (FileOffsetNode *n : attachmentNodes())
            found += n->pEntryName == e.name && bytesAt(a, n->llDataOffset, n->llSize) == data && !n->bSizeCut;
    }
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::copyOfTextPutIntoMessageHeader_data()
{
    QTest::addColumn<QByteArray>("kind");  // the entry whose header takes the copy, and the copy's source
    QTest::addColumn<int>("at");           // the header byte the copy is put before
    QTest::addColumn<int>("text");         // bytes of the source's text copied behind its name's end
    QTest::addColumn<bool>("directory");
    for (const char *kind : {"message_", "Contacts.xml"}) {
        for (int at : {14, 18, 22, 26, 28}) {
            for (int text : {12, 90, 700}) {
                for (bool directory : {true, false})
                    QTest::addRow("%s: at byte %d, %d bytes of text, %s", kind, at, text,
                                  directory ? "directory kept" : "no directory")
                        << QByteArray(kind) << at << text << directory;
            }
        }
    }
}

void EdgeDamageTest::copyOfTextPutIntoMessageHeader()
{
    // Bytes copied from another entry of the kind (its name's end, its extra and its text's start)
    // put into a header's fields behind the signature: the copy's text opens the root, and the
    // entry's own text opens it again behind its whole name and lengths. The entry is read under
    // its name with all its text, never taken into the copy's.
    QFETCH(QByteArray, kind);
    QFETCH(int, at);
    QFETCH(int, text);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    QVector<const Entry *> of;
    for (const Entry &x : entries) {
        if (x.name.contains(kind) && !x.name.contains("__Attachments/"))
            of << &x;
    }
    QVERIFY(!of.isEmpty());
    const Entry &e = *of.last();
    const Entry &source = kind == "message_" ? *of.first() : e;
    const QByteArray data = a.mid(int(e.data), int(e.size));
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    scanBytes(a);
    const qint64 intact = kind == "message_" ? MailItemCount : ContactItemCount;
    CleanScanResults();
    a.insert(int(e.header + at), a.mid(int(source.data - 30), int(30 + text)));
    scanBytes(a);
    if (kind != "message_") {
        QVERIFY2(ContactItemCount == intact, qPrintable(report()));
        return;
    }
    QVERIFY2(MailItemCount >= intact, qPrintable(report()));
    int whole = 0;
    for (const MailMLRC *m : mails()) {
        if (m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == e.name)
            whole += bytesAt(a, m->llDataOffset, m->dwEntrySize) == data && !m->bDamaged ? 1 : 100;
    }
    QVERIFY2(whole == 1, qPrintable(report()));
}

void EdgeDamageTest::storeFieldsShifted_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("at");      // the header field the change is made in
    QTest::addColumn<int>("change");  // bytes put in (positive) or lost (negative)
    QTest::addColumn<bool>("stray");  // the directory kept, stray bytes behind its end record; else cut off
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml", "Drafts/message_"}) {
        for (int at : {6, 10, 14, 26, 28}) {
            for (int change : {1, -1, 3, 18}) {
                for (bool stray : {false, true})
                    QTest::addRow("%s: %d bytes %s byte %d, %s", store, qAbs(change), change < 0 ? "lost at" : "put in at",
                                  at, stray ? "stray bytes behind the directory" : "no directory")
                        << QByteArray(store) << at << change << stray;
            }
        }
    }
}

void EdgeDamageTest::storeFieldsShifted()
{
    // A store's header whose fields moved by a few bytes, its name and extra read from what
    // followed: its items are still read from its text, every one, and no store's bytes are
    // jumped over. Stray bytes behind the end record do not hide a directory the change moved.
    QFETCH(QByteArray, store);
    QFETCH(int, at);
    QFETCH(int, change);
    QFETCH(bool, stray);
    QByteArray a = sample();
    scanBytes(a);
    const QVector<qint64> intact{MailItemCount, ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, store.constData());
    QVERIFY(e);
    if (stray)
        a += QByteArray("e and \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d o");
    else
        a.truncate(int(entries.last().data + entries.last().size));
    if (change < 0)
        a.remove(int(e->header + at), -change);
    else
        a.insert(int(e->header + at), QByteArray(change, '\0'));
    scanBytes(a);
    const QVector<qint64> read{MailItemCount, ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
    QVERIFY2(read == intact, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("local header and start are lost")) == 0, qPrintable(report()));
    QVERIFY2(!stray || linesWith(EntriesNotRead + EntriesReadElsewhere, QStringLiteral("The archive ends at byte")) == 0,
             qPrintable(report()));
}

void EdgeDamageTest::messageFieldsFarShifted_data()
{
    QTest::addColumn<int>("at");      // the header field the bytes are put into
    QTest::addColumn<int>("change");  // bytes put in: NULs within where a name is looked for behind a
                                      // signature, other bytes past it
    QTest::addColumn<int>("end");     // 0: the directory kept, 1: cut off, 2: the file cut inside the data
    for (int at : {4, 8, 10, 14, 22, 28}) {
        for (int change : {5, 16, 30, 64, 65, 194, 300, 470, 600, 5000}) {
            for (int end : {0, 1, 2})
                QTest::addRow("%d bytes put in at byte %d, %s", change, at,
                              end == 0   ? "directory kept"
                              : end == 1 ? "no directory"
                                         : "cut inside the data")
                    << at << change << end;
        }
    }
}

void EdgeDamageTest::messageFieldsFarShifted()
{
    // Many bytes put into a message header's fields: its name, lengths and extra still stand
    // right before its text. The message is read under its own name, checked by the CRC-32 that
    // stands before its lengths, or named cut where the file ends inside it.
    QFETCH(int, at);
    QFETCH(int, change);
    QFETCH(int, end);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = nullptr;
    for (const Entry &x : entries) {
        if (isMessage(x) && (!e || x.size > e->size))
            e = &x;
    }
    QVERIFY(e && e->size > 4000);
    const quint32 crc = le<quint32>(a, e->header + 14);
    if (end > 0)
        a.truncate(int(end == 1 ? entries.last().data + entries.last().size : e->data + e->size / 2));
    scanBytes(a);
    const qint64 intact = MailItemCount;
    CleanScanResults();
    QByteArray fill(change, Qt::Uninitialized);
    for (int i = 0; i < change; ++i)
        fill[i] = change < 65 ? '\0' : char(i * 37 + 11);
    a.insert(int(e->header + at), fill);
    scanBytes(a);
    QVERIFY2(MailItemCount == intact, qPrintable(report()));
    int named = 0;
    for (const MailMLRC *m : mails()) {
        if (m->nNameLength <= 0 || bytesAt(a, m->llNameOffset, m->nNameLength) != e->name)
            continue;
        ++named;
        // Past a few hundred bytes the signature, and any CRC-32 left in its field, is out of
        // reach: the text is read unchecked, never called damaged.
        QVERIFY2(end == 2 ? bool(m->bDamaged) : (m->dwCrc32 == crc || (change > 400 && m->dwCrc32 == 0)) && !m->bDamaged,
                 qPrintable(report()));
    }
    QVERIFY2(named == 1, qPrintable(report()));
}

void EdgeDamageTest::messageFieldsHoldCopiedHeader_data()
{
    QTest::addColumn<int>("at");      // the header field the copy is put into; negative: that byte of its ZIP64 record
    QTest::addColumn<int>("copied");  // bytes of the first message's entry copied there: its header and text's head
    QTest::addColumn<bool>("directory");
    QTest::addColumn<int>("lead");    // bytes before that header copied too
    for (int at : {14, 22, 26, -2, -4, -12}) {
        for (int copied : {140, 400, 2000, 9000}) {
            for (bool directory : {false, true}) {
                for (int lead : {0, 40})
                    QTest::addRow("%d bytes of another entry put in at byte %d%s, %s, from %d bytes before its header",
                                  copied, qAbs(at), at < 0 ? " of the ZIP64 record" : "",
                                  directory ? "directory kept" : "no directory", lead)
                        << at << copied << directory << lead;
            }
        }
    }
}

void EdgeDamageTest::messageFieldsHoldCopiedHeader()
{
    // A copy of another message's header and the head of its text put into a message header's
    // fields: the copy's size runs over this message's name and text, but its text is read under
    // its own name, never as the end of the copy.
    QFETCH(int, at);
    QFETCH(int, copied);
    QFETCH(bool, directory);
    QFETCH(int, lead);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *first = nullptr, *e = nullptr;
    for (const Entry &x : entries) {
        if (isMessage(x) && !first)
            first = &x;
        else if (isMessage(x) && x.size > 20000 && !e)
            e = &x;
    }
    QVERIFY(first && e && first->data + first->size - first->header > copied);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    a.insert(int(e->header + (at < 0 ? 30 + e->name.size() - at : at)), a.mid(int(first->header) - lead, copied));
    scanBytes(a);
    int named = 0;
    for (const MailMLRC *m : mails())
        named += m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == e->name;
    QVERIFY2(named == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("local header and start are lost")) == 0, qPrintable(report()));
}

void EdgeDamageTest::storeHeaderHoldsCopiedHeader_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("copied");      // bytes of a message's data copied with its header
    QTest::addColumn<bool>("directory");  // kept, else cut off
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (int copied : {0, 100, 5000, 30000}) {
            for (bool directory : {false, true})
                QTest::addRow("%s: a header and %d bytes of its data, %s", store, copied,
                              directory ? "directory kept" : "no directory")
                    << QByteArray(store) << copied << directory;
        }
    }
}

void EdgeDamageTest::storeHeaderHoldsCopiedHeader()
{
    // Bytes of the archive itself put into a store's header fields: a copy of a message's header
    // and the head of its data, whose size claims the store's text as well. The store lost its
    // signature behind the copy; its items are still read from its text.
    QFETCH(QByteArray, store);
    QFETCH(int, copied);
    QFETCH(bool, directory);
    QByteArray a = sample();
    scanBytes(a);
    const QVector<qint64> intact{ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, store.constData());
    const Entry *m = nullptr;
    for (const Entry &x : entries) {
        if (isMessage(x) && (!m || x.size > m->size))
            m = &x;
    }
    QVERIFY(e && m && m->size > copied);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    a.insert(int(e->header + 8), a.mid(int(m->header), int(m->data - m->header + copied)));
    scanBytes(a);
    const QVector<qint64> read{ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
    QVERIFY2(read == intact, qPrintable(report()));
    QVERIFY2(MailItemCount >= 7, qPrintable(report()));
}

void EdgeDamageTest::damagedHeaderBehindMovedBytes_data()
{
    QTest::addColumn<QByteArray>("entry");  // the entry whose header is damaged
    QTest::addColumn<int>("change");        // bytes put into (positive) or lost from the calendar before it
    QTest::addColumn<QByteArray>("damage");
    for (const char *entry : {"__Attachments/", "/message_"}) {
        for (int change : {1, 64, 2207, 40000, -1, -50}) {
            for (const char *damage :
                 {"name", "name and CRC-32", "name and signature", "record's file name", "record's folder name"})
                QTest::addRow("%s: %d bytes %s the calendar, %s damaged", entry, qAbs(change),
                              change < 0 ? "lost from" : "put into", damage)
                    << QByteArray(entry) << change << QByteArray(damage);
        }
    }
}

void EdgeDamageTest::damagedHeaderBehindMovedBytes()
{
    // The directory kept, every header behind a store moved by bytes put into or lost from its
    // text, and one of those headers damaged besides: its record, moved as much as its
    // neighbours, still places its data by its CRC-32, whole and under its name.
    QFETCH(QByteArray, entry);
    QFETCH(int, change);
    QFETCH(QByteArray, damage);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *calendar = firstNamed(entries, "Calendar.xml");
    const Entry *e = nullptr;
    for (const Entry &x : entries) {
        if (!e && x.header > calendar->header && x.name.contains(entry) && x.size > 0)
            e = &x;
    }
    QVERIFY(calendar && e);
    const QByteArray data = a.mid(int(e->data), int(e->size));
    const quint32 crc = le<quint32>(a, e->header + 14);
    // A byte of the record's name damaged instead (in an attachment's message id, or in the stem
    // a message shares with its neighbours): the header's name, which they share, is read. A
    // digit of a message's number is no such damage: either name may be the damaged one.
    const auto flip = [&a](qint64 at) { a[int(at)] = char(a[int(at)] ^ 0x04); };
    const int record = damage.startsWith("record") ? a.lastIndexOf(e->name) : -1;
    if (record >= 0)
        flip(record + (damage.contains("file") ? e->name.size() - (entry.contains("message") ? 12 : 8) : 8));
    for (int k : {40, 47, 81}) {
        if (record < 0)
            flip(e->header + 30 + qMin(k, e->name.size() - 1));
    }
    if (damage.contains("CRC"))
        flip(e->header + 14);
    if (damage.contains("signature"))
        a[int(e->header + 1)] = 'X';
    if (change > 0)
        a.insert(int(calendar->data + calendar->size / 2), QByteArray(change, '\0'));
    else
        a.remove(int(calendar->data + calendar->size / 2), -change);
    const qint64 at = e->data + change;
    scanBytes(a);
    int found = 0;
    if (entry.contains("message")) {
        for (const MailMLRC *m : mails())
            found += m->llDataOffset == at && m->dwCrc32 == crc && !m->bDamaged
                && (record < 0 || bytesAt(a, m->llNameOffset, m->nNameLength) == e->name);
    } else {
        for (FileOffsetNode *n : attachmentNodes())
            found += n->pEntryName == e->name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    }
    QVERIFY2(found == 1, qPrintable(report()));
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
}

// A loss's start at or past this: that many bytes further, in a store's header.
constexpr int kStoreHeader = 100;

void EdgeDamageTest::lossIntoLaterHeader_data()
{
    QTest::addColumn<QByteArray>("entry");  // the entry whose header's head the loss takes
    QTest::addColumn<int>("into");          // bytes of that header lost; -1: all but its extra, -2: and 1 byte of it
    // the loss starts: -1 in the data of an attachment two entries before; -2 77 bytes before the
    // end of the entry right before; else this many bytes into a folder entry's header (past kStoreHeader:
    // into a store's), entries before
    QTest::addColumn<int>("from");
    for (const char *entry : {"__Attachments/", "/message_"}) {
        for (int from : {-1, -2, 4, 14, 29, kStoreHeader + 12}) {
            for (int into : {1, 4, 11, 20, 29, -1, -2})
                QTest::addRow("%s: %s, %s lost", entry,
                              from == -1   ? "from two entries before"
                              : from == -2 ? "from the entry right before"
                              : from >= kStoreHeader
                                  ? qPrintable(QStringLiteral("from byte %1 of a store's header entries before")
                                                   .arg(from - kStoreHeader))
                                  : qPrintable(QStringLiteral("from byte %1 of a folder's header entries before").arg(from)),
                              into == -1   ? "all of its header but the extra"
                              : into == -2 ? "all of its header and a byte of the extra"
                                           : qPrintable(QStringLiteral("its header's first %1 bytes").arg(into)))
                    << QByteArray(entry) << into << from;
        }
    }
}

void EdgeDamageTest::lossIntoLaterHeader()
{
    // The directory kept, and bytes lost from inside an entry before through the entries behind it
    // into a later header: that header's record, between one that stands where it says and ones
    // that moved, is looked for moved, and its whole data read under its name, also where the
    // loss took the whole header but the ZIP64 record, or the end of the entry right before with
    // the whole header, or began in a folder entry's header behind another folder's, so that,
    // moved as much as the headers behind it, the lost header would start before that folder.
    QFETCH(QByteArray, entry);
    QFETCH(int, into);
    QFETCH(int, from);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    int first = 0;
    while (first < entries.size() && !(entries[first].name.contains("__Attachments/") && entries[first].size > 1000))
        ++first;
    // A folder entry between a folder entry and an item, or a store behind its folder; the loss
    // from it is longer than the entry whose header it ends in, so the headers behind moved past
    // that header's own place.
    const auto isFolder = [&](int i) { return entries[i].name.endsWith('/') && entries[i].size == 0; };
    const bool store = from >= kStoreHeader;
    const auto startsIn = [&](int i) {
        return store ? isFolder(i - 1) && entries[i].name.endsWith(".xml") && !isMessage(entries[i]) && entries[i].size > 0
                     : isFolder(i - 1) && isFolder(i) && !isFolder(i + 1);
    };
    int folder = 1;
    while (from >= 0 && folder + 1 < entries.size() && !startsIn(folder))
        ++folder;
    const qint64 start0 = from >= 0 ? entries[folder].header + (store ? from - kStoreHeader : from) : -1;
    int target = from >= 0 ? folder + 1 : first + 2;
    const auto fits = [&](int t) {
        if (!entries[t].name.contains(entry) || entries[t].size <= 0)
            return false;
        if (from >= 0)
            return t + 1 < entries.size() && entries[t].header - start0 >= entries[t + 1].header - entries[t].header;
        return from == -1 || entries[t - 1].size > 1000;
    };
    while (target < entries.size() && !fits(target))
        ++target;
    QVERIFY(target < entries.size());
    const Entry &e = entries[target];
    if (into < 0)
        into = int(30 + e.name.size() + (into == -2 ? 1 : 0));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    const qint64 start = from >= 0 ? start0 : from == -2 ? e.header - 77 : entries[first].data + entries[first].size / 2;
    a.remove(int(start), int(e.header + into - start));
    const qint64 at = e.data - (e.header + into - start);
    scanBytes(a);
    int found = 0;
    for (const MailMLRC *m : mails())
        found += m->llDataOffset == at && bytesAt(a, m->llNameOffset, m->nNameLength) == e.name && !m->bDamaged;
    for (FileOffsetNode *n : attachmentNodes())
        found += n->pEntryName == e.name && n->llDataOffset == at && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::namesLostWithoutDirectory()
{
    // No directory, and three bytes lost from the middle of every message's name: each message is
    // still read, and the file's end is named.
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    a.truncate(int(entries.last().data + entries.last().size));
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (isMessage(entries[i]))
            a.remove(int(entries[i].header + 30 + entries[i].name.size() / 2), 3);
    }
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("The archive ends at byte %1,").arg(a.size())) == 1,
             qPrintable(report()));
}

void EdgeDamageTest::lossAcrossEntries_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<int>("from");  // the message whose text the loss starts in
    QTest::addColumn<int>("to");    // the message whose text it ends in
    QTest::addColumn<QByteArray>("fromTag");  // the loss starts 50 bytes into this element
    QTest::addColumn<QByteArray>("toTag");    // and ends 2 bytes before this one
    const int pairs[][2] = {{1, 2}, {1, 3}, {4, 5}};
    for (bool directory : {true, false}) {
        for (const auto &p : pairs) {
            for (const char *fromTag : {"<OPFMessageCopyBody", "<OPFMessageCopyMessageID"}) {
                for (const char *toTag : {"<OPFMessageCopyMessageID", "<OPFMessageCopySubject"}) {
                    QTest::addRow("from inside message %d's %s to before message %d's %s%s", p[0], fromTag + 15,
                                  p[1], toTag + 15, directory ? "" : ", no central directory")
                        << directory << p[0] << p[1] << QByteArray(fromTag) << QByteArray(toTag);
                }
            }
        }
    }
}

void EdgeDamageTest::lossAcrossEntries()
{
    // Bytes lost from inside one message's text to inside a later one's: no message takes fields
    // from two entries, and every message is listed or named.
    QFETCH(bool, directory);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, fromTag);
    QFETCH(QByteArray, toTag);
    TestArchiveBuilder b;
    QVector<qint64> headers;
    QVector<QByteArray> texts;
    for (int i = 0; i < 6; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1 ").arg(i).repeated(40);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        m.from = {{QStringLiteral("a%1@example.com").arg(i), QStringLiteral("Sender %1").arg(i)}};
        m.messageId = QStringLiteral("id-%1@example.com").arg(i);
        texts.append(OlmXml::emails({m}));
        headers.append(b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i), texts.last()));
    }
    const QVector<TestArchiveBuilder::Entry> &entries = b.entries();
    QByteArray a = b.finish(directory);
    const qint64 start = entries[from].dataOffset + texts[from].indexOf(fromTag) + 50;
    const qint64 end = entries[to].dataOffset + texts[to].indexOf(toTag) - 2;
    a.remove(int(start), int(end - start));
    scanBytes(a);
    for (MailMLRC *m : mails()) {
        const QByteArray name = bytesAt(a, m->llNameOffset, m->nNameLength);
        const QByteArray subject = m->pSubject ? QByteArray(m->pSubject) : QByteArray();
        // Read under its own name, or recovered without one: its subject is its own.
        if (!name.isEmpty())
            QVERIFY2(subject.isEmpty() || name.endsWith("message_" + subject.mid(8) + ".xml"),
                     qPrintable(name + " holds " + subject + "\n" + report()));
    }
    for (int i = 0; i < 6; ++i) {
        const QByteArray name = "message_" + QByteArray::number(i) + ".xml";
        bool listed = false;
        for (MailMLRC *m : mails())
            listed = listed || bytesAt(a, m->llNameOffset, m->nNameLength).endsWith(name);
        QVERIFY2(listed || report().contains(QString::fromLatin1(name))
                     || report().contains(QStringLiteral("Subject %1").arg(i)) || !EntriesNotRead.isEmpty(),
                 qPrintable(name + "\n" + report()));
    }
}

void EdgeDamageTest::lossIntoMessageExtra_data()
{
    QTest::addColumn<bool>("adjacent");  // the two messages follow each other; else attachments stand between
    QTest::addColumn<int>("kept");       // bytes left of the later message's ZIP64 record (16: its two sizes)
    QTest::addColumn<bool>("directory");
    for (bool adjacent : {true, false}) {
        for (int kept : {20, 17, 16}) {
            for (bool directory : {false, true})
                QTest::addRow("%s, %d bytes of its ZIP64 record kept%s",
                              adjacent ? "the next message" : "a message behind attachments", kept,
                              directory ? "" : ", no central directory")
                    << adjacent << kept << directory;
        }
    }
}

void EdgeDamageTest::lossIntoMessageExtra()
{
    // Bytes lost from inside a message's text through a later message's header and name, at most
    // up to that one's ZIP64 sizes: the later text stands whole behind them and is read whole,
    // once, not as the damaged message's tail.
    QFETCH(bool, adjacent);
    QFETCH(int, kept);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    int from = 0, to = -1;
    for (; from < entries.size() && to < 0; ++from) {
        for (int j = from + 1; isMessage(entries[from]) && j < entries.size() && (j == from + 1 || !adjacent); ++j) {
            if (isMessage(entries[j])) {
                to = (j == from + 1) == adjacent ? j : -1;
                break;
            }
        }
    }
    QVERIFY(to > 0);
    const Entry &first = entries[from - 1];
    const Entry &later = entries[to];
    const QByteArray text = a.mid(int(later.data), int(later.size));
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    const qint64 start = first.data + first.size / 2;
    a.remove(int(start), int(later.data - kept - start));
    QCOMPARE(a.mid(int(start + kept), text.size()), text);
    scanBytes(a);
    // Read without its header, its extent ends with its item, before the root's close tag.
    const qint64 at = later.data - (later.data - kept - start);
    const quint32 item = quint32(text.lastIndexOf("</email>") + 8);
    int read = 0;
    for (MailMLRC *m : mails())
        read += m->llDataOffset == at && !m->bDamaged && m->dwDataLength >= item && m->dwDataLength <= quint32(text.size());
    QVERIFY2(read == 1, qPrintable(report()));
}

void EdgeDamageTest::headerHeadLostBehindDamagedRecord_data()
{
    QTest::addColumn<bool>("binary");  // the entry before is a document whose last bytes hold NULs; else a message
    QTest::addColumn<int>("record");   // the entry before's record: 0 whole, 1 its name's bytes zeroed, 2 zeros put in
    QTest::addColumn<int>("lost");     // bytes lost from the start of the attachment's header
    for (bool binary : {true, false}) {
        for (int record : {0, 1, 2}) {
            for (int lost : {4, 14, 20, 26})
                QTest::addRow("behind a %s, its record %s, %d bytes lost", binary ? "document" : "message",
                              record == 0   ? "whole"
                              : record == 1 ? "with its name zeroed"
                                            : "with zeros put into its name",
                              lost)
                    << binary << record << lost;
        }
    }
}

void EdgeDamageTest::headerHeadLostBehindDamagedRecord()
{
    // Bytes lost from the start of an attachment's header, the directory kept but the record of
    // the entry before it damaged: what is left of the header starts where that entry's data,
    // verified by its own header's CRC-32, ends. Neither entry is cut into the other.
    QFETCH(bool, binary);
    QFETCH(int, record);
    QFETCH(int, lost);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const int at = indexWhere(entries, 1, [&](int k) {
        return entries[k].name.contains("__Attachments/") && entries[k].size > 0 && entries[k - 1].size > 0
               && isMessage(entries[k - 1]) != binary && (!binary || a.mid(int(entries[k].header - 30), 30).contains('\0'));
    });
    QVERIFY(at >= 0);
    const Entry &before = entries[at - 1], &e = entries[at];
    const QByteArray beforeData = a.mid(int(before.data), int(before.size)), data = a.mid(int(e.data), int(e.size));
    // Damage behind the place of the loss first: the offsets before it stay true.
    int r = a.indexOf("PK\x01\x02", int(entries.last().data + entries.last().size));
    while (r > 0 && a.mid(r + 46, before.name.size()) != before.name)
        r = a.indexOf("PK\x01\x02", r + 4);
    QVERIFY(r > 0);
    const int middle = r + 46 + int(before.name.size()) / 2;
    if (record == 1)
        a.replace(middle, 8, QByteArray(8, '\0'));
    else if (record == 2)
        a.insert(middle, QByteArray(175, '\0'));
    a.remove(int(e.header), lost);
    scanBytes(a);
    int read = 0;
    for (FileOffsetNode *n : attachmentNodes())
        read += (n->pEntryName == e.name && bytesAt(a, n->llDataOffset, n->llSize) == data)
            + (binary && n->llSize == before.size && bytesAt(a, n->llDataOffset, n->llSize) == beforeData);
    for (const MailMLRC *m : mails())
        read += !binary && m->llDataOffset == before.data && m->dwDataLength == before.size && !m->bDamaged;
    QVERIFY2(read == 2, qPrintable(report()));
}

void EdgeDamageTest::directoryDamage_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<bool>("lost");  // message 2's entry is gone from the file; its record names it
    QTest::addColumn<int>("listed");
    QTest::newRow("4 bytes lost inside the first record") << QByteArray("lose") << true << 5;
    QTest::newRow("18 bytes put into the first record") << QByteArray("add") << true << 5;
    // The copy is that entry's bytes again: its message is listed once.
    QTest::newRow("a copy of an entry behind the end record") << QByteArray("junk") << true << 5;
    // Line ends converted inside the record's fixed fields: its lengths and name stand that much on.
    QTest::newRow("1 byte put into the lost entry's record's fields") << QByteArray("fields 1") << true << 5;
    QTest::newRow("3 bytes put into the lost entry's record's fields") << QByteArray("fields 3") << true << 5;
    QTest::newRow("2 bytes put into its record's fields, the end records lost") << QByteArray("fields end 2") << true << 5;
    QTest::newRow("a flipped bit in a record's file name") << QByteArray("file") << false << 6;
    QTest::newRow("a flipped bit in a record's folder name") << QByteArray("folder") << false << 6;
    // The name no longer UTF-8: the writer writes none such.
    QTest::newRow("the high bit set in a record's file name") << QByteArray("file high") << false << 6;
    QTest::newRow("the high bit set in a record's folder name") << QByteArray("folder high") << false << 6;
    // Every header behind the first message moved by bytes put into its data: the record is
    // looked for moved as much, and its header's name, standing there, is read.
    QTest::newRow("a flipped bit in a moved record's file name") << QByteArray("file moved") << false << 6;
    QTest::newRow("a flipped bit in a moved record's folder name") << QByteArray("folder moved") << false << 6;
    // The header's name damaged, its record whole: the record's name, whose stem its
    // neighbours share, is read.
    QTest::newRow("a flipped bit in a header's file name") << QByteArray("header") << false << 6;
    QTest::newRow("a flipped bit in a moved header's file name") << QByteArray("header moved") << false << 6;
}

void EdgeDamageTest::directoryDamage()
{
    // Damage inside or behind the directory: a message whose entry is lost is named by what is
    // left of its record, and one whose record's name is damaged is read by its whole header.
    QFETCH(QByteArray, damage);
    QFETCH(bool, lost);
    QFETCH(int, listed);
    TestArchiveBuilder b;
    for (int i = 0; i < 6; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.messageId = QStringLiteral("id-%1@example.com").arg(i);
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i), OlmXml::emails({m}));
    }
    const QVector<TestArchiveBuilder::Entry> e = b.entries();
    QByteArray a = b.finish();
    const qint64 records = e.last().dataOffset + e.last().size;
    const int third = a.indexOf("Inbox/message_3.xml", int(records));
    if (damage == "lose")
        a.remove(int(records + 20), 4);
    else if (damage == "add")
        a.insert(int(records + 50), QByteArray(18, 'x'));
    else if (damage == "junk")
        a += a.mid(int(e[5].headerOffset), int(records - e[5].headerOffset));
    else if (damage.startsWith("fields"))
        a.insert(a.indexOf("Local/com.microsoft.__Messages/Inbox/message_2.xml", int(records)) - 46 + 6,
                 QByteArray(damage.right(1).toInt(), '\r'));
    if (damage.startsWith("fields end")) {
        const int ends = a.indexOf("PK\x06\x06", int(records));
        a.truncate(ends >= 0 ? ends : a.indexOf("PK\x05\x06", int(records)));
    }
    else if (damage.startsWith("header"))
        a[int(e[3].headerOffset + 30 + 37)] = char(a[int(e[3].headerOffset + 30 + 37)] ^ 0x04);
    else {
        const int at = damage.startsWith("file") ? third + 8 : third + 3;
        a[at] = char(a[at] ^ (damage.endsWith("high") ? 0x80 : 0x04));
    }
    if (lost)
        a.remove(int(e[2].headerOffset), int(e[3].headerOffset - e[2].headerOffset));
    if (damage.endsWith("moved"))
        a.insert(int(e[1].headerOffset), QByteArray(100, 'x'));
    scanBytes(a);
    QVERIFY2(MailItemCount == listed, qPrintable(report()));
    QVERIFY2(!lost || linesWith(EntriesNotRead, QStringLiteral("Inbox/message_2.xml")) == 1, qPrintable(report()));
    for (MailMLRC *m : mails()) {
        const QByteArray name = bytesAt(a, m->llNameOffset, m->nNameLength);
        QVERIFY2(name.startsWith("Local/com.microsoft.__Messages/Inbox/message_"), qPrintable(name + "\n" + report()));
    }
}

void EdgeDamageTest::directoryMovedOntoRecords_data()
{
    QTest::addColumn<QByteArray>("where");  // the bytes are lost or added right at this entry's header
    QTest::addColumn<int>("records");       // as many bytes as the directory's first records hold
    QTest::addColumn<bool>("added");        // a copy of those records put in, else bytes lost
    for (const char *where : {"__Attachments/", "/message_", "directory"}) {
        for (int records : {1, 2, 5}) {
            for (bool added : {false, true})
                QTest::addRow("%s %d records' length %s", added ? "a copy of" : "bytes lost:", records,
                              QByteArray(where).startsWith("dir") ? "before the directory"
                                                                  : qPrintable(QStringLiteral("at the first %1 header")
                                                                                   .arg(QLatin1String(where))))
                    << QByteArray(where) << records << added;
        }
    }
}

void EdgeDamageTest::directoryMovedOntoRecords()
{
    // Bytes lost or added before the directory by as many as its first records hold leave the
    // end record's offset on a record all the same: the directory is still found where its size
    // puts it, and every message is read.
    QFETCH(QByteArray, where);
    QFETCH(int, records);
    QFETCH(bool, added);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 intact = MailItemCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const qint64 directory = entries.last().data + entries.last().size;
    qint64 span = 0;
    for (int i = 0; i < records; ++i) {
        const qint64 at = directory + span;
        span += 46 + le<quint16>(a, at + 28) + le<quint16>(a, at + 30) + le<quint16>(a, at + 32);
    }
    const Entry *entry = where == "directory" ? nullptr : firstNamed(entries, where.constData());
    const qint64 at = entry ? entry->header : directory;
    // Bytes lost past a message's header take its text with them: it is named instead.
    const bool messageLost = !added && entry && where == "/message_" && span > entry->data - entry->header;
    // Lost right before the directory, the bytes are the last entry's; else the header's own.
    if (added)
        a.insert(int(at), a.mid(int(directory), int(span)));
    else
        a.remove(int(where == "directory" ? at - span : at), int(span));
    scanBytes(a);
    QVERIFY2(linesWith(EntriesNotRead + EntriesReadElsewhere, QStringLiteral("The archive ends at byte")) == 0,
             qPrintable(report()));
    QVERIFY2(!entry || linesWith(EntriesReadElsewhere, QStringLiteral("The central directory lies %1 bytes").arg(span)) == 1,
             qPrintable(report()));
    QVERIFY2(MailItemCount == intact - messageLost, qPrintable(QString::number(MailItemCount) + "\n" + report()));
    QVERIFY2(!messageLost || linesWith(EntriesNotRead, QString::fromUtf8(entry->name)) == 1, qPrintable(report()));
}

void EdgeDamageTest::damageInsideDirectory_data()
{
    QTest::addColumn<int>("record");   // the record the change is made in, from the directory's first
    QTest::addColumn<int>("change");   // bytes put in (positive) or lost (negative), 20 bytes into it and no
                                       // further than its end
    QTest::addColumn<bool>("header");  // and 22 bytes lost from the first attachment's header
    for (int record : {0, 25, 52}) {
        for (int change : {-5, -40, 7, 100}) {
            for (bool header : {false, true})
                QTest::addRow("%d bytes %s record %d%s", qAbs(change), change < 0 ? "lost from" : "put into", record,
                              header ? ", an attachment header damaged" : "")
                    << record << change << header;
        }
    }
}

void EdgeDamageTest::damageInsideDirectory()
{
    // Bytes lost or put in among the directory's records, which the end record's size no longer
    // holds: the directory is still used, no cut is reported, every mail and attachment is read,
    // also one whose own header the directory alone places.
    QFETCH(int, record);
    QFETCH(int, change);
    QFETCH(bool, header);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 mails = MailItemCount, attachments = AttachmentNodeCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    qint64 at = entries.last().data + entries.last().size;
    for (int i = 0; i < record; ++i)
        at += 46 + le<quint16>(a, at + 28) + le<quint16>(a, at + 30) + le<quint16>(a, at + 32);
    QVERIFY(le<quint32>(a, at) == 0x02014B50);
    if (change < 0)
        a.remove(int(at + 20), -change);
    else
        a.insert(int(at + 20), QByteArray(change, 'j'));
    if (header)
        a.remove(int(firstNamed(entries, "__Attachments/")->header), 22);
    scanBytes(a);
    QVERIFY2(linesWith(EntriesNotRead + EntriesReadElsewhere, QStringLiteral("The archive ends at byte")) == 0,
             qPrintable(report()));
    QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("The central directory is damaged")) == 1,
             qPrintable(report()));
    QVERIFY2(MailItemCount == mails, qPrintable(report()));
    QVERIFY2(AttachmentNodeCount == attachments, qPrintable(report()));
}

namespace {

QVector<qint64> storeCounts()
{
    return {MailItemCount, ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
}

// How often a message's or attachment's whole data is read under its name, its data at dataAt.
int timesReadWhole(const Entry &x, const QByteArray &data, const QByteArray &a, qint64 dataAt)
{
    int found = 0;
    if (isMessage(x)) {
        for (const MailMLRC *m : mails())
            found += m->llDataOffset == dataAt && !m->bDamaged && bytesAt(a, m->llNameOffset, m->nNameLength) == x.name;
    } else {
        for (FileOffsetNode *n : attachmentNodes())
            found += n->pEntryName == x.name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    }
    return found;
}

// The first entry named store, and the archive cut before its directory unless that is kept.
Entry storeWithoutDirectory(const QByteArray &store, bool directory, QByteArray *a)
{
    const QVector<Entry> entries = entriesOf(*a);
    const Entry *e = firstNamed(entries, store.constData());
    if (!directory)
        a->truncate(int(entries.last().data + entries.last().size));
    return e ? *e : Entry();
}

// The counts a scan of the archive before its damage gives.
QVector<qint64> intactStoreCounts(const QByteArray &a)
{
    scanBytes(a);
    const QVector<qint64> counts = storeCounts();
    CleanScanResults();
    return counts;
}

}  // namespace

void EdgeDamageTest::bytesPutIntoStore_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("put");  // put into the store's text, three fifths of the way in; empty: its
                                          // LFs written as CR LF
    QTest::addColumn<int>("record");      // the directory's record 40 bytes are lost from; -1: none, -2: the
                                          // record of the entry behind the store
    QByteArray binary;
    for (int i = 0; i < 278; ++i)
        binary += char(i % 97 == 5 ? 0 : (i * 73 + 11) & 0xff);
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (const QByteArray &put : {QByteArray("hello"), binary, QByteArray()}) {
            for (int record : {-1, -2, 0, 20, 47, 52})
                QTest::addRow("%s: %s, %s", store,
                              put.isEmpty() ? "CR LF" : qPrintable(QStringLiteral("%1 bytes put in").arg(put.size())),
                              record == -1   ? "the directory whole"
                                  : record == -2 ? "bytes lost from the next entry's record"
                                                 : qPrintable(QStringLiteral("bytes lost from record %1").arg(record)))
                    << QByteArray(store) << put << record;
        }
    }
}

void EdgeDamageTest::bytesPutIntoStore()
{
    // Bytes put into a store's text: it runs on to the next header, and every item behind the
    // bytes is read, wherever records were lost from the directory: also where the next entry's
    // record, lost, leaves its successor unknown. The folder entries behind a lost record are no
    // stray bytes.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, put);
    QFETCH(int, record);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, store.constData());
    QVERIFY(e);
    qint64 at = entries.last().data + entries.last().size;
    const auto name = [&a](qint64 r) { return a.mid(int(r + 46), le<quint16>(a, r + 28)); };
    for (int i = 0; record == -2 ? name(at) != e->name : i < record; ++i)
        at += 46 + le<quint16>(a, at + 28) + le<quint16>(a, at + 30) + le<quint16>(a, at + 32);
    if (record == -2)
        at += 46 + le<quint16>(a, at + 28) + le<quint16>(a, at + 30) + le<quint16>(a, at + 32);
    if (record != -1) {
        QVERIFY(le<quint32>(a, at) == 0x02014B50);
        a.remove(int(at + 20), 40);
    }
    if (put.isEmpty())
        a.replace(int(e->data), int(e->size), a.mid(int(e->data), int(e->size)).replace("\n", "\r\n"));
    else
        a.insert(int(e->data + e->size * 3 / 5), put);
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("no entry's and end no item")) == 0, qPrintable(report()));
}

void EdgeDamageTest::attachmentRecordNameDamaged_data()
{
    QTest::addColumn<QByteArray>("bytes");  // over the attachment record's name from its 45th byte on
    QTest::addColumn<bool>("putIn");        // put in there instead, the record's extra moved behind them
    QTest::addColumn<int>("at");            // the name's byte they go to
    const QByteArray high("\x87\x90\x86=N\xe3\xe5\xf1\x93\xaa", 10), control("\x01\x02\x11U\x0f", 5);
    QByteArray run;
    for (int i = 0; i < 300; ++i)
        run += char((i * 151 + 7) & 0xff);
    QTest::newRow("bytes no name holds written over it") << high << false << 45;
    QTest::newRow("control bytes written over it") << control << false << 45;
    QTest::newRow("bytes no name holds put into it") << high << true << 45;
    QTest::newRow("300 random bytes put into it") << run << true << 45;
    // Bytes any name may hold, in the part that names its mail folder: the records beside it
    // name that folder as the header does.
    for (int at : {15, 26, 33}) {
        QTest::addRow("4 bytes of text put into it at byte %d", at) << QByteArray("p;y ") << true << at;
        QTest::addRow("4 bytes of text written over it at byte %d", at) << QByteArray("p;y ") << false << at;
    }
    // A message's text in its attachments folder's name: a name of no kind of entry.
    const QByteArray text = QStringLiteral(" customer the update to meeting a&lt;b of schedule テキスト r").toUtf8();
    for (int at : {45, 60}) {
        QTest::addRow("a message's text put into it at byte %d", at) << text << true << at;
        QTest::addRow("a message's text written over it at byte %d", at) << text.left(20) << false << at;
    }
}

void EdgeDamageTest::attachmentRecordNameDamaged()
{
    // An attachment's record whose name holds bytes no name holds: its neighbours are its message
    // and the next one, of another folder, but its local header's name, whose fields agree with
    // the record and whose data verifies, is the entry's.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, putIn);
    QFETCH(int, at);
    TestArchiveBuilder b;
    const QString inbox = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    QSet<QByteArray> names;
    for (int n = 0; n < 4; ++n) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Message %1").arg(n);
        m.messageId = QStringLiteral("m%1@example.org").arg(n);
        const QString url = inbox + QStringLiteral("com.microsoft.__Attachments/m%1@example.org_0000").arg(n);
        m.attachmentUrls << url;
        m.attachmentNames << QStringLiteral("file%1.bin").arg(n);
        b.addEntry(url, QByteArray(1500, char('a' + n)));
        b.addEntry(inbox + QStringLiteral("message_%1.xml").arg(n, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
        names.insert(url.toUtf8());
    }
    const QVector<TestArchiveBuilder::Entry> e = b.entries();
    QByteArray a = b.finish();
    const int name = a.indexOf("m2@example.org_0000", int(e.last().dataOffset + e.last().size)) - 65;
    QVERIFY(a.mid(name, 6) == "Local/");
    if (putIn)
        a.insert(name + at, bytes);
    else
        a.replace(name + at, bytes.size(), bytes);
    scanBytes(a);
    QVERIFY2(MailItemCount == 4, qPrintable(report()));
    QSet<QByteArray> read;
    for (FileOffsetNode *n : attachmentNodes())
        read.insert(QByteArray(n->pEntryName));
    QVERIFY2(read == names, qPrintable(report()));
}

void EdgeDamageTest::namesApartDataDamaged_data()
{
    QTest::addColumn<QByteArray>("entry");  // the part of its name that picks it
    QTest::addColumn<bool>("record");       // the name changed in its record, else in its local header
    QTest::addColumn<bool>("folder");       // a byte of its folder's part changed too
    QTest::addColumn<bool>("zeros");        // 64 bytes of its data zeroed, else one byte changed
    for (const char *entry : {"Drafts/message_00001.xml", "__Attachments/"}) {
        for (bool record : {false, true}) {
            for (bool folder : {false, true}) {
                for (bool zeros : {false, true})
                    QTest::addRow("%s, in its %s, %s, data %s", entry, record ? "record" : "local header",
                                  folder ? "its number and folder" : "its number", zeros ? "zeroed" : "changed")
                        << QByteArray(entry) << record << folder << zeros;
            }
        }
    }
}

void EdgeDamageTest::namesApartDataDamaged()
{
    // An entry whose header and record differ in its number (and a byte of its folder), its data
    // damaged as well: no CRC-32 tells which name is the entry's, but the record places it where
    // it stands with its CRC-32 and sizes. It is read once, and no record is counted as unread.
    QFETCH(QByteArray, entry);
    QFETCH(bool, record);
    QFETCH(bool, folder);
    QFETCH(bool, zeros);
    QByteArray a;
    Entry e;
    int attachments = 0;
    QVERIFY(sampleEntry(entry, &a, &e, &attachments));
    const qint64 directory = entriesOf(a).last().data + entriesOf(a).last().size;
    const qint64 name = record ? a.indexOf(e.name, int(directory)) : e.header + 30;
    QVERIFY(name > 0);
    const int digit = int(e.name.size()) - (e.name.endsWith(".xml") ? 5 : 1);
    a[int(name) + digit] = a.at(int(name) + digit) == '7' ? '8' : '7';
    if (folder)
        a[int(name) + 12] = char(a.at(int(name) + 12) ^ 0x01);
    const int middle = int(e.data + e.size / 2);
    if (zeros)
        a.replace(middle, 64, QByteArray(64, '\0'));
    else
        a[middle] = char(a.at(middle) ^ 0x20);
    scanBytes(a);
    QVERIFY2(sampleReadWhole(attachments), qPrintable(report()));
    if (!folder)
        QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("one of the two names is damaged, and its data too")) == 1,
                 qPrintable(report()));
}

void EdgeDamageTest::headerZeroedIntoData_data()
{
    QTest::addColumn<QByteArray>("entry");  // the part of its name that picks it
    QTest::addColumn<int>("from");          // the header's byte the NULs start at
    QTest::addColumn<int>("past");          // how far past its name they reach (its extra is 20 bytes)
    for (const char *entry : {"Drafts/message_00001.xml", "__Attachments/"}) {
        for (int from : {14, 18, 26, 30}) {
            for (int past : {0, 20, 40, 300})
                QTest::addRow("%s, NULs from byte %d to %d bytes past its name", entry, from, past)
                    << QByteArray(entry) << from << past;
        }
    }
}

void EdgeDamageTest::headerZeroedIntoData()
{
    // NULs over a header's sizes, lengths and name, on into its data: the record still places
    // the entry, its data ending where the next entry starts. It is read there at its full
    // length, damaged, never taken for a record whose entry is lost.
    QFETCH(QByteArray, entry);
    QFETCH(int, from);
    QFETCH(int, past);
    QByteArray a;
    Entry e;
    int attachments = 0;
    QVERIFY(sampleEntry(entry, &a, &e, &attachments));
    const int at = int(e.header) + from, zeroed = int(e.header + 30 + e.name.size()) + past - at;
    a.replace(at, zeroed, QByteArray(zeroed, '\0'));
    scanBytes(a);
    QVERIFY2(sampleReadWhole(attachments), qPrintable(report()));
    if (!isMessage(e)) {
        const QList<FileOffsetNode *> nodes = attachmentNodes();
        QVERIFY2(std::any_of(nodes.begin(), nodes.end(),
                             [&](const FileOffsetNode *n) {
                                 return n->pEntryName == e.name && n->llDataOffset == e.data && n->llSize == e.size;
                             }),
                 qPrintable(report()));
    }
}

void EdgeDamageTest::messageRootZeroedNoDirectory_data()
{
    QTest::addColumn<int>("from");  // the header's byte the NULs start at
    QTest::addColumn<int>("past");  // how far past its name they reach: its extra is 20 bytes, its
                                    // root's start tag 46 more
    for (int from : {14, 18, 26, 30}) {
        for (int past : {0, 20, 21, 40, 66, 67, 300})
            QTest::addRow("NULs from byte %d to %d bytes past its name", from, past) << from << past;
    }
}

void EdgeDamageTest::messageRootZeroedNoDirectory()
{
    // No directory names the entry: with its name, a message keeps only its text. Its one item
    // stands whole behind the root's start tag the NULs took, and is read as mail no header
    // names; once the item's own start is gone, the remains are named, never taken for mail.
    QFETCH(int, from);
    QFETCH(int, past);
    QByteArray a;
    Entry e;
    int attachments = 0;
    QVERIFY(sampleEntry("Drafts/message_00001.xml", &a, &e, &attachments));
    const QVector<Entry> entries = entriesOf(a);
    a.truncate(int(entries.last().data + entries.last().size));
    const int at = int(e.header) + from, zeroed = int(e.header + 30 + e.name.size()) + past - at;
    a.replace(at, zeroed, QByteArray(zeroed, '\0'));
    scanBytes(a);
    const bool itemWhole = past <= 20 + 46;
    QVERIFY2(MailItemCount == (itemWhole ? 7 : 6), qPrintable(report()));
    QVERIFY2(attachmentNodes().size() == attachments, qPrintable(report()));
    QCOMPARE(linesWith(EntriesNotRead, QStringLiteral("nothing of it could be read")), itemWhole ? 0 : 1);
}

void EdgeDamageTest::lossIntoNextMessageNoDirectory_data()
{
    QTest::addColumn<QByteArray>("entry");  // where the loss starts
    QTest::addColumn<QByteArray>("next");   // the message whose header it reaches into
    QTest::addColumn<int>("left");          // bytes left at the end of entry's data; -1: half of it
    QTest::addColumn<int>("into");  // bytes lost of next's header; -1: through its name, -2: all, -3 and
                                    // -4: its text's first 1 and 45 bytes too (its root's start tag, not its item's)
    const QList<QPair<QByteArray, QByteArray>> pairs{{"Notes.xml", "Outlook PST/Inbox/message_00000.xml"},
                                                     {"Contacts.xml", "Outlook PST/Inbox/message_00000.xml"},
                                                     {"Drafts/message_00000.xml", "Drafts/message_00001.xml"}};
    for (const auto &[entry, next] : pairs) {
        // 20 bytes left: a message's last bytes are its last element's and the roots' close tags,
        // the same in the next one, so its text read around the loss verifies.
        for (int left : {-1, 20}) {
            for (int into : {4, 27, 30, 40, -1, -2, -3, -4})
                QTest::addRow("%s to %s, %d left, %d into", entry.constData(), next.constData(), left, into)
                    << entry << next << left << into;
        }
    }
}

void EdgeDamageTest::lossIntoNextMessageNoDirectory()
{
    // Bytes lost from inside an entry into the next message's header, and no directory: that
    // message's text stands whole inside the damaged entry's stated extent, and is read, by its
    // name where that stands; so is its one item where its root's start tag went with them.
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, next);
    QFETCH(int, left);
    QFETCH(int, into);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 intact = MailItemCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const int i = indexWhere(entries, 0, [&](int k) { return entries[k].name.endsWith(entry); });
    const int j = indexWhere(entries, i, [&](int k) { return entries[k].name.endsWith(next); });
    QVERIFY(i >= 0 && j > i);
    a.truncate(int(entries.last().data + entries.last().size));
    const Entry &e = entries[i], &n = entries[j];
    const qint64 from = e.data + (left < 0 ? e.size / 2 : e.size - left);
    const QVector<qint64> ends{n.header + 30 + n.name.size(), n.data, n.data + 1, n.data + 45};
    const qint64 to = into >= 0 ? n.header + into : ends[-into - 1];
    a.remove(int(from), int(to - from));
    scanBytes(a);
    QVERIFY2(MailItemCount == intact, qPrintable(report()));
}

void EdgeDamageTest::copiedHeadJoinsMessageBody_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("at");     // bytes into the target's body text the copy is put
    QTest::addColumn<int>("taken");  // bytes of the copied message's body text the copy holds
    QTest::addColumn<bool>("directory");
    for (const char *target : {"Drafts/message_00000.xml", "Outlook PST/Inbox/message_00000.xml"}) {
        for (int at : {10, 500}) {
            for (int taken : {10, 200}) {
                for (bool directory : {true, false})
                    QTest::addRow("%s, %d bytes into its body, %d of the copy's%s", target, at, taken,
                                  directory ? "" : ", no directory")
                        << QByteArray(target) << at << taken << directory;
            }
        }
    }
}

void EdgeDamageTest::copiedHeadJoinsMessageBody()
{
    // Another message's header and the head of its text, cut inside its body, put into a message's
    // body: the message is read around them, and the copy's text joined to its tail (well-formed,
    // as both joints lie in body text) is no message of its own: its header's CRC-32 says so.
    QFETCH(QByteArray, target);
    QFETCH(int, at);
    QFETCH(int, taken);
    QFETCH(bool, directory);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 intact = MailItemCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const int t = indexWhere(entries, 0, [&](int k) { return entries[k].name.endsWith(target); });
    const int c = indexWhere(entries, 0, [&](int k) { return entries[k].name.endsWith("Drafts/message_00001.xml"); });
    QVERIFY(t >= 0 && c >= 0);
    const QByteArray body("<OPFMessageCopyBody xml:space=\"preserve\">");
    const int targetBody = a.indexOf(body, int(entries[t].data)) + body.size();
    const int copyBody = a.indexOf(body, int(entries[c].data)) + body.size();
    QVERIFY(targetBody > entries[t].data && copyBody > entries[c].data);
    const QByteArray copy = a.mid(int(entries[c].header), copyBody + taken - int(entries[c].header));
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    a.insert(targetBody + at, copy);
    scanBytes(a);
    QVERIFY2(MailItemCount == intact && !report().contains(QLatin1String("behind a damaged header")),
             qPrintable(report()));
}

void EdgeDamageTest::folderHeaderLostIntoStore_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("from");  // the folder header's byte the loss starts at
    QTest::addColumn<int>("into");  // bytes of the store's text lost with its header: its root's head
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (int from : {18, 26, 29, 31}) {
            for (int into : {1, 4, 11, 30})
                QTest::addRow("%s: folder header from byte %d, %d bytes of its text", store, from, into)
                    << QByteArray(store) << from << into;
        }
    }
}

void EdgeDamageTest::folderHeaderLostIntoStore()
{
    // Bytes lost from the folder entry before a store through the store's header into the head of
    // its root's start tag: what is left of the folder's header reads the store's text as its
    // name and extra, whose ZIP64 record is not there. Every item behind the lost tag is read.
    QFETCH(QByteArray, store);
    QFETCH(int, from);
    QFETCH(int, into);
    QByteArray a = sample();
    scanBytes(a);
    const QVector<qint64> intact{MailItemCount, ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const int i = indexWhere(entries, 1, [&](int k) { return entries[k].name.endsWith(store) && entries[k - 1].name.endsWith('/'); });
    QVERIFY(i >= 0);
    const qint64 at = entries[i - 1].header + from;
    a.remove(int(at), int(entries[i].data + into - at));
    scanBytes(a);
    const QVector<qint64> read{MailItemCount, ContactItemCount, CalendarItemCount, TaskItemCount, NotesItemCount};
    QVERIFY2(read == intact, qPrintable(report()));
}

void EdgeDamageTest::attachmentExtraWithoutDirectory_data()
{
    QTest::addColumn<int>("at");      // the byte of the entry's ZIP64 record the change starts at
    QTest::addColumn<int>("change");  // bytes put in (positive) or lost (negative)
    QTest::addColumn<int>("entry");   // which of the sample's attachments, in archive order; -1: its
                                      // first message, -2: its last
    // A zip (size 0x9240), two documents (0x11800 and 0xe400, their data starting with 0xd0) and a
    // PDF (0x23fff): a size byte or data byte of 0x80 or more moved into a size's top byte makes it
    // read as past the largest number.
    const std::pair<const char *, int> fields[] = {{"tag", 1},  {"length", 3}, {"size", 4},
                                                   {"size", 6}, {"size", 9},   {"compressed size", 12},
                                                   {"compressed size", 14}, {"compressed size", 19}};
    for (const auto &[field, at] : fields) {
        for (int change : {-1, -2, -5, -8, -16, 1, 7, 300, 3525, 40000}) {
            // A loss that reaches the data leaves its first bytes lost.
            if (at - change > 20)
                continue;
            for (int entry : {0, 2, 6, 7, -1, -2})
                QTest::addRow("%d bytes %s byte %d (%s) of %s %d", qAbs(change), change < 0 ? "lost from" : "put into",
                              at, field, entry < 0 ? "message" : "attachment", qAbs(entry))
                    << at << change << entry;
        }
    }
}

void EdgeDamageTest::attachmentExtraWithoutDirectory()
{
    // No directory, and bytes lost from or put into an entry's ZIP64 record: its sizes read from
    // there may be anything, even both past the largest number, but its CRC-32 finds its data
    // ending at the next header, however many bytes were put in before it.
    QFETCH(int, at);
    QFETCH(int, change);
    QFETCH(int, entry);
    QByteArray a;
    const QVector<Entry> attachments = attachmentsWithoutDirectory(&a);
    const QVector<Entry> entries = entriesOf(sample());
    const auto firstMessage = std::find_if(entries.begin(), entries.end(), isMessage);
    const auto lastMessage = std::find_if(entries.rbegin(), entries.rend(), isMessage);
    QVERIFY(entry < attachments.size() && firstMessage != entries.end());
    const Entry e = entry >= 0 ? attachments[entry] : entry == -1 ? *firstMessage : *lastMessage;
    const QByteArray data = a.mid(int(e.data), int(e.size));
    const qint64 extra = e.header + 30 + e.name.size();
    if (change < 0)
        a.remove(int(extra + at), -change);
    else
        a.insert(int(extra + at), QByteArray(change, '\0'));
    scanBytes(a);
    QVERIFY2(MailItemCount == 7, qPrintable(report()));
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes())
        found += n->pEntryName == e.name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    for (MailMLRC *m : mails())
        found += !m->bDamaged && bytesAt(a, m->llDataOffset, m->dwDataLength) == data;
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::mailLevelDamaged_data()
{
    QTest::addColumn<QVector<int>>("bytes");  // bytes of the name's mail level with a bit flipped
    QTest::addColumn<bool>("crc");            // a bit of the header's CRC-32 flipped too
    QTest::addColumn<bool>("size");           // and a bit of its ZIP64 record's second size and length
    QTest::addColumn<bool>("directory");
    const QVector<QVector<int>> levels = {{0}, {4, 20}, {5, 6, 13}, {1, 9, 16, 23}, {0, 1, 2, 3, 4}};
    for (const QVector<int> &bytes : levels) {
        for (bool crc : {false, true}) {
            for (bool size : {false, true}) {
                for (bool directory : {false, true})
                    QTest::addRow("%d bytes of the level%s%s, %s", int(bytes.size()), crc ? ", CRC-32" : "",
                                  size ? ", second size" : "", directory ? "directory kept" : "no directory")
                        << bytes << crc << size << directory;
            }
        }
    }
}

void EdgeDamageTest::mailLevelDamaged()
{
    // Bits flipped in a message header's name, within the exporter's mail level, and in its
    // CRC-32 and sizes: its text stands whole and is read so, filed under the archive's own level
    // (never under a folder no reader looks in) where at most 4 of the level's bytes changed.
    QFETCH(QVector<int>, bytes);
    QFETCH(bool, crc);
    QFETCH(bool, size);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const auto e = std::find_if(entries.begin(), entries.end(), isMessage);
    QVERIFY(e != entries.end() && e->name.startsWith("Local/com.microsoft.__Messages/"));
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    for (int k : bytes)
        a[int(e->header + 30 + 6 + k)] = char(a[int(e->header + 30 + 6 + k)] ^ 0x10);
    if (crc)
        a[int(e->header + 14)] = char(a[int(e->header + 14)] ^ 0x04);
    if (size) {
        const int extra = int(e->header + 30 + e->name.size());
        a[extra + 3] = char(a[extra + 3] ^ 0x01);
        a[extra + 15] = char(a[extra + 15] ^ 0x20);
    }
    scanBytes(a);
    QCOMPARE(mails().size(), 7);
    int read = 0;
    for (const MailMLRC *m : mails()) {
        if (m->llDataOffset < e->data || m->llDataOffset >= e->data + e->size)
            continue;
        ++read;
        QVERIFY2(!m->bDamaged && m->nNameLength > 0, qPrintable(report()));
        const QByteArray told = MailNamesTold.value(m->llNameOffset, bytesAt(a, m->llNameOffset, m->nNameLength));
        QVERIFY2(bytes.size() > 4 || told == e->name, qPrintable(report()));
    }
    QVERIFY2(read == 1, qPrintable(report()));
}

void EdgeDamageTest::zipDirectoryCopiedIntoDirectory_data()
{
    QTest::addColumn<int>("record");   // the record the copy is put before, from the directory's first
    QTest::addColumn<int>("records");  // the zip's own records copied; -1: all of them
    for (int record : {0, 25, 52}) {
        for (int records : {1, 4, -1})
            QTest::addRow("%d of a document's own records put before record %d", records, record) << record << records;
    }
}

void EdgeDamageTest::zipDirectoryCopiedIntoDirectory()
{
    // Records of a zip stored as an attachment (a document's parts) copied among the archive's
    // own: their names lie in none of its folders, and their headers, found by those names, stand
    // inside the attachment. The attachment stays whole; none of its parts is an entry.
    QFETCH(int, record);
    QFETCH(int, records);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 mails = MailItemCount, attachments = AttachmentNodeCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const auto zip = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) {
        return x.name.contains("__Attachments/") && x.size > 0 && a.mid(int(x.data), 4) == "PK\x03\x04";
    });
    QVERIFY(zip != entries.end());
    const QByteArray data = a.mid(int(zip->data), int(zip->size));
    const int own = data.indexOf("PK\x01\x02");
    int end = own;
    for (int k = 0; (records < 0 || k < records) && le<quint32>(data, end) == 0x02014B50; ++k)
        end += 46 + le<quint16>(data, end + 28) + le<quint16>(data, end + 30) + le<quint16>(data, end + 32);
    qint64 at = entries.last().data + entries.last().size;
    for (int i = 0; i < record; ++i)
        at += 46 + le<quint16>(a, at + 28) + le<quint16>(a, at + 30) + le<quint16>(a, at + 32);
    a.insert(int(at), data.mid(own, end - own));
    scanBytes(a);
    QVERIFY2(MailItemCount == mails, qPrintable(report()));
    QVERIFY2(AttachmentNodeCount == attachments, qPrintable(report()));
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes())
        found += n->pEntryName == zip->name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(found == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("word/")) == 0, qPrintable(report()));
}

void EdgeDamageTest::nameLostIntoExtraWithoutDirectory_data()
{
    QTest::addColumn<QByteArray>("part");  // the entry whose name loses bytes
    QTest::addColumn<int>("lost");         // bytes lost from its name
    QTest::addColumn<int>("from");         // the name's byte they are lost from; -1: its middle
    for (const char *part : {"/message_", "__Attachments/"}) {
        for (int lost : {1, 3, 9, 21})
            QTest::addRow("%s: %d bytes of its name lost", part, lost) << QByteArray(part) << lost << -1;
    }
    // A list's name, down to little more than its folder's head and ".xml"'s end, or to "Local/"
    // and the end of its own name.
    for (const char *part : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (int lost : {1, 3, 9, 11})
            QTest::addRow("%s: %d bytes of its name lost", part, lost) << QByteArray(part) << lost << -1;
        for (int lost : {2, 6, 10})
            QTest::addRow("%s: %d bytes lost behind \"Local/\"", part, lost) << QByteArray(part) << lost << 6;
    }
}

void EdgeDamageTest::nameLostIntoExtraWithoutDirectory()
{
    // No directory, and bytes lost from a name whose length still counts them: the name takes
    // the first bytes of the ZIP64 record, its control bytes with them. The name ends at those;
    // the record behind it gives the sizes, and the CRC-32 verifies the data where it stands. A
    // list whose name kept too little to tell it is told by its root: none of its items is lost.
    QFETCH(QByteArray, part);
    QFETCH(int, lost);
    QFETCH(int, from);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, part.constData());
    QVERIFY(e);
    const QByteArray data = a.mid(int(e->data), int(e->size));
    a.truncate(int(entries.last().data + entries.last().size));
    const QVector<qint64> intact = intactStoreCounts(a);
    const int cut = from < 0 ? e->name.size() / 2 : from;
    a.remove(int(e->header + 30 + cut), lost);
    const QByteArray name = e->name.left(cut) + e->name.mid(cut + lost);
    scanBytes(a);
    if (part.endsWith(".xml")) {
        QVERIFY2(storeCounts() == intact, qPrintable(report()));
        return;
    }
    int found = 0;
    if (part == "/message_") {
        for (MailMLRC *m : mails())
            found += bytesAt(a, m->llDataOffset, m->dwEntrySize) == data && bytesAt(a, m->llNameOffset, m->nNameLength) == name;
    } else {
        for (FileOffsetNode *n : attachmentNodes())
            found += n->pEntryName == name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    }
    QVERIFY2(found == 1, qPrintable(report()));
}

void EdgeDamageTest::storeHeaderFieldsFlipped_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("fields");  // 1: its method, 2: and its name length, 3: and a byte of its name;
                                      // -n: n bytes of its name alone
    QTest::addColumn<bool>("directory");
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (int fields : {1, 2, 3, -1, -2, -4}) {
            for (bool directory : {true, false})
                QTest::addRow("%s: %d fields flipped, %s", store, fields, directory ? "directory kept" : "no directory")
                    << QByteArray(store) << fields << directory;
        }
    }
}

void EdgeDamageTest::storeHeaderFieldsFlipped()
{
    // Bits flipped in a store header's method (to one no zip writer uses), name length and name:
    // the header describes nothing, and the store's text behind it is read by its root element.
    // Bits flipped in its name alone: the name is the list's all the same.
    QFETCH(QByteArray, store);
    QFETCH(int, fields);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const Entry e = storeWithoutDirectory(store, directory, &a);
    QVERIFY(!e.name.isEmpty());
    const int h = int(e.header);
    // Bits of a list's name flipped: no other name comes near it, and its items are read.
    for (int k = 0; k < -fields; ++k)
        a[h + 31 + k * 6] = char(a[h + 31 + k * 6] ^ (k % 2 ? 0x80 : 0x20));
    if (fields > 0)
        a[h + 9] = char(a[h + 9] ^ 0x04);
    if (fields >= 2)
        a[h + 27] = char(a[h + 27] ^ 0x10);
    if (fields >= 3)
        a[h + 38] = char(a[h + 38] ^ 0x08);
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
}

void EdgeDamageTest::storeNameHoldsPutBytes_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("put");  // put into its header's name, a third of the way in
    QTest::addColumn<bool>("directory");
    QByteArray binary;
    for (int i = 0; i < 7; ++i)
        binary += char(0x81 + i * 29);
    const QByteArray text = sample().mid(1124214, 2751);  // a message's text, copied
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (const QByteArray &put : {binary, text.left(300), text}) {
            for (bool directory : {true, false})
                QTest::addRow("%s: %d bytes put in, %s", store, int(put.size()),
                              directory ? "directory kept" : "no directory")
                    << QByteArray(store) << put << directory;
        }
    }
}

void EdgeDamageTest::storeNameHoldsPutBytes()
{
    // Bytes put into a store header's name: its CRC-32 and sizes still stand, and its data is
    // found by them. The directory's record names it; without one, the head of the name and the
    // bytes right before the extra give the store's name back.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, put);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const Entry e = storeWithoutDirectory(store, directory, &a);
    QVERIFY(!e.name.isEmpty());
    a.insert(int(e.header + 30 + e.name.size() / 3), put);
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
}

void EdgeDamageTest::storeNameHoldsCopyCutByFileEnd_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("source");  // the attachment whose header and data's start are copied: a document, a zip
    QTest::addColumn<int>("part");    // bytes of its data copied
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (int source : {3, 1}) {
            for (int part : {600, 20000})
                QTest::addRow("%s: attachment %d's head and %d bytes", store, source, part)
                    << QByteArray(store) << source << part;
        }
    }
}

void EdgeDamageTest::storeNameHoldsCopyCutByFileEnd()
{
    // No directory, a copy of an attachment's header and data's start put into a store header's
    // name, and the file cut inside the store's text: the copied attachment runs past the file's
    // end, but the store's name's rest, its ZIP64 record and its text stand inside. Its whole items
    // are read, as many as with no copy put in.
    QFETCH(QByteArray, store);
    QFETCH(int, source);
    QFETCH(int, part);
    QByteArray a;
    const QVector<Entry> attachments = attachmentsWithoutDirectory(&a);
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, store.constData());
    QVERIFY(e);
    const QByteArray closes[] = {"</contact>", "</appointment>", "</task>", "</note>"};
    const QByteArray text = a.mid(int(e->data), int(e->size));
    int first = -1;
    for (const QByteArray &close : closes)
        first = first < 0 && text.contains(close) ? text.indexOf(close) + close.size() : first;
    QVERIFY(first > 0);
    const Entry &from = attachments[source];
    const QByteArray copy = a.mid(int(from.header), int(from.data - from.header + part));
    a.truncate(int(e->data + first + 10));
    const QVector<qint64> intact = intactStoreCounts(a);
    a.insert(int(e->header + 30 + e->name.size() / 3), copy);
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
}

void EdgeDamageTest::directoryMovedAsMuchAsLost_data()
{
    QTest::addColumn<int>("message");  // the message bytes are put in front of
    QTest::addColumn<int>("record");   // the record as many bytes are lost from, 20 bytes into it
    QTest::addColumn<int>("bytes");
    for (int message : {0, 3, 5}) {
        for (int record : {0, 2, 5}) {
            for (int bytes : {1, 5, 40})
                QTest::addRow("%d bytes put before message %d, lost from record %d", bytes, message, record)
                    << message << record << bytes;
        }
    }
}

void EdgeDamageTest::directoryMovedAsMuchAsLost()
{
    // Bytes put in before an entry and as many lost among the directory's records: the end
    // record still adds up, but the directory starts later than it says. The last entry runs on
    // to the first record, and its CRC-32 verifies there: it is whole, not cut.
    QFETCH(int, message);
    QFETCH(int, record);
    QFETCH(int, bytes);
    TestArchiveBuilder b;
    for (int i = 0; i < 6; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1 ").arg(i).repeated(40);
        m.messageId = QStringLiteral("id-%1@example.com").arg(i);
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i), OlmXml::emails({m}));
    }
    const QVector<TestArchiveBuilder::Entry> &entries = b.entries();
    QByteArray a = b.finish();
    qint64 at = entries.last().dataOffset + entries.last().size;
    for (int i = 0; i < record; ++i)
        at += 46 + le<quint16>(a, at + 28) + le<quint16>(a, at + 30) + le<quint16>(a, at + 32);
    QVERIFY(le<quint32>(a, at) == 0x02014B50);
    a.remove(int(at + 20), bytes);
    a.insert(int(entries[message].headerOffset), QByteArray(bytes, 'j'));
    scanBytes(a);
    int whole = 0;
    for (MailMLRC *m : mails())
        whole += !m->bDamaged && m->dwDataLength == m->dwEntrySize;
    QVERIFY2(whole == 6, qPrintable(report()));
}

void EdgeDamageTest::zerosBehindEndRecord_data()
{
    QTest::addColumn<int>("zeros");
    QTest::addColumn<bool>("moved");  // and bytes put in before the first message: only the directory
                                      // knows where its records' headers went
    for (int zeros : {1, 1000, 65535, 65536 + 22, 70000, 300000}) {
        for (bool moved : {false, true})
            QTest::addRow("%d NULs behind the end record%s", zeros, moved ? ", headers moved" : "") << zeros << moved;
    }
}

void EdgeDamageTest::zerosBehindEndRecord()
{
    // A copy padded with NULs to a block's size, further than an end record's comment reaches:
    // the end record is still found behind them, and the directory read. The NULs hold nothing.
    QFETCH(int, zeros);
    QFETCH(bool, moved);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const Entry *first = firstNamed(entries, "/message_");
    QVERIFY(first);
    if (moved)
        a.insert(int(first->header), QByteArray(40, 'x'));
    a += QByteArray(zeros, '\0');
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead + EntriesReadElsewhere, QStringLiteral("The archive ends")) == 0,
             qPrintable(report()));
}

void EdgeDamageTest::directoryFarMovedAndDamaged_data()
{
    QTest::addColumn<int>("lost");  // bytes lost before the directory, from the first message's header on
    QTest::addColumn<int>("put");   // NULs put in among its records, two thirds of the way in; negative:
                                    // bytes lost up to 16 bytes into the record of the last message lost
    QTest::addColumn<int>("cut");   // >= 0: the bytes put in are random, at this byte of that record's fields
    for (int lost : {1000, 70000, 200000}) {
        for (int put : {100, 84193, -16, -39})
            QTest::addRow("%d bytes lost before it, %d put in", lost, put) << lost << put << -1;
    }
    for (int lost : {1000, 70000}) {
        for (int cut : {4, 16, 31, 40, 46}) {
            for (int put : {17, 290})
                QTest::addRow("%d bytes lost before it, %d put in at byte %d of a lost message's record", lost, put, cut)
                    << lost << put << cut;
        }
    }
}

void EdgeDamageTest::directoryFarMovedAndDamaged()
{
    // Whole entries lost before the directory and bytes put in among its records: its size no
    // longer holds, and its first records stand further back than where its end record places
    // it. Every record is read from its first on: each message is read, or named as lost.
    QFETCH(int, lost);
    QFETCH(int, put);
    QFETCH(int, cut);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const qint64 directory = entries.last().data + entries.last().size;
    const int end = a.lastIndexOf("PK\x05\x06");
    const Entry *first = firstNamed(entries, "/message_");
    QVERIFY(first && first->header + lost < directory);
    // The record of the last message whose header is lost.
    const Entry *last = first;
    for (const Entry &e : entries)
        last = isMessage(e) && e.header < first->header + lost ? &e : last;
    const int record = a.indexOf(last->name, int(directory)) - 46;
    QVERIFY(record > directory);
    if (cut >= 0) {
        a.insert(record + cut, randomBytes(put, quint32(lost + cut)));
    } else if (put >= 0) {
        a.insert(int(directory + (end - directory) * 2 / 3), QByteArray(put, '\0'));
    } else {
        // The record's signature and first fields go: only its name still names the lost message.
        a.remove(record + 16 + put, -put);
    }
    a.remove(int(first->header), lost);
    scanBytes(a);
    for (const Entry &e : entries) {
        if (!isMessage(e))
            continue;
        bool read = false;
        for (MailMLRC *m : mails())
            read = read || bytesAt(a, m->llNameOffset, m->nNameLength) == e.name;
        QVERIFY2(read || linesWith(EntriesNotRead, QString::fromUtf8(e.name)) > 0,
                 qPrintable(e.name + "\n" + report()));
    }
}

void EdgeDamageTest::lostInTwoPlaces_data()
{
    QTest::addColumn<int>("first");   // the entry in the middle of whose data the first loss starts
    QTest::addColumn<int>("lost");    // its bytes
    QTest::addColumn<int>("second");  // the entry at (or near) whose edge the second loss starts
    QTest::addColumn<bool>("end");    // 30 bytes before its data ends, else where its header starts
    QTest::addColumn<int>("bytes");   // the second loss's bytes; 0: up to 16 bytes into the next header
    const QVector<Entry> entries = entriesOf(sample());
    const Entry *calendar = firstNamed(entries, "Calendar.xml");
    QVERIFY(calendar);
    // From a store before the first message, a message or an attachment; then at one of the
    // next few entries behind that loss.
    for (int f = 0; f < entries.size(); ++f) {
        if (entries[f].size == 0 || entries[f].header < calendar->header)
            continue;
        for (int lost : {100000, 250000}) {
            const qint64 to = entries[f].data + entries[f].size / 2 + lost;
            int behind = 0;
            for (int k = 0; k + 1 < entries.size() && behind < 5; ++k) {
                if (entries[k].header <= to || entries[k].size == 0)
                    continue;
                ++behind;
                for (bool end : {false, true}) {
                    for (int bytes : {1, 23, 0}) {
                        const QByteArray second =
                            bytes > 0 ? QByteArray::number(bytes) + " bytes" : "bytes into the next header";
                        QTest::addRow("%d bytes lost from %s, then %s from %s of %s", lost,
                                      entries[f].name.constData(), second.constData(),
                                      end ? "the data end" : "the header", entries[k].name.constData())
                            << f << lost << k << end << bytes;
                    }
                }
            }
        }
    }
}

void EdgeDamageTest::lostInTwoPlaces()
{
    // Bytes lost in two places: the directory moved by both losses, the entries between them by
    // the first only, so records between them taken as moved by the whole shift sort among records
    // that were not. Every message and attachment whose header and data still stand is read whole
    // under its name.
    QFETCH(int, first);
    QFETCH(int, lost);
    QFETCH(int, second);
    QFETCH(bool, end);
    QFETCH(int, bytes);
    const QByteArray whole = sample();
    const QVector<Entry> entries = entriesOf(whole);
    const qint64 from1 = entries[first].data + entries[first].size / 2;
    const Entry &s = entries[second];
    const qint64 from2 = end ? s.data + s.size - 30 : s.header;
    const qint64 lost2 = bytes > 0 ? bytes : entries[second + 1].header + 16 - from2;
    QVERIFY(from1 + lost < from2);
    QByteArray a = whole;
    a.remove(int(from2), int(lost2));
    a.remove(int(from1), lost);
    const auto stands = [&](const Entry &x) {
        const qint64 to = x.data + x.size;
        return !(x.header < from1 + lost && to > from1) && !(x.header < from2 + lost2 && to > from2);
    };
    const auto moved = [&](qint64 at) {
        return at - (at >= from1 + lost ? lost : 0) - (at >= from2 + lost2 ? lost2 : 0);
    };
    scanBytes(a);
    for (const Entry &x : entries) {
        if (x.size > 0 && stands(x) && (isMessage(x) || x.name.contains("__Attachments/")))
            QVERIFY2(timesReadWhole(x, whole.mid(int(x.data), int(x.size)), a, moved(x.data)) == 1,
                     qPrintable(x.name + "\n" + report()));
    }
}

void EdgeDamageTest::lostFromRepeatedFolder_data()
{
    QTest::addColumn<int>("first");   // bytes lost before: 514 from the calendar header's name length, 60 of its data
    QTest::addColumn<int>("folder");  // which of the folder entries of one name the second loss starts at
    QTest::addColumn<int>("into");    // where it ends: back from the next data entry's name end, or into its extra
    QTest::addColumn<bool>("copied");  // the directory holds that folder's record twice
    for (int first : {0, 514, 60}) {
        for (int folder : {0, 1, 2}) {
            for (int into : {-5, 3, 20})
                QTest::addRow("%d bytes lost first, then from the folder entry %d to %d bytes past the next name's end",
                              first, folder, into)
                    << first << folder << into << false;
        }
    }
    for (int folder : {0, 1, 2})
        QTest::addRow("514 bytes lost first, then from the folder entry %d, its record copied", folder)
            << 514 << folder << 3 << true;
}

void EdgeDamageTest::lostFromRepeatedFolder()
{
    // Bytes lost from one of the folder entries the exporter writes many of by one name, into the
    // next entry's name or extra, and bytes lost before it at another distance: its record takes
    // no header another record of that name stands at, so the entry behind, its data whole, is
    // still placed by its data. Every message, attachment and item whose data stands is read.
    QFETCH(int, first);
    QFETCH(int, folder);
    QFETCH(int, into);
    QFETCH(bool, copied);
    const QByteArray whole = sample();
    const QVector<qint64> intact = intactStoreCounts(whole);
    const QVector<Entry> entries = entriesOf(whole);
    const Entry *calendar = firstNamed(entries, "Calendar.xml");
    QVERIFY(calendar);
    QVector<int> folders;
    for (int k = 0; k + 1 < entries.size(); ++k) {
        if (entries[k].name == "Accounts/" && entries[k].header >= calendar->data + calendar->size)
            folders << k;
    }
    QVERIFY(folders.size() > folder);
    int next = folders[folder] + 1;
    while (entries[next].size == 0)
        ++next;
    const qint64 from1 = first == 514 ? calendar->header + 26 : calendar->data + calendar->size / 2;
    const qint64 from2 = entries[folders[folder]].header;
    const qint64 lost2 = entries[next].header + 30 + entries[next].name.size() + into - from2;
    QByteArray a = whole;
    a.remove(int(from2), int(lost2));
    a.remove(int(from1), first);
    const auto moved = [&](qint64 at) { return at - (at >= from1 + first ? first : 0) - (at >= from2 + lost2 ? lost2 : 0); };
    // A copy of a record names the header its first names: neither is reported unread.
    int record = copied ? a.indexOf(QByteArray("PK\x01\x02"), int(moved(entries.last().data + entries.last().size))) : -1;
    while (record >= 0 && a.mid(record + 46, 9) != "Accounts/")
        record = a.indexOf(QByteArray("PK\x01\x02"), record + 4);
    if (copied && record > 0)
        a.insert(record, a.mid(record, 46 + 9 + 28));
    scanBytes(a);
    QVERIFY2(!copied || (record > 0 && linesWith(EntriesNotRead, QStringLiteral("\"Accounts/\"")) == 0),
             qPrintable(report()));
    for (const Entry &x : entries) {
        if (x.size > 0 && x.data >= from2 + lost2 && (isMessage(x) || x.name.contains("__Attachments/")))
            QVERIFY2(timesReadWhole(x, whole.mid(int(x.data), int(x.size)), a, moved(x.data)) == 1,
                     qPrintable(x.name + "\n" + report()));
    }
    // The calendar lost what the first loss took; every other kind is whole.
    QVector<qint64> counts = storeCounts();
    counts[2] = intact[2];
    QVERIFY2(counts == intact, qPrintable(report()));
}

void EdgeDamageTest::lossFromNameIntoMessageHeader_data()
{
    QTest::addColumn<int>("kept");  // bytes of the attachment's name left
    QTest::addColumn<int>("into");  // where the loss ends in the message's header, from its name's end
    for (int kept : {5, 40, 69})
        for (int into : {0, 8, 20})
            QTest::addRow("%d bytes of the name kept, lost to %d past the message's name", kept, into) << kept << into;
}

void EdgeDamageTest::lossFromNameIntoMessageHeader()
{
    // Bytes lost from an attachment's name into the header of the message behind it, the
    // directory kept: the message's record, placed by its data's CRC-32, names it, never what is
    // left of the attachment's name read at the record's length.
    QFETCH(int, kept);
    QFETCH(int, into);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const int k = indexWhere(entries, 0, [&](int j) {
        return j + 1 < entries.size() && entries[j].name.contains("__Attachments/") && entries[j].size > 0 && isMessage(entries[j + 1]);
    });
    QVERIFY(k >= 0);
    const Entry &message = entries[k + 1];
    const int from = int(entries[k].header + 30 + kept);
    a.remove(from, int(message.header + 30 + message.name.size() + into - from));
    scanBytes(a);
    int named = 0;
    for (const MailMLRC *m : mails()) {
        const QByteArray told = MailNamesTold.value(m->llNameOffset);
        named += (told.isEmpty() ? bytesAt(a, m->llNameOffset, m->nNameLength) : told) == message.name;
    }
    QVERIFY2(named == 1, qPrintable(report()));
    QVERIFY2(!report().contains(QString::fromUtf8(entries[k].name.left(kept)) + QLatin1Char('"')), qPrintable(report()));
}

void EdgeDamageTest::extraShiftedNextHeaderLost_data()
{
    QTest::addColumn<QByteArray>("part");  // of the entry's name
    QTest::addColumn<int>("shift");        // bytes put into its extra's ZIP64 record, or lost from it
    QTest::addColumn<int>("lost");         // bytes of the next entry lost from its header's signature on
    for (const char *part : {"__Attachments/", "/message_"})
        for (int shift : {1, 3, 4, -1, -2, -3, -4})
            for (int lost : {30, 300, 1000, 5000}) {
                // Not yet: bytes lost from an attachment's extra where only the next header's
                // fixed part went (that header is placed inside this data), or four of them.
                if ((lost == 30 && shift < 0) || (shift == -4 && QByteArray(part) == "__Attachments/"))
                    continue;
                QTest::addRow("%s, %d bytes %s its extra, %d of the next lost", part, qAbs(shift),
                              shift > 0 ? "put into" : "lost from", lost)
                    << QByteArray(part) << shift << lost;
            }
}

void EdgeDamageTest::extraShiftedNextHeaderLost()
{
    // A few bytes put into or lost from an entry's extra move its data, and the next entry's
    // header was lost too, so its data ends at no header: the directory's size and CRC-32 find it
    // that few bytes off, and it is read whole.
    QFETCH(QByteArray, part);
    QFETCH(int, shift);
    QFETCH(int, lost);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const int k = indexWhere(entries, 0, [&](int j) {
        return j + 1 < entries.size() && entries[j].name.contains(part) && entries[j].size > 0 && entries[j + 1].size > 300;
    });
    QVERIFY(k >= 0);
    const Entry &e = entries[k];
    a.remove(int(entries[k + 1].header), lost);
    const int extra = int(e.header + 30 + e.name.size() + 6);
    if (shift > 0)
        a.insert(extra, QByteArray(shift, '\x7f'));
    else
        a.remove(extra, -shift);
    scanBytes(a);
    const QByteArray data = sample().mid(int(e.data), int(e.size));
    QVERIFY2(timesReadWhole(e, data, a, e.data + shift) == 1, qPrintable(report()));
}

void EdgeDamageTest::storeHeadLostFromNameOn_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("item");  // the store's item start tag
    QTest::addColumn<int>("field");        // where in the header the loss starts: its name length, its extra length
    QTest::addColumn<int>("lost");
    const QList<QPair<QByteArray, QByteArray>> stores = {
        {"Contacts.xml", "<contact "}, {"Calendar.xml", "<appointment "}, {"Tasks.xml", "<task "}};
    for (const auto &store : stores) {
        for (int field : {27, 28}) {
            for (int lost : {437, 3171})
                QTest::addRow("%s: %d bytes lost from byte %d of its header", store.first.constData(), lost, field)
                    << store.first << store.second << field << lost;
        }
    }
}

void EdgeDamageTest::storeHeadLostFromNameOn()
{
    // Bytes lost from a store header's name or extra length on, its name, extra and the start of
    // its text with them: its CRC-32 and size still agree with its record, but its data does not
    // verify anywhere. What is left is read by its items: every item behind the loss is read.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, item);
    QFETCH(int, field);
    QFETCH(int, lost);
    QByteArray a = sample();
    const Entry e = storeWithoutDirectory(store, true, &a);
    QVERIFY(!e.name.isEmpty());
    const QByteArray text = a.mid(int(e.data), int(e.size));
    const qint64 cut = e.header + field + lost - e.data;  // into the text
    QVERIFY(cut > 0 && cut < text.size());
    const int behind = text.mid(int(cut)).count(item);
    a.remove(int(e.header + field), lost);
    scanBytes(a);
    const QVector<qint64> counts = storeCounts();
    const qint64 read = store == "Contacts.xml" ? counts[1] : store == "Calendar.xml" ? counts[2] : counts[3];
    QVERIFY2(read >= behind, qPrintable(QStringLiteral("%1 of %2\n").arg(read).arg(behind) + report()));
}

void EdgeDamageTest::storeNameTailLostAtFileEnd_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("item");  // the store's item start tag
    QTest::addColumn<int>("kept");         // of its name, from its end (negative)
    QTest::addColumn<int>("lost");         // bytes lost from there on: the name's tail, the extra, the text's start
    QTest::addColumn<bool>("cut");         // the file cut where the store's text ends (no directory either way)
    const QList<QPair<QByteArray, QByteArray>> stores = {{"Contacts.xml", "<contact "},
                                                         {"Calendar.xml", "<appointment "},
                                                         {"Tasks.xml", "<task "},
                                                         {"Notes.xml", "<note "}};
    for (const auto &store : stores) {
        for (int kept : {-1, -2}) {
            for (int lost : {60, 120}) {
                // The sample's one note starts 45 bytes into its text.
                for (const bool cut : {true, false}) {
                    if (store.first != "Notes.xml" || lost == 60)
                        QTest::addRow("%s: name's last %d bytes and %d in all lost%s", store.first.constData(), -kept,
                                      lost, cut ? ", the file cut at the text's end" : "")
                            << store.first << store.second << kept << lost << cut;
                }
            }
        }
    }
}

void EdgeDamageTest::storeNameTailLostAtFileEnd()
{
    // A store whose name lost its tail with the extra and its text's start, the file cut where
    // its text ends: its name is a list's a byte or two off, and its items are read as with any
    // other end; never kept whole as an attachment cut by the file's end.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, item);
    QFETCH(int, kept);
    QFETCH(int, lost);
    QFETCH(bool, cut);
    QByteArray a = sample();
    const Entry e = storeWithoutDirectory(store, false, &a);
    QVERIFY(!e.name.isEmpty());
    const QByteArray text = a.mid(int(e.data), int(e.size));
    const qint64 from = e.header + 30 + e.name.size() + kept;
    const int behind = text.mid(int(from + lost - e.data)).count(item);
    QVERIFY(behind > 0);
    if (cut)
        a.truncate(int(e.data + e.size));
    a.remove(int(from), lost);
    scanBytes(a);
    const QVector<qint64> counts = storeCounts();
    const int index = store == "Contacts.xml" ? 1 : store == "Calendar.xml" ? 2 : store == "Tasks.xml" ? 3 : 4;
    QVERIFY2(counts[index] >= behind, qPrintable(QStringLiteral("%1 of %2\n").arg(counts[index]).arg(behind) + report()));
    QVERIFY2(attachmentNodes().isEmpty() || QByteArray(attachmentNodes().last()->pEntryName) != e.name.left(e.name.size() + kept),
             qPrintable(report()));
}

void EdgeDamageTest::storeLostIntoNextName_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("close");  // the store's item end tag
    QTest::addColumn<int>("after");         // where the loss starts: bytes behind an item's end tag
    QTest::addColumn<int>("left");          // bytes of the next data entry's header left, back from its name's
                                            // end; -1: half its name, -2, -3, -4: its name and 9, 16 or 26 fixed bytes
    const QList<QPair<QByteArray, QByteArray>> stores = {
        {"Contacts.xml", "</contact>"}, {"Calendar.xml", "</appointment>"}, {"Tasks.xml", "</task>"}};
    for (const auto &store : stores) {
        for (int after : {0, 1, 40}) {
            for (int left : {8, 9, -1, -2, -3, -4})
                QTest::addRow("%s: from %d bytes behind an item, %d of the next header left", store.first.constData(),
                              after, left)
                    << store.first << store.second << after << left;
        }
    }
}

void EdgeDamageTest::storeLostIntoNextName()
{
    // Bytes lost from behind a store's item through the entries behind it into the next data
    // entry's name: that entry is placed by its record's CRC-32, and its header's remains start
    // where its name's tail does. The store's items before the loss are all read whole, and so is
    // the entry behind.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, close);
    QFETCH(int, after);
    QFETCH(int, left);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    int at = 0;
    while (at < entries.size() && !entries[at].name.endsWith(store))
        ++at;
    int next = at + 1;
    while (next < entries.size() && entries[next].size == 0)
        ++next;
    QVERIFY(next < entries.size());
    const QByteArray text = a.mid(int(entries[at].data), int(entries[at].size));
    const int end = text.lastIndexOf(close, text.lastIndexOf(close) - 1) + close.size();  // the last item but one
    const int whole = text.left(end).count(close);
    const Entry &n = entries[next];
    const qint64 from = entries[at].data + end + after;
    const int size = int(n.name.size());
    const qint64 to = n.header + 30 + size - (left == -1 ? size / 2 : left == -2 ? size + 9 : left == -3 ? size + 16
                                                                                : left == -4 ? size + 26
                                                                                             : left);
    a.remove(int(from), int(to - from));
    scanBytes(a);
    const QVector<qint64> counts = storeCounts();
    const int kind = store == "Contacts.xml" ? 1 : store == "Calendar.xml" ? 2 : 3;
    QVERIFY2(counts[kind] >= whole, qPrintable(QStringLiteral("%1 of %2\n").arg(counts[kind]).arg(whole) + report()));
    if (kind < 3)  // the tasks are followed by the notes, the others by an entry of no items counted here
        return;
    QVERIFY2(counts[4] == intact[4], qPrintable(report()));
}

void EdgeDamageTest::storeLostIntoAttachmentName_data()
{
    QTest::addColumn<int>("after");  // where the loss starts: bytes behind an item's end tag
    QTest::addColumn<int>("left");   // bytes of the attachment's name left
    for (int after : {0, 1, 40}) {
        for (int left : {13, 40, 59, 90})
            QTest::addRow("from %d bytes behind an item, %d bytes of the name left", after, left) << after << left;
    }
}

// Bytes lost from behind a list's item through the entries behind it into an attachment's long
// name: the attachment is placed by its record's CRC-32, and its header's remains start where its
// name's rest does, not a whole header's length before its data. The items before are kept.
void EdgeDamageTest::storeLostIntoAttachmentName()
{
    QFETCH(int, after);
    QFETCH(int, left);
    TestArchiveBuilder b;
    QVector<OlmXml::ContactItem> contacts;
    for (int i = 0; i < 12; ++i)
        contacts.append({QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i), QString(),
                         QStringLiteral("note %1").arg(i), QString()});
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), OlmXml::contacts(contacts));
    b.addDirectory(QStringLiteral("Local/Calendar/"));
    QVector<OlmXml::EventItem> events;
    for (int i = 0; i < 6; ++i)
        events.append({QStringLiteral("Event %1").arg(i), QString(), QString(), QStringLiteral("2020-01-0%1T10:00:00").arg(i + 1),
                       QStringLiteral("2020-01-0%1T11:00:00").arg(i + 1)});
    b.addEntry(QStringLiteral("Local/Calendar/Calendar.xml"), OlmXml::appointments(events));
    // Messages, each behind its attachment: the loss ends in the second attachment's name, and the
    // records behind it tell the directory moved by as much.
    QVector<int> attachments;
    for (int i = 0; i < 40; ++i) {
        const QString url = QStringLiteral("Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/"
                                           "C47D9489-D2CD-43FE-AE6A-AAF069E32E%1@example.com_0000")
                                .arg(i, 2, 10, QLatin1Char('0'));
        attachments.append(b.entries().size());
        b.addEntry(url, QByteArray(1200 + i, char('a' + i)));
        OlmXml::MailItem m;
        m.subject = QStringLiteral("With an attachment %1").arg(i);
        m.attachmentNames = QStringList{QStringLiteral("a%1.bin").arg(i)};
        m.attachmentUrls = QStringList{url};
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({m}));
    }
    QByteArray a = b.finish();
    const TestArchiveBuilder::Entry &store = b.entries()[0];
    const TestArchiveBuilder::Entry &att = b.entries()[attachments[1]];
    const QByteArray text = a.mid(int(store.dataOffset), int(store.size));
    const QByteArray close("</contact>");
    const int end = text.lastIndexOf(close, text.lastIndexOf(close) - 1) + close.size();
    const qint64 from = store.dataOffset + end + after;
    a.remove(int(from), int(att.headerOffset + 30 + att.nameBytes.size() - left - from));
    scanBytes(a);
    QVERIFY2(ContactItemCount == text.left(end).count(close), qPrintable(report()));
    QVERIFY2(MailItemCount >= 1, qPrintable(report()));
}

void EdgeDamageTest::lostIntoStoreAfterMovedEntry_data()
{
    QTest::addColumn<int>("junk");  // bytes put before the archive: the first entry is read by its record, moved
    QTest::addColumn<int>("item");  // the first whole contact behind the loss
    QTest::addColumn<int>("left");  // bytes of the contact before it left
    for (int junk : {0, 5}) {
        for (int item : {1, 4}) {
            for (int left : {1, 20, 100})
                QTest::addRow("%d bytes before, the loss ending %d bytes before contact %d", junk, left, item)
                    << junk << item << left;
        }
    }
}

// Bytes lost from inside the first list into the contacts behind it take the contacts' header,
// whose record still points into what is left of the text. That place bounds no item: the first
// whole contact behind the loss, open there, is read to its end, and so are the rest.
void EdgeDamageTest::lostIntoStoreAfterMovedEntry()
{
    QFETCH(int, junk);
    QFETCH(int, item);
    QFETCH(int, left);
    TestArchiveBuilder b;
    b.addEntry(QStringLiteral("Categories.xml"), OlmXml::categories({QStringLiteral("Red"), QStringLiteral("Blue")}));
    b.addDirectory(QStringLiteral("Local/Address Book/"));
    QVector<OlmXml::ContactItem> contacts;
    for (int i = 0; i < 12; ++i)
        contacts.append({QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i), QString(),
                         QStringLiteral("a note of some length, %1").arg(i).repeated(8), QString()});
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), OlmXml::contacts(contacts));
    QByteArray a = b.finish();
    const TestArchiveBuilder::Entry &categories = b.entries()[0];
    const TestArchiveBuilder::Entry &store = b.entries()[2];
    const QByteArray text = a.mid(int(store.dataOffset), int(store.size));
    int start = -1;
    for (int i = 0; i <= item; ++i)
        start = text.indexOf("<contact ", start + 1);
    const qint64 from = categories.dataOffset + categories.size / 2;
    a.remove(int(from), int(store.dataOffset + start - left - from));
    a.prepend(QByteArray(junk, 'J'));
    scanBytes(a);
    const int whole = text.mid(start).count("<contact ");
    QVERIFY2(ContactItemCount == whole, qPrintable(QStringLiteral("%1 of %2\n").arg(ContactItemCount).arg(whole) + report()));
    // Only the cut contact before them is named lost.
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("hold the end of")) <= 1, qPrintable(report()));
}

void EdgeDamageTest::nulsPutIntoMessageName_data()
{
    QTest::addColumn<int>("nuls");
    QTest::addColumn<int>("back");  // where: bytes back from the name's end (4: before ".xml")
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("inPlace");  // the NULs overwrite the name's bytes
    for (bool directory : {true, false}) {
        for (int nuls : {1, 2, 4}) {
            for (int back : {4, 7, 20})
                QTest::addRow("%d NULs %d bytes before the name's end%s", nuls, back, directory ? "" : ", no directory")
                    << nuls << back << directory << false;
        }
    }
    // Overwritten in place, the name's end is lost, not moved: the record names the message,
    // also where the zeros run on over its extra and text.
    for (int nuls : {1, 4, 300})
        QTest::addRow("%d NULs over the name's end", nuls) << nuls << 4 << true << true;
}

// NULs put into a message's name push its last bytes (".xml", or part of it) out of its length:
// it is still a message, read where its data's CRC-32 verifies, in the folder its name gives.
void EdgeDamageTest::nulsPutIntoMessageName()
{
    QFETCH(int, nuls);
    QFETCH(int, back);
    QFETCH(bool, directory);
    QFETCH(bool, inPlace);
    QByteArray a = sample();
    const qint64 mails = intactStoreCounts(a)[0];
    const Entry message = storeWithoutDirectory("Drafts/message_00001.xml", directory, &a);
    const int at = int(message.header + 30 + message.name.size() - back);
    if (inPlace)
        a.replace(at, nuls, QByteArray(nuls, '\0'));
    else
        a.insert(at, QByteArray(nuls, '\0'));
    scanBytes(a);
    QVERIFY2(MailItemCount == mails || nuls > back,
             qPrintable(QStringLiteral("%1 of %2\n").arg(MailItemCount).arg(mails) + report()));
    // Its record names it: no line by the name cut short.
    QVERIFY2(!inPlace || !report().contains(QString::fromUtf8(message.name.left(message.name.size() - 4)) + QLatin1Char('"')),
             qPrintable(report()));
}

void EdgeDamageTest::messageNameNamesNoMessage_data()
{
    QTest::addColumn<int>("at");  // from the name's start; negative: from its end
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("put");         // put into the name, else over its bytes
    QTest::addColumn<bool>("sameFolder");  // filed with its folder's other messages
    QTest::addColumn<bool>("directory");
    const QByteArray junk("#\xb7\xc4Z\x16\t\xc8\x01\x85", 9);
    // The name is "Local/com.microsoft.__Messages/Outlook PST/Drafts/message_00001.xml".
    const struct {
        const char *row;
        int at;
        QByteArray bytes;
        bool put, sameFolder;
    } rows[] = {
        {"junk put into the folder", 40, junk, true, true},
        {"text put into the folder", 40, "#T", true, true},
        {"text put into the file's name", -12, "ab", true, true},
        {"text put into .xml", -2, "#a", true, true},
        {"root folder and .xml flipped", 1, "kcal/com.microsoft.__Messages/Outlook PST/Drafts/message_00001.8", false, true},
        {"number and .xml flipped", -9, "q001.8", false, true},
        {"folder and .xml flipped", -21, "uts/message_00001.8", false, true},
        {"messages folder and .xml flipped", 22, "xessages/Outlook PST/Drafts/message_00001.x\x01", false, true},
        {"folder overwritten", 42, junk, false, false},
    };
    for (bool directory : {false, true}) {
        for (const auto &r : rows)
            QTest::addRow("%s%s", r.row, directory ? "" : ", no directory")
                << r.at << r.bytes << r.put << r.sameFolder << directory;
    }
}

// A message's name damaged so far that it names no message any more: its data still opens as a
// message's, so it is read, in the folder its damaged name still tells or else in Folder1.
void EdgeDamageTest::messageNameNamesNoMessage()
{
    QFETCH(int, at);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, put);
    QFETCH(bool, sameFolder);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const qint64 mails = intactStoreCounts(a)[0];
    const Entry message = storeWithoutDirectory("Drafts/message_00001.xml", directory, &a);
    const int from = int(message.header + 30 + (at >= 0 ? at : message.name.size() + at));
    if (put)
        a.insert(from, bytes);
    else
        a.replace(from, bytes.size(), bytes);
    scanBytes(a);
    QVERIFY2(MailItemCount == mails, qPrintable(QStringLiteral("%1 of %2\n").arg(MailItemCount).arg(mails) + report()));
    // Its folder holds three messages; no other holds more than one.
    QHash<qint64, int> inFolder;
    for (MailMLRC *m : ::mails())
        ++inFolder[m->llFolderId];
    const int most = *std::max_element(inFolder.cbegin(), inFolder.cend());
    // The directory's record gives an overwritten name back.
    QVERIFY2(most == (sameFolder || directory ? 3 : 2), qPrintable(report()));
    // The save files it by the name the scan told.
    const QByteArray told = MailNamesTold.value(message.header + 30);
    QVERIFY2(told.isEmpty() || told.contains("/Outlook PST/Drafts/") == sameFolder, told.constData());
}

void EdgeDamageTest::headerLostBytesPutBehind_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("kept");  // bytes of its header's extra that stand before its data
    QTest::addColumn<int>("put");   // random bytes put in between its data and the next header
    for (const char *entry : {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Inbox/message_00000.xml"}) {
        for (int kept : {0, 8}) {
            for (int put : {1, 16, 579, 5000, 70000})
                QTest::addRow("%s: header lost but %d bytes, %d put in behind", entry, kept, put)
                    << QByteArray(entry) << kept << put;
        }
    }
}

void EdgeDamageTest::headerLostBytesPutBehind()
{
    // An entry whose header is lost where the directory's record still names it, with bytes put
    // in behind its data: its data no longer ends at the next header, yet it is whole. Every item
    // in the archive is read.
    QFETCH(QByteArray, entry);
    QFETCH(int, kept);
    QFETCH(int, put);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, entry.constData());
    QVERIFY(e);
    a.insert(int(e->data + e->size), randomBytes(put, quint32(put * 7 + kept)));
    a.remove(int(e->header), int(e->data - e->header - kept));
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
}

void EdgeDamageTest::sizeBitFlippedWithoutDirectory_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<int>("at");        // the flipped byte in the header; -k: byte k of its ZIP64 record
    QTest::addColumn<bool>("written");  // the 32-bit sizes hold the sizes, not all ones
    QTest::addColumn<int>("bit");       // set where it was clear, cleared where it was set
    for (const char *part : {"/message_", "__Attachments/", "Contacts.xml", "Calendar.xml"}) {
        for (bool written : {false, true}) {
            const char *sizes = written ? "sizes written" : "sizes in the ZIP64 record";
            for (int bit : {0x04, 0x40}) {
                for (int at : {18, 19, 21, 22, 23})
                    QTest::addRow("%s, %s: bit %02x of its header's byte %d", part, sizes, bit, at)
                        << QByteArray(part) << at << written << bit;
                // Its usize (bytes 4 to 11 of the record) and its csize (12 to 19).
                for (int k : {4, 5, 11, 12, 13})
                    QTest::addRow("%s, %s: bit %02x of its ZIP64 record's byte %d", part, sizes, bit, k)
                        << QByteArray(part) << -k << written << bit;
            }
        }
    }
}

void EdgeDamageTest::sizeBitFlippedWithoutDirectory()
{
    // No directory, and one bit of a stored entry's size flipped: its other size, its CRC-32 and
    // the next header agree on where it ends, and it is read whole: every message, item and
    // attachment as in the intact archive, none called damaged.
    QFETCH(QByteArray, part);
    QFETCH(int, at);
    QFETCH(bool, written);
    QFETCH(int, bit);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    a.truncate(int(entries.last().data + entries.last().size));
    if (written) {
        for (const Entry &x : entries) {
            qToLittleEndian(quint32(x.size), a.data() + x.header + 18);
            qToLittleEndian(quint32(x.size), a.data() + x.header + 22);
        }
    }
    const QVector<qint64> intact = intactStoreCounts(a);
    const Entry *e = firstNamed(entries, part.constData());
    QVERIFY(e);
    const QByteArray data = a.mid(int(e->data), int(e->size));
    const qint64 flip = at >= 0 ? e->header + at : e->header + 30 + e->name.size() - at;
    a[int(flip)] = char(a[int(flip)] ^ bit);
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    for (const MailMLRC *m : mails()) {
        QVERIFY2(!m->bDamaged, qPrintable(report()));
        if (m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == e->name)
            QVERIFY2(bytesAt(a, m->llDataOffset, m->dwDataLength) == data, qPrintable(report()));
    }
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e->name)) == 0, qPrintable(report()));
    if (part == "__Attachments/") {
        const QList<FileOffsetNode *> nodes = attachmentNodes();
        QVERIFY2(std::count_if(nodes.begin(), nodes.end(),
                               [&](FileOffsetNode *n) {
                                   return n->pEntryName == e->name && bytesAt(a, n->llDataOffset, n->llSize) == data;
                               })
                     == 1,
                 qPrintable(report()));
    }
}

void EdgeDamageTest::cutCopyOfEntry_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<int>("place");  // where the copy is put in: entries after the copied one's start (negative: before)
    QTest::addColumn<int>("kept");   // of the copied entry's data: none, 1 byte, half, or all but 1 (-1)
    QTest::addColumn<bool>("directory");
    const QVector<Entry> entries = entriesOf(sample());
    for (const char *part : {"/message_", "__Attachments/", "Contacts.xml", "Calendar.xml"}) {
        const int index = int(firstNamed(entries, part) - entries.data());
        // Never before the first entry: bytes before an archive are a stub of their own.
        for (int place : {-2, -1, 1, 2, 5}) {
            for (int kept : {0, 1, 50, -1}) {
                for (const bool directory : {true, false}) {
                    if (index + place > 0)
                        QTest::addRow("%s: %s of its data copied %d entries %s it%s", part,
                                      kept == 0   ? "none"
                                      : kept == 1 ? "1 byte"
                                      : kept == 50 ? "half"
                                                   : "all but 1 byte",
                                      qAbs(place), place < 0 ? "before" : "after", directory ? "" : ", no directory")
                            << QByteArray(part) << place << kept << directory;
                }
            }
        }
    }
}

void EdgeDamageTest::cutCopyOfEntry()
{
    // A copy of an entry's header and the start of its data put in between two other entries (bytes
    // copied from elsewhere in the archive), the directory kept: the entry is read once, whole,
    // from its own place; the cut copy is named and not kept.
    QFETCH(QByteArray, part);
    QFETCH(int, place);
    QFETCH(int, kept);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    // Without a directory the walk meets a copy put before its entry with nothing to tell it by.
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    const Entry *e = firstNamed(entries, part.constData());
    QVERIFY(e);
    const int index = int(e - entries.data());
    QVERIFY(index + place >= 0 && index + place < entries.size());
    const qint64 size = kept == 0 ? 0 : kept == 1 ? 1 : kept == 50 ? e->size / 2 : e->size + kept;
    const qint64 at = entries[index + place].header;
    const qint64 copied = e->data - e->header + size;
    a.insert(int(at), a.mid(int(e->header), int(copied)));
    const QByteArray data = a.mid(int(at <= e->header ? e->data + copied : e->data), int(e->size));
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    // Without a directory, the one line is the archive's cut end.
    const QStringList notRead = EntriesNotRead.filter(QRegularExpression(QStringLiteral("^(?!The archive ends at byte)")));
    QVERIFY2(notRead.isEmpty(), qPrintable(report()));
    QCOMPARE(mails().size(), 7);
    int read = 0;
    for (const MailMLRC *m : mails()) {
        QVERIFY2(!m->bDamaged, qPrintable(report()));
        if (m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == e->name)
            read += bytesAt(a, m->llDataOffset, m->dwDataLength) == data;
    }
    for (FileOffsetNode *n : attachmentNodes())
        read += n->pEntryName == e->name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    if (part == "/message_" || part == "__Attachments/")
        QVERIFY2(read == 1, qPrintable(report()));
    // Without a directory a store's copies are weighed by their items, and a message cut to its
    // header holds none.
    const QRegularExpression named(QStringLiteral("a damaged copy of the|a copy of the header of the|is not whole"));
    QVERIFY2((EntriesNotRead + EntriesReadElsewhere).filter(named).size() == 1, qPrintable(report()));
}

namespace {

// The entry a copy is made of: an attachment whose data stand far past its header, or the first of part.
const Entry *movedEntry(const QVector<Entry> &entries, const QByteArray &part)
{
    if (part != "__Attachments/")
        return firstNamed(entries, part.constData());
    const auto e = std::find_if(entries.begin(), entries.end(), [](const Entry &x) { return x.name.endsWith("_0002"); });
    return e != entries.end() ? &*e : nullptr;
}

}  // namespace

void EdgeDamageTest::cutCopyBesideMovedEntry_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<int>("lost");   // bytes lost before the entry, in percent of its header and data
    QTest::addColumn<int>("gap");    // bytes between the loss and the entry's header
    QTest::addColumn<int>("place");  // where the copy is put in: entries after the copied one's start (negative: before)
    QTest::addColumn<int>("kept");   // of the copied entry's data: half, or all but 1 (-1)
    const QVector<Entry> entries = entriesOf(sample());
    for (const char *part : {"/message_", "__Attachments/", "Tasks.xml", "Notes.xml"}) {
        const Entry *e = movedEntry(entries, part);
        QVERIFY(e);
        const qint64 total = e->data + e->size - e->header;
        for (int lost : {60, 90, 150})
            for (int gap : {0, 700})
                for (int place : {-1, 1, 2, 5}) {
                    // Only where the archive holds that much before the entry, and never inside the loss.
                    const qint64 from = e->header - gap - total * lost / 100;
                    const qint64 at = entries[int(e - entries.data()) + place].header;
                    if (from < entries[1].header || (at < e->header && at > from - 30))
                        continue;
                    for (int kept : {50, -1})
                        QTest::addRow("%s: %d%% of it lost %d bytes before it, %s of it copied %d entries %s it",
                                      part, lost, gap, kept == 50 ? "half" : "all but 1 byte", qAbs(place),
                                      place < 0 ? "before" : "after")
                            << QByteArray(part) << lost << gap << place << kept;
                }
    }
}

void EdgeDamageTest::cutCopyBesideMovedEntry()
{
    // Bytes lost before an entry move it far from where its record places it, and a cut copy of
    // its header and data stands nearer that place: the record's entry is the one whose data
    // verify, read whole from its own place, never the cut copy.
    QFETCH(QByteArray, part);
    QFETCH(int, lost);
    QFETCH(int, gap);
    QFETCH(int, place);
    QFETCH(int, kept);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = movedEntry(entries, part);
    QVERIFY(e);
    const int index = int(e - entries.data());
    const qint64 total = e->data + e->size - e->header;
    const qint64 n = total * lost / 100, from = e->header - gap - n;
    const qint64 at = entries[index + place].header;
    const qint64 size = kept == 50 ? e->size / 2 : e->size + kept;
    const qint64 copied = e->data - e->header + size;
    const QByteArray data = a.mid(int(e->data), int(e->size));
    const QByteArray copy = a.mid(int(e->header), int(copied));
    a.remove(int(from), int(n));
    const qint64 put = at > from ? at - n : at;
    a.insert(int(put), copy);
    const qint64 dataAt = e->data - n + (put <= e->header - n ? copied : 0);
    QCOMPARE(a.mid(int(dataAt), int(e->size)), data);
    scanBytes(a);
    if (part.endsWith(".xml")) {
        const int store = part == "Tasks.xml" ? 3 : 4;
        QVERIFY2(storeCounts()[store] == intact[store], qPrintable(report()));
        return;
    }
    QVERIFY2(timesReadWhole(*e, data, a, dataAt) == 1, qPrintable(report()));
    int named = 0;
    for (const MailMLRC *m : mails())
        named += m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == e->name;
    for (FileOffsetNode *x : attachmentNodes())
        named += x->pEntryName == e->name;
    QVERIFY2(named == 1, qPrintable(report()));
}

void EdgeDamageTest::ownCopyPutIntoData_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<int>("share");       // where in the entry's data the copy goes, in percent (-1: its last byte)
    QTest::addColumn<bool>("neighbours");  // the copy holds the entries beside it too, or only the entry
    QTest::addColumn<int>("kept");         // bytes of the copy's own data missing from its end
    QTest::addColumn<bool>("directory");
    for (const char *part : {"/message_", "Contacts.xml", "Calendar.xml", "plain __Attachments/", "zip __Attachments/"})
        for (int share : {0, 50, -1})
            for (const bool neighbours : {false, true})
                for (int kept : {0, 1})
                    for (const bool directory : {true, false}) {
                        // Not yet, without a directory: a message's own text cut by a copy short
                        // of a byte (both are kept, neither whole); a zip whose data a copy short
                        // of a byte was put in front of (the copy is taken for the zip, and its
                        // own data for bytes between entries).
                        if (!directory && kept
                            && ((share > 0 && QByteArray(part) == "/message_")
                                || (share == 0 && QByteArray(part).startsWith("zip "))))
                            continue;
                        QTest::addRow("%s: into %s, %s%s%s", part, share == 0 ? "its first byte" : share < 0 ? "its last byte" : "its middle",
                                      neighbours ? "with the entries beside it" : "alone",
                                      kept ? ", the copy 1 byte short" : "", directory ? "" : ", no directory")
                            << QByteArray(part) << share << neighbours << kept << directory;
                    }
}

void EdgeDamageTest::ownCopyPutIntoData()
{
    // Bytes copied from around an entry put into its own data (a copy that wrote a stretch
    // twice): the copy holds the entry's header and whole data, which is read once, whole. A copy
    // short of a byte holds nothing whole: an attachment or store stays damaged, and nothing is
    // read twice; a message is read around it.
    QFETCH(QByteArray, part);
    QFETCH(int, share);
    QFETCH(bool, neighbours);
    QFETCH(int, kept);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    const int kind = part.startsWith("zip ") ? 1 : part.startsWith("plain ") ? 0 : -1;
    const Entry *e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) {
        return x.name.contains(part.mid(part.indexOf(' ') + 1)) && x.size > 0
            && (kind < 0 || (a.mid(int(x.data), 2) == "PK") == (kind == 1));
    });
    QVERIFY(e > entries.data() && e + 1 < entries.data() + entries.size());
    const QByteArray data = a.mid(int(e->data), int(e->size));
    const qint64 from = neighbours ? (e - 1)->header : e->header;
    const qint64 to = (neighbours ? (e + 1)->data + (e + 1)->size : e->data + e->size) - kept;
    const qint64 at = e->data + (share < 0 ? e->size - 1 : e->size * share / 100);
    a.insert(int(at), a.mid(int(from), int(to - from)));
    // Whether the entry's whole data stands anywhere: the copy's, or its own behind the copy.
    const int standing = a.contains(data) ? 1 : 0;
    scanBytes(a);
    int whole = 0;
    for (const MailMLRC *m : mails())
        whole += m->nNameLength > 0 && bytesAt(a, m->llNameOffset, m->nNameLength) == e->name && !m->bDamaged
            && mailBytes(a, *m, m->llDataOffset, m->dwDataLength) == data;
    int named = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        named += n->pEntryName == e->name;
        whole += n->pEntryName == e->name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    }
    // A copy short of a byte beside a damaged entry: neither is whole, and both may be kept.
    if (part.endsWith("__Attachments/"))
        QVERIFY2(whole == standing && (named == 1 || (!standing && named > 0)), qPrintable(report()));
    // A message's own bytes stand around the copy put into them: read so, it is whole once.
    if (part == "/message_") {
        QVERIFY2(whole == 1, qPrintable(report()));
        QVERIFY2(mails().size() == 7, qPrintable(report()));
    } else if (standing && !part.endsWith("__Attachments/")) {
        QVERIFY2(storeCounts() == intact, qPrintable(report()));
    }
}

void EdgeDamageTest::messageBehindHeaderWithoutCrc_data()
{
    QTest::addColumn<int>("field");  // where in the header the random bytes go
    QTest::addColumn<int>("put");    // how many
    QTest::addColumn<QByteArray>("data");  // what else befell the message's text
    for (int field : {10, 14, 26, 28})
        for (int put : {700, 21456})
            for (const char *data : {"intact", "copied bytes put in", "one byte changed"})
                QTest::addRow("%d bytes at %d, text %s", put, field, data) << field << put << QByteArray(data);
}

void EdgeDamageTest::messageBehindHeaderWithoutCrc()
{
    // Random bytes put into a message's header, the directory kept: where its text is read from
    // behind that header with no CRC-32 of its own, its record's size and CRC-32 still tell
    // whether the text is whole. Never a changed text read as if nothing could check it.
    QFETCH(int, field);
    QFETCH(int, put);
    QFETCH(QByteArray, data);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, "/message_");
    QVERIFY(e);
    const QByteArray whole = a.mid(int(e->data), int(e->size));
    const Entry *other = std::find_if(e + 1, entries.end(), [](const Entry &x) { return isMessage(x) && x.size > 2000; });
    QVERIFY(other != entries.end());
    if (data == "copied bytes put in")
        a.insert(int(e->data + e->size / 2), a.mid(int(other->data + 100), int(other->size - 200)));
    else if (data == "one byte changed")
        a[int(e->data + e->size / 2)] = char(a[int(e->data + e->size / 2)] ^ 0x20);
    a.insert(int(e->header + field), randomBytes(put, quint32(field + put)));
    scanBytes(a);
    const QList<const MailMLRC *> read = mailsNamed(a, e->name);
    for (const MailMLRC *m : read) {
        const bool same = bytesAt(a, m->llDataOffset, m->dwDataLength) == whole;
        // What the save checks: a text it knows damaged, or one it compares with a CRC-32.
        QVERIFY2(m->bDamaged || (m->dwCrc32 != 0 && m->dwEntrySize == m->dwDataLength), qPrintable(report()));
        if (data == "intact")
            QVERIFY2(same && !m->bDamaged && m->dwCrc32 == Crc32Update(0, whole.constData(), whole.size()),
                     qPrintable(report()));
    }
    QVERIFY2(read.size() == 1, qPrintable(report()));
}

// A copy of another message put behind the archive's end, its header's name damaged into this
// one's and its CRC-32 lost: the record's CRC-32 is the message's own, read whole where it stands;
// the copy's text, whole too, is not called damaged for failing it.
void EdgeDamageTest::anotherMessageUnderItsNameBehindTheEnd()
{
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, "/message_");
    QVERIFY(e);
    const Entry *other = std::find_if(e + 1, entries.end(), [](const Entry &x) { return isMessage(x); });
    QVERIFY(other != entries.end());
    QByteArray copy = a.mid(int(other->header), 30) + e->name
        + a.mid(int(other->header + 30 + other->name.size()), int(other->data + other->size - other->header - 30 - other->name.size()));
    copy[26] = char(e->name.size() & 0xFF);
    copy[27] = char(e->name.size() >> 8);
    copy.replace(14, 4, QByteArray(4, '\0'));
    a += copy;
    scanBytes(a);
    const QList<const MailMLRC *> read = mailsNamed(a, e->name);
    for (const MailMLRC *m : read) {
        QVERIFY2(!m->bDamaged, qPrintable(report()));
        if (m->llDataOffset == e->data)
            QVERIFY2(m->dwCrc32 != 0, qPrintable(report()));
    }
    QVERIFY2(read.size() == 2, qPrintable(report()));
}

void EdgeDamageTest::folderNameLostIntoLaterMessage_data()
{
    QTest::addColumn<int>("folder");   // the sample's entry whose name the loss starts in
    QTest::addColumn<int>("message");  // the later message whose header it ends in
    QTest::addColumn<int>("at");       // the name's byte the loss starts at
    QTest::addColumn<int>("kept");     // bytes left of the message's header, its ZIP64 record's last ones
    QTest::addColumn<bool>("earlier"); // and bytes lost before, from a folder's header into the calendar's data
    const int pairs[][2] = {{23, 25}, {15, 25}, {41, 43}, {46, 49}, {48, 49}, {48, 50}, {15, 31}, {23, 35}, {26, 39}, {40, 49}};
    for (const auto &pair : pairs) {
        for (int at : {0, 12}) {
            for (int kept : {0, 8, 16, 20}) {
                for (bool earlier : {false, true})
                    QTest::addRow("from entry %d's name byte %d to entry %d, %d bytes kept%s", pair[0], at, pair[1], kept,
                                  earlier ? ", the calendar's header lost too" : "")
                        << pair[0] << pair[1] << at << kept << earlier;
            }
        }
    }
}

void EdgeDamageTest::folderNameLostIntoLaterMessage()
{
    // Bytes lost from a folder entry's name into a later message's header, the directory whole:
    // the message's record, moved by the loss, names a place before the folder's header, which
    // stands where its own record says. The message's data, whole up to the next header, is read
    // by its record's CRC-32, and the folder's header is still its record's.
    QFETCH(int, folder);
    QFETCH(int, message);
    QFETCH(int, at);
    QFETCH(int, kept);
    QFETCH(bool, earlier);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry f = entries[folder], m = entries[message];
    QVERIFY(f.size == 0 && f.name.endsWith('/') && isMessage(m));
    const QByteArray data = a.mid(int(m.data), int(m.size));
    a.remove(int(f.header + 30 + at), int(m.data - kept - (f.header + 30 + at)));
    if (earlier)
        a.remove(int(entries[5].header + 13), int(entries[7].data - entries[5].header - 13) + 300);
    scanBytes(a);
    int whole = 0;
    for (const MailMLRC *r : mails())
        whole += !r->bDamaged && r->dwDataLength == quint32(m.size) && bytesAt(a, r->llDataOffset, r->dwDataLength) == data;
    QVERIFY2(whole == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(m.name)) == 0, qPrintable(report()));
    // The messages the loss spared are read, each once.
    for (int k = 0; k < entries.size(); ++k) {
        if (isMessage(entries[k]) && (k < folder || k > message))
            QVERIFY2(mailsNamed(a, entries[k].name).size() == 1, qPrintable(entries[k].name + "\n" + report()));
    }
}

void EdgeDamageTest::namesJoinedAcrossLoss_data()
{
    QTest::addColumn<QByteArray>("part");  // of the entry whose name took another's head
    QTest::addColumn<QByteArray>("head");  // what stands before the rest of its mail folder
    QTest::addColumn<bool>("joined");      // the archive's mail folder stands twice
    for (const char *part : {"/message_", "__Attachments/"})
        for (const char *head : {"Local/com.microsoft.__Messages/Sent It", "Local/com.microsoft.__Messages/Inbox/com.microsoft.__At",
                                 "Accounts/someone@example.com/com.microsoft.__Messages/Drafts/x", "Local/com.microsoft.__Mes"})
            QTest::addRow("%s behind \"%s\"", part, head) << QByteArray(part) << QByteArray(head)
                                                         << QByteArray(head).contains(".__Messages/");
}

void EdgeDamageTest::namesJoinedAcrossLoss()
{
    // Bytes lost from one entry's name into the next one's head, no directory: the header is
    // the first entry's, its name the first one's head and the second one's rest. Where the
    // mail folder stands twice, the rest names the entry, under the first one's root.
    QFETCH(QByteArray, part);
    QFETCH(QByteArray, head);
    QFETCH(bool, joined);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    a.truncate(int(entries.last().data + entries.last().size));
    const Entry *e = firstNamed(entries, part.constData());
    QVERIFY(e);
    const int marker = int(e->name.indexOf(".__Messages/"));
    const QByteArray name = head + e->name.mid(marker - 2);
    a.replace(int(e->header + 30), int(e->name.size()), name);
    qToLittleEndian<quint16>(quint16(name.size()), a.data() + e->header + 26);
    const qint64 data = e->data + name.size() - e->name.size();
    scanBytes(a);
    const QByteArray expected = joined ? head.left(int(head.indexOf(".__Messages/")) + 12) + e->name.mid(marker + 12) : name;
    if (part == "/message_") {
        int filed = 0;
        for (const MailMLRC *m : mails())
            filed += m->llDataOffset == data && MailNamesTold.value(m->llNameOffset, bytesAt(a, m->llNameOffset, m->nNameLength)) == expected;
        QVERIFY2(filed == 1, qPrintable(report()));
    } else {
        int named = 0;
        for (FileOffsetNode *n : attachmentNodes())
            named += n->llDataOffset == data && n->pEntryName == expected;
        QVERIFY2(named == 1, qPrintable(report()));
    }
}

void EdgeDamageTest::userFolderNamedLikeMailFolder()
{
    // A folder of the user's whose name ends as the archive's mail folder does, its folder entry
    // before its message, no directory: both names stand as they are.
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    a.truncate(int(entries.last().data + entries.last().size));
    const Entry *e = firstNamed(entries, "/message_");
    QVERIFY(e);
    const Entry *folder = e - 1;
    while (folder > entries.data() && !(folder->name.endsWith('/') && !folder->name.contains("__Attachments/")))
        --folder;
    QVERIFY(folder->name.endsWith('/') && folder->name.contains(".__Messages/"));
    const QByteArray own = folder->name + "foo.__Messages/";
    const QByteArray name = own + e->name.mid(e->name.lastIndexOf('/') + 1);
    // The later name first: the earlier one's offsets stay.
    a.replace(int(e->header + 30), int(e->name.size()), name);
    qToLittleEndian<quint16>(quint16(name.size()), a.data() + e->header + 26);
    a.replace(int(folder->header + 30), int(folder->name.size()), own);
    qToLittleEndian<quint16>(quint16(own.size()), a.data() + folder->header + 26);
    scanBytes(a);
    int filed = 0;
    for (const MailMLRC *m : mails())
        filed += MailNamesTold.value(m->llNameOffset, bytesAt(a, m->llNameOffset, m->nNameLength)) == name;
    QVERIFY2(filed == 1 && !report().contains(QStringLiteral("rest of another")), qPrintable(report()));
}

void EdgeDamageTest::messageEndIntoNext_data()
{
    QTest::addColumn<bool>("zeros");  // the bytes zeroed, else lost
    QTest::addColumn<int>("before");  // of the first message's data, from its end
    QTest::addColumn<int>("into");    // of the next message's data (-1: its header only)
    QTest::addColumn<bool>("directory");
    for (const bool zeros : {true, false}) {
        for (const int before : {1, 100, 2000}) {
            for (const int into : {-1, 0, 1000, 4000}) {
                for (const bool directory : {true, false})
                    QTest::addRow("%s from %d bytes before its end to %d into the next%s", zeros ? "zeroed" : "lost",
                                  before, into, directory ? "" : ", no directory")
                        << zeros << before << into << directory;
            }
        }
    }
}

void EdgeDamageTest::messageEndIntoNext()
{
    // Damage from a message's end over the next message's header: the rest of the next message
    // (its close tags) never becomes the end of the first, which would take its fields.
    QFETCH(bool, zeros);
    QFETCH(int, before);
    QFETCH(int, into);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const auto first = std::find_if(entries.begin(), entries.end() - 1,
                                    [](const Entry &e) { return isMessage(e) && isMessage(*(&e + 1)); });
    QVERIFY(first != entries.end() - 1);
    const Entry next = *(first + 1);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    const qint64 from = first->data + first->size - before;
    const qint64 to = into < 0 ? next.data : next.data + into;
    QVERIFY(to < next.data + next.size);
    if (zeros)
        a.replace(int(from), int(to - from), QByteArray(int(to - from), '\0'));
    else
        a.remove(int(from), int(to - from));
    const QByteArray nextId = bytesAt(a, a.indexOf("<OPFMessageCopyMessageID", int(from)), 120);
    scanBytes(a);
    for (const MailMLRC *m : mails()) {
        if (m->nNameLength <= 0 || bytesAt(a, m->llNameOffset, m->nNameLength) != first->name)
            continue;
        QVERIFY2(m->llDataOffset + m->dwDataLength <= first->data + first->size, qPrintable(report()));
        QVERIFY2(!bytesAt(a, m->llDataOffset, m->dwDataLength).contains(nextId), qPrintable(report()));
    }
}

void EdgeDamageTest::attachmentNameHeadWithDirectory_data()
{
    QTest::addColumn<int>("before");  // entries before the attachment whose header the loss starts in
    QTest::addColumn<int>("at");      // the field it starts in
    QTest::addColumn<int>("name");    // bytes of the attachment's name lost, as above
    QTest::addColumn<bool>("zip");
    for (int before : {0, 1, 3}) {
        for (int at : {0, 8, 26}) {
            for (int name : {7, 30, -1, -2}) {
                for (bool zip : {false, true})
                    QTest::addRow("from byte %d of the header %d entries before, %s of the name, a %s", at, before,
                                  name == -1   ? "all but the last part"
                                  : name == -2 ? "all and the last part's first byte"
                                               : qPrintable(QStringLiteral("%1 bytes").arg(name)),
                                  zip ? "zip" : "document")
                        << before << at << name << zip;
            }
        }
    }
}

void EdgeDamageTest::attachmentNameHeadWithDirectory()
{
    // Bytes lost from a header (the attachment's, or one a few entries before it) through the
    // head of the attachment's name, the directory kept: the record whose name ends with the
    // rest, and whose size and CRC-32 the data has, gives the attachment its whole name.
    QFETCH(int, before);
    QFETCH(int, at);
    QFETCH(int, name);
    QFETCH(bool, zip);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const int index = int(std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.header == e.header; })
                          - entries.begin());
    QVERIFY(index >= before);
    const QByteArray data = a.mid(int(e.data), int(e.size));
    const int lostOfName = name == -1 ? e.name.lastIndexOf('/') - 3 : name == -2 ? e.name.lastIndexOf('/') + 2 : name;
    const qint64 from = entries[index - before].header + at;
    a.remove(int(from), int(e.header + 30 + lostOfName - from));
    scanBytes(a);
    int found = 0;
    for (FileOffsetNode *n : attachmentNodes())
        found += n->pEntryName == e.name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(found == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e.name)) == 0, qPrintable(report()));
}

void EdgeDamageTest::messageNameRunsIntoText_data()
{
    QTest::addColumn<int>("from");  // the byte of the message's name the loss starts at
    QTest::addColumn<int>("into");  // bytes of its text lost with the rest of the name and the extra
    QTest::addColumn<bool>("directory");
    for (int from : {6, 20, 45}) {
        for (int into : {40, 90, 200, 600}) {
            for (bool directory : {false, true})
                QTest::addRow("from byte %d of the name, %d bytes of its text, %s", from, into,
                              directory ? "directory kept" : "no directory")
                    << from << into << directory;
        }
    }
}

void EdgeDamageTest::messageNameRunsIntoText()
{
    // Bytes lost from a message's name through the start of its text: the name read by its length
    // runs on into the text's markup. That is no attachment of a strange name, silently kept and
    // never saved: the message's loss is named, and the other messages are read.
    QFETCH(int, from);
    QFETCH(int, into);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, "/message_");
    QVERIFY(e);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    a.remove(int(e->header + 30 + from), int(e->data - e->header - 30 - from + into));
    scanBytes(a);
    QVERIFY2(MailItemCount >= 6, qPrintable(report()));
    bool named = !EntriesNotRead.isEmpty();
    for (const MailMLRC *m : mails())
        named = named || m->bDamaged;
    QVERIFY2(named, qPrintable(report()));
    for (FileOffsetNode *n : attachmentNodes())
        QVERIFY2(!olm::nameRunsIntoMarkup(QByteArray(n->pEntryName)), n->pEntryName);
}

void EdgeDamageTest::bytesAfterEndRecords_data()
{
    QTest::addColumn<QByteArray>("part");  // the entry copied behind the end records; empty: none
    QTest::addColumn<int>("kept");         // of its data: none, 1 byte, half, all but 1 (-1), all (100)
    QTest::addColumn<int>("text");         // bytes of text put before the copy
    QTest::addColumn<bool>("inside");      // the copy put into the directory instead
    for (int text : {0, 70000}) {
        if (text > 0)
            QTest::addRow("%d bytes of text behind the end records", text) << QByteArray() << 0 << text << false;
        for (const char *part : {"/message_", "__Attachments/", "Contacts.xml"}) {
            for (int kept : {0, 1, 50, -1, 100})
                QTest::addRow("%s: %s of its data copied behind %d bytes of text after the end records", part,
                              kept == 0    ? "none"
                              : kept == 1  ? "1 byte"
                              : kept == 50 ? "half"
                              : kept == 100 ? "all"
                                           : "all but 1 byte",
                              text)
                    << QByteArray(part) << kept << text << false;
        }
    }
    for (int kept : {1, 50, -1})
        QTest::addRow("a message with %d%% of its data copied into the directory", kept) << QByteArray("/message_")
                                                                                      << kept << 0 << true;
}

void EdgeDamageTest::bytesAfterEndRecords()
{
    // Bytes added behind a whole archive's end records (a copy of some of its entries, text past
    // the reach of the end record's search) hide its directory: every entry is still read once,
    // whole, a cut copy is named and not kept, and the save is no cut archive's.
    QFETCH(QByteArray, part);
    QFETCH(int, kept);
    QFETCH(int, text);
    QFETCH(bool, inside);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const qint64 end = a.size();
    QByteArray data;
    if (!part.isEmpty()) {
        const Entry *e = firstNamed(entries, part.constData());
        QVERIFY(e);
        const qint64 size = kept == 0 ? 0 : kept == 1 ? 1 : kept == 50 ? e->size / 2 : e->size + (kept < 0 ? kept : 0);
        const QByteArray copy = a.mid(int(e->header), int(e->data - e->header + size));
        data = a.mid(int(e->data), int(e->size));
        const qint64 records = entries.last().data + entries.last().size;
        if (inside)
            a.insert(int(records + (end - records) / 3), copy);
        else
            a += QByteArray(text, 'x') + copy;
    } else {
        a += QByteArray(text, 'x');
    }
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    QVERIFY2(EntriesNotRead.isEmpty(), qPrintable(report()));
    for (const MailMLRC *m : mails())
        QVERIFY2(!m->bDamaged, qPrintable(report()));
    for (FileOffsetNode *n : attachmentNodes())
        QVERIFY2(!n->bSizeCut && !n->bCompressed
                     && n->dwCrc32 == Crc32Update(0, a.constData() + n->llDataOffset, int(n->llSize)),
                 qPrintable(report()));
    if (!inside) {
        QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("Archive offsets %1 to %2: %3 bytes after the archive's end records")
                                                     .arg(end)
                                                     .arg(a.size())
                                                     .arg(a.size() - end))
                     == 1,
                 qPrintable(report()));
    }
    if (!part.isEmpty() && kept > 0 && kept != 100)
        QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("a damaged copy of the entry")) == 1, qPrintable(report()));
    // The copied entry is read from its own place, and a cut copy of it not at all.
    int read = 0;
    for (const MailMLRC *m : mails())
        read += bytesAt(a, m->llDataOffset, m->dwDataLength) == data;
    for (FileOffsetNode *n : attachmentNodes())
        read += bytesAt(a, n->llDataOffset, n->llSize) == data;
    if (part == "/message_" || part == "__Attachments/")
        QVERIFY2(kept == 100 ? read >= 1 : read == 1, qPrintable(report()));
}

void EdgeDamageTest::storeNameRunsIntoItem_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("item");  // its items' start tag
    QTest::addColumn<int>("at");           // where the third item's start tag lands: -1, -2 from the data, else from the name
    QTest::addColumn<bool>("directory");
    const QVector<QPair<QByteArray, QByteArray>> stores = {{"Contacts.xml", "<contact "},
                                                           {"Calendar.xml", "<appointment "},
                                                           {"Tasks.xml", "<task "}};
    for (const auto &store : stores) {
        for (int at : {0, 1, 10, 20, -2, -1}) {
            for (bool directory : {false, true})
                QTest::addRow("%s: the third item's start tag at %s %d, %s", store.first.constData(),
                              at < 0 ? "data -" : "name +", qAbs(at), directory ? "directory kept" : "no directory")
                    << store.first << store.second << at << directory;
        }
    }
}

void EdgeDamageTest::storeNameRunsIntoItem()
{
    // Bytes lost from a store's name on into its third item: the item's start tag stands in what
    // the header's lengths call its name or extra. That item and all after it are read; only the
    // two lost whole are not.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, item);
    QFETCH(int, at);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, store.constData());
    QVERIFY(e);
    const QByteArray text = a.mid(int(e->data), int(e->size));
    int third = -1;
    for (int i = 0; i < 3 && (i == 0 || third >= 0); ++i)
        third = text.indexOf(item, third + 1);
    QVERIFY(third > 0);
    const int items = text.count(item);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    const qint64 name = e->header + 30;
    const qint64 lands = at >= 0 ? name + at : e->data + at;
    const qint64 from = qMin<qint64>(name + 6, lands);
    a.remove(int(from), int(e->data + third - lands));
    scanBytes(a);
    const qint64 read = store == "Contacts.xml" ? ContactItemCount
        : store == "Calendar.xml"               ? CalendarItemCount
                                                : TaskItemCount;
    QVERIFY2(read == items - 2, qPrintable(QStringLiteral("%1 of %2\n").arg(read).arg(items) + report()));
}

void EdgeDamageTest::attachmentHeaderLostButNameTail_data()
{
    QTest::addColumn<int>("left");  // bytes of the name left before its ZIP64 record
    QTest::addColumn<bool>("zip");
    for (int left : {1, 2, 5, 12, 19, 40})
        for (bool zip : {false, true})
            QTest::addRow("%d bytes of its name left, a %s", left, zip ? "zip" : "document") << left << zip;
}

void EdgeDamageTest::attachmentHeaderLostButNameTail()
{
    // No directory, and an attachment's header lost but for its name's last bytes and its ZIP64
    // record: the record's sizes end its data at the next entry, and its message names it by the
    // name that ends so. It is read whole, under that name.
    QFETCH(int, left);
    QFETCH(bool, zip);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    const qint64 nameEnd = e.header + 30 + e.name.size();
    a.remove(int(e.header), int(nameEnd - left - e.header));
    scanBytes(a);
    int read = 0;
    for (FileOffsetNode *n : attachmentNodes())
        read += n->pEntryName == e.name && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(read == 1, qPrintable(report()));
}

void EdgeDamageTest::attachmentNameFlippedWithoutDirectory_data()
{
    QTest::addColumn<QVector<int>>("flips");  // header bytes flipped; at or past 30 inside the name
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("named");  // read under its whole name
    // The head of its name damaged: the rest, which its message lists, gives the whole name, as
    // does a rest whose last 24 bytes or more, its number among them, end a listed name. Flips
    // further on leave a name no list gives: it is read whole under the name it has, never under
    // the name of another attachment a byte or two away.
    const QVector<std::tuple<const char *, QVector<int>, bool>> rows = {
        {"the name's second byte", {31}, true},
        {"a byte in its folder", {47}, false},
        {"a byte in its id", {115}, false},
        {"three in the name", {31, 39, 115}, true},
        {"the method and three in the name", {9, 47, 108, 119}, false},
        {"the size and two in the name", {25, 40, 75}, false},
        {"its number", {-2}, false},
    };
    for (const auto &[what, flips, named] : rows) {
        for (bool zip : {false, true})
            QTest::addRow("%s, a %s", what, zip ? "zip" : "document") << flips << zip << named;
    }
}

void EdgeDamageTest::attachmentNameFlippedWithoutDirectory()
{
    QFETCH(QVector<int>, flips);
    QFETCH(bool, zip);
    QFETCH(bool, named);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    for (int at : flips) {
        // Negative: from the name's end.
        const qint64 byte = e.header + (at < 0 ? 30 + e.name.size() + at : at);
        QVERIFY(byte < e.header + 30 + e.name.size());
        a[int(byte)] = char(a[int(byte)] ^ 0x01);
    }
    QSet<QByteArray> names;
    for (const Entry &x : entriesOf(sample()))
        names.insert(x.name);
    scanBytes(a);
    int kept = 0, whole = 0, other = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (bytesAt(a, n->llDataOffset, n->llSize) != data)
            continue;
        ++kept;
        whole += e.name == n->pEntryName;
        other += e.name != n->pEntryName && names.contains(QByteArray(n->pEntryName));
    }
    QVERIFY2(kept == 1 && whole == (named ? 1 : 0) && other == 0, qPrintable(report()));
}

void EdgeDamageTest::folderSizeFlippedBeforeZip_data()
{
    QTest::addColumn<QVector<int>>("flips");  // bytes of the folder entry's header flipped
    QTest::newRow("its CRC-32 and size") << QVector<int>{14, 25};
    QTest::newRow("both sizes") << QVector<int>{21, 25};
    QTest::newRow("its size and name") << QVector<int>{25, 40};
    QTest::newRow("CRC-32, size and name") << QVector<int>{14, 25, 40, 55, 75};
}

void EdgeDamageTest::folderSizeFlippedBeforeZip()
{
    // No directory, and a folder entry whose header now gives it bytes: what stands where its
    // data would start is the next entry's header, an attachment that is a zip of its own. That
    // entry is read whole under its own name, never kept as the folder's data.
    QFETCH(QVector<int>, flips);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(true, &a, &e));
    const QVector<Entry> entries = entriesOf(a);
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.header == e.header; });
    QVERIFY(at != entries.begin() && (at - 1)->name.endsWith('/') && (at - 1)->data == e.header);
    const QByteArray data = a.mid(int(e.data), int(e.size));
    for (int f : flips)
        a[int((at - 1)->header + f)] = char(a[int((at - 1)->header + f)] ^ 0x08);
    scanBytes(a);
    int whole = 0;
    for (FileOffsetNode *n : attachmentNodes())
        whole += e.name == n->pEntryName && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(whole == 1, qPrintable(report()));
}

void EdgeDamageTest::headerGainsCopiedEntries_data()
{
    QTest::addColumn<int>("field");  // where in the header the bytes go in
    QTest::addColumn<int>("length");
    for (int field : {4, 24, 26})
        for (int length : {200, 5000, 75681})
            QTest::addRow("%d bytes at header byte %d", length, field) << field << length;
}

void EdgeDamageTest::headerGainsCopiedEntries()
{
    // With the directory, bytes copied from elsewhere in the archive, other entries' headers among
    // them, put into an attachment's header: its record places it where the entry before ends and
    // its data verifies; the copied headers agree with no record and stand in nobody's way.
    QFETCH(int, field);
    QFETCH(int, length);
    const QByteArray whole = sample();
    const QVector<Entry> entries = entriesOf(whole);
    // From inside a folder entry's header on, so the copy starts with no signature of its own and
    // holds the headers behind it.
    const auto folder = std::find_if(entries.begin() + entries.size() / 2, entries.end(),
                                     [](const Entry &x) { return x.name.endsWith('/'); });
    QVERIFY(folder != entries.end() && folder->header + 25 + length <= whole.size());
    const QByteArray copy = whole.mid(int(folder->header + 25), length);
    int tried = 0;
    // Each attachment whose entry before is an attachment too: only that one's data bounds it.
    for (int i = 1; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (!e.name.contains("__Attachments/") || e.size == 0 || !entries[i - 1].name.contains("__Attachments/"))
            continue;
        ++tried;
        QByteArray a = whole;
        a.insert(int(e.header + field), copy);
        scanBytes(a);
        int read = 0;
        for (FileOffsetNode *n : attachmentNodes())
            read += e.name == n->pEntryName && bytesAt(a, n->llDataOffset, n->llSize) == whole.mid(int(e.data), int(e.size));
        QVERIFY2(read == 1, qPrintable(e.name + '\n' + report()));
    }
    QVERIFY(tried > 2);
}

void EdgeDamageTest::directoryTailGluedBehindCut_data()
{
    QTest::addColumn<int>("lost");  // bytes of the first record copied lost with the cut
    QTest::addColumn<bool>("inData");  // the cut inside the data before the message, not at its header
    for (bool inData : {false, true})
        for (int lost : {0, 1, 4, 6, 12, 16})
            QTest::addRow("%d bytes of its record lost, cut %s", lost, inData ? "in the data before" : "at its header")
                << lost << inData;
}

void EdgeDamageTest::directoryTailGluedBehindCut()
{
    // An archive cut before its last message, and the directory's tail copied behind the cut from
    // inside that message's record on: the record, its head lost, still names the message lost.
    QFETCH(int, lost);
    QFETCH(bool, inData);
    const QByteArray whole = sample();
    const QVector<Entry> entries = entriesOf(whole);
    const auto last = std::find_if(entries.rbegin(), entries.rend(), [](const Entry &x) {
        return olm::classifyEntry(x.name) == olm::EntryRole::Message;
    });
    QVERIFY(last != entries.rend());
    const int record = whole.indexOf(last->name, int(entries.last().data + entries.last().size)) - 46;
    QVERIFY(record > 0 && whole.mid(record, 4) == "PK\x01\x02");
    const Entry &before = *(last + 1);
    const qint64 cut = inData ? before.data + before.size / 2 : last->header;
    QVERIFY(!inData || before.size > 1);
    const QByteArray a = whole.left(int(cut)) + whole.mid(record + lost);
    scanBytes(a);
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(last->name)) == 1, qPrintable(report()));
}

void EdgeDamageTest::storeNameLostBytes_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("at");    // in its file's name, from the name's end
    QTest::addColumn<int>("lost");  // bytes lost there, the name's length kept
    QTest::addColumn<int>("directory");  // 0: none, 1: kept, 2: the file cut halfway into it
    for (const char *list : {"Local/Address Book/Contacts.xml", "Local/Calendar/Calendar.xml", "Local/Tasks/Tasks.xml",
                             "Local/Notes/Notes.xml"}) {
        const int length = int(strlen(list));
        const char *store = strrchr(list, '/') + 1;
        const int folder = int(store - list);
        for (int at : {5, 9, 14})
            for (int lost : {1, 2, 3, 5, 9})
                for (int directory : {0, 1, 2}) {
                    // What is left of the name tells the list from any other: its head past its
                    // folder, or 7 bytes of its head and of its tail.
                    const int head = length - at, tail = at - lost;
                    if (lost <= at && (head > folder || (head >= 7 && tail >= 7)))
                        QTest::addRow("%s: %d bytes lost %d from its name's end, directory %d", store, lost, at,
                                      directory)
                            << QByteArray(store) << at << lost << directory;
                }
    }
}

void EdgeDamageTest::storeNameLostBytes()
{
    // Bytes lost from a store header's name, its length field kept: the name read runs into the
    // extra, the data is found by its size and CRC-32, and a name a few edits from the list's, or
    // its head and tail, is that list's. Its items are read, and no line says it was not found.
    QFETCH(QByteArray, store);
    QFETCH(int, at);
    QFETCH(int, lost);
    QFETCH(int, directory);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const qint64 start = entries.last().data + entries.last().size;
    const Entry e = storeWithoutDirectory(store, directory > 0, &a);
    QVERIFY(!e.name.isEmpty());
    if (directory == 2)
        a.truncate(int(start + (a.size() - start) / 2));
    a.remove(int(e.header + 30 + e.name.size() - at), lost);
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e.name)) == 0, qPrintable(report()));
}

void EdgeDamageTest::directoryHeadLostWithEntries_data()
{
    QTest::addColumn<int>("entries");  // the last entries lost with the directory's head; -1: none, only the end cut
    QTest::addColumn<int>("records");  // of the directory's records lost with them
    for (int entries : {-1, 0, 1, 3, 6}) {
        for (int records : {1, 5, 12}) {
            if (entries >= 0 || records == 1)
                QTest::addRow("%d entries and %d records lost", entries, records) << entries << records;
        }
    }
}

void EdgeDamageTest::directoryHeadLostWithEntries()
{
    // Bytes lost from an entry's edge into the directory, and the file cut inside what is left of
    // it: nothing names the entries lost, but the first record left names a later entry than the
    // archive's first. The save never says all was read.
    QFETCH(int, entries);
    QFETCH(int, records);
    QByteArray a = sample();
    QVector<Entry> all;
    for (const Entry &e : entriesOf(a)) {
        if (e.name.startsWith("Local/"))
            all << e;
    }
    const qint64 directory = a.indexOf("PK\x01\x02", int(all.last().data + all.last().size));
    qint64 record = directory;
    for (int i = 0; i < records && record >= 0; ++i)
        record = a.indexOf("PK\x01\x02", int(record + 4));
    QVERIFY(record > directory);
    // From the first entry lost (or the directory's start) to a few bytes before a record.
    const qint64 from = entries <= 0 ? directory : all[all.size() - entries].header;
    a.remove(int(from), int(entries < 0 ? 0 : record - from - 7));
    a.truncate(a.size() - 200);  // inside the directory, its end records gone
    scanBytes(a);
    const int lines = linesWith(EntriesNotRead, QStringLiteral("any entries stored after them are missing"));
    QVERIFY2(lines == (entries < 0 ? 0 : 1), qPrintable(report()));
    QVERIFY2(EntriesNotRead.isEmpty() == (entries < 0), qPrintable(report()));
}

void EdgeDamageTest::directoryCopyBehindCut_data()
{
    QTest::addColumn<int>("cutAt");   // the entry whose header the cut falls on, from the archive's end
    QTest::addColumn<int>("named");   // the entry the first record copied names, from the cut one on
    QTest::addColumn<int>("lead");    // bytes of the record before it copied too
    // Of the records copied: the first's fields and 20 bytes of its name, 1 or 3 whole, or all to the
    // file's end with the end records.
    QTest::addColumn<int>("length");
    for (int cutAt : {3, 12})
        for (int named : {-3, 0, 1, 2})
            for (int lead : {0, 35})
                for (int length : {66, -1, -3, 0})
                    QTest::addRow("cut %d from the end, record %+d, %d bytes before, length %d", cutAt, named, lead,
                                  length)
                        << cutAt << named << lead << length;
}

void EdgeDamageTest::directoryCopyBehindCut()
{
    // A file cut at an entry's header, and bytes of its directory copied behind the cut: the first
    // record copied names an entry already read, or one where the directory stands or past the
    // file's end. Either way the directory lost its head, and the entries after the cut with it.
    QFETCH(int, cutAt);
    QFETCH(int, named);
    QFETCH(int, lead);
    QFETCH(int, length);
    const QByteArray whole = sample();
    QVector<Entry> all;
    for (const Entry &e : entriesOf(whole)) {
        if (e.name.startsWith("Local/"))
            all << e;
    }
    const int cut = all.size() - cutAt;
    const Entry &record = all[cut + named];
    const int directory = whole.indexOf("PK\x01\x02", int(all.last().data + all.last().size));
    const int from = whole.indexOf(record.name, directory) - 46;
    QVERIFY(directory > 0 && from >= directory && whole.mid(from, 4) == "PK\x01\x02");
    int to = from;
    for (int i = 0; i < -length; ++i)
        to = whole.indexOf("PK\x01\x02", to + 4) > 0 ? whole.indexOf("PK\x01\x02", to + 4) : whole.size();
    if (length > 0)
        to = from + length;
    else if (length == 0)
        to = whole.size();
    scanBytes(whole.left(int(all[cut].header)) + whole.mid(from - lead, to - from + lead));
    QVERIFY2(!EntriesNotRead.isEmpty(), qPrintable(report()));
    QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("inside its central directory")) == 0, qPrintable(report()));
}

void EdgeDamageTest::methodFlipped_data()
{
    QTest::addColumn<QByteArray>("part");  // of the entry's name
    QTest::addColumn<int>("bit");          // of its header's method flipped
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("rootFolder");  // the name's bit flipped in its root folder ("LoCal"), else in a slash
    for (const char *part : {"/message_", "__Attachments/", "Contacts.xml", "Calendar.xml"})
        for (int bit : {0, 1, 3, 6, 11})
            for (bool directory : {false, true})
                for (bool rootFolder : {false, true}) {
                    // An attachment's name is what tells its bytes from a zip's own part.
                    if (rootFolder && QByteArray(part) == "__Attachments/")
                        continue;
                    QTest::addRow("%s, bit %d, %s%s", part, bit, directory ? "directory kept" : "no directory",
                                  rootFolder ? ", root folder's name flipped" : "")
                        << QByteArray(part) << bit << directory << rootFolder;
                }
}

void EdgeDamageTest::methodFlipped()
{
    // A bit of a stored entry's method flipped, its name's own bit flipped too (its root folder's
    // even): its data still opens with a list's or a message's root start tag, or has its CRC-32
    // as it stands, which no compressed data does. It is read as stored, with a line, and nothing
    // is lost.
    QFETCH(QByteArray, part);
    QFETCH(int, bit);
    QFETCH(bool, directory);
    QFETCH(bool, rootFolder);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, part.constData());
    QVERIFY(e);
    scanBytes(directory ? a : a.left(int(entries.last().data + entries.last().size)));
    const qint64 mails = MailItemCount, contacts = ContactItemCount, events = CalendarItemCount;
    CleanScanResults();
    const int method = int(e->header + 8);
    a[method] = char(a[method] ^ char(1 << (bit % 8)));
    if (bit >= 8)
        a[method + 1] = char(a[method + 1] ^ char(1 << (bit - 8)));
    if (rootFolder)
        a[int(e->header + 32)] = char(a[int(e->header + 32)] ^ 0x20);  // "LoCal/..."
    else
        a[int(e->header + 30 + e->name.indexOf('/', 6))] = char('/' ^ 0x20);  // "Local/com.microsoft.__Messages\x0f..."
    scanBytes(directory ? a : a.left(int(entries.last().data + entries.last().size)));
    QCOMPARE(CompressedEntryCount, qint64(0));
    QCOMPARE(MailItemCount, mails);
    QCOMPARE(ContactItemCount, contacts);
    QCOMPARE(CalendarItemCount, events);
    if (part == "__Attachments/") {
        bool found = false;
        for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext)
            found = found || (n->llDataOffset == e->data && n->llSize == e->size && !n->bCompressed);
        QVERIFY2(found, qPrintable(report()));
    }
}

void EdgeDamageTest::storesJoinedAcrossLoss_data()
{
    QTest::addColumn<QByteArray>("from");  // the store the loss starts in, halfway through its second item
    QTest::addColumn<QByteArray>("into");  // the store whose header and root it took
    QTest::addColumn<int>("item");         // of that store, the first whole one left
    QTest::addColumn<int>("before");       // bytes before that item's start tag the loss ends
    QTest::addColumn<int>("end");  // 0: no directory, 1: directory kept, 2: the file cut in the second's last item
    QTest::addColumn<bool>("headLost");  // the first store's header and root lost too
    const QVector<QPair<QByteArray, QByteArray>> pairs{
        {"Contacts.xml", "Calendar.xml"}, {"Calendar.xml", "Tasks.xml"}, {"Contacts.xml", "Tasks.xml"}};
    for (const auto &pair : pairs)
        for (int item : {1, 3})
            for (int before : {0, 1, 40})
                for (int end : {0, 1, 2})
                    for (bool headLost : {false, true})
                        QTest::addRow("%s%s into %s, item %d, %d bytes before, %s", pair.first.constData(),
                                      headLost ? " (its head lost)" : "", pair.second.constData(), item, before,
                                      end == 1 ? "directory kept" : end == 2 ? "file cut" : "no directory")
                            << pair.first << pair.second << item << before << end << headLost;
}

void EdgeDamageTest::storesJoinedAcrossLoss()
{
    // Bytes lost from inside one store's items into another's, its header and root with them: the
    // first store's rest never closes, and runs on into the second's items. Those are read as the
    // second store's, every whole one of them.
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, into);
    QFETCH(int, item);
    QFETCH(int, before);
    QFETCH(int, end);
    QFETCH(bool, headLost);
    const bool directory = end == 1;
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *first = firstNamed(entries, from.constData());
    const Entry *second = firstNamed(entries, into.constData());
    QVERIFY(first && second);
    const QByteArray tag = into == "Calendar.xml" ? "<appointment " : into == "Tasks.xml" ? "<task " : "<note ";
    int start = int(second->data);
    for (int i = 0; i <= item; ++i)
        start = a.indexOf(tag, start + 1);
    const int total = a.mid(int(second->data), int(second->size)).count(tag);
    QVERIFY(start > 0 && start < second->data + second->size);
    const int firstItem = a.indexOf(from == "Contacts.xml" ? "<contact " : "<appointment ", int(first->data));
    const int cut = a.indexOf(from == "Contacts.xml" ? "<contact " : "<appointment ", firstItem + 1) + 30;
    const QVector<qint64> intact = intactStoreCounts(directory ? a : a.left(int(entries.last().data + entries.last().size)));
    a.remove(cut, start - before - cut);
    qint64 lost = start - before - cut;
    if (headLost) {
        a.remove(int(first->header), int(firstItem - first->header));
        lost += firstItem - first->header;
    }
    // Cut, the file ends halfway into that store's last item, which no save can keep.
    const int lastItem = a.lastIndexOf(tag, int(second->data + second->size - lost));
    scanBytes(directory ? a : a.left(end == 2 ? lastItem + 60 : int(entries.last().data + entries.last().size - lost)));
    const QVector<qint64> counts = storeCounts();
    const int column = into == "Calendar.xml" ? 2 : into == "Tasks.xml" ? 3 : 4;
    const int whole = total - item - (end == 2 ? 1 : 0);
    QVERIFY2(counts[column] >= whole, qPrintable(QStringLiteral("%1 of %2\n").arg(counts[column]).arg(whole) + report()));
    if (end == 2) {
        QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("is cut there")) == 1, qPrintable(report()));
        return;
    }
    QCOMPARE(counts[0], intact[0]);
}

void EdgeDamageTest::entriesCopiedIntoStore_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("copied");  // the entries whose headers and data are put in
    QTest::addColumn<int>("share");          // of the last one's data copied, in percent
    // 0: no directory, 1: kept, 2: kept, and bytes lost between two later entries as well (the
    // directory then lies where neither damage alone would move it)
    QTest::addColumn<int>("directory");
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml"})
        for (const char *copied : {"/message_", "__Attachments/", "__Attachments/ and its message"})
            for (int share : {100, 50})
                for (int directory : {0, 1, 2})
                    QTest::addRow("%s: %s, %d%%, directory %d", store, copied, share, directory)
                        << QByteArray(store) << QByteArray(copied) << share << directory;
}

void EdgeDamageTest::entriesCopiedIntoStore()
{
    // Another entry's header and data, whole or cut, copied into a store's text (an interrupted
    // copy that wrote a block twice): the store's text stops at the header, the copy is named as
    // one, and the store's items behind it are read. Only the item the bytes went into is lost.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, copied);
    QFETCH(int, share);
    QFETCH(int, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    const QVector<qint64> intact = intactStoreCounts(a);
    if (directory == 2)
        a.remove(int(entries.last().header - 118), 118);
    const Entry *e = firstNamed(entries, store.constData());
    const Entry *from = firstNamed(entries, copied.left(copied.indexOf(' ') < 0 ? copied.size() : copied.indexOf(' ')));
    QVERIFY(e && from);
    // The last entry copied: the first, or the message after the attachment.
    const Entry *last = from;
    while (copied.endsWith("message") && !isMessage(*last))
        ++last;
    const QByteArray put = a.mid(int(from->header), int(last->data - from->header + last->size * share / 100));
    a.insert(int(e->data + e->size * 3 / 5), put);
    scanBytes(a);
    const QVector<qint64> counts = storeCounts();
    const int column = store == "Contacts.xml" ? 1 : store == "Calendar.xml" ? 2 : 3;
    QVERIFY2(counts[column] >= intact[column] - 1, qPrintable(QStringLiteral("%1 of %2\n").arg(counts[column]).arg(intact[column]) + report()));
    QVERIFY2(StoreItemsLost <= 1, qPrintable(report()));
    // A whole copy of a message, with no directory to tell it from the entry, is read as well.
    QVERIFY(counts[0] >= intact[0]);
}

void EdgeDamageTest::headerLostBehindZeroedOne_data()
{
    QTest::addColumn<int>("zeroed");  // bytes of the first attachment zeroed, from its name on
    QTest::addColumn<int>("lost");    // bytes lost from the second's header, from its signature on
    QTest::addColumn<QByteArray>("before");  // what the entry before the first is
    for (const char *before : {"folder", "message", "attachment"})
        for (int zeroed : {200, 4096})
            for (int lost : {4, 30, 60, 149})
                QTest::addRow("after a %s, %d zeroed, %d lost", before, zeroed, lost)
                    << zeroed << lost << QByteArray(before);
}

void EdgeDamageTest::headerLostBehindZeroedOne()
{
    // Two attachments in a row: the first zeroed from its name on, its signature standing, and the
    // second's header lost from its signature. The second's data still verifies where it ends
    // at the next header: it is read, and the first is named by its record.
    QFETCH(int, zeroed);
    QFETCH(int, lost);
    QFETCH(QByteArray, before);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const auto kindOf = [](const Entry &x) {
        return x.name.endsWith('/') ? QByteArray("folder") : isMessage(x) ? QByteArray("message") : QByteArray("attachment");
    };
    const int i = indexWhere(entries, 1, [&](int k) {
        return k + 2 < entries.size() && entries[k].name.contains("__Attachments/")
               && entries[k + 1].name.contains("__Attachments/") && entries[k].size > 4096 + 200 && entries[k + 1].size > 0
               && entries[k + 2].name.startsWith("Local/") && kindOf(entries[k - 1]) == before;
    });
    QVERIFY(i >= 0);
    const Entry first = entries[i], second = entries[i + 1];
    a.remove(int(second.header), lost);
    a.replace(int(first.header + 30), zeroed, QByteArray(zeroed, '\0'));
    scanBytes(a);
    bool found = false;
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext)
        found = found || (n->llDataOffset == second.data - lost && n->llSize == second.size);
    QVERIFY2(found, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(second.name)) == 0, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(first.name)) == 1, qPrintable(report()));
}

void EdgeDamageTest::bytesPutIntoDirectoryAfterZips_data()
{
    QTest::addColumn<int>("record");  // the directory's record the bytes go into
    QTest::addColumn<int>("at");      // their place in it: its fields or its name
    QTest::addColumn<int>("put");     // how many
    QTest::addColumn<char>("fill");   // the bytes put in: NULs, a byte a name may hold, or a message's markup ('t')
    for (int record : {0, 5, 40})
        for (int at : {6, 50, 120})
            for (int put : {1, 2, 17})
                for (char fill : {'\0', '+'})
                    QTest::addRow("%d %s bytes into record %d at %d", put, fill ? "'+'" : "NUL", record, at)
                        << record << at << put << fill;
    // A message's text copied into a record's name, over its id and number.
    for (int record : {0, 20})
        for (int at : {125, 150, 160})
            for (int put : {17, 549})
                QTest::addRow("%d bytes of markup into record %d at %d", put, record, at) << record << at << put << 't';
}

void EdgeDamageTest::bytesPutIntoDirectoryAfterZips()
{
    // Bytes put into one record of a directory behind many attachments that are zips of their
    // own: the directory's start is still found among the zips' own records, and every entry is
    // read as the directory places it. The file is not taken for one cut inside its directory.
    QFETCH(int, record);
    QFETCH(int, at);
    QFETCH(int, put);
    QFETCH(char, fill);
    TestArchiveBuilder b;
    const QString folder = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    for (int i = 0; i < 16; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        // One attachment each where markup is copied in: no sibling's name tells the damaged one.
        for (int k = 0; k < (fill == 't' ? 1 : 2); ++k) {
            // The exporter's long ids where markup is copied in, each message's its own.
            const QString id = fill == 't' ? QStringLiteral("%1-00F1-45F7-8A27-6C451CF5832E@example.com")
                                                 .arg(QString::number(0x10000000u + quint32(i) * 0x9E3779Bu, 16).toUpper())
                                           : QStringLiteral("id-%1").arg(i);
            const QString url = folder + QStringLiteral("com.microsoft.__Attachments/%1_000%2").arg(id).arg(k);
            b.addEntry(url, LineEndDocument(i * 2 + k));
            m.attachmentNames << QStringLiteral("part%1.docx").arg(k);
            m.attachmentUrls << url;
        }
        b.addEntry(folder + QStringLiteral("message_%1.xml").arg(i), OlmXml::emails({m}));
    }
    const QVector<TestArchiveBuilder::Entry> entries = b.entries();
    // Records in 32-bit fields where markup is copied in, as a zip tool packs a small archive
    // again: the copy leaves their sizes and offsets standing.
    b.setPlainRecords(fill == 't');
    QByteArray a = b.finish();
    int r = int(entries.last().dataOffset + entries.last().size);
    for (int i = 0; i < record; ++i)
        r = a.indexOf("PK\x01\x02", r + 4);
    QVERIFY(r > 0 && a.mid(r, 4) == "PK\x01\x02");
    const QByteArray markup("mats-officedocument.wordprocessingml.document\" OPFAttachmentName=\"Bericht 00038 ");
    a.insert(r + at, fill == 't' ? markup.repeated(put / markup.size() + 1).left(put) : QByteArray(put, fill));
    // And 4 NULs into a later record's fields: the records between are looked for again.
    int later = r + at + put;
    for (int i = 0; fill == 't' && i < 6 && later > 0; ++i)
        later = a.indexOf("PK\x01\x02", later + 4);
    if (fill == 't' && later > 0)
        a.insert(later + 6, QByteArray(4, '\0'));
    scanBytes(a);
    QCOMPARE(MailItemCount, qint64(16));
    // Every attachment is read under its own name, none under the record's damaged one.
    int attachments = 0;
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext)
        attachments += QByteArray(n->pEntryName).contains(fill == 't' ? "-6C451CF5832E@example.com_000" : "/id-")
                && QByteArray(n->pEntryName).contains("_000")
            ? 1
            : 0;
    QCOMPARE(attachments, fill == 't' ? 16 : 32);
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext)
        QVERIFY2(!QByteArray(n->pEntryName).contains(fill == 't' ? '"' : '+'), n->pEntryName);
    QVERIFY2(linesWith(EntriesReadElsewhere, QStringLiteral("inside its central directory")) == 0, qPrintable(report()));
    QVERIFY2(EntriesNotRead.isEmpty(), qPrintable(report()));
}

void EdgeDamageTest::zipHeaderLostItsName_data()
{
    QTest::addColumn<int>("from");      // the header's byte the loss starts at
    QTest::addColumn<int>("listed");    // attachments the message after it lists
    QTest::addColumn<bool>("crcKept");  // the header's CRC-32 left as it was
    QTest::addColumn<int>("sized");     // 0: the list gives no sizes; 1: each one's own; -1: one byte off
    for (int from : {22, 26, 28, 30})
        for (int listed : {1, 2})
            for (bool crcKept : {true, false})
                QTest::addRow("lost from byte %d, %d listed, CRC-32 %s", from, listed, crcKept ? "kept" : "damaged")
                    << from << listed << crcKept << 0;
    // The header lost whole, from the bytes before it (the entry before's extra) or its first
    // byte, to 8 bytes before the zip or to its start: the list's sizes name it, or where they
    // are not the stored ones, its place among the attachments the message lists.
    for (int from : {-4, 0})
        for (int listed : {1, 2})
            for (int sized : {1, -1})
                QTest::addRow("lost from byte %d, %d listed, sizes %s", from, listed, sized > 0 ? "listed" : "one byte off")
                    << from << listed << true << sized;
}

void EdgeDamageTest::zipHeaderLostItsName()
{
    // No directory, and an attachment that is a zip lost its header's last fields, its name and
    // its extra: what stands of the header ends where the zip starts. The message after it,
    // listing that one attachment alone, names it, and its header's CRC-32 tells it is this one;
    // listing two, or with that CRC-32 damaged, it is not read under a name it may not have.
    QFETCH(int, from);
    QFETCH(int, listed);
    QFETCH(bool, crcKept);
    QFETCH(int, sized);
    TestArchiveBuilder b;
    const QString folder = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    b.addDirectory(folder + QStringLiteral("com.microsoft.__Attachments/"));
    OlmXml::MailItem m;
    m.subject = QStringLiteral("With documents");
    for (int k = 0; k < listed; ++k) {
        const QString url =
            folder + QStringLiteral("com.microsoft.__Attachments/5C02DD7C-B908-44FC-8F34-898B4912772C@example.com_000%1").arg(k);
        const QByteArray document = LineEndDocument(k);
        b.addEntry(url, document);
        m.attachmentNames << QStringLiteral("part%1.docx").arg(k);
        m.attachmentUrls << url;
        // As the exporter writes a size: 1472 as "1.472E3".
        const QString digits = QString::number(document.size() + (sized < 0 ? 1 : 0));
        QString mantissa = digits.mid(1);
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (sized != 0)
            m.attachmentSizes << digits.left(1) + QLatin1Char('.') + (mantissa.isEmpty() ? QStringLiteral("0") : mantissa)
                    + QLatin1Char('E') + QString::number(digits.size() - 1);
    }
    b.addEntry(folder + QStringLiteral("message_00001.xml"), OlmXml::emails({m}));
    const TestArchiveBuilder::Entry hit = b.entries().at(listed);
    QByteArray a = b.finish(false);
    if (!crcKept)
        a[int(hit.headerOffset + 15)] = char(a[int(hit.headerOffset + 15)] ^ 0x10);
    const int to = int(hit.dataOffset) - (from < 0 ? 8 : 0);
    a.remove(int(hit.headerOffset + from), to - int(hit.headerOffset + from));
    scanBytes(a);
    QCOMPARE(MailItemCount, qint64(1));
    bool named = false;
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext)
        named = named || (n->pEntryName && hit.nameBytes == n->pEntryName && n->llSize == hit.size);
    // Sizes one byte off: named by its place after the other listed attachment, its end record
    // showing it starts there; alone, by nothing.
    const bool expected = sized == 0 ? listed == 1 && crcKept : sized > 0 || listed > 1;
    QVERIFY2(named == expected, qPrintable(report()));
}

void EdgeDamageTest::folderSizeDamaged_data()
{
    QTest::addColumn<int>("folder");  // which folder entry, in archive order
    QTest::addColumn<int>("how");     // 0: its ZIP64 record's id and a high bit of its size; 1: its 32-bit sizes
    QTest::addColumn<bool>("signature");  // a bit of its signature flipped too
    for (int folder : {0, 3, 7, 12})
        for (int how : {0, 1})
            for (bool signature : {false, true})
                QTest::addRow("folder %d, %s%s", folder, how ? "32-bit sizes" : "ZIP64 record",
                              signature ? ", signature" : "")
                    << folder << how << signature;
}

void EdgeDamageTest::folderSizeDamaged()
{
    // No directory, and a folder entry's header whose sizes were damaged: they claim the rest of
    // the file, or more. A folder holds nothing, and the next header stands right behind it: every
    // entry after it is read, and the file is not taken for one cut inside it.
    QFETCH(int, folder);
    QFETCH(int, how);
    QFETCH(bool, signature);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    a.truncate(int(entries.last().data + entries.last().size));
    const QVector<qint64> intact = intactStoreCounts(a);
    QVector<Entry> folders;
    for (const Entry &e : entries) {
        if (e.name.startsWith("Local/") && e.name.endsWith('/'))
            folders << e;
    }
    QVERIFY(folder < folders.size());
    const Entry &e = folders[folder];
    const int extra = int(e.header + 30 + e.name.size());
    if (how == 0) {
        QVERIFY(le<quint16>(a, extra) == 1);
        a[extra + 1] = char(a[extra + 1] ^ 0x40);
        a[extra + 4 + 7] = char(a[extra + 4 + 7] ^ 0x01);
        a[extra + 12 + 6] = char(a[extra + 12 + 6] ^ 0x80);
    } else {
        qToLittleEndian<quint32>(0x00100000, a.data() + e.header + 18);
        qToLittleEndian<quint32>(0x00100000, a.data() + e.header + 22);
    }
    if (signature)
        a[int(e.header + 3)] = char(a[int(e.header + 3)] ^ 0x20);
    a[int(e.header + 17)] = char(a[int(e.header + 17)] ^ 0x80);  // its CRC-32, 0 for a folder
    scanBytes(a);
    QVERIFY2(storeCounts() == intact, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("runs past its end")) == 0, qPrintable(report()));
}

void EdgeDamageTest::headerNameFlippedWithDirectory_data()
{
    QTest::addColumn<QByteArray>("part");  // of the entry's name
    QTest::addColumn<QByteArrayList>("flips");  // bytes of its name flipped: the first of each found there
    QTest::addColumn<bool>("data");             // a bit of its data flipped too
    const QVector<QPair<QByteArray, QByteArrayList>> rows{
        {"/message_", {"Messages/"}},      {"/message_", {"Messages/", "message_"}},
        {"/message_", {".xml"}},           {"__Attachments/", {"Messages/"}},
        {"__Attachments/", {"_000"}},      {"__Attachments/", {"Attachments", "@"}},
        {"Contacts.xml", {"Book"}},        {"Tasks.xml", {"Tasks.xml"}}};
    for (const auto &r : rows) {
        for (bool data : {false, true})
            QTest::addRow("%s: %s flipped%s", r.first.constData(), r.second.join(", ").constData(),
                          data ? ", and its data" : "")
                << r.first << r.second << data;
    }
}

void EdgeDamageTest::headerNameFlippedWithDirectory()
{
    // A bit or two of an entry's name flipped in its local header, to bytes no name holds, the
    // directory whole: the record at the header's place, of its CRC-32 and length, gives the
    // name, whatever the data holds. No line says the record's entry was not found.
    QFETCH(QByteArray, part);
    QFETCH(QByteArrayList, flips);
    QFETCH(bool, data);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) {
        return x.name.startsWith("Local/") && x.name.contains(part) && x.size > 0;
    });
    QVERIFY(e != entries.end());
    for (const QByteArray &at : flips) {
        const int i = int(e->header + 30 + e->name.indexOf(at));
        a[i] = char(a[i] ^ 0x80);
    }
    if (data)
        a[int(e->data + e->size / 2)] = char(a[int(e->data + e->size / 2)] ^ 0x04);
    scanBytes(a);
    QVERIFY2(linesWith(EntriesNotRead, QString::fromUtf8(e->name)) == 0, qPrintable(report()));
    int named = 0;
    for (const MailMLRC *m : mails())
        named += bytesAt(a, m->llNameOffset, m->nNameLength) == e->name;
    for (FileOffsetNode *n : attachmentNodes())
        named += n->pEntryName == e->name;
    if (part.endsWith(".xml") && part != "/message_")
        named = storeCounts()[part == "Contacts.xml" ? 1 : 3] > 0;
    QVERIFY2(named >= 1, qPrintable(report()));
}

void EdgeDamageTest::bodyAfterBrokenElement_data()
{
    QTest::addColumn<QByteArray>("tag");  // the start tag a letter of which changes case
    QTest::addColumn<int>("at");          // that letter, from the '<'
    for (int at : {3, 16, 25})
        QTest::addRow("the attachment list's start tag, letter %d", at) << QByteArray("<OPFMessageCopyAttachmentList") << at;
    QTest::newRow("the first address's start tag") << QByteArray("<emailAddress") << 5;
}

void EdgeDamageTest::bodyAfterBrokenElement()
{
    // An element before a message's body broken by a changed letter in its start tag (no name
    // tells which tag is damaged): that element is lost, and the body after it is read whole.
    QFETCH(QByteArray, tag);
    QFETCH(int, at);
    QByteArray a = sample();
    scanBytes(a);
    QMap<qint64, quint32> bodies;
    for (const MailMLRC *m : mails())
        bodies[m->llDataOffset] = m->dwBodyLength;
    CleanScanResults();
    int changed = 0;
    for (int i = a.indexOf(tag); i >= 0; i = a.indexOf(tag, i + 1), ++changed)
        a[i + at] = char(a[i + at] ^ 0x20);
    QVERIFY(changed > 0);
    scanBytes(a);
    int read = 0;
    for (const MailMLRC *m : mails()) {
        QVERIFY2(m->dwBodyLength == bodies.value(m->llDataOffset), qPrintable(report()));
        read += m->dwBodyLength > 0;
    }
    QVERIFY(read > 0);
}

void EdgeDamageTest::storeFieldsHoldCopiedItems_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("from");  // the store whose items are copied
    QTest::addColumn<int>("bytes");        // at most so many, from a third into its text on
    QTest::addColumn<bool>("directory");
    const char *const stores[] = {"Contacts.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"};
    for (const char *store : stores) {
        for (const char *from : stores) {
            for (int bytes : {600, 3000, 1 << 20}) {
                for (bool directory : {false, true}) {
                    if (strcmp(store, from) != 0)
                        QTest::addRow("%s: %d bytes of %s, %s", store, bytes, from,
                                      directory ? "directory kept" : "no directory")
                            << QByteArray(store) << QByteArray(from) << bytes << directory;
                }
            }
        }
    }
}

void EdgeDamageTest::storeFieldsHoldCopiedItems()
{
    // Bytes of another store's items (its root's start not among them) put into a store header's
    // fixed fields: the copied items are a block whose root never closes, and it ends where the
    // store's own root starts behind the header's name. Every item of the store is read.
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, from);
    QFETCH(int, bytes);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<qint64> intact = intactStoreCounts(a);
    const QVector<Entry> entries = entriesOf(a);
    const Entry *source = firstNamed(entries, from.constData());
    QVERIFY(source);
    const Entry e = storeWithoutDirectory(store, directory, &a);
    QVERIFY(!e.name.isEmpty());
    const qint64 start = source->data + source->size / 3;
    const QByteArray copied = a.mid(int(start), int(qMin<qint64>(bytes, source->data + source->size - 20 - start)));
    a.insert(int(e.header + 22), copied);
    scanBytes(a);
    const int which = store == "Contacts.xml" ? 1 : store == "Calendar.xml" ? 2 : store == "Tasks.xml" ? 3 : 4;
    QVERIFY2(storeCounts()[which] == intact[which], qPrintable(report()));
    QVERIFY2(MailItemCount == intact[0], qPrintable(report()));
}

namespace {

// How many attachments the scan kept with these bytes, and how many of them under this name.
std::pair<int, int> keptAndNamed(const QByteArray &a, const QByteArray &data, const QByteArray &name)
{
    int kept = 0, named = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        if (bytesAt(a, n->llDataOffset, n->llSize) != data)
            continue;
        ++kept;
        named += name == n->pEntryName;
    }
    return {kept, named};
}

}  // namespace

void EdgeDamageTest::attachmentHeadNamedBySiblings_data()
{
    QTest::addColumn<int>("number");   // which of its message's three attachments
    QTest::addColumn<QByteArray>("from");  // the rest of its name starts here
    QTest::addColumn<bool>("named");
    for (int number : {0, 1, 2}) {
        for (const char *from : {"microsoft.__Attachments/", "__Attachments/", "-6BB5-"})
            QTest::addRow("attachment %d, from \"%s\"", number, from) << number << QByteArray(from) << true;
        // Too little of its own part left to tell its message's attachments from another's.
        QTest::addRow("attachment %d, from its host", number) << number << QByteArray("@contoso.com_") << false;
    }
}

void EdgeDamageTest::attachmentHeadNamedBySiblings()
{
    // No directory, the file cut before a message, and one of its attachments' headers lost with
    // the head of its name: the message's list is gone, but its other attachments, read before
    // it or standing after it, share its folder and own part, and give the head back.
    QFETCH(int, number);
    QFETCH(QByteArray, from);
    QFETCH(bool, named);
    const QByteArray whole = sample();
    const QVector<Entry> entries = entriesOf(whole);
    const QByteArray own = "14DE7A93-6BB5-43F0-B778-F2086272AA46@contoso.com_000";
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) {
        return x.name.endsWith(own + QByteArray::number(number));
    });
    const auto message = std::find_if(e, entries.end(), [](const Entry &x) {
        return olm::classifyEntry(x.name) == olm::EntryRole::Message;
    });
    QVERIFY(e != entries.end() && message != entries.end());
    const int rest = e->name.indexOf(from);
    QVERIFY(rest > 0);
    QByteArray a = whole.left(int(message->header));
    a.remove(int(e->header), int(30 + rest));
    const QByteArray data = whole.mid(int(e->data), int(e->size));
    scanBytes(a);
    const auto [kept, read] = keptAndNamed(a, data, e->name);
    QVERIFY2(kept == 1 && read == (named ? 1 : 0), qPrintable(report()));
}

void EdgeDamageTest::attachmentNameHoldsPutBytes_data()
{
    QTest::addColumn<QByteArray>("put");  // put into its header's name
    QTest::addColumn<int>("at");          // at this many thirds of the name; negative: bytes before its end
    QTest::addColumn<bool>("zip");
    QByteArray binary;
    for (int i = 0; i < 7; ++i)
        binary += char(0x81 + i * 29);
    const QByteArray text = sample().mid(1124214, 2751);  // a message's text, copied
    for (const QByteArray &put : {binary, text.left(214), text})
        for (int at : {1, 2, -30, -23, -16})
            for (bool zip : {false, true})
                QTest::addRow("%d bytes put in at %s of a %s's name", int(put.size()),
                              qPrintable(at > 0 ? QStringLiteral("%1 thirds").arg(at)
                                                : QStringLiteral("%1 bytes before the end").arg(-at)),
                              zip ? "zip" : "document")
                    << put << at << zip;
}

void EdgeDamageTest::attachmentNameHoldsPutBytes()
{
    // No directory, and bytes put into an attachment header's name, also among its last bytes: its
    // data is found by its size and CRC-32, and of the ways the name's head and the bytes before
    // the extra join, the one its message lists is its name. It is read whole under it.
    QFETCH(QByteArray, put);
    QFETCH(int, at);
    QFETCH(bool, zip);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(zip, &a, &e));
    const QByteArray data = a.mid(int(e.data), int(e.size));
    a.insert(int(e.header + 30 + (at > 0 ? e.name.size() * at / 3 : e.name.size() + at)), put);
    scanBytes(a);
    int read = 0;
    for (FileOffsetNode *n : attachmentNodes())
        read += e.name == n->pEntryName && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(read == 1, qPrintable(report()));
}

void EdgeDamageTest::messageHeadLostBehindEntry_data()
{
    QTest::addColumn<bool>("behindFolder");  // the entry before is a folder's, else an attachment's
    QTest::addColumn<int>("lost");           // bytes of its name lost with its fixed fields
    for (bool behindFolder : {true, false})
        for (int lost : {1, 6, 16, 30})
            QTest::addRow("%d bytes of its name lost, behind %s", lost, behindFolder ? "a folder" : "an attachment")
                << behindFolder << lost;
}

void EdgeDamageTest::messageHeadLostBehindEntry()
{
    // No directory, and a message's header lost with the head of its name: the entry before
    // holds a name too, but a name holds no control byte, so the message never takes that name
    // run on over its extra, nor a folder made of it. It is read, filed where its rest says or
    // in no folder.
    QFETCH(bool, behindFolder);
    QFETCH(int, lost);
    QByteArray a;
    Entry e;
    QVERIFY(withoutDirectory(false, &a, &e));
    const QVector<Entry> entries = entriesOf(a);
    const int k = indexWhere(entries, 1, [&](int j) {
        return olm::classifyEntry(entries[j].name) == olm::EntryRole::Message && entries[j - 1].name.endsWith('/') == behindFolder
               && (behindFolder || entries[j - 1].name.contains("__Attachments/"));
    });
    QVERIFY(k >= 0);
    const Entry m = entries[k];
    a.remove(int(m.header), 30 + lost);
    scanBytes(a);
    int read = 0;
    for (const MailMLRC *r : mails()) {
        if (r->llDataOffset < m.data - 30 - lost || r->llDataOffset >= m.data - 30 - lost + m.size)
            continue;
        ++read;
        for (qint64 id = r->llFolderId; id != 0 && objMapFID_Name.contains(id); id = objMapFID_PID.value(id)) {
            const QString key = folderKey(id);
            QVERIFY2(!key.contains(QLatin1String("__")) && !key.contains(QChar(1)), qPrintable(key + '\n' + report()));
        }
    }
    QVERIFY2(read == 1, qPrintable(report()));
}

void EdgeDamageTest::storeHeadLostNulsPutIn_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("lost");  // bytes of its text lost with its header
    QTest::addColumn<int>("nuls");  // put into its text, three fifths of the way in
    // The notes hold one short item, which the NULs always split.
    for (const char *store : {"Contacts.xml", "Calendar.xml", "Tasks.xml"}) {
        for (int lost : {0, 200, 3480}) {
            for (int nuls : {20000, 45592})
                QTest::addRow("%s: its header and %d bytes lost, %d NULs put in", store, lost, nuls)
                    << QByteArray(store) << lost << nuls;
        }
    }
}

void EdgeDamageTest::storeHeadLostNulsPutIn()
{
    // With the directory: the data ending at the next record starts inside the NULs, and text
    // stands before them. Its start moved on: every item that stands whole is read.
    QFETCH(QByteArray, store);
    QFETCH(int, lost);
    QFETCH(int, nuls);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, store.constData());
    QVERIFY(e && lost < e->size / 2);
    a.insert(int(e->data + e->size * 3 / 5), QByteArray(nuls, '\0'));
    a.remove(int(e->header), int(e->data - e->header + lost));
    // Items whose open and close tags both stand, no NUL between.
    const QByteArray text = a.mid(int(e->header), int(e->size - lost + nuls));
    const QByteArray tag = store == "Contacts.xml" ? "contact" : store == "Calendar.xml" ? "appointment" : "task";
    qint64 whole = 0;
    for (int open = text.indexOf("<" + tag + " "); open >= 0; open = text.indexOf("<" + tag + " ", open + 1)) {
        const int close = text.indexOf("</" + tag + ">", open);
        whole += close > open && !text.mid(open, close - open).contains('\0');
    }
    scanBytes(a);
    const QVector<qint64> counts = storeCounts();
    const qint64 read = counts[1 + int(QByteArrayList{"Contacts.xml", "Calendar.xml", "Tasks.xml"}.indexOf(store))];
    QVERIFY2(whole > 0 && read >= whole, qPrintable(QStringLiteral("%1 of %2\n").arg(read).arg(whole) + report()));
}

void EdgeDamageTest::attachmentHeadNamedByFolder_data()
{
    QTest::addColumn<QByteArray>("from");  // the rest of its name starts here
    QTest::addColumn<bool>("named");
    for (const char *from : {"m.microsoft.__Messages/", "Outlook PST/", "ook PST/", "PST/Drafts/"})
        QTest::addRow("from \"%s\"", from) << QByteArray(from) << true;
    // Two accounts have a Drafts folder; a rest without its folder's name fits every folder.
    for (const char *from : {"Drafts/com.", "afts/com.", "com.microsoft.__Attachments/"})
        QTest::addRow("from \"%s\"", from) << QByteArray(from) << false;
}

void EdgeDamageTest::attachmentHeadNamedByFolder()
{
    // No directory, the file cut at the header of a message's second attachment, and the first
    // one's header lost with the head of its name down into its folder's part: neither the
    // message nor its other attachments are left, but the attachments folder's entry whose name
    // ends as that part gives the head back, where only one does.
    QFETCH(QByteArray, from);
    QFETCH(bool, named);
    const QByteArray whole = sample();
    const QVector<Entry> entries = entriesOf(whole);
    const QByteArray own = "14DE7A93-6BB5-43F0-B778-F2086272AA46@contoso.com_000";
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.name.endsWith(own + '0'); });
    QVERIFY(e != entries.end() && e + 1 != entries.end() && e[1].name.endsWith(own + '1'));
    const int rest = e->name.indexOf(from);
    QVERIFY(rest > 0);
    QByteArray a = whole.left(int(e[1].header));
    a.remove(int(e->header), int(30 + rest));
    const QByteArray data = whole.mid(int(e->data), int(e->size));
    scanBytes(a);
    const auto [kept, read] = keptAndNamed(a, data, e->name);
    QVERIFY2(kept == 1 && read == (named ? 1 : 0), qPrintable(report()));
}

void EdgeDamageTest::messageZeroedFromName_data()
{
    QTest::addColumn<int>("from");  // the name's byte the NULs start at
    QTest::addColumn<int>("into");  // bytes of the next header they reach
    QTest::addColumn<bool>("directory");
    for (bool directory : {true, false}) {
        for (int from : {6, 15, 30}) {
            for (int into : {0, 27})
                QTest::addRow("NULs from byte %d of its name to %d bytes into the next header%s", from, into,
                              directory ? "" : ", no directory")
                    << from << into << directory;
        }
    }
}

void EdgeDamageTest::messageZeroedFromName()
{
    // A message's header zeroed from inside its name on, with all its text: what it was cannot be
    // read, but a line names what was lost, and the save never ends in success.
    QFETCH(int, from);
    QFETCH(int, into);
    QFETCH(bool, directory);
    QByteArray a = sample();
    const QVector<Entry> entries = entriesOf(a);
    const auto e = std::find_if(entries.begin(), entries.end(), [](const Entry &x) { return isMessage(x); });
    QVERIFY(e != entries.end() && e + 1 != entries.end());
    const qint64 at = e->header + 30 + from;
    a.replace(int(at), int(e[1].header + into - at), QByteArray(int(e[1].header + into - at), '\0'));
    if (!directory)
        a.truncate(int(entries.last().data + entries.last().size));
    scanBytes(a);
    const int named = linesWith(EntriesNotRead, QString::fromUtf8(e->name))
        + linesWith(EntriesNotRead, QStringLiteral("at archive offset %1:").arg(e->header));
    QVERIFY2(named == 1, qPrintable(report()));
    QVERIFY2(linesWith(EntriesNotRead, QStringLiteral("NUL bytes at its byte")) == (directory ? 0 : 1),
             qPrintable(report()));
}

void EdgeDamageTest::recordsJoinedAcrossLoss_data()
{
    QTest::addColumn<int>("lost");  // bytes lost from the directory, 2206 bytes into it
    QTest::addColumn<bool>("flipped");
    for (int lost : {1290, 1370, 1450}) {
        for (bool flipped : {false, true})
            QTest::addRow("%d bytes lost from the directory%s", lost, flipped ? ", a message's name flipped" : "")
                << lost << flipped;
    }
}

void EdgeDamageTest::recordsJoinedAcrossLoss()
{
    // Bytes lost from the directory join the head of one record to the rest of a later one, whose
    // entry's header, its name damaged, is placed by its data far on: the entries between the
    // joined record's place and that header are read from their own headers, not jumped over.
    QFETCH(int, lost);
    QFETCH(bool, flipped);
    QByteArray a = sample();
    scanBytes(a);
    const qint64 mails = MailItemCount, attachments = AttachmentNodeCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *drafts = firstNamed(entries, "Outlook PST/Drafts/message_");
    QVERIFY(drafts);
    if (flipped) {
        for (int at : {48, 73, 77, 98, 105})
            a[int(drafts->header + at)] = char(a[int(drafts->header + at)] ^ 0x02);
    }
    a.remove(int(entries.last().data + entries.last().size + 2206), lost);
    scanBytes(a);
    QVERIFY2(MailItemCount == mails && AttachmentNodeCount == attachments, qPrintable(report()));
}

void EdgeDamageTest::messageNameLostIntoExtra_data()
{
    QTest::addColumn<int>("from");   // the name's byte the loss starts at
    QTest::addColumn<int>("extra");  // bytes of the extra lost with the name's rest
    for (int from : {40, 47, 60})
        for (int extra : {4, 11, 19})
            QTest::addRow("from byte %d of its name to byte %d of its extra", from, extra) << from << extra;
}

void EdgeDamageTest::messageNameLostIntoExtra()
{
    // No directory, and bytes lost from a message header's name on into the ZIP64 extra that held
    // its sizes: its text, found behind, ends where the next entry starts, and its CRC-32 tells.
    QFETCH(int, from);
    QFETCH(int, extra);
    QByteArray a;
    Entry unused;
    QVERIFY(withoutDirectory(true, &a, &unused));
    scanBytes(a);
    const qint64 mails = MailItemCount;
    CleanScanResults();
    const QVector<Entry> entries = entriesOf(a);
    const Entry *e = firstNamed(entries, "Outlook PST/Inbox/message_");
    QVERIFY(e && from < e->name.size());
    a.remove(int(e->header + 30 + from), int(e->name.size() - from + extra));
    scanBytes(a);
    QVERIFY2(MailItemCount == mails, qPrintable(report()));
}

QTEST_GUILESS_MAIN(EdgeDamageTest)
#include "tst_edgedamage.moc"
