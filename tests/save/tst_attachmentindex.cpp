// Which entry a message's attachment name finds when the archive holds the name more than once.

#include "ArchiveFile.h"
#include "save/AttachmentIndex.h"
#include "scanner/ScanGlobals.h"

#include <QtTest>

class AttachmentIndexTest : public QObject {
    Q_OBJECT
private slots:
    void repeatedName_data();
    void repeatedName();
    void nearName_data();
    void nearName();
    void nameTail_data();
    void nameTail();
    void folderDamaged_data();
    void folderDamaged();
    void scatteredFlips_data();
    void scatteredFlips();
    void flippedTail_data();
    void flippedTail();
    void ownPartRun_data();
    void ownPartRun();
    void runLost_data();
    void runLost();
    void idFlipped_data();
    void idFlipped();
};

namespace {

// One 3000-byte entry per name, listed in that order.
std::vector<FileOffsetNode> nodesNamed(QByteArrayList &names)
{
    std::vector<FileOffsetNode> nodes(size_t(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        nodes[size_t(i)] = FileOffsetNode{};
        nodes[size_t(i)].pEntryName = names[i].data();
        nodes[size_t(i)].llSize = 3000;
        nodes[size_t(i)].pNext = i + 1 < names.size() ? &nodes[size_t(i) + 1] : nullptr;
    }
    return nodes;
}

// One of the index's searches over one 3000-byte entry per name: the index into names of the
// entry it finds for url, -1 for none. The first name is one the message lists where the row's
// tag is listedTag.
using Search = const FileOffsetNode *(AttachmentIndex::*)(const QString &, const QSet<QByteArray> &) const;
int searchFinds(Search search, QByteArrayList names, const QByteArray &url, const char *listedTag)
{
    std::vector<FileOffsetNode> nodes = nodesNamed(names);
    const AttachmentIndex index(&nodes[0]);
    const QSet<QByteArray> listed{QTest::currentDataTag() == QByteArray(listedTag) ? names.first() : QByteArray()};
    const FileOffsetNode *found = (index.*search)(QString::fromLatin1(url), listed);
    return found ? int(found - &nodes[0]) : -1;
}

// Messages read in the folders of names, as a scan leaves them: records whose entry names lie
// in the open archive, one folder each.
class MailRead {
public:
    explicit MailRead(const QByteArrayList &names) : m_records(size_t(names.size()))
    {
        QByteArray bytes = "PK";
        for (int i = 0; i < names.size(); ++i) {
            MailMLRC &r = m_records[size_t(i)];
            r = MailMLRC{};
            r.llNameOffset = bytes.size();
            r.nNameLength = names[i].size();
            r.llFolderId = 600 + i;
            r.pNext = i + 1 < names.size() ? &m_records[size_t(i) + 1] : nullptr;
            bytes += names[i];
        }
        m_archive = std::make_unique<ArchiveFile>(bytes);
        TmpMlrcPtrStart = m_records.empty() ? nullptr : &m_records[0];
        TmpMlrcPtrEnd = m_records.empty() ? nullptr : &m_records.back();
    }
    ~MailRead() { TmpMlrcPtrStart = TmpMlrcPtrEnd = nullptr; }

private:
    std::vector<MailMLRC> m_records;
    std::unique_ptr<ArchiveFile> m_archive;
};

}  // namespace

void AttachmentIndexTest::repeatedName_data()
{
    QTest::addColumn<QVector<bool>>("cut");  // per entry of the name, in archive order: cut at the next entry
    QTest::addColumn<int>("found");
    QTest::newRow("one entry") << QVector<bool>{false} << 0;
    QTest::newRow("two whole entries: the first") << QVector<bool>{false, false} << 0;
    QTest::newRow("a cut copy in stray bytes before the entry") << QVector<bool>{true, false} << 1;
    QTest::newRow("the entry, then a cut copy") << QVector<bool>{false, true} << 0;
    QTest::newRow("two cut copies: the first") << QVector<bool>{true, true} << 0;
    QTest::newRow("two cut copies before the entry") << QVector<bool>{true, true, false} << 2;
}

void AttachmentIndexTest::repeatedName()
{
    QFETCH(QVector<bool>, cut);
    QFETCH(int, found);
    char name[] = "Local/M/Inbox/com.microsoft.__Attachments/doc_0000";
    std::vector<FileOffsetNode> nodes(size_t(cut.size()));
    for (int i = 0; i < cut.size(); ++i) {
        nodes[size_t(i)] = FileOffsetNode{};
        nodes[size_t(i)].pEntryName = name;
        nodes[size_t(i)].llDataOffset = 100 * (i + 1);
        nodes[size_t(i)].bSizeCut = cut[i];
        nodes[size_t(i)].pNext = i + 1 < cut.size() ? &nodes[size_t(i) + 1] : nullptr;
    }
    const AttachmentIndex index(&nodes[0]);
    QCOMPARE(index.find(QString::fromLatin1(name)), &nodes[size_t(found)]);
}

void AttachmentIndexTest::nearName_data()
{
    QTest::addColumn<QByteArrayList>("names");  // the entries, each 3000 bytes long
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("listedSize");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/M/Inbox/com.microsoft.__Attachments/";
    const QByteArray a = dir + "AB12-CD34@example.com_0000", b = dir + "EF56-GH78@example.com_0000";
    for (int at : {0, 9, 30, 50, a.size() - 1}) {
        QByteArray flipped = a;
        flipped[at] = char(flipped[at] ^ 0x10);
        QTest::addRow("a bit flipped at byte %d", at) << QByteArrayList{flipped, b} << a << QString() << 0;
    }
    QByteArray other = a;
    other[20] = 'x';
    QTest::newRow("a byte changed") << QByteArrayList{b, other} << a << QString() << 1;
    QTest::newRow("the name itself stands") << QByteArrayList{a, other} << a << QString() << -1;
    QByteArray two = other;
    two[45] = 'y';
    QTest::newRow("two bytes apart") << QByteArrayList{two} << a << QString() << -1;
    QTest::newRow("a byte lost") << QByteArrayList{a.left(40) + a.mid(41)} << a << QString() << -1;
    QByteArray second = a;
    second[45] = 'z';
    QTest::newRow("two entries that near") << QByteArrayList{other, second} << a << QString() << -1;
    QTest::newRow("the size the list gives") << QByteArrayList{other} << a << QStringLiteral("3.0E3") << 0;
    QTest::newRow("another size than the list gives") << QByteArrayList{other} << a << QStringLiteral("3.1E3") << -1;
    QTest::newRow("a size the list gives unreadably") << QByteArrayList{other} << a << QStringLiteral("n/a") << 0;
    // The exporter lists the size of the attachment's base64 lines: 4,000 characters for 3,000
    // bytes, a line end every 72 or 76 of them.
    for (const char *listed : {"4.0556E3", "4.1111E3", "4.0527E3", "4.1053E3"})
        QTest::addRow("the size of its base64 lines, %s", listed) << QByteArrayList{other} << a << QString(listed) << 0;
    QTest::newRow("the size of base64 lines of other bytes") << QByteArrayList{other} << a << QStringLiteral("4.2E3") << -1;
    QTest::newRow("a leading ./") << QByteArrayList{"./" + other} << a << QString() << 0;
    QByteArray sibling = a;
    sibling[a.size() - 1] = '1';
    QTest::newRow("the message's other attachment, one digit apart")
        << QByteArrayList{sibling, other} << a << QString() << 1;
    QTest::newRow("a byte turned NUL: the name cut there") << QByteArrayList{b, a.left(50)} << a << QString() << 1;
    QTest::newRow("two names cut short") << QByteArrayList{a.left(50), a.left(60)} << a << QString() << -1;
    QTest::newRow("an empty url") << QByteArrayList{other} << QByteArray() << QString() << -1;
    // A byte lost from the message's id and number; one lost from the folder's part is no test
    // here ("a byte lost" above).
    for (int at : {int(dir.size()), 50, a.size() - 1})
        QTest::addRow("a byte of its own part lost at byte %d", at)
            << QByteArrayList{b, a.left(at) + a.mid(at + 1)} << a << QString() << 1;
    QTest::newRow("two names each a byte of its own part short")
        << QByteArrayList{a.left(50) + a.mid(51), a.left(55) + a.mid(56)} << a << QString() << -1;
    QTest::newRow("a byte of its own part lost, another size than the list gives")
        << QByteArrayList{a.left(50) + a.mid(51)} << a << QStringLiteral("3.1E3") << -1;
}

void AttachmentIndexTest::nearName()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(QString, listedSize);
    QFETCH(int, found);
    std::vector<FileOffsetNode> nodes = nodesNamed(names);
    const AttachmentIndex index(&nodes[0]);
    // The message lists its other attachments too: never the one it lost.
    const QSet<QByteArray> listed{names.first().endsWith("_0001") ? names.first() : QByteArray()};
    QCOMPARE(index.nearName(QString::fromLatin1(url), listedSize, listed),
             found < 0 ? nullptr : &nodes[size_t(found)]);
}

void AttachmentIndexTest::nameTail_data()
{
    QTest::addColumn<QByteArrayList>("names");  // the entries, each 3000 bytes long
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/M/Inbox/com.microsoft.__Attachments/", own = "AB12-CD34@example.com_0000";
    const QByteArray a = dir + own, b = dir + "EF56-GH78@example.com_0000";
    for (int lost : {1, 6, 20, dir.size() - 1, dir.size()})
        QTest::addRow("the name's first %d bytes lost", lost) << QByteArrayList{b, a.mid(lost)} << a << 1;
    QTest::newRow("field bytes before the tail") << QByteArrayList{"\x7f\x7f" + a.mid(30)} << a << 0;
    QTest::newRow("the own part alone") << QByteArrayList{own} << a << 0;
    // The loss ran into the id: field bytes that read as an id's characters start the tail.
    const QByteArray id = dir + "2A09A102-8AE0-4657-AFA2-BB78E0C76D9B@contoso.com_0002";
    const QByteArray rest = id.right(44);
    for (const QByteArray &fields : {QByteArray("L"), QByteArray("Lx9"), QByteArray(8, 'Q'), QByteArray(9, 'Q')})
        QTest::addRow("%d field bytes before the id's tail", int(fields.size()))
            << QByteArrayList{b, fields + rest} << id << (fields.size() <= 8 ? 1 : -1);
    QTest::newRow("a field byte before too short a tail") << QByteArrayList{"L" + id.right(23)} << id << -1;
    QByteArray other = rest;
    other[other.size() - 20] = other[other.size() - 20] == 'A' ? 'B' : 'A';
    QTest::newRow("a field byte before another id's tail") << QByteArrayList{"L" + other} << id << -1;
    QTest::newRow("two tails with field bytes") << QByteArrayList{"L" + rest, "Q9" + rest} << id << -1;
    QTest::newRow("the own part's first bytes lost") << QByteArrayList{b, own.mid(1)} << a << 1;
    QTest::newRow("all but 20 bytes of it lost") << QByteArrayList{own.right(20)} << a << -1;
    QTest::newRow("two tails of one part") << QByteArrayList{a.mid(10), a.mid(30)} << a << -1;
    QTest::newRow("the name itself stands") << QByteArrayList{a, a.mid(10)} << a << -1;
    // Whole names are no tails: the same message's attachment in another folder is its own.
    QTest::newRow("a whole name in another folder")
        << QByteArrayList{"Local/M/Sent/com.microsoft.__Attachments/" + own} << a << -1;
    QTest::newRow("another number") << QByteArrayList{a.mid(10).replace("_0000", "_0001")} << a << -1;
    QTest::newRow("a url without a number") << QByteArrayList{QByteArray("x/report")} << dir + "report" << -1;
    QTest::newRow("an empty url") << QByteArrayList{a.mid(10)} << QByteArray() << -1;
}

void AttachmentIndexTest::nameTail()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    std::vector<FileOffsetNode> nodes = nodesNamed(names);
    const AttachmentIndex index(&nodes[0]);
    QCOMPARE(index.nameTail(QString::fromLatin1(url)), found < 0 ? nullptr : &nodes[size_t(found)]);
}

void AttachmentIndexTest::folderDamaged_data()
{
    QTest::addColumn<QByteArrayList>("names");  // the entries, each 3000 bytes long
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/com.microsoft.__Messages/Outlook PST/Inbox/com.microsoft.__Attachments/";
    const QByteArray a = dir + "AB12-CD34@example.com_0000", b = dir + "EF56-GH78@example.com_0000";
    // Bits flipped over the folder's part, printable or not: 1 to 8 bytes apart.
    for (int flipped : {1, 2, 5, 8, 9}) {
        QByteArray name = a;
        for (int k = 0; k < flipped; ++k)
            name[3 + k * 9] = char(name[3 + k * 9] ^ (k % 2 ? 0x40 : 0x10));
        QTest::addRow("%d bytes of the folder's part flipped", flipped) << QByteArrayList{b, name} << a << (flipped <= 8 ? 1 : -1);
    }
    QByteArray own = a;
    own[a.size() - 8] = 'Z';
    QTest::newRow("a byte of the own part changed") << QByteArrayList{own} << a << -1;
    QByteArray folder = a;
    folder[10] = 'q';
    QTest::newRow("the name itself stands") << QByteArrayList{a, folder} << a << -1;
    QByteArray other = a;
    other[20] = 'r';
    QTest::newRow("two damaged copies of the own part") << QByteArrayList{folder, other} << a << -1;
    // Bytes lost from or put into the folder's part: the header's name length counts them, or the
    // name ended at its extra's control byte.
    for (int lost : {1, 4, 8, 9})
        QTest::addRow("%d bytes of the folder lost", lost) << QByteArrayList{b, a.left(12) + a.mid(12 + lost)} << a
                                                          << (lost <= 8 ? 1 : -1);
    QTest::newRow("3 bytes put into the folder") << QByteArrayList{a.left(40) + "\x93\x01z" + a.mid(40)} << a << 0;
    QTest::newRow("5 bytes of the folder turned into 2") << QByteArrayList{a.left(30) + "ZZ" + a.mid(35)} << a << 0;
    QTest::newRow("bytes lost in two places") << QByteArrayList{a.left(8) + a.mid(10, 30) + a.mid(43)} << a << -1;
    QTest::newRow("a name the message lists itself") << QByteArrayList{dir.left(40) + "x" + a.mid(41)} << a << -1;
    QTest::newRow("no number: not an attachment's name") << QByteArrayList{"Lxcal/" + a.mid(6, 40)} << a.left(46) << -1;
}

void AttachmentIndexTest::folderDamaged()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    QCOMPARE(searchFinds(&AttachmentIndex::folderDamaged, names, url, "a name the message lists itself"), found);
}

void AttachmentIndexTest::scatteredFlips_data()
{
    QTest::addColumn<QByteArrayList>("names");  // the entries, each 3000 bytes long
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/com.microsoft.__Messages/Outlook PST/Inbox/com.microsoft.__Attachments/";
    const QByteArray a = dir + "AB12-CD34@example.com_0000", b = dir + "EF56-GH78@example.com_0001";
    // The separator before the own part flipped, with 0 to 8 more bytes over the whole name.
    for (int more : {0, 1, 3, 7, 8}) {
        QByteArray name = a;
        name[dir.size() - 1] = char(0xaf);
        for (int k = 0; k < more; ++k)
            name[5 + k * 13] = char(name[5 + k * 13] ^ 0x04);
        QTest::addRow("separator and %d more bytes flipped", more) << QByteArrayList{b, name} << a << (more < 8 ? 1 : -1);
    }
    QByteArray folder = a;
    folder[dir.size() - 1] = '*';
    QByteArray second = folder;
    second[a.size() - 3] = 'x';
    QTest::newRow("two such names: neither") << QByteArrayList{folder, second} << a << -1;
    QByteArray owned = a;
    owned[a.size() - 10] = 'k';
    QTest::newRow("a name that names another attachment") << QByteArrayList{owned} << a << -1;
    QTest::newRow("one byte longer") << QByteArrayList{folder + "0"} << a << -1;
    // Bytes of its own part flipped too, where its name still reads as an attachment's: only a
    // name no message of the archive can have is taken.
    QByteArray control = a;
    control[6] = char(control[6] ^ 0x02);
    control[a.size() - 8] = '\x03';
    QTest::newRow("the folder's part flipped and a control byte in the own part") << QByteArrayList{b, control} << a << 1;
    QByteArray lostFolder = a;
    lostFolder[dir.indexOf("Inbox") + 3] = 'p';
    lostFolder[a.size() - 12] = 'z';
    QTest::newRow("a folder no message was read in, a byte of the own part flipped")
        << QByteArrayList{lostFolder, b} << a << 0;
    QByteArray other = a;
    other[a.size() - 12] = 'z';
    other[a.size() - 13] = 'y';
    QTest::newRow("two bytes of the own part differ in a folder with messages") << QByteArrayList{other} << a << -1;
    QByteArrayList many;
    for (int i = 0; i < 70; ++i) {
        QByteArray name = folder;
        name[10] = char('A' + i % 26);
        name[11] = char('a' + i / 26);
        many << name;
    }
    QTest::newRow("too many names of that length to tell") << many << a << -1;
    // Attachments of messages read in their folder are no damaged names, however many of them
    // are that long: the one whose folder's part a flipped bit took out of every folder is found.
    for (const char mask : {char(0x80), char(0x10)}) {
        QByteArrayList owned;
        for (int i = 0; i < 70; ++i) {
            QByteArray name = a;
            name[dir.size()] = char('A' + i % 26);
            name[dir.size() + 1] = char('a' + i / 26);
            owned << name;
        }
        QByteArray flipped = a;
        flipped[dir.indexOf("soft") + 3] = char(flipped[dir.indexOf("soft") + 3] ^ mask);
        flipped[a.size() - 7] = char(flipped[a.size() - 7] ^ mask);
        owned.insert(35, flipped);
        QTest::addRow("70 attachments of that length, one with its folder and own part flipped by 0x%x", uchar(mask))
            << owned << a << 35;
    }
}

void AttachmentIndexTest::scatteredFlips()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    // The folder holds a message: its attachments' names read as theirs.
    const MailRead mail({"Local/com.microsoft.__Messages/Outlook PST/Inbox/message_00000.xml"});
    std::vector<FileOffsetNode> nodes = nodesNamed(names);
    const AttachmentIndex index(&nodes[0]);
    QCOMPARE(index.scatteredFlips(QString::fromLatin1(url)), found < 0 ? nullptr : &nodes[size_t(found)]);
}

void AttachmentIndexTest::flippedTail_data()
{
    QTest::addColumn<QByteArrayList>("names");  // the entries, each 3000 bytes long
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray url = "Local/com.microsoft.__Messages/Drafts/com.microsoft.__Attachments/"
                           "F3A0B477-D3C7-46CA-B4DB-4AF9C9EC4C38@example.com_0001";
    const auto rest = [&](const QVector<int> &flips, const QByteArray &number = "_0001") {
        QByteArray r = url.mid(31);
        for (int at : flips)
            r[at] = char(r[at] ^ 0x08);
        return r.left(r.size() - 5) + number;
    };
    const int own = url.mid(31).lastIndexOf('/') + 1;
    const QByteArray sibling = url.left(url.size() - 5) + "_0000";
    QTest::newRow("its folder's part and two bytes of its own part flipped")
        << QByteArrayList{sibling, rest({3, 20, own + 1, own + 17})} << url << 1;
    QTest::newRow("three bytes of its own part flipped") << QByteArrayList{rest({own, own + 5, own + 9})} << url << 0;
    QTest::newRow("four bytes of its own part flipped")
        << QByteArrayList{rest({own, own + 5, own + 9, own + 12})} << url << -1;
    // One message's attachments differ in their numbers only: never taken for each other.
    QTest::newRow("its sibling's rest, flipped") << QByteArrayList{rest({own + 1}, "_0000")} << url << -1;
    QTest::newRow("two such rests") << QByteArrayList{rest({own + 1}), rest({own + 2})} << url << -1;
    QTest::newRow("a rest whose own part stands whole") << QByteArrayList{rest({3})} << url << -1;
    // A bit that turns a byte of the own part into '/' leaves it a level of the name.
    const auto slashed = [&](const QVector<int> &at, const QByteArray &number = "_0001") {
        QByteArray r = rest({}, number);
        for (int k : at)
            r[own + k] = '/';
        return r;
    };
    for (int at : {8, 23, 44, 46}) {
        QTest::addRow("byte %d of its own part flipped into '/'", at) << QByteArrayList{sibling, slashed({at})} << url << 1;
        QTest::addRow("byte %d of its own part flipped into '/', and one more", at)
            << QByteArrayList{slashed({at, 3}), sibling} << url << 0;
        QTest::addRow("byte %d of its sibling's own part flipped into '/'", at)
            << QByteArrayList{slashed({at}, "_0000")} << url << -1;
    }
    QTest::newRow("four bytes of its own part flipped into '/'") << QByteArrayList{slashed({1, 8, 23, 44})} << url << -1;
}

void AttachmentIndexTest::flippedTail()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    std::vector<FileOffsetNode> nodes = nodesNamed(names);
    const AttachmentIndex index(&nodes[0]);
    QCOMPARE(index.flippedTail(QString::fromLatin1(url)), found < 0 ? nullptr : &nodes[size_t(found)]);
}

void AttachmentIndexTest::ownPartRun_data()
{
    QTest::addColumn<QByteArrayList>("names");  // the entries, each 3000 bytes long
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/com.microsoft.__Messages/Outlook PST/Drafts/com.microsoft.__Attachments/";
    const QByteArray url = dir + "EA59CDEF-3FA3-4FC4-971B-26A7B7E59417@contoso.com_0000";
    const int own = dir.size();
    const auto lost = [&](int at, int n, const QByteArray &number = "_0000") {
        return QByteArray(url).remove(own + at, n).replace("_0000", number);
    };
    const QByteArray sibling = url.left(url.size() - 5) + "_0001";
    for (int n : {1, 17, 24})
        QTest::addRow("%d bytes lost from the middle of its own part", n) << QByteArrayList{sibling, lost(24, n)} << url << 1;
    QTest::newRow("5 bytes put in") << QByteArrayList{QByteArray(url).insert(own + 30, "p;y x")} << url << 0;
    QTest::newRow("33 bytes lost") << QByteArrayList{lost(10, 33)} << url << -1;
    // The head of the own part or its number gone: another matcher's, or another attachment.
    QTest::newRow("its head lost") << QByteArrayList{lost(2, 10)} << url << -1;
    QTest::newRow("its sibling's name, bytes lost") << QByteArrayList{lost(24, 17, "_0001")} << url << -1;
    QTest::newRow("two such names") << QByteArrayList{lost(24, 17), lost(20, 3)} << url << -1;
    QTest::newRow("the name the message lists itself") << QByteArrayList{lost(24, 17)} << url << -1;
}

void AttachmentIndexTest::ownPartRun()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    QCOMPARE(searchFinds(&AttachmentIndex::ownPartRun, names, url, "the name the message lists itself"), found);
}

void AttachmentIndexTest::runLost_data()
{
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/com.microsoft.__Messages/Outlook PST/Drafts/com.microsoft.__Attachments/";
    const QByteArray url = dir + "EA59CDEF-3FA3-4FC4-971B-26A7B7E59417@contoso.com_0000";
    const int own = dir.size();
    const QByteArray sibling = url.left(url.size() - 5) + "_0001";
    // From the folder's part into the own part: the separator goes with the run.
    for (int from : {-60, -20, -1, 0, 5}) {
        for (int n : {1, 19, 40, 96}) {
            if (own + from + n <= url.size() - 24)
                QTest::addRow("%d bytes lost from %d", n, from)
                    << QByteArrayList{sibling, QByteArray(url).remove(own + from, n)} << url << 1;
        }
    }
    QTest::newRow("12 bytes put in across the separator")
        << QByteArrayList{QByteArray(url).insert(own - 1, "\x01\x02PK bytes ")} << url << 0;
    // Too much lost, the end of the id among it, or another attachment's number.
    QTest::newRow("97 bytes lost") << QByteArrayList{QByteArray(url).remove(10, 97)} << url << -1;
    QTest::newRow("the id's end lost") << QByteArrayList{QByteArray(url).remove(url.size() - 24, 2)} << url << -1;
    QTest::newRow("its sibling's name, bytes lost") << QByteArrayList{QByteArray(sibling).remove(own - 1, 19)} << url
                                                    << -1;
    QTest::newRow("two such names") << QByteArrayList{QByteArray(url).remove(own - 1, 19), QByteArray(url).remove(own, 3)}
                                    << url << -1;
    QTest::newRow("the name the message lists itself") << QByteArrayList{QByteArray(url).remove(own - 1, 19)} << url
                                                       << -1;
}

// A run lost across a name's folder and own part, as a field's loss in its header leaves it: the
// name's end (its id's, its domain and its number) is the message's alone.
void AttachmentIndexTest::runLost()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    QCOMPARE(searchFinds(&AttachmentIndex::runLost, names, url, "the name the message lists itself"), found);
}

void AttachmentIndexTest::idFlipped_data()
{
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("found");  // index into names, -1: none
    const QByteArray dir = "Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/";
    const QByteArray url = dir + "A999455A-2B14-44E9-8DBB-5716D2684791@example.com_0000";
    const int own = dir.size();
    const auto changed = [](QByteArray name, std::initializer_list<int> at) {
        for (int i : at)
            name[i] = char(name[i] ^ 0x08);
        return name;
    };
    const QByteArray other = dir + "5D39F9B2-F8A6-4682-9CF2-3717948E3BA3@example.com_0000";
    // Two or three bytes of the id, at its head, middle or end: the one entry of the folder with
    // the number.
    for (const auto &at : std::vector<std::vector<int>>{{0, 1}, {15, 30}, {0, 20, 40}, {42, 43}, {1, 25, 44}}) {
        QByteArray tag = "bytes";
        for (int i : at)
            tag += ' ' + QByteArray::number(i);
        QByteArray name = url;
        for (int i : at)
            name[own + i] = char(name[own + i] ^ 0x08);
        QTest::addRow("%s of the id changed", tag.constData()) << QByteArrayList{other, name} << url << 1;
    }
    QTest::newRow("four bytes changed") << QByteArrayList{changed(url, {own, own + 5, own + 9, own + 14})} << url << -1;
    QTest::newRow("another number") << QByteArrayList{changed(url, {own, own + 5, url.size() - 1})} << url << -1;
    QTest::newRow("another folder") << QByteArrayList{QByteArray(url).replace("Inbox", "Outbx")} << url << -1;
    QTest::newRow("two such names") << QByteArrayList{changed(url, {own, own + 5}), changed(url, {own + 9, own + 14})}
                                    << url << -1;
    QTest::newRow("the name the message lists itself") << QByteArrayList{changed(url, {own, own + 5})} << url << -1;
    const QByteArray shortId = dir + "msg1@x.com_0000";
    QTest::newRow("a short id") << QByteArrayList{dir + "msg2@y.com_0000"} << shortId << -1;
}

// Bytes of an attachment's id changed in its header, its folder and number standing: another
// message's id is never that near a long one, and only one entry may be that near.
void AttachmentIndexTest::idFlipped()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, url);
    QFETCH(int, found);
    QCOMPARE(searchFinds(&AttachmentIndex::idFlipped, names, url, "the name the message lists itself"), found);
}

QTEST_GUILESS_MAIN(AttachmentIndexTest)
#include "tst_attachmentindex.moc"
