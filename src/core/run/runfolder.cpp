#include "core/run/runfolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/fault.h"
#include "core/fs/paths.h"

namespace folioshear {
namespace {

using posix::ErrnoText;
using posix::FileDescriptor;
using posix::Native;

const QString kRunFolderPrefix = QStringLiteral("folioshear-");
// The lock file's name and content tell a run folder of ours from anything else.
const QString kLockName = QStringLiteral(".folioshear-run");
constexpr char kLockContent[] = "folioshear run folder\n";

// Takes the run folder's lock; the descriptor is not handed to the tool.
FileDescriptor LockFolder(const QString& folder, bool create) {
    const QByteArray lock = Native(folder + kSeparator + kLockName);
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    FileDescriptor fd(::open(lock.constData(), flags, 0600));
    if (!fd.isOpen() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FileDescriptor();
    return fd;
}

// Removes a folder tree without following links: a link inside goes, never what it names.
void RemoveTree(const QString& folder) {
    QDir(folder).removeRecursively();
}

}  // namespace

QString TempFolder() {
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::tempPath() : temp;
}

void MakeTempAbsolute() {
    const QByteArray temp = qgetenv("TEMP");
    if (temp.isEmpty() || temp.startsWith('/')) return;
    QByteArray current = posix::CurrentFolder();
    if (current.isEmpty()) return;
    if (!current.endsWith('/')) current += '/';
    qputenv("TEMP", current + temp);
}

QString FindSplitTool() {
    return QStandardPaths::findExecutable(QStringLiteral("tiffsplit"));
}

RunFolder::RunFolder() {
    const QString temp = TempFolder();
    QByteArray pattern = Native(temp + kSeparator + kRunFolderPrefix + QStringLiteral("XXXXXX"));
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        throw Fault(QStringLiteral("Cannot create a working folder in the temporary folder %1: %2")
                        .arg(temp, ErrnoText(error)));
    }
    path_ = QFile::decodeName(pattern);
    lock_ = LockFolder(path_, true);
    if (!lock_.isOpen() || ::write(lock_.get(), kLockContent, sizeof kLockContent - 1) !=
                               ssize_t(sizeof kLockContent - 1)) {
        const int error = errno;
        RemoveTree(path_);
        throw Fault(QStringLiteral("Cannot create a working folder in the temporary folder %1: %2")
                        .arg(temp, ErrnoText(error)));
    }
}

RunFolder::~RunFolder() {
    RemoveTree(path_);
    // The lock goes last, so no other run ever takes a folder still being removed for dead.
    lock_.reset();
}

QString RunFolder::StagedToolPath() const {
    return path_ + QStringLiteral("/tiffsplit");
}

QString RunFolder::ToolPath() const {
    return installedTool_.isEmpty() ? StagedToolPath() : installedTool_;
}

QString RunFolder::MarkerTemplatePath() const {
    return path_ + QStringLiteral("/marker");
}

QString RunFolder::SlotFolder(int slot) {
    const QString folder = path_ + QStringLiteral("/%1").arg(slot);
    if (::mkdir(Native(folder).constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        throw Fault(QStringLiteral("Cannot create %1: %2").arg(folder, ErrnoText(error)));
    }
    return folder;
}

void RunFolder::StageToolFiles() {
    const QString tool = FindSplitTool();
    if (tool.isEmpty()) throw Fault(kToolMissingText);
    if (!PathExists(MarkerTemplatePath())) {
        WriteTextToFile(QStringLiteral("Folioshear"), MarkerTemplatePath());
    }
    // Hardened systems mount the temporary folder noexec: a copy there could not run, so
    // the run starts the installed tool; everything else of the run stays in its folder.
    struct statvfs fileSystem;
    if (::statvfs(Native(path_).constData(), &fileSystem) == 0 &&
        (fileSystem.f_flag & ST_NOEXEC) != 0) {
        installedTool_ = tool;
        return;
    }
    if (PathExists(StagedToolPath())) return;
    errno = 0;
    if (!CopyFileQuietly(tool, StagedToolPath())) {
        // The temporary folder and the system's reason: the run's own folder goes with the run.
        const int error = errno != 0 ? errno : EIO;
        throw Fault(QStringLiteral("Cannot copy %1 into the temporary folder %2: %3")
                        .arg(tool, TempFolder(), ErrnoText(error)));
    }
    QFile::setPermissions(StagedToolPath(), QFile::ReadOwner | QFile::ExeOwner);
}

void RunFolder::RemoveToolFiles() {
    // Only the run's own copy: never the installed tool.
    DeleteFileQuietly(StagedToolPath());
}

int RunFolder::RemoveDeadRunFolders(const QString& tempFolder) {
    int removed = 0;
    const QStringList names = QDir(tempFolder)
                                  .entryList({kRunFolderPrefix + QStringLiteral("??????")},
                                             QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = tempFolder + kSeparator + name;
        struct stat info;
        // Only a real folder of this user's, never one reached through a link.
        if (::lstat(Native(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const FileDescriptor lock = LockFolder(folder, false);
        if (!lock.isOpen()) continue;  // a live run holds it, or the folder is not ours
        char content[sizeof kLockContent] = {};
        if (::pread(lock.get(), content, sizeof content - 1, 0) !=
                ssize_t(sizeof kLockContent - 1) ||
            QByteArray(content) != QByteArray(kLockContent)) {
            continue;
        }
        RemoveTree(folder);
        ++removed;
    }
    return removed;
}

}  // namespace folioshear
