#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <functional>

#include "core/eventloop.h"
#include "core/platform/posixfs.h"

namespace folioshear {

class CancelToken;

inline constexpr QChar kSeparator = u'/';
// The platform's limits for a whole path and for one name.
inline constexpr int kPathMax = 4096;
inline constexpr int kNameMax = 255;

// Why a pipe, socket or device given as a file gives nothing: such a file is never opened.
inline const QString kNotRegularFileReason = QStringLiteral("not a regular file");

// Why a file that could not be looked up or opened gives nothing, in the same words whether
// it was named or found in a folder: "the file is missing" (also a link to nothing), or
// "cannot be read: " and the system's reason (a loop of links, a refused permission).
inline QString UnreachableFileReason(int error) {
    return error == ENOENT ? QStringLiteral("the file is missing")
                           : QStringLiteral("cannot be read: ") + posix::ErrnoText(error);
}

// Attribute bits of a path, as the program has always counted them.
namespace attribute {
inline constexpr int kReadOnly = 1;
inline constexpr int kHidden = 2;
inline constexpr int kSystem = 4;
inline constexpr int kDirectory = 16;
inline constexpr int kArchive = 32;
inline constexpr int kAlias = 1024;
}  // namespace attribute

// -- tests: answer plainly, never fault --
bool PathExists(const QString& path);
bool IsFolder(const QString& path);
// True only for an existing regular file (links followed) whose path can be opened; no
// access right is asked, so an unreadable file counts.
bool IsExistingFile(const QString& path);
// Directory 16, hidden 2 (name begins with "."), archive 32 (regular file), read-only 1
// (owner-write bit clear), alias 1024 (symbolic link); -1 when the path cannot be read.
int AttributesOf(const QString& path);
// The owner-write permission bit is clear (never asks access(): root may write anything).
bool IsReadOnly(const QString& path);

// The length of the valid UTF-8 sequence at bytes[at] (shortest form, no surrogates, at most
// U+10FFFF), and its code point in codePoint when given; 0 when the byte there begins none.
int Utf8SequenceAt(QByteArrayView bytes, qsizetype at, char32_t* codePoint = nullptr);

// -- names as the file system stores them --
// A file name is bytes, and not every byte string is UTF-8. Such a name is kept whole in a
// path text: valid UTF-8 becomes its characters, every other byte XX the lone low surrogate
// U+DC00 + XX (U+DC80 to U+DCFF), as Python's "surrogateescape" does. Lossless.
QString DecodeFileName(QByteArrayView bytes);
// The bytes DecodeFileName took the text from.
QByteArray EncodeFileName(QStringView text);
// True when the text holds a byte that is not UTF-8 (a lone U+DC80 to U+DCFF). The program's
// paths are Unicode: such a path is never opened, since the nearest Unicode name would be
// another file.
bool HoldsBytesNotUtf8(QStringView text);
// The text for a person to read: each byte that is not UTF-8 as \xHH (upper-case hex), the
// rest unchanged.
QString ShownFileName(QStringView text);

// -- string routines --
QString FolderOfPath(const QString& path);
QString FileNameOfPath(const QString& path);
QString StripExtension(const QString& name);
QString NormalizePath(const QString& path);

// -- file routines --
// Deletes a file; a read-only one goes too. A failure leaves the file silently.
void DeleteFileQuietly(const QString& path);
// Writes a new file unless the path exists. Throws Fault.
void WriteBytesToFile(const QByteArray& bytes, const QString& path);
// Writes the text and a final line end, replacing the file. Throws Fault.
void WriteTextToFile(const QString& text, const QString& path);
// Copies when the source is an existing file and the target's folder exists. The target
// appears complete or not at all (temporary name, then rename); a read-only target stays
// unchanged. The copy runs in chunks; yield, when given, is called between them.
// Returns whether the target now holds the copy.
bool CopyFileQuietly(const QString& source, const QString& target,
                     const CancelToken* cancel = nullptr, const Yield& yield = {});

// Gives the file a second name (a hard link) where the file system allows it, else copies
// it. For read-only scratch copies: no data is copied when the link works.
bool LinkOrCopyQuietly(const QString& source, const QString& target,
                       const CancelToken* cancel = nullptr, const Yield& yield = {});

// The pieces the copies are made of, for callers that place files of their own: a copy of
// the rest of one descriptor into another, in chunks (yield between them, cancel looked at
// after each), and a hidden temporary name beside a target.
bool CopyContent(int source, int target, const CancelToken* cancel, const Yield& yield = {});
QString HiddenPartName(const QString& targetName);

}  // namespace folioshear
