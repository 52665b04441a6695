#pragma once
// The archive's central directory, read from its end records: a second witness of where each
// entry lies, how large it is and what its CRC-32 is. The walk uses it for entries whose local
// headers are damaged, and to never take bytes inside a known entry's data for records.
// Every value is validated against the file before use; a missing or damaged directory yields
// no entries (or those read before the damage), and the walk then works from the local headers.

#include <QByteArray>
#include <QHash>
#include <QtEndian>
#include <QtGlobal>

#include <array>
#include <vector>

class ArchiveSource;
class BufferedArchiveReader;

namespace olm {

// How far from the place the record gives (moved as the headers before it) a header whose own
// bytes were damaged is looked for: bytes put into or lost from one header are a few.
constexpr qint64 kDamagedHeaderReach = 4096;

// The ZIP64 record the archive's writer puts behind every name, sizes only: its tag and the
// length of its fields, which fill the extra's length where that is known (not negative).
inline bool writersZip64Extra(quint16 tag, quint16 size, int extraLength = -1)
{
    return tag == 0x0001 && size >= 8 && size <= 28 && (extraLength < 0 || 4 + size == extraLength);
}

// The ZIP64 record of a stored entry of size bytes, as the writer ends its local header.
inline QByteArray writersZip64Record(qint64 size)
{
    QByteArray record(20, Qt::Uninitialized);
    qToLittleEndian<quint16>(1, record.data());
    qToLittleEndian<quint16>(16, record.data() + 2);
    qToLittleEndian<qint64>(size, record.data() + 4);
    qToLittleEndian<qint64>(size, record.data() + 12);
    return record;
}

struct CentralEntry {
    qint64 headerOffset = 0;  // the local header the directory points at
    qint64 dataOffset = -1;   // first data byte; -1 while unresolved
    qint64 csize = 0;
    qint64 usize = 0;
    quint32 crc = 0;
    quint16 method = 0;
    quint16 nameLength = 0;
    qint64 nameOffset = 0;     // where the name bytes lie: the local header's when they match, else ours
    QByteArray name;           // raw bytes up to the first NUL, once resolved
    bool localIntact = false;  // the local header's signature and name agree with this entry
    bool dropped = false;      // its header lies inside another entry's data, or outside the file: not ours
    bool used = false;         // the walk read the entry as this record describes it
    qint8 agreeing = -1;       // cached: a local header of this name stands at headerOffset (-1 unknown)
    bool messageName = false;  // the name held a NUL, and its whole text names a message
    bool gapAfter = false;     // damaged records follow it in the directory: its successor is unknown
    bool placed = false;       // its header is damaged: its data was found by name and CRC-32
    bool shifted = false;      // its header stood (or, damaged, is looked for) moved as much as the directory
    bool renamed = false;      // its record's name was damaged: it is read with its local header's
    qint64 movedFrom = -1;     // where the record placed its header, when it was found elsewhere
    // Where its record places its header, while the list holds it before headers the directory's
    // shift moved (a loss before them moved it by less); -1: headerOffset is that place.
    qint64 stated = -1;
    qint64 ownPlace() const { return stated >= 0 ? stated : headerOffset; }
    // Once its data is placed: the name cut at its first NUL, and whether its whole text names a
    // message.
    void settleName();
    // A folder entry's record: no data, no CRC-32 to tell one header of its name from another.
    bool folderRecord() const
    {
        return csize == 0 && crc == 0 && nameLength > 0 && name.size() == nameLength && name.endsWith('/');
    }
};

// The record at `at`, whose lengths lead nowhere, read with the CRs a copy that converted line
// ends put before each 0x0A byte of it taken out: where its fields, name and ZIP64 record then
// lead to next and its name is the archive's, e holds it (its name where it stands in the file).
bool convertedRecord(BufferedArchiveReader &r, qint64 at, qint64 next, CentralEntry &e);

// Records in [from, to) that lost their signature and first fields to damage while the fields
// from the CRC-32 on and their names (in the archive's folders) still stand, each leading to the
// next and the last to `to`: where each record would start (its name less 46), in file order.
// Their fields never reach before from. Costs a read of the range.
std::vector<qint64> recordTails(BufferedArchiveReader &r, qint64 from, qint64 to);
// The record at `at`, whose signature stands and whose lengths lead nowhere, with bytes put in
// among its fields: its first fields stand at `at`, the rest and its name further on, the name's
// lengths leading to the next record at `to`. Returns where the name starts, with the fixed
// fields the two parts may join to (the cut is unknown), those that agree most with an intact
// record's (like, 46 bytes, or null) first; -1 when no name in the archive's folders fits.
// Costs a read of the range and a few looks at each name in it.
using JoinedFields = std::array<uchar, 46>;
// Reads into e the record whose fixed fields start at fields (or, when joined is not null, are
// those 46 bytes, its name still read at fields + 46); with its head lost (!head) no method is
// read, the archive's entries being stored. False when its name cannot be read.
bool readRecordFields(BufferedArchiveReader &r, qint64 fields, bool head, const uchar *joined, CentralEntry &e);
// Whether a record points outside the bytes before the directory at cdOffset, or gives a
// negative size: damage, kept only to be named when no header of its name is found.
bool recordOutside(const CentralEntry &e, qint64 cdOffset);
qint64 splicedRecord(BufferedArchiveReader &r, qint64 at, qint64 to, const uchar *like,
                     std::vector<JoinedFields> *joined);

class CentralDirectory {
public:
    // Reads the end records and the directory of source; false (and no entries) when none is
    // found. Entries come sorted by local header offset, their data not yet resolved. With
    // threads > 1 an intact directory of many records is read on up to that many threads; the
    // entries are the same.
    bool read(ArchiveSource &source, int threads = 1);
    // Places entry i's data, reading its local header through r: the header's own data offset
    // when it agrees with the entry, else where the data must end (at the next record). Entries
    // whose headers lie inside its data are dropped. False when the entry cannot be placed.
    // The walk resolves entries in order as it reaches them, so the headers are read once.
    bool resolve(size_t i, BufferedArchiveReader &r);
    // The walk is past entry i: its name is no longer needed (it was the largest part of the
    // directory's memory on archives of many small entries).
    void passed(size_t i);
    // The next entry after i that is not dropped (the count when none), and where it begins, or
    // the directory.
    size_t nextKept(size_t i) const;
    qint64 nextStart(size_t i) const;
    // Whether a local header of entry i's name stands where the record says (read once).
    bool agrees(size_t i, BufferedArchiveReader &r);
    // Where the first entry whose header lies after pos and agrees with its record begins, or the
    // directory. Only such a record marks a place no entry's data may run into: a record that
    // points anywhere else is damage. Asked with growing pos, the answers cost linear time.
    qint64 nextConfirmed(qint64 pos, BufferedArchiveReader &r);
    // Whether some record points at pos.
    bool startsAt(qint64 pos) const;
    // Whether an entry's data may end at pos, and by what: a record's signature stands there (a
    // local or central header, a data descriptor, an end record; or the directory starts or the
    // file ends there), or only a record points there (its header may be smashed, or the record
    // may still give the place bytes lost before it moved). The walk and the searches for moved
    // data ask this one; a search takes only a signature.
    enum class RecordHere { None, Signature, Pointed };
    // apart: a guess far from the walk, read without moving the reader's window.
    RecordHere recordAt(qint64 pos, BufferedArchiveReader &r, bool apart = false) const;
    // Where a stored entry's data of csize bytes stands when its header places it at data: there
    // when it ends at a record, else where it ends at one near it with the CRC-32 crc (bytes lost
    // from or put into the header's extra moved it), never before nameEnd; data when none does.
    // verified: whether the CRC-32 was checked and held (not asked where the data ends at a record).
    qint64 dataEndingAtRecord(qint64 data, qint64 csize, quint32 crc, qint64 nameEnd, BufferedArchiveReader &r,
                              bool *verified = nullptr) const;

    // Whether the len bytes at pos have the CRC-32 crc, for a search of where damaged data lies.
    // Such searches together read at most a few times the file, whatever its records say: past
    // that, false without reading.
    bool searchedCrcMatches(qint64 pos, qint64 len, quint32 crc, BufferedArchiveReader &r) const;
    // A search for a 4-byte signature in [from, to), its bytes charged to the same budget; -1
    // when none stands there or the budget is spent.
    qint64 searchedFind(const char *needle, qint64 from, qint64 to, BufferedArchiveReader &r) const;
    // Where entry i's data starts before `to` when its header was lost and bytes were put in
    // behind its data: behind its name where that still stands, else the first of a few tag starts
    // from its header's place, whose bytes have its CRC-32; -1 when none does.
    qint64 textStartVerified(size_t i, qint64 to, BufferedArchiveReader &r) const;
    qint64 dataBehindName(const CentralEntry &e, qint64 to, BufferedArchiveReader &r) const;
    // Record k, placed by its data further from its header's place than a header's name and extra
    // reach (the fields of two records joined by damage), takes the last header signature before
    // its data as its header, where that keeps the records in order. Whether it moved.
    bool headerBeforeData(size_t k, BufferedArchiveReader &r);
    // Whether text stands between a header's name and the NULs at d, where its data would start.
    bool textBeforeNulRun(qint64 nameEnd, qint64 d, BufferedArchiveReader &r) const;
    qint64 searchBudget() const;
    // Charges bytes a search reads to the same budget: false, and nothing charged, when it is spent.
    bool spend(qint64 bytes) const;

    // Where the data of the entry of this name and stored CRC-32 stands whole elsewhere than in a
    // header at pos: its record's header agrees, and its bytes have the CRC-32. A header at pos of
    // that name whose own bytes fail is then a copy of it (bytes copied in from elsewhere), never
    // an entry of its own. -1 when no such entry is known, or the searches' budget is spent.
    qint64 wholeElsewhere(const QByteArray &name, quint32 crc, qint64 pos, BufferedArchiveReader &r);

    // The record, no header of its own found, whose name ends with tail and whose size is the
    // size bytes at data, which have its CRC-32: the entry whose header lost the head of its name.
    // Its index, with its whole name in *name, or -1; the CRC-32s checked are charged to the
    // searches' budget.
    qint64 recordOfNameTail(const QByteArray &tail, qint64 data, qint64 size, BufferedArchiveReader &r,
                            QByteArray *name);

    // The one unused stored record named name whose size is size: the CRC-32 data found by its
    // header's name is checked against where the header's own fails. Its index, or -1.
    qint64 recordOfName(const QByteArray &name, qint64 size, BufferedArchiveReader &r);

    // Whether some record names a folder of this archive ("Local/", "Accounts/").
    bool ownNames();
    bool found() const { return m_start >= 0; }
    // Every record the end record announced was read.
    bool complete() const { return m_complete; }
    // Whether the next record after entry i is its successor in the archive: every record was
    // read, or the directory lists them in entry order and none was lost right behind i's.
    bool successorKnown(size_t i) const
    {
        return m_complete || (m_inOrder && i < m_entries.size() && !m_entries[i].gapAfter);
    }
    // Where the directory begins; the walk ends there. -1 when none was found.
    qint64 start() const { return m_start; }
    // Where its first record stands: past start() when bytes were put in before the directory and
    // lost among its records, so the end record's offsets still add up. -1 when none was read.
    qint64 firstRecord() const { return m_firstRecord; }
    const std::vector<CentralEntry> &entries() const { return m_entries; }
    CentralEntry &entry(size_t i) { return m_entries[i]; }
    // Index of the first entry whose local header lies at or after pos; size() when none.
    size_t firstAtOrAfter(qint64 pos) const;

    // Whether the records beside entry i lie in the folder name gives.
    bool fitsFolder(size_t i, const QByteArray &name) const;
    // A whole header of the archive's own: its name, where its data starts and the size its
    // fields state (the ZIP64 record's where the 32-bit field leaves it there).
    struct OwnHeader {
        QByteArray name;
        qint64 data = 0;
        qint64 size = 0;
    };
    bool ownHeaderAt(qint64 at, BufferedArchiveReader &r, OwnHeader *h) const;

private:
    // Whether entry i's header lies inside the data of the entry placed before it.
    bool insideResolvedBefore(size_t i) const;
    // Finds the headers of records from i on that do not point at them (bytes lost or added
    // before or inside them): by name, wherever they stand after the previous record's.
    void relocateFrom(size_t i, BufferedArchiveReader &r);
    // Puts the records from i in the order of the offsets they state (expected moves with them).
    void sortStatedFrom(size_t i, std::vector<qint64> *expected);
    // Looks for folder records not found, moved as the next header found behind them.
    void findFoldersMovedAsNext(size_t i, qint64 first, QHash<qint64, qint64> &taken, BufferedArchiveReader &r);
    // The header of e's name after lo nearest expected whose CRC-32 agrees, or -1.
    qint64 findHeader(const CentralEntry &e, qint64 lo, qint64 expected, const QHash<qint64, qint64> &taken,
                      BufferedArchiveReader &r);
    // The entry found before the one being placed: its header, where its data ends (-1 when
    // unknown), whether its CRC-32 verified that extent, and whether it is the entry right before.
    struct Before {
        qint64 header = -1;
        qint64 dataEnd = -1;
        bool verified = false;
        bool adjacent = false;
    };
    // Places e by its name's bytes and its data's CRC-32 where its header is damaged. next: where
    // the following header stands, or -1.
    // Whether the record before e's in the list names a header at at that no walk agreed with.
    bool damagedHeaderBefore(const CentralEntry &e, qint64 at) const;
    // Whether whole headers of the archive's own that no record agrees with, from at each past the
    // data of the one before, end in one whose stated data runs past d - reach, no header behind.
    bool headerRunningInto(qint64 at, qint64 d, qint64 reach, BufferedArchiveReader &r) const;
    // Whether every local header in [from, to) names a zip's part, none of the archive's entries.
    bool onlyPartsWithin(qint64 from, qint64 to, BufferedArchiveReader &r) const;
    bool placeByData(CentralEntry &e, const Before &before, qint64 expected, qint64 next, BufferedArchiveReader &r);
    void dropRecordsInto(const CentralEntry &e, qint64 from, qint64 to, bool any = false);
    // Places e's data at d where its CRC-32 holds, its header at the signature before name (or
    // before d when name is -1, else at expected), never inside the data before it.
    bool place(CentralEntry &e, const Before &before, qint64 d, qint64 name, BufferedArchiveReader &r,
               qint64 expected = -1);
    // Where e was placed with its data at d by a header whose name differs from its record's:
    // that name, when the header is whole and the name fits the archive better, or when the
    // record's name is the head of it or it the record's (the record's length damaged). Only the
    // latter where the record's name was found elsewhere (anyName false).
    void takeHeaderName(CentralEntry &e, qint64 header, qint64 d, BufferedArchiveReader &r, bool anyName);
    // Where what is left of a header that lost its start with the bytes before it begins.
    // previous: where the header of the entry before it stands, as far as known (else -1).
    qint64 lostHeadEnd(const CentralEntry &e, qint64 header, qint64 name, qint64 d, qint64 previous,
                       BufferedArchiveReader &r) const;
    // Where in [from, to] the stored data behind the whole local header at previous ends, its
    // CRC-32 holding; -1 if nowhere.
    qint64 dataBehindEnd(qint64 previous, qint64 from, qint64 to, BufferedArchiveReader &r) const;
    // The same for a header whose name was not found before its data at d: where its name's rest starts.
    qint64 nameTailStart(const CentralEntry &e, qint64 header, qint64 d, BufferedArchiveReader &r) const;
    // Whether a record beside record i shares name's stem: all up to its last '_' (a message's
    // id in its attachments' names, "message_" in messages').
    bool sharesStem(size_t i, const QByteArray &name) const;
    void indexHeaders(BufferedArchiveReader &r);
    bool locate(ArchiveSource &source, qint64 *cdOffset, qint64 *cdSize, qint64 *count, qint64 *cdEnd);
    void parseRecords(ArchiveSource &source, qint64 cdOffset, qint64 cdSize, qint64 count);
    // The records of an intact directory (each leading to the next, count of them filling
    // cdSize, none moved) read on threads; false, and nothing read, for any other directory.
    bool parseChained(ArchiveSource &source, qint64 cdOffset, qint64 cdSize, qint64 count, int threads);
    // In a moved archive, records whose headers do not agree, moved as much as the directory
    // where only that keeps them in order between the records whose headers agree.
    void moveDamagedAmongMoved(const std::vector<bool> &agreeing, qint64 cdOffset);
    bool localAgrees(const CentralEntry &e, BufferedArchiveReader &r) const;
    // Whether a record's header offset may be moved by the directory's shift: it lies before the
    // directory where the end record places it (bytes lost moved that back to cdOffset).
    bool movable(qint64 offset, qint64 cdOffset) const;
    // Whether a record found without its head is kept: its CRC-32 agrees with the header it
    // points at (where it stands, or moved as much as the directory); with no such header it
    // only names its entry (dropped). False when that header's CRC-32 differs: the damage
    // reached the record's fields, and the walk reads the entry by its header.
    bool tailHolds(CentralEntry &e, qint64 cdOffset, BufferedArchiveReader &r) const;
    // Whether the next record after i that is not dropped agrees with its local header.
    bool nextVerified(size_t i, BufferedArchiveReader &r);

    std::vector<CentralEntry> m_entries;
    qint64 m_start = -1;
    qint64 m_firstRecord = -1;
    qint64 m_size = 0;
    bool m_complete = false;     // every record the end record announced was read
    bool m_inOrder = false;      // the directory lists its records in entry order
    int m_archiveNames = -1;     // whether some record names a folder of this archive; -1: not asked yet
    qint64 m_shift = 0;          // where the directory lies, less where the end records place it
    qint64 m_shifted = 0;        // records whose headers stand moved by m_shift
    bool m_sizeDamaged = false;  // its records do not fill the size the end records give
    size_t m_confirmedFrom = 0, m_confirmedAt = 0;  // the last answer of nextConfirmed, as indexes
    bool m_relocated = false;                       // the records' headers were looked for once
    // Local headers before the directory by their names' hashes, built only when a record's
    // header is not where it points.
    std::vector<std::pair<quint64, qint64>> m_headers;
    // Headers that agree, in file order, with their records' indexes, while records are placed.
    std::vector<std::pair<qint64, size_t>> m_agreeingAt;
    bool m_indexed = false;
    bool m_namesOnThreads = false;  // the records were read on threads of their own
    qint64 m_namesFreed = 0;
    mutable qint64 m_searched = 0;  // bytes the searches for damaged data checked by their CRC-32
    // The records by their CRC-32 (with their indexes), made when a copy of an entry is first
    // looked for; cleared where the records are sorted again.
    std::vector<std::pair<quint32, size_t>> m_byCrc;
    std::vector<std::pair<qint64, size_t>> m_bySize;  // the same by their sizes, for names' rests
    // The headers that agree with their records, in file order, for the placing of the others:
    // whether one stands in [from, to).
    void noteAgreeingHeaders();
    // The first of them past at.
    std::vector<std::pair<qint64, size_t>>::const_iterator agreeingPast(qint64 at) const;
    bool agreeingHeaderWithin(qint64 from, qint64 to) const;
    // Where the header that agrees with its record and whose fixed part, name or extra holds
    // `at` ends; -1 where none does.
    qint64 agreeingHeaderEndPast(qint64 at, BufferedArchiveReader &r) const;
    // Whether a whole local header of another entry than e stands at at, its data ending by room.
    bool otherEntryAt(qint64 at, const CentralEntry &e, qint64 room, BufferedArchiveReader &r) const;
    // The data of record i when its name is this one and its bytes have the CRC-32; -1 if not.
    qint64 wholeDataOf(size_t i, const QByteArray &name, quint32 crc, BufferedArchiveReader &r);
    // The first of the records whose field holds value, by an index of them made on first use.
    template <typename Key>
    typename std::vector<std::pair<Key, size_t>>::const_iterator firstWith(std::vector<std::pair<Key, size_t>> &index,
                                                                           Key CentralEntry::*field, Key value) const;
};

}  // namespace olm
