#include "core/fs/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/platform/posixfs.h"

namespace folioshear {
namespace {

using posix::ErrnoText;
using posix::FileDescriptor;
using posix::Native;

bool StatPath(const QString& path, struct stat& info) {
    if (path.isEmpty()) return false;
    return ::stat(Native(path).constData(), &info) == 0;
}

// Replaces each pair of adjacent separators by one, scanning once from the left.
QString CollapsePairs(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (text[i] == kSeparator && i + 1 < text.size() && text[i + 1] == kSeparator) ++i;
    }
    return result;
}

bool WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

constexpr char16_t kByteEscapeBase = 0xDC00;

// A lone U+DC80 to U+DCFF at text[at]: a byte that is not UTF-8. One that follows a high
// surrogate is half of a character.
bool IsByteEscape(QStringView text, qsizetype at) {
    const char16_t unit = text[at].unicode();
    return unit >= 0xDC80 && unit <= 0xDCFF && !(at > 0 && text[at - 1].isHighSurrogate());
}

// Walks [0, size) in turns: the longest run of units from where it stands, each as long as
// unitAt says (0: no unit of the run starts there), goes whole to run(from, to), and the one
// position after it that starts none to single(at).
template <typename UnitAt, typename Run, typename Single>
void ForEachRun(qsizetype size, UnitAt unitAt, Run run, Single single) {
    qsizetype at = 0;
    while (at < size) {
        qsizetype end = at;
        int length = 0;
        while (end < size && (length = unitAt(end)) > 0) end += length;
        if (end > at) run(at, end);
        if (end < size) single(end++);
        at = end;
    }
}

}  // namespace

int Utf8SequenceAt(QByteArrayView bytes, qsizetype at, char32_t* codePoint) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        if (codePoint) *codePoint = lead;
        return 1;
    }
    int length = 0;
    char32_t code = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (codePoint) *codePoint = code;
    return length;
}

QString DecodeFileName(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    // Runs of valid UTF-8 are decoded whole.
    ForEachRun(
        bytes.size(), [&](qsizetype at) { return Utf8SequenceAt(bytes, at); },
        [&](qsizetype from, qsizetype to) {
            text += QString::fromUtf8(bytes.sliced(from, to - from));
        },
        [&](qsizetype at) {
            text += QChar(char16_t(kByteEscapeBase + static_cast<unsigned char>(bytes[at])));
        });
    return text;
}

QByteArray EncodeFileName(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    ForEachRun(
        text.size(), [&](qsizetype at) { return IsByteEscape(text, at) ? 0 : 1; },
        [&](qsizetype from, qsizetype to) { bytes += text.sliced(from, to - from).toUtf8(); },
        [&](qsizetype at) { bytes += char(text[at].unicode() - kByteEscapeBase); });
    return bytes;
}

bool HoldsBytesNotUtf8(QStringView text) {
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (IsByteEscape(text, at)) return true;
    }
    return false;
}

QString ShownFileName(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (IsByteEscape(text, at)) {
            const int byte = text[at].unicode() - kByteEscapeBase;
            shown +=
                QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
        } else {
            shown += text[at];
        }
    }
    return shown;
}

// A hidden, unlikely name beside a target, for a file that gets the target's name only when
// whole.
QString HiddenPartName(const QString& targetName) {
    return QStringLiteral(".%1.%2.part")
        .arg(targetName.left(200))
        .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
}

// Copies the whole of source into target in chunks; the caller decides about yields.
bool CopyContent(int source, int target, const CancelToken* cancel, const Yield& yield) {
    constexpr size_t kChunk = 4 * 1024 * 1024;
    for (;;) {
        ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, kChunk, 0);
        if (copied < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            // Fall back to plain reads and writes for this chunk.
            static thread_local QByteArray buffer(1024 * 1024, Qt::Uninitialized);
            copied = ::read(source, buffer.data(), static_cast<size_t>(buffer.size()));
            if (copied > 0 && !WriteAll(target, buffer.constData(), copied)) return false;
        }
        if (copied < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (copied == 0) return true;
        // A big file is copied in pieces; the caller's loop decides whether the window gets
        // a turn in between.
        if (yield) yield();
        if (cancel && cancel->cancelled()) return false;
    }
}

namespace {}  // namespace

bool PathExists(const QString& path) {
    struct stat info;
    return StatPath(path, info);
}

bool IsFolder(const QString& path) {
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool IsExistingFile(const QString& path) {
    // Opening asks for no access right, as the program always did: a file the user may not
    // read still counts (its split then names it among the files that gave no page), while
    // folders, pipes, sockets and devices never do.
    struct stat info;
    return StatPath(path, info) && S_ISREG(info.st_mode);
}

int AttributesOf(const QString& path) {
    if (path.isEmpty()) return -1;
    // A name that is not UTF-8 is looked at by its own bytes (never opened).
    const QByteArray native = HoldsBytesNotUtf8(path) ? EncodeFileName(path) : Native(path);
    struct stat link;
    if (::lstat(native.constData(), &link) != 0) return -1;
    int value = 0;
    struct stat info = link;
    if (S_ISLNK(link.st_mode)) {
        value |= attribute::kAlias;
        if (::stat(native.constData(), &info) != 0) info = link;
    }
    if (S_ISDIR(info.st_mode)) value |= attribute::kDirectory;
    if (S_ISREG(info.st_mode)) value |= attribute::kArchive;
    if ((info.st_mode & S_IWUSR) == 0) value |= attribute::kReadOnly;
    if (posix::HasHiddenName(path)) value |= attribute::kHidden;
    return value;
}

bool IsReadOnly(const QString& path) {
    struct stat info;
    return StatPath(path, info) && (info.st_mode & S_IWUSR) == 0;
}

QString FolderOfPath(const QString& path) {
    const qsizetype last = path.lastIndexOf(kSeparator);
    return last < 0 ? QString() : path.left(last + 1);
}

QString FileNameOfPath(const QString& path) {
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

QString StripExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 1 ? name.left(dot) : name;
}

QString NormalizePath(const QString& path) {
    if (!path.startsWith(kSeparator)) return CollapsePairs(path);
    // A leading run of separators becomes exactly one: this platform has no network
    // paths that begin with a pair.
    qsizetype k = 1;
    while (k < path.size() && path[k] == kSeparator) ++k;
    return QString(kSeparator) + CollapsePairs(QStringView(path).mid(k));
}

void DeleteFileQuietly(const QString& path) {
    if (path.isEmpty()) return;
    const QByteArray native = Native(path);
    struct stat info;
    if (::lstat(native.constData(), &info) != 0 || S_ISDIR(info.st_mode)) return;
    // Removing a name needs only the folder's permission here, so a read-only file goes
    // at the first attempt and no forced second one is needed. The file's own mode is never
    // touched: the name may be a second name of a user's file.
    ::unlink(native.constData());
}

void WriteBytesToFile(const QByteArray& bytes, const QString& path) {
    if (PathExists(path)) return;
    const FileDescriptor fd(::open(Native(path).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) {
        throw Fault(QStringLiteral("Cannot create %1: %2").arg(path, ErrnoText(errno)));
    }
    if (!WriteAll(fd.get(), bytes.constData(), bytes.size())) {
        throw Fault(QStringLiteral("Cannot write %1: %2").arg(path, ErrnoText(errno)));
    }
}

void WriteTextToFile(const QString& text, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Fault(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = (text + u'\n').toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw Fault(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

namespace {

bool Blank(const QString& path) {
    return path.trimmed().isEmpty();
}

// The checks before a copy or a move, on the paths as given, normalised into source and
// target: both name something, the source is an existing file, the target's folder exists,
// and the target may be replaced (never a folder, never a read-only file, also for root).
bool MayPlace(const QString& sourcePath, const QString& targetPath, QString& source,
              QString& target) {
    if (Blank(sourcePath) || Blank(targetPath)) return false;
    source = NormalizePath(sourcePath);
    target = NormalizePath(targetPath);
    if (!IsExistingFile(source) || !IsFolder(FolderOfPath(target))) return false;
    struct stat existing;
    if (::lstat(Native(target).constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return false;
        if (!S_ISLNK(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0) return false;
    }
    return true;
}

}  // namespace

bool LinkOrCopyQuietly(const QString& sourcePath, const QString& targetPath,
                       const CancelToken* cancel, const Yield& yield) {
    QString source, target;
    if (!MayPlace(sourcePath, targetPath, source, target)) return false;
    const QByteArray nativeTarget = Native(target);
    if (::linkat(AT_FDCWD, Native(source).constData(), AT_FDCWD, nativeTarget.constData(),
                 AT_SYMLINK_FOLLOW) == 0) {
        // The source was looked at before the link: a pipe put in its place meanwhile is
        // given no second name.
        if (posix::KindOfPath(nativeTarget) == posix::PathKind::Regular) return true;
        ::unlink(nativeTarget.constData());
        return false;
    }
    return CopyFileQuietly(source, target, cancel, yield);
}

bool CopyFileQuietly(const QString& sourcePath, const QString& targetPath,
                     const CancelToken* cancel, const Yield& yield) {
    QString source, target;
    if (!MayPlace(sourcePath, targetPath, source, target)) return false;
    const QString folder = FolderOfPath(target);

    // Never a blocking open: a pipe put in the source's place since it was looked at is
    // refused, not waited for.
    const posix::OpenedFile in = posix::OpenRegularFile(Native(source));
    if (!in.isOpen()) return false;

    // The copy is written under a hidden temporary name beside the target and renamed
    // into place, so the target is never seen half-written. Not QFile::copy: it writes
    // through a link planted at the target and shows a half-written file under its name.
    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + HiddenPartName(FileNameOfPath(target));
        fd = ::open(Native(temporary).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    FileDescriptor out(fd);
    const QByteArray nativeTemporary = Native(temporary);
    const bool copied =
        CopyContent(in.fd.get(), out.get(), cancel, yield) && ::close(out.release()) == 0;
    if (!copied || (cancel && cancel->cancelled()) ||
        ::rename(nativeTemporary.constData(), Native(target).constData()) != 0) {
        // The caller may tell the reason: the removal keeps it.
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace folioshear
