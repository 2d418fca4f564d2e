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

// A name for a terminal or a plain-text line, as `ls --quoting-style=shell-escape` quotes it
// in the same locale: unchanged when a shell reads it back as it is; else in single quotes,
// with each run of what the locale cannot print (controls, bytes that are not UTF-8, every
// byte above ASCII in a locale of one byte a character) in $'...' ('new'$'\n''line.tif'),
// a quote as '\''; a name whose only trouble is an apostrophe in double quotes. A shell reads
// the result back as the very name.
QString QuotedName(QStringView name);

// Reads which characters the terminal's locale prints, from the environment (LC_ALL,
// LC_CTYPE, LANG). Called by the program before anything changes its locale; QuotedName
// reads it on first use otherwise.
void ReadNameLocaleFromEnvironment();

// text with every control character and every byte that is not UTF-8 shown as "?", as
// ls -q shows them: for lines whose names are already quoted, and for messages of others.
QString Printable(QStringView text);

}  // namespace folioshear
