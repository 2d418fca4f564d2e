/*
 * Opens a TIFF through libtiff with handlers set for that open alone: errors are formatted and
 * appended to the caller's LibtiffMessages, and warnings are dropped.
 */
#include "core/quiettiff.h"

#include <QFile>
#include <cstdio>

namespace folioshear {
namespace {

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[1024];
    // A message longer than 1023 bytes is cut short and still ends with a terminator.
    std::vsnprintf(text, sizeof text, format, args);
    QString message = QString::fromLocal8Bit(text);
    if (module && *module) {
        message = QString::fromLocal8Bit(module) + QStringLiteral(": ") + message;
    }
    // user is the messages pointer given to OpenQuietly, so it must stay valid while the handle
    // can report errors.
    static_cast<LibtiffMessages*>(user)->errors.append(message);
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

}  // namespace folioshear
