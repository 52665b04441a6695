// Where the text of one item runs into another's: bytes lost across entries join the start of one
// entry's text to the rest of a later one whose header went with them.

#include "scanner/ElementValue.h"
#include "scanner/WellFormed.h"

#include <QtGlobal>

namespace {

// Every child of a message the exporter writes, each at most once, and in the order of their names.
const char *const kOnce[] = {
    "<OPFMessageCopyAttachmentList", "<OPFMessageCopyBody",         "<OPFMessageCopyCCAddresses",
    "<OPFMessageCopyFromAddresses",  "<OPFMessageCopyHTMLBody",     "<OPFMessageCopyMessageID",
    "<OPFMessageCopyModDate",        "<OPFMessageCopyReceivedTime", "<OPFMessageCopySentTime",
    "<OPFMessageCopySubject",        "<OPFMessageCopyThreadTopic",  "<OPFMessageCopyToAddresses",
    "<OPFMessageGetIsRead",          "<OPFMessageGetPriority",      "<OPFMessageIsOutgoing"};

// Where an element a message holds once starts a second time, the earliest of them; npos when
// none does. Escaped text holds no '<': only a tag matches.
size_t secondStart(std::string_view text)
{
    size_t at = std::string_view::npos;
    for (std::string_view tag : kOnce) {
        const size_t first = FindStartTag(text, tag, 0);
        const size_t second = first == std::string_view::npos ? first : FindStartTag(text, tag, first + 1);
        at = qMin(at, second);
    }
    return at;
}

bool isOnceTag(std::string_view text, size_t lt)
{
    for (std::string_view tag : kOnce) {
        if (FindStartTag(text, tag, lt) == lt)
            return true;
    }
    return false;
}

// Where an element a message holds once starts inside another of the message's elements: the
// message holds them only as its own children. npos when none does.
size_t nestedStart(std::string_view text)
{
    const size_t email = FindStartTag(text, "<email", 0);
    int depth = 0;
    for (size_t lt = email; lt != std::string_view::npos && lt + 1 < text.size(); lt = text.find('<', lt + 1)) {
        const char next = text[lt + 1];
        if (next == '/') {
            --depth;
            continue;
        }
        if (next == '!' || next == '?')
            continue;
        if (depth > 1 && isOnceTag(text, lt))
            return lt;
        const size_t gt = StartTagEnd(text, lt);
        if (gt == std::string_view::npos)
            return std::string_view::npos;
        depth += text[gt - 1] == '/' ? 0 : 1;
    }
    return std::string_view::npos;
}

// Whether the close tag at lt ("</") is of an element a message holds once.
bool isOnceClose(std::string_view text, size_t lt)
{
    for (std::string_view tag : kOnce) {
        const std::string_view name = tag.substr(1);
        const size_t end = lt + 2 + name.size();
        if (end < text.size() && text.compare(lt + 2, name.size(), name) == 0
            && (text[end] == '>' || text[end] == ' ' || text[end] == '\t' || text[end] == '\r' || text[end] == '\n'))
            return true;
    }
    return false;
}

// Where the rest of a later entry's text, cut inside one of its elements, runs on at the message's
// own level: a close tag there of an element a message holds once, none of its elements open.
// That rest starts behind the last of the message's own tags before it; npos when none.
size_t strayRestStart(std::string_view text)
{
    const size_t email = FindStartTag(text, "<email", 0);
    int depth = 0;
    size_t sound = std::string_view::npos;  // past the last tag that left the message's own level
    int strays = 0;
    for (size_t lt = email; lt != std::string_view::npos && lt + 1 < text.size(); lt = text.find('<', lt + 1)) {
        const char next = text[lt + 1];
        if (next == '!' || next == '?')
            continue;
        if (next == '/') {
            // Unless its own start tag lost its '<' alone: its name then stands behind another
            // byte before it (looked for a few times only, each a search back through the text).
            if (depth == 1 && isOnceClose(text, lt)) {
                const std::string_view name = text.substr(lt + 2, text.find_first_of("> \t\r\n", lt + 2) - (lt + 2));
                const size_t own = text.rfind(name, lt - 1);
                if (++strays > 8 || own == std::string_view::npos || own == 0 || text[own - 1] == '<'
                    || text[own - 1] == '/')
                    return sound;
            }
            const size_t gt = text.find('>', lt);
            if (gt == std::string_view::npos)
                return std::string_view::npos;
            // A stray close of something else is the check's to name.
            if (depth > 1 && --depth == 1)
                sound = gt + 1;
            continue;
        }
        const size_t gt = StartTagEnd(text, lt);
        if (gt == std::string_view::npos)
            return std::string_view::npos;
        depth += text[gt - 1] == '/' ? 0 : 1;
        if (depth == 1)
            sound = gt + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view KeepBeforeMessageSeam(std::string_view text, ItemFault *fault)
{
    const size_t seam = qMin(qMin(secondStart(text), nestedStart(text)), strayRestStart(text));
    if (seam == std::string_view::npos)
        return text;
    text = text.substr(0, qMin(seam, fault->at));
    *fault = CheckItem(text, "<email");
    return text;
}
