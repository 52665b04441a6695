// Bytes put into an attachment's local header, between two of its fields, the archive's
// directory lost: its name, ZIP64 record and data stand whole behind them. However many bytes,
// whatever they hold (noise, zeros, text, a copy of later entries from a header on, a copy of a
// message's text and the entries behind it), the attachment is read whole, its CRC-32 checked.
// Its neighbours are read as they were.

#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

#include <QtTest>

namespace {

const QString kInbox = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");

QString attachmentName(int i)
{
    return kInbox + QStringLiteral("com.microsoft.__Attachments/0C8E7D2A-5B1F-4C3A-9E6D-%1@example.com_0000").arg(i, 12, 10, QLatin1Char('0'));
}

// Four messages, each behind its attachment, then the contacts; the directory is cut off.
QByteArray archive(QVector<TestArchiveBuilder::Entry> *entries)
{
    TestArchiveBuilder b;
    for (int i = 0; i < 4; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1 of a message with an attachment. ").arg(i).repeated(60);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        m.attachmentNames << QStringLiteral("file%1.bin").arg(i);
        m.attachmentUrls << attachmentName(i);
        b.addEntry(attachmentName(i), randomBytes(4000 + 97 * i, quint32(i + 11)));
        b.addEntry(kInbox + QStringLiteral("message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
    }
    QVector<OlmXml::ContactItem> people;
    for (int i = 0; i < 6; ++i)
        people << OlmXml::ContactItem{QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i),
                                      QStringLiteral("Person %1").arg(i), QString(), QString()};
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), OlmXml::contacts(people));
    const QByteArray a = b.finish(false);
    *entries = b.entries();
    return a;
}

const TestArchiveBuilder::Entry &entryNamed(const QVector<TestArchiveBuilder::Entry> &entries, const QString &name)
{
    static const TestArchiveBuilder::Entry none;
    for (const TestArchiveBuilder::Entry &e : entries) {
        if (e.name == name)
            return e;
    }
    return none;
}

}  // namespace

class FieldsPutInTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CleanScanResults(); }
    void attachmentReadWhole_data();
    void attachmentReadWhole();
};

void FieldsPutInTest::attachmentReadWhole_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("target");
    const QList<QPair<const char *, int>> fields = {
        {"signature", 4}, {"time", 10}, {"CRC-32", 18}, {"name length", 26}, {"extra length", 28}};
    for (const auto &field : fields) {
        for (const char *fill : {"noise", "zeros", "text", "later entries", "message text"}) {
            for (int length : {100, 3000, 40000}) {
                for (int target : {0, 2})
                    QTest::addRow("%d bytes of %s after the %s, attachment %d", length, fill, field.first, target)
                        << field.second << QString::fromLatin1(fill) << length << target;
            }
        }
    }
}

void FieldsPutInTest::attachmentReadWhole()
{
    QFETCH(int, field);
    QFETCH(QString, fill);
    QFETCH(int, length);
    QFETCH(int, target);
    QVector<TestArchiveBuilder::Entry> entries;
    const QByteArray intact = archive(&entries);
    const TestArchiveBuilder::Entry &att = entryNamed(entries, attachmentName(target));
    // Copies come from behind the attachment, as a damaged copy tool repeats what it read next:
    // from the next attachment's header, or from the middle of the next message's text.
    const TestArchiveBuilder::Entry &next = entryNamed(entries, attachmentName(target + 1));
    const qint64 from = fill == QLatin1String("later entries") ? next.headerOffset : next.headerOffset - 500;
    QByteArray put;
    if (fill == QLatin1String("noise"))
        put = randomBytes(length, quint32(length + field));
    else if (fill == QLatin1String("zeros"))
        put = QByteArray(length, '\0');
    else if (fill == QLatin1String("text"))
        put = QByteArray("lorem ipsum dolor sit amet ").repeated(length / 27 + 1).left(length);
    else
        put = intact.mid(int(from), length);
    QByteArray damaged = intact;
    damaged.insert(int(att.headerOffset + field), put);
    scanBytes(damaged);
    const QByteArray data = intact.mid(int(att.dataOffset), int(att.size));
    bool found = false;
    for (const FileOffsetNode *n : attachmentNodes()) {
        if (QByteArray(n->pEntryName) != att.nameBytes)
            continue;
        // A copy of its own header put in lies before it: the one read whole is the attachment.
        if (nodeBytes(damaged, *n) != data)
            continue;
        found = true;
        QVERIFY2(n->dwCrc32 == att.crc, qPrintable((EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char(10))));
    }
    QVERIFY2(found, qPrintable((EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'))));
    // Every message and contact is read still.
    QSet<QByteArray> subjects;
    for (const MailMLRC *m : mails())
        subjects.insert(QByteArray(m->pSubject));
    for (int i = 0; i < 4; ++i)
        QVERIFY2(subjects.contains(QByteArray("Subject ") + QByteArray::number(i)), qPrintable(QString::number(i)));
    QVERIFY(contacts().size() >= 6);
}

QTEST_GUILESS_MAIN(FieldsPutInTest)
#include "tst_fieldsputin.moc"
