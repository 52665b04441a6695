// Attachments that are zips of their own (.docx, .zip), as mail carries them, damaged around
// and inside: each stays one attachment of at least its length, and none of its parts is
// ever taken for an entry of the archive.

#include "OlmXml.h"
#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"
#include "platform/LineEndsBack.h"
#include "scanner/ArchiveWalk.h"

#include <QtTest>

namespace {

const QString kAttachments = QStringLiteral("Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/");

// A document whose parts hold LF line ends: a stored text part and one that claims deflate.
// pad: bytes of one more part, to give the document a size of chosen bytes.
QByteArray lfDocument(int i, int pad = -1)
{
    TestArchiveBuilder inner;
    if (pad >= 0)
        inner.addEntry(QStringLiteral("pad"), QByteArray(pad, 'p'));
    inner.addEntry(QStringLiteral("[Content_Types].xml"), QByteArray("<?xml?>\n<Types>\n</Types>\n"));
    QByteArray lines;
    for (int k = 0; k < 20 + i; ++k)
        lines += "line " + QByteArray::number(k) + " of part " + QByteArray::number(i) + "\n";
    inner.addEntry(QStringLiteral("notes/part.txt"), lines);
    TestArchiveBuilder::EntryOptions deflated;
    deflated.method = 8;
    inner.addEntry(QStringLiteral("word/document.xml"), QByteArray(300 + i, char(i % 2 ? '\n' : 'q')), deflated);
    return inner.finish();
}

struct DocumentArchive {
    QByteArray bytes;
    QVector<TestArchiveBuilder::Entry> entries;  // contacts, then message, document, message, ...
};

DocumentArchive documentArchive(bool directory)
{
    TestArchiveBuilder b;
    // Notes of several lines: the list grows where LFs turn into CR LF.
    QVector<OlmXml::ContactItem> contacts;
    for (int i = 0; i < 4; ++i)
        contacts.append({QStringLiteral("First%1").arg(i), QStringLiteral("Last"), QString(),
                         QStringLiteral("line\n").repeated(40), QString()});
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), OlmXml::contacts(contacts));
    for (int i = 0; i < 6; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1\nsecond line").arg(i);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        // The message lists its document by the entry's name: the name stands in its text too.
        m.attachmentNames = QStringList{QStringLiteral("doc%1.docx").arg(i)};
        m.attachmentUrls = QStringList{kAttachments + QStringLiteral("doc%1_0000").arg(i)};
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({m}));
        // Document 4's size holds an LF byte: CR LF moves its header's fields and so its data.
        const int pad = (0x10A - lfDocument(i, 0).size() % 256) % 256;
        b.addEntry(kAttachments + QStringLiteral("doc%1_0000").arg(i), lfDocument(i, i == 4 ? pad : -1));
    }
    return {b.finish(directory), b.entries()};
}

// What a row does to the archive; index names the document (0-5) it is done to.
struct ZipHarm {
    enum Kind {
        CrLf,
        Flip,
        Zeros,
        LostBeforeHeader,
        Signature,
        HeaderStart,
        PutInHeader,
        NextHeaderStart,
        CopyInside,
        HeaderCopied,
        FlippedHeader,
        CutCopyBeforeNext
    } kind;
    int index = 2;
    bool directory = true;
    int at = 0;     // PutInHeader: where in the header bytes are put (below 0: from the data's start);
                    // CutCopyBeforeNext: how many bytes past a part's signature the copy's size ends
    int bytes = 0;  // PutInHeader, HeaderStart: how many bytes are put in or lost
    char fill = 'Z';  // CutCopyBeforeNext: 3 or 1, a part's header or record the copy's size ends past
    int stray = 0;    // PutInHeader: bytes put in behind the data too, before the next header
    // FlippedHeader: the header bytes whose bits 0x40 are flipped, counted from the name's end
    // where negative.
    QVector<int> flips = {};
    char mask = 0x40;  // FlippedHeader: the bits flipped
};

// The last 100 bytes of document 4 (its end record) and the 200 behind it (the next header).
QByteArray copied(const DocumentArchive &d)
{
    const TestArchiveBuilder::Entry &doc = d.entries[2 * 4 + 2];
    return d.bytes.mid(int(doc.dataOffset + doc.size - 100), 300);
}

QByteArray withLfEnds(QByteArray bytes)
{
    return bytes.replace("\r\n", "\n");
}

// As a zip tool that streams writes it, without a directory: no size or CRC-32 in the local
// headers (flag 8), a data descriptor behind each entry's data.
QByteArray streamedArchive(const QVector<QPair<QString, QByteArray>> &entries)
{
    QByteArray out;
    const auto u16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)), u16(quint16(v >> 16)); };
    for (const auto &e : entries) {
        const QByteArray name = e.first.toUtf8();
        u32(0x04034B50), u16(20), u16(0x0808), u16(0), u16(0), u16(0), u32(0), u32(0), u32(0);
        u16(quint16(name.size())), u16(0);
        out += name + e.second;
        u32(0x08074B50), u32(TestArchiveBuilder::crc32(e.second)), u32(quint32(e.second.size()));
        u32(quint32(e.second.size()));
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(ZipHarm)

class ZipAttachmentsTest : public QObject {
    Q_OBJECT
private slots:
    void sampleHeaderPastLostRecords_data();
    void sampleHeaderPastLostRecords();
    void recordCrcBehindLostFields_data();
    void recordCrcBehindLostFields();
    void cleanup() { CleanScanResults(); }
    void damaged_data();
    void damaged();
    void streamed();
    void convertedHeaders_data();
    void convertedHeaders();
    void messageZeroedAfterAttachment_data();
    void messageZeroedAfterAttachment();
    void cutInsideDocument_data();
    void cutInsideDocument();
    void lostFromHeaderIntoName_data();
    void lostFromHeaderIntoName();
    void cutWithDocumentTail_data();
    void cutWithDocumentTail();
    void listBeforeLostHeader_data();
    void listBeforeLostHeader();
    void lostFromTextIntoName_data();
    void lostFromTextIntoName();
    void zipBehindHeaderThatLostItsData_data();
    void zipBehindHeaderThatLostItsData();
    void lostFromFolderNameIntoHeader_data();
    void lostFromFolderNameIntoHeader();
    void copyPutInConverted_data();
    void copyPutInConverted();
};

void ZipAttachmentsTest::damaged_data()
{
    QTest::addColumn<ZipHarm>("harm");
    for (bool directory : {true, false}) {
        const char *where = directory ? "" : ", no directory";
        QTest::addRow("every LF turned into CR LF%s", where) << ZipHarm{ZipHarm::CrLf, 0, directory};
        QTest::addRow("a flipped byte inside a document%s", where) << ZipHarm{ZipHarm::Flip, 2, directory};
        QTest::addRow("a zeroed block inside a document%s", where) << ZipHarm{ZipHarm::Zeros, 2, directory};
        QTest::addRow("5 bytes lost at a document's end, before the next header%s", where)
            << ZipHarm{ZipHarm::LostBeforeHeader, 3, directory};
    }
    // The directory's name, size and CRC-32 place the data between the headers around it,
    // however many bytes the header gained: the message's list naming it is no header.
    for (int bytes : {300, 5000}) {
        for (int at : {2, 10, 30, 30 + 70}) {
            QTest::addRow("%d bytes put into a document's header at its byte %d", bytes, at)
                << ZipHarm{ZipHarm::PutInHeader, 2, true, at, bytes};
        }
        QTest::addRow("%d bytes put into a document's extra, before its data", bytes)
            << ZipHarm{ZipHarm::PutInHeader, 2, true, -1, bytes};
        // Inside the ZIP64 sizes, which turn negative: the header is read by its record alone.
        QTest::addRow("%d bytes of 0xFF put into a document's ZIP64 sizes", bytes)
            << ZipHarm{ZipHarm::PutInHeader, 2, true, -9, bytes, '\xff'};
    }
    // Stray bytes behind the data as well: the next header no longer tells where the data starts,
    // the name that still stands does.
    for (int bytes : {7, 300, 21008}) {
        for (int at : {4, 22, 28}) {
            for (int stray : {1, 2, 16})
                QTest::addRow("%d bytes put into a document's header at its byte %d, %d behind its data", bytes, at,
                              stray)
                    << ZipHarm{ZipHarm::PutInHeader, 2, true, at, bytes, '\x9c', stray};
        }
    }
    QTest::newRow("a document's header lost its first 31 bytes") << ZipHarm{ZipHarm::HeaderStart, 2, true, 0, 31};
    // The message's header, placed by its name, starts where the document ends, not inside it.
    for (int bytes : {26, 30})
        QTest::addRow("the header after a document lost its first %d bytes", bytes)
            << ZipHarm{ZipHarm::NextHeaderStart, 2, true, 0, bytes};
    // Another document's end record and the header behind it copied into the data: the
    // document is read around them, whole.
    QTest::newRow("another document's end and the next header copied into a document")
        << ZipHarm{ZipHarm::CopyInside, 2, true};
    // A document's header and half its data copied into an earlier message: the copy is no
    // attachment, the document is read whole where it stands.
    QTest::newRow("a document's header and half its data copied into a message before it")
        << ZipHarm{ZipHarm::HeaderCopied, 3, true};
    QTest::newRow("a document's header signature damaged, no directory") << ZipHarm{ZipHarm::Signature, 2, false};
    QTest::newRow("a document's header lost its first 12 bytes, no directory")
        << ZipHarm{ZipHarm::HeaderStart, 2, false, 0, 12};
    // A later document's header and the head of its data copied in before a document, the copy's
    // size ending a byte or three past a header or record inside that document: a landing that
    // short tells nothing, and the copy never swallows the header it would jump over.
    for (bool directory : {true, false}) {
        for (int past : {1, 2, 3}) {
            for (char record : {'\3', '\1'})
                QTest::addRow("a cut copy of a later document ends %d bytes past a document's part %s%s", past,
                              record == 3 ? "header" : "record", directory ? "" : ", no directory")
                    << ZipHarm{ZipHarm::CutCopyBeforeNext, 2, directory, past, 0, record};
        }
    }
    // Bits flipped in the method and the name, the CRC-32 spared: the bytes keep it, by which
    // the message's list can still tell the entry is its own.
    for (bool directory : {true, false}) {
        const char *where = directory ? "" : ", no directory";
        QTest::addRow("a document's method and a byte of its folder flipped%s", where)
            << ZipHarm{ZipHarm::FlippedHeader, 2, directory, 0, 0, 'Z', 0, {8, 38}};
        QTest::addRow("a document's method, its folder and its own part flipped%s", where)
            << ZipHarm{ZipHarm::FlippedHeader, 2, directory, 0, 0, 'Z', 0, {8, 38, -7}};
        QTest::addRow("a document's method and version flipped%s", where)
            << ZipHarm{ZipHarm::FlippedHeader, 2, directory, 0, 0, 'Z', 0, {4, 8}};
        // A high bit flipped leaves no UTF-8 in the name.
        for (const int own : {-7, -9, -40}) {
            QTest::addRow("a high bit of a document's folder flipped, and byte %d of its name%s", own, where)
                << ZipHarm{ZipHarm::FlippedHeader, 2, directory, 0, 0, 'Z', 0, {38, own}, char(0x80)};
        }
        QTest::addRow("a high bit of a document's own part flipped%s", where)
            << ZipHarm{ZipHarm::FlippedHeader, 2, directory, 0, 0, 'Z', 0, {-9}, char(0x80)};
    }
}

void ZipAttachmentsTest::damaged()
{
    QFETCH(ZipHarm, harm);
    const DocumentArchive d = documentArchive(harm.directory);
    const TestArchiveBuilder::Entry &doc = d.entries[2 * harm.index + 2];
    QByteArray a = d.bytes;
    switch (harm.kind) {
    case ZipHarm::CrLf:
        a.replace("\n", "\r\n");
        break;
    case ZipHarm::Flip:
        a[int(doc.dataOffset + doc.size / 2)] = char(a[int(doc.dataOffset + doc.size / 2)] ^ 0x20);
        break;
    case ZipHarm::Zeros:
        a.replace(int(doc.dataOffset + 40), 100, QByteArray(100, '\0'));
        break;
    case ZipHarm::LostBeforeHeader:
        // The last bytes of the document's end record, right before the next message's header.
        a.remove(int(d.entries[2 * harm.index + 3].headerOffset - 5), 5);
        break;
    case ZipHarm::Signature:
        a[int(doc.headerOffset)] = 'Q';
        break;
    case ZipHarm::HeaderStart:
        a.remove(int(doc.headerOffset), harm.bytes);
        break;
    case ZipHarm::NextHeaderStart:
        a.remove(int(d.entries[2 * harm.index + 3].headerOffset), harm.bytes);
        break;
    case ZipHarm::CopyInside:
        a.insert(int(doc.dataOffset + doc.size / 2), copied(d));
        break;
    case ZipHarm::HeaderCopied:
        a.insert(a.indexOf("</email>", int(d.entries[1].dataOffset)),
                 d.bytes.mid(int(doc.headerOffset), int(doc.dataOffset - doc.headerOffset + doc.size / 2)));
        break;
    case ZipHarm::PutInHeader: {
        // A fill that is no field of an intact header, no tag start and no signature.
        a.insert(int(doc.dataOffset + doc.size), QByteArray(harm.stray, '\0'));
        a.insert(int(harm.at < 0 ? doc.dataOffset + harm.at + 1 : doc.headerOffset + harm.at),
                 QByteArray(harm.bytes, harm.fill));
        break;
    }
    case ZipHarm::CutCopyBeforeNext: {
        // The copy is of a later document: the one whole copy stands after it.
        const TestArchiveBuilder::Entry &later = d.entries[2 * harm.index + 4];
        const char signature[4] = {'P', 'K', harm.fill, char(harm.fill + 1)};
        const qint64 part = a.indexOf(QByteArray(signature, 4), int(doc.dataOffset + 1));
        const qint64 header = later.dataOffset - later.headerOffset;
        // Cut where the copy's stated end, once the copy is in, lies that many bytes past the part.
        const qint64 kept = doc.headerOffset + later.size - part - harm.at;
        QVERIFY(part > doc.dataOffset && kept > 0 && kept < later.size);
        a.insert(int(doc.headerOffset), d.bytes.mid(int(later.headerOffset), int(header + kept)));
        break;
    }
    case ZipHarm::FlippedHeader:
        for (int at : harm.flips) {
            const qint64 byte = at < 0 ? doc.headerOffset + 30 + doc.nameBytes.size() + at : doc.headerOffset + at;
            a[int(byte)] = char(a[int(byte)] ^ harm.mask);
        }
        break;
    }
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(6));
    // A list grown past its stated size is read to its root's close.
    QCOMPARE(ContactItemCount, qint64(4));
    QCOMPARE(CompressedEntryCount, qint64(0));
    QVERIFY2(!report.contains(QLatin1String("Content_Types")) && !report.contains(QLatin1String("part.txt")),
             qPrintable(report));
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    QCOMPARE(nodes.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const TestArchiveBuilder::Entry &e = d.entries[2 * i + 2];
        const FileOffsetNode *n = nodes[i];
        const QByteArray kept = nodeBytes(a, *n);
        const QByteArray original = bytesAt(d.bytes, e.dataOffset, e.size);
        if (harm.kind == ZipHarm::FlippedHeader && i == harm.index) {
            // Read whole under the name that stands, where the directory does not give it back.
            QVERIFY2(kept == original && n->dwCrc32 == TestArchiveBuilder::crc32(original), qPrintable(report));
            continue;
        }
        QCOMPARE(QString::fromUtf8(n->pEntryName), kAttachments + QStringLiteral("doc%1_0000").arg(i));
        const bool changedInPlace = i == harm.index && (harm.kind == ZipHarm::Flip || harm.kind == ZipHarm::Zeros);
        if (harm.kind == ZipHarm::CrLf) {
            // Grown, never cut: the line ends taken back give the document again.
            QVERIFY2(n->llSize >= e.size && withLfEnds(kept) == withLfEnds(original), qPrintable(report));
        } else if (changedInPlace) {
            // Its whole length, its CRC-32 telling the damage.
            QVERIFY2(n->llSize == e.size && !n->bSizeCut, qPrintable(report));
        } else if (harm.kind == ZipHarm::LostBeforeHeader && i == harm.index) {
            // The last bytes of its end record lost: the rest of it is kept, up to the next header.
            QVERIFY2(kept == original.left(original.size() - 5), qPrintable(report));
        } else {
            QVERIFY2(kept == original, qPrintable(QStringLiteral("doc%1\n").arg(i) + report));
        }
    }
}

void ZipAttachmentsTest::streamed()
{
    // Each document ends where its zip does, with its descriptor's CRC-32, and no line calls
    // its header damaged.
    QVector<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < 4; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        entries.append({QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                        OlmXml::emails({m})});
        entries.append({kAttachments + QStringLiteral("doc%1_0000").arg(i), lfDocument(i)});
    }
    scanBytes(streamedArchive(entries));
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(4));
    QVERIFY2(!report.contains(QLatin1String("local header")) && !report.contains(QLatin1String("Content_Types")),
             qPrintable(report));
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    QCOMPARE(nodes.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(QString::fromUtf8(nodes[i]->pEntryName), entries[2 * i + 1].first);
        QCOMPARE(nodes[i]->llSize, qint64(entries[2 * i + 1].second.size()));
        QCOMPARE(nodes[i]->dwCrc32, TestArchiveBuilder::crc32(entries[2 * i + 1].second));
    }
}

QTEST_GUILESS_MAIN(ZipAttachmentsTest)
#include "tst_zipattachments.moc"

void ZipAttachmentsTest::convertedHeaders_data()
{
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("directory");
    for (int times : {1, 2}) {
        QTest::addRow("every LF turned into CR LF %d times", times) << times << true;
        QTest::addRow("every LF turned into CR LF %d times, no directory", times) << times << false;
    }
}

// Messages whose headers' CRC-32 holds an LF byte: converted line ends move the header's fields,
// so its name no longer stands where its length says. Each message is still read under its name
// and checked against its own CRC-32, so a text the conversion changed is never taken for whole.
void ZipAttachmentsTest::convertedHeaders()
{
    QFETCH(int, times);
    QFETCH(bool, directory);
    TestArchiveBuilder b;
    int made = 0;
    for (int pad = 0; made < 4 && pad < 4096; ++pad) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(made);
        m.body = QStringLiteral("Body\nsecond line ") + QString(pad, QLatin1Char('x'));
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        const QByteArray xml = OlmXml::emails({m});
        const quint32 crc = TestArchiveBuilder::crc32(xml);
        if ((crc & 0xff) != 0x0a && (crc >> 8 & 0xff) != 0x0a && (crc >> 16 & 0xff) != 0x0a && (crc >> 24) != 0x0a)
            continue;
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(made++, 5, 10, QLatin1Char('0')),
                   xml);
    }
    QCOMPARE(made, 4);
    QByteArray a = b.finish(directory);
    for (int k = 0; k < times; ++k)
        a.replace("\n", "\r\n");
    scanBytes(a);
    QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(4));
    // Converted back, each text has its entry's CRC-32: whole, and read so.
    for (MailMLRC *m : mails()) {
        const QByteArray text = bytesAt(a, m->llDataOffset, m->dwDataLength);
        QVERIFY2(!m->bDamaged && m->bLineEndsBack == times, qPrintable(report));
        QVERIFY(!ConvertedBack(text, times).contains('\r'));
    }
    // A byte changed besides the conversion: the text verifies neither way, and is never taken
    // for whole.
    CleanScanResults();
    const int at = a.indexOf("second line");
    QVERIFY(at > 0);
    a[at] = 'S';
    scanBytes(a);
    report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(4));
    int damaged = 0;
    for (MailMLRC *m : mails()) {
        QCOMPARE(int(m->bLineEndsBack), m->bDamaged ? 0 : times);
        damaged += m->bDamaged;
    }
    QVERIFY2(damaged == 1, qPrintable(report));
}

void ZipAttachmentsTest::messageZeroedAfterAttachment_data()
{
    QTest::addColumn<int>("into");  // bytes of the message's text zeroed with its header
    for (int into : {0, 20, 200})
        QTest::addRow("the attachment's end, the next message's header and %d bytes of its text zeroed", into) << into;
}

// Zeros over an attachment's end and the next message's header leave the attachment's size
// ending where no header stands, and the message's end behind it: the attachment runs on to the
// next header, and the message it took in is read from its item's start, or counted lost, never
// silently.
void ZipAttachmentsTest::messageZeroedAfterAttachment()
{
    QFETCH(int, into);
    const DocumentArchive d = documentArchive(false);
    const TestArchiveBuilder::Entry &doc = d.entries[2 * 2 + 2];
    const TestArchiveBuilder::Entry &next = d.entries[2 * 3 + 1];
    QVERIFY(next.name.contains(QLatin1String("message_")));
    QByteArray a = d.bytes;
    const qint64 from = doc.dataOffset + doc.size - 30;
    a.replace(int(from), int(next.dataOffset + into - from), QByteArray(int(next.dataOffset + into - from), '\0'));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    // Its item's start tag standing, the message is read from it; else its end is counted lost.
    const bool item = into <= d.bytes.indexOf("<email ", int(next.dataOffset)) - next.dataOffset;
    QCOMPARE(MailItemCount, qint64(item ? 6 : 5));
    QVERIFY2(EntriesNotRead.filter(QLatin1String("hold the end of 1 item")).size() == (item ? 0 : 1),
             qPrintable(report));
}

void ZipAttachmentsTest::cutInsideDocument_data()
{
    QTest::addColumn<int>("lost");  // bytes lost from the document's header on
    QTest::addColumn<int>("at");    // where the file ends: bytes into the document's data
    for (int lost : {0, 12, 200}) {
        for (int at : {10, 150, 600, 100000})
            QTest::addRow("%d bytes of the header lost, the file cut at byte %d of the data", lost, at) << lost << at;
    }
}

// No directory, and the file cut inside a document: the line that says where the file ends names
// the first entry of the archive its end cuts, never a part inside the document.
void ZipAttachmentsTest::cutInsideDocument()
{
    QFETCH(int, lost);
    QFETCH(int, at);
    const DocumentArchive d = documentArchive(false);
    const TestArchiveBuilder::Entry &doc = d.entries[2 * 2 + 2];
    const TestArchiveBuilder::Entry &next = d.entries[2 * 3 + 1];
    QByteArray a = d.bytes;
    // 100000: through the next message's header, past its name.
    a.truncate(int(at < 100000 ? doc.dataOffset + at : next.dataOffset - 4));
    a.remove(int(doc.headerOffset), lost);
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QVERIFY2(report.contains(QLatin1String("The archive ends at byte")), qPrintable(report));
    for (const char *part : {"Content_Types", "part.txt", "document.xml", "\"pad\""})
        QVERIFY2(!report.contains(QLatin1String(part)), qPrintable(report));
    if (at == 100000 && lost > 0)
        QVERIFY2(report.contains(next.name), qPrintable(report));
}

void ZipAttachmentsTest::lostFromHeaderIntoName_data()
{
    QTest::addColumn<int>("from");  // the entry whose header the loss starts at: 1 the message before the document,
                                    // 0 the document before that message
    QTest::addColumn<int>("left");  // bytes of the document's name left
    for (int from : {0, 1}) {
        for (int left : {1, 13, 40, 70})
            QTest::addRow("from entry %d's header on, %d bytes of the name left", from, left) << from << left;
    }
}

// Bytes lost from where an entry's header starts into the next document's name: the document is
// placed by its record's CRC-32, and the lost entry's record, which still points where the loss
// starts, does not bound its data: it is kept whole, its parts no entries.
void ZipAttachmentsTest::lostFromHeaderIntoName()
{
    QFETCH(int, from);
    QFETCH(int, left);
    const DocumentArchive d = documentArchive(true);
    const TestArchiveBuilder::Entry &doc = d.entries[2 * 2 + 2];
    const TestArchiveBuilder::Entry &first = d.entries[2 * 2 + 1 - from];
    QByteArray a = d.bytes;
    const qint64 to = doc.headerOffset + 30 + doc.nameBytes.size() - left;
    a.remove(int(first.headerOffset), int(to - first.headerOffset));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(CompressedEntryCount, qint64(0));
    const FileOffsetNode *kept = nullptr;
    for (const FileOffsetNode *n : attachmentNodes()) {
        if (QString::fromUtf8(n->pEntryName) == doc.name)
            kept = n;
    }
    QVERIFY2(kept && bytesAt(a, kept->llDataOffset, kept->llSize) == bytesAt(d.bytes, doc.dataOffset, doc.size),
             qPrintable(report));
}

void ZipAttachmentsTest::cutWithDocumentTail_data()
{
    QTest::addColumn<int>("tail");         // bytes of a document's end put behind the cut
    QTest::addColumn<bool>("nextHeader");  // and the head of a later entry's header behind them
    for (int tail : {22, 120, 250})
        for (bool next : {false, true})
            QTest::addRow("%d bytes of a document's end%s", tail, next ? ", then a header's head" : "") << tail << next;
}

void ZipAttachmentsTest::cutWithDocumentTail()
{
    // Cut where a message ends, with bytes from the end of a document behind: its own directory's
    // records and end record name its parts, never this archive's entries, so the archive was cut
    // short before its directory, and the header the end runs through is named.
    QFETCH(int, tail);
    QFETCH(bool, nextHeader);
    const DocumentArchive d = documentArchive(true);
    const TestArchiveBuilder::Entry &message = d.entries[2 * 3 + 1], &doc = d.entries[2 * 1 + 2];
    const TestArchiveBuilder::Entry &later = d.entries[2 * 4 + 1];
    QByteArray a = d.bytes.left(int(message.dataOffset + message.size));
    a += d.bytes.mid(int(doc.dataOffset + doc.size - tail), tail);
    if (nextHeader)
        a += d.bytes.mid(int(later.headerOffset), 60);
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    const auto ends = [](const QString &l) { return l.startsWith(QLatin1String("The archive ends at byte")); };
    QVERIFY2(std::count_if(EntriesNotRead.cbegin(), EntriesNotRead.cend(), ends) == 1, qPrintable(report));
    // As much of its name as the end leaves.
    QVERIFY2(!nextHeader || report.contains(QLatin1Char('"') + later.name.left(30) + QLatin1Char('"')), qPrintable(report));
    QVERIFY2(!report.contains(QLatin1String("Content_Types")), qPrintable(report));
}

void ZipAttachmentsTest::listBeforeLostHeader_data()
{
    QTest::addColumn<int>("kept");  // bytes of the message's list kept from its document's URL on
    QTest::addColumn<bool>("directory");
    for (bool directory : {true, false})
        for (int kept : {10, 40, 90})
            QTest::addRow("%d bytes past the URL's end kept%s", kept, directory ? "" : ", no directory") << kept << directory;
}

void ZipAttachmentsTest::listBeforeLostHeader()
{
    // Bytes lost from inside a message's list up to its document's data: the list's text before
    // the data is no header's name, but the attribute's value in it is, and no attachment is
    // named by markup.
    QFETCH(int, kept);
    QFETCH(bool, directory);
    const DocumentArchive d = documentArchive(directory);
    const TestArchiveBuilder::Entry &message = d.entries[2 * 3 + 1], &doc = d.entries[2 * 3 + 2];
    const QByteArray url = (kAttachments + QStringLiteral("doc3_0000")).toUtf8();
    const int from = d.bytes.indexOf(url, int(message.dataOffset)) + url.size() + kept;
    QVERIFY(from > url.size() + kept && from < message.dataOffset + message.size);
    QByteArray a = d.bytes;
    a.remove(from, int(doc.dataOffset - from));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    int whole = 0;
    for (FileOffsetNode *n : attachmentNodes()) {
        const QByteArray name(n->pEntryName);
        QVERIFY2(!name.contains('"') && !name.contains('<'), qPrintable(name + '\n' + report));
        whole += bytesAt(a, n->llDataOffset, n->llSize) == d.bytes.mid(int(doc.dataOffset), int(doc.size));
    }
    // Kept once, under the name its message lists.
    QVERIFY2(whole == 1 && attachmentNodes()[3]->pEntryName == url, qPrintable(report));
}

void ZipAttachmentsTest::lostFromTextIntoName_data()
{
    QTest::addColumn<int>("before");  // bytes of the message before lost from its text's end
    QTest::addColumn<int>("left");    // bytes of the document's name left
    for (int before : {1, 40, 300}) {
        for (int left : {24, 30, 45, 80})
            QTest::addRow("%d bytes of the text before and all but %d of the name lost", before, left) << before << left;
    }
}

// Attachments stand before their messages, as the exporter writes them. Bytes lost from a
// message's text's end into the next document's name join the name's rest to the text's markup:
// the name is the one the document's message lists, never the markup, and no directory is left.
void ZipAttachmentsTest::lostFromTextIntoName()
{
    QFETCH(int, before);
    QFETCH(int, left);
    TestArchiveBuilder b;
    for (int i = 0; i < 4; ++i) {
        const QString url = kAttachments + QStringLiteral("3CD9044A-DA79-4771-97D8-6D1A766B6F8%1@example.com_0000").arg(i);
        b.addEntry(url, lfDocument(i));
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1\nsecond line").arg(i);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        m.attachmentNames = QStringList{QStringLiteral("doc%1.docx").arg(i)};
        m.attachmentUrls = QStringList{url};
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({m}));
    }
    const QByteArray intact = b.finish(false);
    const TestArchiveBuilder::Entry &message = b.entries()[3], &doc = b.entries()[4];
    QByteArray a = intact;
    const qint64 from = message.dataOffset + message.size - before;
    a.remove(int(from), int(doc.headerOffset + 30 + doc.nameBytes.size() - left - from));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    int whole = 0;
    for (const FileOffsetNode *n : attachmentNodes()) {
        const QByteArray name(n->pEntryName);
        QVERIFY2(!name.contains('<') && !name.contains('>'), qPrintable(name + '\n' + report));
        whole += name == doc.nameBytes && bytesAt(a, n->llDataOffset, n->llSize) == bytesAt(intact, doc.dataOffset, doc.size);
    }
    QVERIFY2(whole == 1, qPrintable(report));
}

void ZipAttachmentsTest::recordCrcBehindLostFields_data()
{
    QTest::addColumn<int>("zeros");
    QTest::addColumn<int>("lost");
    for (const int zeros : {16, 19591}) {
        for (const int lost : {0, 1, 499})
            QTest::addRow("%d zeros put into the method, %d bytes lost from the data", zeros, lost) << zeros << lost;
    }
}

// A document whose header's fields were pushed out by bytes put in is read by its zip's own end,
// its header giving no CRC-32: the record's checks the bytes kept, so a document that lost bytes
// is never written as whole.
void ZipAttachmentsTest::recordCrcBehindLostFields()
{
    QFETCH(int, zeros);
    QFETCH(int, lost);
    const DocumentArchive d = documentArchive(true);
    const TestArchiveBuilder::Entry &doc = d.entries[2 * 2 + 2];
    QByteArray a = d.bytes;
    a.remove(int(doc.dataOffset + doc.size / 2), lost);
    a.insert(int(doc.headerOffset + 8), QByteArray(zeros, '\0'));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    const QList<FileOffsetNode *> nodes = attachmentNodes();
    const FileOffsetNode *n = nullptr;
    for (const FileOffsetNode *node : nodes) {
        if (QString::fromUtf8(node->pEntryName) == kAttachments + QStringLiteral("doc2_0000"))
            n = node;
    }
    QVERIFY2(n, qPrintable(report));
    QVERIFY2(n->dwCrc32 == doc.crc, qPrintable(report));
    const QByteArray kept = bytesAt(a, n->llDataOffset, n->llSize);
    QCOMPARE(TestArchiveBuilder::crc32(kept) == doc.crc, lost == 0);
}

void ZipAttachmentsTest::sampleHeaderPastLostRecords_data()
{
    QTest::addColumn<QVector<int>>("flips");  // bytes of a document's header, from its signature: bit 0x04
    QTest::addColumn<int>("from");            // bytes lost from the directory there; 0: none
    QTest::addColumn<int>("lost");
    const QVector<int> signature{1}, named{1, 96, 100, 137};
    for (const auto &flips : {signature, named}) {
        const char *which = flips.size() == 1 ? "signature" : "signature and name";
        QTest::addRow("%s flipped", which) << flips << 0 << 0;
        for (const auto &loss : QVector<QPair<int, int>>{{1401043, 421}, {1401043, 300}, {1401200, 300}, {1400900, 600}})
            QTest::addRow("%s flipped, %d bytes lost at %d", which, loss.second, loss.first)
                << flips << loss.first << loss.second;
    }
}

// The sample's Drafts message stands whole before its document, whose header lost its signature
// (and bytes of its name), while the directory lost the message's record with its neighbours'.
// The document is placed by its data; the message's header, where the entry before it ends, is
// the message's, and the message is read with its three attachments tied to it.
void ZipAttachmentsTest::sampleHeaderPastLostRecords()
{
    QFETCH(QVector<int>, flips);
    QFETCH(int, from);
    QFETCH(int, lost);
    QFile file(QStringLiteral(OLM_SAMPLE_ARCHIVE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray intact = file.readAll();
    QByteArray a = intact;
    constexpr int kDocument = 365110, kMessage = 276175, kDocumentData = 365291;
    const int masks[] = {0x04, 0x08, 0x20, 0x20};
    for (int k = 0; k < flips.size(); ++k)
        a[kDocument + flips[k]] = char(a[kDocument + flips[k]] ^ masks[k]);
    a.remove(from, lost);
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QVERIFY2(MailItemCount == 7, qPrintable(report));
    bool message = false;
    for (const MailMLRC *m : mails())
        message = message || (m->llDataOffset > kMessage && m->llDataOffset < kDocument);
    QVERIFY2(message, qPrintable(report));
    const QByteArray original = intact.mid(kDocumentData, 74240);
    bool document = false;
    for (const FileOffsetNode *n : attachmentNodes())
        document = document || bytesAt(a, n->llDataOffset, n->llSize) == original;
    QVERIFY2(document, qPrintable(report));
}

void ZipAttachmentsTest::zipBehindHeaderThatLostItsData_data()
{
    QTest::addColumn<bool>("sameMessage");  // the two attachments are one message's, or the first is the message before's
    QTest::addColumn<bool>("document");     // the first attachment is a document too, or plain bytes
    QTest::addColumn<int>("kept");          // bytes of the first's extra kept
    QTest::addColumn<int>("left");          // bytes of the second's ZIP64 record left
    QTest::addColumn<bool>("sizes");        // the lists give the stored sizes
    // Not where the two are two messages' and no size is listed: the message after the document
    // lists it alone, as it would list the next document where messages precede their attachments.
    for (bool same : {true, false})
        for (bool document : {true, false})
            for (int kept : {1, 10})
                for (int left : {0, 4, 11, 20})
                    for (bool sizes : {true, false})
                        if (same || sizes)
                            QTest::addRow("%s, %s first, %d bytes of its extra and %d of the next record left%s",
                                      same ? "one message" : "two messages", document ? "document" : "plain", kept,
                                      left, sizes ? "" : ", no sizes listed")
                            << same << document << kept << left << sizes;
}

// Bytes lost from an attachment's extra through its data into the next attachment's header, no
// directory: its header's name and CRC-32 stand whole, and the document behind is not its data
// but the next attachment's, which its message names. The first is named as lost, never read.
void ZipAttachmentsTest::zipBehindHeaderThatLostItsData()
{
    QFETCH(bool, sameMessage);
    QFETCH(bool, document);
    QFETCH(int, kept);
    QFETCH(int, left);
    QFETCH(bool, sizes);
    TestArchiveBuilder b;
    const auto url = [](int i, int k) {
        return kAttachments + QStringLiteral("5B1E0C2A-77D4-4C1B-9A0E-2F6B3C4D5E6%1@example.com_000%2").arg(i).arg(k);
    };
    for (int i = 0; i < 3; ++i) {
        OlmXml::MailItem m;
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.body = QStringLiteral("Body %1").arg(i);
        m.sent = QStringLiteral("2018-06-21T03:26:46");
        // Attachments stand before their message, as the exporter writes them.
        for (int k = 0; k < (sameMessage ? 2 : 1); ++k) {
            const bool plain = !document && i == (sameMessage ? 1 : 0) && k == 0;
            const QByteArray data = plain ? QByteArray(700, 'x') : lfDocument(i * 2 + k);
            b.addEntry(url(i, k), data);
            m.attachmentNames << QStringLiteral("file%1_%2.docx").arg(i).arg(k);
            m.attachmentUrls << url(i, k);
            if (sizes)
                m.attachmentSizes << QString::number(data.size());
        }
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({m}));
    }
    const QByteArray intact = b.finish(false);
    // One message: its two attachments; two: the first message's last and the second's first.
    const int first = sameMessage ? 3 : 0, second = sameMessage ? 4 : 2;
    const TestArchiveBuilder::Entry &lost = b.entries()[first], &doc = b.entries()[second];
    QVERIFY(doc.name == url(1, 0) || doc.name == url(1, 1));
    QByteArray a = intact;
    const qint64 from = lost.headerOffset + 30 + lost.nameBytes.size() + kept;
    a.remove(int(from), int(doc.dataOffset - left - from));
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    int whole = 0;
    for (const FileOffsetNode *n : attachmentNodes()) {
        const bool data = bytesAt(a, n->llDataOffset, n->llSize) == bytesAt(intact, doc.dataOffset, doc.size);
        QVERIFY2(!data || n->pEntryName == doc.nameBytes, qPrintable(QByteArray(n->pEntryName) + '\n' + report));
        whole += data;
    }
    QVERIFY2(whole == 1, qPrintable(report));
    QVERIFY2(report.contains(QLatin1Char('"') + lost.name + QLatin1Char('"')), qPrintable(report));
}

void ZipAttachmentsTest::lostFromFolderNameIntoHeader_data()
{
    QTest::addColumn<bool>("document");  // the attachment a document (a part's header at its byte 0), or plain bytes
    QTest::addColumn<int>("from");       // the loss's start in the attachments folder's name
    QTest::addColumn<int>("left");       // bytes of the attachment's name left
    QTest::addColumn<bool>("repacked");  // written by a zip tool: no ZIP64 extras, plain records
    QTest::addColumn<int>("before");     // bytes lost from the contacts before too
    for (bool document : {true, false})
        for (int from : {1, 20})
            for (int left : {5, 40})
                for (bool repacked : {false, true})
                    for (int before : {0, 300, 2215})
                        QTest::addRow("%s, lost from byte %d of the folder's name to %d of the attachment's name "
                                      "left%s, %d bytes lost before",
                                      document ? "document" : "plain", from, left, repacked ? ", repacked" : "", before)
                            << document << from << left << repacked << before;
}

// Bytes lost from the attachments folder's name into the next attachment's name, the directory
// kept, with or without a loss before them that moves every entry behind: the attachment's
// record places it by its data, though the header of a folder before stands where its own was.
// It is read there, whole, and none of a document's parts is an entry.
void ZipAttachmentsTest::lostFromFolderNameIntoHeader()
{
    QFETCH(bool, document);
    QFETCH(int, from);
    QFETCH(int, left);
    QFETCH(bool, repacked);
    QFETCH(int, before);
    TestArchiveBuilder b;
    b.setPlainRecords(repacked);
    TestArchiveBuilder::EntryOptions options;
    options.zip64Extra = !repacked;
    const QString url = kAttachments + QStringLiteral("C47D9489-D2CD-43FE-AE6A-AAF069E32EE6@example.com_0000");
    const QByteArray data = document ? lfDocument(1) : QByteArray(900, 'x');
    OlmXml::MailItem m;
    m.subject = QStringLiteral("Subject");
    m.attachmentNames = QStringList{QStringLiteral("file.docx")};
    m.attachmentUrls = QStringList{url};
    QVector<OlmXml::ContactItem> contacts;
    for (int i = 0; i < 40; ++i)
        contacts.append({QStringLiteral("First%1").arg(i), QStringLiteral("Last"), QString(), QString(), QString()});
    b.addEntry(QStringLiteral("Local/Address Book/Contacts.xml"), OlmXml::contacts(contacts), options);
    for (const QString &folder : {QStringLiteral("Local/com.microsoft.__Messages/"),
                                  QStringLiteral("Local/com.microsoft.__Messages/Inbox/"), kAttachments})
        b.addEntry(folder, QByteArray(), options);
    b.addEntry(url, data, options);
    b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_00000.xml"), OlmXml::emails({m}), options);
    // Most entries stand behind both losses: the directory's shift is theirs.
    for (int i = 1; i < 12; ++i) {
        OlmXml::MailItem other;
        other.subject = QStringLiteral("Subject %1").arg(i);
        b.addEntry(QStringLiteral("Local/com.microsoft.__Messages/Inbox/message_%1.xml").arg(i, 5, 10, QLatin1Char('0')),
                   OlmXml::emails({other}), options);
    }
    const QByteArray intact = b.finish();
    const TestArchiveBuilder::Entry &contactsEntry = b.entries()[0], &folder = b.entries()[3], &doc = b.entries()[4];
    QByteArray a = intact;
    const qint64 start = folder.headerOffset + 30 + from;
    a.remove(int(start), int(doc.headerOffset + 30 + doc.nameBytes.size() - left - start));
    a.remove(int(contactsEntry.dataOffset + 100), before);
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QVERIFY2(!report.contains(QLatin1String("notes/part")), qPrintable(report));
    int whole = 0;
    for (const FileOffsetNode *n : attachmentNodes())
        whole += n->pEntryName == doc.nameBytes && bytesAt(a, n->llDataOffset, n->llSize) == data;
    QVERIFY2(whole == 1, qPrintable(report));
}

void ZipAttachmentsTest::copyPutInConverted_data()
{
    QTest::addColumn<int>("copy");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("directory");
    const char *copies[] = {"another document's end and the next header", "a later message and half its document",
                            "a later message's header and half its text", "a later document whole",
                            "100 bytes of a later message's text"};
    const char *places[] = {"at its first byte", "halfway", "before its last byte"};
    for (int copy = 0; copy < 5; ++copy) {
        for (int at = 0; at < 3; ++at) {
            for (int times : {0, 1, 2}) {
                for (bool directory : {true, false})
                    QTest::addRow("%s put into a document %s, LF written as CR LF %d times%s", copies[copy],
                                  places[at], times, directory ? "" : ", no directory")
                        << copy << at << times << directory;
            }
        }
    }
}

// Bytes copied from elsewhere into a document, and then every line end of the archive converted
// (the bytes put in with the rest): the document is read around them with its line ends converted
// back, whole, and nothing of the copy is taken for an entry of its own.
void ZipAttachmentsTest::copyPutInConverted()
{
    QFETCH(int, copy);
    QFETCH(int, at);
    QFETCH(int, times);
    QFETCH(bool, directory);
    const DocumentArchive d = documentArchive(directory);
    const TestArchiveBuilder::Entry &doc = d.entries[2 * 2 + 2], &message4 = d.entries[2 * 4 + 1],
                                     &doc4 = d.entries[2 * 4 + 2], &message5 = d.entries[2 * 5 + 1];
    QByteArray bytes;
    switch (copy) {
    case 0:
        bytes = copied(d);
        break;
    case 1:
        bytes = d.bytes.mid(int(message4.headerOffset), int(doc4.dataOffset + doc4.size / 2 - message4.headerOffset));
        break;
    case 2:
        bytes = d.bytes.mid(int(message5.headerOffset), int(message5.dataOffset + message5.size / 2 - message5.headerOffset));
        break;
    case 3:
        bytes = d.bytes.mid(int(doc4.headerOffset), int(doc4.dataOffset + doc4.size + 40 - doc4.headerOffset));
        break;
    default:
        // No record among them: the document is read to its stated size, which ends at none.
        bytes = d.bytes.mid(int(message5.dataOffset + 20), 100);
    }
    QByteArray a = d.bytes;
    a.insert(int(doc.dataOffset + (at == 0 ? 1 : at == 1 ? doc.size / 2 : doc.size - 1)), bytes);
    for (int k = 0; k < times; ++k)
        a.replace("\n", "\r\n");
    scanBytes(a);
    const QString report = (EntriesNotRead + EntriesReadElsewhere).join(QLatin1Char('\n'));
    QCOMPARE(MailItemCount, qint64(6));
    QCOMPARE(CompressedEntryCount, qint64(0));
    // A whole copy of a document may be read in its place: its bytes are the same.
    QSet<QString> names;
    bool readAround = false;
    for (const FileOffsetNode *n : attachmentNodes()) {
        const QString name = QString::fromUtf8(n->pEntryName);
        const int i = name.startsWith(kAttachments + QLatin1String("doc")) ? name.at(kAttachments.size() + 3).digitValue() : -1;
        QVERIFY2(i >= 0 && i < 6, qPrintable(name));
        const TestArchiveBuilder::Entry &e = d.entries[2 * i + 2];
        QVERIFY2(ConvertedBack(nodeBytes(a, *n), n->bLineEndsBack) == bytesAt(d.bytes, e.dataOffset, e.size),
                 qPrintable(name + QLatin1Char('\n') + report));
        names.insert(name);
        readAround = readAround || (i == 2 && n->llGapSize > 0 && n->bLineEndsBack == times);
    }
    QCOMPARE(names.size(), 6);
    QVERIFY2(times == 0 || readAround, qPrintable(report));
}
