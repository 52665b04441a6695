// A header whose name disagrees with the directory's record at its place: which of the two names
// or name lengths is the damaged one, told by the fields, the extra and the names beside it.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ScanGlobals.h"

namespace olm {

namespace {

// A name as the exporter writes an entry's: a message's "message_" and its number, an
// attachment's its message's id and a number behind the last '_'.
bool exporterShaped(const QByteArray &name)
{
    const int underscore = name.lastIndexOf('_');
    if (!name.endsWith(".xml"))
        return attachmentNumbered(name, underscore);
    return underscore >= 7 && name.mid(underscore - 7, 8) == "message_"
        && attachmentNumbered(name.left(name.size() - 4), underscore);
}

}  // namespace

size_t ArchiveWalker::recordOfDamagedName(size_t k, qint64 pos, LocalHeader *h)
{
    // Bytes put into or lost from a header's name leave its fixed fields whole: its CRC-32 and
    // size are still the record's, while its name holds bytes no archive name holds. The
    // record's name stands for it where the data is found by its size and CRC-32. A message's
    // name is read again from where its header holds it: its own paths place it.
    const std::vector<CentralEntry> &known = m_central->entries();
    const bool damaged = !archiveName(h->name) || hasControlByte(h->name) || !validUtf8(h->name);
    const quint32 size = m_reader->u32At(pos + 18);
    // The name's length alone damaged, in the header or the record: one name is the other's
    // head, every fixed field the record's. The length the extra stands behind reads the header
    // (readNamedHeader), and the data, damaged or not, is checked against the CRC-32 both keep.
    for (size_t j = k; j < known.size() && known[j].headerOffset == pos; ++j) {
        const CentralEntry &e = known[j];
        if (!e.dropped && !e.placed && e.crc != 0 && e.crc == h->crc && e.method == h->method
            && (size == 0xFFFFFFFFu || size == quint32(e.csize)) && e.nameLength != h->nameLength && archiveName(e.name)
            && !hasControlByte(e.name) && validUtf8(e.name)
            && (e.name.startsWith(h->name) || h->name.startsWith(e.name)))
            return j;
    }
    for (size_t j = k; j < known.size() && known[j].headerOffset == pos; ++j) {
        const CentralEntry &e = known[j];
        // A byte or two of the name flipped, its fixed fields the record's: the record's name is
        // the entry's, whatever its data holds (a message's from where the record holds it). So
        // is one flipped into another archive name: of a folder the records beside it do not
        // share where the record's name's folder is theirs, or of a form the exporter never
        // writes where the record's is its own.
        const bool stray = !damaged
            && ((m_central->fitsFolder(j, e.name) && !m_central->fitsFolder(j, h->name))
                || (exporterShaped(e.name) && !exporterShaped(h->name)));
        if (!e.dropped && e.crc != 0 && e.crc == h->crc && e.method == h->method && e.name.size() == h->name.size()
            && (damaged || stray) && archiveName(e.name) && !hasControlByte(e.name) && validUtf8(e.name)
            && BytesOff(e.name, h->name) <= 2) {
            EntriesReadElsewhere << EntryLine(e.name, pos,
                                              QStringLiteral(": its local header's name has a damaged byte; read "
                                                             "with the central directory's"));
            h->name = e.name;
            h->nameOffset = e.nameOffset;
            h->messageName = false;
            return j;
        }
        if (!damaged || e.dropped || e.placed || e.crc == 0 || e.crc != h->crc || e.method != h->method
            || (size != 0xFFFFFFFFu && size != quint32(e.csize)) || !archiveName(e.name) || hasControlByte(e.name)
            || classifyEntry(e.name) == EntryRole::Message)
            continue;
        // Only where its data verifies: a header that lost bytes from its name on lost the
        // data's start too, and what is left is read by its items, not as the whole list.
        bool verified = false;
        const qint64 d = m_central->dataEndingAtRecord(h->dataOffset, e.csize, e.crc, pos + 30, *m_reader, &verified);
        if (!verified && !m_central->searchedCrcMatches(d, e.csize, e.crc, *m_reader))
            continue;
        EntriesReadElsewhere << EntryLine(e.name, pos,
                                          QStringLiteral(": its local header's name is damaged; read with the central "
                                                         "directory's"));
        h->name = e.name;
        h->nameLength = e.nameLength;
        h->csize = e.csize;
        h->usize = e.usize;
        h->messageName = false;
        return j;
    }
    return known.size();
}

bool ArchiveWalker::readNamedHeader(qint64 pos, size_t i, LocalHeader *h)
{
    const quint16 own = h->nameLength;
    CentralEntry &e = m_central->entry(i);
    // The length the header's extra stands behind is the true one: where that is the header's
    // own and not the record's, the record's length is the damaged field, and its name is read
    // as the header gives it.
    const auto extraBehind = [&](qint64 nameEnd) {
        return writersZip64Extra(m_reader->u16At(nameEnd), m_reader->u16At(nameEnd + 2), h->extraLength);
    };
    if (!e.placed && extraBehind(h->nameOffset + own) && !extraBehind(h->nameOffset + e.nameLength)
        && archiveName(h->name) && validUtf8(h->name) && !hasControlByte(h->name)) {
        EntriesReadElsewhere << EntryLine(h->name, pos,
                                          QStringLiteral(": the central directory gives it a name of %1 bytes, its "
                                                         "local header %2, behind which its extra stands; read with "
                                                         "the local header's")
                                              .arg(e.nameLength)
                                              .arg(own));
        e.name = h->name;
        e.nameOffset = h->nameOffset;
        e.nameLength = own;
        return true;
    }
    if (!readLocalHeader(pos, h, e.nameLength))
        return false;
    // A record placed here by its data's CRC-32 names the entry: the header's bytes at its name's
    // length are what is left of another entry's name. So does one whose header's bytes there
    // name nothing (zeroed with its lengths): read nameless, the entry would be no item's.
    if ((e.placed || !archiveName(h->name)) && h->name != e.name && archiveName(e.name) && validUtf8(e.name)
        && !hasControlByte(e.name)) {
        h->name = e.name;
        h->nameOffset = e.nameOffset;
        h->messageName = false;
    }
    EntriesReadElsewhere << EntryLine(h->name, pos,
                                      QStringLiteral(": its local header gives a name of %1 bytes, the central "
                                                     "directory %2; read with the central directory's")
                                          .arg(own)
                                          .arg(e.nameLength));
    return true;
}

size_t ArchiveWalker::recordOfLostFields(size_t k, qint64 pos, LocalHeader *h)
{
    // Bytes lost from a header's fixed fields on took its name's head: the name's rest stands
    // behind what is left of the fields, the writer's ZIP64 record with the record's size behind
    // it. Its record gives the name, CRC-32 and size; the data, damaged or not, is checked
    // against them.
    constexpr int kTail = 8;  // with the ZIP64 record and its exact size: no text holds that by chance
    const std::vector<CentralEntry> &known = m_central->entries();
    for (size_t j = k; j < known.size() && known[j].headerOffset == pos; ++j) {
        const CentralEntry &e = known[j];
        if (e.dropped || e.placed || e.method != 0 || e.csize != e.usize || e.csize < 0 || e.name.size() < kTail
            || e.name.size() > kMaxNameLength || !archiveName(e.name) || hasControlByte(e.name) || !validUtf8(e.name))
            continue;
        QByteArray bytes(30 + e.name.size() + 20, Qt::Uninitialized);
        if (m_reader->read(pos, bytes.data(), bytes.size()) != bytes.size())
            continue;
        const QByteArray rest = e.name.right(kTail) + writersZip64Record(e.csize);
        const int at = bytes.indexOf(rest, 4);
        const int nameEnd = at + kTail;
        // A name that stands in its place is no loss; the other paths read it.
        const qint64 data = pos + nameEnd + 20;
        if (at < 0 || nameEnd == 30 + e.name.size() || e.csize > m_limit - data)
            continue;
        EntriesReadElsewhere << EntryLine(e.name, pos,
                                          QStringLiteral(": its local header lost bytes from its fixed fields on, "
                                                         "and its name's head with them; read by the central "
                                                         "directory's record, whose name's rest and ZIP64 record "
                                                         "stand behind what is left"));
        h->name = e.name;
        h->nameLength = e.nameLength;
        h->nameOffset = e.nameOffset;
        h->extraLength = 20;
        h->dataOffset = data;
        h->csize = h->usize = e.csize;
        h->statedSize = -1;
        h->crc = e.crc;
        h->method = 0;
        h->messageName = false;
        return j;
    }
    return known.size();
}

}  // namespace olm
