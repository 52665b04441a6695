#include "save/AttachmentIndex.h"

#include "save/AttachmentNameKeys.h"
#include "save/MessageFields.h"
#include "scanner/ArchiveWalk.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using namespace attachment_names;

// Entries looked at per third of a name: a larger group of names that share all but one third
// cannot tell a damaged name apart, and the look stays bounded.
constexpr size_t kNearLooked = 64;
// Damaged names' tails compared with a lost attachment's own part, and the fewest bytes of it a
// tail must hold: its number, an id's domain and part of the id itself.
constexpr int kTailsCompared = 4096;
constexpr int kShortestTail = 24;
// Field bytes a tail may start with: each reads as an id's character about one time in four, so
// more than a few before the tail are another name's.
constexpr int kFieldBytes = 8;
// Bytes of a folder's part that may differ where the own part holds the message's id and number.
constexpr int kFlippedBytes = 8;
// Bytes of the own part itself that may differ where its number and CRC-32 hold.
constexpr int kOwnFlips = 3;

const QByteArray kAttachmentsDir("com.microsoft.__Attachments/");

// A list's size is written with a few digits ("5.0614E4"): it agrees within its rounding. The
// exporter lists either the bytes or their size in base64 lines (72 or 76 characters, ended by
// one or two bytes).
bool sizeAgrees(const QString &listed, qint64 size)
{
    bool ok = false;
    const double value = listed.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return true;
    const auto near = [value](double bytes) { return std::fabs(value - bytes) <= 1 + value * 1e-4; };
    const double encoded = double((size + 2) / 3 * 4);
    return near(double(size)) || near(encoded * 73 / 72) || near(encoded * 74 / 72) || near(encoded * 77 / 76)
        || near(encoded * 78 / 76);
}

// The folders of the archive messages were read in, as their entry names give them: one name
// for each folder the scan filed mail in. A folder whose first names are all damaged is given
// up after a few, so the reads stay few.
QSet<QByteArray> mailEntryFolders()
{
    constexpr int kNamesTried = 8;
    QSet<QByteArray> folders;
    QHash<qint64, int> tried;
    for (const MailMLRC *r = TmpMlrcPtrStart; r; r = r->pNext) {
        if (r->nNameLength <= 0 || r->nNameLength > 65535 || r->llNameOffset <= 0)
            continue;
        int &tries = tried[r->llFolderId];
        if (tries < 0 || tries >= kNamesTried)
            continue;
        const QByteArray name = EntryNameKey(UpToFirstNul(ReadArchiveBytes(r->llNameOffset, r->nNameLength)));
        if (olm::classifyEntry(name) != olm::EntryRole::Message || !olm::validUtf8(name)) {
            ++tries;
            continue;
        }
        folders.insert(name.left(name.lastIndexOf('/') + 1));
        tries = -1;
    }
    return folders;
}

// A name that cannot be a message's attachment as it stands: no attachment's form, a control
// byte in it, or a folder no message was read in.
bool namesNoMessage(const QByteArray &key, const QSet<QByteArray> &messageFolders)
{
    const int dir = key.lastIndexOf(kAttachmentsDir);
    if (AttachmentOwnerKey(key).isEmpty() || !messageFolders.contains(key.left(dir)))
        return true;
    return std::any_of(key.cbegin(), key.cend(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; });
}

// The one entry a search accepts: none when it accepts none, or more than one.
class OnlyOne {
public:
    // False once a second entry was accepted: the search can stop there.
    bool take(const FileOffsetNode *node)
    {
        m_many = m_many || (m_found && m_found != node);
        m_found = node;
        return !m_many;
    }
    const FileOffsetNode *result() const { return m_many ? nullptr : m_found; }

private:
    const FileOffsetNode *m_found = nullptr;
    bool m_many = false;
};

// The one entry of nodes, none the message lists, whose name near accepts: none when none does or
// more than one, or when the group is too large to tell a damaged name apart and stay bounded.
template <typename Near>
const FileOffsetNode *onlyOneNear(const QVector<const FileOffsetNode *> &nodes, const QSet<QByteArray> &listed,
                                  Near near)
{
    if (size_t(nodes.size()) > kNearLooked)
        return nullptr;
    OnlyOne one;
    for (const FileOffsetNode *node : nodes) {
        const QByteArray name = EntryNameKey(QByteArray(node->pEntryName));
        if (listed.contains(name) || !near(name))
            continue;
        if (!one.take(node))
            break;
    }
    return one.result();
}

}  // namespace

struct AttachmentIndex::NearNames {
    std::once_flag made;
    std::vector<std::pair<quint64, const FileOffsetNode *>> thirds;  // sorted by hash
    // Attachment entries by their own part: the message's id and number.
    QHash<QByteArray, QVector<const FileOffsetNode *>> byOwnPart;
    // Entries whose names name no message's attachment, by their names' lengths.
    QHash<int, QVector<const FileOffsetNode *>> ownerlessByLength;
    // Attachment entries by their folder, the head of their own part and their number.
    QHash<QByteArray, QVector<const FileOffsetNode *>> byOwnEnds;
    // Entries by the last kShortestTail bytes of their names: the end of an id, its domain and
    // the attachment's number.
    QHash<QByteArray, QVector<const FileOffsetNode *>> byLastBytes;
    // Attachment entries with a long id, by their folder, number and name's length.
    QHash<QByteArray, QVector<const FileOffsetNode *>> byFolderAndNumber;
};

QByteArray EntryNameKey(const QByteArray &name)
{
    // Nearly every name is already in this form: it is returned shared, not built again.
    if (!name.startsWith('/') && !name.startsWith("./") && !name.contains("//") && !name.contains("/./"))
        return name;
    QByteArray key;
    key.reserve(name.size());
    for (const QByteArray &part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        key += (key.isEmpty() ? "" : "/") + part;
    }
    // A folder entry keeps its closing slash.
    return name.endsWith('/') && !key.isEmpty() ? key + '/' : key;
}

QByteArray AttachmentOwnerKey(const QByteArray &entryName)
{
    const QByteArray key = EntryNameKey(entryName);
    const int dir = key.lastIndexOf(kAttachmentsDir);
    const int underscore = key.lastIndexOf('_');
    if (dir < 0 || key.indexOf('/', dir + kAttachmentsDir.size()) >= 0 || underscore <= dir + kAttachmentsDir.size()
        || !olm::attachmentNumbered(key, underscore))
        return QByteArray();
    return key.left(underscore);
}

bool ExporterAttachmentName(const QByteArray &name)
{
    const QByteArray owner = AttachmentOwnerKey(name);
    return !owner.isEmpty() && name.size() - owner.size() - 1 >= 4 && olm::validUtf8(name)
        && std::none_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; });
}

void AttachmentIndex::build(const FileOffsetNode *head)
{
    m_byName.clear();
    m_byOwner.clear();
    m_byTail.clear();
    m_near = std::make_shared<NearNames>();
    for (const FileOffsetNode *node = head; node; node = node->pNext) {
        if (!node->pEntryName || !*node->pEntryName)
            continue;
        const QByteArray name = EntryNameKey(QByteArray(node->pEntryName));
        if (!name.startsWith("Local/") && !name.startsWith("Accounts/"))
            m_byTail[name.mid(name.lastIndexOf('/') + 1)].append(node);
        // A copy cut at the next entry (stray bytes that hold an earlier copy of the entry) gives
        // way to one of its whole size.
        const FileOffsetNode *&kept = m_byName[name];
        if (kept && !(kept->bSizeCut && !node->bSizeCut))
            continue;
        const QByteArray owner = AttachmentOwnerKey(name);
        if (!owner.isEmpty()) {
            QVector<const FileOffsetNode *> &nodes = m_byOwner[owner];
            const int at = kept ? nodes.indexOf(kept) : -1;
            if (at >= 0)
                nodes[at] = node;
            else
                nodes.append(node);
        }
        kept = node;
    }
    // "_0000" before "_0001": the order the message listed them in. Names of one owner differ
    // only in their numbers, compared as text of one length.
    for (QVector<const FileOffsetNode *> &nodes : m_byOwner) {
        std::stable_sort(nodes.begin(), nodes.end(), [](const FileOffsetNode *a, const FileOffsetNode *b) {
            const QByteArray x = EntryNameKey(a->pEntryName), y = EntryNameKey(b->pEntryName);
            return x.size() != y.size() ? x.size() < y.size() : x < y;
        });
    }
}

const FileOffsetNode *AttachmentIndex::find(const QString &url) const
{
    if (url.isEmpty())
        return nullptr;
    return m_byName.value(EntryNameKey(url.toUtf8()), nullptr);
}

const FileOffsetNode *AttachmentIndex::find(const AttachmentInfo &attachment) const
{
    return attachment.entry ? attachment.entry : find(attachment.url);
}

QVector<const FileOffsetNode *> AttachmentIndex::namedAfter(const QByteArray &messageEntry,
                                                            const QByteArray &messageId) const
{
    const QByteArray key = EntryNameKey(messageEntry);
    const int slash = key.lastIndexOf('/');
    if (slash < 0 || messageId.isEmpty() || messageId.contains('/'))
        return {};
    return m_byOwner.value(key.left(slash + 1) + kAttachmentsDir + messageId);
}

const FileOffsetNode *AttachmentIndex::nearName(const QString &url, const QString &listedSize,
                                                const QSet<QByteArray> &listed) const
{
    const QByteArray key = EntryNameKey(url.toUtf8());
    if (key.size() < 3 || !m_near || m_byName.contains(key))
        return nullptr;
    NearNames &near = nearNames();
    const FileOffsetNode *found = nullptr;
    for (int part = 0; part < 3; ++part) {
        const auto range = std::equal_range(near.thirds.begin(), near.thirds.end(),
                                            std::make_pair(thirdLeftOut(key, part), (const FileOffsetNode *)nullptr),
                                            [](const auto &a, const auto &b) { return a.first < b.first; });
        if (size_t(range.second - range.first) > kNearLooked)
            return nullptr;
        for (auto it = range.first; it != range.second; ++it) {
            const FileOffsetNode *node = it->second;
            const QByteArray name = EntryNameKey(QByteArray(node->pEntryName));
            if (node == found || listed.contains(name) || bytesApart(name, key, 1) != 1
                || (!listedSize.isEmpty() && !sizeAgrees(listedSize, node->llSize)))
                continue;
            // Two entries that near: which one the message meant is not known.
            if (found)
                return nullptr;
            found = node;
        }
    }
    if (found)
        return found;
    // A byte of the name turned NUL: the entry is listed under the name up to there.
    for (int cut = key.size() - 1; cut > key.indexOf('/'); --cut) {
        const FileOffsetNode *node = m_byName.value(key.left(cut), nullptr);
        if (!node || listed.contains(key.left(cut)) || (!listedSize.isEmpty() && !sizeAgrees(listedSize, node->llSize)))
            continue;
        if (found)
            return nullptr;
        found = node;
    }
    if (found)
        return found;
    // One byte of its own part (the message's id and number) lost from the header's name: as
    // many names to look up as that part has bytes.
    for (int at = key.lastIndexOf('/') + 1; at < key.size(); ++at) {
        const QByteArray name = key.left(at) + key.mid(at + 1);
        const FileOffsetNode *node = m_byName.value(name, nullptr);
        if (!node || node == found || listed.contains(name)
            || (!listedSize.isEmpty() && !sizeAgrees(listedSize, node->llSize)))
            continue;
        if (found)
            return nullptr;
        found = node;
    }
    return found;
}

AttachmentIndex::NearNames &AttachmentIndex::nearNames() const
{
    NearNames &near = *m_near;
    std::call_once(near.made, [this, &near] {
        near.thirds.reserve(size_t(m_byName.size()) * 3);
        // The folders messages were read in: an attachment named in any other folder (bits
        // flipped in its folder's part) belongs to no message by its name.
        const QSet<QByteArray> messageFolders = mailEntryFolders();
        for (auto it = m_byName.cbegin(); it != m_byName.cend(); ++it) {
            for (int part = 0; part < 3; ++part)
                near.thirds.emplace_back(thirdLeftOut(it.key(), part), it.value());
            const QByteArray own = numberedOwnPart(it.key());
            if (!own.isEmpty())
                near.byOwnPart[own].append(it.value());
            if (const QByteArray ends = ownEndsKey(it.key()); !ends.isEmpty())
                near.byOwnEnds[ends].append(it.value());
            if (it.key().size() > kShortestTail)
                near.byLastBytes[it.key().right(kShortestTail)].append(it.value());
            if (const QByteArray folder = folderAndNumberKey(it.key()); !folder.isEmpty())
                near.byFolderAndNumber[folder].append(it.value());
            if (namesNoMessage(it.key(), messageFolders))
                near.ownerlessByLength[it.key().size()].append(it.value());
        }
        std::sort(near.thirds.begin(), near.thirds.end());
    });
    return near;
}

const FileOffsetNode *AttachmentIndex::folderDamaged(const QString &url, const QSet<QByteArray> &listed) const
{
    const QByteArray key = EntryNameKey(url.toUtf8());
    const QByteArray own = numberedOwnPart(key);
    if (!m_near || own.isEmpty() || m_byName.contains(key))
        return nullptr;
    OnlyOne one;
    for (const FileOffsetNode *node : nearNames().byOwnPart.value(own)) {
        const QByteArray name = EntryNameKey(QByteArray(node->pEntryName));
        // Bits flipped in the folder's part only, or a few of its bytes lost or put in: the own
        // part names the message.
        if (listed.contains(name) || name == key
            || (bytesApart(name, key, kFlippedBytes) <= 0 && !oneRunApart(name, key, kFlippedBytes)))
            continue;
        if (!one.take(node))
            break;
    }
    return one.result();
}

const FileOffsetNode *AttachmentIndex::scatteredFlips(const QString &url, const QSet<QByteArray> &listed) const
{
    const QByteArray key = EntryNameKey(url.toUtf8());
    if (!m_near || numberedOwnPart(key).isEmpty() || m_byName.contains(key))
        return nullptr;
    return onlyOneNear(nearNames().ownerlessByLength.value(key.size()), listed,
                       [&](const QByteArray &name) { return bytesApart(name, key, kFlippedBytes) > 0; });
}

const FileOffsetNode *AttachmentIndex::nameTail(const QString &url, const QSet<QByteArray> &listed) const
{
    const QByteArray key = EntryNameKey(url.toUtf8());
    // Only an attachment's own numbered part is the message's alone.
    const QByteArray own = numberedOwnPart(key);
    if (m_byTail.isEmpty() || own.isEmpty() || m_byName.contains(key))
        return nullptr;
    // The own part whole, else its tail where the loss reached into it: long enough to hold
    // more of the id than its number and domain. Few names are damaged, and only so many are
    // compared with each lost attachment.
    QVector<const FileOffsetNode *> candidates = m_byTail.value(own);
    if (candidates.isEmpty() && m_byTail.size() <= kTailsCompared) {
        for (auto it = m_byTail.cbegin(); it != m_byTail.cend(); ++it) {
            // Field bytes that happen to be an id's characters may stand before the tail.
            const int same = commonSuffix(own, it.key());
            if (same >= kShortestTail && it.key().size() - same <= kFieldBytes)
                candidates += it.value();
        }
    }
    OnlyOne one;
    for (const FileOffsetNode *node : qAsConst(candidates)) {
        const QByteArray name = EntryNameKey(QByteArray(node->pEntryName));
        if (listed.contains(name))
            continue;
        if (!one.take(node))
            break;
    }
    return one.result();
}

const FileOffsetNode *AttachmentIndex::flippedTail(const QString &url, const QSet<QByteArray> &listed) const
{
    const QByteArray key = EntryNameKey(url.toUtf8());
    const QByteArray own = numberedOwnPart(key);
    if (m_byTail.isEmpty() || m_byTail.size() > kTailsCompared || own.isEmpty() || m_byName.contains(key))
        return nullptr;
    // Bits flipped in the rest as well as the head lost: the rest reads as the end of the name but
    // for a few bytes, and its number is the name's own, so the message's other attachments,
    // one digit apart, never stand in for it.
    const QByteArray number = own.mid(own.lastIndexOf('_'));
    OnlyOne one;
    for (auto it = m_byTail.cbegin(); it != m_byTail.cend(); ++it) {
        // A byte of the own part flipped into '/' leaves a shorter last level: the own part is
        // compared as the name's last bytes.
        if (it.key().size() > own.size() || !it.key().endsWith(number))
            continue;
        for (const FileOffsetNode *node : it.value()) {
            const QByteArray rest = EntryNameKey(QByteArray(node->pEntryName));
            if (listed.contains(rest) || rest.size() >= key.size() || rest.size() < own.size()
                || bytesApart(rest.right(own.size()), own, kOwnFlips) <= 0
                || bytesApart(rest, key.right(rest.size()), kFlippedBytes) <= 0)
                continue;
            if (!one.take(node))
                return nullptr;
        }
    }
    return one.result();
}

const FileOffsetNode *AttachmentIndex::ownPartRun(const QString &url, const QSet<QByteArray> &listed) const
{
    // A run of bytes lost from or put into the middle of the own part, its head and its number
    // standing: the one entry of the folder whose name differs from url by that run alone.
    constexpr int kOwnRun = 32;
    const QByteArray key = EntryNameKey(url.toUtf8());
    const QByteArray ends = ownEndsKey(key);
    if (!m_near || ends.isEmpty() || m_byName.contains(key))
        return nullptr;
    return onlyOneNear(nearNames().byOwnEnds.value(ends), listed, [&](const QByteArray &name) {
        return name.size() != key.size() && oneRunApart(name, key, kOwnRun);
    });
}

const FileOffsetNode *AttachmentIndex::runLost(const QString &url, const QSet<QByteArray> &listed) const
{
    // A run of bytes lost from or put into the name across its folder's end and its own part's
    // head: the end of the id, its domain and the number still stand, and the run is the only
    // difference.
    constexpr int kRun = 96;
    const QByteArray key = EntryNameKey(url.toUtf8());
    if (!m_near || numberedOwnPart(key).isEmpty() || key.size() <= kShortestTail || m_byName.contains(key))
        return nullptr;
    return onlyOneNear(nearNames().byLastBytes.value(key.right(kShortestTail)), listed, [&](const QByteArray &name) {
        return name.size() != key.size() && oneRunApart(name, key, kRun);
    });
}

const FileOffsetNode *AttachmentIndex::idFlipped(const QString &url, const QSet<QByteArray> &listed) const
{
    // A few bytes of the id changed, its folder and number standing: another message's id is
    // never that near one of the exporter's.
    const QByteArray key = EntryNameKey(url.toUtf8());
    const QByteArray folder = folderAndNumberKey(key);
    if (!m_near || folder.isEmpty() || m_byName.contains(key))
        return nullptr;
    return onlyOneNear(nearNames().byFolderAndNumber.value(folder), listed,
                       [&](const QByteArray &name) { return bytesApart(name, key, kOwnFlips) > 0; });
}
