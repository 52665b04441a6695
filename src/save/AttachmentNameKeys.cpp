#include "save/AttachmentNameKeys.h"

#include "scanner/ArchiveWalk.h"

namespace attachment_names {

int commonSuffix(const QByteArray &a, const QByteArray &b)
{
    int n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

quint64 thirdLeftOut(const QByteArray &name, int part)
{
    const int n = name.size();
    const int from = n * part / 3, to = n * (part + 1) / 3;
    quint64 h = 14695981039346656037ull ^ (quint64(n) << 2 | quint64(part));
    const auto add = [&h, &name](int a, int b) {
        for (int i = a; i < b; ++i)
            h = (h ^ uchar(name[i])) * 1099511628211ull;
    };
    add(0, from);
    add(to, n);
    return h;
}

int bytesApart(const QByteArray &a, const QByteArray &b, int most)
{
    if (a.size() != b.size())
        return -1;
    int differ = 0;
    for (int i = 0; i < a.size() && differ <= most; ++i)
        differ += a[i] != b[i];
    return differ <= most ? differ : -1;
}

bool oneRunApart(const QByteArray &a, const QByteArray &b, int most)
{
    const int shorter = int(qMin(a.size(), b.size())), longer = int(qMax(a.size(), b.size()));
    if (longer - shorter > most)
        return false;
    int head = 0;
    while (head < shorter && a[head] == b[head])
        ++head;
    const int tail = qMin(commonSuffix(a, b), shorter - head);
    return longer - head - tail <= most;
}

QByteArray numberedOwnPart(const QByteArray &name)
{
    const QByteArray own = name.mid(name.lastIndexOf('/') + 1);
    const int underscore = own.lastIndexOf('_');
    return underscore >= 1 && olm::attachmentNumbered(own, underscore) ? own : QByteArray();
}

QByteArray ownEndsKey(const QByteArray &key)
{
    constexpr int kOwnHead = 8;
    const QByteArray own = numberedOwnPart(key);
    const int number = own.lastIndexOf('_');
    if (own.isEmpty() || number <= kOwnHead)
        return QByteArray();
    return key.left(key.size() - own.size() + kOwnHead) + '|' + own.mid(number);
}

QByteArray folderAndNumberKey(const QByteArray &key)
{
    constexpr int kLongId = 16;
    const QByteArray own = numberedOwnPart(key);
    const int number = own.lastIndexOf('_');
    if (own.isEmpty() || number < kLongId)
        return QByteArray();
    return key.left(key.size() - own.size()) + '|' + own.mid(number) + '|' + QByteArray::number(key.size());
}

}  // namespace attachment_names
