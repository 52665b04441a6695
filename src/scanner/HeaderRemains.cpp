// What stands of a header whose entry was placed by its data: the name it still holds, where the
// bytes left of it begin when it lost its start, and where its data starts when it was lost whole.
// Only entries whose records no longer point at their headers come here.

#include "scanner/CentralDirectory.h"

#include "platform/Crc32.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cstring>

namespace olm {

qint64 CentralDirectory::lostHeadEnd(const CentralEntry &e, qint64 header, qint64 name, qint64 d, qint64 previous,
                                     BufferedArchiveReader &r) const
{
    // A header that lost its start with the bytes before it: what is left of it starts where the
    // fields its record gives stand, back from its name (extra and name length, sizes, CRC-32).
    // The bytes before are the damaged entry's (a store's last items), not the header's.
    if (header < 0 || r.u32At(header) == kLocalHeaderSig)
        return header;
    if (name < 0)
        return nameTailStart(e, header, d, r);
    if (name < 30 || header > name - 30)
        return header;
    uchar h[30];
    if (r.read(name - 30, h, 30) != 30)
        return header;
    const bool methodFits = quint16(h[8] | h[9] << 8) == e.method;
    const uchar sig[4] = {'P', 'K', 3, 4};
    int sigBytes = 0;
    for (int i = 0; i < 4; ++i)
        sigBytes += h[i] == sig[i];
    // Its method where the record says and most of its signature: the header stands whole, a few
    // of its bytes damaged in place.
    if (methodFits && sigBytes >= 2)
        return header;
    const quint64 extra = quint64(d - name - e.nameLength);
    const auto fits = [&](int i) {
        const int shift = 8 * ((i - 14) % 4);
        if (i < 18)
            return h[i] == uchar(e.crc >> shift);
        if (i < 26)
            return h[i] == 0xFF || h[i] == uchar(quint64(e.csize) >> shift);
        return h[i] == uchar((i < 28 ? quint64(e.nameLength) : extra) >> (8 * (i % 2)));
    };
    int kept = 0;
    while (kept < 16 && fits(29 - kept))
        ++kept;
    // The time and date are no record's to check: a method that agrees too keeps all but the
    // signature.
    if (kept == 16 && methodFits)
        kept = 26;
    // All but the signature where the record itself puts the header: it was overwritten in
    // place, not lost with the bytes before (those would have moved the name back).
    if (kept == 26 && e.headerOffset == name - 30)
        return name - 30;
    // The entry before whose data ends inside the 30 bytes before the name, its CRC-32 holding,
    // ends where what is left of the header starts: its record may be damaged, its header whole.
    if (const qint64 end = dataBehindEnd(previous, name - 30, name, r); end >= 0)
        return end;
    // A text holds no NUL: one before what fits is a header field in place, damaged, not lost.
    if (memchr(h, 0, size_t(30 - kept)))
        return header;
    return name - kept;
}

qint64 CentralDirectory::dataBehindEnd(qint64 previous, qint64 from, qint64 to, BufferedArchiveReader &r) const
{
    // Every byte from that header on is read: spent from the search budget before the first.
    char tail[64];
    if (previous < 0 || previous >= from || to - from > qint64(sizeof tail) || !spend(to - previous)
        || r.u32At(previous) != kLocalHeaderSig || r.u16At(previous + 8) != 0)
        return -1;
    const quint32 stated = r.u32At(previous + 14);
    const qint64 data = previous + 30 + r.u16At(previous + 26) + r.u16At(previous + 28);
    quint32 crc = 0;
    if (stated == 0 || data >= from || !r.crcOver(data, from - data, &crc)
        || r.read(from, tail, to - from) != to - from)
        return -1;
    // Each end in turn, by one byte more of the CRC-32.
    for (qint64 end = from; end < to; ++end) {
        if (crc == stated)
            return end;
        crc = Crc32Update(crc, tail + (end - from), 1);
    }
    return crc == stated ? to : -1;
}

qint64 CentralDirectory::nameTailStart(const CentralEntry &e, qint64 header, qint64 d, BufferedArchiveReader &r) const
{
    // Without its name the header lost its name's head too: its rest stands before the extra,
    // which holds no more than a ZIP64 record and a few bytes put in.
    constexpr int kSuffix = 12;
    constexpr int kExtraBytes = 64;
    // The name as kept: one cut at a NUL is shorter than its length says.
    const int n = int(e.name.size());
    const qint64 from = qMax(header, d - n - kExtraBytes);
    if (n <= kSuffix || d - from < kSuffix)
        return header;
    QByteArray bytes(int(d - from), Qt::Uninitialized);
    if (r.read(from, bytes.data(), bytes.size()) != bytes.size())
        return header;
    const int end = bytes.lastIndexOf(e.name.right(kSuffix));
    if (end < 0)
        return header;
    int tail = kSuffix;
    while (tail < n && end + kSuffix - tail - 1 >= 0 && bytes.at(end + kSuffix - tail - 1) == e.name.at(n - tail - 1))
        ++tail;
    // A name that stands whole was lost elsewhere: no bytes of its head were.
    return tail < n ? from + end + kSuffix - tail : header;
}

bool CentralDirectory::sharesStem(size_t i, const QByteArray &name) const
{
    // A message's attachments share its id up to their numbers, and messages their stem: a
    // record beside it that holds the same shows which of two names a damaged byte changed.
    const int underscore = name.lastIndexOf('_');
    if (underscore <= name.lastIndexOf('/') + 1)
        return false;
    const QByteArray stem = name.left(underscore + 1);
    for (size_t j : {i - 2, i - 1, i + 1, i + 2}) {
        if (j < m_entries.size() && m_entries[j].name.startsWith(stem))
            return true;
    }
    return false;
}

namespace {

bool bytesPutInto(const QByteArray &damaged, const QByteArray &name)
{
    // Bytes put into a record's name, its length kept: the name up to a place, then the bytes put
    // in, then the rest of the name less as many bytes at its end. A writer never names two
    // entries so. Some of the rest must stand to tell it from a name whose end was changed.
    constexpr int kPut = 16;
    constexpr int kRestKept = 4;
    if (damaged.size() != name.size())
        return false;
    int head = 0;
    while (head < name.size() && damaged[head] == name[head])
        ++head;
    for (int put = 1; put <= kPut && head + put + kRestKept <= name.size(); ++put) {
        if (damaged.mid(head + put) == name.mid(head, name.size() - head - put))
            return true;
    }
    return false;
}

}  // namespace

bool CentralDirectory::fitsFolder(size_t i, const QByteArray &name) const
{
    // An entry stands among its folder's entries: the records beside it share its folder. An
    // attachment's are its message and the next one, of the mail folder its own lies in.
    const int attachments = name.lastIndexOf(kAttachmentsFolder);
    const int slash = attachments > 0 && name.indexOf('/', attachments + kAttachmentsFolder.size()) < 0
        ? attachments - 1
        : name.lastIndexOf('/');
    if (slash <= 0)
        return false;
    const QByteArray folder = name.left(slash + 1);
    for (size_t j : {i - 1, i + 1}) {
        if (j < m_entries.size() && m_entries[j].name.startsWith(folder))
            return true;
    }
    return false;
}

void CentralDirectory::takeHeaderName(CentralEntry &e, qint64 header, qint64 d, BufferedArchiveReader &r, bool anyName)
{
    // The record's name stands nowhere near: its own bytes may be the damaged ones. A header
    // whose fixed fields agree with the record and whose name and extra end where the verified
    // data starts is whole; its name is taken where it fits the archive and the record's does not.
    if (header < 0 || r.u32At(header) != kLocalHeaderSig || r.u32At(header + 14) != e.crc)
        return;
    const quint16 length = r.u16At(header + 26);
    if (length == 0 || header + 30 + length + r.u16At(header + 28) != d)
        return;
    // A size of all ones is in the header's ZIP64 extra.
    const quint32 size = r.u32At(header + 18);
    if (size != 0xFFFFFFFFu && size != quint32(e.csize))
        return;
    QByteArray own(length, Qt::Uninitialized);
    if (r.read(header + 30, own.data(), own.size()) != own.size() || own == e.name || own.contains('\0')
        || !validUtf8(own))
        return;
    // Names of two lengths, one the other's head: the record's length is the damaged field (the
    // header's name and extra end where the verified data starts), its name's rest read as its extra.
    const bool lengthDamaged = length != e.nameLength && (own.startsWith(e.name) || e.name.startsWith(own));
    if (length != e.nameLength ? !lengthDamaged : !anyName)
        return;
    const size_t i = size_t(&e - m_entries.data());
    const bool ownFits = fitsFolder(i, own), recordFits = fitsFolder(i, e.name);
    const bool ownMessage = classifyEntry(own) == EntryRole::Message;
    // A record's name that is no UTF-8 had a byte damaged: the writer writes none such; nor did
    // one the records beside it do not share a stem with where the header's does.
    const bool ownStem = sharesStem(i, own) && !sharesStem(i, e.name);
    // An attachment's neighbours are its message and the next one, of the folder above its own:
    // where the record's name holds bytes no name holds, an archive name in the header is taken.
    // So is one that names no kind of entry, where the header's names an attachment: bytes put
    // into the attachments folder's name.
    const bool formless = classifyEntry(e.name) == EntryRole::Attachment && !e.name.endsWith('/')
        && !e.name.endsWith(".xml") && !e.name.contains(kAttachmentsFolder) && own.contains(kAttachmentsFolder);
    // So is one whose file name lost the exporter's number behind its message's id (bytes of a
    // text copied over it) where the header's keeps it.
    const auto numbered = [](const QByteArray &name) { return attachmentNumbered(name, name.lastIndexOf('_')); };
    const bool numberLost =
        e.name.contains(kAttachmentsFolder) && own.contains(kAttachmentsFolder) && numbered(own) && !numbered(e.name);
    const bool recordDamaged = lengthDamaged || !validUtf8(e.name) || hasControlByte(e.name) || formless || numberLost
        || bytesPutInto(e.name, own);
    if ((!ownFits && !(recordDamaged && archiveName(own)))
        || (recordFits && !ownStem && !recordDamaged && (!ownMessage || classifyEntry(e.name) == EntryRole::Message)))
        return;
    EntriesReadElsewhere << EntryLine(
        own, header,
        lengthDamaged ? QStringLiteral(": the central directory gives it a name of %1 bytes, \"%2\"; its local "
                                       "header's name of %3 bytes agrees in all else and ends where its data, whose "
                                       "CRC-32 verifies, starts: read with the local header's name")
                            .arg(e.nameLength)
                            .arg(ReportName(e.name))
                            .arg(length)
                      : QStringLiteral(": the central directory names it \"%1\", a name that stands nowhere else; its "
                                       "local header agrees in all else and its data's CRC-32 verifies: read with the "
                                       "local header's name")
                            .arg(ReportName(e.name)));
    e.name = own;
    e.nameLength = length;
    e.nameOffset = header + 30;
    e.renamed = true;
}

qint64 CentralDirectory::dataBehindName(const CentralEntry &e, qint64 to, BufferedArchiveReader &r) const
{
    // Bytes put into the header's fields moved its name on, and the data with it: the data starts
    // behind the name and the extra the length just before the name gives. Any data, not only a
    // text's: an attachment starts with no tag.
    if (e.nameLength == 0 || e.name.size() != e.nameLength)
        return -1;
    qint64 from = qMax<qint64>(0, e.headerOffset) + 4;
    for (int tries = 0; tries < 4 && from < to; ++tries) {
        const qint64 at = r.find(e.name.constData(), e.nameLength, from, to);
        if (at < 0 || !spend(at - from))
            break;
        const qint64 data = at + e.nameLength + r.u16At(at - 2);
        if (data <= to && searchedCrcMatches(data, e.csize, e.crc, r))
            return data;
        from = at + 1;
    }
    return -1;
}

bool CentralDirectory::headerBeforeData(size_t k, BufferedArchiveReader &r)
{
    constexpr qint64 kHeaderReach = 30 + 2 * 0xFFFF;
    CentralEntry &e = m_entries[k];
    if (e.dataOffset < 0 || e.dataOffset - e.headerOffset <= kHeaderReach)
        return false;
    const char sig[4] = {'P', 'K', 3, 4};
    qint64 header = -1;
    for (qint64 at = r.find(sig, 4, e.dataOffset - kHeaderReach, e.dataOffset - 30); at >= 0;
         at = r.find(sig, 4, at + 1, e.dataOffset - 30))
        header = at;
    if (header < 0 || header >= nextStart(k))
        return false;
    e.movedFrom = e.headerOffset;
    e.headerOffset = header;
    return true;
}

qint64 CentralDirectory::textStartVerified(size_t i, qint64 to, BufferedArchiveReader &r) const
{
    const CentralEntry &e = m_entries[i];
    if (const qint64 data = dataBehindName(e, to, r); data >= 0)
        return data;
    qint64 from = qMax<qint64>(0, e.headerOffset);
    for (int tries = 0; tries < 8 && from < to; ++tries) {
        const qint64 at = r.find("<", 1, from, to);
        if (at < 0 || !spend(at - from))
            break;
        if (searchedCrcMatches(at, e.csize, e.crc, r))
            return at;
        from = at + 1;
    }
    return -1;
}

template <typename Key>
typename std::vector<std::pair<Key, size_t>>::const_iterator
CentralDirectory::firstWith(std::vector<std::pair<Key, size_t>> &index, Key CentralEntry::*field, Key value) const
{
    if (index.empty()) {
        index.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i)
            index.emplace_back(m_entries[i].*field, i);
        std::sort(index.begin(), index.end());
    }
    return std::lower_bound(index.cbegin(), index.cend(), std::make_pair(value, size_t(0)));
}

qint64 CentralDirectory::wholeElsewhere(const QByteArray &name, quint32 crc, qint64 pos, BufferedArchiveReader &r)
{
    // Asking a record whether its header agrees may place the records anew, once: that sorts
    // them and drops the index under the search, which then starts over on the new order.
    for (bool again = true; again;) {
        again = false;
        for (auto it = firstWith(m_byCrc, &CentralEntry::crc, crc); it != m_byCrc.end() && it->first == crc; ++it) {
            const size_t i = it->second;
            if (m_entries[i].dropped || m_entries[i].headerOffset == pos || m_entries[i].nameLength != name.size()
                || m_entries[i].crc != crc)
                continue;
            const bool agreeing = agrees(i, r);
            if (m_byCrc.empty()) {
                again = true;
                break;
            }
            if (!agreeing)
                continue;
            const qint64 data = wholeDataOf(i, name, crc, r);
            if (data >= 0)
                return data;
        }
    }
    return -1;
}

qint64 CentralDirectory::wholeDataOf(size_t i, const QByteArray &name, quint32 crc, BufferedArchiveReader &r)
{
    const CentralEntry &e = m_entries[i];
    // A record the walk has passed gave its name back: the header's, which agrees, stands.
    QByteArray own = e.name;
    if (own.isNull()) {
        own.resize(e.nameLength);
        if (r.read(e.headerOffset + 30, own.data(), e.nameLength) != e.nameLength)
            return -1;
    }
    if (own != name)
        return -1;
    const qint64 data = e.dataOffset >= 0
        ? e.dataOffset
        : e.headerOffset + 30 + r.u16At(e.headerOffset + 26) + r.u16At(e.headerOffset + 28);
    return e.csize >= 0 && e.csize <= m_size - data && searchedCrcMatches(data, e.csize, crc, r) ? data : -1;
}

qint64 CentralDirectory::recordOfNameTail(const QByteArray &tail, qint64 data, qint64 size, BufferedArchiveReader &r,
                                          QByteArray *whole)
{
    for (auto it = firstWith(m_bySize, &CentralEntry::csize, size); it != m_bySize.end() && it->first == size; ++it) {
        CentralEntry &e = m_entries[it->second];
        // One whose header stands further on is read there.
        if (e.used || e.method != 0 || e.csize != size || e.nameLength <= tail.size()
            || (e.agreeing > 0 && e.headerOffset > data))
            continue;
        // A record the walk has passed gave its name back: the directory's own bytes hold it.
        QByteArray name = e.name;
        if (name.isNull()) {
            name.resize(e.nameLength);
            if (r.read(e.nameOffset, name.data(), e.nameLength) != e.nameLength)
                continue;
        }
        if (name.endsWith(tail) && searchedCrcMatches(data, size, e.crc, r)) {
            *whole = name;
            return qint64(it->second);
        }
    }
    return -1;
}

qint64 CentralDirectory::recordOfName(const QByteArray &name, qint64 size, BufferedArchiveReader &r)
{
    qint64 found = -1;
    for (auto it = firstWith(m_bySize, &CentralEntry::csize, size); it != m_bySize.end() && it->first == size; ++it) {
        const CentralEntry &e = m_entries[it->second];
        if (e.used || e.dropped || e.method != 0 || e.crc == 0 || e.csize != size || e.nameLength != name.size())
            continue;
        // A record the walk has passed gave its name back: the directory's own bytes hold it.
        if (e.name.isNull() ? !r.matchAt(e.nameOffset, name.constData(), name.size()) : e.name != name)
            continue;
        // Two of one name and size: which one the data is cannot be told.
        if (found >= 0)
            return -1;
        found = qint64(it->second);
    }
    return found;
}

void CentralDirectory::noteAgreeingHeaders()
{
    m_agreeingAt.clear();
    for (size_t k = 0; k < m_entries.size(); ++k) {
        if (m_entries[k].agreeing > 0)
            m_agreeingAt.emplace_back(m_entries[k].headerOffset, k);
    }
    std::sort(m_agreeingAt.begin(), m_agreeingAt.end());
}

std::vector<std::pair<qint64, size_t>>::const_iterator CentralDirectory::agreeingPast(qint64 at) const
{
    return std::upper_bound(m_agreeingAt.begin(), m_agreeingAt.end(), std::make_pair(at, m_entries.size()));
}

bool CentralDirectory::agreeingHeaderWithin(qint64 from, qint64 to) const
{
    const auto at = agreeingPast(from - 1);
    return at != m_agreeingAt.end() && at->first < to;
}

qint64 CentralDirectory::agreeingHeaderEndPast(qint64 at, BufferedArchiveReader &r) const
{
    const auto after = agreeingPast(at);
    if (after == m_agreeingAt.begin())
        return -1;
    const qint64 header = (after - 1)->first;
    const qint64 end = header + 30 + r.u16At(header + 26) + r.u16At(header + 28);
    return end > at ? end : -1;
}

bool CentralDirectory::ownHeaderAt(qint64 at, BufferedArchiveReader &r, OwnHeader *h) const
{
    if (r.u32At(at) != kLocalHeaderSig)
        return false;
    const quint16 n = r.u16At(at + 26), m = r.u16At(at + 28);
    h->name = QByteArray(n, Qt::Uninitialized);
    if (n == 0 || r.read(at + 30, h->name.data(), n) != n || !archiveName(h->name))
        return false;
    h->data = at + 30 + n + m;
    h->size = r.u32At(at + 18);
    // Sizes the 32-bit fields leave to the ZIP64 record behind the name.
    if (h->size == kAll32 && m >= 20 && r.u16At(at + 30 + n) == 0x0001)
        h->size = r.i64At(at + 30 + n + 4 + (r.u16At(at + 30 + n + 2) >= 16 ? 8 : 0));
    return h->size >= 0;
}

bool CentralDirectory::otherEntryAt(qint64 at, const CentralEntry &e, qint64 room, BufferedArchiveReader &r) const
{
    // A whole header of another of the archive's entries, its data ending before this entry's
    // name or data: that entry stands there (its own record lost, say), and this one's header
    // lies behind it.
    OwnHeader h;
    return ownHeaderAt(at, r, &h) && h.name != e.name && h.size <= room - h.data;
}

}  // namespace olm
