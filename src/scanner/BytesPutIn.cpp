#include "scanner/BytesPutIn.h"

#include "platform/LineEndsBack.h"
#include "platform/WorkerGlobals.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/EntryNames.h"
#include "scanner/ScanGlobals.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace {

// The CRC-32 register, stepped a byte at a time. With the table linear, feeding a byte is the
// register times x^8 plus the byte's own term, and a zero byte is the times x^8 alone: the part
// of the data behind a place moves the register's value at that place by a power of x^8.
struct CrcTables {
    quint32 step[256];
    quint8 byTop[256];  // the index whose step has this top byte: each top byte is one index's
};

const CrcTables &crcTables()
{
    static const CrcTables tables = [] {
        CrcTables t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.step[i] = c;
            t.byTop[c >> 24] = quint8(i);
        }
        return t;
    }();
    return tables;
}

inline quint32 feed(quint32 reg, uchar byte)
{
    return crcTables().step[(reg ^ byte) & 0xff] ^ (reg >> 8);
}

// The register divided by x^8: what a zero byte fed to it undoes.
inline quint32 unfeedZero(quint32 reg)
{
    const quint8 index = crcTables().byTop[reg >> 24];
    return ((reg ^ crcTables().step[index]) << 8) | index;
}

// The bytes of [pos, end) one at a time, read in chunks: as stored, or with the CRs a copy put
// before each LF taken out `times` times, and bytes put in at `skipAt` left out before that.
class ByteCursor {
public:
    ByteCursor(BufferedArchiveReader &reader, qint64 pos, qint64 end, int times = 0)
        : m_reader(reader), m_pos(pos), m_end(end), m_back(times)
    {
    }
    void leaveOut(qint64 at, qint64 count)
    {
        m_skipAt = at;
        m_skipEnd = at + count;
    }
    // The next byte, or -1 where the archive ends first or the scan is stopped.
    int next()
    {
        while (m_at == m_out.size()) {
            if (!refill())
                return -1;
        }
        return uchar(m_out[m_at++]);
    }
    // Passes over n bytes; false where fewer stand.
    bool pass(qint64 n)
    {
        for (; n > 0; --n) {
            if (next() < 0)
                return false;
        }
        return true;
    }

private:
    bool refill()
    {
        if (m_finished || bStopFlag)
            return false;
        if (m_pos >= m_skipAt && m_pos < m_skipEnd)
            m_pos = m_skipEnd;
        const qint64 want = qMin(qMin<qint64>(kChunk, m_end - m_pos), m_pos < m_skipAt ? m_skipAt - m_pos : kChunk);
        m_out.resize(int(kChunk + LineEndsBack::kMaxTimes));
        m_at = 0;
        if (want <= 0) {
            // CRs still held at the end are bytes of their own.
            m_finished = true;
            m_out.resize(int(m_back.finish(m_out.data())));
            return true;
        }
        m_in.resize(int(want));
        if (m_reader.read(m_pos, m_in.data(), want) != want)
            return false;
        m_pos += want;
        m_out.resize(int(m_back.feed(m_in.constData(), want, m_out.data())));
        return true;
    }

    static constexpr qint64 kChunk = 64 * 1024;
    BufferedArchiveReader &m_reader;
    qint64 m_pos, m_end;
    qint64 m_skipAt = -1, m_skipEnd = -1;
    LineEndsBack m_back;
    bool m_finished = false;
    QByteArray m_in, m_out;
    int m_at = 0;
};

}  // namespace

qint64 FindBytesPutIn(BufferedArchiveReader &reader, qint64 data, qint64 stated, qint64 extent, quint32 crc,
                      qint64 from, qint64 to, int times, qint64 rawExtent)
{
    const qint64 put = extent - stated;
    from = qMax<qint64>(0, from);
    to = qMin(to, stated);
    rawExtent = times > 0 ? rawExtent : extent;
    if (put <= 0 || stated <= 0 || from > to || data < 0 || rawExtent < extent || rawExtent > reader.size() - data)
        return -1;
    // The bytes from the k-th on, converted back as the extent is.
    const auto cursorAt = [&](qint64 k) {
        ByteCursor c(reader, times > 0 ? data : data + k, data + rawExtent, times);
        return times > 0 && !c.pass(k) ? ByteCursor(reader, 0, 0) : c;
    };
    // The register over the whole extent, and at the two places the first start tried joins.
    quint32 reg = 0xFFFFFFFFu, head = 0, tail = 0;
    ByteCursor all = cursorAt(0);
    for (qint64 at = 0; at < extent; ++at) {
        if (at == from)
            head = reg;
        if (at == from + put)
            tail = reg;
        const int byte = all.next();
        if (byte < 0)
            return -1;
        reg = feed(reg, uchar(byte));
    }
    if (from + put == extent)
        tail = reg;
    // Joined at p, the register is the whole extent's plus (head ^ tail) moved on by the
    // stated - p bytes behind p: the start holds where head ^ tail is the difference moved back.
    quint32 wanted = ~crc ^ reg;
    for (qint64 i = 0; i < stated - from; ++i)
        wanted = unfeedZero(wanted);
    ByteCursor heads = cursorAt(from), tails = cursorAt(from + put);
    for (qint64 p = from;; ++p) {
        if ((head ^ tail) == wanted)
            return p;
        if (p == to)
            return -1;
        const int a = heads.next(), b = tails.next();
        if (a < 0 || b < 0)
            return -1;
        head = feed(head, uchar(a));
        tail = feed(tail, uchar(b));
        wanted = feed(wanted, 0);
    }
}

qint64 RawForConvertedBack(BufferedArchiveReader &reader, qint64 data, qint64 rawExtent, int times, qint64 k)
{
    // Each LF goes with the times CRs before it that the conversion added; any other byte, an older
    // CR too, stands for itself.
    ByteCursor raw(reader, data, data + rawExtent);
    qint64 made = 0, crs = 0;
    for (qint64 i = 0;; ++i) {
        const int c = raw.next();
        if (c == '\r') {
            ++crs;
            continue;
        }
        const qint64 kept = c == '\n' ? crs - qMin<qint64>(crs, times) : crs;
        if (made + kept >= k)
            return i - crs + (k - made);
        if (c < 0)
            return -1;
        made += kept + 1;
        crs = 0;
    }
}

namespace {

// The records behind an entry's stated size tried as the end of the bytes put in.
constexpr int kMostEnds = 64;

// The next local header or directory record of this archive from pos on, before limit; -1 if none.
qint64 nextOwnRecord(BufferedArchiveReader &reader, const RecordLooks &looks, qint64 pos, qint64 limit)
{
    for (qint64 at = reader.find("PK", 2, pos, limit); at >= 0 && !bStopFlag;
         at = reader.find("PK", 2, at + 1, limit)) {
        const quint32 word = reader.u32At(at);
        if ((word == 0x04034b50 || word == 0x02014b50) && looks.ownRecordAt(at))
            return at;
    }
    return -1;
}

// The LFs in an entry's bytes up to offsets asked in rising order (each stretch read once), and
// how often a copy converted them: the fewest CRs right before any, 0 where one has none.
class LfTally {
public:
    LfTally(BufferedArchiveReader &reader, qint64 data) : m_reader(reader), m_data(data) {}
    qint64 to(qint64 offset)
    {
        ByteCursor bytes(m_reader, m_data + m_done, m_data + offset);
        for (int c; m_done < offset && (c = bytes.next()) >= 0; ++m_done) {
            if (c == '\n') {
                ++m_lfs;
                m_fewest = qMin(m_fewest, m_crs);
            }
            m_crs = c == '\r' ? m_crs + 1 : 0;
        }
        return m_lfs;
    }
    int times() const { return m_lfs > 0 && m_done > 0 ? int(qMin<qint64>(m_fewest, LineEndsBack::kMaxTimes)) : 0; }

private:
    BufferedArchiveReader &m_reader;
    qint64 m_data, m_done = 0, m_lfs = 0, m_crs = 0, m_fewest = LineEndsBack::kMaxTimes;
};

// Where an entry's bytes stand around bytes put in, as offsets into its data in the file.
struct Around {
    qint64 at = -1, put = 0;  // the bytes put in
    qint64 extent = 0;        // the entry's bytes and those put in
    int times = 0;            // how often its line ends were converted
};

// Whether the bytes of n's extent, converted back and read around those put in, are its own.
bool aroundVerifies(BufferedArchiveReader &reader, const FileOffsetNode &n, const Around &a)
{
    ByteCursor bytes(reader, n.llDataOffset, n.llDataOffset + a.extent, a.times);
    bytes.leaveOut(n.llDataOffset + a.at, a.put);
    quint32 reg = 0xFFFFFFFFu;
    for (qint64 i = 0; i < n.llStatedSize; ++i) {
        const int c = bytes.next();
        if (c < 0)
            return false;
        reg = feed(reg, uchar(c));
    }
    return bytes.next() < 0 && ~reg == n.dwCrc32;
}

// Where n's bytes stand around bytes put in, false where none verifies. A copy that converted
// the line ends converted the bytes put in as well: they are looked for among the bytes converted
// back, and found where the entry's bytes around them verify so.
bool findAround(BufferedArchiveReader &reader, const RecordLooks &looks, const FileOffsetNode &n, qint64 *budget,
                Around *found)
{
    // A part of a zip held in an attachment is read converted back only with that attachment.
    const bool own = olm::archiveName(QByteArray(n.pEntryName));
    const qint64 data = n.llDataOffset, stated = n.llStatedSize;
    // Records found inside the extent: the first and the last, as offsets into the data.
    qint64 first = n.llSize < stated ? n.llSize : -1, last = first;
    qint64 pos = data + (first >= 0 ? first + 1 : 1);
    // A header found by the rest of its name was only presumed to start there: the bytes put in
    // may begin inside that name, up to the ZIP64 record behind it, never further.
    qint64 putBy = first;
    const quint32 word = first >= 0 ? reader.u32At(data + first) : 0;
    if (first >= 0 && word != 0x04034b50 && word != 0x02014b50) {
        QByteArray name(int(qMin<qint64>(olm::kMaxNameLength + 4, stated - first)), Qt::Uninitialized);
        int end = 0;
        if (reader.read(data + first, name.data(), name.size()) == name.size())
            while (end < name.size() && uchar(name[end]) >= 0x20)
                ++end;
        if (name.mid(end, 4) == QByteArray("\x01\x00\x10\x00", 4))
            putBy = first + end;
    }
    LfTally lfs(reader, data);
    qint64 lfsFirst = first >= 0 ? lfs.to(first) : 0, lfsLast = lfsFirst;
    // Tried at each record behind the stated size: converted back times times, or as stored.
    const auto tryTo = [&](qint64 record, qint64 lfsHere, int times) {
        const qint64 back = record - data - times * lfsHere, put = back - stated;
        const auto less = [&](qint64 offset, qint64 lfsThere) { return offset < 0 ? -1 : offset - times * lfsThere; };
        const PutInStarts starts = PutInStartsFor(less(putBy, lfsFirst), less(last, lfsLast), put, stated);
        if (put <= 0 || starts.from > starts.to || (last >= 0 && looks.wholeEntryTo(data + last, record)))
            return false;
        *budget -= (times > 0 ? 4 : 2) * (record - data) + 2 * (starts.to - starts.from + 1);
        const qint64 at =
            FindBytesPutIn(reader, data, stated, back, n.dwCrc32, starts.from, starts.to, times, record - data);
        if (at < 0)
            return false;
        found->extent = record - data;
        found->times = times;
        found->at = times > 0 ? RawForConvertedBack(reader, data, found->extent, times, at) : at;
        found->put = times > 0 ? RawForConvertedBack(reader, data, found->extent, times, at + put) - found->at : put;
        return found->at >= 0 && found->put > 0 && (times == 0 || aroundVerifies(reader, n, *found));
    };
    for (int ends = 0; *budget > 0 && ends < kMostEnds;) {
        // The archive's end is where the last entry's data ends, where nothing follows it.
        const qint64 next = pos > reader.size() ? -1 : nextOwnRecord(reader, looks, pos, reader.size());
        const qint64 record = next >= 0 ? next : pos > reader.size() ? -1 : reader.size();
        if (record < 0)
            return false;
        pos = record + 1;
        const qint64 offset = record - data, lfsHere = lfs.to(offset);
        if (offset > stated) {
            ++ends;
            if (tryTo(record, 0, 0) || (own && lfs.times() > 0 && tryTo(record, lfsHere, lfs.times())))
                return true;
        }
        lfsFirst = first < 0 ? lfsHere : lfsFirst;
        first = first < 0 ? offset : first;
        last = offset;
        lfsLast = lfsHere;
    }
    return false;
}

// Takes back what was said of n's bytes before they were found around the bytes put in: that its
// data was a zip of its own ending at the next entry, or that its rest was bytes between entries.
void takeBackLines(const FileOffsetNode &n, qint64 restFrom, qint64 restTo)
{
    const QString own = olm::EntryLine(QByteArray(n.pEntryName), 0, QString(), olm::EntryPlace::None);
    static const QRegularExpression between(
        QStringLiteral("^Archive offsets (\\d+) to (\\d+): \\d+ bytes between entries that are no entry's"));
    const auto said = [&](const QString &line) {
        if (line.startsWith(own))
            return line.contains(QLatin1String("a zip of its own"));
        const QRegularExpressionMatch m = between.match(line);
        return m.hasMatch() && m.captured(1).toLongLong() >= restFrom && m.captured(2).toLongLong() <= restTo;
    };
    EntriesReadElsewhere.erase(std::remove_if(EntriesReadElsewhere.begin(), EntriesReadElsewhere.end(), said),
                               EntriesReadElsewhere.end());
}

}  // namespace

std::vector<ReadAround> ReadAroundBytesPutIn(BufferedArchiveReader &reader, const RecordLooks &looks)
{
    std::vector<ReadAround> read;
    qint64 budget = 4 * reader.size();
    for (FileOffsetNode *n = tmpAtFOStart; n && !bStopFlag && budget > 0; n = n->pNext) {
        const qint64 data = n->llDataOffset, stated = n->llStatedSize;
        const bool cut = n->llSize < stated;
        const bool grown = !n->bSizeCut && qMax(n->llSize, n->llReach) > stated;
        if (n->bCompressed || n->bLineEndsBack || n->dwCrc32 == 0 || !n->pEntryName || data < 0 || stated <= 0
            || stated >= reader.size() - data)
            continue;
        // Read to its stated size, where no record stands behind it: it may have grown as well.
        const bool endsAtNone = !cut && !grown && n->llSize == stated && !looks.placedAt(data + stated)
            && !looks.ownRecordAt(data + stated);
        if (!(cut || grown || endsAtNone))
            continue;
        budget -= stated;
        if ((grown || endsAtNone) && reader.crcMatches(data, stated, n->dwCrc32))
            continue;
        Around a;
        if (!findAround(reader, looks, *n, &budget, &a))
            continue;
        takeBackLines(*n, data + a.at + a.put, data + a.extent);
        n->llSize = a.extent - a.put;
        n->llGapAt = a.at;
        n->llGapSize = a.put;
        n->bLineEndsBack = quint8(a.times);
        n->llBackSize = a.times > 0 ? stated : 0;
        read.push_back({data, data + a.at, data + a.at + a.put, data + a.extent});
        n->bSizeCut = 0;
        n->llReach = 0;
        QString said =
            QStringLiteral(": %1 bytes from elsewhere were put into its data, %2 bytes into it").arg(a.put).arg(a.at);
        said += a.times == 0 ? QStringLiteral("; read around them, its CRC-32 verifies")
                             : QStringLiteral(", and its line ends were converted (LF written as CR LF, %1); read "
                                              "around them with the line ends converted back (%2 bytes), its CRC-32 "
                                              "verifies")
                                   .arg(a.times == 1 ? QStringLiteral("once") : QStringLiteral("twice"))
                                   .arg(stated);
        EntriesReadElsewhere << olm::EntryLine(QByteArray(n->pEntryName), data, said, olm::EntryPlace::Data);
    }
    return read;
}

void DropMessagesPutIn(BufferedArchiveReader &reader, const std::vector<ReadAround> &extents,
                       std::unordered_set<const MailMLRC *> *dropped)
{
    // The extents come in the order of their bytes put in.
    for (MailMLRC *r = extents.empty() ? nullptr : TmpMlrcPtrStart; r; r = r->pNext) {
        const auto after = std::upper_bound(extents.begin(), extents.end(), r->llDataOffset,
                                            [](qint64 at, const ReadAround &a) { return at < a.gapFrom; });
        if (!r->bDamaged || after == extents.begin() || r->llDataOffset >= std::prev(after)->gapTo || dropped->count(r))
            continue;
        dropped->insert(r);
        const QString where = QStringLiteral(" among the bytes put into the entry whose data starts at %1 (a copy "
                                             "of a message, cut where the bytes put in end); not kept")
                                  .arg(std::prev(after)->data);
        EntriesReadElsewhere << (r->nNameLength > 0 ? olm::EntryLine(
                                     reader.bytes(r->llNameOffset, r->nNameLength), r->llDataOffset,
                                     QStringLiteral(": its text stands") + where, olm::EntryPlace::Data)
                                                    : QStringLiteral("Archive offsets %1 to %2: the text of a message")
                                                          .arg(r->llDataOffset)
                                                          .arg(r->llDataOffset + r->dwDataLength)
                                         + where);
    }
}
