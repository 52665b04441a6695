// Messages into whose data a copy put bytes from elsewhere: their own bytes stand around them.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/BuildQueue.h"
#include "scanner/CentralDirectory.h"
#include "scanner/LineEndCrc.h"
#include "scanner/ScanGlobals.h"
#include "scanner/WellFormed.h"

#include <cstring>
#include <optional>

namespace olm {

namespace {

// Without a directory, the records past a message's stated size tried as the end of bytes put in.
constexpr int kMostMailEnds = 8;

// Whether the text from a message's root at p to end is one whole message: well-formed, no
// element it holds once starting twice, its root closing right at end.
bool WholeMessageTo(BufferedArchiveReader &r, qint64 p, qint64 end)
{
    const QByteArray text = r.bytes(p, end - p);
    const std::string_view view(text.constData(), size_t(text.size()));
    ItemFault fault = CheckItem(view, "<email");
    const size_t closed = fault.closedAt;
    return fault.whole() && KeepBeforeMessageSeam(view, &fault).size() == view.size() && closed != view.npos
        && view.substr(closed) == "</emails>";
}

}  // namespace

qint64 ArchiveWalker::readMailAroundPutIn(const LocalHeader &h, bool endKnown)
{
    const qint64 data = h.dataOffset, stated = h.csize;
    // Each try reads its extent about three times: all of them together, a few reads of the
    // archive. What is spent stays spent.
    const auto spend = [this](qint64 bytes) { return (m_putInWork = qMax<qint64>(0, m_putInWork - bytes)) > 0; };
    if (m_putInWork == 0 || h.method != 0 || h.crc == 0 || stated <= 0 || data < 0)
        return -1;
    const qint64 bound = endKnown ? m_limit : qMin(m_size, data + kMaxEntryText);
    // A record of this archive right at its stated end: nothing was put in, the damage is elsewhere.
    if (!endKnown && stated < bound - data && ownRecordAt(data + stated)
        && (m_reader->u32At(data + stated) == 0x04034b50 || m_reader->u32At(data + stated) == 0x02014b50))
        return -1;
    // XML holds no signature: the records inside the extent lie among the bytes put in, which
    // start at or before the first of them and end past the last. The extent ends at the next
    // record where the directory placed it; else at one of the next few records of this archive,
    // never where the last record inside begins a whole entry of its own.
    qint64 first = -1, last = -1, lastOwn = -1, at = -1, put = 0, scanned = 0;
    int ends = 0;
    // A copy that converted the line ends converted the bytes put in too: its XML declaration's
    // line already ends in CR LF. Its LFs are counted as the records are met.
    std::optional<LfTally> lfs;
    if (m_reader->find("\r\n", 2, data, qMin(bound, data + qMin<qint64>(stated, 64 * 1024))) >= 0)
        lfs.emplace(*m_reader, data);
    qint64 lfsFirst = 0, lfsLast = 0;
    Around around;
    for (qint64 sig = m_reader->find("PK", 2, data, bound); at < 0 && !bStopFlag;
         sig = m_reader->find("PK", 2, sig + 1, bound)) {
        const quint32 word = sig >= 0 ? m_reader->u32At(sig) : 0;
        if (sig >= 0 && word != 0x04034b50 && word != 0x02014b50)
            continue;
        const qint64 record = sig >= 0 ? sig : bound, offset = record - data;
        if (offset > m_putInWork)
            break;
        scanned = offset;
        const qint64 lfsHere = lfs ? lfs->to(offset) : 0;
        const bool end = endKnown ? sig < 0 : offset > stated && (sig < 0 || ownRecordAt(record));
        if (end && last >= 0)
            spend(offset - last);
        // The records behind whole entries put in are passed over, however many: only the others
        // count among the few tried.
        const bool behindWhole = end && lastOwn >= 0 && wholeEntryTo(data + lastOwn, record);
        if (end && !behindWhole && ++ends > kMostMailEnds)
            break;
        // Nor where a header's rest, its head lost, places its data right up to that record: those
        // bytes are its entry's, and a message missing its tail would take them for its own. Its
        // search reads the extent.
        if (end && !behindWhole && spend(offset) && !entryRestEndingAt(data, record)) {
            put = offset - stated;
            const PutInStarts starts = PutInStartsFor(first, last, put, stated);
            const qint64 cost = 3 * offset + 2 * (starts.to - starts.from + 1);
            // A text a copy only grew by a CR at each LF is read converted back, not so.
            // Converted back whole up to a record, nothing was put in: later records end other
            // entries, whose last bytes may well be the same as its own.
            if (lfs && grewByLineEnds(data, data + stated, record))
                break;
            if (starts.from <= starts.to && cost <= m_putInWork) {
                m_putInWork -= cost;
                at = FindBytesPutIn(*m_reader, data, stated, offset, h.crc, starts.from, starts.to);
            }
            const AroundSearch search{data, stated, h.crc, first, lfsFirst, last, lfsLast};
            for (int times = lfs ? lfs->times() : 0; at < 0 && times > 0 && m_putInWork > 0; --times) {
                if (TryAround(*m_reader, search, offset, lfsHere, times, &m_putInWork, &around))
                    at = around.at, put = around.put;
                m_putInWork = qMax<qint64>(0, m_putInWork);
            }
        }
        if (sig < 0)
            break;
        lfsFirst = first < 0 ? lfsHere : lfsFirst;
        first = first < 0 ? offset : first;
        last = offset;
        lfsLast = lfsHere;
        // Records of a zip held in an attachment put in are no entries of this archive's.
        lastOwn = end || ownRecordAt(record) ? offset : lastOwn;
    }
    // The search for signatures read up to the last record looked at.
    spend(scanned);
    if (at < 0)
        return -1;
    LocalHeader own = h;
    own.usize = own.csize = stated;
    const qint64 extentEnd = around.times > 0 ? data + around.extent : data + stated + put;
    m_putIn = {at, put, around.times > 0 ? around.extent - put : 0};
    dispatchEntry(own, extentEnd);
    m_putIn = {};
    m_mailPutIn.insert(h.nameOffset, {data + at, put});
    m_extentEnd = qMax(m_extentEnd, extentEnd);
    readMailCopiesPutIn(data + at, data + at + put, extentEnd);
    EntriesReadElsewhere << EntryLine(h.name, data, ReadAroundSaid(put, at, around.times, stated), EntryPlace::Data);
    return extentEnd;
}

bool ArchiveWalker::wholeEntryTo(qint64 header, qint64 end)
{
    // A copied stretch of an archive's tail holds its directory and end records too: whole records
    // of them, one behind another (behind the last whole entry), end where the next begins.
    const auto directoryTo = [this, end](qint64 at) {
        for (qint64 size = 0; at < end; at += size) {
            const quint32 sig = end - at >= 22 ? m_reader->u32At(at) : 0;
            if (sig == kCentralHeaderSig && end - at >= 46)
                size = 46 + m_reader->u16At(at + 28) + m_reader->u16At(at + 30) + m_reader->u16At(at + 32);
            else if (sig == 0x06064B50 && end - at >= 12)  // the ZIP64 end record: its size past that field
                size = qBound<qint64>(12, 12 + qint64(m_reader->u32At(at + 4)), end - at + 1);
            else if (sig == 0x07064B50)  // its locator
                size = 20;
            else if (sig == kEndRecordSig)
                size = 22 + m_reader->u16At(at + 20);
            else
                return false;
        }
        return at == end;
    };
    if (m_reader->u32At(header) == kCentralHeaderSig)
        return directoryTo(header);
    LocalHeader h;
    if (!readLocalHeader(header, &h) || h.method != 0 || h.csize < 0 || h.csize > end - h.dataOffset)
        return false;
    const qint64 dataEnd = h.dataOffset + h.csize;
    if (dataEnd == end || (m_reader->u32At(dataEnd) == kCentralHeaderSig && directoryTo(dataEnd)))
        return m_reader->crcMatches(h.dataOffset, h.csize, h.crc);
    // A copy that converted the line ends grew it by a CR at each LF: converted back, it verifies.
    return h.crc != 0 && timesConverted(*m_reader, h.dataOffset, end - h.dataOffset, h.crc, h.csize).times > 0;
}

// Bytes put in are copied from elsewhere, and may hold a message's whole entry where the message's
// own is damaged. Each is read; the settling of equal entries keeps one whole copy of each message.
// Or they are no copy: the entry's tail was lost with the next message's header, and the text
// read around them is that message's tail, the same bytes as its own. That message runs from its
// root among them to the extent's end as one whole message, where a copy's text joined to this
// entry's tail would break at the joint.
void ArchiveWalker::readMailCopiesPutIn(qint64 from, qint64 to, qint64 end)
{
    // Its root, or its one item where bytes of its root were lost too.
    qint64 p = end > to ? m_reader->find("<emails ", 8, from, to) : -1;
    p = end > to && p < 0 ? m_reader->find("<email ", 7, from, to) : p;
    const char sig[4] = {'P', 'K', 3, 4};
    LocalHeader copy;
    // A message header standing before that root among them names its CRC-32: a copy's text, cut
    // inside an element and joined to this entry's tail there, still reads as one message.
    qint64 header = -1;
    for (qint64 at = p > from ? m_reader->find(sig, 4, from, p) : -1; at >= 0; at = m_reader->find(sig, 4, at + 1, p))
        header = at;
    const bool named = header >= 0 && readLocalHeader(header, &copy) && copy.crc != 0
        && classifyEntry(copy.name) == EntryRole::Message;
    if (p >= 0 && WholeMessageTo(*m_reader, p, end) && (!named || m_reader->crcMatches(p, end - p, copy.crc)))
        recoverBlock(p);
    for (qint64 at = m_reader->find(sig, 4, from, to); at >= 0 && !bStopFlag; at = m_reader->find(sig, 4, at + 1, to)) {
        if (!readLocalHeader(at, &copy) || copy.method != 0 || copy.crc == 0 || copy.csize <= 0
            || copy.csize > to - copy.dataOffset || classifyEntry(copy.name) != EntryRole::Message)
            continue;
        // Headers that each claim the rest of the bytes would cost their square: each check is spent.
        if (copy.csize > m_putInWork)
            break;
        m_putInWork -= copy.csize;
        if (!m_reader->crcMatches(copy.dataOffset, copy.csize, copy.crc))
            continue;
        dispatchEntry(copy, copy.dataOffset + copy.csize);
        at = copy.dataOffset + copy.csize - 1;
    }
}

qint64 ArchiveWalker::readTextAround(qint64 data, qint64 want)
{
    freeText();
    char *text = m_text = m_builders->takeText(want);
    if (!text)
        return 0;
    const qint64 head = qMin(m_putIn.at, want);
    qint64 len = qMax<qint64>(0, m_reader->read(data, text, head));
    if (len == head && want > head)
        len += qMax<qint64>(0, m_reader->read(data + head + m_putIn.size, text + head, want - head));
    text[len] = '\0';
    m_textNul = memchr(text, 0, size_t(len)) ? 1 : 0;
    return len;
}

void ArchiveWalker::placeMailPutIn()
{
    if (m_mailPutIn.isEmpty())
        return;
    for (MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
        if (r->llNameOffset <= 0)
            continue;
        if (const auto it = m_mailPutIn.constFind(r->llNameOffset); it != m_mailPutIn.constEnd()) {
            r->llPutInAt = it->at;
            r->dwPutInSize = it->size;
        }
    }
}

}  // namespace olm
