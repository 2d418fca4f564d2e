#include "core/tiff/quietopen.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"

namespace folioshear {
namespace {

void KeepMessage(LibtiffMessages* messages, const QString& module, const QString& text) {
    ++messages->errorCount;
    // Only the first few are ever shown; a hostile file can make libtiff complain about
    // every one of thousands of entries.
    if (messages->errors.size() >= 16) return;
    messages->errors.append(module.isEmpty() ? text : module + QStringLiteral(": ") + text);
}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strncmp(text, "Warning", 7) == 0) return 1;
    KeepMessage(static_cast<LibtiffMessages*>(user), QString::fromLocal8Bit(module ? module : ""),
                QString::fromLocal8Bit(text));
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

}  // namespace

TiffHandle OpenQuietly(const QString& path, const char* mode, LibtiffMessages* messages) {
    const QByteArray native = QFile::encodeName(path);
    // The file is opened here, not by libtiff, whose open would wait for a pipe's writer; the
    // failure reads as libtiff's own would.
    const auto refuse = [&](const QString& why) {
        KeepMessage(messages, QStringLiteral("TIFFOpen"),
                    QString::fromLocal8Bit(native) + QStringLiteral(": ") + why);
        return TiffHandle();
    };
    if (mode[0] != 'r') return refuse(QStringLiteral("only reading is supported"));
    posix::OpenedFile file = posix::OpenRegularFile(native);
    if (file.notRegular) return refuse(kNotRegularFileReason);
    if (!file.isOpen()) return refuse(posix::ErrnoText(file.error));
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return refuse(posix::ErrnoText(ENOMEM));
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    TIFF* tif = TIFFFdOpenExt(file.fd.get(), native.constData(), mode, options);
    TIFFOpenOptionsFree(options);
    // The handle closes the descriptor from now on; a failed open leaves it to its owner.
    if (tif) file.fd.release();
    return TiffHandle(tif);
}

}  // namespace folioshear
