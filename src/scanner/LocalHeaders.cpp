// Local headers as the walk reads them: a stray or overlapping signature is no header.

#include "scanner/ArchiveWalk.h"

#include "platform/LineEndsBack.h"
#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace olm {

namespace {

bool extraHoldsSignature(std::string_view extra)
{
    return extra.find("PK\x03\x04") != std::string_view::npos || extra.find("PK\x01\x02") != std::string_view::npos;
}

// The start tag an XML entry's data begins with, by its role; null for attachments.
const char *rootStartTag(EntryRole role)
{
    switch (role) {
    case EntryRole::Message:
        return "<emails ";
    case EntryRole::Contacts:
        return "<contacts ";
    case EntryRole::Calendar:
        return "<appointments ";
    case EntryRole::Tasks:
        return "<tasks ";
    case EntryRole::Notes:
        return "<notes ";
    case EntryRole::Categories:
        return "<categories ";
    default:
        return nullptr;
    }
}

bool storeRootWithin(const QByteArray &name, int from)
{
    for (const EntryRole role :
         {EntryRole::Contacts, EntryRole::Calendar, EntryRole::Tasks, EntryRole::Notes, EntryRole::Categories}) {
        if (name.indexOf(rootStartTag(role), from) >= 0)
            return true;
    }
    return false;
}

// The ZIP64 record's tag and length at the name's byte at: an extra read as part of the name.
bool zip64TagAt(const QByteArray &name, int at)
{
    if (at < 0 || name.mid(at, 2) != QByteArrayLiteral("\x01\0"))
        return false;
    const int length = at + 2 < name.size() ? uchar(name.at(at + 2)) : 16;
    return (length == 8 || length == 16 || length == 24 || length == 28)
        && (at + 3 >= name.size() || name.at(at + 3) == '\0');
}

// A name whose length grew over its extra: the name's own length, where the extra's ZIP64
// record stands (where the stated extra length puts it before a message's root read into the
// name, else at the first NUL), or where the first NUL ends it before a message's root; -1
// where nothing tells the name from what follows.
int grownNameLength(const QByteArray &name, int nul, int extraLength)
{
    if (nul <= 0)
        return -1;
    const int root = name.indexOf(rootStartTag(EntryRole::Message), nul);
    if (root >= 0 && root - extraLength > 0 && root - extraLength <= nul && zip64TagAt(name, root - extraLength))
        return root - extraLength;
    if (zip64TagAt(name, nul - 1))
        return nul - 1;
    return root >= 0 ? nul : -1;
}

bool holdsCrLf(const uchar *bytes, int size)
{
    // Most headers hold no CR at all: memchr passes them at once.
    const uchar *const last = bytes + size - 1;
    for (const uchar *p = bytes; p < last; ++p) {
        p = static_cast<const uchar *>(std::memchr(p, '\r', size_t(last - p)));
        if (!p)
            return false;
        if (p[1] == '\n')
            return true;
    }
    return false;
}

// Whether the two sizes of an extra's ZIP64 record agree (1) or not (0); -1 without both.
int zip64SizesAgree(const uchar *extra, int length)
{
    for (int at = 0; at + 4 <= length;) {
        const quint16 id = qFromLittleEndian<quint16>(extra + at);
        const quint16 len = qFromLittleEndian<quint16>(extra + at + 2);
        if (at + 4 + len > length)
            return -1;
        if (id == 0x0001)
            return len < 16 ? -1
                            : qFromLittleEndian<quint64>(extra + at + 4) == qFromLittleEndian<quint64>(extra + at + 12);
        at += 4 + len;
    }
    return -1;
}

}  // namespace

int ArchiveWalker::grownExtra(qint64 extraAt, uchar *extra, int length, int grown)
{
    // A stored entry's two sizes are one: where they differ as read and agree with the CRs
    // before LFs taken out (a size holding a 0x0A byte), the extra grew, and the data starts
    // that many bytes on. Behind fields that grew, the extra did too.
    if (length <= 0 || (!holdsCrLf(extra, length) && extra[length - 1] != '\r') || zip64SizesAgree(extra, length) == 1)
        return 0;
    uchar raw[3 * 64];
    const int got = int(qMax<qint64>(0, m_reader->read(extraAt, raw, qMin<qint64>(sizeof raw, 3 * length))));
    for (int times = grown ? grown : 1; times <= (grown ? grown : 2); ++times) {
        uchar back[64];
        const int taken = ConvertedBackTaken(raw, got, times, back, length);
        const int agree = taken > length ? zip64SizesAgree(back, length) : 0;
        if (agree == 1 || (grown && agree < 0)) {
            std::memcpy(extra, back, size_t(length));
            return taken - length;
        }
    }
    return 0;
}

int ArchiveWalker::grownFields(qint64 pos, uchar *fixed, qint64 *nameAt)
{
    // A copy that converted line ends put a CR before each 0x0A byte of the fields too (a CRC-32
    // or time holding one), moving the lengths and the name on. Taken out, they are the fields
    // only where the name then stands where they say and the fields as they stand put none there.
    const auto named = [&](qint64 at) {
        char head[9];
        return m_reader->read(at, head, 9) == 9 && archiveName(QByteArray::fromRawData(head, 9));
    };
    if (!holdsCrLf(fixed + 4, 26) && fixed[29] != '\r')
        return 0;
    if (named(pos + 30))
        return 0;
    uchar raw[30 + 2 * 26];
    const int got = int(qMax<qint64>(0, m_reader->read(pos, raw, sizeof raw)));
    for (int times = 1; times <= 2; ++times) {
        uchar back[30];
        const int taken = ConvertedBackTaken(raw, got, times, back, 30);
        if (taken > 30 && named(pos + taken)) {
            std::memcpy(fixed, back, 30);
            *nameAt = pos + taken;
            return times;
        }
    }
    return 0;
}

bool ArchiveWalker::readLocalHeader(qint64 pos, LocalHeader *h, int nameLength)
{
    if (pos < 0 || pos > m_size - 30)
        return false;
    // The fixed fields in one read: the walk reads a header for every entry.
    uchar fixed[30];
    if (m_reader->read(pos, fixed, 30) != 30)
        return false;
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(fixed + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(fixed + at); };
    // Headers never overlap: one whose fields hold another record's signature is a stray one in
    // a run of signatures, and its lengths would hide the real header behind it.
    for (int at = 1; at < 30; ++at) {
        if (fixed[at] != 'P')
            continue;
        const quint32 word = at <= 26 ? u32(at) : m_reader->u32At(pos + at);
        if (word == kLocalHeaderSig || word == kCentralHeaderSig)
            return false;
    }
    qint64 nameAt = pos + 30;
    const int grown = grownFields(pos, fixed, &nameAt);
    h->pos = pos;
    h->method = u16(8);
    h->crc = u32(14);
    h->nameLength = nameLength >= 0 && !grown ? quint16(nameLength) : u16(26);
    h->extraLength = u16(28);
    const qint64 extraAt = nameAt + h->nameLength;
    h->dataOffset = extraAt + h->extraLength;
    h->nameOffset = nameAt;
    // A header whose name or extra reaches into a known record is not one.
    if (h->dataOffset > m_limit)
        return false;
    // Sizes from the ZIP64 record among the extra records, else the 32-bit fields.
    h->csize = u32(18);
    h->usize = u32(22);
    // The usual extra (the ZIP64 record alone) is read in one piece.
    uchar small[64];
    const bool inSmall =
        h->extraLength <= sizeof small && m_reader->read(extraAt, small, h->extraLength) == qint64(h->extraLength);
    if (inSmall && h->method == 0)
        h->dataOffset += grownExtra(extraAt, small, h->extraLength, grown);
    if (h->dataOffset > m_limit)
        return false;
    const auto x16 = [&](qint64 at) {
        return inSmall ? qFromLittleEndian<quint16>(small + (at - extraAt)) : m_reader->u16At(at);
    };
    const auto x64 = [&](qint64 at) {
        if (!inSmall)
            return m_reader->i64At(at);
        return qFromLittleEndian<qint64>(small + (at - extraAt));
    };
    const qint64 extraEnd = extraAt + h->extraLength;
    for (qint64 at = extraAt; at + 4 <= extraEnd;) {
        const quint16 id = x16(at);
        const quint16 len = x16(at + 2);
        if (at + 4 + len > extraEnd)
            break;
        if (id == 0x0001) {
            if (len >= 8)
                h->usize = x64(at + 4);
            h->csize = len >= 16 ? x64(at + 12) : h->usize;
            break;
        }
        at += 4 + len;
    }
    // A size past the largest number was read from bytes moved into the ZIP64 record: the other
    // may still stand, and this one is as good as none. Without either, only a name of this
    // archive's folders (checked below) tells a header from stray bytes: its data is then found
    // by its CRC-32, where it ends at the next header.
    const bool sizeless = h->usize < 0 && h->csize < 0;
    if (h->usize < 0)
        h->usize = std::numeric_limits<qint64>::max();
    if (h->csize < 0)
        h->csize = std::numeric_limits<qint64>::max();
    h->statedSize = h->usize;
    h->name.resize(h->nameLength);
    if (m_reader->read(nameAt, h->name.data(), h->nameLength) != h->nameLength || (sizeless && !archiveName(h->name)))
        return false;
    // A name that runs over another record's signature is no name: a stray signature (in a
    // self-extractor's stub, say) whose name length would hide the entries behind it.
    const char *raw = h->name.constData();
    if ((memchr(raw, 3, h->nameLength) && h->name.contains(QByteArrayLiteral("PK\x03\x04")))
        || (memchr(raw, 1, h->nameLength) && h->name.contains(QByteArrayLiteral("PK\x01\x02"))))
        return false;
    // So is an extra that does: in a run of signatures, a stray one's extra length may reach
    // tens of kilobytes past the run, over real entries. Not a usual extra behind a name of this
    // archive's own whose data verifies past the bytes put into it (another header's copy).
    if (inSmall ? extraHoldsSignature(std::string_view(reinterpret_cast<const char *>(small), h->extraLength))
                : (m_reader->find("PK\x03\x04", 4, extraAt, h->dataOffset) >= 0
                   || m_reader->find("PK\x01\x02", 4, extraAt, h->dataOffset) >= 0)) {
        if (!inSmall || !archiveName(h->name) || !dataVerifiesPastExtra(*h, extraAt))
            return false;
        h->usize = h->csize = h->statedSize = std::numeric_limits<qint64>::max();
    }
    const int nul = h->name.indexOf('\0');
    // A name length grown past a store's header runs over its extra into its text: the header as
    // read describes nothing, and the walk finds the store by its root and the name before it.
    if (nul >= 0 && nameLength < 0 && storeRootWithin(h->name, nul))
        return false;
    // Any other is read again with the name's own length: its extra then gives its sizes.
    if (nul >= 0 && nameLength < 0 && !grown) {
        if (const int own = grownNameLength(h->name, nul, h->extraLength); own > 0)
            return readLocalHeader(pos, h, own);
    }
    // A name with invalid UTF-8 still names its message: decoded leniently, never dropped.
    if (nul >= 0 || !validUtf8(h->name)) {
        // What stands behind the name tells bytes put into it from bytes overwritten.
        QByteArray after(4, '\0');
        after.resize(int(qMax<qint64>(0, m_reader->read(extraAt, after.data(), after.size()))));
        h->messageName = NameHeldMessage(h->name, after);
    } else {
        h->messageName = false;
    }
    if (nul >= 0)
        h->name.truncate(nul);
    findXmlDataStart(h, extraAt);
    return true;
}

void ArchiveWalker::findXmlDataStart(LocalHeader *h, qint64 extraAt)
{
    // An XML entry's data starts with its root's start tag: where a damaged extra length puts
    // the start elsewhere, the tag near the header's end gives it (an extra is at most 64 KiB).
    const EntryRole role = h->messageName ? EntryRole::Message : classifyEntry(h->name);
    const char *root = h->method == 0 ? rootStartTag(role) : nullptr;
    // A byte-order mark or blanks may stand before the root too.
    char first = 0;
    if (!root || h->usize <= 0 || m_reader->read(h->dataOffset, &first, 1) != 1 || first == '<' || first == '\xEF'
        || strchr(" \t\r\n", first))
        return;
    // Never another entry's root: the search ends at the next header, so every header's search
    // covers only the bytes up to the next one.
    const int length = int(strlen(root));
    const qint64 reach = qMin(m_limit, extraAt + 0xFFFF + length);
    const qint64 next = m_reader->find("PK\x03\x04", 4, extraAt, reach);
    const qint64 at = m_reader->find(root, length, extraAt, next >= 0 ? next : reach);
    // A name of this archive's before that root is another header's, whose signature was lost
    // or lies before this one's (a copy of this header put into that one's fields): its root too.
    if (at < 0 || m_reader->find("Local/", 6, extraAt, at) >= 0 || m_reader->find("Accounts/", 9, extraAt, at) >= 0)
        return;
    h->extraLength = quint16(at - extraAt);
    h->dataOffset = at;
}

bool ArchiveWalker::describesNothing(const LocalHeader &h) const
{
    // Every entry has a name: none, or a NUL first, is fields read as the name's length. So are
    // markup, bytes of no text, or line ends, with a size past the file's end; and any name whose
    // size fields send it to a ZIP64 record its extra does not hold (text read as the extra).
    // No zip writer uses a method past these: one is a damaged field, and so are the others.
    const bool knownMethod = h.method <= 20 || (h.method >= 93 && h.method <= 99);
    return h.name.isEmpty() || !knownMethod
        || (h.csize > m_size - h.dataOffset
            && (h.name.contains('<') || !validUtf8(h.name) || hasControlByte(h.name) || h.csize == kAll32));
}

bool ArchiveWalker::listedNode(const FileOffsetNode *n) const
{
    // The writer's headers hold no extra or the ZIP64 record alone.
    const qint64 length = qint64(strlen(n->pEntryName));
    for (const qint64 extra : {0, 20}) {
        const qint64 header = n->llDataOffset - extra - length - 30;
        if (header >= 0 && m_reader->u32At(header) == kLocalHeaderSig && m_reader->u16At(header + 26) == length
            && m_reader->u16At(header + 28) == extra)
            return m_central->found() && m_central->startsAt(header);
    }
    return false;
}

qint64 ArchiveWalker::nextSignature(qint64 from, bool apart)
{
    if (m_sigFrom >= 0 && from >= m_sigFrom && from <= m_sigAt)
        return m_sigAt;
    m_sigFrom = from;
    const auto find = [&](qint64 pos) {
        return apart ? m_reader->findApart("PK", 2, pos, m_size) : m_reader->find("PK", 2, pos, m_size);
    };
    for (qint64 at = find(from); at >= 0; at = find(at + 1)) {
        const quint32 word = apart ? m_reader->u32Apart(at) : m_reader->u32At(at);
        if (word == kLocalHeaderSig || word == kCentralHeaderSig) {
            m_sigAt = at;
            return at;
        }
    }
    m_sigAt = m_size;
    if (bStopFlag)
        m_sigFrom = -1;  // the search was cut short: nothing to keep
    return m_size;
}

}  // namespace olm
