#include "core/tiffinspect.h"

#include <tiffio.h>

#include <QFile>
#include <memory>
#include <unordered_set>

namespace folioshear {
namespace {

// Collects libtiff's first error instead of letting it print; warnings are dropped.
struct Messages {
    QString firstError;
};

int KeepError(TIFF*, void* data, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<Messages*>(data);
    if (messages->firstError.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = QString::fromLocal8Bit(module ? module : "") + QStringLiteral(": ") +
                               QString::fromLocal8Bit(text);
    }
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens quietly: errors go to messages, warnings nowhere.
TiffHandle OpenQuietly(const QString& path, const char* mode, Messages& messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), DropWarning, nullptr);
    return TiffHandle(TIFFOpenExt(QFile::encodeName(path).constData(), mode, options.get()));
}

}  // namespace

InputInventory InspectInput(const QString& path, const std::function<void(TIFF*)>& visit,
                            int stopAfter) {
    InputInventory inventory;
    Messages messages;
    // "D": the strip tables are not loaded, since counting needs none of them.
    const TiffHandle tif = OpenQuietly(path, "rD", messages);
    if (!tif) {
        inventory.error = messages.firstError;
        return inventory;
    }
    std::unordered_set<uint64_t> seen;
    for (;;) {
        if (!seen.insert(TIFFCurrentDirOffset(tif.get())).second) {
            inventory.damaged = true;  // the chain leads back to a directory already read
            break;
        }
        ++inventory.pages;
        if (visit) visit(tif.get());
        if (stopAfter > 0 && inventory.pages >= stopAfter) break;
        if (TIFFLastDirectory(tif.get())) break;
        const bool errorsBefore = !messages.firstError.isEmpty();
        if (!TIFFReadDirectory(tif.get())) {
            // A chain that leads back to a page already read is only a warning to libtiff
            // (and to the tool): the pages are all there. Any other failure is a page the
            // chain names that cannot be read: one the file holds.
            if (errorsBefore || !messages.firstError.isEmpty()) {
                inventory.damaged = true;
                ++inventory.pages;
            }
            break;
        }
    }
    if (!messages.firstError.isEmpty()) {
        inventory.error = messages.firstError;
        inventory.damaged = true;
    }
    return inventory;
}

PageCheck CheckPage(const QString& path) {
    PageCheck check;
    Messages messages;
    const TiffHandle tif = OpenQuietly(path, "r", messages);
    if (!tif || !messages.firstError.isEmpty()) {
        check.problem = messages.firstError.isEmpty() ? QStringLiteral("the page cannot be read")
                                                      : messages.firstError;
        return check;
    }
    const uint32_t pieces =
        TIFFIsTiled(tif.get()) ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
    if (pieces == 0) {
        check.problem = QStringLiteral("the page has no image data");
        return check;
    }
    // The size libtiff found when it opened the file: no second look at the path.
    const uint64_t size =
        static_cast<uint64_t>(TIFFGetSizeProc(tif.get())(TIFFClientdata(tif.get())));
    for (uint32_t i = 0; i < pieces; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif.get(), i, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif.get(), i, &error);
        if (error || offset == 0 || count == 0 || offset > size || count > size - offset) {
            check.problem = QStringLiteral("the page's image data is cut short");
            return check;
        }
    }
    if (!messages.firstError.isEmpty()) {
        check.problem = messages.firstError;
        return check;
    }
    check.whole = true;
    return check;
}

int ToolMemoryLimitMiB(qint64 inputBytes) {
    constexpr int kToolDefault = 256;
    // A strip or a strip table is read whole, and neither can be larger than the file; the
    // tool may hold one piece read and one written: twice the file, rounded up.
    const qint64 mib = (inputBytes + (1 << 20) - 1) >> 20;
    return static_cast<int>(
        std::max<qint64>(kToolDefault, std::min<qint64>(2 * mib + 16, 1 << 30)));
}

}  // namespace folioshear
