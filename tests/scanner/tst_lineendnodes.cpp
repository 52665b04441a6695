// Attachments of an archive whose line ends a copy converted: read with them converted back, each
// gives the bytes the intact archive stored, with a true line; one that verifies as it stands,
// or one that holds no LF, is read as stored.

#include "LineEndArchive.h"
#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"
#include "platform/LineEndsBack.h"
#include "scanner/ScanGlobals.h"

#include <QtTest>

namespace {

// The node's bytes as every reader gets them.
QByteArray readBack(const QByteArray &archive, const FileOffsetNode &n)
{
    const QByteArray stored = bytesAt(archive, n.llDataOffset, n.llSize);
    LineEndsBack back(n.bLineEndsBack);
    QByteArray out(stored.size() + LineEndsBack::kMaxTimes, '\0');
    qint64 size = back.feed(stored.constData(), stored.size(), out.data());
    size += back.finish(out.data() + size);
    return out.left(int(size));
}

}  // namespace

class LineEndNodesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { CleanScanResults(); }
    void convertedBack_data();
    void convertedBack();
    void changedBytesNotConverted();
    void headerFieldsGrew_data();
    void headerFieldsGrew();
    void recordFieldsGrew_data();
    void recordFieldsGrew();
    void damagedHeaderZip_data();
    void damagedHeaderZip();
    void zipHeadLost_data();
    void zipHeadLost();
    void nextSignatureDamaged_data();
    void nextSignatureDamaged();
    void messageNameFlipped_data();
    void messageNameFlipped();
};

void LineEndNodesTest::convertedBack_data()
{
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("directory");
    for (int times : {0, 1, 2}) {
        QTest::addRow("LF written as CR LF %d times", times) << times << true;
        QTest::addRow("LF written as CR LF %d times, no directory", times) << times << false;
    }
}

void LineEndNodesTest::convertedBack()
{
    QFETCH(int, times);
    QFETCH(bool, directory);
    const LineEndArchive a = MakeLineEndArchive(times, directory);
    scanBytes(a.bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    QCOMPARE(nodes.size(), a.names.size());
    int converted = 0;
    for (int i = 0; i < nodes.size(); ++i) {
        const FileOffsetNode &n = *nodes[i];
        QCOMPARE(QString::fromUtf8(n.pEntryName), a.names[i]);
        QVERIFY2(readBack(a.bytes, n) == a.datas[i], qPrintable(a.names[i] + QLatin1Char('\n') + report));
        // Only bytes that grew are converted, and only as often as they were.
        const bool grew = times > 0 && a.datas[i].contains('\n');
        QCOMPARE(int(n.bLineEndsBack), grew ? times : 0);
        QCOMPARE(n.bLineEndsBack ? n.llBackSize : n.llSize, qint64(a.datas[i].size()));
        QVERIFY(!n.bSizeCut);
        converted += n.bLineEndsBack ? 1 : 0;
    }
    // The contacts store grew as well: converted back it verifies, and its items are read so.
    QVERIFY(tmpCoFOStart && TmpCTRCPtrStart);
    QCOMPARE(int(tmpCoFOStart->bLineEndsBack), times);
    QCOMPARE(int(TmpCTRCPtrStart->bLineEndsBack), times);
    converted += times > 0 ? 1 : 0;
    QCOMPARE(EntriesReadElsewhere.filter(QLatin1String("read with them converted back")).size(), converted);
    QVERIFY2(!report.contains(QLatin1String("Content_Types")), qPrintable(report));
}

void LineEndNodesTest::changedBytesNotConverted()
{
    // A byte changed besides the conversion: neither form verifies, and the bytes stay as stored.
    LineEndArchive a = MakeLineEndArchive(1, true);
    const int at = a.bytes.indexOf("second line\r\n\r\nlast");
    QVERIFY(at > 0);
    a.bytes[at] = 'S';
    scanBytes(a.bytes);
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    QCOMPARE(nodes.size(), a.names.size());
    QCOMPARE(int(nodes[1]->bLineEndsBack), 0);
    QCOMPARE(int(nodes[0]->bLineEndsBack), 1);
}

void LineEndNodesTest::headerFieldsGrew_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("document");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("directory");
    const QStringList fields{QStringLiteral("crc0"), QStringLiteral("crc1"), QStringLiteral("crc2"),
                             QStringLiteral("crc3"), QStringLiteral("size0"), QStringLiteral("size1")};
    for (const QString &field : fields) {
        for (const bool document : {false, true}) {
            // A document's size is what its parts make it.
            if (document && field.startsWith(QLatin1String("size")))
                continue;
            for (const int times : {1, 2}) {
                for (const bool directory : {true, false})
                    QTest::addRow("%s %s, %d times%s", qPrintable(field), document ? "document" : "text", times,
                                  directory ? "" : ", no directory")
                        << field << document << times << directory;
            }
        }
    }
}

// A 0x0A byte in an attachment's CRC-32 or size: the conversion grew the header's fields or its
// extra with the data, so neither the field nor the size read there is the stored one. The bytes,
// converted back, still verify against the CRC-32 the header held.
void LineEndNodesTest::headerFieldsGrew()
{
    QFETCH(QString, field);
    QFETCH(bool, document);
    QFETCH(int, times);
    QFETCH(bool, directory);
    const auto holds = [&](const QByteArray &data) {
        const quint32 crc = TestArchiveBuilder::crc32(data);
        const quint64 size = quint64(data.size());
        const int byte = field.right(1).toInt();
        const bool crcHolds = (crc >> (8 * byte) & 0xff) == 0x0a;
        if (field.startsWith(QLatin1String("crc")))
            return crcHolds;
        const bool anyCrc = (crc & 0xff) == 0x0a || (crc >> 8 & 0xff) == 0x0a || (crc >> 16 & 0xff) == 0x0a
                            || (crc >> 24) == 0x0a;
        return !anyCrc && (size >> (8 * byte) & 0xff) == 0x0a;
    };
    QByteArray data;
    for (int salt = 0; salt < 20000 && data.isEmpty(); ++salt) {
        QByteArray candidate;
        if (document) {
            candidate = LineEndDocument(salt);
        } else {
            const int size = field == QLatin1String("size0") ? 0x30a + salt % 200 * 0x100 : 0xa40 + salt % 150;
            candidate = "salt " + QByteArray::number(salt) + "\n";
            while (candidate.size() < size)
                candidate += "a line of the attachment\n";
            candidate.truncate(size);
        }
        if (holds(candidate))
            data = candidate;
    }
    QVERIFY(!data.isEmpty());
    const QString folder = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    const QString url = folder + QStringLiteral("com.microsoft.__Attachments/grown_0000");
    OlmXml::MailItem m;
    m.subject = QStringLiteral("Grown fields");
    m.sent = QStringLiteral("2018-06-21T03:26:46");
    m.attachmentNames = QStringList{QStringLiteral("report.docx")};
    m.attachmentUrls = QStringList{url};
    TestArchiveBuilder b;
    b.addEntry(folder + QStringLiteral("message_00000.xml"), OlmXml::emails({m}));
    b.addEntry(url, data);
    b.addEntry(folder + QStringLiteral("message_00001.xml"), OlmXml::emails({m}));
    QByteArray bytes = b.finish(directory);
    for (int k = 0; k < times; ++k)
        bytes.replace("\n", "\r\n");
    scanBytes(bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    QVERIFY2(nodes.size() == 1, qPrintable(report));
    QCOMPARE(QString::fromUtf8(nodes[0]->pEntryName), url);
    QVERIFY2(readBack(bytes, *nodes[0]) == data, qPrintable(report));
    QCOMPARE(nodes[0]->dwCrc32, TestArchiveBuilder::crc32(data));
    QCOMPARE(int(nodes[0]->bLineEndsBack), times);
    QVERIFY(!nodes[0]->bSizeCut);
}

void LineEndNodesTest::recordFieldsGrew_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("lost");
    for (const char *field : {"crc0", "crc2", "offset0", "offset1"}) {
        for (const int times : {1, 2}) {
            for (const bool lost : {false, true})
                QTest::addRow("%s, %d times%s", field, times, lost ? ", its entry lost" : "")
                    << QString::fromLatin1(field) << times << lost;
        }
    }
}

// A 0x0A byte in a record's CRC-32 or in the offset its ZIP64 record gives: the conversion grew
// the record, and its lengths no longer lead to the next one. Read with the CRs taken out, it
// still names its message: whole where its entry stands, named as not read where it is lost.
void LineEndNodesTest::recordFieldsGrew()
{
    QFETCH(QString, field);
    QFETCH(int, times);
    QFETCH(bool, lost);
    const int byte = field.right(1).toInt();
    const QString folder = QStringLiteral("Local/com.microsoft.__Messages/Inbox/");
    QByteArray bytes;
    QString target;
    const bool crc = field.startsWith(QLatin1String("crc"));
    for (int pad = 0; pad < 8000 && target.isEmpty(); ++pad) {
        TestArchiveBuilder b;
        OlmXml::MailItem first;
        first.subject = QStringLiteral("First");
        first.body = QString(crc ? 0 : pad, QLatin1Char('f'));
        first.sent = QStringLiteral("2018-06-21T03:26:46");
        b.addEntry(folder + QStringLiteral("message_00000.xml"), OlmXml::emails({first}));
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Grown record %1").arg(crc ? pad : 0);
        m.body = QStringLiteral("a line\nanother");
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        const qint64 at = b.addEntry(folder + QStringLiteral("message_00001.xml"), OlmXml::emails({m}));
        b.addEntry(folder + QStringLiteral("message_00002.xml"), OlmXml::emails({first}));
        const quint64 value = crc ? b.entries()[1].crc : quint64(at);
        const bool other = crc ? (quint64(at) & 0xffff) >> 8 == 0x0a : (b.entries()[1].crc & 0xff) == 0x0a;
        if ((value >> (8 * byte) & 0xff) != 0x0a || other)
            continue;
        bytes = b.finish();
        target = folder + QStringLiteral("message_00001.xml");
    }
    QVERIFY(!target.isEmpty());
    for (int k = 0; k < times; ++k)
        bytes.replace("\n", "\r\n");
    if (lost) {
        // The entry's header and text gone, as a loss in the middle of the file leaves it.
        const int header = bytes.lastIndexOf("PK\x03\x04", bytes.indexOf(target.toUtf8()));
        const int next = bytes.indexOf("PK\x03\x04", header + 4);
        QVERIFY(header > 0 && next > header);
        bytes.remove(header, next - header);
    }
    scanBytes(bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(lost ? 2 : 3));
    if (lost)
        QVERIFY2(EntriesNotRead.filter(target).size() == 1, qPrintable(report));
    else
        QVERIFY2(!EntriesNotRead.join(QLatin1Char('\n')).contains(target), qPrintable(report));
}

void LineEndNodesTest::damagedHeaderZip_data()
{
    QTest::addColumn<int>("file");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("directory");
    const QStringList damages{QStringLiteral("signature lost 2"), QStringLiteral("signature zeroed"),
                              QStringLiteral("360 zeros before method"), QStringLiteral("extra lost 12"),
                              QStringLiteral("name length lost"), QStringLiteral("extra length lost"),
                              QStringLiteral("2 bytes before the name"), QStringLiteral("crc zeroed"),
                              QStringLiteral("fields lost 18")};
    // The document and the zip of the archive.
    for (const int file : {0, 5}) {
        for (const QString &damage : damages) {
            for (const int times : {1, 2}) {
                for (const bool directory : {true, false})
                    QTest::addRow("file %d, %s, %d times%s", file, qPrintable(damage), times,
                                  directory ? "" : ", no directory")
                        << file << damage << times << directory;
            }
        }
    }
}

// A zip attachment whose header was damaged after the copy converted the line ends: read by its
// name and its own zip's end, its bytes converted back still have the CRC-32 its header kept,
// and are the stored ones; read as they stand they hold a CR for every LF. With its CRC-32 lost
// too it is converted back as the archive's checked entries were.
void LineEndNodesTest::damagedHeaderZip()
{
    QFETCH(int, file);
    QFETCH(QString, damage);
    QFETCH(int, times);
    QFETCH(bool, directory);
    LineEndArchive a = MakeLineEndArchive(times, directory);
    const QByteArray name = a.names[file].toUtf8();
    // The name's first place with a local header before it: the message's list names it first.
    int header = -1;
    for (int at = a.bytes.indexOf(name); at > 0 && header < 0; at = a.bytes.indexOf(name, at + 1))
        header = a.bytes.mid(at - 30, 4) == QByteArray("PK\x03\x04") ? at - 30 : -1;
    QVERIFY(header > 0);
    const int extra = header + 30 + name.size();
    if (damage == QLatin1String("signature lost 2"))
        a.bytes.remove(header, 2);
    else if (damage == QLatin1String("signature zeroed"))
        a.bytes.replace(header, 4, QByteArray(4, '\0'));
    else if (damage == QLatin1String("360 zeros before method"))
        a.bytes.insert(header + 8, QByteArray(360, '\0'));
    else if (damage == QLatin1String("extra lost 12"))
        a.bytes.remove(extra + 4, 12);
    else if (damage == QLatin1String("name length lost"))
        a.bytes.remove(header + 26, 2);
    else if (damage == QLatin1String("extra length lost"))
        a.bytes.remove(header + 28, 2);
    else if (damage == QLatin1String("2 bytes before the name"))
        a.bytes.insert(header + 30, QByteArray("\x01\x02", 2));
    else if (damage == QLatin1String("crc zeroed"))
        a.bytes.replace(header + 14, 4, QByteArray(4, '\0'));
    else
        a.bytes.remove(header + 8, 18);
    scanBytes(a.bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    const FileOffsetNode *found = nullptr;
    for (const FileOffsetNode *n : attachmentNodes())
        found = n->pEntryName && name == n->pEntryName ? n : found;
    QVERIFY2(found, qPrintable(report));
    QVERIFY2(readBack(a.bytes, *found) == a.datas[file], qPrintable(report));
    QCOMPARE(int(found->bLineEndsBack), times);
    // Where no CRC-32 is left, the conversion is taken from the rest of the archive, and said so.
    const bool crcLost = damage == QLatin1String("crc zeroed") || damage == QLatin1String("fields lost 18");
    QCOMPARE(found->dwCrc32, crcLost ? 0u : TestArchiveBuilder::crc32(a.datas[file]));
    QCOMPARE(EntriesReadElsewhere.filter(QLatin1String("no CRC-32 of it was found")).size(), crcLost ? 1 : 0);
}

void LineEndNodesTest::zipHeadLost_data()
{
    QTest::addColumn<int>("file");
    QTest::addColumn<int>("lost");  // bytes lost from the header's method on
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("directory");  // 0: none, 1: converted with the rest, 2: found as it was
    for (int file : {0, 5}) {
        for (int lost : {40, 200, 600}) {
            for (int times : {1, 2}) {
                for (int directory : {0, 1, 2})
                    QTest::addRow("%s, %d bytes lost, converted %d times, directory %d", file ? "zip" : "document",
                                  lost, times, directory)
                        << file << lost << times << directory;
            }
        }
    }
}

// A zip attachment that lost its header and head in an archive whose line ends were converted:
// the headers of the zip's own parts then stand among the archive's. Their names are none of
// the archive's, and no line reads one as an entry converted back.
void LineEndNodesTest::zipHeadLost()
{
    QFETCH(int, file);
    QFETCH(int, lost);
    QFETCH(int, times);
    QFETCH(int, directory);
    LineEndArchive a = MakeLineEndArchive(times, directory > 0, directory == 2);
    const QByteArray name = a.names[file].toUtf8();
    int header = -1;
    for (int at = a.bytes.indexOf(name); at > 0 && header < 0; at = a.bytes.indexOf(name, at + 1))
        header = a.bytes.mid(at - 30, 4) == QByteArray("PK\x03\x04") ? at - 30 : -1;
    QVERIFY(header > 0);
    a.bytes.remove(header + 8, lost);
    scanBytes(a.bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    for (const QString &line : EntriesReadElsewhere.filter(QLatin1String("converted back")))
        QVERIFY2(!line.contains(QLatin1String("\"word/")) && !line.contains(QLatin1String("\"[Content")),
                 qPrintable(line));
    // The other attachments stand whole, read converted back.
    int whole = 0;
    for (const FileOffsetNode *n : attachmentNodes()) {
        const int i = n->pEntryName ? a.names.indexOf(QString::fromUtf8(n->pEntryName)) : -1;
        whole += i >= 0 && i != file && readBack(a.bytes, *n) == a.datas[i];
    }
    QVERIFY2(whole == a.names.size() - 1, qPrintable(report));
}

void LineEndNodesTest::nextSignatureDamaged_data()
{
    QTest::addColumn<int>("file");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("directory");
    // Every attachment with an LF in it, each followed by the next message's header.
    for (const int file : {0, 1, 2, 3}) {
        for (const char *damage : {"1 bit", "2 bits", "zeroed", "last byte"}) {
            for (const int times : {1, 2}) {
                for (const bool directory : {true, false})
                    QTest::addRow("file %d, %s, %d times%s", file, damage, times, directory ? "" : ", no directory")
                        << file << QString::fromLatin1(damage) << times << directory;
            }
        }
    }
}

// The header behind an attachment lost its signature in an archive whose line ends were converted:
// no header marks where the grown attachment ends, and the bytes up to the one after it are more
// than its own. Its stated size converted back still verifies, and its bytes are the stored ones.
void LineEndNodesTest::nextSignatureDamaged()
{
    QFETCH(int, file);
    QFETCH(QString, damage);
    QFETCH(int, times);
    QFETCH(bool, directory);
    LineEndArchive a = MakeLineEndArchive(times, directory);
    const QByteArray next = QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml")
                                .arg(file + 1, 5, 10, QLatin1Char('0'))
                                .toUtf8();
    // Its fields may have grown too (a 0x0A byte in its CRC-32): the signature before its name.
    const int header = a.bytes.lastIndexOf("PK\x03\x04", a.bytes.indexOf(next));
    QVERIFY(header > 0);
    if (damage == QLatin1String("1 bit"))
        a.bytes[header + 1] = char(a.bytes[header + 1] ^ 0x10);
    else if (damage == QLatin1String("2 bits"))
        a.bytes[header] = char(a.bytes[header] ^ 0x41);
    else if (damage == QLatin1String("zeroed"))
        a.bytes.replace(header, 4, QByteArray(4, '\0'));
    else
        a.bytes[header + 3] = '\x07';
    scanBytes(a.bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    const FileOffsetNode *found = nullptr;
    for (const FileOffsetNode *n : attachmentNodes())
        found = n->pEntryName && a.names[file].toUtf8() == n->pEntryName ? n : found;
    QVERIFY2(found, qPrintable(report));
    QVERIFY2(readBack(a.bytes, *found) == a.datas[file], qPrintable(report));
    QCOMPARE(int(found->bLineEndsBack), times);
    QCOMPARE(found->dwCrc32, TestArchiveBuilder::crc32(a.datas[file]));
}

void LineEndNodesTest::messageNameFlipped_data()
{
    QTest::addColumn<int>("flips");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("nested");  // the mails in Inbox/Projects: "Infox" is made with a child
    for (const int flips : {1, 3, 6}) {
        for (const char *crc : {"zeroed", "flipped", "kept"}) {
            // A name no longer of the archive's folders over a CRC-32 of 0 describes no entry: its
            // text is read as mail no header names, and no name is left to match.
            for (const int times : {1, 2}) {
                for (const bool nested : {false, true}) {
                    if ((flips == 1 || strcmp(crc, "zeroed") != 0) && !(nested && flips == 6))
                        QTest::addRow("%d name bytes, CRC-32 %s, %d times%s", flips, crc, times,
                                      nested ? ", in a subfolder" : "")
                            << flips << QString::fromLatin1(crc) << times << nested;
                }
            }
        }
    }
}

// Bytes of a message's name and CRC-32 flipped in its local header, in an archive whose line ends
// (and so its directory's end records) a copy converted: the message is read under the damaged
// name, with nothing to check it, while the record of its name is left of the directory. The
// record's CRC-32 over the text converted back tells they are one: no line names the damaged name,
// none says the record's entry was not found, and the mail is checked by that CRC-32.
void LineEndNodesTest::messageNameFlipped()
{
    QFETCH(int, flips);
    QFETCH(QString, crc);
    QFETCH(int, times);
    QFETCH(bool, nested);
    const QString folder = nested ? QStringLiteral("Inbox/Projects/") : QStringLiteral("Inbox/");
    LineEndArchive a = MakeLineEndArchive(times, true, false, folder);
    const QByteArray name = "Local/com.microsoft.__Messages/" + folder.toLatin1() + "message_00002.xml";
    const int at = a.bytes.indexOf(name);
    const int header = a.bytes.lastIndexOf("PK\x03\x04", at);
    QVERIFY(header > 0 && at - header <= 32);
    // In the folder names and the file's, never its extension: "Inbox" to "Infox" first.
    const int places[] = {33, 27, 40, 47, 17, nested ? 55 : 50};
    for (int k = 0; k < flips; ++k)
        a.bytes[at + places[k]] = char(a.bytes[at + places[k]] ^ 0x04);
    const QByteArray damaged = a.bytes.mid(at, name.size());
    if (crc == QLatin1String("zeroed"))
        a.bytes.replace(header + 14, 4, QByteArray(4, '\0'));
    else if (crc == QLatin1String("flipped"))
        a.bytes[header + 15] = char(a.bytes[header + 15] ^ 0x20);
    scanBytes(a.bytes);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QVERIFY2(!report.contains(QString::fromLatin1(damaged)), qPrintable(report));
    QVERIFY2(EntriesNotRead.filter(QString::fromLatin1(name)).isEmpty(), qPrintable(report));
    const MailMLRC *mail = nullptr;
    for (const MailMLRC *m : mails())
        mail = bytesAt(a.bytes, m->llNameOffset, m->nNameLength) == name ? m : mail;
    QVERIFY2(mail, qPrintable(report));
    QVERIFY(mail->dwCrc32 != 0);
    QCOMPARE(int(mail->bLineEndsBack), times);
    QCOMPARE(MailItemCount, qint64(a.names.size()));
    // Filed in its own folder; none is left of the damaged name.
    QCOMPARE(mail->llFolderId, mails().first()->llFolderId);
    const QStringList folders = objMapFID_Name.values();
    QVERIFY2(!folders.contains(QStringLiteral("Infox")) && folders.count(QStringLiteral("Projects")) == int(nested),
             qPrintable(folders.join(',')));
    QCOMPARE(llParentIdRunning, qint64(0));  // set only inside a builder
}

QTEST_GUILESS_MAIN(LineEndNodesTest)
#include "tst_lineendnodes.moc"
