// A message's local header standing whole before bytes that hold no end of any item: its text
// was lost with them, and the line that names those bytes names the message.

#include "scanner/ArchiveWalk.h"

#include "platform/WorkerGlobals.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/ScanGlobals.h"

#include <algorithm>

namespace olm {

bool ArchiveWalker::keepMessageHeaderLeft(qint64 from, qint64 to)
{
    const char sig[4] = {'P', 'K', 3, 4};
    const qint64 at = m_reader->find(sig, 4, from, to);
    if (at < 0 || at > to - 30)
        return false;
    const int length = m_reader->u16At(at + 26);
    if (length == 0 || length > to - at - 30)
        return false;
    const QByteArray name = entryNameAt(at + 30, length);
    if (!archiveName(name) || classifyEntry(name) != EntryRole::Message)
        return false;
    m_messageHeadersLeft.push_back({name, at, from, to});
    return true;
}

void ArchiveWalker::noteMessageHeadersLeft()
{
    for (const HeaderLeft &left : m_messageHeadersLeft) {
        const QString quoted = QLatin1Char('"') + QString::fromUtf8(left.name) + QLatin1Char('"');
        const bool named = !nameOffsetsOf(left.name).empty()
            || std::any_of(EntriesNotRead.cbegin(), EntriesNotRead.cend(),
                           [&quoted](const QString &line) { return line.contains(quoted); });
        // Read elsewhere (this header a copy of its), or named by its record: the bytes are only stray.
        if (named)
            EntriesReadElsewhere << QStringLiteral("Archive offsets %1 to %2: %3 bytes between entries that are no "
                                                   "entry's and end no item (damage between entries)")
                                        .arg(left.from)
                                        .arg(left.to)
                                        .arg(left.to - left.from);
        else
            EntriesNotRead << EntryLine(left.name, left.header,
                                        QStringLiteral(": its local header stands, but no message of its text ends "
                                                       "in the %1 bytes from there to archive offset %2: nothing "
                                                       "of it could be read")
                                            .arg(left.to - left.header)
                                            .arg(left.to));
    }
    m_messageHeadersLeft.clear();
}

}  // namespace olm
