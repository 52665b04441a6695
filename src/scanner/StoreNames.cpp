// A store list's name damaged in its header (bytes flipped, lost or put in): the exporter writes
// each list once under a name of its own, so a name near one of them is that list's. Taken for an
// attachment no message lists, its items would be lost.

#include "scanner/ArchiveWalk.h"

#include "scanner/BufferedArchiveReader.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <vector>

namespace olm {

namespace {

// Bytes of a list's name that may differ where no other name comes near it.
constexpr int kListNameFlips = 4;

// The fewest bytes flipped, lost or put in that turn a into b, counted up to past kListNameFlips.
int edits(const QByteArray &a, const QByteArray &b)
{
    if (qAbs(a.size() - b.size()) > kListNameFlips)
        return kListNameFlips + 1;
    std::vector<int> row(size_t(b.size()) + 1);
    std::iota(row.begin(), row.end(), 0);
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = qMin(qMin(above, row[size_t(j - 1)]) + 1, diagonal + (a[i - 1] != b[j - 1]));
            diagonal = above;
        }
    }
    return row.back();
}

// Bytes lost from a list's name, up to its end: what is left, up to the extra behind it, is the
// list name's head and tail. Its head past the folder, or 7 bytes of each, are no other name's
// (the address book's groups share "Local/Address Book/" and "s.xml"); a shorter head and tail
// are this list's only where its data starts with its root (*rooted then says so).
int lostFromInside(const QByteArray &name, const QByteArray &list, bool *rooted)
{
    constexpr int kMostLost = 16;
    // Every attachment's name is asked: its own part is looked at only as far as a list's name.
    int own = 0;
    while (own < name.size() && own < list.size() && uchar(name[own]) >= 0x20)
        ++own;
    if (own >= list.size() || own < list.size() - kMostLost)
        return 0;
    int head = 0, tail = 0;
    while (head < own && name[head] == list[head])
        ++head;
    while (tail < own - head && name[own - 1 - tail] == list[list.size() - 1 - tail])
        ++tail;
    constexpr int kOwnEnds = 7;
    // Fewer bytes of it in place, the name ending there or at its ZIP64 record (not at a control
    // byte of its own): the data's root tells it, where it opens with one.
    constexpr int kRootedKept = 8;
    const bool distinct = head > list.lastIndexOf('/') + 1 || (head >= kOwnEnds && tail >= kOwnEnds);
    const bool endsAtRecord = own == name.size() || name.mid(own, 2) == QByteArray("\x01\x00", 2);
    *rooted = !distinct && endsAtRecord && head + tail >= kRootedKept;
    return head + tail == own && (distinct || *rooted) ? int(list.size() - own) : 0;
}

// Whether the data at data (of a file of size bytes) opens with a list's root element.
bool dataStartsWith(BufferedArchiveReader &r, qint64 size, qint64 data, const char *root)
{
    // The text may open with a declaration or a byte-order mark: the root within its first bytes.
    constexpr int kRootReach = 64;
    QByteArray head(int(qBound<qint64>(0, size - data, kRootReach)), Qt::Uninitialized);
    if (data < 0 || head.isEmpty() || r.read(data, head.data(), head.size()) != head.size())
        return false;
    const int at = head.indexOf(root);
    const int after = at + int(strlen(root));
    return at >= 0 && after < head.size() && (head[after] == ' ' || head[after] == '>');
}

// Whether no list's name can be near h's: the walk asks for every attachment, whose name is
// longer than any list's by more than the flips allowed and holds no control byte as far as a
// list's name reaches (no bytes lost from inside it).
bool farFromEveryList(const LocalHeader &h)
{
    constexpr int kLongestListName = 31;
    constexpr int kFar = kLongestListName + kListNameFlips;
    if (h.name.size() <= kFar || h.nameLength <= kFar)
        return false;
    return std::all_of(h.name.cbegin(), h.name.cbegin() + kLongestListName, [](char c) { return uchar(c) >= 0x20; });
}

}  // namespace

QByteArray ArchiveWalker::listNamedNear(const LocalHeader &h, int *differ)
{
    static const char *const lists[] = {"Local/Address Book/Contacts.xml", "Local/Calendar/Calendar.xml",
                                        "Local/Tasks/Tasks.xml", "Local/Notes/Notes.xml", "Categories.xml"};
    static const char *const roots[] = {"<contacts", "<appointments", "<tasks", "<notes", "<categories"};
    *differ = 0;
    if (farFromEveryList(h))
        return QByteArray();
    // A byte flipped to NUL ends the name read: the header's bytes are compared whole.
    QByteArray raw = h.name;
    constexpr int kLongestList = 64;
    if (raw.size() < h.nameLength && h.nameLength <= kLongestList) {
        raw.resize(h.nameLength);
        if (m_reader->read(h.nameOffset, raw.data(), raw.size()) != raw.size())
            raw = h.name;
    }
    for (size_t i = 0; i < std::size(lists); ++i) {
        const QByteArray name(lists[i]);
        // Bytes flipped, lost or put in: the fewest edits from either reading of the name.
        *differ = qMin(edits(raw, name), edits(h.name, name));
        if (*differ > 0 && *differ <= kListNameFlips)
            return name;
        bool rooted = false;
        if ((*differ = lostFromInside(h.name, name, &rooted)) > 0
            && (!rooted || dataStartsWith(*m_reader, m_size, h.dataOffset, roots[i])))
            return name;
    }
    *differ = 0;
    return QByteArray();
}

bool ArchiveWalker::flippedStoreName(LocalHeader *h)
{
    int differ = 0;
    const QByteArray name = listNamedNear(*h, &differ);
    if (name.isEmpty())
        return false;
    EntriesReadElsewhere << EntryLine(
        name, h->pos, QStringLiteral(": its local header's name has %1 damaged bytes; read as that list").arg(differ));
    h->name = name;
    return true;
}

}  // namespace olm
