// Saves of an archive whose line ends a copy converted (LF written as CR LF, once or twice), or
// into one of whose attachments a copy put bytes from elsewhere: in every save type each
// attachment comes out with the bytes the intact archive stored, counted whole, and the report
// says how it was read.

#include "ArchiveEntries.h"
#include "ArchiveFile.h"
#include "LineEndArchive.h"
#include "OlmXml.h"
#include "SaveTestUtil.h"
#include "TestArchiveBuilder.h"
#include "ThreadResults.h"
#include "save/OutputLayout.h"
#include "save/QMailSavingThread.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The attachments found in the files under root: a file of their bytes, their bytes inside a
// file (a new archive stores them as they are), or their base64 text with the line ends taken out.
int attachmentsFound(const QString &root, const QVector<QByteArray> &datas)
{
    QVector<bool> found(datas.size(), false);
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        QByteArray flat = bytes;
        flat.replace("\r", "").replace("\n", "");
        for (int i = 0; i < datas.size(); ++i)
            found[i] = found[i] || bytes.contains(datas[i]) || flat.contains(datas[i].toBase64());
    }
    return int(std::count(found.begin(), found.end(), true));
}

// Every save type, by the words of its rows.
const QVector<QPair<SaveType, const char *>> kSaveTypes{{SaveTypeOLM, "new archive"},         {SaveTypeRGE, "package mailboxes"},
                                                   {SaveTypeMBOX, "Apple Mail mailboxes"}, {SaveTypeEMLX, "Apple Mail messages"},
                                                   {SaveTypeEML, "message files"},         {SaveTypeHTML, "web pages"}};

// Scans bytes and saves them as type into dest, as the window would; false where a step fails.
bool scanAndSave(const QByteArray &bytes, SaveType type, const QTemporaryDir &dest, SaveOutcome *outcome)
{
    std::unique_ptr<ArchiveFile> opened;
    if (!ScanAndStartTestSave(opened, bytes, type, dest.path()))
        return false;
    QMailSavingThread thread;
    if (!thread.SetInitialSettings(QString(), IndexFor(type)) || !EndRun(thread, &thread, kHangMs))
        return false;
    *outcome = thread.outcome();
    return true;
}

// What a save made of the archive's stores: the new archive's store entries by name, or the item
// files by path below root, the save's own time (DTSTAMP) left out.
QMap<QString, QByteArray> storeOutputs(const QString &root, SaveType type)
{
    QMap<QString, QByteArray> out;
    if (type == SaveTypeOLM) {
        QFile f(root + QStringLiteral("/RepairedOLMfile.olm"));
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        for (const Entry &e : entriesOf(bytes)) {
            if (e.name.endsWith(".xml") && !e.name.contains("__Messages"))
                out.insert(QString::fromUtf8(e.name), bytes.mid(int(e.data), int(e.size)));
        }
        return out;
    }
    static const QRegularExpression stamp(QStringLiteral("DTSTAMP:[0-9TZ]+\r\n"));
    for (const char *kind : {"/Calendar", "/Contacts", "/Tasks", "/Notes"}) {
        for (QDirIterator it(root + QLatin1String(kind), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                out.insert(it.filePath().mid(root.size()), QString::fromUtf8(f.readAll()).remove(stamp).toUtf8());
        }
    }
    return out;
}

// Where the archive's directory stands: none, converted with the rest (its end records point
// where it stood before: not found), or found as it was before the conversion.
enum { kNoDirectory, kDirectoryConverted, kDirectoryFound };

// Messages whose texts hold LFs, CR LF pairs of their own and a lone CR, in plain and HTML
// bodies; two of them with a 0x0A byte in their CRC-32 (the conversion grows their header's
// fields too). The archive as intact, with each LF then written as CR LF times times.
QByteArray lineEndMessages(int times, int directory)
{
    TestArchiveBuilder b;
    int grownCrc = 0, plain = 0;
    for (int pad = 0; (grownCrc < 2 || plain < 2) && pad < 4096; ++pad) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Message %1").arg(pad);
        m.body = QStringLiteral("first line\nWindows line\r\nlone CR\rlast ") + QString(pad % 64, QLatin1Char('x'));
        m.htmlBody = QStringLiteral("<p>para</p>\r\n<p>next</p>\n");
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        m.priority = QStringLiteral("4");
        const QByteArray xml = OlmXml::emails({m});
        const quint32 crc = TestArchiveBuilder::crc32(xml);
        const bool grows = (crc & 0xff) == 0x0a || (crc >> 8 & 0xff) == 0x0a || (crc >> 16 & 0xff) == 0x0a
                           || (crc >> 24) == 0x0a;
        int &count = grows ? grownCrc : plain;
        if (count >= 2)
            continue;
        ++count;
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(grownCrc + plain, 5, 10,
                                                                                             QLatin1Char('0')),
                   xml);
    }
    QByteArray bytes = b.finish(directory != kNoDirectory);
    if (directory == kDirectoryFound)
        return ConvertedWithDirectoryFound(bytes, times);
    for (int k = 0; k < times; ++k)
        bytes.replace("\n", "\r\n");
    return bytes;
}

// Every file under root by its path below it. MIME boundaries are made of archive offsets,
// which the conversion moved, and an Apple Mail message's first line counts its bytes: both
// are left out.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    static const QRegularExpression boundary(QStringLiteral("olm-part[-0-9a-f]+"));
    QMap<QString, QByteArray> files;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        if (f.fileName().contains(QLatin1String("Save Report")) || !f.open(QIODevice::ReadOnly))
            continue;
        QString text = QString::fromUtf8(f.readAll()).replace(boundary, QStringLiteral("olm-part"));
        if (f.fileName().endsWith(QLatin1String(".emlx")))
            text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        files.insert(QDir(root).relativeFilePath(f.fileName()), text.toUtf8());
    }
    return files;
}

// What a save of bytes as type writes: the new archive's entries by name, else the files by path.
// Empty where the scan or the save fails, or a line calls a mail damaged or not saved.
QMap<QString, QByteArray> savedOf(const QByteArray &bytes, SaveType type, SaveOutcome *outcome)
{
    QMap<QString, QByteArray> saved;
    QTemporaryDir dest;
    const bool done = scanAndSave(bytes, type, dest, outcome);
    const QString lines = (outcome->failures + outcome->incompletes).join(QLatin1Char('\n'));
    if (done && lines.contains(QLatin1String("Mail \""))) {
        qWarning("%s", qPrintable(lines));
    } else if (done && type == SaveTypeOLM) {
        QFile out(WriterOutputFor(SaveType::SaveTypeOLM, saveDir, strTime));
        const QByteArray written = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        for (const Entry &e : entriesOf(written)) {
            QString name = QString::fromUtf8(e.name);
            while (saved.contains(name))  // an entry written twice counts twice
                name += QLatin1String(" again");
            saved.insert(name, written.mid(int(e.data), int(e.size)));
        }
    } else if (done) {
        saved = filesUnder(OutputRootFor(type, saveDir, strTime));
    }
    FreeScanState();
    ResetRunFlags();
    return saved;
}

// What differs between a save and the intact archive's: files missing, added or changed; empty when none.
QString differences(const QMap<QString, QByteArray> &saved, const QMap<QString, QByteArray> &intact)
{
    if (intact.isEmpty())
        return QStringLiteral("the intact archive saved nothing");
    QStringList differ;
    for (auto it = intact.constBegin(); it != intact.constEnd(); ++it)
        if (saved.value(it.key()) != it.value())
            differ << (saved.contains(it.key()) ? QStringLiteral("changed: ") : QStringLiteral("missing: ")) + it.key();
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it)
        if (!intact.contains(it.key()))
            differ << QStringLiteral("added: ") + it.key();
    return differ.join(QLatin1Char('\n'));
}


// The sample, cut where its directory starts unless directory is kept; entries takes its entries.
QByteArray sampleArchive(bool directory, QVector<Entry> *entries)
{
    QByteArray bytes = sample();
    *entries = entriesOf(bytes);
    if (!directory)
        bytes.truncate(int(entries->last().data + entries->last().size));
    return bytes;
}

// The intact sample's save as type, made once for each type and directory.
QMap<QString, QByteArray> intactSave(int type, bool directory)
{
    static QMap<QPair<int, bool>, QMap<QString, QByteArray>> intact;
    if (!intact.contains({type, directory})) {
        QVector<Entry> entries;
        SaveOutcome outcome;
        intact.insert({type, directory}, savedOf(sampleArchive(directory, &entries), SaveType(type), &outcome));
    }
    return intact.value({type, directory});
}

// What differs between a save and the intact sample's of its type and directory. A new archive
// writes the item stores of an archive whose line ends were converted as their bytes read, named
// incomplete: only the mail is compared there.
QString differencesFromIntact(QMap<QString, QByteArray> saved, int type, bool directory, int times)
{
    QMap<QString, QByteArray> intact = intactSave(type, directory);
    for (QMap<QString, QByteArray> *files : {&saved, &intact})
        for (const QString &name : files->keys())
            if (times > 0 && type == SaveTypeOLM && !name.contains(QLatin1String("com.microsoft.__")))
                files->remove(name);
    return differences(saved, intact);
}

}  // namespace

class LineEndSaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { ResetRunFlags(); }
    void cleanup() { FreeScanState(); }
    void attachmentsAsStored_data();
    void attachmentsAsStored();
    void messagesAsStored_data();
    void messagesAsStored();
    void attachmentsAroundBytesPutIn_data();
    void attachmentsAroundBytesPutIn();
    void messagesAroundBytesPutIn_data();
    void messagesAroundBytesPutIn();
    void attachmentsAroundArchiveStretches_data();
    void attachmentsAroundArchiveStretches();
    void copyShortOfItsTailInHeader_data();
    void copyShortOfItsTailInHeader();
    void messageStoredAgain_data();
    void messageStoredAgain();
    void storesAsStored_data();
    void storesAsStored();
};

void LineEndSaveTest::attachmentsAsStored_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("flipped");  // the attachment whose name's folder part has a bit flipped, no directory
    QTest::addColumn<bool>("found");   // the directory found as it was before the conversion
    for (const auto &t : kSaveTypes) {
        for (int times : {0, 1, 2}) {
            QTest::addRow("%s, LF written as CR LF %d times", t.second, times) << int(t.first) << times << -1 << false;
            if (times > 0)
                QTest::addRow("%s, LF written as CR LF %d times, directory found", t.second, times)
                    << int(t.first) << times << -1 << true;
            // Only the message's list then names it, by its own part: its bytes are checked converted
            // back. The new archive keeps each entry under the name it has.
            for (int flipped : {0, 1}) {
                if (t.first != SaveTypeOLM)
                    QTest::addRow("%s, LF written as CR LF %d times, attachment %d's folder flipped", t.second,
                                  times, flipped)
                        << int(t.first) << times << flipped << false;
            }
        }
    }
}

void LineEndSaveTest::attachmentsAsStored()
{
    QFETCH(int, type);
    QFETCH(int, times);
    QFETCH(int, flipped);
    QFETCH(bool, found);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    LineEndArchive a = MakeLineEndArchive(times, flipped < 0, found);
    if (flipped >= 0) {
        const QByteArray name = a.names[flipped].toUtf8();
        int header = -1;
        for (int at = a.bytes.indexOf(name); at > 0 && header < 0; at = a.bytes.indexOf(name, at + 1))
            header = a.bytes.mid(at - 30, 4) == QByteArray("PK\x03\x04") ? at - 30 : -1;
        QVERIFY(header > 0);
        a.bytes[header + 30 + name.indexOf("Inbox")] = 'M';
    }
    QTemporaryDir dest;
    SaveOutcome outcome;
    QVERIFY(scanAndSave(a.bytes, SaveType(type), dest, &outcome));
    // Whole: no line of what was lost or saved incomplete names an attachment. The messages'
    // own texts are not converted back: they are named, as their CRC-32 fails.
    const QString lines = (outcome.failures + outcome.incompletes).join(QLatin1Char('\n'));
    QVERIFY2(!lines.contains(QLatin1String("ttachment")), qPrintable(lines));
    QCOMPARE(attachmentsFound(OutputRootFor(SaveType(type), saveDir, strTime), a.datas), a.datas.size());
    const int converted = outcome.recovered.filter(QLatin1String("read with them converted back")).size();
    // Every attachment but the one without an LF, and the contacts store.
    QCOMPARE(converted, times == 0 ? 0 : a.datas.size());
    if (flipped >= 0)
        QCOMPARE(outcome.recovered.filter(QLatin1String("its folder's part damaged")).size(), 1);
}

void LineEndSaveTest::messagesAsStored_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("directory");
    const QVector<QPair<SaveType, const char *>> types{{SaveTypeMBOX, "Apple Mail mailboxes"},
                                                       {SaveTypeEMLX, "Apple Mail messages"},
                                                       {SaveTypeEML, "message files"},
                                                       {SaveTypeHTML, "web pages"}};
    QTest::addColumn<bool>("headerLost");
    for (const auto &t : types) {
        for (int times : {1, 2}) {
            for (int directory : {kDirectoryConverted, kNoDirectory, kDirectoryFound})
                QTest::addRow("%s, LF written as CR LF %d times%s", t.second, times,
                              directory == kNoDirectory ? ", no directory"
                              : directory == kDirectoryFound ? ", directory found"
                                                             : "")
                    << int(t.first) << times << directory << false;
            // Nothing checks a message whose header's fields are lost: it was converted with the rest.
            QTest::addRow("%s, LF written as CR LF %d times, a header's fields lost", t.second, times)
                << int(t.first) << times << int(kNoDirectory) << true;
        }
    }
}

// A message's text converted back has its entry's size and CRC-32: it is whole, and every save
// writes the files the intact archive gives, with no line calling it damaged.
void LineEndSaveTest::messagesAsStored()
{
    QFETCH(int, type);
    QFETCH(int, times);
    QFETCH(int, directory);
    QFETCH(bool, headerLost);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QMap<QString, QByteArray> saved[2];
    for (int run = 0; run < 2; ++run) {
        QByteArray bytes = lineEndMessages(run == 0 ? 0 : times, directory);
        if (headerLost) {
            // The same damage either way: the second message's signature and fields up to its CRC-32.
            const int header = bytes.lastIndexOf("PK\x03\x04", bytes.indexOf("message_00002.xml"));
            QVERIFY(header > 0);
            bytes.remove(header, 18);
        }
        QTemporaryDir dest;
        SaveOutcome outcome;
        QVERIFY(scanAndSave(bytes, SaveType(type), dest, &outcome));
        const QString lines = (outcome.failures + outcome.incompletes).join(QLatin1Char('\n'));
        QVERIFY2(!lines.contains(QLatin1String("Mail \"")), qPrintable(lines));
        saved[run] = filesUnder(OutputRootFor(SaveType(type), saveDir, strTime));
        FreeScanState();
        ResetRunFlags();
    }
    const QString differ = differences(saved[1], saved[0]);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void LineEndSaveTest::attachmentsAroundBytesPutIn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<int>("attachment");
    QTest::addColumn<int>("at");  // where in its data the bytes are put; below 0, from its end
    QTest::addColumn<bool>("inName");  // the copy starts inside a name, not at a header
    // A document at its first byte, a picture in its middle, a zip a byte before its end, a text
    // right behind a word.
    const QVector<QPair<int, int>> places{{0, 1}, {2, 100}, {5, -1}, {1, 5}};
    for (const auto &t : kSaveTypes) {
        for (bool directory : {true, false}) {
            for (bool inName : {false, true})
                for (const auto &place : places)
                    QTest::addRow("%s, bytes put into attachment %d at %d%s%s", t.second, place.first, place.second,
                                  directory ? "" : ", no directory", inName ? ", from inside a name" : "")
                        << int(t.first) << directory << place.first << place.second << inName;
        }
    }
}

void LineEndSaveTest::attachmentsAroundBytesPutIn()
{
    QFETCH(int, type);
    QFETCH(bool, directory);
    QFETCH(int, attachment);
    QFETCH(int, at);
    QFETCH(bool, inName);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    LineEndArchive a = MakeLineEndArchive(0, directory);
    // A stretch of the archive itself: a whole message entry, then an attachment's header and
    // the head of its data, cut there. From inside a name, the rest of an attachment's name and
    // its ZIP64 record (as the exporter writes) seem a header's whose head the copy left behind.
    const QByteArray message("Inbox/message_00004.xml");
    const int name = a.bytes.indexOf("Local/com.microsoft.__Messages/" + message);
    QVERIFY(name > 30 && a.bytes.mid(name - 30, 4) == QByteArray("PK\x03\x04"));
    const int copyEnd = a.bytes.indexOf(a.datas[4]) + 20;
    QByteArray copy = a.bytes.mid(name - 30, copyEnd - (name - 30));
    if (inName)
        copy.prepend(QByteArray("ple.com_0001\x01\x00\x10\x00\x28\0\0\0\0\0\0\0\x28\0\0\0\0\0\0\0", 32)
                     + QByteArray(40, 'x'));
    const int data = a.bytes.indexOf(a.datas[attachment]);
    QVERIFY(data > 0 && copyEnd > name);
    a.bytes.insert(data + (at < 0 ? a.datas[attachment].size() + at : at), copy);
    QTemporaryDir dest;
    SaveOutcome outcome;
    QVERIFY(scanAndSave(a.bytes, SaveType(type), dest, &outcome));
    const QString lines = (outcome.failures + outcome.incompletes).join(QLatin1Char('\n'));
    QVERIFY2(!lines.contains(QLatin1String("ttachment")), qPrintable(lines));
    QCOMPARE(attachmentsFound(OutputRootFor(SaveType(type), saveDir, strTime), a.datas), a.datas.size());
    QCOMPARE(outcome.recovered.filter(QLatin1String("were put into its data")).size(), 1);
    // Nothing inside the bytes read around is an entry of its own.
    QVERIFY2(outcome.recovered.filter(QLatin1String("ple.com_0001")).isEmpty(), qPrintable(outcome.recovered.join('\n')));
}

void LineEndSaveTest::messagesAroundBytesPutIn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("message");  // of the sample's messages, in archive order
    QTest::addColumn<QString>("fill");
    QTest::addColumn<int>("at");  // where in its data the bytes are put; below 0, from its end
    QTest::addColumn<bool>("directory");  // kept, or the archive cut where it starts
    QTest::addColumn<int>("times");       // LF then written as CR LF, with the bytes put in
    const QVector<QPair<QString, QVector<int>>> fills{{QStringLiteral("entries"), {0, 1, 2000, -1}},
                                                      {QStringLiteral("prose"), {1, -1}}};
    for (const auto &t : kSaveTypes) {
        if (t.first == SaveTypeRGE)
            continue;
        // The sample's texts end their lines in CR LF already: once converted, each holds CR CR LF.
        const bool converts = t.first == SaveTypeOLM || t.first == SaveTypeEML;
        for (int times : {0, 1, 2})
            for (bool directory : {true, false})
                for (int message : {0, 1, 6}) {
                    if (times > 0 && (!converts || message == 1))
                        continue;
                    for (const auto &fill : fills)
                        for (int at : fill.second)
                            if (times == 0 || at != 0)
                                QTest::addRow("%s, %s put into message %d at %d%s, LF written as CR LF %d times",
                                              t.second, qPrintable(fill.first), message, at,
                                              directory ? "" : ", no directory", times)
                                    << int(t.first) << message << fill.first << at << directory << times;
                }
    }
}

// Bytes from elsewhere put into a message's data leave its own bytes whole around them: read
// around them, every save gives what the intact archive gives, and no copy of another entry
// among them is read as one.
void LineEndSaveTest::messagesAroundBytesPutIn()
{
    QFETCH(int, type);
    QFETCH(int, message);
    QFETCH(QString, fill);
    QFETCH(int, at);
    QFETCH(bool, directory);
    QFETCH(int, times);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QVector<Entry> entries;
    const QByteArray bytes = sampleArchive(directory, &entries);
    QVector<Entry> messages;
    for (const Entry &e : entries)
        if (e.name.contains("/message_"))
            messages.append(e);
    QVERIFY(messages.size() == 7);
    // A stretch of the archive itself: another message's whole entry and the next header's head
    // (a copy that wrote the archive's own bytes twice), or text with no signature. Into the first
    // message, the third of another folder's: listed from the copy, it would come first there.
    const Entry &copied = messages[message == 0 ? 3 : 0];
    const QByteArray put = fill == QLatin1String("entries")
                               ? bytes.mid(int(copied.header), int(copied.data + copied.size + 40 - copied.header))
                               : QByteArray("Sent from my phone. Please excuse the brevity; the rest follows.\r\n").repeated(5);
    const Entry &m = messages[message];
    QByteArray damaged = bytes;
    damaged.insert(int(m.data + (at < 0 ? m.size + at : at)), put);
    for (int k = 0; k < times; ++k)
        damaged.replace("\n", "\r\n");
    SaveOutcome outcome;
    const QMap<QString, QByteArray> saved = savedOf(damaged, SaveType(type), &outcome);
    // Put in before its first byte, they may be taken for bytes between its header and its data.
    const QStringList around = outcome.recovered.filter(QRegularExpression(
        at == 0 ? QStringLiteral("were put into its data|its data was found at") : QStringLiteral("were put into its data")));
    QVERIFY2(around.size() == 1 && around[0].contains(QString::fromUtf8(m.name)), qPrintable(outcome.recovered.join('\n')));
    QCOMPARE(around[0].contains(QLatin1String("line ends were converted")), times > 0);
    const QString differ = differencesFromIntact(saved, type, directory, times);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void LineEndSaveTest::attachmentsAroundArchiveStretches_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("attachment");  // of the sample's attachments with data, in archive order
    QTest::addColumn<QString>("stretch");
    QTest::addColumn<int>("at");  // where in its data; below 0, from its end; 0: where converted it reaches its size
    QTest::addColumn<bool>("directory");
    QTest::addColumn<int>("times");
    // Whole messages and attachments, one cut where the stretch ends; or the archive's tail with
    // its directory and end records.
    for (const auto &t : {kSaveTypes[0], kSaveTypes[4]})
        for (int times : {0, 1, 2})
            for (bool directory : {true, false})
                for (const QString &stretch : {QStringLiteral("entries"), QStringLiteral("tail")})
                    for (int attachment : {0, 7})
                        for (int at : {1, 9000, -1, 0}) {
                            // A converted copy of the directory's records is not told from damage.
                            if ((stretch == QLatin1String("tail") && times > 0) || (at == 0 && times == 0))
                                continue;
                            QTest::addRow("%s, %s put into attachment %d at %d%s, LF written as CR LF %d times",
                                          t.second, qPrintable(stretch), attachment, at,
                                          directory ? "" : ", no directory", times)
                                << int(t.first) << attachment << stretch << at << directory << times;
                        }
}

// A stretch of the archive's own entries put into an attachment: every message among them is a
// copy of one outside, listed once and in its place; the attachment is read around them.
void LineEndSaveTest::attachmentsAroundArchiveStretches()
{
    QFETCH(int, type);
    QFETCH(int, attachment);
    QFETCH(QString, stretch);
    QFETCH(int, at);
    QFETCH(bool, directory);
    QFETCH(int, times);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QVector<Entry> entries;
    const QByteArray bytes = sampleArchive(directory, &entries);
    QVector<Entry> attachments, messages;
    for (const Entry &e : entries) {
        if (e.name.contains("__Attachments/") && e.size > 0)
            attachments.append(e);
        if (e.name.contains("/message_"))
            messages.append(e);
    }
    QVERIFY(attachments.size() == 9 && messages.size() == 7);
    const QByteArray whole = sample();
    const int from = int(messages[stretch == QLatin1String("entries") ? 2 : 5].header);
    const QByteArray put = whole.mid(from, stretch == QLatin1String("entries") ? 120000 : -1);
    const Entry &a = attachments[attachment];
    // Where its bytes before the stretch, each LF grown by its CRs, end at its stated size.
    if (at == 0) {
        const QByteArray data = bytes.mid(int(a.data), int(a.size));
        for (int k = int(a.size) - 1; k > 0 && at == 0; --k)
            at = k + times * data.left(k).count('\n') == int(a.size) ? k : 0;
        QVERIFY(at > 0);
    }
    QByteArray damaged = bytes;
    damaged.insert(int(a.data + (at < 0 ? a.size + at : at)), put);
    for (int k = 0; k < times; ++k)
        damaged.replace("\n", "\r\n");
    SaveOutcome outcome;
    const QMap<QString, QByteArray> saved = savedOf(damaged, SaveType(type), &outcome);
    const QStringList around = outcome.recovered.filter(QLatin1String("were put into its data"));
    QVERIFY2(around.size() == 1 && around[0].contains(QString::fromUtf8(a.name)), qPrintable(outcome.recovered.join('\n')));
    const QString differ = differencesFromIntact(saved, type, directory, times);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void LineEndSaveTest::copyShortOfItsTailInHeader_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("victim");  // the entry whose header the copy lands in
    QTest::addColumn<int>("field");          // where in that header
    QTest::addColumn<int>("lacks");          // how many of the copied message's last bytes the copy lacks
    QTest::addColumn<bool>("directory");     // kept, or the archive cut where it starts
    const QVector<QByteArray> victims{"Inbox/message_00000.xml", "Drafts/message_00000.xml",
                                      "Drafts/message_00002.xml", "@contoso.com_0000"};
    for (const auto &t : kSaveTypes) {
        if (t.first != SaveTypeOLM && t.first != SaveTypeEML)
            continue;
        for (const QByteArray &victim : victims)
            for (int field : {14, 17, 22, 26})
                for (int lacks : {1, 9, 40, 200})
                    for (bool directory : {false, true})
                        if (!directory || lacks == 9)
                            QTest::addRow("%s, %s's header at %d, copy %d short%s", t.second, victim.constData(),
                                          field, lacks, directory ? "" : ", no directory")
                                << int(t.first) << victim << field << lacks << directory;
    }
}

// A copy of a message's entry, short of its last bytes, put into another entry's header: the
// message's own tail is the closing markup every message shares, so the bytes behind the copy
// could pass for it. They are the rest of that header and its entry, which is read; the copy,
// whose CRC-32 fails, gives way to the whole message.
void LineEndSaveTest::copyShortOfItsTailInHeader()
{
    QFETCH(int, type);
    QFETCH(QByteArray, victim);
    QFETCH(int, field);
    QFETCH(int, lacks);
    QFETCH(bool, directory);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QVector<Entry> entries;
    const QByteArray bytes = sampleArchive(directory, &entries);
    const auto named = [&entries](const QByteArray &end) {
        return *std::find_if(entries.begin(), entries.end(), [&end](const Entry &e) { return e.name.endsWith(end); });
    };
    const Entry v = named(victim);
    const Entry copied = named(victim.contains("Drafts/message_00000") ? "Inbox/message_00000.xml" : "Drafts/message_00000.xml");
    QByteArray damaged = bytes;
    damaged.insert(int(v.header + field), bytes.mid(int(copied.header), int(copied.data + copied.size - lacks - copied.header)));
    SaveOutcome outcome;
    const QMap<QString, QByteArray> saved = savedOf(damaged, SaveType(type), &outcome);
    const QMap<QString, QByteArray> whole = intactSave(type, directory);
    const QString differ = differences(saved, whole);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void LineEndSaveTest::messageStoredAgain_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("place");  // where the copy of a message's entries stands
    QTest::addColumn<bool>("flipped");   // a bit of the message's own text flipped
    QTest::addColumn<bool>("directory");
    for (const auto &t : kSaveTypes) {
        if (t.first != SaveTypeOLM && t.first != SaveTypeEML && t.first != SaveTypeMBOX)
            continue;
        for (const char *place : {"before", "after", "behind the last entry", "before and behind the last entry",
                                  "inside an earlier message's data", "inside a later message's data",
                                  "inside a later attachment's data", "with the folders before it, inside an earlier message's data",
                                  "with the folders before it, near the end of an earlier message's data",
                                  "with the folders before it, near the end of a later message's data"})
            for (bool flipped : {false, true})
                for (bool directory : {true, false})
                    QTest::addRow("%s, copy %s, message %s%s", t.second, place, flipped ? "flipped" : "whole",
                                  directory ? "" : ", no directory")
                        << int(t.first) << QString::fromLatin1(place) << flipped << directory;
    }
}

// A copy of a message's entry and its attachments' (bytes written twice, or put into another
// message's data) holds it once more: the message is saved once, from whichever of its entries is whole.
void LineEndSaveTest::messageStoredAgain()
{
    QFETCH(int, type);
    QFETCH(QString, place);
    QFETCH(bool, flipped);
    QFETCH(bool, directory);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QVector<Entry> entries;
    QByteArray damaged = sampleArchive(directory, &entries);
    const auto named = [&](const char *name) {
        return int(std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.name.endsWith(name); })
                   - entries.begin());
    };
    const int message = named("Drafts/message_00000.xml");
    const Entry &m = entries[message];
    const qint64 from = entries[message - 3].header, to = m.data + m.size, last = entries.last().data + entries.last().size;
    // Many whole entries (the folders' before the message's): more records behind the message's
    // stated end than any few tried there.
    const qint64 copyFrom = place.startsWith(QLatin1String("with the folders")) ? entries[named("Local/Notes/Notes.xml") + 1].header : from;
    const QByteArray copy = damaged.mid(int(copyFrom), int(to - copyFrom));
    if (flipped)
        damaged[int(m.data + m.size / 2)] = char(damaged[int(m.data + m.size / 2)] ^ 1);
    if (place.contains(QLatin1String("behind")))
        damaged.insert(int(last), copy);
    if (place.startsWith(QLatin1String("before")))
        damaged.insert(int(from), copy);
    else if (place == QLatin1String("after"))
        damaged.insert(int(to), copy);
    else if (place.contains(QLatin1String("inside")) || place.contains(QLatin1String("near the end"))) {
        const Entry &host = entries[named(place.contains("earlier") ? "PST/Inbox/message_00000.xml"
                                          : place.contains("message") ? "PST/Drafts/message_00001.xml"
                                                                      : "B7E59417@contoso.com_0001")];
        damaged.insert(int(host.data + (place.contains(QLatin1String("near the end")) ? host.size - 18 : 18)), copy);
    }
    SaveOutcome outcome;
    const QMap<QString, QByteArray> saved = savedOf(damaged, SaveType(type), &outcome);
    const QMap<QString, QByteArray> whole = intactSave(type, directory);
    const QString differ = differences(saved, whole);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void LineEndSaveTest::storesAsStored_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("crcDamaged");  // the calendar store's CRC-32 damaged as well: it verifies in no form
    for (const auto &t : kSaveTypes) {
        if (t.first != SaveTypeOLM && t.first != SaveTypeRGE && t.first != SaveTypeMBOX)
            continue;
        for (int times : {1, 2}) {
            QTest::addRow("%s, LF written as CR LF %d times", t.second, times) << int(t.first) << times << false << false;
            QTest::addRow("%s, LF written as CR LF %d times, directory found", t.second, times)
                << int(t.first) << times << true << false;
            if (t.first != SaveTypeOLM)
                QTest::addRow("%s, LF written as CR LF %d times, the calendar's CRC-32 damaged", t.second, times)
                    << int(t.first) << times << false << true;
        }
    }
}

// The sample's stores hold zone data with CR LF pairs of their own. Converted, each verifies
// only converted back, and every item comes out as from the intact archive: its zone, UID and
// file name alike, and the new archive's stores byte for byte.
void LineEndSaveTest::storesAsStored()
{
    QFETCH(int, type);
    QFETCH(int, times);
    QFETCH(bool, found);
    QFETCH(bool, crcDamaged);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    const QByteArray intact = sample();
    QByteArray converted = found ? ConvertedWithDirectoryFound(intact, times) : intact;
    for (int k = 0; k < times && !found; ++k)
        converted.replace("\n", "\r\n");
    QVERIFY(!converted.isEmpty());
    const QByteArray calendar("Local/Calendar/Calendar.xml");
    for (int at = converted.indexOf(calendar); crcDamaged && at > 0; at = converted.indexOf(calendar, at + 1)) {
        // Its header's CRC-32, or its directory record's.
        if (converted.mid(at - 30, 4) == "PK\x03\x04")
            converted[at - 30 + 14] = char(converted[at - 30 + 14] ^ 0x10);
        else if (converted.mid(at - 46, 4) == "PK\x01\x02")
            converted[at - 46 + 16] = char(converted[at - 46 + 16] ^ 0x10);
    }
    QMap<QString, QByteArray> saved[2];
    SaveOutcome outcome[2];
    for (int k = 0; k < 2; ++k) {
        QTemporaryDir dest;
        QVERIFY(scanAndSave(k ? converted : intact, SaveType(type), dest, &outcome[k]));
        saved[k] = storeOutputs(OutputRootFor(SaveType(type), saveDir, strTime), SaveType(type));
        FreeScanState();
    }
    QVERIFY(saved[0].size() >= 4);
    QCOMPARE(saved[1].keys(), saved[0].keys());
    for (auto it = saved[0].cbegin(); it != saved[0].cend(); ++it)
        QVERIFY2(saved[1].value(it.key()) == it.value(), qPrintable(it.key()));
    // Where the calendar verifies in no form, its store is named damaged; its items still whole.
    QCOMPARE(outcome[1].incompletes.size(), outcome[0].incompletes.size() + (crcDamaged ? 1 : 0));
    QCOMPARE(outcome[1].failed, outcome[0].failed);
    const QRegularExpression storeLine(QStringLiteral("/(Contacts|Calendar|Tasks|Notes)\\.xml\" .* read with them converted back"));
    QCOMPARE(outcome[1].recovered.filter(storeLine).size(), crcDamaged ? 3 : 4);
}

QTEST_GUILESS_MAIN(LineEndSaveTest)
#include "tst_lineendsave_e2e.moc"
