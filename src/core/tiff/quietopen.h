#pragma once

// libtiff opened so that it prints nothing: the program reports what went wrong itself.

#include <tiffio.h>

#include <QString>
#include <QStringList>
#include <memory>

namespace folioshear {

// libtiff's messages for one handle, "module: text", in order. libtiff sends some of its
// warnings (a NumberOfInks it adapts, for one) through the error handler with a text that
// begins with "Warning": those are warnings here, never errors, and like the others are
// dropped.
struct LibtiffMessages {
    QStringList errors;  // the first few
    int errorCount = 0;
    // The first error, or the empty text.
    QString First() const { return errors.value(0); }
};

struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif) TIFFClose(tif);
    }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens a file with libtiff; its errors go to messages (which must outlive the handle), its
// warnings nowhere.
TiffHandle OpenQuietly(const QString& path, const char* mode, LibtiffMessages* messages);

// The same for a file already open as fd, under a second descriptor of its own: fd stays the
// caller's, and its position (which the two share) is moved. No path is opened again, so a
// file whose name is gone is still read.
TiffHandle OpenQuietly(int fd, const char* mode, LibtiffMessages* messages);

}  // namespace folioshear
