// Attachment entries that no message names any more: the message was cut off with the archive's
// tail, or lost its name, while its attachments still stand. Found once per save, after the
// checked folders, so the mail writers can save each in a recovered message of its own.

#include "platform/Crc32.h"
#include "platform/WorkerGlobals.h"
#include "save/AttachmentIndex.h"
#include "save/MessageFields.h"
#include "save/mail/MailWriter.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/ElementValue.h"
#include "scanner/EntryData.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <optional>

namespace {

const QByteArray kAttachmentsDir("com.microsoft.__Attachments/");

// The pass reads whole archives' worth of bytes: a stop is asked at every message and entry, and
// every chunk of a large one.
bool stopped(const MailSaveContext &context)
{
    return context.stopRequested && context.stopRequested();
}

// The URLs every message of the archive names, checked or not: an attachment of an unchecked
// message is not lost. Messages the writers already parsed are not read again.
QSet<QByteArray> namedUrls(const MailSaveContext &context, bool *stop)
{
    QSet<QByteArray> urls = context.namedAttachmentUrls;
    for (const MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
        if (!r->bHasAttachment || context.namedFolders.contains(r->llFolderId))
            continue;
        if (stopped(context)) {
            *stop = true;
            return urls;
        }
        QByteArray xml = ConvertedBack(ReadRecordBytes(*r, r->llDataOffset, r->dwDataLength), r->bLineEndsBack);
        // As the writers read a damaged message: closed where its span ends.
        if (r->bDamaged && !HasItemClose(std::string_view(xml.constData(), size_t(xml.size())), "</email>"))
            xml += "</email>";
        for (const AttachmentInfo &a : ParseMessageXml(xml).attachments)
            urls.insert(a.url.toUtf8());
    }
    // Compared as the index compares names: "./Local/..." is the entry a message names "Local/...".
    QSet<QByteArray> keys;
    for (const QByteArray &url : qAsConst(urls))
        keys.insert(EntryNameKey(url));
    return keys;
}

// The folders of the messages read (all of them, or those of folders not in checked), as their
// entry names give them.
QSet<QByteArray> messageDirs(const QSet<qint64> *checked)
{
    QSet<QByteArray> dirs;
    for (const MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
        if (checked && checked->contains(r->llFolderId))
            continue;
        const QByteArray name = ReadEntryName(r->llNameOffset, r->nNameLength).toUtf8();
        dirs.insert(EntryNameKey(name.left(name.lastIndexOf('/') + 1)));
    }
    return dirs;
}

enum class DataState { Whole, Damaged, Gone };

// Whole: its bytes have the CRC-32 its header gives. Damaged: they can be read to the size the
// scan gave them, but no longer match it, or the size was cut at the next entry. Gone: the archive
// no longer holds them (the file shrank since the scan).
DataState dataState(const FileOffsetNode *node, const MailSaveContext &context, bool *stop)
{
    if (node->llDataOffset <= 0 || node->llSize < 0 || node->llSize > lSize - node->llDataOffset)
        return DataState::Gone;
    quint32 crc = 0;
    if (!EntryDataCrc(*node, &crc, [&] { return *stop = *stop || stopped(context); }))
        return DataState::Gone;
    return !node->bSizeCut && (node->dwCrc32 == 0 || StoredCrcDescribes(crc, node->dwCrc32)) ? DataState::Whole
                                                                                             : DataState::Damaged;
}

}  // namespace

QVector<const FileOffsetNode *> UnnamedAttachmentEntries(const QSet<qint64> &checkedMailFolders,
                                                         const MailSaveContext &context)
{
    QVector<const FileOffsetNode *> entries;
    if (!tmpAtFOStart || checkedMailFolders.isEmpty())
        return entries;
    bool stop = false;
    const QSet<QByteArray> named = namedUrls(context, &stop);
    if (stop)
        return entries;
    const QSet<QByteArray> unchecked = messageDirs(&checkedMailFolders);
    // Gathered only when a damaged one asks: damage that reached its name may have made a folder
    // no message was read in.
    std::optional<QSet<QByteArray>> readDirs;
    // The writers find an attachment by its URL: a name that is no UTF-8, or that another entry
    // shares, cannot be named by one.
    const AttachmentIndex index(tmpAtFOStart);
    for (const FileOffsetNode *node = tmpAtFOStart; node; node = node->pNext) {
        const QByteArray name = node->pEntryName ? EntryNameKey(QByteArray(node->pEntryName)) : QByteArray();
        const int at = name.indexOf(kAttachmentsDir);
        // Only mail attachments: calendar files and address-book stores belong to their kinds.
        if (at < 0 || name.endsWith('/') || node->bCompressed || named.contains(name)
            || name.startsWith("Local/Calendar/") || name.contains("/Calendar/") || unchecked.contains(name.left(at))
            || index.find(QString::fromUtf8(node->pEntryName)) != node)
            continue;
        // A stop leaves nothing for the writers to start on. Damaged bytes are still most of the
        // file: the writers save them and name the damage, so the item counts as saved incomplete
        // rather than vanishing from the outcome, where its name is one the archive had.
        const DataState state = dataState(node, context, &stop);
        if (stop)
            return {};
        if (state == DataState::Damaged && ExporterAttachmentName(name) && !readDirs)
            readDirs = messageDirs(nullptr);
        if (state == DataState::Whole
            || (state == DataState::Damaged && ExporterAttachmentName(name) && readDirs->contains(name.left(at))))
            entries.append(node);
    }
    return entries;
}
