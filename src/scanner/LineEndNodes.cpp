// Entries of an archive whose line ends a copy converted (every LF written as CR LF, once or
// twice): each grew by its LFs, and the walk keeps it whole at its grown length. Converted back,
// such bytes have their CRC-32 again; a save then writes the entry as it was stored.

#include "scanner/ArchiveWalk.h"

#include "platform/Crc32.h"
#include "platform/LineEndsBack.h"
#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/BytesPutIn.h"
#include "scanner/CentralDirectory.h"
#include "scanner/LineEndCrc.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cstring>

namespace olm {

namespace {

// The raw bytes from offset on, within extent, whose line ends converted back times times are
// stated bytes with crc: their count, or 0. Where the next header is damaged no signature marks
// the grown entry's end, and its size converted back tells it.
qint64 rawOfConverted(BufferedArchiveReader &reader, qint64 offset, qint64 extent, qint64 stated, quint32 crc,
                      int times)
{
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray in(int(qBound<qint64>(1, stated, kChunk)), Qt::Uninitialized);
    QByteArray out(in.size() + LineEndsBack::kMaxTimes, Qt::Uninitialized);
    LineEndsBack back(times);
    quint32 got = 0;
    qint64 raw = 0, made = 0;
    // A raw byte gives itself and the CRs held back before it (kMaxTimes at most): fed no more than
    // that many fewer than the bytes still wanted, the bytes made never pass stated, but where the
    // data ends in a CR of its own, which is then not told from the conversion's.
    while (made < stated && !bStopFlag) {
        const qint64 want = stated - made > LineEndsBack::kMaxTimes ? stated - made - LineEndsBack::kMaxTimes : 1;
        const qint64 n = reader.read(offset + raw, in.data(), qMin(qMin(kChunk, want), extent - raw));
        if (n <= 0)
            return 0;
        const qint64 m = back.feed(in.constData(), n, out.data());
        if (m > stated - made)
            return 0;
        got = Crc32Update(got, out.constData(), m);
        made += m;
        raw += n;
    }
    // CRs still held stand behind the data: the next entry's, or bytes put in after it.
    const qint64 held = back.finish(out.data());
    return made == stated && got == crc && !bStopFlag ? raw - held : 0;
}

// The LFs in size bytes at offset, and the fewest CRs right before any of them: a copy that
// converted them times times left at least times before each.
struct LfCount {
    bool read = false;
    qint64 lfs = 0;
    int fewestCrs = LineEndsBack::kMaxTimes + 1;
    // Whether every LF follows times CRs (one at least standing); *back is then the size back.
    bool convertedTimes(qint64 size, int times, qint64 *back) const
    {
        *back = size - times * lfs;
        return read && lfs > 0 && fewestCrs >= times;
    }
};

LfCount countLfs(BufferedArchiveReader &reader, qint64 offset, qint64 size)
{
    constexpr qint64 kChunk = 256 * 1024;
    QByteArray in(int(qMin(size, kChunk)), Qt::Uninitialized);
    LfCount count;
    int crs = 0;  // CRs right before the byte looked at
    for (qint64 done = 0; done < size;) {
        if (bStopFlag)
            return {};
        const qint64 n = reader.read(offset + done, in.data(), qMin(kChunk, size - done));
        if (n <= 0)
            return {};
        for (qint64 i = 0; i < n; ++i) {
            const char c = in[int(i)];
            if (c == '\n') {
                ++count.lfs;
                count.fewestCrs = qMin(count.fewestCrs, crs);
            }
            crs = c == '\r' ? crs + 1 : 0;
        }
        done += n;
    }
    count.read = true;
    return count;
}

// Store items whose every LF shows the conversion: read converted back, also where their store
// copy did not verify for other damage. The bytes read are charged to budget.
template <typename Record>
void convertItems(BufferedArchiveReader &reader, Record *head, int times, qint64 *budget)
{
    for (Record *r = head; r && !bStopFlag; r = r->pNext) {
        qint64 back = 0;
        const qint64 length = r->dwItemLength;
        if (r->bLineEndsBack || length == 0 || (r->llItemOffset < 0) || length > *budget)
            continue;
        *budget -= length;
        if (countLfs(reader, r->llItemOffset, length).convertedTimes(length, times, &back))
            r->bLineEndsBack = quint8(times);
    }
}

}  // namespace

Converted timesConverted(BufferedArchiveReader &reader, qint64 offset, qint64 size, quint32 crc, qint64 stated)
{
    constexpr qint64 kChunk = 256 * 1024;
    QByteArray in(int(qMin(size, kChunk)), Qt::Uninitialized);
    QByteArray out(in.size() + LineEndsBack::kMaxTimes, Qt::Uninitialized);
    LineEndsBack back[2] = {LineEndsBack(1), LineEndsBack(2)};
    quint32 asStored = 0, converted[2] = {0, 0};
    qint64 sizes[2] = {0, 0};
    bool cr = false;
    for (qint64 done = 0; done < size;) {
        if (bStopFlag)
            return {};
        const qint64 n = reader.read(offset + done, in.data(), qMin(kChunk, size - done));
        if (n <= 0)
            return {};
        asStored = Crc32Update(asStored, in.constData(), n);
        cr = cr || memchr(in.constData(), '\r', size_t(n));
        for (int k = 0; k < 2; ++k) {
            const qint64 m = back[k].feed(in.constData(), n, out.data());
            converted[k] = Crc32Update(converted[k], out.constData(), m);
            sizes[k] += m;
        }
        done += n;
    }
    if (asStored == crc || !cr)
        return {};
    for (int k = 0; k < 2; ++k) {
        const qint64 m = back[k].finish(out.data());
        converted[k] = Crc32Update(converted[k], out.constData(), m);
        sizes[k] += m;
        if (converted[k] == crc && (stated <= 0 || sizes[k] == stated))
            return {k + 1, sizes[k]};
    }
    return {};
}

int ArchiveWalker::convertedTimes(bool withMails) const
{
    int times = 0;
    for (const FileOffsetNode *list : {tmpAtFOStart, tmpCoFOStart, tmpCaFOStart, tmpTaFOStart, tmpNoFOStart}) {
        for (const FileOffsetNode *n = list; n && !times; n = n->pNext)
            times = n->bLineEndsBack;
    }
    for (const MailMLRC *r = withMails && m_mailsConverted ? TmpMlrcPtrStart : nullptr; r && !times; r = r->pNext)
        times = r->bLineEndsBack;
    return times;
}

void ArchiveWalker::convertUnchecked()
{
    // Only where entries verified converted back show the archive's copy converted its line
    // ends: a text nothing can check is then taken to have been converted with the rest.
    const int times = convertedTimes();
    if (times == 0)
        return;
    readGrownToNextHeader();
    for (MailMLRC *r = TmpMlrcPtrStart; r && !bStopFlag; r = r->pNext) {
        if (r->dwCrc32 == 0 && !r->bLineEndsBack && !r->bDamaged && r->dwDataLength > 0
            && m_reader->find("\r\n", 2, r->llDataOffset, r->llDataOffset + r->dwDataLength) >= 0)
            r->bLineEndsBack = quint8(times);
    }
    // An attachment read with no CRC-32 (its header's lost): only where each of its LFs shows the
    // conversion, as a text or a zip the copy converted does.
    for (FileOffsetNode *n = tmpAtFOStart; n && !bStopFlag; n = n->pNext) {
        qint64 back = 0;
        if (n->dwCrc32 != 0 || n->bLineEndsBack || n->bCompressed || n->llDataOffset < 0 || n->llSize <= 0
            || n->llSize > m_size - n->llDataOffset
            || !countLfs(*m_reader, n->llDataOffset, n->llSize).convertedTimes(n->llSize, times, &back))
            continue;
        n->bLineEndsBack = quint8(times);
        n->llBackSize = back;
        EntriesReadElsewhere << EntryLine(QByteArray(n->pEntryName ? n->pEntryName : ""), n->llDataOffset,
                                          QStringLiteral(": no CRC-32 of it was found; every LF of it was "
                                                         "written as CR LF, as in the archive's other entries, "
                                                         "and it is read with them converted back (%1 bytes for %2)")
                                              .arg(n->llBackSize)
                                              .arg(n->llSize),
                                          EntryPlace::Data);
    }
    qint64 budget = m_size;
    convertItems(*m_reader, TmpCTRCPtrStart, times, &budget);
    convertItems(*m_reader, TmpCLRCPtrStart, times, &budget);
    convertItems(*m_reader, TmpTSRCPtrStart, times, &budget);
    convertItems(*m_reader, TmpNTRCPtrStart, times, &budget);
}

qint64 ArchiveWalker::grownStoreEnd(const LocalHeader &h, EntryRole role, qint64 end)
{
    // A size that ends at a header is the store's; one that ends where only a record points
    // (its offset from before the growth) may not be.
    if (end >= 0 && m_reader->u32At(end) == kLocalHeaderSig)
        return -1;
    static const char *const closes[] = {"</contacts>", "</appointments>", "</tasks>", "</notes>", "</emails>"};
    const int k = role == EntryRole::Contacts ? 0
        : role == EntryRole::Calendar         ? 1
        : role == EntryRole::Tasks            ? 2
        : role == EntryRole::Notes            ? 3
        : role == EntryRole::Message          ? 4
                                              : -1;
    if (k < 0 || h.method != 0 || h.usize < 16 || h.usize > m_limit - h.dataOffset)
        return -1;
    const int length = int(strlen(closes[k]));
    const qint64 stated = h.dataOffset + h.usize;
    // A converted message holds no header: headers in a row, each stating a size up to the same
    // end, are none, and cost no look there each.
    const char sig[4] = {'P', 'K', 3, 4};
    if (k == 4 && m_reader->find(sig, 4, h.dataOffset, stated) >= 0)
        return -1;
    // The looks far from the walk spend from a few readings of the archive, whatever the headers.
    if (m_grownWork == 0)
        return -1;
    // Growth only moves the close tag on; the next header bounds the text. Looked at far from
    // where the walk reads: apart, so its window stays.
    const qint64 stop = qMin(nextSignature(stated - length, true), m_limit);
    const qint64 close = m_reader->findApart(closes[k], length, stated - length, stop);
    const qint64 grown = close >= 0 && close + length > stated ? close + length : -1;
    m_grownWork =
        qMax<qint64>(0, m_grownWork - 2 * (stop - stated + length) - (k == 4 && grown > 0 ? grown - h.dataOffset : 0));
    // A store runs on over bytes put in; a message only where a copy converted it (its end is
    // often a damaged one's, and what follows another message's).
    return grown > 0 && (k < 4 || grewByLineEnds(h.dataOffset, stated, grown)) ? grown : -1;
}

void ArchiveWalker::readGrownToNextHeader()
{
    // Read at a size that ends at no record (one the directory gave from before the copy grew
    // it), an attachment's bytes run on to the next header. Each once: at most one more read.
    // Entries of a zip inside a lost attachment's data are none of the archive's.
    qint64 budget = m_size;
    for (FileOffsetNode *n = tmpAtFOStart; n && !bStopFlag; n = n->pNext) {
        if (n->dwCrc32 == 0 || n->bLineEndsBack || n->bCompressed || n->llDataOffset < 0
            || n->llSize >= m_size - n->llDataOffset || !n->pEntryName
            || !archiveName(QByteArray::fromRawData(n->pEntryName, int(strlen(n->pEntryName)))))
            continue;
        // Looked at after the walk, far from where its window stands: read apart.
        const qint64 end = n->llDataOffset + n->llSize;
        if (m_central->recordAt(end, *m_reader, true) != CentralDirectory::RecordHere::None)
            continue;
        const qint64 extent = nextSignature(end) - n->llDataOffset;
        if (extent > budget)
            continue;
        budget -= extent;
        if (markLineEndsBack(n, extent, n->dwCrc32, n->llStatedSize) || n->llStatedSize <= 0)
            continue;
        // The next header's signature damaged, the bytes up to the one after it are more than the
        // entry: the bytes its stated size takes, converted back, are it where they verify.
        for (int times = 1; times <= LineEndsBack::kMaxTimes && extent <= budget; ++times) {
            budget -= extent;
            const qint64 raw = rawOfConverted(*m_reader, n->llDataOffset, extent, n->llStatedSize, n->dwCrc32, times);
            if (raw > 0 && raw < extent && markLineEndsBack(n, raw, n->dwCrc32, n->llStatedSize))
                break;
        }
    }
}

bool ArchiveWalker::grewByLineEnds(qint64 data, qint64 stated, qint64 end)
{
    // A copy that converted the text put one CR (or two) before each of its LFs, and nothing else:
    // bytes of another entry behind a damaged one's end do not read back to its size.
    const LfCount count = countLfs(*m_reader, data, end - data);
    for (int times = 1; times <= LineEndsBack::kMaxTimes; ++times) {
        qint64 back = 0;
        if (count.convertedTimes(end - data, times, &back) && back == stated - data)
            return true;
    }
    return false;
}

bool ArchiveWalker::markLineEndsBack(FileOffsetNode *n, qint64 extent, quint32 crc, qint64 stated)
{
    const Converted back = timesConverted(*m_reader, n->llDataOffset, extent, crc, stated);
    if (back.times == 0)
        return false;
    n->llSize = extent;
    n->dwCrc32 = crc;
    n->bLineEndsBack = quint8(back.times);
    n->llBackSize = back.size;
    // Verified whole: no neighbour's bytes are in it.
    n->bSizeCut = 0;
    EntriesReadElsewhere << EntryLine(QByteArray(n->pEntryName ? n->pEntryName : ""), n->llDataOffset,
                                      QStringLiteral(": its line ends were converted (LF written as CR LF, "
                                                     "%1); read with them converted back (%2 bytes for %3), "
                                                     "its CRC-32 verifies")
                                          .arg(back.times == 1 ? QStringLiteral("once") : QStringLiteral("twice"))
                                          .arg(n->llBackSize)
                                          .arg(n->llSize),
                                      EntryPlace::Data);
    return true;
}

void ArchiveWalker::readLineEndsBack()
{
    // Only attachments whose bytes run on past their stated size are looked at (kept longer, or
    // the next entry found behind their size's end), each once: the check costs at most one more
    // read of the archive's bytes.
    qint64 budget = m_size;
    for (FileOffsetNode *n = tmpAtFOStart; n && !bStopFlag; n = n->pNext) {
        const qint64 extent = qMax(n->llSize, n->llReach);
        if (n->bCompressed || n->dwCrc32 == 0 || extent <= n->llStatedSize || n->llDataOffset < 0
            || extent > m_size - n->llDataOffset || extent > budget)
            continue;
        budget -= extent;
        markLineEndsBack(n, extent, n->dwCrc32, n->llStatedSize);
    }
    // A store the walk read past its stated size (to its close tag, as a copy that converted the
    // line ends grows it) is whole where converted back it verifies: its items are read so.
    for (FileOffsetNode *list : {tmpCoFOStart, tmpCaFOStart, tmpTaFOStart, tmpNoFOStart}) {
        for (FileOffsetNode *n = list; n && !bStopFlag; n = n->pNext) {
            if (n->bCompressed || n->dwCrc32 == 0 || n->bLineEndsBack || n->llStatedSize <= 0
                || n->llSize <= n->llStatedSize || n->llDataOffset < 0 || n->llSize > m_size - n->llDataOffset
                || n->llSize > budget)
                continue;
            budget -= n->llSize;
            markLineEndsBack(n, n->llSize, n->dwCrc32, n->llStatedSize);
        }
    }
    const auto placed = [this](qint64 pos) {
        return m_central->startsAt(pos) || (m_central->found() && pos == m_central->start());
    };
    m_readAround = ReadAroundBytesPutIn(*m_reader,
                                        {[this](qint64 pos) { return ownRecordAt(pos); }, placed,
                                         [this](qint64 header, qint64 end) { return wholeEntryTo(header, end); },
                                         convertedTimes(false) > 0});
    std::sort(m_readAround.begin(), m_readAround.end(),
              [](const ReadAround &a, const ReadAround &b) { return a.gapFrom < b.gapFrom; });
    dropAttachmentsInside();
}

}  // namespace olm
