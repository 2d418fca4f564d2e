/*
 * Thin wrappers over stat, fstat, strerror and getdents64: a file's identity as device and inode,
 * the hidden-name test on a path's last name, and the folder reader's opening and raw entry reads.
 */
#include "core/posixfs.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace folioshear::posix {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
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
    // With no separator lastIndexOf gives -1, so mid(0) takes the whole path; "a/.b/" trims to
    // "a/.b", name ".b".
    const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.startsWith(u'.') && name != u"." && name != u"..";
}

FolderReader::FolderReader(const QByteArray& native)
    : fd_(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.isOpen()) openError_ = errno;
}

ssize_t FolderReader::ReadEntries(char* buffer, size_t size) {
    return ::getdents64(fd_.get(), buffer, size);
}

}  // namespace folioshear::posix
