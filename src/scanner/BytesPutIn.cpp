#include "scanner/BytesPutIn.h"

#include "platform/WorkerGlobals.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/EntryNames.h"
#include "scanner/ScanGlobals.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>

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

// The bytes of [pos, end) one at a time, read in chunks.
class ByteCursor {
public:
    ByteCursor(BufferedArchiveReader &reader, qint64 pos, qint64 end) : m_reader(reader), m_pos(pos), m_end(end) {}
    // The next byte, or -1 where the archive ends first or the scan is stopped.
    int next()
    {
        if (m_at == m_chunk.size()) {
            const qint64 want = qMin<qint64>(kChunk, m_end - m_pos);
            if (want <= 0 || bStopFlag)
                return -1;
            m_chunk.resize(int(want));
            if (m_reader.read(m_pos, m_chunk.data(), want) != want)
                return -1;
            m_pos += want;
            m_at = 0;
        }
        return uchar(m_chunk[m_at++]);
    }

private:
    static constexpr qint64 kChunk = 64 * 1024;
    BufferedArchiveReader &m_reader;
    qint64 m_pos, m_end;
    QByteArray m_chunk;
    int m_at = 0;
};

}  // namespace

qint64 FindBytesPutIn(BufferedArchiveReader &reader, qint64 data, qint64 stated, qint64 extent, quint32 crc,
                      qint64 from, qint64 to)
{
    const qint64 put = extent - stated;
    from = qMax<qint64>(0, from);
    to = qMin(to, stated);
    if (put <= 0 || stated <= 0 || from > to || data < 0 || extent > reader.size() - data)
        return -1;
    // The register over the whole extent, and at the two places the first start tried joins.
    quint32 reg = 0xFFFFFFFFu, head = 0, tail = 0;
    ByteCursor all(reader, data, data + extent);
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
    ByteCursor heads(reader, data + from, data + to), tails(reader, data + from + put, data + to + put);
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

// Where n's bytes stand around bytes put in: the start and count of those, false where none verifies.
bool findAround(BufferedArchiveReader &reader, const RecordLooks &looks, const FileOffsetNode &n, qint64 *budget,
                qint64 *at, qint64 *put)
{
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
    for (int ends = 0; *budget > 0 && ends < kMostEnds;) {
        // The archive's end is where the last entry's data ends, where nothing follows it.
        const qint64 found = pos > reader.size() ? -1 : nextOwnRecord(reader, looks, pos, reader.size());
        const qint64 record = found >= 0 ? found : pos > reader.size() ? -1 : reader.size();
        if (record < 0)
            return false;
        pos = record + 1;
        const qint64 offset = record - data;
        if (offset > stated) {
            ++ends;
            *put = offset - stated;
            const PutInStarts starts = PutInStartsFor(putBy, last, *put, stated);
            if (starts.from <= starts.to && !(last >= 0 && looks.wholeEntryTo(data + last, record))) {
                *budget -= 2 * offset + 2 * (starts.to - starts.from + 1);
                *at = FindBytesPutIn(reader, data, stated, offset, n.dwCrc32, starts.from, starts.to);
                if (*at >= 0)
                    return true;
            }
        }
        first = first < 0 ? offset : first;
        last = offset;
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
            || stated >= reader.size() - data || !(cut || grown))
            continue;
        budget -= stated;
        if (grown && reader.crcMatches(data, stated, n->dwCrc32))
            continue;
        qint64 at = -1, put = 0;
        if (!findAround(reader, looks, *n, &budget, &at, &put))
            continue;
        takeBackLines(*n, data + at + put, data + stated + put);
        n->llSize = stated;
        n->llGapAt = at;
        n->llGapSize = put;
        read.push_back({data, data + at, data + at + put, data + stated + put});
        n->bSizeCut = 0;
        n->llReach = 0;
        EntriesReadElsewhere << olm::EntryLine(QByteArray(n->pEntryName), data,
                                               QStringLiteral(": %1 bytes from elsewhere were put into its data, "
                                                              "%2 bytes into it; read around them, its CRC-32 verifies")
                                                   .arg(put)
                                                   .arg(at),
                                               olm::EntryPlace::Data);
    }
    return read;
}
