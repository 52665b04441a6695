#pragma once
// What the walk knows of entry names: the role a name gives its entry, the archive's own
// folders, names as report lines show them, and the ZIP constants the walk compares against.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class BufferedArchiveReader;

namespace olm {

constexpr quint32 kLocalHeaderSig = 0x04034B50;
constexpr quint32 kCentralHeaderSig = 0x02014B50;
constexpr quint32 kEndRecordSig = 0x06054B50;
constexpr quint32 kDescriptorSig = 0x08074B50;
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kCentralRecordSize = 46;
// A 32-bit size or offset that says the ZIP64 field holds it.
constexpr quint32 kAll32 = 0xFFFFFFFFu;
// One XML text larger than this is damage, not an entry.
constexpr qint64 kMaxEntryText = qint64(1) << 30;

enum class EntryRole { Categories, Contacts, Calendar, Tasks, Notes, Message, Attachment };

// The longest entry name looked for in damaged bytes or read back from a message's list.
constexpr int kMaxNameLength = 1024;
// The folder a mail folder keeps its messages' attachments in.
inline const QByteArray kAttachmentsFolder = QByteArrayLiteral("com.microsoft.__Attachments/");
// How the name of an attachment whose head was lost was made whole again, if it was.
enum class WholeName { Not, Listed, Siblings, Folder };

// Role of an entry from its raw name; first match wins.
EntryRole classifyEntry(const QByteArray &name);
// Whether a raw entry name lies in the archive's own folders ("Local/", "Accounts/"): a stored zip's never do.
bool archiveName(const QByteArray &name);
// Whether a name holds an item's markup (an attribute, a tag's end and the next's start, a close
// tag): no name the writers give does; a damaged header's name ran on into the text behind it.
bool nameRunsIntoMarkup(const QByteArray &name);
// Whether the bytes behind the underscore at `underscore` are an attachment's number: one digit or more, nothing else.
bool attachmentNumbered(const QByteArray &name, int underscore);
// Where the rest of an attachment's name that lost its header's fields starts, the name ending at
// end in bytes: at one of the archive's folders where the head still stands, else behind its
// first folder separator, which field bytes that happen to be text never reach, or without one
// at its id's characters; -1 when the rest is no attachment's ("<message id>_NNNN").
int attachmentNameTail(const QByteArray &bytes, int end);
// Whether a raw entry name that holds a NUL names a message: with its NULs left out, it does, or
// it is an XML file in a mail folder outside the attachments, or a message's name whose end the
// NULs pushed behind it, into after (the bytes behind the name).
bool NameHeldMessage(QByteArray raw, const QByteArray &after = QByteArray());
// The name two names joined across bytes lost from one into the other make ("…/Sent Itft.__Messages/Inbox/x"),
// as its root and the second name's rest; empty when the archive's mail folder does not stand in it twice.
QByteArray namesJoinedRest(const QByteArray &name);
// A message's name with the exporter's mail level restored where up to 4 of its bytes were
// damaged; empty where it stands whole or is no such name.
QByteArray mailLevelRestored(const QByteArray &name);
// An entry name as a report line shows it: control bytes as \xNN, at most a few hundred characters.
QString ReportName(const QByteArray &raw);
// Where in [from, to) an attachment's name stands whose ZIP64 record's sizes end its data at to; -1: none.
qint64 headerRestEndingAt(BufferedArchiveReader &r, qint64 from, qint64 to);
// Where a report line places an entry: at its local header, at its data, where its central record points, or nowhere.
enum class EntryPlace { Header, Data, Record, None };
// A report line about one entry: its name bounded and escaped as ReportName does, where it stands,
// then rest (which starts with its own separator, ": why" as a rule).
QString EntryLine(const QByteArray &name, qint64 offset, const QString &rest, EntryPlace place = EntryPlace::Header);
// A line summing up a kind of repair that touched many entries: the line, then the first
// kListedEntries of them (items, already bounded by the caller) indented below it, then how many more there are.
constexpr size_t kListedEntries = 20;
void AppendListed(QStringList &lines, const QString &summary, const QStringList &items, qint64 total);
// Whether raw holds nothing but well-formed UTF-8.
bool validUtf8(const QByteArray &raw);
// Whether a name holds a control byte (a line end of text read as a name, say).
bool hasControlByte(const QByteArray &name);
// Folder path of a list file or message: the account or "Local" prefix (and for messages one more
// level) and the file name removed. Empty when the name has no such prefix.
QString folderPathFor(const QStringList &parts, EntryRole role);

// How many bytes of two names of one length differ.
inline int BytesOff(const QByteArray &a, const QByteArray &b)
{
    int off = 0;
    for (int i = 0; i < a.size() && i < b.size(); ++i)
        off += a[i] != b[i];
    return off;
}

}  // namespace olm
