// The central-directory reader: where it finds the directory, what it trusts of it, and what
// it refuses, on built archives with their end records or entries damaged.

#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"
#include "platform/ArchiveSource.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>
#include <memory>
#include <tuple>

namespace {

struct Built {
    QByteArray bytes;
    QVector<TestArchiveBuilder::Entry> entries;
};

// Five stored entries, the third an archive of its own, in the exporter's layout.
Built built(bool centralDirectory = true)
{
    TestArchiveBuilder inner;
    inner.addEntry(QStringLiteral("word/document.xml"), QByteArray(300, 'w'));
    TestArchiveBuilder b;
    b.addEntry(QStringLiteral("Local/a/message_00000.xml"), QByteArray("<emails ></emails>"));
    b.addEntry(QStringLiteral("Local/a/att0"), QByteArray(100, 'a'));
    b.addEntry(QStringLiteral("Local/a/doc.docx"), inner.finish());
    b.addEntry(QStringLiteral("Local/a/att1"), QByteArray(200, 'b'));
    b.addEntry(QStringLiteral("Local/b/message_00001.xml"), QByteArray("<emails ></emails>"));
    return {b.finish(centralDirectory), b.entries()};
}

void put64(QByteArray &a, qint64 at, quint64 v)
{
    for (int k = 0; k < 8; ++k)
        a[int(at + k)] = char(v >> (8 * k));
}

// The directory's own offset, read back from the ZIP64 end record (98 bytes before the end).
qint64 directoryOffset(const QByteArray &a)
{
    qint64 v = 0;
    for (int k = 7; k >= 0; --k)
        v = v << 8 | quint8(a[a.size() - 98 + 48 + k]);
    return v;
}

// Where the directory's record k starts.
qint64 nthRecord(const QByteArray &a, int k)
{
    qint64 at = directoryOffset(a);
    for (int i = 0; i < k; ++i)
        at = a.indexOf("PK\x01\x02", int(at) + 4);
    return at;
}

// Counts the bytes a scan reads: what it costs, whatever the machine.
class CountingSource : public ArchiveSource {
public:
    explicit CountingSource(QByteArray data) : m_source(std::move(data)) {}
    qint64 size() const override { return m_source.size(); }
    qint64 readAt(qint64 offset, void *buffer, qint64 length) override
    {
        const qint64 got = m_source.readAt(offset, buffer, length);
        m_read += qMax<qint64>(0, got);
        return got;
    }
    qint64 read() const { return m_read; }

private:
    MemoryArchiveSource m_source;
    std::atomic<qint64> m_read{0};
};

// Scans a on one thread, its results left in the lists; returns the bytes the scan read.
qint64 scanCounted(const QByteArray &a)
{
    auto source = std::make_shared<CountingSource>(a);
    CleanScanResults();
    bStopFlag = false;
    {
        QFolderInformationThread scanner;
        scanner.SetScanThreads(1);
        scanner.setSource(source);
        scanner.CreateFile();
    }
    bProcessRunning = false;
    return source->read();
}

// Messages in the Inbox, each with an attachment of 1 KB: about 2.5 MB.
QByteArray inboxOf(int messages)
{
    TestArchiveBuilder b;
    const QString inbox = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    for (int n = 0; n < messages; ++n) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Message %1").arg(n);
        m.messageId = QStringLiteral("m%1@example.org").arg(n);
        b.addEntry(inbox + QStringLiteral("message_%1.xml").arg(n, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
        b.addEntry(inbox + QStringLiteral("com.microsoft.__Attachments/m%1@example.org_0000").arg(n),
                   QByteArray(1000, char('a' + n % 26)));
    }
    return b.finish();
}

// lost bytes taken from inside the data of count attachments spread over the archive: every header
// behind them stands that much before where the directory says.
void loseFromAttachments(QByteArray &a, int count, int lost)
{
    QVector<int> data;
    for (int at = a.indexOf("__Attachments/"); at >= 0; at = a.indexOf("__Attachments/", at + 1)) {
        const int header = a.lastIndexOf("PK\x03\x04", at);
        if (header >= 0 && header > a.lastIndexOf("PK\x01\x02", at))
            data << header + 30 + (quint8(a[header + 26]) | quint8(a[header + 27]) << 8) + 20;
    }
    const int step = qMax(1, int(data.size()) / count);
    for (int k = (count - 1) * step; k >= 0; k -= step)
        a.remove(data[k] + 100, lost);
}

// Every directory record points 7 bytes past its header, states a wrong CRC-32 and a size that
// runs to (toDirectory) or most of the way to the directory: none can be placed.
void makeRecordsHostile(QByteArray &a, bool toDirectory)
{
    const qint64 directory = directoryOffset(a);
    for (qint64 at = directory; a.mid(int(at), 4) == QByteArray("PK\x01\x02", 4);) {
        const int n = quint8(a[int(at + 28)]) | quint8(a[int(at + 29)]) << 8;
        const qint64 extra = at + 46 + n;
        qint64 offset = 0;
        for (int k = 7; k >= 0; --k)
            offset = offset << 8 | quint8(a[int(extra + 20 + k)]);
        const qint64 data = offset + 7 + 30 + n + 24;
        const qint64 size = toDirectory ? directory - data : (directory - data) * 9 / 10;
        a[int(at + 16)] = char(a[int(at + 16)] ^ 0x5A);
        put64(a, extra + 4, quint64(size));
        put64(a, extra + 12, quint64(size));
        put64(a, extra + 20, quint64(offset + 7));
        at = extra + 28;
    }
}

} // namespace

using DirectoryDamage = std::function<void(Built &)>;
Q_DECLARE_METATYPE(DirectoryDamage)

class CentralDirectoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void cutAfterMailedArchive_data();
    void cutAfterMailedArchive();
    void signatureInDamagedHeader_data();
    void signatureInDamagedHeader();
    void unplaceableRecordsReadOnce_data();
    void unplaceableRecordsReadOnce();
    void namelessMessagesBehindOne_data();
    void namelessMessagesBehindOne();
    void threadsReadAsOne_data();
    void threadsReadAsOne();
};

void CentralDirectoryTest::read_data()
{
    QTest::addColumn<DirectoryDamage>("damage");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("intact");   // entries whose local header agrees

    QTest::newRow("intact") << DirectoryDamage([](Built &) {}) << true << 5 << 5;
    QTest::newRow("no directory") << DirectoryDamage([](Built &b) { b = built(false); }) << false << 0 << 0;
    QTest::newRow("end record cut off") << DirectoryDamage([](Built &b) { b.bytes.chop(10); }) << false << 0 << 0;
    QTest::newRow("locator names a wrong offset: the adjacent end record serves")
        << DirectoryDamage([](Built &b) { put64(b.bytes, b.bytes.size() - 42 + 8, 12345); }) << true << 5 << 5;
    // A size that no longer holds leaves the records: they still fill the directory's place.
    QTest::newRow("directory size off by one")
        << DirectoryDamage([](Built &b) { put64(b.bytes, b.bytes.size() - 98 + 40, quint64(b.bytes.size() - 98 - directoryOffset(b.bytes) + 1)); })
        << true << 5 << 5;
    // Offsets a damaged 64-bit field may give, far outside the file: the directory is still
    // found where its size places it, its records' own offsets whole.
    for (const quint64 offset : {quint64(1) << 63, (quint64(1) << 63) + 5, ~quint64(0), (quint64(1) << 62)}) {
        QTest::addRow("directory offset %llx", static_cast<unsigned long long>(offset))
            << DirectoryDamage([offset](Built &b) { put64(b.bytes, b.bytes.size() - 98 + 48, offset); }) << true << 5 << 5;
    }
    QTest::newRow("entry count beyond what the size holds")
        << DirectoryDamage([](Built &b) { put64(b.bytes, b.bytes.size() - 98 + 32, quint64(1) << 40); }) << false << 0 << 0;
    // A record whose signature is smashed is still read from the fields behind it, which its
    // own header confirms; the ones on both sides of it stay.
    for (int k : {0, 1, 3}) {
        QTest::addRow("record %d's signature smashed", k) << DirectoryDamage([k](Built &b) {
            b.bytes[int(nthRecord(b.bytes, k))] = 'X';
        }) << true << 5 << 5;
    }
    // Its head lost (the size no longer holds): the fields from the CRC-32 on still place it.
    // Lost with the end of the record before, that one's extra field with its sizes goes too.
    for (int lost : {16, 39}) {
        QTest::addRow("record 2 lost its first 16 bytes and %d before", lost - 16) << DirectoryDamage([lost](Built &b) {
            b.bytes.remove(int(nthRecord(b.bytes, 2) + 16 - lost), lost);
        }) << true << (lost == 16 ? 5 : 4) << (lost == 16 ? 5 : 4);
    }
    // Bytes put in among a record's fields, anywhere from behind its signature to its name: its
    // first fields and the rest joined still place it (or the first record, or the last).
    for (int k : {0, 2, 4}) {
        for (int cut : {4, 10, 16, 28, 29, 31, 33, 40, 46}) {
            for (int size : {5, 17, 290}) {
                QTest::addRow("record %d: %d bytes put in at field byte %d", k, size, cut)
                    << DirectoryDamage([k, cut, size](Built &b) {
                           QByteArray junk(size, Qt::Uninitialized);
                           QRandomGenerator rng(quint32(k * 1000 + cut * 10 + size));
                           for (char &c : junk)
                               c = char(rng.bounded(256));
                           b.bytes.insert(int(nthRecord(b.bytes, k) + cut), junk);
                       })
                    << true << 5 << 5;
            }
        }
    }
    QTest::newRow("second record zeroed") << DirectoryDamage([](Built &b) {
        memset(b.bytes.data() + nthRecord(b.bytes, 1), 0, 46);
    }) << true << 4 << 4;
    QTest::newRow("second record's name length runs into the third") << DirectoryDamage([](Built &b) {
        const qint64 at = nthRecord(b.bytes, 1);
        b.bytes[int(at + 28)] = char(0xff);
    }) << true << 4 << 4;
    // The entry before a lost record no longer knows where its data ends: with its own header
    // smashed, it is not placed.
    QTest::newRow("smashed local header before a zeroed record") << DirectoryDamage([](Built &b) {
        memset(b.bytes.data() + b.entries[3].headerOffset, 0x11, 30);
        memset(b.bytes.data() + nthRecord(b.bytes, 4), 0, 46);
    }) << true << 3 << 3;
    QTest::newRow("smashed local header, a record lost elsewhere") << DirectoryDamage([](Built &b) {
        memset(b.bytes.data() + b.entries[3].headerOffset, 0x11, 30);
        memset(b.bytes.data() + nthRecord(b.bytes, 1), 0, 46);
    }) << true << 4 << 3;
    QTest::newRow("record pointing into the embedded archive is dropped")
        << DirectoryDamage([](Built &b) {
               const qint64 first = directoryOffset(b.bytes);
               const int n = int(quint8(b.bytes[int(first + 28)]) | quint8(b.bytes[int(first + 29)]) << 8);
               // The inner archive's own first local header, inside the third entry's data.
               put64(b.bytes, first + 46 + n + 4 + 16, quint64(b.entries[2].dataOffset));
           })
        << true << 4 << 4;
    // Cut right after a mailed archive: the end record that ends the file is the attachment's,
    // and its directory, moved by where the attachment's data starts, is not this archive's.
    QTest::newRow("cut after a mailed archive") << DirectoryDamage([](Built &b) {
        TestArchiveBuilder mailed;
        mailed.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_00009.xml"), QByteArray(80, 'm'));
        TestArchiveBuilder outer;
        outer.addEntry(QStringLiteral("Local/a/message_00000.xml"), QByteArray("<emails ></emails>"));
        outer.addEntry(QStringLiteral("Local/a/com.microsoft.__Attachments/mailed.olm"), mailed.finish());
        outer.addEntry(QStringLiteral("Local/b/message_00001.xml"), QByteArray("<emails ></emails>"));
        b.bytes = outer.finish();
        b.entries = outer.entries();
        b.bytes.truncate(int(b.entries[1].dataOffset + b.entries[1].size));
    }) << false << 0 << 0;
    QTest::newRow("records out of entry order are sorted")
        << DirectoryDamage([](Built &b) {
               // The first two records swapped: the directory stays whole, its order does not.
               const int first = int(directoryOffset(b.bytes));
               const int second = b.bytes.indexOf("PK\x01\x02", first + 4);
               const int third = b.bytes.indexOf("PK\x01\x02", second + 4);
               const QByteArray a = b.bytes.mid(first, second - first);
               const QByteArray c = b.bytes.mid(second, third - second);
               b.bytes.replace(first, third - first, c + a);
           })
        << true << 5 << 5;
    QTest::newRow("smashed local header: the directory places its data")
        << DirectoryDamage([](Built &b) { memset(b.bytes.data() + b.entries[3].headerOffset, 0x11, 30); }) << true << 5 << 4;
    QTest::newRow("record pointing past the directory is dropped")
        << DirectoryDamage([](Built &b) {
               const qint64 first = directoryOffset(b.bytes);
               // The first record's ZIP64 extra holds usize, csize, then the local header offset.
               const int n = int(quint8(b.bytes[int(first + 28)]) | quint8(b.bytes[int(first + 29)]) << 8);
               put64(b.bytes, first + 46 + n + 4 + 16, quint64(b.bytes.size()));
           })
        << true << 4 << 4;
    QTest::newRow("a record's 64-bit size is the largest value: the entry is not placed")
        << DirectoryDamage([](Built &b) {
               const qint64 first = directoryOffset(b.bytes);
               const int n = int(quint8(b.bytes[int(first + 28)]) | quint8(b.bytes[int(first + 29)]) << 8);
               put64(b.bytes, first + 46 + n + 4 + 8, quint64(INT64_MAX));
           })
        << true << 4 << 4;
}

void CentralDirectoryTest::read()
{
    QFETCH(DirectoryDamage, damage);
    QFETCH(bool, found);
    QFETCH(int, entries);
    QFETCH(int, intact);
    Built b = built();
    damage(b);
    MemoryArchiveSource source(b.bytes);
    olm::CentralDirectory cd;
    QCOMPARE(cd.read(source), found);
    QCOMPARE(cd.found(), found);
    QVERIFY(std::is_sorted(cd.entries().begin(), cd.entries().end(),
                           [](const olm::CentralEntry &x, const olm::CentralEntry &y) { return x.headerOffset < y.headerOffset; }));
    // Resolved in order, as the walk does.
    BufferedArchiveReader reader(source);
    int placed = 0;
    for (size_t i = 0; i < cd.entries().size(); ++i)
        placed += cd.resolve(i, reader);
    QCOMPARE(placed, entries);
    int agreeing = 0;
    for (const olm::CentralEntry &e : cd.entries()) {
        if (e.dropped || e.dataOffset < 0)
            continue;
        agreeing += e.localIntact;
        // Whatever the damage, every entry the reader gives has the bytes it had when built.
        const auto it = std::find_if(b.entries.begin(), b.entries.end(),
                                     [&](const TestArchiveBuilder::Entry &w) { return w.headerOffset == e.headerOffset; });
        QVERIFY(it != b.entries.end());
        QCOMPARE(e.dataOffset, it->dataOffset);
        QCOMPARE(e.csize, it->size);
        QCOMPARE(e.crc, it->crc);
        QCOMPARE(e.name, it->nameBytes);
        QCOMPARE(cd.firstAtOrAfter(e.headerOffset) < cd.entries().size(), true);
    }
    QCOMPARE(agreeing, intact);
}

namespace {

// Twenty mails of this archive, one of them mailing an archive of seven of its own (and a
// document, itself an archive); the bytes, and where the attachment's data ends.
QByteArray mailingArchive(qint64 *attachmentEnd)
{
    const QString messages = QStringLiteral("Local/com.microsoft.__Messages/");
    TestArchiveBuilder mailed;
    for (int i = 0; i < 7; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Mailed %1").arg(i);
        m.body = QStringLiteral("body");
        mailed.addEntry(messages + (i % 2 ? "Inbox" : "Sent Items") + QStringLiteral("/message_%1.xml").arg(i),
                        OlmXml::emails({m}));
        // An archive inside the mailed one ends before it does.
        if (i == 3) {
            TestArchiveBuilder document;
            document.addEntry(QStringLiteral("word/document.xml"), QByteArray(300, 'w'));
            mailed.addEntry(messages + QStringLiteral("Inbox/com.microsoft.__Attachments/doc.docx"), document.finish());
        }
    }
    TestArchiveBuilder b;
    const QString url = messages + QStringLiteral("Inbox/com.microsoft.__Attachments/mailed.olm");
    for (int i = 0; i < 20; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Own %1").arg(i);
        m.body = QStringLiteral("body");
        if (i == 9) {
            m.attachmentNames = QStringList{QStringLiteral("mailed.olm")};
            m.attachmentUrls = QStringList{url};
            b.addEntry(url, mailed.finish());
            *attachmentEnd = b.entries().last().dataOffset + b.entries().last().size;
        }
        b.addEntry(messages + QStringLiteral("Own/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
    }
    return b.finish();
}

}  // namespace

void CentralDirectoryTest::cutAfterMailedArchive_data()
{
    QTest::addColumn<int>("from");  // the cut, in bytes from the end of the mailed archive
    for (int from = -64; from <= 64; ++from)
        QTest::addRow("%d", from) << from;
}

// Cut around the end of a mailed archive, the scan never takes the mailed archive's mails for
// this archive's: its end record is not taken for this archive's directory, and the walk takes
// no entry from inside it. The attachment keeps its stated size: its copy comes up short.
void CentralDirectoryTest::cutAfterMailedArchive()
{
    QFETCH(int, from);
    qint64 end = 0;
    const QByteArray whole = mailingArchive(&end);
    scanBytes(whole.left(int(end + from)));
    const QList<MailMLRC *> found = mails();
    QVERIFY(found.size() <= 20);
    for (const MailMLRC *m : found) {
        QVERIFY(!QByteArray(m->pSubject ? m->pSubject : "").startsWith("Mailed"));
        QCOMPARE(folderKey(m->llFolderId), QStringLiteral("Own"));
    }
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    const auto mailed = std::find_if(nodes.begin(), nodes.end(),
                                     [](FileOffsetNode *n) { return QByteArray(n->pEntryName).endsWith("/mailed.olm"); });
    QVERIFY(mailed != nodes.end());
    QCOMPARE((*mailed)->llDataOffset + (*mailed)->llSize, end);
    QVERIFY(!(*mailed)->bSizeCut);
    CleanScanResults();
}

void CentralDirectoryTest::signatureInDamagedHeader_data()
{
    QTest::addColumn<int>("lost");  // bytes lost from the entry before, so every header after moved
    QTest::addColumn<int>("at");    // where a stray signature stands in the damaged header
    const int name = int(qstrlen("Local/a/att1"));
    for (int lost : {0, 1, 4, 5, 64}) {
        for (int at : {4, 12, 20, 26, 29, 30, 31, 34, 30 + name - 4})
            QTest::addRow("%d lost, signature at %d", lost, at) << lost << at;
    }
}

// A header whose signature is smashed and whose fixed part or name holds another signature:
// the entry's data is still placed where it is, behind the header and name, never inside them.
void CentralDirectoryTest::signatureInDamagedHeader()
{
    QFETCH(int, lost);
    QFETCH(int, at);
    Built b = built();
    b.bytes.remove(int(b.entries[1].dataOffset + 10), lost);
    const qint64 header = b.entries[3].headerOffset - lost;
    b.bytes[int(header)] = 'X';
    b.bytes.replace(int(header + at), 4, QByteArray("PK\x03\x04", 4));
    MemoryArchiveSource source(b.bytes);
    olm::CentralDirectory cd;
    QVERIFY(cd.read(source));
    BufferedArchiveReader reader(source);
    for (size_t i = 0; i < cd.entries().size(); ++i)
        cd.agrees(i, reader);
    for (size_t i = 0; i < cd.entries().size(); ++i)
        cd.resolve(i, reader);
    bool att1 = false;
    qint64 previousEnd = 0;
    for (const olm::CentralEntry &e : cd.entries()) {
        if (e.dropped || e.dataOffset < 0)
            continue;
        QVERIFY(e.headerOffset >= previousEnd);
        QVERIFY(e.dataOffset >= e.headerOffset + 30 + e.nameLength);
        previousEnd = e.dataOffset + e.csize;
        if (e.name != "Local/a/att1")
            continue;
        att1 = true;
        QCOMPARE(e.headerOffset, header);
        QCOMPARE(e.dataOffset, b.entries[3].dataOffset - lost);
        QCOMPARE(b.bytes.mid(int(e.dataOffset), int(e.csize)), QByteArray(200, 'b'));
    }
    QVERIFY(att1);
}

// Headers of messages put into the data of the first message in `inbox`, each stating the rest of
// them as its size and a CRC-32 none has.
QByteArray headersPutIntoMessage(const QByteArray &sample, const QByteArray &inbox, int count)
{
    const QByteArray name = inbox + "message_99999.xml";
    const int nameAt = sample.indexOf(inbox + "message_00000.xml");
    const int data = nameAt + (quint8(sample[nameAt - 4]) | quint8(sample[nameAt - 3]) << 8)
        + (quint8(sample[nameAt - 2]) | quint8(sample[nameAt - 1]) << 8);
    QByteArray run;
    for (int k = count - 1; k >= 0; --k) {
        QByteArray header("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0\x78\x56\x34\x12", 18);
        const qint64 rest = qint64(k) * (30 + name.size());
        for (int size = 0; size < 2; ++size)
            for (int b = 0; b < 4; ++b)
                header += char(rest >> (8 * b));
        header += char(name.size()) + QByteArray(1, '\0') + QByteArray(2, '\0');
        run += header + name;
    }
    return QByteArray(sample).insert(data + 18, run);
}

void CentralDirectoryTest::unplaceableRecordsReadOnce_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("directory");  // kept, or the archive cut where it starts
    QTest::newRow("sizes most of the way to the directory") << 0 << true;
    QTest::newRow("sizes that end at the directory") << 1 << true;
    for (bool directory : {true, false}) {
        const char *cut = directory ? "" : ", no directory";
        QTest::addRow("headers put into a message, each stating the rest as its size%s", cut) << 2 << directory;
        QTest::addRow("headers put into a message with attachments behind it%s", cut) << 3 << directory;
        QTest::addRow("5 bytes lost from each of 20 attachments' data%s", cut) << 4 << directory;
    }
}

// Records that cannot be placed, or headers put into a message read around them, cost a scan a
// few readings of the file more than the intact archive's scan, not one per record or header;
// every entry is still read from its own header. Without a directory to end the message, the
// headers put in, none of them whole, may leave it unread (with a line), never the others.
void CentralDirectoryTest::unplaceableRecordsReadOnce()
{
    QFETCH(int, damage);
    QFETCH(bool, directory);
    QFile sample(QStringLiteral(OLM_SAMPLE_ARCHIVE));
    QVERIFY(damage != 2 || sample.open(QIODevice::ReadOnly));
    QByteArray intact = damage != 2 ? inboxOf(1200) : sample.readAll();
    QByteArray hostile = intact;
    if (damage < 2)
        makeRecordsHostile(hostile, damage == 1);
    else if (damage == 4)
        loseFromAttachments(hostile, 20, 5);
    else
        hostile = headersPutIntoMessage(intact, damage == 2 ? "Local/com.microsoft.__Messages/Outlook PST/Inbox/"
                                                            : "Local/com.microsoft.__Messages/Inbox/",
                                        20000);
    if (!directory) {
        hostile.truncate(int(directoryOffset(intact) + hostile.size() - intact.size()));
        intact.truncate(int(directoryOffset(intact)));
    }
    const int mailCount = damage != 2 ? 1200 : 7, attachmentCount = damage != 2 ? 1200 : 10;
    qint64 read[2] = {};
    for (int i = 0; i < 2; ++i) {
        const qint64 bytesRead = scanCounted(i == 0 ? intact : hostile);
        QVERIFY(int(mails().size()) == mailCount || (i == 1 && !directory && int(mails().size()) == mailCount - 1));
        QCOMPARE(int(attachmentNodes().size()), attachmentCount);
        read[i] = bytesRead;
    }
    // The bytes put in are read a few times too, to read the message around them; without a
    // directory each search for where an entry ends spends its own few readings.
    const int times = directory ? 10 : 16;
    QVERIFY2(read[1] <= times * qMax<qint64>(read[0], hostile.size()),
             qPrintable(QStringLiteral("%1 bytes read, intact %2").arg(read[1]).arg(read[0])));
    CleanScanResults();
}


namespace {

// Enough stored entries for a directory read on threads: 40,000 of a few bytes each.
const QByteArray &manyEntries()
{
    static const QByteArray bytes = [] {
        TestArchiveBuilder b;
        for (int n = 0; n < 40000; ++n)
            b.addEntry(QStringLiteral("Local/f%1/att%2").arg(n % 7).arg(n, 5, 10, QLatin1Char('0')),
                       QByteArray::number(n));
        return b.finish();
    }();
    return bytes;
}

// The fixed fields of record k, its name's length and its ZIP64 extra's values.
struct RecordAt {
    qint64 at = 0;
    qint64 extra = 0;  // the extra's values: sizes at +4 and +12, the header's offset at +20
};
RecordAt recordAt(const QByteArray &a, int k)
{
    const qint64 at = nthRecord(a, k);
    const int n = quint8(a[int(at + 28)]) | quint8(a[int(at + 29)]) << 8;
    return {at, at + 46 + n};
}

void endRecordPut(QByteArray &a, int field, qint64 v)
{
    put64(a, a.size() - 98 + field, quint64(v));
}

}  // namespace

using BytesDamage = std::function<void(QByteArray &)>;
Q_DECLARE_METATYPE(BytesDamage)

// An intact directory of many records is read on threads: whatever stands in it, each entry, its
// flags and the lines read are the one-thread read's, with reads cut short or whole.
void CentralDirectoryTest::namelessMessagesBehindOne_data()
{
    QTest::addColumn<int>("items");  // messages no header names behind the named one; 0: a copy of its text
    QTest::addColumn<int>("body");   // the named message's body, in bytes
    QTest::newRow("a copy of its own text behind it") << 0 << 1000;
    for (int items : {1, 3000}) {
        for (int body : {1000, 300000})
            QTest::addRow("%d messages no header names behind one of %d bytes", items, body) << items << body;
    }
}

// Text no header describes, behind a named message and read as messages: a copy of the named
// one's own text is its entry's rest, not kept twice. The named text is searched once for the
// first message behind it, not once for each: thousands of them cost a few readings of the file.
void CentralDirectoryTest::namelessMessagesBehindOne()
{
    QFETCH(int, items);
    QFETCH(int, body);
    OlmXml::MailItem named;
    named.subject = QStringLiteral("Named");
    named.messageId = QStringLiteral("named@example.org");
    named.body = QString(body, QLatin1Char('x'));
    const QByteArray text = OlmXml::emails({named});
    TestArchiveBuilder b;
    b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_00000.xml"), text);
    QByteArray stray = items == 0 ? text : QByteArray("<emails elementCount=\"1\">");
    for (int k = 0; k < items; ++k)
        stray += "<email xml:space=\"preserve\"><OPFMessageCopySubject>Stray " + QByteArray::number(k)
            + "</OPFMessageCopySubject></email>";
    b.addRaw(items == 0 ? stray : stray + "</emails>");
    const QByteArray a = b.finish(false);
    const qint64 read = scanCounted(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(int(mails().size()), 1 + items);
    QCOMPARE(EntriesReadElsewhere.filter(QStringLiteral("repeat its message")).size(), items == 0 ? 1 : 0);
    QVERIFY2(read <= 8 * a.size(), qPrintable(QStringLiteral("%1 bytes read of %2\n%3")
                                                            .arg(read)
                                                            .arg(a.size())
                                                            .arg(report)));
    CleanScanResults();
}

void CentralDirectoryTest::threadsReadAsOne_data()
{
    QTest::addColumn<BytesDamage>("damage");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("complete");
    QTest::newRow("intact") << BytesDamage([](QByteArray &) {}) << 40000 << true;
    for (const int k : {0, 1, 19999, 39999}) {
        const QByteArray at = "record " + QByteArray::number(k);
        QTest::newRow(at + ": signature damaged")
            << BytesDamage([k](QByteArray &a) { a[int(recordAt(a, k).at + 3)] = 7; }) << 40000 << false;
        QTest::newRow(at + ": name length one more") << BytesDamage([k](QByteArray &a) {
            a[int(recordAt(a, k).at + 28)] = char(a[int(recordAt(a, k).at + 28)] + 1);
        }) << -1 << false;
        QTest::newRow(at + ": extra four bytes shorter") << BytesDamage([k](QByteArray &a) {
            a[int(recordAt(a, k).at + 30)] = 24;
        }) << -1 << false;
        QTest::newRow(at + ": header past the directory") << BytesDamage([k](QByteArray &a) {
            put64(a, recordAt(a, k).extra + 20, quint64(directoryOffset(a) + 100));
        }) << 40000 << true;
        QTest::newRow(at + ": size below zero")
            << BytesDamage([k](QByteArray &a) { put64(a, recordAt(a, k).extra + 12, quint64(1) << 63); }) << 40000
            << true;
        QTest::newRow(at + ": header offset in 32 bits") << BytesDamage([k](QByteArray &a) {
            const RecordAt r = recordAt(a, k);
            const qint64 offset = qint64(quint8(a[int(r.extra + 20)])) | qint64(quint8(a[int(r.extra + 21)])) << 8
                | qint64(quint8(a[int(r.extra + 22)])) << 16;
            for (int b = 0; b < 4; ++b)
                a[int(r.at + 42 + b)] = char(offset >> (8 * b));
        }) << 40000 << true;
        QTest::newRow(at + ": three bytes put in its fields")
            << BytesDamage([k](QByteArray &a) { a.insert(int(recordAt(a, k).at + 20), "\r\r\r"); }) << -1 << false;
    }
    QTest::newRow("count one less") << BytesDamage([](QByteArray &a) {
        endRecordPut(a, 24, 39999);
        endRecordPut(a, 32, 39999);
    }) << 39999 << true;
    QTest::newRow("count one more") << BytesDamage([](QByteArray &a) {
        endRecordPut(a, 24, 40001);
        endRecordPut(a, 32, 40001);
    }) << 40000 << false;
    QTest::newRow("size one less") << BytesDamage([](QByteArray &a) {
        qint64 size = 0;
        for (int b = 7; b >= 0; --b)
            size = size << 8 | quint8(a[a.size() - 98 + 40 + b]);
        endRecordPut(a, 40, size - 1);
    }) << -1 << true;
    QTest::newRow("directory moved by five bytes")
        << BytesDamage([](QByteArray &a) { a.insert(int(directoryOffset(a)), "\n\n\n\n\n"); }) << 40000 << true;
    QTest::newRow("directory moved back by one byte")
        << BytesDamage([](QByteArray &a) { a.remove(int(directoryOffset(a)) - 1, 1); }) << 40000 << true;
}

void CentralDirectoryTest::threadsReadAsOne()
{
    QFETCH(BytesDamage, damage);
    QFETCH(int, entries);
    QFETCH(bool, complete);
    QByteArray bytes = manyEntries();
    damage(bytes);
    struct Read {
        bool found = false;
        olm::CentralDirectory cd;
        QStringList lines;
    };
    const auto readWith = [&](int threads, qint64 chunk) {
        auto read = std::make_unique<Read>();
        EntriesReadElsewhere.clear();
        MemoryArchiveSource source(bytes, chunk);
        read->found = read->cd.read(source, threads);
        read->lines = EntriesReadElsewhere;
        return read;
    };
    const auto one = readWith(1, 0);
    QVERIFY(one->found);
    if (entries >= 0)
        QCOMPARE(int(one->cd.entries().size()), entries);
    QCOMPARE(one->cd.complete(), complete);
    for (const qint64 chunk : {qint64(0), qint64(777)}) {
        const auto many = readWith(8, chunk);
        QCOMPARE(many->found, one->found);
        QCOMPARE(many->cd.complete(), one->cd.complete());
        QCOMPARE(many->cd.start(), one->cd.start());
        QCOMPARE(many->cd.firstRecord(), one->cd.firstRecord());
        QCOMPARE(many->lines, one->lines);
        QCOMPARE(many->cd.entries().size(), one->cd.entries().size());
        for (size_t i = 0; i < one->cd.entries().size(); ++i) {
            const olm::CentralEntry &x = one->cd.entries()[i];
            const olm::CentralEntry &y = many->cd.entries()[i];
            const auto fields = [](const olm::CentralEntry &e) {
                return std::make_tuple(e.headerOffset, e.dataOffset, e.csize, e.usize, e.crc, e.method, e.nameOffset,
                                       e.nameLength, e.name, e.dropped, e.gapAfter, e.shifted, e.movedFrom, e.placed);
            };
            if (fields(x) != fields(y))
                QFAIL(qPrintable(QStringLiteral("record %1 (%2) differs").arg(i).arg(QString::fromUtf8(x.name))));
        }
    }
}

QTEST_GUILESS_MAIN(CentralDirectoryTest)
#include "tst_centraldirectory.moc"
