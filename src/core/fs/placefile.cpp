// Placing a page file into the output folder: a rename, or a copy into an unnamed file that
// gets its name only when whole, so that no partly written page is ever seen under any name.

#include "core/fs/placefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/cancel.h"
#include "core/fs/paths.h"

namespace folioshear {

using posix::FileDescriptor;
using posix::Native;

namespace {

// PlacePageFile where no existing name may be replaced: the page gets its name only where no
// file has it, in one step (a rename that does not replace, or a link), so that a file
// written meanwhile by another run under that name stays and is reported.
PlaceOutcome PlaceNew(const QByteArray& from, const QString& source, const QString& targetFolder,
                      int targetFolderFd, bool sameDevice, const QByteArray& name,
                      const QString& targetName, const CancelToken* cancel, const Yield& yield) {
    const auto outcome = [](int error) {
        return error == EEXIST || error == ENOTEMPTY ? PlaceOutcome::KeptExisting
                                                     : PlaceOutcome::Failed;
    };
    if (sameDevice) {
        if (::renameat2(AT_FDCWD, from.constData(), targetFolderFd, name.constData(),
                        RENAME_NOREPLACE) == 0) {
            return PlaceOutcome::Placed;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return outcome(errno);
        if (errno != EXDEV) {
            // No such rename here: a second name, which is never given where one exists.
            if (::linkat(AT_FDCWD, from.constData(), targetFolderFd, name.constData(), 0) == 0) {
                ::unlink(from.constData());
                return PlaceOutcome::Placed;
            }
            if (errno != EPERM && errno != EXDEV) return outcome(errno);
        }
    }
    // A copy under a hidden name in the output folder, whole before it is linked to its name.
    const QString hidden = HiddenPartName(targetName);
    if (!CopyFileQuietly(source, targetFolder + kSeparator + hidden, cancel, yield)) {
        return PlaceOutcome::Failed;
    }
    const QByteArray hiddenName = Native(hidden);
    const int linked =
        ::linkat(targetFolderFd, hiddenName.constData(), targetFolderFd, name.constData(), 0);
    const int error = errno;
    ::unlinkat(targetFolderFd, hiddenName.constData(), 0);
    if (linked != 0) return outcome(error);
    ::unlink(from.constData());
    return PlaceOutcome::Placed;
}

}  // namespace

PlaceResult MayReplace(const struct stat& existing, const struct stat& followed,
                       const std::function<bool(const posix::FileId&)>& isProtected,
                       bool noClobber) {
    if (noClobber) return {PlaceOutcome::KeptExisting, 0};
    if (S_ISDIR(existing.st_mode)) return {PlaceOutcome::Failed, EISDIR};
    if (isProtected &&
        isProtected(posix::FileId{quint64(followed.st_dev), quint64(followed.st_ino)})) {
        return {PlaceOutcome::Spared, 0};
    }
    // A link is replaced, never written through; a read-only file stays, also for root.
    if (!S_ISLNK(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)
        return {PlaceOutcome::KeptReadOnly, 0};
    return {PlaceOutcome::Placed, 0};
}

namespace {

PlaceOutcome PlaceOnce(const QString& source, const QString& targetFolder, int targetFolderFd,
                       bool sameDevice, const QString& targetName,
                       const std::function<bool(const posix::FileId&)>& isProtected,
                       const CancelToken* cancel, const Yield& yield, bool noClobber) {
    const QByteArray name = Native(targetName);
    struct stat existing;
    bool exists = false;
    if (::fstatat(targetFolderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        struct stat followed = existing;
        if (S_ISLNK(existing.st_mode) &&
            ::fstatat(targetFolderFd, name.constData(), &followed, 0) != 0) {
            followed = existing;  // a dangling link protects nothing
        }
        const PlaceResult rule = MayReplace(existing, followed, isProtected, noClobber);
        if (rule.outcome != PlaceOutcome::Placed) {
            errno = rule.error;  // the reason the caller names
            return rule.outcome;
        }
    } else if (errno != ENOENT) {
        return PlaceOutcome::Failed;
    }
    const QByteArray from = Native(source);
    if (noClobber)
        return PlaceNew(from, source, targetFolder, targetFolderFd, sameDevice, name, targetName,
                        cancel, yield);
    // A rename is atomic: the target is never seen half-written.
    if (sameDevice) {
        if (::renameat(AT_FDCWD, from.constData(), targetFolderFd, name.constData()) == 0) {
            return PlaceOutcome::Placed;
        }
        if (errno != EXDEV) return PlaceOutcome::Failed;
    }

    const FileDescriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (!in.isOpen()) return PlaceOutcome::Failed;
    FileDescriptor out(::openat(targetFolderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!out.isOpen()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return PlaceOutcome::Failed;
        // No unnamed files here: a hidden temporary name, then the rename.
        const bool copied =
            CopyFileQuietly(source, targetFolder + kSeparator + targetName, cancel, yield);
        if (copied) ::unlink(from.constData());
        return copied ? PlaceOutcome::Placed : PlaceOutcome::Failed;
    }
    if (!CopyContent(in.get(), out.get(), cancel, yield) || (cancel && cancel->cancelled())) {
        return PlaceOutcome::Failed;  // the unnamed file goes with its descriptor
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", out.get());
    if (!exists &&
        ::linkat(AT_FDCWD, self, targetFolderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
        ::unlink(from.constData());
        return PlaceOutcome::Placed;
    }
    if (!exists && errno != EEXIST) return PlaceOutcome::Failed;
    // The target exists: the whole page gets a hidden name first and replaces it in one
    // rename.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray hidden = Native(HiddenPartName(targetName));
        if (::linkat(AT_FDCWD, self, targetFolderFd, hidden.constData(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return PlaceOutcome::Failed;
        }
        if (::renameat(targetFolderFd, hidden.constData(), targetFolderFd, name.constData()) != 0) {
            ::unlinkat(targetFolderFd, hidden.constData(), 0);
            return PlaceOutcome::Failed;
        }
        ::unlink(from.constData());
        return PlaceOutcome::Placed;
    }
    return PlaceOutcome::Failed;
}

}  // namespace

PlaceResult PlacePageFile(const QString& source, const QString& targetFolder, int targetFolderFd,
                          bool sameDevice, const QString& targetName,
                          const std::function<bool(const posix::FileId&)>& isProtected,
                          const CancelToken* cancel, const Yield& yield, bool noClobber) {
    errno = 0;
    const PlaceOutcome outcome = PlaceOnce(source, targetFolder, targetFolderFd, sameDevice,
                                           targetName, isProtected, cancel, yield, noClobber);
    // The system's reason is taken here, where the failing call was made, and travels with
    // the answer.
    return {outcome, outcome == PlaceOutcome::Failed ? errno : 0};
}

FileDescriptor OpenFolderInside(int parentFd, const QStringList& folders) {
    FileDescriptor current;
    int at = parentFd;
    for (const QString& part : folders) {
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(u'/')) {
            errno = EINVAL;
            return FileDescriptor();
        }
        const QByteArray name = Native(part);
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(at, name.constData(), kFlags));
        if (!next.isOpen() && errno == ENOENT) {
            // Made by another at the same moment is as good as made here.
            if (::mkdirat(at, name.constData(), 0777) != 0 && errno != EEXIST)
                return FileDescriptor();
            next.reset(::openat(at, name.constData(), kFlags));
        }
        if (!next.isOpen()) return FileDescriptor();
        current = std::move(next);
        at = current.get();
    }
    if (!current.isOpen()) {
        // No parts: the parent itself, as a descriptor of its own.
        current.reset(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
    }
    return current;
}

}  // namespace folioshear
