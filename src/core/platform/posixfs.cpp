#include "core/platform/posixfs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace folioshear::posix {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

OpenedFile OpenRegularFile(const QByteArray& native, int flags) {
    OpenedFile opened;
    // O_NONBLOCK: opening a pipe that nobody writes to would otherwise wait for a writer, and
    // a device may wait too; the descriptor is looked at before a byte is read.
    opened.fd.reset(::open(native.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.fd.isOpen()) {
        opened.error = errno;
        // A socket does not open at all (ENXIO): what it is says more than the error.
        struct stat info;
        opened.notRegular = ::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode);
        return opened;
    }
    struct stat info;
    if (::fstat(opened.fd.get(), &info) != 0) {
        opened.error = errno;
        opened.fd.reset();
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.notRegular = true;
        opened.fd.reset();
        return opened;
    }
    // A regular file never blocks anyway; the flag goes so that the file reads as any other.
    const int status = ::fcntl(opened.fd.get(), F_GETFL);
    if (status != -1) ::fcntl(opened.fd.get(), F_SETFL, status & ~O_NONBLOCK);
    opened.size = quint64(info.st_size);
    return opened;
}

PathKind KindOfPath(const QByteArray& native, int* error) {
    struct stat info;
    if (native.isEmpty() || ::stat(native.constData(), &info) != 0) {
        if (error) *error = native.isEmpty() ? ENOENT : errno;
        return PathKind::Missing;
    }
    if (error) *error = 0;
    if (S_ISREG(info.st_mode)) return PathKind::Regular;
    if (S_ISDIR(info.st_mode)) return PathKind::Folder;
    return PathKind::NotRegular;
}

QByteArray CurrentFolder() {
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) return QByteArray();
    QByteArray folder(current);
    std::free(current);
    return folder;
}

QByteArray RealPath(const QByteArray& native) {
    char* real = ::realpath(native.constData(), nullptr);
    if (real == nullptr) return QByteArray();
    QByteArray path(real);
    std::free(real);
    return path;
}

std::optional<FileId> FileIdOf(const QString& path) {
    struct stat info;
    if (path.isEmpty() || ::stat(Native(path).constData(), &info) != 0) return {};
    return FileId{quint64(info.st_dev), quint64(info.st_ino)};
}

std::optional<FileId> FileIdOf(int fd) {
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) return {};
    return FileId{quint64(info.st_dev), quint64(info.st_ino)};
}

bool HasHiddenName(QStringView path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.startsWith(u'.') && name != u"." && name != u"..";
}

namespace {}  // namespace

// True while a process of the group runs: one that is neither gone nor a zombie.
bool GroupRuns(pid_t group) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
    FolderReader proc(QByteArrayLiteral("/proc"));
    if (!proc.isOpen()) return true;
    bool runs = false;
    proc.ForEach([&](const char* name, qsizetype, unsigned char) {
        if (runs || name[0] < '0' || name[0] > '9') return;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", name);
        const FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.isOpen()) return;
        char text[512];
        const ssize_t size = ::read(fd.get(), text, sizeof text - 1);
        if (size <= 0) return;
        text[size] = '\0';
        // pid (name) state ppid pgrp ...: the name may hold blanks and parentheses.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3) {
            return;
        }
        if (processGroup == group && state != 'Z' && state != 'X') runs = true;
    });
    return runs;
}

FolderReader::FolderReader(const QByteArray& native)
    : fd_(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.isOpen()) openError_ = errno;
}

ssize_t FolderReader::ReadEntries(char* buffer, size_t size) {
    return ::getdents64(fd_.get(), buffer, size);
}

}  // namespace folioshear::posix
