#include "core/tiff/quietopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <cstring>

namespace folioshear {
namespace {

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<LibtiffMessages*>(user);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strncmp(text, "Warning", 7) == 0) return 1;
    ++messages->errorCount;
    // Only the first few are ever shown; a hostile file can make libtiff complain about
    // every one of thousands of entries.
    if (messages->errors.size() >= 16) return 1;
    // Called from inside libtiff's C code: no exception may pass through it. A text that
    // cannot be kept for want of memory is still counted.
    try {
        QString message = QString::fromLocal8Bit(text);
        if (module && *module) {
            message = QString::fromLocal8Bit(module) + QStringLiteral(": ") + message;
        }
        messages->errors.append(message);
    } catch (...) {
    }
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

}  // namespace

TiffHandle OpenQuietly(const QString& path, const char* mode, LibtiffMessages* messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

TiffHandle OpenQuietly(int fd, const char* mode, LibtiffMessages* messages) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    // libtiff reads the header where the descriptor stands; a second descriptor shares its
    // position with the first, which an earlier handle has moved.
    if (::lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
        return nullptr;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        ::close(own);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    TIFF* tif = TIFFFdOpenExt(own, "page", mode, options);
    TIFFOpenOptionsFree(options);
    // libtiff closes the descriptor with the handle, but not when the open fails.
    if (!tif) ::close(own);
    return TiffHandle(tif);
}

}  // namespace folioshear
