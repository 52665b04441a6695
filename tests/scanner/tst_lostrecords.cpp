// An entry whose directory record was lost and whose local header lost bytes from its fields on,
// the rest of the directory whole: no record names the entry, so the bytes the walk steps over
// must name it themselves. Judged against the intact archive's scan: every message is read with
// its CRC-32, or from its text (the save then names it), or a line names it by its entry name or
// subject; every contact is read, or a line names the list or the lost item.

#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

#include <QtEndian>
#include <QtTest>

namespace {

const QString kInbox = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");

// Three messages, each behind an attachment, the contacts, and a folder entry after them, as an
// exporter writes an empty folder last. Not closed so, the contacts come first and the last
// message stands right before the directory.
QByteArray archive(bool closed, QVector<TestArchiveBuilder::Entry> *entries)
{
    TestArchiveBuilder b;
    QVector<OlmXml::ContactItem> people;
    for (int i = 0; i < 8; ++i)
        people << OlmXml::ContactItem{QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i),
                                      QStringLiteral("Person %1").arg(i), QStringLiteral("Notes of person %1").arg(i),
                                      QString()};
    const QString contacts = QStringLiteral("Local/Address Book/Contacts.xml");
    if (!closed)
        b.addEntry(contacts, OlmXml::contacts(people));
    for (int i = 0; i < 3; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1 of a message long enough to lose its start. ").arg(i).repeated(30);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        const QString name = kInbox + QStringLiteral("com.microsoft.__Attachments/m%1").arg(i);
        m.attachmentNames << QStringLiteral("file%1.bin").arg(i);
        m.attachmentUrls << name;
        b.addEntry(name, randomBytes(900 + 61 * i, quint32(i + 5)));
        b.addEntry(kInbox + QStringLiteral("message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
    }
    if (closed) {
        b.addEntry(contacts, OlmXml::contacts(people));
        b.addDirectory(QStringLiteral("Local/com.microsoft.__Messages/Deleted Items/"));
    }
    const QByteArray a = b.finish();
    *entries = b.entries();
    return a;
}

struct Scanned {
    QMap<QString, quint32> mails;  // entry name: CRC-32
    QStringList subjects;
    int contacts = 0;
    QString lines;
};

Scanned scanned(const QByteArray &a)
{
    scanBytes(a);
    Scanned s;
    for (const MailMLRC *m : mails()) {
        s.mails.insert(QString::fromUtf8(bytesAt(a, m->llNameOffset, m->nNameLength)), m->dwCrc32);
        s.subjects << QString::fromUtf8(m->pSubject);
    }
    s.contacts = contacts().size();
    s.lines = (EntriesNotRead + EntriesReadElsewhere + StoresNotWhole).join(QLatin1Char('\n'));
    CleanScanResults();
    return s;
}

}  // namespace

class LostRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CleanScanResults(); }
    void headerAndRecordLost_data();
    void headerAndRecordLost();
    void copiedRecordsBeforeCut_data();
    void copiedRecordsBeforeCut();
};

void LostRecordsTest::headerAndRecordLost_data()
{
    // Index among the entries: 1, 3, 5 messages, 2 an attachment, 6 the contacts; not closed, 6
    // the last message.
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("lost");   // bytes lost from the header's CRC-32 on; 0: its fixed fields zeroed
    QTest::addColumn<bool>("before");  // the record before the entry's lost too
    QTest::addColumn<bool>("closed");
    for (int entry : {1, 2, 3, 5, 6}) {
        // Its fields only, into its name, into its extra, into its data and far into it.
        for (int lost : {0, 12, 40, 85, 198, 700}) {
            for (bool before : {false, true}) {
                for (bool closed : {true, false}) {
                    if (!closed && entry != 6)
                        continue;
                    QTest::addRow("entry %d, %d bytes lost%s%s", entry, lost,
                                  before ? ", the record before lost too" : "", closed ? "" : ", the directory next")
                        << entry << lost << before << closed;
                }
            }
        }
    }
}

void LostRecordsTest::headerAndRecordLost()
{
    QFETCH(int, entry);
    QFETCH(int, lost);
    QFETCH(bool, before);
    QFETCH(bool, closed);
    QVector<TestArchiveBuilder::Entry> entries;
    const QByteArray intact = archive(closed, &entries);
    QByteArray a = intact;
    // The records first: they stand behind the header, so its loss moves them.
    for (int i = entry; i >= entry - int(before); --i) {
        int length = 0;
        const int at = centralRecordOf(a, entries[i].nameBytes, &length);
        QVERIFY(at > 0);
        a.remove(at, length);
    }
    const int header = int(entries[entry].headerOffset);
    if (lost)
        a.remove(header + 14, lost);
    else
        a.replace(header, 30, QByteArray(30, '\0'));
    const Scanned want = scanned(intact);
    const Scanned got = scanned(a);
    for (auto m = want.mails.begin(); m != want.mails.end(); ++m) {
        if (got.mails.value(m.key()) == m.value())
            continue;
        const int i = m.key().mid(m.key().lastIndexOf(QLatin1Char('_')) + 1, 5).toInt();
        // Read from its text, the save names it by its subject.
        const QString subject = QStringLiteral("Subject %1").arg(i);
        QVERIFY2(got.subjects.contains(subject) || got.lines.contains(m.key()) || got.lines.contains(subject),
                 qPrintable(m.key() + QLatin1Char('\n') + got.lines));
    }
    QVERIFY2(got.contacts == want.contacts || got.lines.contains(QStringLiteral("Contacts.xml"))
                 || got.lines.contains(QStringLiteral("hold the end of")),
             qPrintable(got.lines));
}

void LostRecordsTest::copiedRecordsBeforeCut_data()
{
    QTest::addColumn<bool>("plain");  // records without the writer's ZIP64 extra
    QTest::addColumn<int>("into");    // where in a record the copy starts
    for (bool plain : {false, true}) {
        // At a record's signature, inside its fields, a byte before its name, at its name.
        for (int into : {0, 20, 38, 45, 46})
            QTest::addRow("%s records, the copy from byte %d of one", plain ? "plain" : "ZIP64", into) << plain << into;
    }
}

// A copy of the directory's middle put in between two entries, the file cut before its own
// directory: each message past the cut that a copied record names is named, the first one too,
// though its record kept no more than its name (and extra).
void LostRecordsTest::copiedRecordsBeforeCut()
{
    QFETCH(bool, plain);
    QFETCH(int, into);
    TestArchiveBuilder b;
    b.setPlainRecords(plain);
    for (int i = 0; i < 8; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1. ").arg(i).repeated(40);
        b.addEntry(kInbox + QStringLiteral("message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
    }
    const QByteArray intact = b.finish();
    const QVector<TestArchiveBuilder::Entry> entries = b.entries();
    // The records of messages 4 to 6, from inside message 4's on; put in before message 1.
    const int first = centralRecordOf(intact, entries[4].nameBytes);
    const int last = centralRecordOf(intact, entries[7].nameBytes);
    QVERIFY(first > 0 && last > first);
    QByteArray a = intact;
    a.insert(int(entries[1].headerOffset), intact.mid(first + into, last - first - into));
    const int shift = last - first - into;
    // Cut inside message 3's data: messages 3 to 7 are lost.
    a.truncate(int(entries[3].dataOffset) + shift + 40);
    scanBytes(a);
    const QString lines = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    for (int i = 4; i <= 6; ++i)
        QVERIFY2(lines.contains(QString::fromUtf8(entries[i].nameBytes)), qPrintable(QString::number(i) + lines));
}

QTEST_GUILESS_MAIN(LostRecordsTest)
#include "tst_lostrecords.moc"
