#pragma once

// libtiff opened so that it prints nothing: the program reports what went wrong itself.

#include <tiffio.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace folioshear::tiff {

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

// Opens a file for reading ("r" and libtiff's further mode letters) with libtiff; its errors
// go to messages (which must outlive the handle), its warnings nowhere. Only a regular file
// opens, and the open never blocks: a pipe, socket or device is refused with the error
// "TIFFOpen: PATH: not a regular file".
TiffHandle OpenQuietly(const QString& path, const char* mode, LibtiffMessages* messages);

class RawFile;

// Calls each with the byte range of every strip or tile of the directory libtiff has read,
// in order; false, at the first one that has no offset or no bytes or does not lie inside a
// file of this size.
bool EachPieceInside(TIFF* tif, uint32_t pieces, uint64_t size,
                     const std::function<void(uint64_t, uint64_t)>& each);

// libtiff reading a user's file through the program's own reads, for the page count and the
// page check: neither needs the values of the tags that do not shape the image, and libtiff
// would load every one of them whole, and copy it once more (a value of 256 MiB costs it
// 512 MiB). Before libtiff reads a directory, the caller says which (Expect); libtiff then gets
// every byte of the file but those of that directory's values larger than kScreenAbove whose
// tag does not shape the image: reading those fails at once, and libtiff, as it does for any
// such tag it cannot read, leaves the tag out with a warning. The directory reads as it would
// otherwise, and memory stays at the directory's small values. The file is opened as
// OpenQuietly opens it (a regular file only, never blocking), and is never mapped.
class ScreenedTiff {
  public:
    ScreenedTiff(const QString& path, const char* mode, LibtiffMessages* messages);
    // The same for a file already open raw (read under a descriptor of its own); name is
    // what libtiff's messages call it. Given a directory's offset, libtiff reads the file as
    // if its header named that directory first: it opens straight at one page of many,
    // never walking the chain of the pages before it (TIFFSetSubDirectory walks the whole
    // chain each time, so a check of each of 20,000 pages would read 400 million
    // directories).
    ScreenedTiff(const RawFile& file, const QString& name, const char* mode,
                 LibtiffMessages* messages, uint64_t firstDirectory = 0);
    ~ScreenedTiff();
    ScreenedTiff(const ScreenedTiff&) = delete;
    ScreenedTiff& operator=(const ScreenedTiff&) = delete;

    TIFF* get() const { return tif_.get(); }
    explicit operator bool() const { return bool(tif_); }

    // libtiff reads the directory at offset next (TIFFSetSubDirectory).
    void Expect(uint64_t offset);
    // libtiff reads the directory after the current one next (TIFFReadDirectory).
    void ExpectNext();
    // libtiff reads every byte from now on: for the image data of a directory read already.
    void StopScreening();

    class Source;

  private:
    void Start(const QByteArray& name, const char* mode, LibtiffMessages* messages);
    std::unique_ptr<Source> source_;
    TiffHandle tif_;  // after the source: it goes first
};

// Values up to this size are always read: libtiff checks them as ever.
inline constexpr uint64_t kScreenAbove = 4096;

// Tags whose values libtiff needs to read a directory the way it always does: the image's
// size, samples and coding, the strips and tiles, and the tables it checks against them.
// Their values are small but for the strip and tile tables, which the check needs. A larger
// value of any other tag is screened out.
bool ShapesTheImage(uint16_t tag);

}  // namespace folioshear::tiff
