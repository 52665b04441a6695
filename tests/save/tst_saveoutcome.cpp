// What a save says against what it did: items saved incomplete kept apart from items not saved,
// the report file that names them, counts that match the files on disk when files hit a size
// limit or the archive is cut during the save, message files that stand only when whole, and a
// recovered-attachment pass that a stop ends within one chunk.

#include "ArchiveFile.h"
#include "OlmXml.h"
#include "SaveTestUtil.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"
#include "ThreadResults.h"
#include "platform/Crc32.h"
#include "platform/WholeFile.h"
#include "save/OutputLayout.h"
#include "save/QMailSavingThread.h"
#include "save/mail/MailFormatStyle.h"
#include "save/mail/MailWriter.h"

#include <QDirIterator>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

const QString kMessages = QStringLiteral("Local/com.microsoft.__Messages/");

QByteArray el(const char *name, const QByteArray &value)
{
    return OlmXml::elementRaw(name, value);
}

// "The third Tuesday of every month, ten times", from a second Tuesday: a rule would move the
// first occurrence, so the item is written as a single one.
QByteArray secondTuesday()
{
    const QByteArray pattern = el("OPFRecurrencePatternDaysOfWeek", el("tuesday", "1"))
        + el("OPFRecurrencePatternInterval", "1")
        + el("OPFRecurrencePatternType", "OPFRecurrencePatternRelativeMonthly") + el("OPFRecurrencePatternWeek", "3");
    return el("OPFRecurrenceGetOccurenceCount", "1E1") + el("OPFRecurrenceIsNumbered", "1")
        + el("OPFRecurrencePattern", pattern);
}

QByteArray appointment(const QString &summary, const QByteArray &recurrence)
{
    QByteArray children;
    if (!recurrence.isEmpty())
        children += el("OPFCalendarEventCopyRecurrence", recurrence);
    children += el("OPFCalendarEventCopyStartTime", "2026-12-08T09:00:00") + el("OPFCalendarEventCopySummary", summary.toUtf8());
    return OlmXml::item(QStringLiteral("appointment"), children);
}

OlmXml::MailItem mailItem(int n, int bodyBytes = 0, const QString &attachmentUrl = QString())
{
    OlmXml::MailItem m;
    m.subject = QStringLiteral("Message %1").arg(n);
    m.body = bodyBytes > 0 ? QString(bodyBytes, QLatin1Char('b')) : QStringLiteral("Body %1").arg(n);
    m.messageId = QStringLiteral("m%1@example.org").arg(n);
    if (!attachmentUrl.isEmpty()) {
        m.attachmentNames = QStringList{QStringLiteral("file%1.bin").arg(n)};
        m.attachmentUrls = QStringList{attachmentUrl};
    }
    return m;
}

// Messages in the Inbox, every third with a large body, every other one with an attachment
// stored behind it.
QByteArray mixedArchive(int messages, int largeBody)
{
    TestArchiveBuilder b;
    for (int n = 0; n < messages; ++n) {
        const QString url = n % 2 ? kMessages + QStringLiteral("Inbox/com.microsoft.__Attachments/file%1").arg(n) : QString();
        b.addEntry(kMessages + QStringLiteral("Inbox/message_%1.xml").arg(n, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({mailItem(n, n % 3 == 0 ? largeBody : 0, url)}));
        if (!url.isEmpty())
            b.addEntry(url, QByteArray(3000 + n, char('a' + n % 26)));
    }
    return b.finish();
}

// A message of the Inbox with three attachments named as the exporter names them, after its id.
// how: "list cut" (bytes lost inside its attachment list, its checksum failing), "list gone" (no
// list left), "list tag flipped" (its list's start tag damaged, the attachments' own tags whole), "no message" (the list cut, and the message has another id), "no folder" (that,
// and no name gives a folder), "./ names" (every name packed again with a leading "./"), "// names" (a
// slash doubled in each), "flipped bit names" (a bit of the second one's name flipped).
QByteArray ownedAttachments(const QString &how, QStringList *urls)
{
    QString dir = kMessages + QStringLiteral("Inbox/");
    if (how == QLatin1String("no folder"))
        dir = QStringLiteral("Inbox/");
    OlmXml::MailItem m = mailItem(1);
    for (int i = 0; i < 3; ++i) {
        // The exporter's ids are long: a few bytes changed in one leave it apart from any other.
        const QString id = how == QLatin1String("id bytes changed names")
                               ? QStringLiteral("A999455A-2B14-44E9-8DBB-5716D2684791@example.org")
                               : QStringLiteral("m1@example.org");
        *urls << dir + QStringLiteral("com.microsoft.__Attachments/%1_000%2").arg(id).arg(i);
        m.attachmentNames << QStringLiteral("file%1.bin").arg(i);
    }
    m.attachmentUrls = *urls;
    // The list's sizes as the exporter writes them: only they tell a damaged entry one byte off is the one.
    if (how == QLatin1String("flipped bit names, bytes damaged"))
        m.attachmentSizes = QStringList{QStringLiteral("2.0E3"), QStringLiteral("2.001E3"), QStringLiteral("2.002E3")};
    if (how.startsWith(QLatin1String("no ")))
        m.messageId = QStringLiteral("other@example.org");
    QByteArray xml = OlmXml::emails({m});
    const QByteArray whole = xml;
    const int list = xml.indexOf("<OPFMessageCopyAttachmentList");
    const int listEnd = xml.indexOf("</OPFMessageCopyAttachmentList>") + 31;
    if (how == QLatin1String("list cut") || how == QLatin1String("no message") || how == QLatin1String("no folder"))
        xml.remove(list + 60, 40);
    else if (how == QLatin1String("list gone"))
        xml.remove(list, listEnd - list);
    else if (how == QLatin1String("list tag flipped"))  // "...AttachmentList" read as "...AttachmeftList"
        xml[list + 23] = char(xml.at(list + 23) ^ 0x08);
    const QString prefix = how == QLatin1String("./ names") ? QStringLiteral("./") : QString();
    const auto named = [&](QString name) {
        // The second attachment's name with one bit flipped in its id.
        if (how.startsWith(QLatin1String("flipped bit names")) && name.endsWith(QLatin1String("_0001")))
            name[name.size() - 8] = QChar(name.at(name.size() - 8).unicode() ^ 0x02);
        // Three bytes of its long id changed.
        if (how == QLatin1String("id bytes changed names") && name.endsWith(QLatin1String("_0001"))) {
            const int id = name.lastIndexOf(QLatin1Char('/')) + 1;
            for (int at : {id + 2, id + 17, id + 30})
                name[at] = QChar(name.at(at).unicode() ^ 0x04);
        }
        // Bits flipped in two bytes of its folder's part, one into a control byte.
        if (how == QLatin1String("flipped folder names") && name.endsWith(QLatin1String("_0001"))) {
            name[3] = QChar(name.at(3).unicode() ^ 0x10);
            name[9] = QChar(name.at(9).unicode() ^ 0x20);
        }
        // Bits flipped in its attachments folder's name and its id, and in its CRC-32 (below).
        if (how == QLatin1String("flipped bits and CRC names") && name.endsWith(QLatin1String("_0001"))) {
            const int folder = name.indexOf(QLatin1String("Attachments/"));
            name[folder] = QChar(name.at(folder).unicode() ^ 0x08);
            name[name.size() - 8] = QChar(name.at(name.size() - 8).unicode() ^ 0x02);
        }
        // A text's words joined to its number (bytes lost behind it).
        if (how == QLatin1String("no message, text in names") && name.contains(QLatin1String("__Attachments/")))
            name += QStringLiteral("\u03ac review");
        // Its head lost with its header's fields: only the tail from "ments/" stands.
        if (how == QLatin1String("head lost names") && name.endsWith(QLatin1String("_0001")))
            name = name.mid(name.indexOf(QLatin1String("__Attachments/")) + 8);
        return how == QLatin1String("// names") ? name.replace(QLatin1String("__Messages/"), QLatin1String("__Messages//"))
                                                 : prefix + name;
    };
    TestArchiveBuilder b;
    TestArchiveEntryOptions lost;
    lost.crcOverride = TestArchiveBuilder::crc32(whole);
    b.addEntry(named(dir + QStringLiteral("message_00001.xml")), xml, xml == whole ? TestArchiveEntryOptions() : lost);
    for (int i = 0; i < urls->size(); ++i) {
        const QByteArray bytes(2000 + i, char('k' + i));
        TestArchiveEntryOptions flipped;
        flipped.crcOverride = TestArchiveBuilder::crc32(bytes) ^ 0x400;
        // Its bytes damaged: their CRC-32 is far from the stored one.
        TestArchiveEntryOptions damaged;
        damaged.crcOverride = TestArchiveBuilder::crc32(bytes) ^ 0x5A5A5A5A;
        const bool bytesDamaged = how.startsWith(QLatin1String("flipped bit names, bytes damaged"));
        b.addEntry(named(urls->at(i)), bytes,
                   i == 1 && how == QLatin1String("flipped bits and CRC names") ? flipped
                       : i == 1 && bytesDamaged                                 ? damaged
                                                                                : TestArchiveEntryOptions());
    }
    return b.finish();
}

QStringList filesBelow(const QString &root, const QStringList &patterns)
{
    QStringList found;
    QDirIterator it(root, patterns, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Messages and item files that stand in the output, as a mail program or a calendar would find
// them: the From_ lines of every mailbox, or the message files, plus the kinds' item files.
qint64 itemsOnDisk(SaveType type, const QString &root)
{
    qint64 items = 0;
    if (type == SaveTypeRGE || type == SaveTypeMBOX) {
        for (const QString &box : filesBelow(root, {QStringLiteral("*.mbox")})) {
            const QByteArray data = readAll(box).replace('\r', '\n');
            items += data.count("\nFrom ???@???") + (data.startsWith("From ???@???") ? 1 : 0);
        }
        for (const char *kind : {"Contacts", "Calendar", "Tasks", "Notes"})
            items += filesBelow(root + QLatin1Char('/') + QLatin1String(kind), {QStringLiteral("*")}).size();
        return items;
    }
    return filesBelow(root, {QStringLiteral("*.emlx"), QStringLiteral("*.eml"), QStringLiteral("*.htm")}).size();
}

}  // namespace

class SaveOutcomeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { ResetRunFlags(); }
    void cleanup()
    {
        WholeFile::setUnnamedFilesAllowed(true);
        FreeScanState();
        m_archive.reset();
    }
    void repeatWithoutRule_data();
    void repeatWithoutRule();
    void entriesNotFollowed();
    void reportWhereItCanBeWritten();
    void countsMatchDisk_data();
    void countsMatchDisk();
    void messageFileStandsOnlyWhole_data();
    void messageFileStandsOnlyWhole();
    void stopEndsRecoveredPass_data();
    void stopEndsRecoveredPass();
    void storeItemsLost_data();
    void storeItemsLost();
    void storeChanged_data();
    void storeChanged();
    void attachmentsFindTheirMessage_data();
    void attachmentsFindTheirMessage();
    void uncheckedMessageNamed_data();
    void uncheckedMessageNamed();
    void damagedAttachmentWithoutMessage_data();
    void damagedAttachmentWithoutMessage();
    void messageLostBesideItsAttachments_data();
    void messageLostBesideItsAttachments();
    void messageTextLostBehindItsHeader_data();
    void messageTextLostBehindItsHeader();
    void storedCrcBitsFlipped_data();
    void storedCrcBitsFlipped();
    void nameLengthGrown_data();
    void nameLengthGrown();

private:
    bool prepare(const QByteArray &archive, SaveType type, const QString &dest);
    SaveOutcome save(SaveType type, int threads, const std::function<void(int)> &onTick = {});

    std::unique_ptr<ArchiveFile> m_archive;
};

bool SaveOutcomeTest::prepare(const QByteArray &archive, SaveType type, const QString &dest)
{
    return ScanAndStartTestSave(m_archive, archive, type, dest);
}

SaveOutcome SaveOutcomeTest::save(SaveType type, int threads, const std::function<void(int)> &onTick)
{
    QMailSavingThread thread;
    int ticks = 0;  // the saving thread's alone until wait() returns
    if (onTick)
        connect(&thread, &QMailSavingThread::OnProgressvalueMainWindow, &thread, [&] { onTick(++ticks); },
                Qt::DirectConnection);
    thread.SetSaveThreads(threads);
    if (!thread.SetInitialSettings(QString(), IndexFor(type)) || !EndRun(thread, &thread, kHangMs))
        return SaveOutcome();
    return thread.outcome();
}

void SaveOutcomeTest::repeatWithoutRule_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("secondTuesday");
    for (SaveType type : {SaveTypeRGE, SaveTypeMBOX})
        QTest::addRow("type %d, second Tuesday", int(type)) << int(type) << true;
    for (int type = SaveTypeRGE; type <= SaveTypeHTML; ++type)
        QTest::addRow("type %d, nothing to report", type) << type << false;
}

void SaveOutcomeTest::reportWhereItCanBeWritten()
{
    // The output root is gone when the save ends: its report goes to the user's cache folder,
    // and the finish message says both.
    if (IndexFor(SaveTypeEML) < 0)
        QSKIP("this edition has no such save type");
    QTemporaryDir cache;
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    TestArchiveBuilder b;
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    QTemporaryDir dest;
    QVERIFY(prepare(b.finish(), SaveTypeEML, dest.path()));
    const QString root = OutputRootFor(SaveTypeEML, saveDir, strTime);
    QVERIFY(QDir(root).removeRecursively());
    QFile blocker(root);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SaveOutcome outcome = save(SaveTypeEML, 1);
    qputenv("XDG_CACHE_HOME", oldCache);
    QCOMPARE(outcome.failed, qint64(1));
    QVERIFY(!outcome.reportError.isEmpty());
    QVERIFY2(outcome.reportPath.startsWith(cache.path()), qPrintable(outcome.reportPath));
    QVERIFY(readAll(outcome.reportPath).startsWith("Not saved: "));
    const QString text = SaveProblemText(outcome);
    QVERIFY2(text.contains(outcome.reportError) && text.contains(outcome.reportPath), qPrintable(text));
}

void SaveOutcomeTest::repeatWithoutRule()
{
    // Written as a single item: saved incomplete, never "not saved"; the report names it and
    // why. A save with nothing to report writes no report and says nothing but success.
    QFETCH(int, type);
    QFETCH(bool, secondTuesday);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    TestArchiveBuilder b;
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    b.addEntry(QStringLiteral("Local/Calendar/Calendar.xml"),
               OlmXml::list(QStringLiteral("appointments"), 2,
                            appointment(QStringLiteral("Team meeting"), secondTuesday ? ::secondTuesday() : QByteArray())
                                + appointment(QStringLiteral("Dentist"), QByteArray())));
    QTemporaryDir dest;
    QVERIFY(prepare(b.finish(), SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const bool writesCalendar = type == SaveTypeRGE || type == SaveTypeMBOX;
    QCOMPARE(outcome.failed, qint64(0));
    QCOMPARE(outcome.incomplete, qint64(secondTuesday ? 1 : 0));
    QCOMPARE(outcome.written, qint64(writesCalendar ? 3 : 1));
    QVERIFY(outcome.foldersNotSaved.isEmpty());
    const QString root = OutputRootFor(SaveType(type), saveDir, strTime);
    // The package's folder holds what the package format defines; its report stands beside it.
    const QString reportFolder = type == SaveTypeRGE ? saveDir : root;
    const QStringList reports = QDir(reportFolder).entryList({QStringLiteral("Save Report*")}, QDir::Files);
    QVERIFY(filesBelow(root, {QStringLiteral("Save Report*")}).size() == (reportFolder == root ? reports.size() : 0));
    if (!secondTuesday) {
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char(' '))));
        QVERIFY(outcome.reportPath.isEmpty());
        QCOMPARE(SaveProblemText(outcome), QString());
        return;
    }
    QCOMPARE(outcome.reportPath, SaveReportPathFor(SaveType(type), saveDir, strTime));
    QCOMPARE(reports, QStringList{QFileInfo(outcome.reportPath).fileName()});
    QCOMPARE(SaveProblemText(outcome), QStringLiteral("\n1 item(s) were saved incomplete.\nEach item is listed in \"%1\".")
                                           .arg(outcome.reportPath));
    const QList<QByteArray> lines = readAll(outcome.reportPath).split('\n');
    QCOMPARE(lines.size(), 2);  // one line, and its line feed
    const QString line = QString::fromUtf8(lines.first());
    QVERIFY2(line.startsWith(QLatin1String("Saved incomplete: Calendar item \"Team meeting\" (at archive offset "))
                 && line.contains(QLatin1String("written as a single item"))
                 && line.contains(QLatin1String("its start (2026-12-08) is not on a day its repeat pattern names"))
                 && !line.section(QLatin1String(" incomplete: "), -1).contains(QLatin1String("OPF")),
             qPrintable(line));
}

void SaveOutcomeTest::entriesNotFollowed()
{
    // Central records the scan could not follow are named in the report: one whose entry was
    // found at its own local header, and one whose entry was found nowhere (counted as not read).
    if (IndexFor(SaveTypeMBOX) < 0)
        QSKIP("this edition has no such save type");
    TestArchiveBuilder b;
    const qint64 first = b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    const qint64 att = b.addEntry(kMessages + QStringLiteral("Inbox/com.microsoft.__Attachments/lost"), QByteArray(300, '\x11'));
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00001.xml"), OlmXml::emails({mailItem(1)}));
    QByteArray a = b.finish();
    const auto setOffset = [&a](const QByteArray &name, qint64 to) {
        const int at = a.lastIndexOf(name) + name.size() + 4 + 16;  // the central record's ZIP64 offset
        for (int k = 0; k < 8; ++k)
            a[at + k] = char(to >> (8 * k));
    };
    setOffset("message_00001.xml", first);
    setOffset("Attachments/lost", first + 100);
    Damage::smashHeader(a, att);
    QTemporaryDir dest;
    QVERIFY(prepare(a, SaveTypeMBOX, dest.path()));
    const SaveOutcome outcome = save(SaveTypeMBOX, 2);
    QCOMPARE(outcome.written, qint64(2));
    QCOMPARE(outcome.unreadEntries, qint64(1));
    QVERIFY(SaveProblemText(outcome).contains(QLatin1String("1 entries of the archive were not read")));
    const QByteArray report = readAll(outcome.reportPath);
    QVERIFY2(report.contains("Not read: Entry \"Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/lost\"")
                 && report.contains("Recovered: Entry \"Local/com.microsoft.__Messages/Inbox/message_00001.xml\""),
             report.constData());
}

void SaveOutcomeTest::countsMatchDisk_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("cut");  // the archive loses its second half at the fifth item; else files end at 24 KB
    QTest::addColumn<int>("messages");
    // Formatted ahead, the workers read up to 128 messages before their turn.
    for (int type = SaveTypeRGE; type <= SaveTypeHTML; ++type) {
        QTest::addRow("type %d, files end at 24 KB", type) << type << false << 24;
        QTest::addRow("type %d, archive cut", type) << type << true << 400;
    }
}

void SaveOutcomeTest::countsMatchDisk()
{
    // What is counted written stands on disk, whole; nothing of an item counted not saved is
    // left, no part file either; the report names every item not saved, or the message says it
    // could not be written.
    QFETCH(int, type);
    QFETCH(bool, cut);
    QFETCH(int, messages);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    const QByteArray archive = mixedArchive(messages, cut ? 0 : 40000);
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    const QString path = m_archive->path();
    struct rlimit old;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    const sighandler_t before = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = cut ? old.rlim_cur : 24 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const SaveOutcome outcome = save(SaveType(type), 4, [&](int tick) {
        if (cut && tick == 5)
            QFile::resize(path, archive.size() / 2);
    });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, before);
    const QString root = OutputRootFor(SaveType(type), saveDir, strTime);
    QVERIFY2(outcome.failed > 0 && outcome.written > 0, qPrintable(QString::number(outcome.written)));
    QCOMPARE(itemsOnDisk(SaveType(type), root), outcome.written);
    QCOMPARE(filesBelow(root, {QStringLiteral("*.part*")}), QStringList());
    for (const QString &file : filesBelow(root, {QStringLiteral("*.eml"), QStringLiteral("*.emlx")}))
        QVERIFY2(readAll(file).contains("Message-ID: <m"), qPrintable(file));
    for (const QString &file : filesBelow(root, {QStringLiteral("*.htm")}))
        QVERIFY2(readAll(file).trimmed().endsWith("</html>"), qPrintable(file));
    QVERIFY(!outcome.foldersNotSaved.isEmpty());
    QVERIFY(SaveProblemText(outcome).startsWith(SaveFailedText(outcome.failed)));
    if (outcome.reportPath.isEmpty())
        QVERIFY2(SaveProblemText(outcome).contains(QLatin1String("could not be written")), qPrintable(SaveProblemText(outcome)));
    else
        QCOMPARE(qint64(readAll(outcome.reportPath).count("Not saved: ")), outcome.failed);
}

void SaveOutcomeTest::messageFileStandsOnlyWhole_data()
{
    QTest::addColumn<bool>("unnamed");  // made without a name; else under a hidden part name
    QTest::addColumn<QString>("end");
    for (bool unnamed : {true, false}) {
        const char *how = unnamed ? "unnamed" : "part name";
        for (const char *end : {"closed", "name taken", "discarded", "left without a close", "write fails",
                                "no name left"})
            QTest::addRow("%s, %s", how, end) << unnamed << QString::fromLatin1(end);
    }
}

void SaveOutcomeTest::messageFileStandsOnlyWhole()
{
    // While it is written a message file has no name a reader would take; it takes one that does
    // not exist yet only when all its bytes are out. Otherwise nothing of it stays.
    QFETCH(bool, unnamed);
    QFETCH(QString, end);
    WholeFile::setUnnamedFilesAllowed(unnamed);
    QTemporaryDir dir;
    const QByteArray earlier("an earlier save's message");
    if (end == QLatin1String("name taken"))
        QVERIFY(writeFile(dir.filePath(QStringLiteral("7.eml")), earlier));
    QStringList names{QStringLiteral("7.eml"), QStringLiteral("8.eml")};
    if (end == QLatin1String("no name left"))
        names.clear();
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    const QByteArray bytes(100000, 'x');
    QString error;
    {
        MailOutput out;
        QVERIFY(out.createNew(dir.path(), [&] { return names.isEmpty() ? QString() : dir.filePath(names.takeFirst()); }));
        QVERIFY(out.write(bytes));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
        const QStringList parts = QDir(dir.path()).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
        QCOMPARE(parts.size(), unnamed ? 0 : 1);
        if (end == QLatin1String("discarded")) {
            out.discard();
        } else if (end == QLatin1String("write fails")) {
            struct rlimit old;
            QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
            const sighandler_t was = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            small.rlim_cur = 64 * 1024;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
            const bool closed = out.close();
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, was);
            QVERIFY(!closed);
            error = out.error();
        } else if (end != QLatin1String("left without a close")) {
            const bool closed = out.close();
            QCOMPARE(closed, end != QLatin1String("no name left"));
            error = out.error();
        }
        if (!error.isEmpty())
            QVERIFY(out.path().isEmpty());
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (end == QLatin1String("closed")) {
        QCOMPARE(left, QStringList{QStringLiteral("7.eml")});
        QCOMPARE(readAll(dir.filePath(QStringLiteral("7.eml"))), bytes);
    } else if (end == QLatin1String("name taken")) {
        QCOMPARE(left, (QStringList{QStringLiteral("7.eml"), QStringLiteral("8.eml")}));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("7.eml"))), earlier);
        QCOMPARE(readAll(dir.filePath(QStringLiteral("8.eml"))), bytes);
    } else {
        QCOMPARE(left, QStringList());
    }
    if (end == QLatin1String("write fails"))
        QCOMPARE(error, qt_error_string(EFBIG));
    if (end == QLatin1String("no name left"))
        QCOMPARE(error, QStringLiteral("no file number is left"));
}

void SaveOutcomeTest::stopEndsRecoveredPass_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("stopAtCall");  // the stop test that first says stop; 0: none does
    for (SaveType type : {SaveTypeMBOX, SaveTypeEML}) {
        QTest::addRow("type %d, not stopped", int(type)) << int(type) << 0;
        QTest::addRow("type %d, stopped at the entry", int(type)) << int(type) << 1;
        QTest::addRow("type %d, stopped inside the copy", int(type)) << int(type) << 3;
    }
}

void SaveOutcomeTest::attachmentsFindTheirMessage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("tied");       // attachments its message names or its id claims
    QTest::addColumn<QString>("folder");  // where the recovered ones are filed
    for (SaveType type : {SaveTypeMBOX, SaveTypeEML}) {
        for (const char *how :
             {"list cut", "list gone", "list tag flipped", "./ names", "// names", "flipped bit names", "flipped folder names", "head lost names",
              "flipped bits and CRC names", "id bytes changed names", "flipped bit names, bytes damaged"})
            QTest::addRow("type %d, %s", int(type), how) << int(type) << QString::fromLatin1(how) << 3 << QString();
        // Nothing but its bytes could tell it is the one: filed by its own name.
        QTest::addRow("type %d, flipped bit names, bytes damaged, no sizes listed", int(type))
            << int(type) << QStringLiteral("flipped bit names, bytes damaged, no sizes listed") << 2
            << QStringLiteral("Inbox");
        QTest::addRow("type %d, no message", int(type))
            << int(type) << QStringLiteral("no message") << 0 << QStringLiteral("Inbox");
        QTest::addRow("type %d, no folder", int(type))
            << int(type) << QStringLiteral("no folder") << 0 << QStringLiteral("Folder1");
        QTest::addRow("type %d, no message, text in names", int(type))
            << int(type) << QStringLiteral("no message, text in names") << 0 << QStringLiteral("Inbox");
    }
}

// An attachment belongs to the message whose list names it, else to the one whose id and folder
// its name gives; one no message claims goes to the folder its name gives. Names packed again
// by a zip tool ("./", "//") are the names the messages give.
void SaveOutcomeTest::attachmentsFindTheirMessage()
{
    QFETCH(int, type);
    QFETCH(QString, how);
    QFETCH(int, tied);
    QFETCH(QString, folder);
    QStringList urls;
    QTemporaryDir dest;
    QVERIFY(prepare(ownedAttachments(how, &urls), SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 1);
    const QString root = OutputRootFor(SaveType(type), saveDir, strTime);
    QCOMPARE(outcome.failed, qint64(0));
    // A doubled slash also names a folder "" beside the attachments.
    const QStringList recovered = outcome.recovered.filter(QRegularExpression(QStringLiteral("^attachment ")));
    QCOMPARE(recovered.size(), 3 - tied);
    QCOMPARE(itemsOnDisk(SaveType(type), root), qint64(1 + 3 - tied));
    const bool damaged = !how.endsWith(QLatin1String(" names")) || how.endsWith(QLatin1String("text in names"));
    // Recovered under the archive's own names in a damaged archive, they stand for a lost message.
    // A recovered attachment with damaged bytes is incomplete too.
    const bool twoIncomplete = how == QLatin1String("no message") || how.endsWith(QLatin1String("no sizes listed"));
    QCOMPARE(outcome.incompletes.size(), damaged ? (twoIncomplete ? 2 : 1) : 0);
    // A name one bit off stands in for the one the list gives, and the report says so.
    QCOMPARE(outcome.recovered.filter(QStringLiteral("with one byte damaged")).size(),
             how == QLatin1String("flipped bit names") || how == QLatin1String("flipped bit names, bytes damaged") ? 1 : 0);
    // Its bytes damaged too: saved as the attachment listed, its damage named.
    if (how == QLatin1String("flipped bit names, bytes damaged"))
        QVERIFY2(outcome.incompletes.first().contains(QLatin1String("attachment \"file1.bin\": damaged: CRC-32")),
                 qPrintable(outcome.incompletes.first()));
    QCOMPARE(outcome.recovered.filter(QStringLiteral("with its head lost")).size(),
             how == QLatin1String("head lost names") ? 1 : 0);
    QCOMPARE(outcome.recovered.filter(QStringLiteral("with its folder's part damaged")).size(),
             how == QLatin1String("flipped folder names") ? 1 : 0);
    QCOMPARE(outcome.recovered.filter(QStringLiteral("verifies but for 1 bit flipped")).size(),
             how == QLatin1String("flipped bits and CRC names") ? 1 : 0);
    QCOMPARE(outcome.recovered.filter(QStringLiteral("with a few bytes damaged")).size(),
             how == QLatin1String("id bytes changed names") || how == QLatin1String("flipped bits and CRC names") ? 1 : 0);
    if (damaged && how == QLatin1String("list gone")) {
        QVERIFY2(outcome.incompletes.first().contains(QLatin1String("3 attachments it does not list were tied")),
                 qPrintable(outcome.incompletes.first()));
        // Each name whole and apart, as a reader of the report looks for one.
        for (const QString &url : urls)
            QVERIFY2(outcome.incompletes.first().contains(QLatin1Char('"') + url + QLatin1Char('"')),
                     qPrintable(outcome.incompletes.first()));
    }
    const QStringList files = filesBelow(root, {QStringLiteral("*.mbox"), QStringLiteral("*.eml")});
    QByteArray all;
    for (const QString &file : files) {
        all += readAll(file);
        // Only what has no readable name goes to Folder1; the rest to the folder its name gives.
        QVERIFY2(folder.isEmpty() || file.contains(QStringLiteral("/Inbox")) || file.contains(folder), qPrintable(file));
    }
    for (int i = 0; i < 3; ++i) {
        // Each attachment's bytes in base64: 2000 'k's start "a2tr".
        const QByteArray bytes(2000 + i, char('k' + i));
        QVERIFY2(all.contains(bytes.left(300).toBase64().left(76)), qPrintable(urls.at(i)));
        // Under the name the list gives, where its own tag still stands (the first one is cut).
        const bool tagStands = !damaged || how == QLatin1String("list tag flipped") || how.endsWith(QLatin1String("text in names"))
            || (how == QLatin1String("list cut") && i > 0) || how.startsWith(QLatin1String("flipped bit names, bytes"));
        QVERIFY2(all.contains(QByteArray("file") + char('0' + i) + ".bin") == tagStands, qPrintable(urls.at(i)));
    }
    for (const QString &line : recovered) {
        QVERIFY2(line.contains(QStringLiteral(" of %1: no saved message names it").arg(folder)), qPrintable(line));
        // A name of no form the archive gives its attachments is not put forward as the entry's.
        const bool plain = how != QLatin1String("no folder") && !how.endsWith(QLatin1String("text in names"));
        QVERIFY2(line.contains(QLatin1String("\" (") + kMessages) == plain, qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("may be damaged")) != plain, qPrintable(line));
    }
}

void SaveOutcomeTest::stopEndsRecoveredPass()
{
    // An attachment of 6 MiB that no message names: its search and its copy ask the stop at every
    // MiB, and the message a stop cuts is not kept. Not stopped, it is saved with the reason known.
    QFETCH(int, type);
    QFETCH(int, stopAtCall);
    const QString url = kMessages + QStringLiteral("Inbox/com.microsoft.__Attachments/big@example.org_0000");
    TestArchiveBuilder b;
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    b.addEntry(url, QByteArray(6 << 20, 'q'));
    QTemporaryDir dest;
    QVERIFY(prepare(b.finish(), SaveType(type), dest.path()));
    MailSaveContext context;
    context.saveDir = saveDir;
    context.strTime = strTime;
    int calls = 0;
    context.stopRequested = [&] {
        ++calls;
        return false;
    };
    const QSet<qint64> inbox{mails().first()->llFolderId};
    const QVector<const FileOffsetNode *> entries = UnnamedAttachmentEntries(inbox, context);
    QCOMPARE(entries.size(), 1);
    QVERIFY2(calls >= 6, qPrintable(QString::number(calls)));  // one per MiB of its checksum
    // A stop during the search leaves nothing to write.
    calls = 0;
    context.stopRequested = [&] { return ++calls >= 2; };
    QVERIFY(UnnamedAttachmentEntries(inbox, context).isEmpty());
    QCOMPARE(calls, 2);

    calls = 0;
    context.stopRequested = [&] { return ++calls >= stopAtCall && stopAtCall > 0; };
    const MailFormatStyle &style = type == SaveTypeMBOX ? AppleMailStyle() : EmlStyle();
    SaveRecoveredAttachments(entries, style, context);
    const QString root = OutputRootFor(SaveType(type), saveDir, strTime);
    QCOMPARE(filesBelow(root, {QStringLiteral("*.part*")}), QStringList());
    if (stopAtCall == 0) {
        QCOMPARE(context.written, qint64(1));
        QCOMPARE(itemsOnDisk(SaveType(type), root), qint64(1));
        QCOMPARE(context.recovered.size(), 1);
        QVERIFY2(context.recovered.first().endsWith(QLatin1String(": no saved message names it")),
                 qPrintable(context.recovered.first()));
        return;
    }
    QCOMPARE(calls, stopAtCall);  // nothing asked, nothing copied past the stop
    QCOMPARE(context.written, qint64(0));
    QVERIFY(context.recovered.isEmpty());
    QCOMPARE(itemsOnDisk(SaveType(type), root), qint64(0));
    // Cut inside its copy: named as not saved, with its entry and why.
    QCOMPARE(context.failed, qint64(stopAtCall > 1 ? 1 : 0));
    if (stopAtCall > 1)
        QVERIFY2(context.failures.first().contains(QLatin1String("stopped"))
                     && context.failures.first().contains(QStringLiteral("(%1)").arg(url)),
                 qPrintable(context.failures.first()));
}

void SaveOutcomeTest::storeItemsLost_data()
{
    QTest::addColumn<int>("type");
    for (int type = SaveTypeOLM; type <= SaveTypeHTML; ++type)
        QTest::addRow("type %d", type) << type;
}

void SaveOutcomeTest::storeItemsLost()
{
    // A store held once and cut at 60 % of its text, its sizes those of the cut bytes: the items
    // its root counts that nothing could be read of are not saved, whatever the save type, and
    // the end message says so.
    QFETCH(int, type);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QVector<OlmXml::ContactItem> cards;
    for (int i = 0; i < 30; ++i)
        cards.append({QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i), QString(), QString(), QString()});
    QByteArray store = OlmXml::contacts(cards);
    store.truncate(store.size() * 6 / 10);
    TestArchiveBuilder b;
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), store);
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    QTemporaryDir dest;
    QVERIFY(prepare(b.finish(), SaveType(type), dest.path()));
    const qint64 lost = 30 - ContactItemCount;
    QVERIFY2(lost >= 11 && StoreItemsLost == lost, qPrintable(QString::number(ContactItemCount)));
    const SaveOutcome outcome = save(SaveType(type), 2);
    QVERIFY2(outcome.failed >= lost, qPrintable(QString::number(outcome.failed)));
    QVERIFY(SaveProblemText(outcome).startsWith(SaveFailedText(outcome.failed)));
    QVERIFY(readAll(outcome.reportPath).contains(QStringLiteral("Not saved: %1 store items of which nothing could be read").arg(lost).toUtf8()));
}

void SaveOutcomeTest::uncheckedMessageNamed_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("named");    // its header stands, its lengths damaged: read under its name
    QTest::addColumn<bool>("checked");  // and its CRC-32 left: its text is checked
    for (SaveType type : {SaveTypeMBOX, SaveTypeEML, SaveTypeEMLX, SaveTypeHTML}) {
        QTest::addRow("type %d, header lost", int(type)) << int(type) << false << false;
        QTest::addRow("type %d, header's lengths and CRC-32 damaged", int(type)) << int(type) << true << false;
        QTest::addRow("type %d, header's lengths damaged", int(type)) << int(type) << true << true;
    }
}

void SaveOutcomeTest::uncheckedMessageNamed()
{
    // A message whose header is lost, with no directory: read from its text alone, with no name
    // or CRC-32 to check it against. The report names it, by its subject, where it went.
    QFETCH(int, type);
    QFETCH(bool, named);
    QFETCH(bool, checked);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    TestArchiveBuilder b;
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    if (named) {
        b.addEntry(kMessages + QStringLiteral("Inbox/message_00001.xml"), OlmXml::emails({mailItem(1)}));
    } else {
        b.addRaw(QByteArray(40, 'x'));
        b.addRaw(OlmXml::emails({mailItem(1)}));
    }
    QByteArray archive = b.finish(false);
    if (named)
        archive[int(b.entries().last().headerOffset + 27)] = char(0xff);
    if (named && !checked)
        archive[int(b.entries().last().headerOffset + 15)] = char(archive[int(b.entries().last().headerOffset + 15)] ^ 1);
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    QCOMPARE(MailItemCount, qint64(2));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const QString subject = QString::fromUtf8(mails().last()->pSubject);
    QVERIFY(!subject.isEmpty());
    const QString report = QString::fromUtf8(readAll(outcome.reportPath));
    if (checked) {
        const QString name = kMessages + QStringLiteral("Inbox/message_00001.xml");
        QVERIFY2(report.contains(QStringLiteral("\"%1\" at archive offset").arg(name))
                     && report.contains(QLatin1String("read by its name before its text, its CRC-32 verified")),
                 qPrintable(report));
    } else {
        QVERIFY2(report.contains(QStringLiteral("Mail \"%1\" (").arg(subject))
                     && report.contains(named ? QLatin1String("read from its text behind a damaged header")
                                              : QLatin1String("read from text no entry header describes")),
                 qPrintable(report));
    }
    QVERIFY2(!report.contains(QStringLiteral("Mail \"%1\"").arg(QString::fromUtf8(mails().first()->pSubject))),
             qPrintable(report));
}

void SaveOutcomeTest::storeChanged_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("counted");  // the save writes contacts as items of their own
    for (int type = SaveTypeOLM; type <= SaveTypeHTML; ++type)
        QTest::addRow("type %d", type) << type << (type != SaveTypeEML && type != SaveTypeEMLX && type != SaveTypeHTML);
}

void SaveOutcomeTest::storeChanged()
{
    // A store held once that lost 2 bytes inside a card's name, its CRC-32 the whole text's:
    // every card still reads whole, but one is changed, and no save of it says all was saved.
    QFETCH(int, type);
    QFETCH(bool, counted);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    QVector<OlmXml::ContactItem> cards;
    for (int i = 0; i < 30; ++i)
        cards.append({QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i), QString(), QString(), QString()});
    const QByteArray store = OlmXml::contacts(cards);
    QByteArray changed = store;
    changed.remove(changed.indexOf("First12") + 2, 2);
    TestArchiveBuilder::EntryOptions o;
    o.crcOverride = Crc32Update(0, store.constData(), store.size());
    TestArchiveBuilder b;
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), changed, o);
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    QTemporaryDir dest;
    QVERIFY(prepare(b.finish(), SaveType(type), dest.path()));
    QCOMPARE(ContactItemCount, qint64(30));
    const SaveOutcome outcome = save(SaveType(type), 2);
    QVERIFY2((outcome.incomplete > 0) == counted, qPrintable(outcome.incompletes.join(QLatin1Char('\n'))));
    QVERIFY(!counted || SaveProblemText(outcome).contains(QString::fromLatin1(kSaveItemsIncompleteText).arg(outcome.incomplete)));
}

void SaveOutcomeTest::damagedAttachmentWithoutMessage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("damage");  // of one of the three attachments no message names
    for (int type = SaveTypeOLM; type <= SaveTypeHTML; ++type)
        for (const char *damage : {"none", "a byte changed", "a byte changed, size past the next header",
                                   "cut by the file's end", "a byte changed, its name cut",
                                   "a byte changed, its folder's name too"})
            QTest::addRow("type %d, %s", type, damage) << type << QString::fromLatin1(damage);
}

void SaveOutcomeTest::damagedAttachmentWithoutMessage()
{
    // Attachments whose message was lost, one of them damaged: the message files keep the damaged
    // one too, in a recovered message saved incomplete; the archive leaves its entry out and names
    // it. Either way the save never ends as if all were saved.
    QFETCH(int, type);
    QFETCH(QString, damage);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    const QString folder = kMessages + QStringLiteral("Inbox/com.microsoft.__Attachments/");
    TestArchiveBuilder b;
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    for (int i = 0; i < 3; ++i) {
        TestArchiveBuilder::EntryOptions o;
        if (i == 1 && damage.endsWith(QLatin1String("past the next header")))
            o.usizeOverride = o.csizeOverride = 3000 + 200;
        b.addEntry(folder + QStringLiteral("5C02DD7C-B908-44FC-8F34-898B4912772C@example.com_000%1").arg(i),
                   QByteArray(3000, char('a' + i)), o);
    }
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00001.xml"), OlmXml::emails({mailItem(1)}));
    const bool nameCut = damage.endsWith(QLatin1String("its name cut")) || damage.endsWith(QLatin1String("name too"));
    QByteArray archive = b.finish(damage != QLatin1String("cut by the file's end") && !nameCut);
    const TestArchiveBuilder::Entry &hit = b.entries().at(damage == QLatin1String("a byte changed") ? 3 : 2);
    if (damage.startsWith(QLatin1String("a byte changed")))
        archive[int(hit.dataOffset + 1000)] = 'z';
    if (damage.endsWith(QLatin1String("its name cut")))
        archive[int(hit.headerOffset + 30 + hit.nameBytes.size() - 3)] = '\0';  // "..._0001" read as "..._0"
    if (damage.endsWith(QLatin1String("name too")))  // "Inbox" read as "Inbo8", a folder no message was read in
        archive[int(hit.headerOffset + 30 + hit.nameBytes.indexOf("Inbox") + 4)] = '8';
    if (damage == QLatin1String("cut by the file's end"))
        archive.truncate(int(hit.dataOffset + 1000));
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const QString lines = (outcome.failures + outcome.incompletes + outcome.recovered).join(QLatin1Char('\n'));
    if (nameCut && type != SaveTypeOLM) {
        // A name the archive never had is given to no file: its bytes are no more than damage.
        QVERIFY2(outcome.recovered.filter(QStringLiteral("no saved message names it")).size() == 2, qPrintable(lines));
        QVERIFY2(!lines.contains(QLatin1String("_0\"")) && !lines.contains(QLatin1String("Inbo8")), qPrintable(lines));
        return;
    }
    const bool damaged = damage != QLatin1String("none");
    QCOMPARE(outcome.failed + outcome.incomplete > 0 || outcome.unreadEntries > 0, damaged);
    if (type == SaveTypeOLM || !damaged || damage == QLatin1String("cut by the file's end"))
        return;
    // The recovered message holds what stands of it, and says what happened to it.
    QCOMPARE(outcome.recovered.filter(QStringLiteral("no saved message names it")).size(), 3);
    QCOMPARE(outcome.incompletes.size(), 2);
    QVERIFY2(outcome.incompletes.first().contains(QLatin1String("example.com_0001\""))
                 || outcome.incompletes.first().contains(QLatin1String("example.com_0002\"")),
             qPrintable(lines));
    QVERIFY2(outcome.incompletes.first().contains(QLatin1String("damaged")), qPrintable(lines));
    // The two whole ones, once each: the damaged one is counted by its own line.
    QVERIFY2(outcome.incompletes.last().startsWith(QLatin1String("2 recovered messages")), qPrintable(lines));
    QCOMPARE(outcome.incomplete, qint64(3));
}

void SaveOutcomeTest::messageLostBesideItsAttachments_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("attachmentsFirst");  // stored before their message, or after it
    QTest::addColumn<int>("from");               // the loss's start in the message's header
    QTest::addColumn<int>("into");               // its end: -1 the message's data end, else bytes into the next entry
    QTest::addColumn<QString>("directory");
    for (SaveType type : {SaveTypeOLM, SaveTypeRGE, SaveTypeMBOX, SaveTypeEML, SaveTypeHTML})
        for (bool first : {true, false})
            for (int from : {0, 22, 40})
                for (int into : {-1, 22, 50})
                    for (const char *directory : {"kept", "cut", "lost"})
                        QTest::addRow("type %d, attachments %s, %d to %d, directory %s", int(type),
                                      first ? "first" : "after", from, into, directory)
                            << int(type) << first << from << into << QString::fromLatin1(directory);
}

// A message lost whole, header, name and data, while its attachments stand: whatever the
// directory still says, the save never ends as if all were saved.
void SaveOutcomeTest::messageLostBesideItsAttachments()
{
    QFETCH(int, type);
    QFETCH(bool, attachmentsFirst);
    QFETCH(int, from);
    QFETCH(int, into);
    QFETCH(QString, directory);
    const QString folder = kMessages + QStringLiteral("Inbox/");
    const QString attachments = folder + QStringLiteral("com.microsoft.__Attachments/");
    const QStringList urls{attachments + QStringLiteral("m1@example.org_0000"),
                           attachments + QStringLiteral("m1@example.org_0001")};
    OlmXml::MailItem lost = mailItem(1, 600);
    lost.attachmentNames = QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")};
    lost.attachmentUrls = urls;
    TestArchiveBuilder b;
    b.addEntry(folder + QStringLiteral("message_00000.xml"), OlmXml::emails({mailItem(0)}));
    // The next message has an attachment of its own, stored in the same order.
    const auto addMessage = [&](const QString &name, const OlmXml::MailItem &m, const QStringList &own) {
        if (!attachmentsFirst)
            b.addEntry(folder + name, OlmXml::emails({m}));
        for (int i = 0; i < own.size(); ++i)
            b.addEntry(own.at(i), QByteArray(1500 + i, char('p' + i)));
        if (attachmentsFirst)
            b.addEntry(folder + name, OlmXml::emails({m}));
        return b.entries().size() - (attachmentsFirst ? 1 : 1 + own.size());
    };
    const int lostAt = addMessage(QStringLiteral("message_00001.xml"), lost, urls);
    addMessage(QStringLiteral("message_00002.xml"), mailItem(2, 0, attachments + QStringLiteral("m2@example.org_0000")),
               {attachments + QStringLiteral("m2@example.org_0000")});
    QByteArray archive = b.finish(directory != QLatin1String("lost"));
    const TestArchiveBuilder::Entry &message = b.entries().at(lostAt);
    const TestArchiveBuilder::Entry &next = b.entries().at(lostAt + 1);
    const qint64 end = into < 0 ? message.dataOffset + message.size : next.headerOffset + into;
    if (directory == QLatin1String("cut"))  // inside its second record: the lost message's record goes too
        archive.truncate(int(b.size() + 100));
    archive.remove(int(message.headerOffset + from), int(end - message.headerOffset - from));
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const QString lines = (outcome.failures + outcome.incompletes + outcome.recovered + outcome.unread).join(QLatin1Char('\n'));
    QVERIFY2(outcome.failed + outcome.incomplete + outcome.unreadEntries > 0, qPrintable(lines));
}

void SaveOutcomeTest::messageTextLostBehindItsHeader_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("from");  // the loss's start after the message's name: in its extra, or at its data
    QTest::addColumn<int>("into");  // its end: -1 the message's data end, else bytes into the next entry
    QTest::addColumn<QString>("directory");
    for (SaveType type : {SaveTypeOLM, SaveTypeMBOX, SaveTypeEML})
        for (int from : {0, 10, 20})
            for (int into : {-1, 22, 50, 80, 700})
                for (const char *directory : {"kept", "cut", "lost"})
                    QTest::addRow("type %d, from %d after the name to %d, directory %s", int(type), from, into,
                                  directory)
                        << int(type) << from << into << QString::fromLatin1(directory);
}

// A message's header and name stand, its text lost with what follows it (into its attachment's
// header or data): a line names the message, and the save never ends as if all were saved.
void SaveOutcomeTest::messageTextLostBehindItsHeader()
{
    QFETCH(int, type);
    QFETCH(int, from);
    QFETCH(int, into);
    QFETCH(QString, directory);
    const QString folder = kMessages + QStringLiteral("Inbox/");
    const QString url = folder + QStringLiteral("com.microsoft.__Attachments/m1@example.org_0000");
    TestArchiveBuilder b;
    b.addEntry(folder + QStringLiteral("message_00000.xml"), OlmXml::emails({mailItem(0)}));
    const QString name = folder + QStringLiteral("message_00001.xml");
    b.addEntry(name, OlmXml::emails({mailItem(1, 600, url)}));
    b.addEntry(url, QByteArray(1500, 'p'));
    b.addEntry(folder + QStringLiteral("message_00002.xml"), OlmXml::emails({mailItem(2)}));
    QByteArray archive = b.finish(directory != QLatin1String("lost"));
    const TestArchiveBuilder::Entry &message = b.entries().at(1);
    const TestArchiveBuilder::Entry &next = b.entries().at(2);
    const qint64 nameEnd = message.headerOffset + 30 + name.toUtf8().size();
    const qint64 start = qMin(nameEnd + from, message.dataOffset);
    const qint64 end = into < 0 ? message.dataOffset + message.size : next.headerOffset + into;
    if (directory == QLatin1String("cut"))  // inside its first record: every record goes
        archive.truncate(int(b.size() + 20));
    archive.remove(int(start), int(end - start));
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const QString lines = (outcome.failures + outcome.incompletes + outcome.unread).join(QLatin1Char('\n'));
    QVERIFY2(outcome.failed + outcome.incomplete + outcome.unreadEntries > 0, qPrintable(lines));
    QVERIFY2(lines.contains(QLatin1String("message_00001.xml")), qPrintable(lines));
    // The attachment's data stands unless the loss reached it: saved, as one no saved message names,
    // also where the loss took its name's head.
    const QStringList told = (outcome.incompletes + outcome.recovered).filter(url);
    if (into < 700)
        QVERIFY2(!told.filter(QLatin1String("no saved message names")).isEmpty(), qPrintable(told.join('\n')));
}

void SaveOutcomeTest::storedCrcBitsFlipped_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("attachment");  // the attachment's header damaged, else its message's
    QTest::addColumn<quint32>("flip");     // the bits of the header's CRC-32 flipped
    QTest::addColumn<bool>("directory");
    for (int type : {int(SaveTypeOLM), int(SaveTypeHTML), int(SaveTypeEML)}) {
        for (bool attachment : {false, true}) {
            for (quint32 flip : {0x1u, 0x80000000u, 0x00100100u, 0x7u, 0xFF0000u}) {
                for (bool directory : {false, true})
                    QTest::addRow("type %d, %d bits of the %s's stored CRC flipped, %s", type, qPopulationCount(flip),
                                  attachment ? "attachment" : "message", directory ? "directory kept" : "no directory")
                        << type << attachment << flip << directory;
            }
        }
    }
}

void SaveOutcomeTest::storedCrcBitsFlipped()
{
    // A stored CRC-32 a bit or two off its whole bytes' is what was damaged, not the bytes: the
    // item is saved whole and said to be. Three bits or more off, nothing tells which of the two
    // is damaged, and the item is named incomplete.
    QFETCH(int, type);
    QFETCH(bool, attachment);
    QFETCH(quint32, flip);
    QFETCH(bool, directory);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    TestArchiveBuilder b;
    const QString url = kMessages + QStringLiteral("Inbox/com.microsoft.__Attachments/file1");
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00001.xml"), OlmXml::emails({mailItem(1, 0, url)}));
    b.addEntry(url, QByteArray(5000, 'q'));
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00002.xml"), OlmXml::emails({mailItem(2)}));
    const QVector<TestArchiveBuilder::Entry> entries = b.entries();
    QByteArray archive = b.finish(directory);
    const qint64 crcAt = entries[attachment ? 2 : 1].headerOffset + 14;
    qToLittleEndian(qFromLittleEndian<quint32>(archive.constData() + crcAt) ^ flip, archive.data() + crcAt);
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const QString lines = (outcome.failures + outcome.incompletes).join(QLatin1Char('\n'));
    QCOMPARE(outcome.failed, qint64(0));
    QVERIFY2(outcome.incomplete == (qPopulationCount(flip) <= 2 || directory ? 0 : 1), qPrintable(lines));
}

void SaveOutcomeTest::nameLengthGrown_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("attachment");  // the attachment's header damaged, else its message's
    QTest::addColumn<int>("grown");        // bytes added to the name length: into the extra, to or into the data
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("crcFlipped");  // and a bit of its stored CRC-32
    for (int type : {int(SaveTypeOLM), int(SaveTypeMBOX), int(SaveTypeEML)}) {
        for (bool attachment : {false, true}) {
            for (int grown : {2, 12, 20, 21, 300}) {
                for (bool directory : {false, true})
                    for (bool crc : {false, true})
                        QTest::addRow("type %d, the %s's name length %d too long%s, %s", type,
                                      attachment ? "attachment" : "message", grown, crc ? " and its CRC-32 a bit off" : "",
                                      directory ? "directory kept" : "no directory")
                            << type << attachment << grown << directory << crc;
            }
        }
    }
}

void SaveOutcomeTest::nameLengthGrown()
{
    // A header's name length grown over its extra and into its data (a flipped bit in it): the
    // name is what stands before the extra, and the data is where that extra puts it. No folder
    // is ever made of the extra's bytes or the text's slashes.
    QFETCH(int, type);
    QFETCH(bool, attachment);
    QFETCH(int, grown);
    QFETCH(bool, directory);
    QFETCH(bool, crcFlipped);
    if (IndexFor(SaveType(type)) < 0)
        QSKIP("this edition has no such save type");
    TestArchiveBuilder b;
    const QString url = kMessages + QStringLiteral("Inbox/com.microsoft.__Attachments/m1@example.org_0000");
    OlmXml::MailItem linked = mailItem(1, 0, url);
    linked.body = QStringLiteral("The plan is at http://example.com/plans/2027/q1/draft.html and /srv/share/plan/");
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00000.xml"), OlmXml::emails({mailItem(0)}));
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00001.xml"), OlmXml::emails({linked}));
    const QByteArray bytes(5000, 'q');
    b.addEntry(url, bytes);
    b.addEntry(kMessages + QStringLiteral("Inbox/message_00002.xml"), OlmXml::emails({mailItem(2)}));
    QByteArray archive = b.finish(directory);
    const qint64 lengthAt = b.entries().at(attachment ? 2 : 1).headerOffset + 26;
    qToLittleEndian(quint16(qFromLittleEndian<quint16>(archive.constData() + lengthAt) + grown), archive.data() + lengthAt);
    if (crcFlipped)
        archive[int(lengthAt - 26 + 14)] = char(archive.at(int(lengthAt - 26 + 14)) ^ 0x01);
    QTemporaryDir dest;
    QVERIFY(prepare(archive, SaveType(type), dest.path()));
    const SaveOutcome outcome = save(SaveType(type), 2);
    const QString lines = (outcome.failures + outcome.incompletes + outcome.recovered).join(QLatin1Char('\n'));
    // Without a directory the file's end is all that is said: it may have been cut there.
    QVERIFY2(outcome.failed == 0 && outcome.incomplete == 0 && outcome.unreadEntries == (directory ? 0 : 1),
             qPrintable(lines));
    QVERIFY2(!lines.contains(QLatin1String("\\x01")) && !lines.contains(QLatin1String("Mail folder")), qPrintable(lines));
    if (type == SaveTypeOLM)
        return;
    const QString root = OutputRootFor(SaveType(type), saveDir, strTime);
    QCOMPARE(itemsOnDisk(SaveType(type), root), qint64(3));
    QByteArray all;
    for (const QString &file : filesBelow(root, {QStringLiteral("*.mbox"), QStringLiteral("*.eml")})) {
        QVERIFY2(QFileInfo(file).path().endsWith(QLatin1String("/Inbox")) || file.endsWith(QLatin1String("/Inbox.mbox")),
                 qPrintable(file));
        all += readAll(file);
    }
    QVERIFY(all.contains(bytes.left(300).toBase64().left(76)));
}

QTEST_GUILESS_MAIN(SaveOutcomeTest)
#include "tst_saveoutcome.moc"
