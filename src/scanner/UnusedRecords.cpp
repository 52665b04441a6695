// The report's lines after the walk: records it did not use as they describe their entries, names
// read twice, and message entries that gave no message.

#include "scanner/ArchiveWalk.h"

#include <QSet>

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/QFolderInformationThread.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

namespace olm {

namespace {

quint64 nameKey(const QByteArray &name)
{
    const quint64 key = std::hash<std::string_view>()(std::string_view(name.constData(), size_t(name.size())));
    return key ? key : 1;  // 0 marks an empty slot
}

// Why a record was read elsewhere: where it points, and where its entry was read from.
QString MovedWhy(qint64 record, const QString &from, qint64 at)
{
    return QStringLiteral(": the central directory places its header at archive offset %1, where none of that name "
                          "stands; read from its %2 at %3")
        .arg(record)
        .arg(from)
        .arg(at);
}

quint64 contentKey(const LocalHeader &h)
{
    return quint64(h.usize) * 0x9E3779B97F4A7C15ull ^ h.crc;
}

// Records whose entries were read from local headers elsewhere. Bytes lost or added inside one
// entry move every header behind it by as much: all moved records are summed up in one line
// with the first of their entries below it, so a few real losses are not buried among thousands.
class MovedRecords {
public:
    // name empty: read from nameOffset when the line is written.
    void add(const QByteArray &name, qint64 record, qint64 header, qint64 nameOffset = -1, int nameLength = 0)
    {
        m_moved.push_back({name, record, header, nameOffset, nameLength});
    }
    template <typename NameAt>
    void report(NameAt nameAt) const
    {
        if (m_moved.empty())
            return;
        const auto name = [&](const Moved &m) {
            return m.nameOffset >= 0 ? nameAt(m.nameOffset, m.nameLength) : m.name;
        };
        if (m_moved.size() == 1) {
            const Moved &m = m_moved.front();
            EntriesReadElsewhere << EntryLine(name(m), 0, MovedWhy(m.record, QStringLiteral("local header"), m.header),
                                              EntryPlace::None);
            return;
        }
        QSet<qint64> shifts;
        qint64 least = 0, most = 0;
        QStringList names;
        for (const Moved &m : m_moved) {
            // A record's damaged offset may lie near either end of the numbers: its distance is
            // then as far as one can be.
            qint64 shift = 0;
            if (__builtin_sub_overflow(m.header, m.record, &shift))
                shift = m.record < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
            least = shifts.isEmpty() ? shift : qMin(least, shift);
            most = shifts.isEmpty() ? shift : qMax(most, shift);
            shifts.insert(shift);
            if (size_t(names.size()) < kListedEntries)
                names << QStringLiteral("\"%1\" at archive offset %2 (moved by %3)")
                             .arg(ReportName(name(m)))
                             .arg(m.header)
                             .arg(shift);
        }
        const QString moves = shifts.size() == 1
            ? QStringLiteral("each %1 bytes away").arg(least)
            : QStringLiteral("%1 different distances, from %2 to %3 bytes").arg(shifts.size()).arg(least).arg(most);
        AppendListed(EntriesReadElsewhere,
                     QStringLiteral("%1 entries do not stand where the central directory places their headers (%2); "
                                    "each was read from its own local header, found by its name:")
                         .arg(m_moved.size())
                         .arg(moves),
                     names, qint64(m_moved.size()));
    }

private:
    struct Moved {
        QByteArray name;
        qint64 record;
        qint64 header;
        qint64 nameOffset;
        int nameLength;
    };
    std::vector<Moved> m_moved;
};

}  // namespace

QByteArray ArchiveWalker::entryNameAt(qint64 offset, int length)
{
    QByteArray name(qMax(0, length), Qt::Uninitialized);
    if (m_reader->read(offset, name.data(), name.size()) != name.size())
        name.clear();
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);
    return name;
}

void ItemNameList::reserve(size_t count)
{
    // A damaged count must not reserve gigabytes.
    m_items.reserve(qMin<size_t>(count, size_t(1) << 22));
}

void ItemNameList::sort()
{
    std::sort(m_items.begin(), m_items.end(),
              [](const Item &a, const Item &b) { return a.key < b.key || (a.key == b.key && a.pos < b.pos); });
}

const ItemNameList::Item *ItemNameList::find(quint64 key) const
{
    const auto it =
        std::lower_bound(m_items.begin(), m_items.end(), key, [](const Item &a, quint64 k) { return a.key < k; });
    return it != m_items.end() && it->key == key ? &*it : nullptr;
}

// *verified: the header's data verifies by the record's CRC-32; else the header was found by its
// place, CRC-32, sizes and a name a byte or two off the record's.
qint64 ArchiveWalker::headerOfDamagedRecord(const CentralEntry &e, bool *verified)
{
    // Headers read under names no record gives, by their CRC-32: gathered once. One of them with
    // this record's CRC-32, size and name length is its entry, the record's name damaged.
    if (!m_unnamedGathered) {
        m_unnamedGathered = true;
        QSet<QByteArray> recorded;
        for (const CentralEntry &r : m_central->entries())
            recorded.insert(r.name);
        for (auto it = m_localOnly.cbegin(); it != m_localOnly.cend(); ++it) {
            if (!recorded.contains(it.key()))
                m_unnamedByCrc.insert(m_reader->u32At(it.value() + 14), it.value());
        }
    }
    if (e.crc == 0)
        return -1;
    qint64 found = -1;
    for (auto it = m_unnamedByCrc.constFind(e.crc); it != m_unnamedByCrc.cend() && it.key() == e.crc; ++it) {
        LocalHeader h;
        // Sizes its ZIP64 extra was to give, the extra moved by the damage, say nothing.
        const bool sized = e.csize != kAll32 && e.usize != kAll32;
        // The header must be the sound one: its whole name of the archive's folders, and its data
        // verifying.
        if (!readLocalHeader(it.value(), &h) || h.nameLength != e.nameLength || h.name.size() != h.nameLength
            || !archiveName(h.name) || hasControlByte(h.name) || (sized && h.csize != e.csize && h.usize != e.usize)
            || h.csize > m_size - h.dataOffset
            || !m_central->searchedCrcMatches(h.dataOffset, h.csize, e.crc, *m_reader))
            continue;
        if (found >= 0)
            return -1;
        found = it.value();
    }
    *verified = found >= 0;
    if (found >= 0)
        return found;
    // Its data damaged too, no CRC-32 tells: the header at the record's own offset, read under
    // its own name, is the record's entry where it states the record's CRC-32 and sizes and the
    // two names differ in a byte or two of the same length (a digit of the item's number).
    LocalHeader h;
    if (!readLocalHeader(e.ownPlace(), &h) || m_localOnly.value(h.name, -1) != e.ownPlace() || h.crc != e.crc
        || h.name.size() != e.name.size() || (e.csize != kAll32 && h.csize != e.csize)
        || (e.usize != kAll32 && h.usize != e.usize))
        return -1;
    return BytesOff(h.name, e.name) <= 2 ? e.ownPlace() : -1;
}

void ArchiveWalker::noteUnusedRecords()
{
    if (!m_central->found())
        return;
    // Attachments read under the names of unused records, by name: gathered once, and only
    // when some record was not used.
    QHash<QByteArray, qint64> attachments;
    bool gathered = false;
    MovedRecords moved;
    QStringList damagedHeaders;
    qint64 damagedCount = 0;
    // Records whose headers were found elsewhere before the walk, and read there.
    for (const CentralEntry &e : m_central->entries()) {
        if (e.movedFrom < 0 || !e.used || e.renamed)
            continue;
        if (!e.placed) {
            moved.add(QByteArray(), e.movedFrom, e.headerOffset, e.headerOffset + 30, e.nameLength);
        } else if (++damagedCount <= qint64(kListedEntries)) {
            damagedHeaders << QStringLiteral("\"%1\" at archive offset %2")
                                  .arg(ReportName(entryNameAt(e.nameOffset, e.nameLength)))
                                  .arg(e.dataOffset);
        }
    }
    if (damagedCount > 0)
        AppendListed(EntriesReadElsewhere,
                     QStringLiteral("%1 entries whose local headers are damaged were read where the central "
                                    "directory's name, size and CRC-32 find their data:")
                         .arg(damagedCount),
                     damagedHeaders, damagedCount);
    // Records of names outside this archive's folders beside records inside them: a zip's own
    // directory copied among the records, whose entries are that zip's parts.
    QStringList foreign;
    qint64 foreignCount = 0;
    for (const CentralEntry &e : m_central->entries()) {
        if (e.used || e.name.isEmpty() || (e.name.endsWith('/') && e.csize == 0))
            continue;
        if (m_central->ownNames() && !archiveName(e.name) && classifyEntry(e.name) != EntryRole::Categories) {
            if (++foreignCount <= qint64(kListedEntries))
                foreign << QStringLiteral("\"%1\"").arg(ReportName(e.name));
            continue;
        }
        QByteArray name = e.name;
        const int nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        // An entry of that name read anywhere: from a header no record agreed with, or (a second
        // record of one name pointing at another entry's header) with its own record.
        qint64 at = m_localOnly.value(name, -1);
        if (at < 0) {
            if (const ItemNameList::Item *item = m_itemNames.find(nameKey(name)))
                at = item->pos;
        }
        if (at < 0) {
            if (!gathered) {
                gathered = true;
                for (const CentralEntry &u : m_central->entries()) {
                    if (!u.used && !u.name.isEmpty()) {
                        const int end = u.name.indexOf('\0');
                        attachments.insert(end < 0 ? u.name : u.name.left(end), -1);
                    }
                }
                for (FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
                    const auto it = attachments.find(QByteArray(n->pEntryName));
                    if (it != attachments.end() && it.value() < 0)
                        it.value() = n->llDataOffset;
                }
            }
            const qint64 data = attachments.value(name, -1);
            if (data >= 0) {
                EntriesReadElsewhere << EntryLine(name, 0, MovedWhy(e.ownPlace(), QStringLiteral("data"), data),
                                                  EntryPlace::None);
                takeRecordCrc(name, data, e.crc);
                continue;
            }
        }
        bool verified = false;
        if (at >= 0) {
            moved.add(name, e.ownPlace(), at);
            if (e.method == 0 && e.crc != 0 && classifyEntry(name) == EntryRole::Message)
                m_recordCrcs.insert(name, qMakePair(e.crc, e.usize));
        } else if (const qint64 own = headerOfDamagedRecord(e, &verified); own >= 0) {
            const QString why = verified ? QStringLiteral(": the central directory names it \"%1\" in a record "
                                                          "whose bytes are damaged; read from its local header, "
                                                          "whose CRC-32 and size the record gives too")
                                         : QStringLiteral(": the central directory names it \"%1\" in a record "
                                                          "that places it here with its CRC-32 and sizes; one of "
                                                          "the two names is damaged, and its data too");
            EntriesReadElsewhere << EntryLine(entryNameAt(own + 30, m_reader->u16At(own + 26)), own,
                                              why.arg(ReportName(name)));
        } else {
            EntriesNotRead << EntryLine(name, e.ownPlace(),
                                        QStringLiteral(": no local header of that name was found, and the bytes there "
                                                       "do not verify as its data"),
                                        EntryPlace::Record);
        }
    }
    moved.report([this](qint64 at, int length) { return entryNameAt(at, length); });
    if (foreignCount > 0)
        AppendListed(EntriesReadElsewhere,
                     QStringLiteral("%1 records of the central directory name no folder of this archive (a zip's "
                                    "own directory copied among its records?); no entry was read for them:")
                         .arg(foreignCount),
                     foreign, foreignCount);
}

void ArchiveWalker::takeRecordCrc(const QByteArray &name, qint64 data, quint32 crc)
{
    // Read from its data behind a header that lost its CRC-32: the record's still tells the save
    // whether the bytes kept are the entry's whole.
    for (FileOffsetNode *n = tmpAtFOStart; n && crc != 0; n = n->pNext) {
        if (n->llDataOffset == data && n->dwCrc32 == 0 && !n->bCompressed && n->pEntryName && name == n->pEntryName) {
            n->dwCrc32 = crc;
            return;
        }
    }
}

void ArchiveWalker::notePlacelessMessage(const LocalHeader &h)
{
    EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                      QStringLiteral(": its name lies in none of the archive's mail folders (a "
                                                     "foreign archive before or inside this one?); its mail is "
                                                     "listed in Folder1"));
}

void ArchiveWalker::noteRepeatedName(const LocalHeader &h)
{
    m_itemNames.add({nameKey(h.name), contentKey(h), h.pos, h.nameOffset, h.nameLength});
}

std::vector<qint64> ArchiveWalker::nameOffsetsOf(const QByteArray &name) const
{
    std::vector<qint64> offsets;
    m_itemNames.each(nameKey(name), [&offsets](const ItemNameList::Item &i) { offsets.push_back(i.nameOffset); });
    return offsets;
}

void ArchiveWalker::noteRepeatedNames()
{
    m_itemNames.sort();
    m_itemNames.repeats([this](const ItemNameList::Item &first, const ItemNameList::Item &again) {
        const QByteArray name = entryNameAt(again.nameOffset, again.nameLength);
        EntriesReadElsewhere << EntryLine(
            name, first.pos,
            QStringLiteral(" and again at %1: two entries of one name with different contents; both read")
                .arg(again.pos));
    });
}

bool ArchiveWalker::listCopy(const LocalHeader &h, EntryRole role)
{
    if (h.crc == 0)
        return false;
    const quint64 key = (quint64(h.crc) << 32) ^ quint64(h.usize) ^ (quint64(role) << 60);
    const auto it = m_lists.constFind(key);
    if (it == m_lists.constEnd()) {
        m_lists.insert(key, h.pos);
        return false;
    }
    // The exporter keeps lists in their own folders: one inside the mail folders is a copy.
    if (it.value() == h.pos || !h.name.contains("com.microsoft.__Messages/"))
        return false;
    EntriesReadElsewhere << EntryLine(
        h.name, h.pos,
        QStringLiteral(": a copy inside a mail folder of the list at %1; its items were read once").arg(it.value()));
    return true;
}

void ArchiveWalker::noteRecordsLeft(qint64 from, qint64 end)
{
    const bool own = end >= 0;
    if (!own)
        end = m_size;
    // The records run one after the other. Bytes lost from or put into one of them break the
    // run there, not the directory: the next record signature behind the damage starts it again,
    // so every record left still names its entry, as does one that lost only its head.
    const char sig[4] = {'P', 'K', 1, 2};
    QSet<QByteArray> noted;
    // Attachments read behind headers that lost their CRC-32, by name: gathered once, when needed.
    QHash<QByteArray, FileOffsetNode *> unchecked;
    bool gathered = false;
    const auto checkAttachment = [&](const QByteArray &name, quint32 crc, qint64 size) {
        if (!gathered) {
            gathered = true;
            for (FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
                if (n->dwCrc32 == 0 && !n->bCompressed && n->pEntryName)
                    unchecked.insert(QByteArray(n->pEntryName), n);
            }
        }
        // Its record's size and CRC-32 are the entry's: the save checks the bytes kept against them.
        if (FileOffsetNode *n = unchecked.value(name); n && crc != 0 && n->llSize == size)
            n->dwCrc32 = crc;
    };
    const auto note = [&](qint64 p, qint64 nameAt, int nameLength, qint64 next, quint32 crc = 0, qint64 size = -1) {
        const QByteArray name = entryNameAt(nameAt, int(qMin<qint64>(nameLength, m_size - nameAt)));
        const EntryRole role = classifyEntry(name);
        if (role == EntryRole::Attachment && next <= end && size >= 0)
            checkAttachment(name, crc, size);
        if (next > end || (own && !archiveName(name)) || role == EntryRole::Attachment || role == EntryRole::Categories
            || name.endsWith('/') || noted.contains(name))
            return;
        // Read under its name: the record's CRC-32 still checks a text whose header lost its own.
        if (m_itemNames.find(nameKey(name))) {
            if (role == EntryRole::Message && crc != 0 && size >= 0 && !name.contains('\0'))
                m_recordCrcs.insert(name, qMakePair(crc, size));
            return;
        }
        noted.insert(name);
        EntriesNotRead << EntryLine(name, p,
                                    QStringLiteral(": its record stands in what is left of the central directory, but "
                                                   "no local header or text of it was found"),
                                    EntryPlace::Record);
        // A message read under a damaged name may be this one: its CRC-32 tells, once the mail is read.
        if (role == EntryRole::Message && crc != 0 && size >= 0 && !name.contains('\0')) {
            m_recordCrcs.insert(name, qMakePair(crc, size));
            m_recordsLeft.insert(name, qMakePair(EntriesNotRead.last(), nameAt));
        }
    };
    // Damaged bytes up to the next signature (or the end record) may hold records that lost their heads.
    const auto tails = [&](qint64 lo, qint64 to) {
        for (const char *last : {"PK\x06\x06", "PK\x05\x06"}) {
            if (to < 0)
                to = m_reader->find(last, 4, lo, end);
        }
        if (to < 0)
            to = end;
        for (const qint64 t : recordTails(*m_reader, lo, to))
            note(qMax(t, lo), t + 46, m_reader->u16At(t + 28), to);
        return to;
    };
    // The first record left may have lost its head with the bytes before it (a cut, then a copy of
    // the directory's tail put behind): its fields lead to the first signature.
    constexpr qint64 kTailReach = 4096;
    if (from > 0)
        tails(qMax<qint64>(0, from - kTailReach), from);
    // Or it lost all but its name (and extra): the name ends right before the first record, or
    // before the writer's ZIP64 extra there, and starts with one of the archive's folders.
    for (const qint64 extra : {0, 28}) {
        const qint64 nameEnd = from - extra;
        if (from <= 0 || nameEnd <= 0
            || (extra && (m_reader->u16At(nameEnd) != 1 || m_reader->u16At(nameEnd + 2) != extra - 4)))
            continue;
        const qint64 lo = qMax<qint64>(0, nameEnd - kMaxNameLength);
        QByteArray bytes(int(nameEnd - lo), Qt::Uninitialized);
        if (m_reader->read(lo, bytes.data(), bytes.size()) != bytes.size())
            continue;
        // Markup is no name's: an entry's text before the directory ends with its root's close tag.
        int start = bytes.size();
        while (start > 0 && uchar(bytes[start - 1]) >= 0x20 && !strchr("<>\"", bytes[start - 1]))
            --start;
        const QByteArray run = bytes.mid(start);
        const int root = qMax(run.lastIndexOf("Local/"), run.lastIndexOf("Accounts/"));
        if (root >= 0 && validUtf8(run.mid(root)) && !nameRunsIntoMarkup(run.mid(root)))
            note(lo + start + root, lo + start + root, run.size() - root, from);
    }
    for (qint64 p = from; p >= 0 && p <= end - 46 && !bStopFlag;) {
        if (m_reader->u32At(p) != kCentralHeaderSig) {
            const qint64 to = m_reader->find(sig, 4, p + 1, end);
            tails(p, to);
            p = to;
            continue;
        }
        // A copy that converted line ends put a CR before each 0x0A byte of the record: taken
        // out, its fields lead to the next record and give its name's length.
        qint64 following = m_reader->find(sig, 4, p + 4, end);
        for (const char *last : {"PK\x06\x06", "PK\x05\x06"}) {
            if (following < 0)
                following = m_reader->find(last, 4, p + 4, end);
        }
        if (CentralEntry converted; convertedRecord(*m_reader, p, following < 0 ? end : following, converted)) {
            note(p, converted.nameOffset, converted.nameLength, following < 0 ? end : following, converted.crc,
                 converted.usize);
            p = following;
            continue;
        }
        // Bytes put into the fixed fields (a CR before each LF among them) move the lengths and
        // the name by as many: the name starts with one of the archive's folders.
        int moved = 0;
        char head[9 + 4];
        if (m_reader->read(p + 46, head, sizeof head) == qint64(sizeof head)) {
            while (moved < 4 && !archiveName(QByteArray::fromRawData(head + moved, 9)))
                ++moved;
            if (moved == 4)
                moved = 0;
        }
        const int nameLength = m_reader->u16At(p + 28 + moved);
        const qint64 next =
            p + 46 + moved + nameLength + m_reader->u16At(p + 30 + moved) + m_reader->u16At(p + 32 + moved);
        const quint32 usize = m_reader->u32At(p + 24 + moved);
        // A size too large for its field stands first in the record's ZIP64 extra, behind its name.
        const qint64 extra = p + 46 + moved + nameLength;
        const qint64 size = usize != 0xFFFFFFFFu ? qint64(usize)
            : m_reader->u16At(extra) == 1 && m_reader->u16At(extra + 2) >= 8 && extra + 12 <= end
            ? m_reader->i64At(extra + 4)
            : -1;
        note(p, p + 46 + moved, nameLength, next, m_reader->u32At(p + 16 + moved), size);
        // A damaged length may point anywhere: past the file or into this record, the next
        // signature is looked for instead.
        if (next <= end && m_reader->u32At(next) == kCentralHeaderSig) {
            p = next;
        } else {
            const qint64 to = m_reader->find(sig, 4, p + 4, end);
            tails(p + 46, to);
            p = to;
        }
    }
}

}  // namespace olm
