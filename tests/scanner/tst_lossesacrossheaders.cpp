// Bytes lost from inside one entry's data into the header of an entry one to three further on,
// the directory kept, with or without a second loss before, behind or far behind it: the records
// of the entries between, and the directory itself, then state places moved by other amounts than
// the headers around them. Every message and attachment whose data no loss touched is read whole,
// once, where its data stands.

#include "ArchiveEntries.h"
#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"
#include "scanner/ScanGlobals.h"

#include <QtTest>

namespace {

using Entries = QVector<TestArchiveBuilder::Entry>;

const QString kMessages = QStringLiteral("Local/com.microsoft.__Messages/");

// Three folders of eight messages, each behind none, one or two attachments, the folders' entries
// before their messages and an empty folder between, as the exporter writes them.
QByteArray foldersArchive(Entries *entries)
{
    TestArchiveBuilder b;
    b.addDirectory(kMessages);
    int n = 0;
    for (const char *name : {"Inbox", "Inbox/Projects", "Archive", "Sent Items"}) {
        const QString folder = kMessages + QLatin1String(name) + QLatin1Char('/');
        b.addDirectory(folder);
        if (qstrcmp(name, "Archive") == 0)
            continue;
        for (int i = 0; i < 8; ++i, ++n) {
            OlmXml::MailItem m;
            m.subject = QStringLiteral("Subject %1").arg(n);
            m.body = QStringLiteral("Body %1 of a message of a few lines. ").arg(n).repeated(20 + 9 * (n % 5));
            m.sent = QStringLiteral("2018-06-21T03:26:46");
            for (int k = 0; k < n % 3; ++k) {
                const QString attachment = folder + QStringLiteral("com.microsoft.__Attachments/m%1_%2").arg(n).arg(k);
                m.attachmentNames << QStringLiteral("file%1_%2.bin").arg(n).arg(k);
                m.attachmentUrls << attachment;
                b.addEntry(attachment, randomBytes(700 + 97 * n + 431 * k, quint32(n * 3 + k + 1)));
            }
            b.addEntry(folder + QStringLiteral("message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
        }
    }
    const QByteArray a = b.finish();
    *entries = b.entries();
    return a;
}

qint64 headerLength(const TestArchiveBuilder::Entry &e)
{
    return e.dataOffset - e.headerOffset;
}

struct Loss {
    qint64 at = 0;
    qint64 bytes = 0;
};

// Where the second loss is, against the first.
enum class Second { None, EntryBefore, EntriesAfter, BytesAfter, FarOverFolders, RecordLost, RecordsLost };

// Of the sample's stores, which follow folder entries of a name the exporter writes many times.
enum class StoreSecond { None, InDirectory, NextStore, NextStoreAndFolder, RecordBefore, RecordsBeforeMerged };

// Where each entry's record starts in the directory behind the last entry's data.
QVector<qint64> recordsOf(const QByteArray &a)
{
    const QVector<Entry> entries = entriesOf(a);
    QVector<qint64> out;
    for (qint64 p = entries.last().data + entries.last().size; p + 46 <= a.size() && le<quint32>(a, p) == 0x02014B50;
         p += 46 + le<quint16>(a, p + 28) + le<quint16>(a, p + 30) + le<quint16>(a, p + 32))
        out.append(p);
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Second)
Q_DECLARE_METATYPE(StoreSecond)

class LossesAcrossHeadersTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CleanScanResults(); }
    void intoLaterHeader_data();
    void intoLaterHeader();
    void intoStoreBehindRepeatedFolders_data();
    void intoStoreBehindRepeatedFolders();
};

void LossesAcrossHeadersTest::intoLaterHeader_data()
{
    QTest::addColumn<int>("from");      // the entry in whose data the first loss starts
    QTest::addColumn<bool>("lastByte");  // at its last byte, else in its middle
    QTest::addColumn<int>("into");      // the loss ends in the header this many entries further
    QTest::addColumn<int>("headerLost");  // of that header's bytes; -1: all but its extra
    QTest::addColumn<Second>("second");
    Entries entries;
    foldersArchive(&entries);
    // Messages and attachments among the first folder's and in the second's, so that the second
    // loss finds entries before and behind, and the folder entries further behind.
    int folders = 2;  // the empty folder's entry, right before the next folder's
    while (folders + 1 < entries.size() && !(entries[folders].directory && entries[folders + 1].directory))
        ++folders;
    QVector<int> starts;
    for (int i = 6; i + 13 < folders; i += 5) {
        if (entries[i].size > 0)
            starts << i;
    }
    const struct {
        Second second;
        const char *text;
    } seconds[] = {{Second::None, "no other loss"},
                   {Second::EntryBefore, "an entry lost before"},
                   {Second::EntriesAfter, "two entries lost behind"},
                   {Second::BytesAfter, "bytes lost in an entry behind"},
                   {Second::FarOverFolders, "a long loss into the header before the folder entries"},
                   {Second::RecordLost, "the cut entry's record lost"},
                   {Second::RecordsLost, "its record and the one before it lost"}};
    for (int from : starts) {
        for (bool lastByte : {false, true}) {
            for (int into : {1, 2, 3}) {
                for (int headerLost : {0, 21, -1}) {
                    for (const auto &s : seconds)
                        QTest::addRow("from entry %d's %s to %d entries further, %d of the header lost, %s", from,
                                      lastByte ? "last byte" : "middle", into, headerLost, s.text)
                            << from << lastByte << into << headerLost << s.second;
                }
            }
        }
    }
}

void LossesAcrossHeadersTest::intoLaterHeader()
{
    QFETCH(int, from);
    QFETCH(bool, lastByte);
    QFETCH(int, into);
    QFETCH(int, headerLost);
    QFETCH(Second, second);
    Entries entries;
    const QByteArray intact = foldersArchive(&entries);
    const TestArchiveBuilder::Entry &x = entries[from];
    const TestArchiveBuilder::Entry &y = entries[from + into];
    const qint64 start = lastByte ? x.dataOffset + x.size - 1 : x.dataOffset + x.size / 2;
    const qint64 end = y.headerOffset + (headerLost < 0 ? headerLength(y) - 20 : headerLost);
    QVector<Loss> losses{{start, end - start}};
    // The first data entry at or after index i.
    const auto dataEntry = [&](int i) {
        while (i < entries.size() && entries[i].size == 0)
            ++i;
        return i;
    };
    int folders = -1;  // the first of the folder entries behind the losses
    for (int i = from + into + 6; i + 2 < entries.size() && folders < 0; ++i) {
        if (entries[i].directory && entries[i + 1].directory)
            folders = i;
    }
    QVERIFY(folders > 0);
    switch (second) {
    case Second::None:
        break;
    case Second::EntryBefore: {
        const auto &lost = entries[dataEntry(from - 4)];
        losses.prepend({lost.headerOffset, lost.dataOffset + lost.size - lost.headerOffset});
        break;
    }
    case Second::EntriesAfter: {
        const int i = dataEntry(from + into + 2);
        const auto &last = entries[dataEntry(i + 1)];
        losses.append({entries[i].headerOffset, last.dataOffset + last.size - entries[i].headerOffset});
        break;
    }
    case Second::BytesAfter: {
        const auto &e = entries[dataEntry(from + into + 3)];
        losses.append({e.dataOffset + e.size / 3, qMin<qint64>(e.size / 2, 900)});
        break;
    }
    case Second::FarOverFolders: {
        // From a few entries before the folder entries, over more than a damaged header is looked
        // for around its place, into the header of the message right before them: the folders
        // behind moved by both losses, the entries before them by the first alone.
        const auto &first = entries[dataEntry(folders - 4)];
        const auto &last = entries[folders - 1];
        const qint64 at = first.dataOffset + first.size / 2;
        const qint64 to = last.headerOffset + (headerLost < 0 ? headerLength(last) - 20 : headerLost);
        QVERIFY(!last.directory && at > end && to - at > 4096);
        losses.append({at, to - at});
        break;
    }
    case Second::RecordLost:
    case Second::RecordsLost: {
        // Its header still stands, its stated size now running into the data the loss reached;
        // the entry before it (whole) is then known only by its header too.
        const QVector<qint64> records = recordsOf(intact);
        QCOMPARE(records.size(), entries.size());
        const int first = second == Second::RecordLost ? from : from - 1;
        losses.append({records[first], records[from + 1] - records[first]});
        break;
    }
    }
    QByteArray a = intact;
    for (int k = losses.size(); k-- > 0;)
        a.remove(int(losses[k].at), int(losses[k].bytes));
    const auto touched = [&](qint64 lo, qint64 hi) {
        return std::any_of(losses.begin(), losses.end(),
                           [&](const Loss &l) { return lo < l.at + l.bytes && hi > l.at; });
    };
    const auto moved = [&](qint64 at) {
        qint64 by = 0;
        for (const Loss &l : losses)
            by += at >= l.at + l.bytes ? l.bytes : 0;
        return at - by;
    };
    scanBytes(a);
    const QString lines = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    for (const TestArchiveBuilder::Entry &e : entries) {
        if (e.directory)
            continue;
        if (touched(e.dataOffset, e.dataOffset + e.size))
            continue;
        const QByteArray data = intact.mid(int(e.dataOffset), int(e.size));
        int found = 0;
        if (e.name.endsWith(QLatin1String(".xml"))) {
            for (const MailMLRC *m : mails())
                found += m->llDataOffset == moved(e.dataOffset) && !m->bDamaged
                    && bytesAt(a, m->llNameOffset, m->nNameLength) == e.nameBytes;
        } else {
            for (FileOffsetNode *n : attachmentNodes())
                found += n->pEntryName == e.nameBytes && n->llDataOffset == moved(e.dataOffset)
                    && bytesAt(a, n->llDataOffset, n->llSize) == data;
        }
        QVERIFY2(found == 1, qPrintable(e.name + QLatin1Char('\n') + lines));
    }
}

void LossesAcrossHeadersTest::intoStoreBehindRepeatedFolders_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<bool>("fromMiddle");  // else from 60 bytes before the data's end
    QTest::addColumn<int>("kept");         // bytes of the store's header the loss leaves
    QTest::addColumn<StoreSecond>("second");
    const struct {
        StoreSecond second;
        const char *text;
    } seconds[] = {{StoreSecond::None, "no other loss"},
                   {StoreSecond::InDirectory, "bytes lost in the directory"},
                   {StoreSecond::NextStore, "the next store lost"},
                   {StoreSecond::NextStoreAndFolder, "the next store and the entry behind it lost"},
                   {StoreSecond::RecordBefore, "the record before lost"},
                   {StoreSecond::RecordsBeforeMerged, "the record before merged with one"}};
    for (const char *store : {"Groups.xml", "Calendar.xml", "Tasks.xml", "Notes.xml"}) {
        for (bool fromMiddle : {false, true}) {
            for (int kept : {6, 13, 40}) {
                for (const auto &s : seconds)
                    QTest::addRow("from the %s of the data before into %s's header, %d bytes of it left, %s",
                                  fromMiddle ? "middle" : "end", store, kept, s.text)
                        << QByteArray(store) << fromMiddle << kept << s.second;
            }
        }
    }
}

void LossesAcrossHeadersTest::intoStoreBehindRepeatedFolders()
{
    // The sample's exporter writes an "Accounts/" folder entry after each store: bytes lost from
    // inside the data before a store, over such an entry, into the store's header, move the
    // headers behind, where the next entry of that name now stands closer to where the lost
    // one's record says. Each record of that name is given the header its own place fits, so the
    // store, placed by its data, is read.
    QFETCH(QByteArray, store);
    QFETCH(bool, fromMiddle);
    QFETCH(int, kept);
    QFETCH(StoreSecond, second);
    const QByteArray intact = sample();
    const QVector<Entry> entries = entriesOf(intact);
    int s = 0;
    while (s < entries.size() && !entries[s].name.endsWith("/" + store))
        ++s;
    QVERIFY(s > 1 && s + 4 < entries.size());
    int before = s - 1;
    while (before > 0 && entries[before].size == 0)
        --before;
    const Entry &e = entries[s];
    // From the middle, the loss is longer than the store it reaches (but the calendar's).
    const qint64 start = entries[before].data + (fromMiddle ? entries[before].size / 2 : entries[before].size - 60);
    QVector<Loss> losses{{start, e.data - kept - start}};
    const Entry &last = entries.last();
    if (second == StoreSecond::InDirectory) {
        losses.append({last.data + last.size + 107, 101});
    } else if (second == StoreSecond::NextStore || second == StoreSecond::NextStoreAndFolder) {
        int next = s + 1;
        while (next + 1 < entries.size() && entries[next].size == 0)
            ++next;
        const int behind = second == StoreSecond::NextStore ? next + 1 : next + 2;
        losses.append({entries[next].header, entries[behind].header - entries[next].header});
    } else if (second != StoreSecond::None) {
        // The record of the entry whose data the loss cut, whole, or from the fixed part of the
        // one before it into its own (the rest read as one record of its name, its fields wrong).
        const QVector<qint64> records = recordsOf(intact);
        QCOMPARE(records.size(), entries.size());
        if (second == StoreSecond::RecordBefore)
            losses.append({records[before], records[before + 1] - records[before]});
        else
            losses.append({records[before - 1] + 19, records[before] + 27 - records[before - 1] - 19});
    }
    QByteArray a = intact;
    for (int k = losses.size(); k-- > 0;)
        a.remove(int(losses[k].at), int(losses[k].bytes));
    scanBytes(a);
    // Not read, or read damaged; a line that says where it was read is no loss.
    const QString lines = (EntriesNotRead + StoresNotWhole).join(QLatin1Char('\n'));
    QStringList lost;
    for (const Entry &x : entries) {
        const bool touched = std::any_of(losses.begin(), losses.end(), [&](const Loss &l) {
            return x.data < l.at + l.bytes && x.data + x.size > l.at;
        });
        const bool isStore = x.name.startsWith("Local/") && x.name.endsWith(".xml") && !x.name.contains("/message_");
        if (isStore && x.size > 0 && !touched && lines.contains(QLatin1Char('"') + QString::fromUtf8(x.name) + QLatin1Char('"')))
            lost << QString::fromUtf8(x.name);
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1Char(' ')) + QLatin1Char('\n') + lines));
}

QTEST_GUILESS_MAIN(LossesAcrossHeadersTest)
#include "tst_lossesacrossheaders.moc"
