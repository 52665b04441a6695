// Bytes lost from inside one message's text into a later one's: the first entry's text runs on
// with the rest of the other, its header lost between. Wherever the loss starts and ends (at an
// element's start or inside one, the rest well-formed or repeating an element), the message read
// under the first name never joins fields of both: its body, subject, sent time and sender are
// all of one message. (Cut at one place of two elements' tags in order, the joined text is a
// whole message: nothing tells the seam, and those cuts are left out.)

#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

#include <QtTest>

namespace {

const QString kInbox = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");

OlmXml::MailItem message(int i)
{
    OlmXml::MailItem m;
    m.subject = QStringLiteral("Subject of message %1").arg(i);
    m.body = QStringLiteral("Body %1 of a message. ").arg(i).repeated(20);
    m.sent = QStringLiteral("2018-06-2%1T03:26:46").arg(i);
    m.received = QStringLiteral("2018-06-2%1T03:27:46").arg(i);
    m.from << OlmXml::Address(QStringLiteral("sender%1@example.com").arg(i), QStringLiteral("Sender%1 Name").arg(i));
    m.to << OlmXml::Address(QStringLiteral("to%1@example.com").arg(i), QStringLiteral("To%1").arg(i));
    m.messageId = QStringLiteral("id%1@example.com").arg(i);
    m.priority = QStringLiteral("3");
    m.outgoing = QStringLiteral("0E0");
    return m;
}

// Where each child element of the message starts in data, and a few bytes inside it.
QVector<int> cuts(const QByteArray &data)
{
    QVector<int> at;
    for (int p = data.indexOf("<OPFMessage"); p >= 0; p = data.indexOf("<OPFMessage", p + 1))
        at << p << p + 7;
    return at;
}

}  // namespace

class MessageSeamsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CleanScanResults(); }
    void nothingOfTheLaterMessage_data();
    void nothingOfTheLaterMessage();
    void tagLostItsOpeningByte();
};

void MessageSeamsTest::nothingOfTheLaterMessage_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("later");
    QTest::addColumn<bool>("directory");
    for (const bool directory : {false, true}) {
        QTest::addRow("into the next message%s", directory ? ", directory kept" : "") << 1 << 2 << directory;
        QTest::addRow("over a message into the one after%s", directory ? ", directory kept" : "")
            << 0 << 2 << directory;
    }
}

void MessageSeamsTest::nothingOfTheLaterMessage()
{
    QFETCH(int, first);
    QFETCH(int, later);
    QFETCH(bool, directory);
    TestArchiveBuilder b;
    for (int i = 0; i < 4; ++i)
        b.addEntry(kInbox + QStringLiteral("message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({message(i)}));
    const QByteArray intact = b.finish(directory);
    const TestArchiveBuilder::Entry a = b.entries().at(first);
    const TestArchiveBuilder::Entry z = b.entries().at(later);
    // Each message's own fields, as the intact scan reads them.
    scanBytes(intact);
    struct Fields {
        QByteArray subject, from;
        quint32 sent = 0;
    } own[2];
    for (const MailMLRC *m : mails()) {
        for (int k = 0; k < 2; ++k) {
            if (m->llNameOffset == (k ? z : a).headerOffset + 30)
                own[k] = {m->pSubject, m->pFromNames, m->dwSentTime};
        }
    }
    QVERIFY(!own[0].from.isEmpty() && !own[1].from.isEmpty() && own[0].sent != own[1].sent);
    const auto holds = [](const MailMLRC *m, const Fields &f) {
        return QByteArray(m->pSubject) == f.subject || QByteArray(m->pFromNames) == f.from || m->dwSentTime == f.sent;
    };
    const QVector<int> firstCuts = cuts(intact.mid(int(a.dataOffset), int(a.size)));
    const QVector<int> laterCuts = cuts(intact.mid(int(z.dataOffset), int(z.size)));
    for (int i = 0; i < firstCuts.size(); ++i) {
        for (int j = 0; j < laterCuts.size(); ++j) {
            // Cut at the same place in two elements' tags (both starts, or both a few bytes in), the
            // rest's elements all after the first's: the joined text is a whole message of the
            // exporter's, and nothing tells where one ends.
            if (i % 2 == j % 2 && j >= i)
                continue;
            const int from = firstCuts[i], to = laterCuts[j];
            QByteArray damaged = intact;
            const qint64 seam = a.dataOffset + from;
            damaged.remove(int(seam), int(z.dataOffset - a.dataOffset) + to - from);
            scanBytes(damaged);
            for (const MailMLRC *m : mails()) {
                if (m->llNameOffset != a.headerOffset + 30)
                    continue;
                // Its body is the first's where it starts before the seam.
                const bool first = holds(m, own[0]) || (m->dwBodyLength > 0 && m->llBodyOffset < seam);
                const bool other = holds(m, own[1]) || (m->dwBodyLength > 0 && m->llBodyOffset >= seam);
                QVERIFY2(!(first && other), qPrintable(QStringLiteral("lost from byte %1 of the first to byte %2 of the "
                                                                      "later: \"%3\", %4, sent %5")
                                                           .arg(from)
                                                           .arg(to)
                                                           .arg(QString::fromUtf8(m->pSubject))
                                                           .arg(QString::fromUtf8(m->pFromNames))
                                                           .arg(m->dwSentTime)));
            }
        }
    }
}

void MessageSeamsTest::tagLostItsOpeningByte()
{
    // One message alone, damaged in place: an element's start tag lost its '<'. That element is
    // broken, and the message runs on after it: no seam, the elements behind it are read.
    TestArchiveBuilder b;
    b.addEntry(kInbox + QStringLiteral("message_00000.xml"), OlmXml::emails({message(0)}));
    const QByteArray intact = b.finish(false);
    const TestArchiveBuilder::Entry e = b.entries().at(0);
    const QByteArray data = intact.mid(int(e.dataOffset), int(e.size));
    for (int p = data.indexOf("<OPFMessage"); p >= 0; p = data.indexOf("<OPFMessage", p + 1)) {
        QByteArray damaged = intact;
        damaged[int(e.dataOffset) + p] = '=';
        scanBytes(damaged);
        QCOMPARE(mails().size(), 1);
        const MailMLRC *m = mails().first();
        const QByteArray tag = data.mid(p, data.indexOf(' ', p) - p);
        if (tag < "<OPFMessageCopySubject")
            QVERIFY2(QByteArray(m->pSubject) == message(0).subject.toUtf8(), tag.constData());
        if (tag < "<OPFMessageCopySentTime")
            QVERIFY2(m->dwSentTime != 0, tag.constData());
    }
}

QTEST_GUILESS_MAIN(MessageSeamsTest)
#include "tst_messageseams.moc"
