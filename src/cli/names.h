#pragma once

// Names exactly as the system gives them. A file name is bytes, and not every byte string is
// UTF-8; the command line keeps each byte of an argument or of a --files-from list, so that
// what it prints names the very file it was given.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace folioshear {

// Valid UTF-8 becomes its characters; every other byte XX becomes the lone low surrogate
// U+DC00 + XX (always U+DC80 to U+DCFF), as Python's "surrogateescape" does. Lossless.
QString DecodeArgument(QByteArrayView bytes);

// The bytes DecodeArgument took them from.
QByteArray EncodeArgument(QStringView text);

// True when text holds a byte that is not UTF-8 (a lone U+DC80 to U+DCFF): the program's
// own paths are Unicode, so such a name cannot be handed to the split run unchanged.
bool HoldsUndecodedBytes(QStringView text);

// text as a JSON string, quotes included: UTF-8 as it is, with the escapes JSON demands for
// the quote, the backslash and control characters; a byte that is not UTF-8 as \udcXX
// (lower case hex), which a reader turns back into byte XX.
QByteArray JsonString(QStringView text);

}  // namespace folioshear
