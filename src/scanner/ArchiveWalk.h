#pragma once
// The walk over the archive's local headers, and the recovery of XML root elements from
// stretches whose headers are damaged. Internal to the scanner thread.

#include "scanner/BytesPutIn.h"
#include "scanner/EntryNames.h"
#include "scanner/ItemNameList.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <unordered_set>
#include <vector>

class ArchiveSource;
class BufferedArchiveReader;
class QFolderInformationThread;
struct FileOffsetNode;
struct MailMLRC;

namespace olm {

struct LocalHeader {
    qint64 pos = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
    qint64 usize = 0;
    qint64 csize = 0;
    qint64 statedSize = -1;  // the size the header's fields give; -1: usize is that
    qint64 dataOffset = 0;
    qint64 nameOffset = 0;        // where the name bytes lie in the archive
    QByteArray name;              // raw bytes up to the first NUL
    bool messageName = false;     // the name held a NUL or invalid UTF-8, and its whole text names a message
    bool mailFolderTold = false;  // a damaged name's message, filed in mailFolder (empty: Folder1)
    int headTaken = 0;            // bytes of the name's head lost, taken from the folder of the text around it
    QString mailFolder;
};

struct CentralEntry;
class CentralDirectory;
class BuildQueue;

class ArchiveWalker {
public:
    // builderThread: the walk runs on a thread of its own, the record builders behind it on the calling thread.
    ArchiveWalker(QFolderInformationThread &thread, ArchiveSource &source, bool builderThread = false);
    ~ArchiveWalker();
    void walk();

private:
    void walkEntries();
    // An entry's name as its header holds it, up to a NUL; empty when it cannot be read.
    QByteArray entryNameAt(qint64 offset, int length);
    // One step over bytes no central entry describes; returns where the walk goes on.
    qint64 stepUnknown(qint64 pos);
    // nameLength >= 0 reads the header with that name length instead of its own field's.
    bool readLocalHeader(qint64 pos, LocalHeader *h, int nameLength = -1);
    // The fixed fields at pos read with CRs a line end conversion put in taken out, where only
    // that reading names an entry: the times converted (0: none), *nameAt where the name stands.
    int grownFields(qint64 pos, uchar *fixed, qint64 *nameAt);
    // The same of the extra's length bytes at extraAt (read into extra): the bytes it grew by.
    int grownExtra(qint64 extraAt, uchar *extra, int length, int grown);
    // Whether h, whose name is none of this archive's, is a header whose fields lost or gained
    // bytes, its lengths read from what followed: its name is text or no text, its size runs past
    // the file's end. The bytes behind its signature are then looked at as they stand.
    bool describesNothing(const LocalHeader &h) const;
    // Moves h's data start to its root's start tag when a damaged extra length put it elsewhere.
    void findXmlDataStart(LocalHeader *h, qint64 extraAt);
    // Where an entry whose data starts at data and whose size ends at end really ends: a few
    // bytes earlier when the next header starts there (bytes were lost inside the data).
    qint64 headerNear(qint64 data, qint64 end);
    // At pos, where record k points: the entry its local header and a record of its name agree
    // on, or the record alone where no header stands. Returns where the walk goes on, or -1
    // when no record there is used and the bytes are walked as if none pointed there.
    qint64 readWithRecord(size_t k, qint64 pos, qint64 directory);
    // Reads the header at pos again with record i's name length: its own length is damaged.
    bool readNamedHeader(qint64 pos, size_t i, LocalHeader *h);
    // The record from k on placing a header at pos whose name lost its bytes to damage while its CRC-32
    // and size fields are the record's; h then takes the record's name and sizes (the count if none).
    size_t recordOfDamagedName(size_t k, qint64 pos, LocalHeader *h);
    // The record from k on whose name's rest and ZIP64 record stand right behind what is left of
    // the header at pos, bytes lost from its fixed fields on with its name's head; h then takes
    // the record's name, CRC-32 and size (the count if none).
    size_t recordOfLostFields(size_t k, qint64 pos, LocalHeader *h);
    // Bytes put into a header's name moved its data to moved's: the name is its head and the bytes
    // behind the put-in run, where exactly one such split names a store or a listed attachment.
    void restorePutName(const LocalHeader &h, LocalHeader *moved);
    // The list a damaged name a few edits from one of the exporter's lists stands for, or empty.
    QByteArray listNamedNear(const LocalHeader &h, int *differ);
    // Renames h to the list whose name its is with a few bytes flipped, lost or put in; whether one is.
    bool flippedStoreName(LocalHeader *h);
    // The local header h and the agreeing record i describe one entry.
    qint64 handleWitnessed(const LocalHeader &h, size_t i);
    // h ends at end, no record, and fails its CRC-32: a whole copy of it among the bytes up to the next header is read.
    qint64 readOwnCopyWithin(const LocalHeader &h, qint64 end);
    // Where the header and the record differ on the entry's extent: the one whose bytes verify
    // (CRC-32, then a closed root element, then ending at a record), else the record's.
    LocalHeader chooseExtent(const LocalHeader &h, const CentralEntry &e, bool *verified);
    bool extentVerifies(const LocalHeader &h, quint32 crc, int test);
    // The bytes [from, to) behind h's whole data up to the next entry: named once, read as nobody's.
    void noteStrayBytes(const LocalHeader &h, qint64 from, qint64 to);
    // An entry the central directory describes: its extent is known exactly.
    qint64 handleKnownEntry(const CentralEntry &e);
    // A second entry of one name with other contents is read too, and named after the walk.
    void noteRepeatedName(const LocalHeader &h);
    void noteRepeatedNames();
    // An attachment read twice under one name and CRC-32: a copy whose bytes fail it beside a whole
    // one, or a whole copy no record lists beside another, leaves the list, with a line.
    void dropDamagedAttachmentCopies();
    bool listedNode(const FileOffsetNode *n) const;  // whether the directory places n's header
    // Entries inside an entry since read around bytes put in (m_readAround): its own bytes hold none,
    // and a copy among those put in goes where an entry outside makes it needless. Their lines go too.
    void dropAttachmentsInside();
    void unlinkAttachments(const std::unordered_set<const FileOffsetNode *> &dropped);
    // Once the builders are done: a damaged message, or a message entry whose text held none,
    // whose name's entry stands whole elsewhere is a copy of it (put before it: the walk could not
    // tell then) and leaves the mail list, with a line; other empty entries are named as such.
    void settleMessageCopies();
    // Message entries of one name, size and CRC-32: only the first whose bytes verify is listed.
    void keepOneOfEqualEntries(std::unordered_set<const MailMLRC *> *dropped);
    // Where the names of the item entries named name lie (the walk's names, sorted after it).
    std::vector<qint64> nameOffsetsOf(const QByteArray &name) const;
    void dropMail(const std::unordered_set<const MailMLRC *> &dropped);
    // A header at pos whose entry the directory places elsewhere, whole, while this one's bytes
    // fail its CRC-32: bytes copied in from that entry. Named, and passed over up to where its
    // size ends (never past the next known record); returns where the walk goes on, or -1.
    qint64 passCopyOfWholeEntry(qint64 pos, const LocalHeader &h);
    // Without a directory the walk's own entries stand in for it: a stored entry whose size ended
    // at a record is kept by its name, and a later header of that name and CRC-32 whose bytes
    // fail it is a copy of it when the earlier bytes hold. Returns the earlier data's offset, or -1.
    void noteEntryRead(const LocalHeader &h);
    // How many bytes from copy on are the same as from whole on, up to size and the file's end.
    qint64 copiedLength(qint64 copy, qint64 whole, qint64 size);
    qint64 readWholeBefore(const LocalHeader &h);
    // Attachments grown past or cut before their stated size whose CRC-32 fails as stored: read with their
    // line ends converted back, else around bytes put in, where that verifies (LineEndNodes.cpp, BytesPutIn.cpp).
    void readLineEndsBack();
    // Whether n's extent bytes, their line ends converted back, have crc (and stated bytes, when
    // stated > 0): then n is read so, with crc, and a line says it.
    bool markLineEndsBack(FileOffsetNode *n, qint64 extent, quint32 crc, qint64 stated);
    // Whether the text from data to end is one stated to end at stated whose line ends a copy
    // converted (LineEndNodes.cpp).
    bool grewByLineEnds(qint64 data, qint64 stated, qint64 end);
    // The record's CRC-32 for the attachment named name read from data with none of its own.
    void takeRecordCrc(const QByteArray &name, qint64 data, quint32 crc);
    // A message or attachment no CRC-32 can check, in an archive whose checked entries had their
    // line ends converted: its text is read converted back as theirs are (LineEndNodes.cpp).
    void convertUnchecked();
    // Attachments whose size ends at no record, in an archive whose line ends were converted.
    void readGrownToNextHeader();
    // A list stored again inside a mail folder with the contents of one already read: named, and
    // its items are not read twice.
    bool listCopy(const LocalHeader &h, EntryRole role);
    void appendListNode(const LocalHeader &h, EntryRole role);
    // After the walk: every record not used is named, as read from its local header elsewhere or as not read.
    void noteUnusedRecords();
    // A message read behind a header that lost its CRC-32: its record's size and CRC-32 tell if it is
    // whole, and the records left of a directory whether one read under a damaged name is theirs.
    void checkMailByRecords();
    void nameMailByRecordsLeft();
    // Times entries verified only converted back (0: none); the walk, builders beside it, asks of nodes.
    int convertedTimes(bool withMails = true) const;
    // The header, read under a name no record gives, that a damaged record describes; -1 if none.
    qint64 headerOfDamagedRecord(const CentralEntry &e, bool *verified);
    // Tells the reader which stretches the central records say the walk jumps over: the data of
    // attachments and compressed entries whose sizes end at the next header.
    void planJumps(qint64 directory);
    // Where a stored entry's data whose CRC-32 its header gives stands, moved by bytes lost from or put
    // into its header's lengths or ZIP64 record: moved takes its offset and size; false when none verifies.
    bool findStoredData(const LocalHeader &h, LocalHeader *moved);
    // Whether h is the last entry before a directory that starts past where its end record says,
    // its data verifying up to the first record: the walk's limit then ends with it.
    bool runsToFirstRecord(const LocalHeader &h);
    template <typename TryAt>
    bool sizeInDamagedExtra(qint64 nameEnd, TryAt tryAt);
    // Whether h's data verifies past bytes put into its extra, by a size found among them.
    bool dataVerifiesPastExtra(const LocalHeader &h, qint64 nameEnd);
    // Handles an entry with a known CRC from its local header alone; returns where the walk goes on.
    qint64 handleEntry(const LocalHeader &h);
    // Whether h is a stored attachment with a sound header whose data the end of the file cuts
    // (or ends where only part of a signature follows), and no record of this archive lies inside it.
    bool cutByFileEnd(const LocalHeader &h);
    // Where the run of local headers from p ends, each header's data followed to the next: the
    // end of the file when one's data reaches it, the central record that ends it, or -1 where anything else stands.
    qint64 headerChainEnd(qint64 p);
    // An entry's data of size bytes from data: where the entries read end, and whether the end
    // of the file cuts the last one.
    void noteExtent(qint64 data, qint64 size);
    // Items whose text ends between the entries read and to, their entry's header and start lost:
    // without a whole directory nothing else names them. storeStart: to starts a store's item
    // whose store lost its start (and the items cut with it).
    void noteLostText(qint64 to, bool storeStart = false);
    // The records of a directory whose start (or end record) is lost, from from on (up to end,
    // the file's end when -1): each item entry they name that the walk never read is named.
    // With an end, only names in the archive's folders: the directory found lies there.
    void noteRecordsLeft(qint64 from, qint64 end = -1);
    // A file cut before its directory: one line names where it ends and what was cut.
    // cutHeaderName: the entry whose local header the end cuts, for that line; "" when none.
    QString cutHeaderName();
    // Whether the bytes after the last entry found were an attachment read by the rest of its name.
    bool lastAttachmentByRest();
    void noteCutArchive();
    // Without a directory found by its end records (bytes added behind them hide them): records
    // from first that lead one by one to end records stating just them, the first naming the
    // walk's first entry, are this archive's directory. Returns where its end records end, or -1.
    qint64 ownDirectoryFrom(qint64 first);
    // The first end-of-directory record at or after from, or -1.
    qint64 endRecordFrom(qint64 from);
    // end is where the entry's data ends, or -1 when its size is damaged.
    qint64 dispatchEntry(const LocalHeader &h, qint64 end);
    void appendAttachmentNode(const LocalHeader &h, bool sizeLanded);
    // Attachments that are zips of their own (ZipAttachments.cpp). Whether a local header of this
    // archive (its name in the archive's folders) starts at pos, or one starts inside [from, to).
    bool archiveHeaderAt(qint64 pos);
    // Whether one of the first few central records from pos on names a folder of this archive.
    bool ownRecordsFrom(qint64 pos);
    // Where the first of the archive's records left (the walk's stray ones, else those from next)
    // places its entry, when that is a later one than the archive's first: the directory lost
    // its head. -1 when not. beyondOnly: only an entry placed where the directory stands or later.
    qint64 directoryHeadLostFrom(qint64 next, bool beyondOnly = false);
    // Whether a name of one of this archive's folders starts at nameAt, or a few bytes on.
    bool archiveNameAt(qint64 nameAt);
    // Whether the header or record at pos is this archive's, not a part's of a zip inside an
    // entry: a header or record names one of its folders; any other record counts.
    bool ownRecordAt(qint64 pos);
    bool archiveHeaderWithin(qint64 from, qint64 to);
    // The end of the zip whose data starts at data: behind its end record, or at the record of
    // this archive that stands inside that record's tail; -1 when none lies before limit.
    qint64 embeddedZipEnd(qint64 data, qint64 limit);
    // Where a stored attachment whose data is a zip really ends when its size (end, -1 when it
    // ends at no record) does not verify: the zip's end where a record follows; else -1.
    qint64 wholeZipEnd(const LocalHeader &h, qint64 end);
    // Lists h's data as the attachment up to zipEnd, with a line; returns zipEnd.
    qint64 keepWholeZip(const LocalHeader &h, qint64 zipEnd);
    // The CRC-32s a damaged header before the name at nameOffset may still hold, none zero.
    QVector<quint32> crcsBeforeName(qint64 nameOffset);
    // A zip at p behind an attachment's damaged header, its name still standing before p: listed
    // whole up to the zip's end. Returns that end, or -1.
    qint64 zipBehindDamagedHeader(qint64 p);
    bool attachmentNameBefore(qint64 p, LocalHeader *h);
    // A header's signature and fields standing right before p, its name and extra lost.
    bool namelessHeaderBefore(qint64 p, LocalHeader *h);
    // The rest of a name whose head was lost, in bytes read from first up to the data: h when found.
    bool nameTailBefore(qint64 first, const QByteArray &bytes, LocalHeader *h);
    // Attachments in lost bytes [from, to) whose headers lost their heads through their names, each
    // by its name's rest and its ZIP64 sizes ending at a record: returns where the rest starts.
    qint64 attachmentsByNameTail(qint64 from, qint64 to, const QByteArray &own = QByteArray());
    // Without a record for it, an attachment at pos whose header's fixed fields lost or gained
    // bytes, read by the name behind them where a size among them ends at the next entry:
    // returns where the walk goes on, or -1 (HeaderByName.cpp).
    qint64 attachmentByOwnName(qint64 pos);
    // Without a directory, bytes between entries that start with the rest of a header (its name's
    // last bytes and ZIP64 record, or that record's last size alone; the sizes end them exactly):
    // the attachment its message lists so. Kept with a line; false when nothing ties them.
    bool attachmentAfterLostHeader(qint64 from, qint64 to);
    // A local header at pos whose name is none of this archive's: its CRC-32 and name length are
    // kept (the last few), for a name and data standing whole behind bytes put into its fields.
    void noteNamelessHeader(qint64 pos);
    // The one of those CRC-32s (or of crcs, tried first) that size bytes from data have; 0: none.
    quint32 namelessHeaderCrc(qint64 data, qint64 size, int nameLength, QVector<quint32> crcs = {});
    // An attachment's name and the writer's ZIP64 record behind it in [from, to), the text of a damaged item
    // in folder (a name's head lost with it is this folder's): its header's fields were lost, its data stands
    // behind, its sizes ending at the next entry. Kept in m_nameInside; returns where the name starts, or -1.
    qint64 attachmentNameWithin(qint64 from, qint64 to, const QByteArray &folder = QByteArray());
    // found takes the name (from from on) and sizes of the ZIP64 record at r; entryRestEndingAt:
    // whether one in [from, end) places data ending at end (a header lost its head there).
    bool namedRecordAt(qint64 r, qint64 from, LocalHeader *found, const QByteArray &folder = QByteArray());
    bool entryRestEndingAt(qint64 from, qint64 end);
    // Lists m_nameInside's attachment, found in the message read before walkOn; returns where the walk goes on.
    qint64 readNameInside(qint64 walkOn);
    qint64 messageAhead(qint64 next, qint64 *size);
    QByteArray nameItsMessageLists(qint64 next, const QByteArray &tail);
    QByteArray listedNameEnding(qint64 message, qint64 size, const QByteArray &tail);
    QByteArray listedOfSize(qint64 next, qint64 size, bool *between = nullptr, const QByteArray &before = {});
    QByteArray listedBetween(const QList<QByteArray> &listed, qint64 next, qint64 message, const QByteArray &before);
    // The whole name of an attachment whose name lost its head, from its message's other attachments
    // read before it or standing among the entries from next on; empty when none gives it.
    QByteArray nameBySiblings(qint64 next, const QByteArray &tail);
    // The whole name of an attachment whose name lost its head down into its folder's part, from
    // the one attachments folder entry met whose name ends as that part; empty when none or more.
    QByteArray nameByFolder(const QByteArray &tail) const;
    // One of the three, the message's list first; how says which gave it.
    QByteArray wholeNameOf(qint64 next, const QByteArray &tail, WholeName *how = nullptr);
    // Calls visit with each of up to 8 local headers from next on, entry after entry, until it
    // returns true. They lie past the entry being read, which bounds the walk's reads.
    template <typename Visit>
    void headersAhead(qint64 next, Visit visit);
    // Whether a name in this archive's folders stands within the reach of bytes put into the
    // fields of the header at pos, before any other signature: its fields are then damage.
    bool ownNameBehind(qint64 pos);
    // The CRC-32 of a data descriptor at at that gives size bytes; false when none stands there.
    bool descriptorCrc(qint64 at, qint64 size, quint32 *crc);
    // Whether pos lies inside the data of the last attachment listed.
    bool insideLastAttachment(qint64 pos) const;
    // Without a directory, attachments in the stretch from..to no entry took whose headers lost
    // their signatures (or gained bytes in them) but keep their fields, name and data: each is
    // listed where its CRC-32 verifies its data, but for names taken. Returns where damage starts.
    qint64 attachmentsInStretch(qint64 from, qint64 to, const QSet<QByteArray> *taken = nullptr);
    // The last "Local/" or "Accounts/" in [first, at), from the one found for the marker before
    // (named) and the bytes searched since (to searched): -1 when none stands there.
    qint64 folderStartBefore(qint64 first, qint64 at, qint64 *named, qint64 *searched);
    // A record starts at pos: an attachment whose damaged size ran past it is cut there.
    void recordStartsAt(qint64 pos);
    // end is where the entry's data ends, or -1 when its size is damaged.
    qint64 handleXmlEntry(const LocalHeader &h, EntryRole role, qint64 end);
    // A message whose CRC-32 fails over its size, its extent running on to the record at m_limit
    // (endKnown), else to a later record of this archive: where its own bytes stand around bytes
    // put in, it is read around them, whole. Returns where its extent ends, or -1 (MailPutIn.cpp).
    qint64 readMailAroundPutIn(const LocalHeader &h, bool endKnown);
    bool wholeEntryTo(qint64 header, qint64 end);  // the entry at header ends at end, its CRC-32 verifying
    qint64 readTextAround(qint64 data, qint64 want);
    void readMailCopiesPutIn(qint64 from, qint64 to, qint64 end = -1);  // messages among bytes put in [from, to)
    void placeMailPutIn();  // the records of the messages so read learn where their bytes put in lie
    // A message's header before bytes [from, to) that end no item: kept, and named after the walk
    // unless its name was read elsewhere (LostMailText.cpp).
    bool keepMessageHeaderLeft(qint64 from, qint64 to);
    void noteMessageHeadersLeft();
    void notePlacelessMessage(const LocalHeader &h);  // listed apart, and the report says so
    // The bytes of a mail's text in the archive: its root's close tag too where it was read without it.
    qint64 mailTextExtent(const MailMLRC *r);
    // The folder a message entry is filed in; its name's, unless that was damaged.
    QString mailFolderOf(const LocalHeader &h, EntryRole role);
    // A stored entry outside the attachments' folders whose data opens with a message's root:
    // *mail is it as a message, its name or folder restored where its damaged name tells them.
    bool mailUnderDamagedName(const LocalHeader &h, LocalHeader *mail);
    // A header whose name turned NUL before it named any kind of entry, over data that does not verify:
    // what the entry was cannot be told, and it is named as not read (end: its data's, or -1).
    bool nameLostToNuls(const LocalHeader &h, qint64 end);
    void restoreMailName(const LocalHeader &h, qint64 put, LocalHeader *mail);
    // Whether work more byte comparisons of name repairs fit the scan's budget (spent if so).
    bool spendNameWork(qint64 work);
    // A folder entry h of the mail folders: its folder is one a damaged name may be filed in.
    void noteMailFolderEntry(const LocalHeader &h);
    // A store whose size ends at no header (end: where the walk placed its end, -1 at no record),
    // its root closing a little past that size and before the next header: its text grew (LF
    // into CR LF); the end of its close tag, else -1.
    qint64 grownStoreEnd(const LocalHeader &h, EntryRole role, qint64 end);
    // Whether a record (or the end of the archive) starts at end.
    bool endsAtRecord(qint64 end);
    // Reads up to want bytes of entry text into m_text, stopping at a ZIP signature inside it.
    // Returns the length read; *cut is true when a signature ended it early.
    qint64 readEntryText(qint64 offset, qint64 want, bool *cut, bool stopAtSignature = true);
    void freeText();
    // Reads m_text's bytes where they were left for a worker: the walk needs them after all.
    void fillText();
    // Hands m_text (length bytes, ending at end) to its builder; checkCrc: it checks the CRC-32 whatever the text holds.
    void build(EntryRole role, const QString &path, qint64 end, qint64 length, const LocalHeader *h = nullptr,
               bool checkCrc = false);
    // folderPathFor of an entry name; entries of one folder follow each other, so the last
    // folder's path is kept rather than split and joined again for every message.
    QString entryFolderPath(const QByteArray &name, EntryRole role);

    // Block recovery: the end of the root element starting at p, or -1 when none starts there.
    // h: a header right before p whose sizes and CRC-32 were lost; its name files the block.
    qint64 recoverBlock(qint64 p, const LocalHeader *h = nullptr);
    // An item of a block that starts at its p's item start tag (tag's): the item before it, cut
    // with its store's start, is named where its remains stand.
    void noteCutItemBefore(int tag, qint64 p);
    // A header whose name runs on into an item's markup (nameRunsIntoMarkup), or whose name
    // and extra hold a store item's start tag: bytes were lost from its name on into the text.
    bool runsIntoMarkup(const LocalHeader &h);
    // Whether a store item's start tag stands in [from, to), and with rootCloses its store's root close tag behind it.
    bool storeItemWithin(qint64 from, qint64 to, bool rootCloses = false);
    // A header of this archive's folders whose method is not stored over data that starts with a
    // list's or a message's root start tag, or whose bytes as they stand have its CRC-32: read as stored, with a line.
    void storedDespiteMethod(LocalHeader *h);
    // The root (or, rootLost, item) start tag at p of a block: its index, or -1.
    int blockTagAt(qint64 p, bool *rootLost);
    // Blocks of other stores inside a damaged entry h of role own, whose extent ends at to (a
    // message's only where its size ran past the next header: a store that lost its signature
    // may stand inside); returns where the walk goes on (to, or past the last such block).
    qint64 recoverForeignBlocks(const LocalHeader &h, EntryRole own, qint64 to);
    // A store record e resolved without its header, whose damaged data its record placed by
    // where it ends: its items standing between its header at from and that data are read too.
    void recoverItemsBeforeData(const CentralEntry &e, qint64 from);
    // The damaged header's name right before a root element at p, where its bytes hold one: the block is filed by it.
    bool nameBefore(qint64 p, LocalHeader *h);
    // Whether a ZIP64 record's two sizes, all left of a header lost inside h's data, stand before p.
    bool sizedBefore(const LocalHeader &h, qint64 p);
    // Whether the record at limit, where a block of store items from p stops short of the next
    // header at next, stands for no header and points inside an item: the block runs past it.
    bool recordInsideItem(int tag, qint64 p, qint64 limit, qint64 next);
    // Where another message's text starts inside a message whose size ran past what was read (len
    // bytes) and whose CRC-32 fails: its root, or its item where the root was lost; else -1.
    qint64 messageStartInside(const LocalHeader &h, qint64 len);
    qint64 nextSignature(qint64 from, bool apart = false);
    qint64 findCloseTag(int tag, qint64 from, qint64 limit);
    // The first start tag in [from, limit) of a root, or an item, of another kind than own; limit if none.
    qint64 nextRootStart(int own, qint64 from, qint64 limit);
    qint64 findKept(const char *needle, qint64 from, qint64 limit, qint64 *keptFrom, qint64 *keptLimit, qint64 *keptAt);
    void dispatchBlock(int tag, qint64 p, qint64 end);
    // The block [p, end) is the data of h when h's name gives the block's role: read as h's entry,
    // with the CRC-32 of a data descriptor behind it when its size agrees. Returns false when not.
    bool dispatchNamedBlock(EntryRole role, const LocalHeader &h, qint64 p, qint64 end);
    // The CRC-32 of h's damaged header that h's size bytes of data have, from its field or from
    // before the moved lengths; 0 when neither holds.
    quint32 fieldCrc(const LocalHeader &h, qint64 size);
    // The CRC-32 of h's header read with its line ends converted back; 0 when that gives none.
    quint32 convertedHeaderCrc(const LocalHeader &h);

    QFolderInformationThread &m_thread;
    ArchiveSource &m_source;
    BufferedArchiveReader *m_reader;
    qint64 m_size;
    std::unique_ptr<CentralDirectory> m_central;
    std::unique_ptr<BuildQueue> m_builders;
    bool m_threaded;
    char *m_text = nullptr;  // the entry text just read, until it goes to its builder
    LocalHeader m_header;    // the local header just read
    int m_textNul = -1;      // whether m_text holds a NUL byte: -1 unknown
    // With workers reading the messages, a short text is only looked at in the window (for
    // signatures and NULs); a text in a run read ahead goes to its worker as it stands there, any
    // other is copied out of the window when it is handed on. m_text is then not filled yet; its
    // bytes lie at m_textFrom, m_textLength of them.
    bool m_defer = false;
    qint64 m_textFrom = -1;
    qint64 m_textLength = 0;
    // The next offset the walk must not step past: the next entry the central directory
    // knows, or the directory itself. Bytes there belong to a known record.
    qint64 m_limit = 0;
    // Byte-by-byte searches stop at every place a record points at, agreeing or not: a record
    // whose header is smashed still places its entry there.
    qint64 m_stepLimit = 0;
    // Entries read from local headers no record agreed with: name -> header offset. Filled only
    // when a directory was found; it names where the records that missed them point.
    QHash<QByteArray, qint64> m_localOnly;
    QMultiHash<quint32, qint64> m_unnamedByCrc;  // those headers no record names, by CRC-32
    bool m_unnamedGathered = false;
    // Item entries by a 64-bit hash of their names, to name a second entry of one name.
    ItemNameList m_itemNames;
    // List entries read, by role, size and CRC-32: their header offsets.
    QHash<quint64, qint64> m_lists;
    // Without a directory, stored entries read to a record, by a hash of their names: header
    // offset and data. Only a copy's check reads one back, so a collision costs a missed copy.
    struct EntryRead {
        qint64 header;
        qint64 data;
        qint64 size;
        quint32 crc;
    };
    QHash<uint, EntryRead> m_entriesRead;
    // The last attachment whose size did not end at a record; the next record found ends it.
    FileOffsetNode *m_openNode = nullptr;
    // Caches that keep repeated searches over one damaged stretch linear.
    qint64 m_sigFrom = -1, m_sigAt = -1, m_restFrom = -1, m_endFrom = -1, m_endAt = -1;
    qint64 m_closeFrom[5] = {-1, -1, -1, -1, -1};
    qint64 m_closeLimit[5] = {-1, -1, -1, -1, -1};
    qint64 m_closeAt[5] = {-1, -1, -1, -1, -1};
    // The same for each root's start tag, then each item's: the searches kept apart.
    qint64 m_openFrom[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    qint64 m_openLimit[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    qint64 m_openAt[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    qint64 m_extentEnd = 0;                                   // where the data of the entries read so far ends, at most
    QHash<QByteArray, QPair<quint32, qint64>> m_recordCrcs;   // message name -> its record's CRC-32 and size
    QHash<QByteArray, QPair<QString, qint64>> m_recordsLeft;  // of those, named not read: that line, name offset
    // The entry being read runs to the next header that agrees with a complete directory: a
    // signature inside its text is a copy of another entry's, not where it ends.
    bool m_readThrough = false;
    // The message being read stands around bytes put in: at bytes into its data, size of them (text: raw length).
    struct PutIn {
        qint64 at = 0, size = 0, text = 0;
    } m_putIn;
    QHash<qint64, PutIn> m_mailPutIn;  // by name offset: the messages read so, their bytes put in in text offsets
    qint64 m_putInWork = 0, m_grownWork = 0;  // bytes their search, a grown text's, may still read
    struct HeaderLeft {
        QByteArray name;
        qint64 header, from, to;
    };
    std::vector<HeaderLeft> m_messageHeadersLeft;
    bool m_lastCut = false;  // the last entry read runs past the end of the file
    // Whether a message read had its line ends converted back (taken so until the pass after the walk).
    bool m_mailsConverted = true;
    std::vector<ReadAround> m_readAround;  // the entries read around bytes put in, in the archive's order
    qint64 m_strayRecords = -1;            // the first central record the walk met without a directory
    qint64 m_chainedTo = -1;               // where the last run of such records chained over ends
    qint64 m_firstEntry = -1;              // the first local header the walk read
    // A directory ownDirectoryFrom found, and whether an entry after its end copies none before it.
    qint64 m_ownDirectory = -1, m_ownDirectoryEnd = -1;
    bool m_newAfterOwn = false;
    QByteArray m_lastFolderName;  // the name up to its last '/', of the last path kept
    EntryRole m_lastFolderRole = EntryRole::Categories;
    QString m_lastFolderPath;
    // The mail folders met so far, by folder entries and messages: a damaged name is filed in one.
    QSet<QString> m_mailFolders;
    // The entries of the mail folders' attachments folders met so far, as the archive names them.
    QSet<QByteArray> m_attachmentFolders;
    QString m_lastMailFolder;
    qint64 m_nameWork = 0;
    std::vector<std::pair<quint32, quint16>> m_namelessHeaders;  // CRC-32s and name lengths, noteNamelessHeader's
    LocalHeader m_nameInside;                                    // attachmentNameInside's find, if its csize > 0
};

}  // namespace olm
