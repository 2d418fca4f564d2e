#pragma once

// The system's calls that more than one room needs, or whose shape is the system's own:
// errno text, owned file descriptors, the one way a user's file is opened, device-and-inode
// identity, the current folder and a path's links resolved, the hidden-name test, process
// groups and folder reading.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringView>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace folioshear::posix {

// A path as the file system takes it.
inline QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// The system's text for an errno value.
QString ErrnoText(int error);

// A file descriptor closed when its owner ends.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// A user's file, opened the one way every open of it must go: never blocking (a pipe
// without a writer, a device), never taking a terminal as the controlling one, and kept only
// when what opened is a regular file. A pipe, socket or device is closed again at once, unread.
struct OpenedFile {
    FileDescriptor fd;
    int error = 0;            // the system's reason when the open failed
    bool notRegular = false;  // it is no regular file (opened and closed, or refused)
    quint64 size = 0;         // the file's size when it opened

    bool isOpen() const { return fd.isOpen(); }
};

// flags: O_RDONLY or O_RDWR, with O_NOFOLLOW where a link must not be followed; the call adds
// close-on-exec. The descriptor it gives blocks again as any other does.
OpenedFile OpenRegularFile(const QByteArray& native, int flags = O_RDONLY);

// What lies at a path (links followed), without opening it.
enum class PathKind {
    Missing,     // nothing, or a path that cannot be looked at (error says why)
    Regular,     // a regular file
    Folder,      // a folder
    NotRegular,  // a pipe, a socket or a device
};
PathKind KindOfPath(const QByteArray& native, int* error = nullptr);

// The current folder as the file system names it; empty when it cannot be told (removed),
// with errno saying why.
QByteArray CurrentFolder();

// The path with every link resolved, as the system gives it; empty when it cannot be told.
QByteArray RealPath(const QByteArray& native);

// Which file a path names: its device and inode.
struct FileId {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileId&) const = default;
    auto operator<=>(const FileId&) const = default;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const {
        return std::hash<quint64>()(id.device) * 31u + std::hash<quint64>()(id.inode);
    }
};

// The identity of the file a path leads to (links followed); none when it cannot be read.
std::optional<FileId> FileIdOf(const QString& path);
// The identity of an open file.
std::optional<FileId> FileIdOf(int fd);

// True when the last name of the path begins with ".", the one way to be hidden here;
// trailing separators are ignored, and "." and ".." are not hidden.
bool HasHiddenName(QStringView path);

// Whether a process of the group still runs (ended ones that nobody has reaped yet count
// as ended). One look, no waiting.
bool GroupRuns(pid_t group);

// One open folder, read with the kernel's own entry records: name and kind come in one
// pass, with no per-entry look-up and none of the stream layer's extra calls.
class FolderReader {
  public:
    explicit FolderReader(const QByteArray& native);
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    bool isOpen() const { return fd_.isOpen(); }
    int fd() const { return fd_.get(); }
    // Why the folder could not be opened (0 when it is open).
    int openError() const { return openError_; }

    // Calls visit(name, length, kind) for every entry but "." and "..". Returns 0, or the
    // error that stopped the reading. The buffer is the call's own: visit may let the window
    // work, and a command started there may read folders too.
    template <typename Visit>
    int ForEach(Visit&& visit) {
        alignas(dirent64) char buffer[32 * 1024];
        for (;;) {
            const ssize_t filled = ReadEntries(buffer, sizeof buffer);
            if (filled < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (filled == 0) return 0;
            for (ssize_t at = 0; at < filled;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                    continue;
                }
                visit(name, qsizetype(std::strlen(name)), entry->d_type);
            }
        }
    }

  private:
    ssize_t ReadEntries(char* buffer, size_t size);

    FileDescriptor fd_;
    int openError_ = 0;
};

}  // namespace folioshear::posix
