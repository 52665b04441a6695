// Headers in a row that lost their signatures, as when a run of entries is overwritten at each
// start: attachments plain or zips of their own, before the message that lists them, with and
// without the directory. Each entry's fields still stand, so every one is read whole, and no part
// of a zip attachment is ever taken for an entry.

#include "OlmXml.h"
#include "OnePartDocument.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

#include <QtTest>

namespace {

const QString kAttachments = QStringLiteral("Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/");

// Message i's attachments, 'd' a zip document and 'b' plain bytes: every pair of kinds stands
// next to each other, and next to a message.
const char *const kLayouts[] = {"b", "d", "dd", "bd", "db", "bb"};

struct LayoutArchive {
    QByteArray bytes;
    QVector<TestArchiveBuilder::Entry> entries;
};

LayoutArchive layoutArchive(bool directory)
{
    TestArchiveBuilder b;
    for (int i = 0; i < 6; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1").arg(i);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        const QByteArray kinds(kLayouts[i]);
        for (int k = 0; k < kinds.size(); ++k) {
            const QString name = kAttachments + QStringLiteral("m%1_%2").arg(i).arg(k, 4, 10, QLatin1Char('0'));
            m.attachmentNames << QStringLiteral("file%1-%2").arg(i).arg(k);
            m.attachmentUrls << name;
            const int seed = 10 * i + k;
            b.addEntry(name, kinds[k] == 'd' ? onePartDocument(seed, 200 + 7 * seed, seed % 10)
                                             : randomBytes(700 + 53 * i, quint32(i * 7 + k)));
        }
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({m}));
    }
    return {b.finish(directory), b.entries()};
}

}  // namespace

class LostSignaturesTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CleanScanResults(); }
    void inARow_data();
    void inARow();
};

void LostSignaturesTest::inARow_data()
{
    QTest::addColumn<int>("first");  // the entry whose signature goes first
    QTest::addColumn<int>("run");    // how many entries in a row lose theirs
    QTest::addColumn<int>("bytes");  // how many of each signature's bytes are overwritten
    QTest::addColumn<char>("fill");
    QTest::addColumn<bool>("directory");
    const LayoutArchive a = layoutArchive(false);
    for (int first = 0; first < a.entries.size() - 1; ++first) {
        for (int run : {2, 3}) {
            for (int bytes : {2, 4}) {
                for (char fill : {'\x11', '\0'}) {
                    for (bool directory : {true, false})
                        QTest::addRow("%d signatures from entry %d, %d bytes set to %d%s", run, first, bytes, int(fill),
                                      directory ? "" : ", no directory")
                            << first << run << bytes << fill << directory;
                }
            }
        }
    }
}

void LostSignaturesTest::inARow()
{
    QFETCH(int, first);
    QFETCH(int, run);
    QFETCH(int, bytes);
    QFETCH(char, fill);
    QFETCH(bool, directory);
    const LayoutArchive d = layoutArchive(directory);
    QByteArray a = d.bytes;
    for (int k = first; k < first + run && k < d.entries.size(); ++k)
        a.replace(int(d.entries[k].headerOffset), bytes, QByteArray(bytes, fill));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(6));
    QCOMPARE(CompressedEntryCount, qint64(0));
    // The overwritten bytes are the headers' own: nothing lies between the entries.
    QVERIFY2(!report.contains(QLatin1String("Content_Types")) && !report.contains(QLatin1String("between entries")),
             qPrintable(report));
    QHash<QString, const FileOffsetNode *> read;
    for (const FileOffsetNode *n : attachmentNodes()) {
        const QString name = QString::fromUtf8(n->pEntryName);
        QVERIFY2(!read.contains(name), qPrintable(name + QLatin1Char('\n') + report));
        read.insert(name, n);
    }
    int attachments = 0;
    for (const TestArchiveBuilder::Entry &e : d.entries) {
        if (!e.name.contains(QLatin1String("__Attachments/")))
            continue;
        ++attachments;
        const FileOffsetNode *n = read.value(e.name);
        QVERIFY2(n, qPrintable(e.name + QLatin1Char('\n') + report));
        QVERIFY2(nodeBytes(a, *n) == bytesAt(d.bytes, e.dataOffset, e.size) && n->dwCrc32 == e.crc,
                 qPrintable(e.name + QLatin1Char('\n') + report));
    }
    QCOMPARE(read.size(), attachments);
}

QTEST_GUILESS_MAIN(LostSignaturesTest)
#include "tst_lostsignatures.moc"
