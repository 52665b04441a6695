#include "platform/LineEndsBack.h"

#include "platform/ArchiveSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

qint64 LineEndsBack::feed(const char *in, qint64 n, char *out)
{
    if (m_times == 0) {
        memmove(out, in, size_t(n));
        return n;
    }
    char *o = out;
    for (qint64 i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == '\r') {
            // Only the last CRs before an LF can be the conversion's: older ones are data.
            if (m_waiting == m_times)
                *o++ = '\r';
            else
                ++m_waiting;
            continue;
        }
        if (c != '\n') {
            for (; m_waiting > 0; --m_waiting)
                *o++ = '\r';
        }
        m_waiting = 0;
        *o++ = c;
    }
    return o - out;
}

qint64 LineEndsBack::finish(char *out)
{
    const int n = m_waiting;
    memset(out, '\r', size_t(n));
    m_waiting = 0;
    return n;
}

QByteArray ConvertedBack(const QByteArray &bytes, int times)
{
    if (times <= 0)
        return bytes;
    LineEndsBack back(times);
    QByteArray out(bytes.size() + LineEndsBack::kMaxTimes, Qt::Uninitialized);
    qint64 n = back.feed(bytes.constData(), bytes.size(), out.data());
    n += back.finish(out.data() + n);
    out.truncate(int(n));
    return out;
}

int ConvertedBackTaken(const uchar *raw, int size, int times, uchar *out, int want)
{
    std::vector<int> origin(static_cast<size_t>(qMax(0, size)));
    std::vector<uchar> bytes(raw, raw + origin.size());
    for (size_t i = 0; i < origin.size(); ++i)
        origin[i] = int(i);
    for (int pass = 0; pass < times; ++pass) {
        size_t kept = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                continue;
            bytes[kept] = bytes[i];
            origin[kept++] = origin[i];
        }
        bytes.resize(kept);
        origin.resize(kept);
    }
    if (want <= 0 || int(bytes.size()) < want)
        return 0;
    std::copy(bytes.begin(), bytes.begin() + want, out);
    return origin[size_t(want - 1)] + 1;
}

EntryDataReader::EntryDataReader(int fd, qint64 offset, qint64 size, int times)
    : m_fd(fd), m_offset(offset), m_size(qMax<qint64>(0, size)), m_times(qBound(0, times, LineEndsBack::kMaxTimes)),
      m_back(times)
{
}

void EntryDataReader::skip(qint64 at, qint64 count)
{
    if (at >= 0 && count > 0) {
        m_skipAt = at;
        m_skipped = count;
    }
}

qint64 EntryDataReader::readStored(char *out, qint64 want)
{
    qint64 got = 0;
    while (got < want && !m_failed) {
        const bool before = m_skipped > 0 && m_done < m_skipAt;
        const qint64 n = before ? qMin(want - got, m_skipAt - m_done) : want - got;
        const qint64 at = m_offset + m_done + (m_skipped > 0 && !before ? m_skipped : 0);
        const qint64 read = readAt(m_fd, at, out + got, n);
        if (read < n)
            m_failed = true;
        if (read > 0) {
            m_done += read;
            got += read;
        }
    }
    return got;
}

qint64 EntryDataReader::read(char *out, qint64 max)
{
    if (m_times == 0) {
        const qint64 want = qMin(max, m_size - m_done);
        if (want <= 0 || m_failed)
            return 0;
        return readStored(out, want);
    }
    qint64 written = 0;
    while (written < max) {
        if (m_at == m_piece.size() && !refill())
            break;
        const qint64 n = qMin<qint64>(max - written, m_piece.size() - m_at);
        memcpy(out + written, m_piece.constData() + m_at, size_t(n));
        m_at += int(n);
        written += n;
    }
    return written;
}

bool EntryDataReader::refill()
{
    if (m_finished)
        return false;
    constexpr qint64 kPiece = qint64(1) << 20;
    const qint64 want = m_failed ? 0 : qMin(kPiece, m_size - m_done);
    m_piece.resize(int(want) + LineEndsBack::kMaxTimes);
    // Read behind the room the CRs still waiting may take, and converted in place: the
    // conversion never writes more than it has read.
    char *in = m_piece.data() + LineEndsBack::kMaxTimes;
    const qint64 got = want > 0 ? readStored(in, want) : 0;
    qint64 n = m_back.feed(in, got, m_piece.data());
    if (got == 0 || m_done == m_size || m_failed) {
        n += m_back.finish(m_piece.data() + n);
        m_finished = true;
    }
    m_piece.resize(int(n));
    m_at = 0;
    return n > 0 || !m_finished;
}
