// A name length damaged in one place, its entry's other fields whole: in the local header (the
// name then runs into its extra and data, or stops short of its end) or in the directory's record
// (its name a head of the header's, its rest read as the record's extra), alone or with a byte of
// the data damaged too. So is a byte of the local header's name. The scan of the intact archive is the judge: every mail keeps its folder,
// every attachment its place, size and CRC-32 (so a damaged one is saved as damaged, never as
// unchecked), every contact is read.

#include "OlmXml.h"
#include "OnePartDocument.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

#include <QtEndian>
#include <QtTest>

namespace {

const QString kInbox = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");

struct Archive {
    QByteArray bytes;
    QVector<TestArchiveBuilder::Entry> entries;
};

// Three messages, each after a plain attachment and a document, then the contacts. Plain
// records keep their offsets in their fixed fields, as the exporter writes them: a record's name
// cut short then still points at its header.
Archive archive(bool directory, bool plain)
{
    TestArchiveBuilder b;
    b.setPlainRecords(plain);
    for (int i = 0; i < 3; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1, long enough that a damaged byte falls in its text. ").arg(i).repeated(20);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        for (int k = 0; k < 2; ++k) {
            const QString name = kInbox + QStringLiteral("com.microsoft.__Attachments/m%1_%2").arg(i).arg(k, 4, 10,
                                                                                                      QLatin1Char('0'));
            m.attachmentNames << QStringLiteral("file%1-%2").arg(i).arg(k);
            m.attachmentUrls << name;
            b.addEntry(name, k ? onePartDocument(i, 900 + 7 * i) : randomBytes(1500 + 53 * i, quint32(i * 7)));
        }
        b.addEntry(kInbox + QStringLiteral("message_%1.xml").arg(i, 5, 10, QLatin1Char('0')), OlmXml::emails({m}));
    }
    QVector<OlmXml::ContactItem> people;
    for (int i = 0; i < 12; ++i)
        people << OlmXml::ContactItem{QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i),
                                      QStringLiteral("Person %1").arg(i), QStringLiteral("Notes of person %1").arg(i),
                                      QString()};
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), OlmXml::contacts(people));
    return {b.finish(directory), b.entries()};
}

struct Scanned {
    QStringList mails;        // folder, entry name and CRC-32 of each
    QStringList attachments;  // name, place, size and CRC-32 of each
    int contacts = 0;
};

Scanned scanned(const QByteArray &a)
{
    scanBytes(a);
    Scanned s;
    for (const MailMLRC *m : mails())
        s.mails << QStringLiteral("%1 %2 %3")
                       .arg(folderKey(m->llFolderId),
                            QString::fromUtf8(MailNamesTold.value(m->llNameOffset,
                                                                  bytesAt(a, m->llNameOffset, m->nNameLength))))
                       .arg(m->dwCrc32, 8, 16);
    for (const FileOffsetNode *n : attachmentNodes())
        s.attachments << QStringLiteral("%1 at %2, %3 bytes, %4")
                             .arg(QString::fromUtf8(n->pEntryName))
                             .arg(n->llDataOffset)
                             .arg(n->llSize)
                             .arg(n->dwCrc32, 8, 16);
    s.contacts = contacts().size();
    s.mails.sort();
    s.attachments.sort();
    CleanScanResults();
    return s;
}

// The damaged archive's scan, a byte of the entry's data damaged too where flip is set, against
// the intact one's.
void compareScans(const QByteArray &intact, QByteArray a, const TestArchiveBuilder::Entry &e, bool flip)
{
    if (flip)
        a[int(e.dataOffset + e.size / 2)] = char(a[int(e.dataOffset + e.size / 2)] ^ 0x5A);
    const Scanned want = scanned(intact);
    const Scanned got = scanned(a);
    QCOMPARE(got.mails, want.mails);
    QCOMPARE(got.attachments, want.attachments);
    QCOMPARE(got.contacts, want.contacts);
}

}  // namespace

class NameLengthsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CleanScanResults(); }
    void oneLengthDamaged_data();
    void oneLengthDamaged();
    void oneNameByteDamaged_data();
    void oneNameByteDamaged();
    void lengthsAndNameZeroed_data();
    void lengthsAndNameZeroed();
    void fieldsLostIntoName_data();
    void fieldsLostIntoName();
};

void NameLengthsTest::oneLengthDamaged_data()
{
    QTest::addColumn<int>("entry");  // 0, 1: a message's attachments; 2: the message; 9: the contacts
    QTest::addColumn<bool>("record");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("plain");
    for (int entry : {0, 1, 2, 9}) {
        for (bool record : {false, true}) {
            // Short by most of the name or a byte or two; long by the ZIP64 record's first byte
            // (no NUL then ends the name), by two or three, by the whole extra, into the data.
            for (int delta : {-30, -19, -2, -1, 1, 2, 3, 20, 41}) {
                for (bool flip : {false, true}) {
                    for (bool directory : {true, false}) {
                        if (record && !directory)
                            continue;
                        // A store's damaged byte makes its own lines.
                        if (flip && entry == 9)
                            continue;
                        for (bool plain : {false, true}) {
                            if (plain && !record)
                                continue;
                            QTest::addRow("entry %d, %s name length %+d%s%s%s", entry,
                                          record ? "record's" : "header's", delta, flip ? ", data damaged" : "",
                                          directory ? "" : ", no directory", plain ? ", plain records" : "")
                                << entry << record << delta << flip << directory << plain;
                        }
                    }
                }
            }
        }
    }
}

void NameLengthsTest::oneLengthDamaged()
{
    QFETCH(int, entry);
    QFETCH(bool, record);
    QFETCH(int, delta);
    QFETCH(bool, flip);
    QFETCH(bool, directory);
    QFETCH(bool, plain);
    const Archive intact = archive(directory, plain);
    const TestArchiveBuilder::Entry &e = intact.entries[entry == 9 ? intact.entries.size() - 1 : 3 + entry];
    QByteArray a = intact.bytes;
    const int field = record ? centralRecordOf(a, e.nameBytes) + 28 : int(e.headerOffset) + 26;
    QVERIFY(field > 26);
    qToLittleEndian<quint16>(quint16(e.nameBytes.size() + delta), a.data() + field);
    compareScans(intact.bytes, a, e, flip);
}

void NameLengthsTest::oneNameByteDamaged_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("at");  // the name's byte, counted from its end where negative
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("flip");
    const Archive intact = archive(true, false);
    for (int entry : {0, 1, 2, 9}) {
        const QByteArray name = intact.entries[entry == 9 ? intact.entries.size() - 1 : 3 + entry].nameBytes;
        // The root folder, its "__", the mail folder's name, and the file's name, number and type.
        for (int at : {0, 21, 32, -9, -5, -2}) {
            const char was = name[at < 0 ? name.size() + at : at];
            for (int bits : {0x01, 0x20, 0x08}) {
                for (bool flip : {false, true}) {
                    // A store's damaged byte makes its own lines. A number turned into another
                    // with the data damaged too: nothing tells which name is the damaged one,
                    // and the record left over is named not read.
                    if (flip && (entry == 9 || (was >= '0' && was <= '9')))
                        continue;
                    QTest::addRow("entry %d, name byte %d ^ %#x%s", entry, at, bits, flip ? ", data damaged" : "")
                        << entry << at << bits << flip;
                }
            }
        }
    }
}

// A byte of the local header's name damaged, the directory whole: the record's name is the
// entry's where the header's names no archive entry or a folder the records beside it do not
// share.
void NameLengthsTest::oneNameByteDamaged()
{
    QFETCH(int, entry);
    QFETCH(int, at);
    QFETCH(int, bits);
    QFETCH(bool, flip);
    const Archive intact = archive(true, false);
    const TestArchiveBuilder::Entry &e = intact.entries[entry == 9 ? intact.entries.size() - 1 : 3 + entry];
    QByteArray a = intact.bytes;
    const int byte = int(e.headerOffset) + 30 + (at < 0 ? e.nameBytes.size() + at : at);
    a[byte] = char(a[byte] ^ bits);
    compareScans(intact.bytes, a, e, flip);
}

void NameLengthsTest::lengthsAndNameZeroed_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("from");  // the header's byte the zeros start at
    QTest::addColumn<int>("length");
    for (int entry : {0, 1, 2, 9}) {
        // From the sizes' last bytes or the lengths on, over the name, into the extra, far into
        // the data. Zeros from the sizes' first bytes only over them and the lengths: with the
        // name too nothing but the record's CRC-32 is left, and the data lost its head.
        for (int from : {18, 23, 26}) {
            for (int length : {8, 40, 110, 400}) {
                if (from == 18 && length > 40)
                    continue;
                QTest::addRow("entry %d, %d zeros from byte %d", entry, length, from) << entry << from << length;
            }
        }
    }
}

// Zeros over a header's lengths and name, the directory whole: the record names the entry, never
// the zeros, and its data is read as far as it stands.
void NameLengthsTest::lengthsAndNameZeroed()
{
    QFETCH(int, entry);
    QFETCH(int, from);
    QFETCH(int, length);
    const Archive intact = archive(true, false);
    const TestArchiveBuilder::Entry &e = intact.entries[entry == 9 ? intact.entries.size() - 1 : 3 + entry];
    QByteArray a = intact.bytes;
    a.replace(int(e.headerOffset) + from, length, QByteArray(length, '\0'));
    // The data lost its head with the zeros: every mail keeps its folder and name, every
    // attachment its name.
    const auto named = [](const QStringList &lines) {
        QStringList names;
        for (const QString &line : lines)
            names << line.section(QLatin1Char(' '), 0, 1);
        return names;
    };
    const Scanned want = scanned(intact.bytes);
    const Scanned got = scanned(a);
    QCOMPARE(named(got.mails), named(want.mails));
    QCOMPARE(named(got.attachments), named(want.attachments));
}

void NameLengthsTest::fieldsLostIntoName_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("from");  // the header's byte the loss starts at
    QTest::addColumn<int>("into");  // how many of the name's bytes it took
    QTest::addColumn<bool>("flip");
    QTest::addColumn<bool>("cut");  // the file cut inside the directory, behind the entry's record
    for (int entry : {0, 1, 2, 9}) {
        // From the time, the CRC-32, the sizes or the lengths on, into the name's first byte, its
        // root folder, or most of its folders.
        for (int from : {10, 14, 18, 26}) {
            for (int into : {1, 14, 40}) {
                for (bool flip : {false, true}) {
                    if (flip && entry == 9)
                        continue;
                    QTest::addRow("entry %d, header bytes %d to the name's byte %d lost%s", entry, from, into,
                                  flip ? ", data damaged" : "")
                        << entry << from << into << flip << false;
                }
                // The walk then reads the header alone, and only the record's CRC-32 ties the
                // message's text to the name that lost its head.
                QTest::addRow("entry %d, header bytes %d to the name's byte %d lost, the directory cut", entry, from,
                              into)
                    << entry << from << into << false << true;
            }
        }
    }
}

// Bytes lost from a local header's fixed fields on into its name, the directory whole (its records
// behind moved by as much): the entry is read under its record's name, as whole or as damaged as
// its data is; no other entry moves.
void NameLengthsTest::fieldsLostIntoName()
{
    QFETCH(int, entry);
    QFETCH(int, from);
    QFETCH(int, into);
    QFETCH(bool, flip);
    QFETCH(bool, cut);
    const Archive intact = archive(true, false);
    const TestArchiveBuilder::Entry &e = intact.entries[entry == 9 ? intact.entries.size() - 1 : 3 + entry];
    QByteArray a = intact.bytes;
    if (flip)
        a[int(e.dataOffset + e.size / 2)] = char(a[int(e.dataOffset + e.size / 2)] ^ 0x5A);
    a.remove(int(e.headerOffset) + from, 30 - from + into);
    if (cut) {
        const int record = centralRecordOf(a, e.nameBytes);
        QVERIFY(record > 0);
        a.truncate(record + 46 + e.nameBytes.size() + 40);
    }
    // Places move with the loss: the names, sizes and CRC-32s are compared.
    const auto unplaced = [](QStringList list) {
        list.replaceInStrings(QRegularExpression(QStringLiteral(" at \\d+,")), QStringLiteral(","));
        return list;
    };
    const Scanned want = scanned(intact.bytes);
    const Scanned got = scanned(a);
    QCOMPARE(got.mails, want.mails);
    QCOMPARE(unplaced(got.attachments), unplaced(want.attachments));
    QCOMPARE(got.contacts, want.contacts);
}

QTEST_GUILESS_MAIN(NameLengthsTest)
#include "tst_namelengths.moc"
