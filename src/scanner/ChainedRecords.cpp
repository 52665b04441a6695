// A directory's records read by their fields, and an intact directory of many records read on
// several threads: most of its cost is memory first touched (each record and its name), which
// the threads share out.

#include "platform/ArchiveSource.h"
#include "platform/FreedMemory.h"
#include "platform/LineEndsBack.h"
#include "platform/WorkerGlobals.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"

#include <atomic>
#include <thread>

namespace olm {

namespace {

// Below this many records one thread reads the directory in a few milliseconds.
constexpr qint64 kChainedMin = 32768;
constexpr int kChainedThreads = 8;

// The ZIP64 extra record's values, in their fixed order, for the fields the record marks.
void applyZip64Extra(BufferedArchiveReader &r, qint64 at, qint64 end, CentralEntry *e, bool uWanted, bool cWanted,
                     bool oWanted)
{
    while (at + 4 <= end) {
        const quint16 id = r.u16At(at);
        const quint16 len = r.u16At(at + 2);
        if (at + 4 + len > end)
            return;
        if (id == 0x0001) {
            qint64 p = at + 4;
            const qint64 stop = p + len;
            if (uWanted && p + 8 <= stop) {
                e->usize = r.i64At(p);
                p += 8;
            }
            if (cWanted && p + 8 <= stop) {
                e->csize = r.i64At(p);
                p += 8;
            }
            if (oWanted && p + 8 <= stop)
                e->headerOffset = r.i64At(p);
            return;
        }
        at += 4 + len;
    }
}

}  // namespace

bool readRecordFields(BufferedArchiveReader &r, qint64 fields, bool head, const uchar *joined, CentralEntry &e)
{
    const auto u16 = [&](int k) { return joined ? quint16(joined[k] | joined[k + 1] << 8) : r.u16At(fields + k); };
    const auto u32 = [&](int k) { return joined ? quint32(u16(k) | quint32(u16(k + 2)) << 16) : r.u32At(fields + k); };
    const quint16 n = u16(28);
    const quint16 m = u16(30);
    e.method = head ? u16(10) : 0;
    e.crc = u32(16);
    const quint32 c32 = u32(20);
    const quint32 u32v = u32(24);
    const quint32 o32 = u32(42);
    e.csize = c32;
    e.usize = u32v;
    e.headerOffset = o32;
    applyZip64Extra(r, fields + kCentralRecordSize + n, fields + kCentralRecordSize + n + m, &e, u32v == kAll32,
                    c32 == kAll32, o32 == kAll32);
    e.nameLength = n;
    e.nameOffset = fields + kCentralRecordSize;
    e.name.resize(n);
    return r.read(e.nameOffset, e.name.data(), n) == n;
}

bool convertedRecord(BufferedArchiveReader &r, qint64 at, qint64 next, CentralEntry &e)
{
    // An exporter's record with its name and ZIP64 extra is a few hundred bytes.
    if (next - at <= kCentralRecordSize || next - at > 4096)
        return false;
    QByteArray raw(int(next - at), Qt::Uninitialized);
    if (r.read(at, raw.data(), raw.size()) != raw.size() || !raw.contains("\r\n"))
        return false;
    for (int times = 1; times <= LineEndsBack::kMaxTimes; ++times) {
        const QByteArray back = ConvertedBack(raw, times);
        const auto f = reinterpret_cast<const uchar *>(back.constData());
        const auto u16 = [&](int k) { return quint16(f[k] | f[k + 1] << 8); };
        const auto u32 = [&](int k) { return quint32(u16(k)) | quint32(u16(k + 2)) << 16; };
        const auto i64 = [&](int k) { return qint64(quint64(u32(k)) | quint64(u32(k + 4)) << 32); };
        if (back.size() < kCentralRecordSize + 14)
            continue;
        const int n = u16(28), m = u16(30);
        const QByteArray head = back.mid(kCentralRecordSize, 14);
        if (back.size() != kCentralRecordSize + n + m + u16(32) || (!archiveName(head) && head != "Categories.xml"))
            continue;
        uchar fields[kCentralRecordSize];
        const int taken = ConvertedBackTaken(reinterpret_cast<const uchar *>(raw.constData()), raw.size(), times,
                                             fields, kCentralRecordSize);
        e = CentralEntry{};
        e.method = u16(10);
        e.crc = u32(16);
        e.csize = u32(20);
        e.usize = u32(24);
        e.headerOffset = u32(42);
        // Sizes and offset the 32-bit fields leave to the ZIP64 record, in its order.
        for (int x = kCentralRecordSize + n; x + 4 <= kCentralRecordSize + n + m;) {
            const int id = u16(x), len = u16(x + 2);
            if (x + 4 + len > kCentralRecordSize + n + m)
                break;
            if (id == 0x0001) {
                int p = x + 4;
                for (qint64 *value : {&e.usize, &e.csize, &e.headerOffset}) {
                    if (*value == kAll32 && p + 8 <= x + 4 + len)
                        *value = i64(p), p += 8;
                }
                break;
            }
            x += 4 + len;
        }
        e.nameLength = quint16(n);
        e.nameOffset = at + taken;
        e.name = back.mid(kCentralRecordSize, n);
        return true;
    }
    return false;
}

bool recordOutside(const CentralEntry &e, qint64 cdOffset)
{
    return e.headerOffset < 0 || e.headerOffset > cdOffset - 30 - e.nameLength || e.csize < 0 || e.usize < 0;
}

bool CentralDirectory::parseChained(ArchiveSource &source, qint64 cdOffset, qint64 cdSize, qint64 count, int threads)
{
    if (threads < 2 || count < kChainedMin || m_shift != 0 || m_sizeDamaged)
        return false;
    const qint64 limit = cdOffset + cdSize;
    // Each record's lengths lead to the next: one pass finds every record's place, and only a
    // directory whose records all lead, one by one, from its start to its end is taken here.
    std::vector<qint64> starts;
    {
        BufferedArchiveReader r(source);
        qint64 at = cdOffset;
        while (at != limit) {
            if (qint64(starts.size()) >= count || at + kCentralRecordSize > limit || r.u32At(at) != kCentralHeaderSig
                || bStopFlag)
                return false;
            starts.push_back(at);
            at += kCentralRecordSize + r.u16At(at + 28) + r.u16At(at + 30) + r.u16At(at + 32);
        }
    }
    if (qint64(starts.size()) != count)
        return false;
    const size_t n = starts.size();
    const int parts = int(qMin<qint64>(qMin(threads, kChainedThreads), count / (kChainedMin / 4)));
    m_entries.reserve(n);
    // The records' memory is touched first by the threads, a part each, not here one page at a time.
    std::vector<std::thread> workers;
    const auto slice = [&](int k) { return n * size_t(k) / size_t(parts); };
    char *const store = reinterpret_cast<char *>(m_entries.data());
    for (int k = 0; k < parts; ++k) {
        workers.emplace_back([&, k] {
            MakePagesResident(store + slice(k) * sizeof(CentralEntry),
                              (slice(k + 1) - slice(k)) * sizeof(CentralEntry));
        });
    }
    for (std::thread &t : workers)
        t.join();
    workers.clear();
    m_entries.resize(n);
    std::atomic<bool> failed{false};
    for (int k = 0; k < parts; ++k) {
        workers.emplace_back([&, k] {
            BufferedArchiveReader r(source);
            for (size_t i = slice(k); i < slice(k + 1) && !failed.load(std::memory_order_relaxed); ++i) {
                CentralEntry &e = m_entries[i];
                if (!readRecordFields(r, starts[i], true, nullptr, e) || bStopFlag)
                    failed = true;
                e.dropped = recordOutside(e, cdOffset);
            }
        });
    }
    for (std::thread &t : workers)
        t.join();
    if (failed) {
        // A read error or a stop: the one-thread read says what it can of each record.
        m_entries.clear();
        return false;
    }
    m_firstRecord = cdOffset;
    m_complete = true;
    m_namesOnThreads = true;
    return true;
}

}  // namespace olm
