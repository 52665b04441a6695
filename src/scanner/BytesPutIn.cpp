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
#include <unordered_map>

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

qint64 LfTally::to(qint64 offset)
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

// Whether the bytes of an entry's extent, converted back and read around those put in, are its own.
bool aroundVerifies(BufferedArchiveReader &reader, qint64 data, qint64 stated, quint32 crc, const Around &a)
{
    ByteCursor bytes(reader, data, data + a.extent, a.times);
    bytes.leaveOut(data + a.at, a.put);
    quint32 reg = 0xFFFFFFFFu;
    for (qint64 i = 0; i < stated; ++i) {
        const int c = bytes.next();
        if (c < 0)
            return false;
        reg = feed(reg, uchar(c));
    }
    return bytes.next() < 0 && ~reg == crc;
}

}  // namespace

QString ReadAroundSaid(qint64 put, qint64 at, int times, qint64 stated)
{
    const QString said =
        QStringLiteral(": %1 bytes from elsewhere were put into its data, %2 bytes into it").arg(put).arg(at);
    if (times == 0)
        return said + QStringLiteral("; read around them, its CRC-32 verifies");
    return said
        + QStringLiteral(", and its line ends were converted (LF written as CR LF, %1); read around them with the "
                         "line ends converted back (%2 bytes), its CRC-32 verifies")
              .arg(times == 1 ? QStringLiteral("once") : QStringLiteral("twice"))
              .arg(stated);
}

bool TryAround(BufferedArchiveReader &reader, const AroundSearch &s, qint64 rawExtent, qint64 lfsHere, int times,
               qint64 *budget, Around *found)
{
    const qint64 back = rawExtent - times * lfsHere, put = back - s.stated;
    const auto less = [&](qint64 offset, qint64 lfsThere) { return offset < 0 ? -1 : offset - times * lfsThere; };
    PutInStarts starts = PutInStartsFor(less(s.putBy, s.lfsFirst), less(s.last, s.lfsLast), put, s.stated);
    // Converted back whole before them, the entry only grew by its CRs: what follows is behind it.
    if (times > 0)
        starts.to = qMin(starts.to, s.stated - 1);
    if (put <= 0 || starts.from > starts.to)
        return false;
    *budget -= (times > 0 ? 4 : 2) * rawExtent + 2 * (starts.to - starts.from + 1);
    const qint64 at = FindBytesPutIn(reader, s.data, s.stated, back, s.crc, starts.from, starts.to, times, rawExtent);
    if (at < 0)
        return false;
    Around a;
    a.extent = rawExtent;
    a.times = times;
    a.at = times > 0 ? RawForConvertedBack(reader, s.data, rawExtent, times, at) : at;
    a.put = times > 0 ? RawForConvertedBack(reader, s.data, rawExtent, times, at + put) - a.at : put;
    if (a.at < 0 || a.put <= 0 || (times > 0 && !aroundVerifies(reader, s.data, s.stated, s.crc, a)))
        return false;
    *found = a;
    return true;
}

namespace {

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
    // A header the directory places begins an entry of its own, which no bytes put in reach past:
    // data cut at one lost bytes instead, and behind the stated size one is the last end tried
    // (each try reads all before it, and whole entries behind it would be passed over).
    if (first >= 0 && word == 0x04034b50 && looks.placedAt(data + first))
        return false;
    LfTally lfs(reader, data);
    qint64 lfsFirst = first >= 0 ? lfs.to(first) : 0, lfsLast = lfsFirst;
    // Tried at each record behind the stated size: converted back times times, or as stored.
    const auto tryTo = [&](qint64 record, qint64 lfsHere, int times) {
        const AroundSearch search{data, stated, n.dwCrc32, putBy, lfsFirst, last, lfsLast};
        return TryAround(reader, search, record - data, lfsHere, times, budget, found);
    };
    for (int ends = 0; *budget > 0 && ends < kMostEnds;) {
        // The archive's end is where the last entry's data ends, where nothing follows it.
        const qint64 next = pos > reader.size() ? -1 : nextOwnRecord(reader, looks, pos, reader.size());
        const qint64 record = next >= 0 ? next : pos > reader.size() ? -1 : reader.size();
        if (record < 0)
            return false;
        pos = record + 1;
        const qint64 offset = record - data, lfsHere = lfs.to(offset);
        // The records behind whole entries put in are passed over, however many: only the others
        // count among the few tried.
        const bool behindWhole = offset > stated && last >= 0 && looks.wholeEntryTo(data + last, record);
        *budget -= behindWhole ? offset - last : 0;
        if (offset > stated && !behindWhole) {
            ++ends;
            if (tryTo(record, 0, 0))
                return true;
            for (int times = own ? lfs.times() : 0; times > 0 && *budget > 0; --times) {
                if (tryTo(record, lfsHere, times))
                    return true;
            }
        }
        if (offset > stated && looks.placedAt(record))
            return false;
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
        // Or, where the line ends were converted, to a record right behind it: bytes put in may
        // start there, its tail grown behind them.
        const bool whole = !cut && !grown && n->llSize == stated;
        const bool endsAtNone = whole && !looks.placedAt(data + stated) && !looks.ownRecordAt(data + stated);
        const bool endsAtRecord = whole && looks.converted && !endsAtNone;
        if (!(cut || grown || endsAtNone || endsAtRecord))
            continue;
        budget -= stated;
        if (!cut && reader.crcMatches(data, stated, n->dwCrc32))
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
        EntriesReadElsewhere << olm::EntryLine(QByteArray(n->pEntryName), data,
                                               ReadAroundSaid(a.put, a.at, a.times, stated), olm::EntryPlace::Data);
    }
    return read;
}

void DropMessagesPutIn(BufferedArchiveReader &reader, const std::vector<ReadAround> &extents,
                       std::unordered_set<const MailMLRC *> *dropped)
{
    // The extents come in the order of their bytes put in.
    const auto among = [&extents](qint64 at) {
        const auto after = std::upper_bound(extents.begin(), extents.end(), at,
                                            [](qint64 p, const ReadAround &a) { return p < a.gapFrom; });
        return after == extents.begin() || at >= std::prev(after)->gapTo ? extents.end() : std::prev(after);
    };
    // The messages outside them, by size and CRC-32: one among them with both is their copy, where
    // the one outside verifies (each is checked once).
    const auto key = [](const MailMLRC *r) { return quint64(r->dwEntrySize) << 32 | r->dwCrc32; };
    std::unordered_map<quint64, std::pair<const MailMLRC *, int>> outside;  // verified: -1 not yet, 0, 1
    for (MailMLRC *r = extents.empty() ? nullptr : TmpMlrcPtrStart; r; r = r->pNext)
        if (!r->bDamaged && r->dwCrc32 != 0 && r->dwEntrySize > 0 && among(r->llDataOffset) == extents.end())
            outside.emplace(key(r), std::make_pair(r, -1));
    const auto verifies = [&reader](std::pair<const MailMLRC *, int> &o) {
        if (o.second < 0)
            o.second = o.first->bLineEndsBack
                || reader.crcMatches(o.first->llDataOffset, o.first->dwEntrySize, o.first->dwCrc32);
        return o.second > 0;
    };
    for (MailMLRC *r = extents.empty() ? nullptr : TmpMlrcPtrStart; r; r = r->pNext) {
        const auto in = among(r->llDataOffset);
        auto whole = r->bDamaged || r->dwCrc32 == 0 || in == extents.end() ? outside.end() : outside.find(key(r));
        whole = whole != outside.end() && verifies(whole->second) ? whole : outside.end();
        if (in == extents.end() || (!r->bDamaged && whole == outside.end()) || dropped->count(r))
            continue;
        dropped->insert(r);
        const QString where =
            (r->bDamaged ? QStringLiteral(" among the bytes put into the entry whose data starts at %1 (a copy of a "
                                          "message, cut where the bytes put in end); not kept")
                         : QStringLiteral(" among the bytes put into the entry whose data starts at %1, a whole copy "
                                          "of the message whose data stands at %2; listed once, from there")
                               .arg(whole->second.first->llDataOffset))
                .arg(in->data);
        EntriesReadElsewhere << (r->nNameLength > 0 ? olm::EntryLine(
                                     reader.bytes(r->llNameOffset, r->nNameLength), r->llDataOffset,
                                     QStringLiteral(": its text stands") + where, olm::EntryPlace::Data)
                                                    : QStringLiteral("Archive offsets %1 to %2: the text of a message")
                                                          .arg(r->llDataOffset)
                                                          .arg(r->llDataOffset + r->dwDataLength)
                                         + where);
    }
}
