// Entries found inside an entry since read around bytes put into it: its own bytes, now verified,
// hold no entry, and what the bytes put in hold are copies of entries, cut where the copy was.

#include "scanner/ArchiveWalk.h"

#include "scanner/BufferedArchiveReader.h"
#include "scanner/ScanGlobals.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace olm {

void ArchiveWalker::dropAttachmentsInside()
{
    const std::vector<ReadAround> &extents = m_readAround;
    if (extents.empty())
        return;
    // A rest that starts where the bytes put in start is one the copy cut.
    const auto ownBytes = [&](qint64 at) {
        for (const ReadAround &r : extents)
            if ((at >= r.data && at <= r.gapFrom) || (at >= r.gapTo && at < r.end))
                return true;
        return false;
    };
    const auto inside = [&](qint64 at) -> const ReadAround * {
        for (const ReadAround &r : extents)
            if (at > r.data && at < r.end)
                return &r;
        return nullptr;
    };
    // The header a line places in an entry's own bytes, by the line's head ("Entry \"name\"").
    static const QRegularExpression placed(QStringLiteral("^(Entry \".*\") at archive offset (\\d+)"));
    QHash<QString, qint64> headers;
    const auto goes = [&](const QString &line) {
        const QRegularExpressionMatch m = placed.match(line);
        if (!m.hasMatch() || !line.contains(QLatin1String("damaged with the head of its name"))
            || !ownBytes(m.captured(2).toLongLong()))
            return false;
        headers.insert(m.captured(1), m.captured(2).toLongLong());
        return true;
    };
    EntriesReadElsewhere.erase(std::remove_if(EntriesReadElsewhere.begin(), EntriesReadElsewhere.end(), goes),
                               EntriesReadElsewhere.end());
    const auto nameOf = [](const FileOffsetNode *n) { return std::string(n->pEntryName ? n->pEntryName : ""); };
    const auto copied = [&](const FileOffsetNode *n) {
        const ReadAround *r = inside(n->llDataOffset);
        return r && n->llDataOffset >= r->gapFrom && n->llDataOffset < r->gapTo;
    };
    const auto whole = [&](const FileOffsetNode *n) {
        return n->dwCrc32 != 0 && !n->bCompressed && n->llSize <= m_size - n->llDataOffset
            && (n->bLineEndsBack || n->llGapSize > 0 || m_reader->crcMatches(n->llDataOffset, n->llSize, n->dwCrc32));
    };
    // The names of copies among the bytes put in, and which of them an entry outside has.
    std::unordered_map<std::string, bool> outside;  // name -> whether one outside is whole
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
        if (copied(n))
            outside.emplace(nameOf(n), false);
    }
    std::unordered_map<std::string, int> others;
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
        const auto it = outside.find(nameOf(n));
        if (it != outside.end() && !inside(n->llDataOffset)) {
            ++others[it->first];
            it->second = it->second || whole(n);
        }
    }
    // A copy of an entry read nowhere else may be all that is left of it, and a whole one is kept
    // beside damaged ones: only one the entry outside makes needless goes.
    const auto needless = [&](const FileOffsetNode *n) {
        const std::string name = nameOf(n);
        return others[name] > 0 && (outside[name] || !whole(n));
    };
    std::unordered_set<const FileOffsetNode *> dropped;
    QSet<QString> goneNames;
    for (const FileOffsetNode *n = tmpAtFOStart; n; n = n->pNext) {
        const QString head = EntryLine(QByteArray(n->pEntryName ? n->pEntryName : ""), 0, {}, EntryPlace::None);
        // Its data right behind its name and ZIP64 record.
        const auto it = headers.constFind(head);
        const bool restOfName = it != headers.constEnd() && n->llDataOffset > it.value()
            && n->llDataOffset - it.value() <= kMaxNameLength + 64;
        if (restOfName || (inside(n->llDataOffset) && (!copied(n) || needless(n)))) {
            dropped.insert(n);
            goneNames.insert(head);
        }
    }
    // What was said of them, at places inside those entries, goes with them.
    static const QRegularExpression at(QStringLiteral("^(Entry \".*\") (?:at|\\(data at) archive offset (\\d+)"));
    const auto said = [&](const QString &line) {
        const QRegularExpressionMatch m = at.match(line);
        return m.hasMatch() && goneNames.contains(m.captured(1)) && inside(m.captured(2).toLongLong());
    };
    EntriesReadElsewhere.erase(std::remove_if(EntriesReadElsewhere.begin(), EntriesReadElsewhere.end(), said),
                               EntriesReadElsewhere.end());
    EntriesNotRead.erase(std::remove_if(EntriesNotRead.begin(), EntriesNotRead.end(), said), EntriesNotRead.end());
    unlinkAttachments(dropped);
}

}  // namespace olm
