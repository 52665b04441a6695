// What a broken item keeps: its sound text, where its bytes stand in the entry's, and the reason
// a report gives.

#include "scanner/WellFormed.h"

#include <QString>
#include <QtGlobal>

std::string SoundPart(std::string_view text, const ItemFault &fault)
{
    if (fault.whole())
        return std::string(text);
    std::string sound;
    for (const ItemFault::Kept &piece : fault.kept)
        sound.append(text.substr(piece.from, piece.to - piece.from)).append(piece.closes);
    return sound;
}

size_t SameOffsetsTo(const ItemFault &fault, size_t textSize)
{
    for (size_t i = 0; i < fault.kept.size(); ++i) {
        const ItemFault::Kept &piece = fault.kept[i];
        const size_t next = i + 1 < fault.kept.size() ? fault.kept[i + 1].from : textSize;
        if (next != piece.to + piece.closes.size())
            return piece.to;
    }
    return fault.kept.empty() ? qMin(fault.at, textSize) : textSize;
}

size_t SourceOffset(const ItemFault &fault, size_t at, size_t *length)
{
    if (fault.whole())
        return at;
    size_t soundAt = 0;
    for (const ItemFault::Kept &piece : fault.kept) {
        const size_t size = piece.to - piece.from;
        if (at >= soundAt && at - soundAt < size) {
            *length = qMin(*length, size - (at - soundAt));
            return piece.from + (at - soundAt);
        }
        soundAt += size + piece.closes.size();
        if (at < soundAt)
            return std::string_view::npos;
    }
    return std::string_view::npos;
}

QString NotWellFormedReason(const ItemFault &fault)
{
    QString what = QStringLiteral("its XML is not well-formed (%1 at byte %2")
                       .arg(QLatin1String(fault.what ? fault.what : "damage"), QString::number(fault.at));
    if (!fault.element.empty()) {
        // A name is the archive's bytes: no control character goes into the line.
        QString name = QString::fromUtf8(fault.element.data(), int(fault.element.size()));
        for (QChar &c : name) {
            if (c.category() == QChar::Other_Control)
                c = QChar::ReplacementCharacter;
        }
        what += QStringLiteral(", in its element %1").arg(name);
    }
    what += QLatin1Char(')');
    return fault.wholeChildren == 0 ? what + QStringLiteral(" and none of its elements is whole")
                                    : what + QStringLiteral(": its broken elements were not read");
}
