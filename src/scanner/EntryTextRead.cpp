// The walk's reads of an entry's text: into a buffer of its own, or left where a worker finds it
// in a run read ahead; each byte looked at once for a NUL and a signature.

#include "scanner/ArchiveWalk.h"

#include "scanner/BufferedArchiveReader.h"
#include "scanner/BuildQueue.h"
#include "scanner/EntryTextScan.h"

namespace olm {

qint64 ArchiveWalker::readEntryText(qint64 offset, qint64 want, bool *cut, bool stopAtSignature)
{
    freeText();
    *cut = false;
    // A message text a worker takes from a run read ahead needs no buffer: none is taken here
    // unless the walk must copy the bytes itself (fillText).
    if (m_defer) {
        if (m_reader->peekText(offset, want)) {
            bool nul = false;
            qint64 scanned = 0;
            const qint64 sig = m_reader->scanPeekedText(offset, want, stopAtSignature, &nul, &scanned);
            const qint64 len = sig >= 0 ? sig : want;
            *cut = sig >= 0;
            m_textNul = nul;
            m_textFrom = offset;
            m_textLength = len;
            return len;
        }
    }
    char *text = m_text = m_builders->takeText(want);
    if (!text)
        return 0;
    // Chunks grow from 16 KB: a text cut at a signature soon after its start (headers put in
    // one after another, each stating the rest as its size) costs little more than it holds.
    qint64 chunk = 16 * 1024;
    qint64 len = 0;
    // Each byte is looked at once, for a NUL and for a signature alike, as its chunk comes in.
    qint64 scanned = 0;
    bool nul = false;
    while (len < want) {
        const qint64 got = m_reader->readText(offset + len, text + len, qMin(chunk, want - len));
        if (got <= 0)
            break;
        len += got;
        chunk = qMin<qint64>(chunk * 2, qint64(1) << 20);
        const qint64 sig = ScanEntryText(text, scanned, len, stopAtSignature, &nul, &scanned);
        if (sig >= 0) {
            len = sig;
            *cut = true;
            break;
        }
    }
    text[len] = '\0';
    m_textNul = nul;
    return len;
}

void ArchiveWalker::fillText()
{
    if (m_textFrom < 0)
        return;
    if (!m_text)
        m_text = m_builders->takeText(m_textLength);
    if (!m_text) {
        // Memory is short: the text is taken as empty.
        m_textFrom = -1;
        m_textLength = 0;
        return;
    }
    EndLateText(m_text, m_reader->read(m_textFrom, m_text, m_textLength), m_textLength, &m_textNul);
    m_textFrom = -1;
}

void ArchiveWalker::freeText()
{
    m_textFrom = -1;
    m_builders->giveBack(m_text);
    m_text = nullptr;
    m_textNul = -1;
}

void ArchiveWalker::build(EntryRole role, const QString &path, qint64 end, qint64 length, const LocalHeader *h,
                          bool checkCrc)
{
    BuildJob job;
    job.role = role;
    job.path = path;
    job.end = end;
    job.size = length;
    if (h) {
        job.nameOffset = h->nameOffset;
        job.nameLength = h->nameLength;
        job.entrySize = h->usize;
        job.crc = h->crc;
    }
    // Bytes of a run read ahead go to the worker as they are; others are copied from the window.
    if (m_textFrom >= 0 && m_defer && role == EntryRole::Message
        && (job.view = m_reader->shareText(m_textFrom, m_textLength, &job.hold))) {
        m_textFrom = -1;
    } else {
        fillText();
        // Without memory for the text it is an empty one, as when none was had to read it into.
        if (!m_text)
            job.size = 0;
    }
    job.text = m_text;
    // The walk's thread looks for a NUL: the builders' thread is the busier one.
    job.nul = checkCrc ? 1 : m_textNul;
    m_text = nullptr;
    m_textNul = -1;
    m_builders->push(std::move(job));
}

}  // namespace olm
