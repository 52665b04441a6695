// How attachment entry names are compared where a header's damage changed them: their parts
// (folder, own part, number) and how far two names lie apart.
#pragma once

#include <QByteArray>

namespace attachment_names {

// How many bytes two names end in alike.
int commonSuffix(const QByteArray &a, const QByteArray &b);

// The name less its part-th third, hashed with its length and that part: two names of one length
// that differ in one byte share the hash of the third that holds it.
quint64 thirdLeftOut(const QByteArray &name, int part);

// Where two names of one length differ: -1 when in more than most places.
int bytesApart(const QByteArray &a, const QByteArray &b, int most);

// Two names that differ in one run of at most most bytes, which may be longer or shorter in one of
// them (bytes lost from or put into a header's name): their common head and tail leave no more.
bool oneRunApart(const QByteArray &a, const QByteArray &b, int most);

// An attachment name's own part, the message's id and number ("<id>_NNNN" after its last "/"):
// empty when the name ends otherwise.
QByteArray numberedOwnPart(const QByteArray &name);

// An attachment name's folder, the head of its own part and its number, which a run of bytes lost
// from or put into the middle of the own part leaves as they were; empty when the name has none.
QByteArray ownEndsKey(const QByteArray &key);

// An attachment name's folder, its number and its length, which bytes changed inside its id leave
// as they were; empty when its id is too short for a few changed bytes to leave it apart from
// every other message's (the exporter's ids run to dozens of bytes).
QByteArray folderAndNumberKey(const QByteArray &key);

}  // namespace attachment_names
