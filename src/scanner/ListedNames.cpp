// An attachment whose header lost part of its name takes the whole name from its message's list,
// or from the names of its message's other attachments.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/ElementValue.h"
#include "scanner/ScanGlobals.h"

#include <utility>

namespace olm {

template <typename Visit>
void ArchiveWalker::headersAhead(qint64 next, Visit visit)
{
    LocalHeader h;
    qint64 p = next;
    const qint64 limit = std::exchange(m_limit, m_size);
    for (int i = 0; i < 8 && readLocalHeader(p, &h) && !visit(h); ++i)
        p = h.csize >= 0 && h.csize <= m_size - h.dataOffset ? h.dataOffset + h.csize : m_size;
    m_limit = limit;
}

namespace {

// Whether name ends with tail; or, where the loss joined the tail's head to other bytes (a tag's
// name), with enough of it to hold its number and the end of its message's id.
bool endsAsTail(const QByteArray &name, const QByteArray &tail)
{
    constexpr int kJoinedKept = 24;
    int common = 0;
    while (common < name.size() && common < tail.size()
           && name[name.size() - 1 - common] == tail[tail.size() - 1 - common])
        ++common;
    const int number = tail.lastIndexOf('_');
    return common == tail.size()
        || (common >= kJoinedKept && number >= tail.size() - common && attachmentNumbered(tail, number));
}

// A listed attachment's name as an entry may have it: the list escapes no byte of ours.
bool attachmentUrl(const QByteArray &name)
{
    return !name.contains('&') && classifyEntry(name) == EntryRole::Attachment;
}

}  // namespace

qint64 ArchiveWalker::messageAhead(qint64 next, qint64 *size)
{
    // A message follows its attachments: the first message among the next entries.
    qint64 message = -1;
    headersAhead(next, [&](const LocalHeader &h) {
        if (classifyEntry(h.name) != EntryRole::Message)
            return false;
        message = h.dataOffset;
        *size = h.csize;
        return true;
    });
    return message;
}

QByteArray ArchiveWalker::nameItsMessageLists(qint64 next, const QByteArray &tail)
{
    qint64 size = 0;
    const qint64 message = messageAhead(next, &size);
    const QByteArray name = message < 0 ? QByteArray() : listedNameEnding(message, size, tail);
    return name.isEmpty() || m_entriesRead.contains(qHash(name)) ? QByteArray() : name;
}

QByteArray ArchiveWalker::listedOfSize(qint64 next, qint64 size, bool *between, const QByteArray &before)
{
    // An attachment whose header was lost whole: the one attachment of the message after it that
    // no entry read has, listed at exactly its length. Where the list's lengths are not the
    // stored ones (a mail's own sizes), the one it lists between the attachment read right before
    // and the entry at next, as attachments stand in the order their message lists them.
    constexpr qint64 kListReach = 1 << 20;
    qint64 length = 0;
    const qint64 message = messageAhead(next, &length);
    QByteArray text(int(qBound<qint64>(0, qMin(length, kListReach), m_size - qMax<qint64>(0, message))),
                    Qt::Uninitialized);
    if (message < 0 || text.isEmpty() || m_reader->read(message, text.data(), text.size()) != text.size())
        return QByteArray();
    QByteArray found;
    int count = 0;
    QList<QByteArray> listed;
    ForEachStartTag(std::string_view(text.constData(), size_t(text.size())), "<messageAttachment",
                    [&](std::string_view tag) {
                        std::string_view url, bytes;
                        std::string urlStorage, bytesStorage;
                        if (!FindAttribute(tag, "OPFAttachmentURL", &url, &urlStorage))
                            return true;
                        const QByteArray name(url.data(), int(url.size()));
                        listed << name;
                        bool number = false;
                        const double stated = FindAttribute(tag, "OPFAttachmentContentFileSize", &bytes, &bytesStorage)
                            ? QByteArray(bytes.data(), int(bytes.size())).toDouble(&number)
                            : -1;
                        if (number && stated >= 0 && stated < 1e15 && qRound64(stated) == size && attachmentUrl(name)
                            && !m_entriesRead.contains(qHash(name)))
                            found = name, ++count;
                        return true;
                    });
    if (count == 1)
        return found;
    const QByteArray by = between ? listedBetween(listed, next, message, before) : QByteArray();
    if (between)
        *between = !by.isEmpty();
    return by;
}

QByteArray ArchiveWalker::listedBetween(const QList<QByteArray> &listed, qint64 next, qint64 message,
                                        const QByteArray &standing)
{
    // The entry at next is the listed attachment after the lost one, or the message itself after
    // its last; the attachment read just before, ending where the walk's bytes end (or the one
    // whose damaged header stands before it), the one before it, or none of this message's when
    // the lost one is its first. One of them at least is an attachment the message lists: where
    // messages precede their attachments, the message after is another mail's, and its first
    // attachment would be taken for the last one of this.
    // The entry at next is read as messageAhead read it: past where the walk's records bound it.
    LocalHeader h;
    bool read = false;
    headersAhead(next, [&](const LocalHeader &at) {
        h = at;
        read = true;
        return true;
    });
    if (!read)
        return QByteArray();
    const int after = h.dataOffset == message ? int(listed.size()) : int(listed.indexOf(h.name));
    const FileOffsetNode *last = tmpAtFOEnd;
    const bool adjacent = last && last->pEntryName && last->llSize == m_extentEnd - last->llDataOffset;
    const int before = !standing.isEmpty() ? int(listed.indexOf(standing))
        : adjacent                         ? int(listed.indexOf(QByteArray(last->pEntryName)))
                                           : -1;
    const int lost = before + 1;
    if (after != lost + 1 || lost >= listed.size() || (before < 0 && after == listed.size())
        || listed.count(listed[lost]) != 1)
        return QByteArray();
    const QByteArray &name = listed[lost];
    return attachmentUrl(name) && !m_entriesRead.contains(qHash(name)) ? name : QByteArray();
}

QByteArray ArchiveWalker::listedNameEnding(qint64 message, qint64 size, const QByteArray &tail)
{
    // The message's list gives each attachment's whole name as an attribute's value. Only a name
    // that ends exactly so is taken: names of one message's attachments differ in a byte or two,
    // and one taken for another's would put it into the wrong mail.
    constexpr qint64 kListReach = 1 << 20;
    const QByteArray open = "__Attachments/";
    QByteArray found;
    const qint64 end = qMin(m_size - message, qMin(size, kListReach)) + message;
    for (qint64 at = m_reader->find(open.constData(), open.size(), message, end); at >= 0 && !bStopFlag;
         at = m_reader->find(open.constData(), open.size(), at + 1, end)) {
        const qint64 lo = qMax(message, at - kMaxNameLength);
        const qint64 close = m_reader->find("\"", 1, at, qMin(end, at + kMaxNameLength));
        const QByteArray before = close < 0 ? QByteArray() : entryNameAt(lo, int(at - lo));
        const int start = before.lastIndexOf('"');
        if (start < 0)
            continue;
        const QByteArray name = before.mid(start + 1) + entryNameAt(at, int(close - at));
        if (!endsAsTail(name, tail) || !attachmentUrl(name))
            continue;
        // Two names that end so: which one it was is not known.
        if (!found.isEmpty() && found != name)
            return QByteArray();
        found = name;
    }
    return found;
}

QByteArray ArchiveWalker::nameBySiblings(qint64 next, const QByteArray &tail)
{
    // One message's attachments stand together in its folder, named alike but for their numbers:
    // a rest that still holds enough of the message's own part (its id, no other message's) takes
    // the head of the name of the one read just before it, or of one of the next entries.
    constexpr int kOwnKept = 16;
    const int number = tail.lastIndexOf('_');
    if (number < kOwnKept || !attachmentNumbered(tail, number))
        return QByteArray();
    const QByteArray own = tail.left(number + 1);
    const auto headOf = [&](const QByteArray &name) {
        const int at = int(name.size() - tail.size());
        if (at <= 0 || name.mid(at, own.size()) != own || !archiveName(name) || !attachmentNumbered(name, at + number))
            return QByteArray();
        return name.left(at) + tail;
    };
    QByteArray whole = tmpAtFOEnd && tmpAtFOEnd->pEntryName ? headOf(QByteArray(tmpAtFOEnd->pEntryName)) : QByteArray();
    if (whole.isEmpty())
        headersAhead(next, [&](const LocalHeader &h) { return !(whole = headOf(h.name)).isEmpty(); });
    return whole.isEmpty() || m_entriesRead.contains(qHash(whole)) ? QByteArray() : whole;
}

QByteArray ArchiveWalker::nameByFolder(const QByteArray &tail) const
{
    // The rest still holds part of its mail folder's name: the attachments folder's entry whose
    // name ends so gives the head. At least a few bytes of the folder's own name, or every such
    // folder would do.
    constexpr int kFolderKept = 4;
    const int own = tail.lastIndexOf(kAttachmentsFolder);
    if (own < kFolderKept || tail.indexOf('/', own + kAttachmentsFolder.size()) >= 0)
        return QByteArray();
    const QByteArray folder = tail.left(own + kAttachmentsFolder.size());
    QByteArray whole;
    for (const QByteArray &name : m_attachmentFolders) {
        if (name.size() <= folder.size() || !name.endsWith(folder))
            continue;
        if (!whole.isEmpty())
            return QByteArray();
        whole = name.left(name.size() - folder.size()) + tail;
    }
    return whole.isEmpty() || m_entriesRead.contains(qHash(whole)) ? QByteArray() : whole;
}

QByteArray ArchiveWalker::wholeNameOf(qint64 next, const QByteArray &tail, WholeName *how)
{
    QByteArray whole = nameItsMessageLists(next, tail);
    // The rest's head may be the bytes before it that read as an id's characters (the loss took
    // the id's separator): its last bytes alone still tell the message's attachments apart.
    constexpr int kTailKept = 16;
    if (whole.isEmpty() && tail.size() > kTailKept)
        whole = nameItsMessageLists(next, tail.right(kTailKept));
    WholeName by = WholeName::Listed;
    if (whole.isEmpty()) {
        whole = nameBySiblings(next, tail);
        by = WholeName::Siblings;
    }
    if (whole.isEmpty()) {
        whole = nameByFolder(tail);
        by = whole.isEmpty() ? WholeName::Not : WholeName::Folder;
    }
    if (how)
        *how = by;
    return whole;
}

}  // namespace olm
