// The walk over the archive: entry by entry from the local headers, with the central records as
// a second witness, handing each entry to its builder.

#include "scanner/ArchiveWalk.h"

#include "platform/Crc32.h"
#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/BuildQueue.h"
#include "scanner/CentralDirectory.h"
#include "scanner/ElementValue.h"
#include "scanner/EntryTextScan.h"
#include "scanner/QFolderInformationThread.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace olm {

ArchiveWalker::ArchiveWalker(QFolderInformationThread &thread, ArchiveSource &source, bool builderThread)
    : m_thread(thread), m_source(source), m_reader(new BufferedArchiveReader(source)), m_size(source.size()),
      m_central(new CentralDirectory), m_builders(new BuildQueue(thread, false)), m_threaded(builderThread),
      m_limit(m_size), m_stepLimit(m_size), m_putInWork(4 * m_size), m_grownWork(4 * m_size)
{
}

ArchiveWalker::~ArchiveWalker()
{
    freeText();
    delete m_reader;
}

void ArchiveWalker::walk()
{
    m_central->read(m_source, m_threaded ? m_thread.scanThreads() : 1);
    planJumps(m_central->found() ? m_central->start() : m_size);
    // Where the walk jumps over nearly every byte (large attachments), it reads few texts: threads
    // would cost more to start and to hand them over than they save.
    m_threaded = m_threaded && m_reader->worthThreads();
    m_builders = std::make_unique<BuildQueue>(m_thread, m_threaded);
    m_defer = m_builders->parallel();
    // Most entries of a large archive are messages: their names' table never grows in the walk.
    m_itemNames.reserve(m_central->entries().size());
    if (!m_threaded) {
        walkEntries();
    } else {
        // With workers reading the messages, the walk is what they wait on: its reads go ahead.
        if (m_thread.scanThreads() >= 3)
            m_reader->readAhead();
        std::thread walker([this] {
            walkEntries();
            m_builders->close();
        });
        m_builders->drain();
        walker.join();
    }
    placeMailPutIn();
    settleMessageCopies();
    checkMailByRecords();
    convertUnchecked();
}

void ArchiveWalker::walkEntries()
{
    const std::vector<CentralEntry> &known = m_central->entries();
    const qint64 directory = m_central->found() ? m_central->start() : m_size;
    size_t k = 0;
    qint64 pos = 0;
    // Records lost from the directory leave what the walk stepped over before a header it names,
    // or before the directory, unnamed: its remains name it, as before a header found without one.
    const auto noteLostBefore = [&] {
        if (pos > m_extentEnd && !m_central->complete()) {
            noteLostText(pos);
            m_extentEnd = pos;
        }
    };
    while (pos < m_size && !bStopFlag) {
        m_thread.progressAt(pos);
        // Records the walk went past point into bytes read from other headers: they are named
        // after the walk unless their entries turn up.
        while (k < known.size() && (known[k].headerOffset < pos || known[k].dropped))
            ++k;
        if (pos >= directory) {
            noteLostBefore();
            recordStartsAt(directory);
            break;
        }
        if (k < known.size() && known[k].headerOffset == pos) {
            noteLostBefore();
            const qint64 next = readWithRecord(k, pos, directory);
            if (next >= 0) {
                pos = next;
                continue;
            }
        }
        // Only a record whose header agrees bounds what lies before it.
        m_limit = qMin(m_central->nextConfirmed(pos, *m_reader), directory);
        size_t s = k;
        while (s < known.size() && (known[s].headerOffset <= pos || known[s].dropped))
            ++s;
        m_stepLimit = qMin(m_limit, s < known.size() ? known[s].headerOffset : directory);
        // Never past the next known record: what lies there is not this stretch's to take.
        pos = qMin(stepUnknown(pos), m_limit);
    }
    freeText();
    if (!bStopFlag) {
        dropDamagedAttachmentCopies();
        readLineEndsBack();
        // Entries read with their line ends converted back verify only now: a damaged copy of one
        // is told from it so.
        if (convertedTimes(false) > 0)
            dropDamagedAttachmentCopies();
        noteRepeatedNames();
        noteUnusedRecords();
        noteMessageHeadersLeft();
        noteCutArchive();
    }
}

qint64 ArchiveWalker::stepUnknown(qint64 pos)
{
    const quint32 word = m_reader->u32At(pos);
    if (word == kCentralHeaderSig) {
        if (m_strayRecords < 0)
            m_strayRecords = pos;
        if (const qint64 end = ownDirectoryFrom(pos); end > pos) {
            noteExtent(pos, end - pos);
            return end;
        }
        // A central record no end record led to: an embedded archive's directory, or this one's
        // with its end records lost. What follows may still hold entries, so the walk goes on:
        // over the whole record when its lengths lead to the next record, else byte by byte, so a
        // stray signature with damaged lengths hides nothing.
        const qint64 next =
            pos + 46 + m_reader->u16At(pos + 28) + m_reader->u16At(pos + 30) + m_reader->u16At(pos + 32);
        return next <= m_limit && endsAtRecord(next) ? next : pos + 1;
    }
    // One header reused: its name's buffer then serves every entry without an allocation.
    LocalHeader &h = m_header;
    // A signature with a bit or two flipped right where the entry before ends (entries follow
    // each other), with a name in this archive's folders: a header all the same.
    const bool flipped = word != kLocalHeaderSig && pos > 0 && pos == m_extentEnd
        && qPopulationCount(word ^ kLocalHeaderSig) <= 2 && readLocalHeader(pos, &h) && archiveName(h.name);
    if (flipped)
        EntriesReadElsewhere << EntryLine(h.name, pos, QStringLiteral(": its local header's signature is damaged"));
    // A name that runs on into an item's markup lost its end, and the entry's text its start,
    // with bytes lost behind the folder: what follows is that text's rest, not an attachment.
    bool read = flipped || (word == kLocalHeaderSig && readLocalHeader(pos, &h) && !runsIntoMarkup(h));
    if (word == kLocalHeaderSig && (!read || !archiveName(h.name))) {
        noteNamelessHeader(pos);
        if (const qint64 next = attachmentByOwnName(pos); next > pos)
            return next;
        // Bytes put into its fields: its lengths are damage, and would lead past its text.
        read = read && !ownNameBehind(pos);
    }
    if (read) {
        if (archiveName(h.name) && h.method != 0 && describesNothing(h))
            return pos + 1;
        // A header of no folder of this archive right behind an attachment's name: the first
        // part of a zip whose own header is damaged.
        if (!archiveName(h.name)) {
            const qint64 zipEnd = zipBehindDamagedHeader(pos);
            if (zipEnd > pos)
                return zipEnd;
            // Inside the attachment just listed: its own part, never this archive's entry.
            if (insideLastAttachment(pos))
                return qMax(h.dataOffset, pos + 1);
            // Not even a zip's part: its method too is read from what followed its signature.
            if (describesNothing(h))
                return pos + 1;
            // A deflated part of a zip whose head was lost: no record points here, and this
            // archive deflates nothing outside its folders but its lists.
            if (h.method != 0 && classifyEntry(h.name) == EntryRole::Attachment)
                return qMax(h.dataOffset, pos + 1);
        }
        noteLostText(pos);
        if (const qint64 past = passCopyOfWholeEntry(pos, h); past > pos)
            return past;
        storedDespiteMethod(&h);
        recordStartsAt(pos);
        m_firstEntry = m_firstEntry < 0 ? pos : m_firstEntry;
        // A folder entry ends at its header's end; an entry's data moves this on when it is read.
        noteExtent(h.dataOffset, 0);
        if (!m_central->entries().empty() && !h.name.isEmpty())
            m_localOnly.insert(h.name, pos);
        noteMailFolderEntry(h);
        if (h.crc != 0)
            return handleEntry(h);
        // CRC 0 with a size that ends right at the next record: an entry whose CRC was lost.
        // Its place is known; only its bytes cannot be checked.
        if (h.csize > 0 && h.csize <= m_limit - h.dataOffset && endsAtRecord(h.dataOffset + h.csize))
            return handleEntry(h);
        // CRC 0: a folder entry, or data the header does not describe; look behind it.
        const qint64 p = h.dataOffset;
        if (p < m_limit && m_reader->u32At(p) != kLocalHeaderSig) {
            const qint64 end = recoverBlock(p, &h);
            return end > p ? end : p;
        }
        return p;
    }
    const qint64 end = recoverBlock(pos);
    if (end > pos)
        return end;
    // Only a 'P' (a signature) or a '<' (a root tag) can change what happens next.
    return m_reader->findEitherByte(pos + 1, qMax(m_stepLimit, pos + 1), 'P', '<');
}

namespace {

FileOffsetNode *appendNode(FileOffsetNode *&head, FileOffsetNode *&tail, const LocalHeader &h)
{
    qint64 count = 0;
    FileOffsetNode *node = appendRecord(head, tail, count);
    if (!node)
        return nullptr;
    node->llSize = h.usize;
    node->dwCrc32 = h.crc;
    node->llDataOffset = h.dataOffset;
    node->pEntryName = MakeCString(h.name);
    node->bCompressed = h.method != 0;
    node->wMethod = h.method;
    node->llStoredSize = h.csize;
    node->llStatedSize = h.statedSize >= 0 ? h.statedSize : h.usize;
    return node;
}

}  // namespace

void ArchiveWalker::appendAttachmentNode(const LocalHeader &h, bool sizeLanded)
{
    FileOffsetNode *node = appendNode(tmpAtFOStart, tmpAtFOEnd, h);
    if (!node)
        return;
    ++AttachmentNodeCount;
    if (h.method != 0) {
        ++CompressedEntryCount;
        // Only data whose size ends at the next record can be copied whole as it is.
        if (!sizeLanded || node->llStoredSize > m_limit - h.dataOffset) {
            node->llStoredSize = qBound<qint64>(0, node->llStoredSize, m_limit - h.dataOffset);
            node->bSizeCut = 1;
        }
        return;
    }
    // A size that runs into the next known record is cut there: the bytes behind belong to
    // other entries and must never be written as this one's. Past the end of the file the
    // copy itself comes up short.
    if (m_limit < m_size && node->llSize > m_limit - h.dataOffset) {
        node->llSize = qMax<qint64>(0, m_limit - h.dataOffset);
        node->bSizeCut = 1;
    }
    m_openNode = sizeLanded ? nullptr : node;
    // A size ending before the next known record and at no other: up to that record (until a
    // header inside is found) the bytes may be its own with bytes put in.
    if (m_limit < m_size && m_limit - h.dataOffset > node->llSize
        && (!sizeLanded || !endsAtRecord(h.dataOffset + node->llSize)))
        node->llReach = m_limit - h.dataOffset;
}

void ArchiveWalker::recordStartsAt(qint64 pos)
{
    FileOffsetNode *node = m_openNode;
    m_openNode = nullptr;
    if (node && pos >= node->llDataOffset && node->llSize > pos - node->llDataOffset) {
        node->llSize = pos - node->llDataOffset;
        node->bSizeCut = 1;
    } else if (node && pos > node->llDataOffset + node->llSize) {
        node->llReach = pos - node->llDataOffset;
    }
}

qint64 ArchiveWalker::handleEntry(const LocalHeader &h)
{
    // A folder entry holds nothing: sizes a damaged header gives one say nothing where the next
    // header stands right behind it.
    if (h.name.endsWith('/') && h.csize != 0 && m_reader->u32At(h.dataOffset) == kLocalHeaderSig) {
        noteExtent(h.dataOffset, 0);
        return h.dataOffset;
    }
    LocalHeader moved = h;
    const bool verified = findStoredData(h, &moved) || runsToFirstRecord(moved);
    // A stored attachment cut by the file's end holds nothing of this archive (a mailed archive's
    // headers are its bytes): its size stays as stated, and the save names it cut short. Not so
    // data found elsewhere, its header's lengths the damage.
    if (!verified && moved.dataOffset == h.dataOffset && cutByFileEnd(h)) {
        noteExtent(h.dataOffset, h.csize);
        appendAttachmentNode(h, true);
        return m_size;
    }
    // Bytes put into the fields before the name moved it on with the data: a whole name right
    // before the data found, its lengths agreeing, is the header's own.
    if (LocalHeader named; verified && moved.dataOffset != h.dataOffset && !archiveName(moved.name)
        && (nameBefore(moved.dataOffset, &named) || attachmentNameBefore(moved.dataOffset, &named))
        && archiveName(named.name)) {
        EntriesReadElsewhere << EntryLine(named.name, h.pos,
                                          QStringLiteral(": its local header's fields are damaged; read by its "
                                                         "name, which stands whole before its data"));
        moved.name = named.name;
        moved.nameOffset = named.nameOffset;
        moved.nameLength = named.nameLength;
        moved.messageName = false;
    }
    const qint64 room = m_limit - moved.dataOffset;
    const bool fits = moved.csize <= room;
    const qint64 end = fits ? headerNear(moved.dataOffset, moved.dataOffset + moved.csize) : m_limit;
    // A size that does not end at the next record is damage, unless its bytes have its CRC-32 (the next
    // header is the damaged one): step through the data instead of jumping, so nothing behind a smashed
    // header is lost. So is a header without a name (every entry has one), or stored data whose two
    // sizes differ: a damaged header's size may land near a record by chance, over whole entries.
    const bool sound = !moved.name.isEmpty() && (moved.method != 0 || moved.usize == moved.csize);
    // A name cut by NULs over data that fails its CRC-32 and holds a store's last items: read by them.
    if (!verified && h.name.size() < h.nameLength && !h.messageName && h.method == 0
        && classifyEntry(h.name) == EntryRole::Attachment
        && storeItemWithin(moved.dataOffset, fits ? end : nextSignature(moved.dataOffset), true))
        return moved.dataOffset;
    // Landed a few bytes short, at a header or record of a zip inside the data: no landing.
    const bool landed = endsAtRecord(end) && (end - moved.dataOffset == moved.csize || ownRecordAt(end));
    const bool toRecord = fits && sound && (verified || landed);
    if (toRecord)
        noteEntryRead(moved);
    // Bytes from elsewhere put into a message: its own bytes stand whole around them, even where
    // a header they copied seems to end its data a few bytes short.
    if (const qint64 past = !verified && sound && (!toRecord || end - moved.dataOffset != moved.csize)
                && classifyEntry(moved.name) == EntryRole::Message
            ? readMailAroundPutIn(moved, false)
            : -1;
        past > 0)
        return past;
    return dispatchEntry(moved, toRecord ? end : -1);
}

qint64 ArchiveWalker::dispatchEntry(const LocalHeader &h, qint64 end)
{
    const qint64 next = end >= 0 ? end : h.dataOffset;
    noteExtent(h.dataOffset, h.csize);
    // Without a directory to check names by, a name holding the mail folder twice is two names
    // joined across bytes lost between them, unless a folder entry named that folder (a folder of
    // the user's may end so).
    if (LocalHeader joined = h; !m_central->found() && !(joined.name = namesJoinedRest(h.name)).isEmpty()) {
        const int folderEnd = int(h.name.size() - joined.name.size() + h.name.indexOf(".__Messages/") + 12);
        QStringList parts = QString::fromUtf8(h.name.left(folderEnd)).split(QLatin1Char('/'));
        parts.last() = QStringLiteral("m");
        if (!m_mailFolders.contains(folderPathFor(parts, EntryRole::Message))) {
            EntriesReadElsewhere << EntryLine(h.name, h.pos,
                                              QStringLiteral(": its name ends with the rest of another (bytes lost "
                                                             "from one name into the next); read as \"%1\"")
                                                  .arg(ReportName(joined.name)));
            // The save files a message by the name the scan read it by.
            if (classifyEntry(joined.name) == EntryRole::Message)
                MailNamesTold.insert(h.nameOffset, joined.name);
            return dispatchEntry(joined, end);
        }
    }
    // A message whose name holds a NUL is still a message, in the folder its name gives up to
    // the NUL; taken for an attachment, no save would ever write it.
    EntryRole role = classifyEntry(h.name);
    if (role == EntryRole::Attachment && h.messageName)
        role = EntryRole::Message;
    if (LocalHeader restored = h;
        role == EntryRole::Message && !(restored.name = mailLevelRestored(h.name)).isEmpty()) {
        // The level stands where the restored name has it, at its length.
        const int level = restored.name.indexOf(".__Messages/") - 13;
        EntriesReadElsewhere << EntryLine(restored.name, h.pos,
                                          QStringLiteral(": its name's mail level is damaged (\"%1\"); read as the "
                                                         "archive's own")
                                              .arg(ReportName(h.name.mid(level, 24))));
        MailNamesTold.insert(h.nameOffset, restored.name);
        return dispatchEntry(restored, end);
    } else if (role != EntryRole::Message && h.method == 0) {
        // A list's or an attachment's name a few bytes from a list's is that list's.
        if (LocalHeader list = h; flippedStoreName(&list))
            return dispatchEntry(list, end);
    }
    if (h.method != 0) {
        // A folder entry that a zip tool deflated all the same holds nothing to read.
        if (h.usize == 0 && h.name.endsWith('/'))
            return next;
        // Compressed data is never handed to a builder; writers must not copy it as plain bytes.
        appendAttachmentNode(h, end >= 0);
        return next;
    }
    switch (role) {
    case EntryRole::Categories:
        // A later list replaces an earlier one only when it holds something and ends where its
        // size says: an empty or cut duplicate never hides the real list.
        if (categorie.size <= 0 || (h.usize > 0 && end >= 0))
            categorie = {h.usize, h.crc, h.dataOffset};
        categorieCopies.append({h.usize, h.crc, h.dataOffset});
        return recoverForeignBlocks(h, role, next);
    case EntryRole::Attachment:
        if (LocalHeader mail; mailUnderDamagedName(h, &mail))
            return dispatchEntry(mail, mail.dataOffset == h.dataOffset ? end : -1);
        if (nameLostToNuls(h, end))
            return next;
        if (const qint64 zipEnd = wholeZipEnd(h, end); zipEnd >= 0)
            return keepWholeZip(h, zipEnd);
        // Data cut short by a header standing before its size's end ends at that header.
        appendAttachmentNode(h, end >= 0 && end - h.dataOffset >= h.csize);
        if (end >= 0)
            recordStartsAt(end);
        // A list the scan does not read (the address book's groups) is a store's neighbour too.
        if (h.name.endsWith(".xml") && !h.name.contains("__Attachments/"))
            return recoverForeignBlocks(h, role, next);
        return next;
    default:
        if (role != EntryRole::Message && listCopy(h, role))
            return next;
        noteRepeatedName(h);
        const qint64 after = handleXmlEntry(h, role, end);
        const qint64 walkOn = role == EntryRole::Message && after == end ? after : recoverForeignBlocks(h, role, after);
        return m_nameInside.csize > 0 ? readNameInside(walkOn) : walkOn;
    }
}

void ArchiveWalker::appendListNode(const LocalHeader &h, EntryRole role)
{
    switch (role) {
    case EntryRole::Contacts:
        appendNode(tmpCoFOStart, tmpCoFOEnd, h);
        break;
    case EntryRole::Calendar:
        appendNode(tmpCaFOStart, tmpCaFOEnd, h);
        break;
    case EntryRole::Tasks:
        appendNode(tmpTaFOStart, tmpTaFOEnd, h);
        break;
    case EntryRole::Notes:
        appendNode(tmpNoFOStart, tmpNoFOEnd, h);
        break;
    default:
        break;
    }
}

qint64 ArchiveWalker::handleXmlEntry(const LocalHeader &h, EntryRole role, qint64 end)
{
    // Around bytes put in with its line ends converted, the text is as long as its bytes converted.
    const qint64 grown = m_putIn.text > 0 ? -1 : grownStoreEnd(h, role, end);
    const qint64 want = m_putIn.text > 0 ? m_putIn.text
        : grown > 0                      ? grown - h.dataOffset
                                         : qMin(h.usize, (end >= 0 ? end : m_limit) - h.dataOffset);
    if (want > kMaxEntryText) {
        appendListNode(h, role);
        return end > h.pos ? end : h.dataOffset;
    }
    const QString path = mailFolderOf(h, role);
    bool cut = false;
    qint64 len =
        m_putIn.size > 0 ? readTextAround(h.dataOffset, want) : readEntryText(h.dataOffset, want, &cut, !m_readThrough);
    // Mail text may hold a signature's bytes all the same: sizes that end at a record and a
    // CRC-32 that holds over the whole extent are the entry's end, not the signature.
    if (cut && end >= 0 && want == h.usize && h.crc != 0 && m_reader->crcMatches(h.dataOffset, want, h.crc))
        len = readEntryText(h.dataOffset, want, &cut, false);
    // Another message's text inside a damaged one's: this one ends there, that one is read by its name.
    if (const qint64 inner = end < 0 && role == EntryRole::Message ? messageStartInside(h, len) : -1; inner > 0)
        len = readEntryText(h.dataOffset, inner - h.dataOffset, &cut, false), cut = true;
    // So does an attachment's whose header lost its fields, its name standing whole, or its rest
    // (which may begin in this header's extra field: the loss ran from there).
    if (const qint64 name = end < 0 && role == EntryRole::Message
            ? attachmentNameWithin(qMin(h.dataOffset, qMax(h.nameOffset + h.nameLength, h.dataOffset - h.extraLength)),
                                   h.dataOffset + len, h.name.left(h.name.lastIndexOf('/') + 1))
            : -1;
        name > 0
        && !(h.crc != 0 && h.csize <= m_size - h.dataOffset && m_reader->crcMatches(h.dataOffset, h.csize, h.crc)))
        len = readEntryText(h.dataOffset, qMax<qint64>(0, name - h.dataOffset), &cut, false), cut = true;
    else
        m_nameInside = LocalHeader();
    const qint64 textEnd = h.dataOffset + len;
    // Read up to there, whatever a damaged size says.
    m_extentEnd = qMax(m_extentEnd, textEnd);
    if (len > 0 && len < h.usize && h.crc != 0 && (fillText(), m_text && Crc32Update(0, m_text, len) == h.crc)) {
        // Sizes stretched over the next entry: the text up to there has the entry's CRC-32, so
        // the sizes are the damaged part and the text is whole.
        LocalHeader whole = h;
        whole.usize = whole.csize = len;
        appendListNode(whole, role);
        build(role, path, textEnd, len, &whole);
    } else {
        // A store copy's extent is what was read of it: a size stated past a cut runs over the
        // next entry's bytes, which are never this copy's.
        LocalHeader read = h;
        read.usize = read.csize = grown > 0 ? len : qMin(h.usize, len);
        appendListNode(read, role);
        // A message whose size ended at no record was never checked: its builder checks its CRC-32.
        build(role, path, textEnd, len, &h, end < 0 && role == EntryRole::Message);
    }
    // Stored XML never holds a ZIP signature: one inside the text means the sizes were damaged,
    // so the walk goes on at the signature. Past a damaged size it goes on behind the text it
    // parsed, never at the text's own root tag again.
    if (cut || end < 0 || grown > 0)
        return textEnd;
    return end;
}

}  // namespace olm
