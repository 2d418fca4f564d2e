/*
 * Writes, reads and counts small TIFF fixture files for the tests, with libtiff doing the TIFF
 * work. WriteTiff builds one directory per page from a TiffFixture: the compression chosen picks
 * the bit depth, the samples per pixel and the photometric interpretation, and each page's pixels
 * follow a pattern that includes the page number. CountPages walks the same directories back. Both
 * first clear libtiff's warning and error handlers, so fixtures and deliberately odd files stay
 * quiet. ReadAll and Sha256 give a file's bytes, or an empty result when it cannot be opened, for
 * byte-exact comparisons.
 */
#include "support/tifffixture.h"

#include <tiffio.h>

#include <QCryptographicHash>
#include <QFile>
#include <vector>

namespace folioshear::test {
namespace {

// Null handlers make libtiff drop its messages. The change is process-wide and is never undone.
void SilenceLibtiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

}  // namespace

bool WriteTiff(const QString& path, const TiffFixture& fixture) {
    SilenceLibtiff();
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) return false;
    bool ok = true;
    // The loop stops at the first page that fails, and the file is still closed below.
    for (int page = 0; page < fixture.pages && ok; ++page) {
        // Group 4 needs 1-bit pixels. LZW and JPEG pages are written as RGB, and the others as
        // 8-bit grey.
        const bool bilevel = fixture.compression == Compression::Group4;
        const bool colour =
            fixture.compression == Compression::Jpeg || fixture.compression == Compression::Lzw;
        const int samples = colour ? 3 : 1;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, fixture.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, fixture.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(
            tiff, TIFFTAG_PHOTOMETRIC,
            colour ? PHOTOMETRIC_RGB : (bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The page number is zero-based, paired with the total page count.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, fixture.pages);
        switch (fixture.compression) {
            case Compression::None:
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
                break;
            case Compression::Lzw:
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                break;
            case Compression::Deflate:
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                break;
            case Compression::Jpeg:
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
                TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
                break;
            case Compression::Group4:
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
                break;
        }
        // One strip holds the whole page.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, fixture.height);
        // A 1-bit line packs 8 pixels to a byte, rounded up, so width 64 gives 8 bytes and width
        // 65 gives 9. An RGB line of width 64 gives 192 bytes.
        const tmsize_t lineBytes =
            bilevel ? (fixture.width + 7) / 8 : static_cast<tmsize_t>(fixture.width) * samples;
        std::vector<unsigned char> line(static_cast<size_t>(lineBytes));
        for (int y = 0; y < fixture.height && ok; ++y) {
            for (tmsize_t x = 0; x < lineBytes; ++x) {
                // Each byte mixes column, row and page, so pages differ. For example, x=1, y=2 on
                // page 0 gives 13, and the same spot on page 1 gives 54.
                line[static_cast<size_t>(x)] =
                    static_cast<unsigned char>((x * 7 + y * 3 + page * 41) & 0xff);
            }
            // TIFFWriteScanline returns -1 on failure.
            ok = TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) >= 0;
        }
        // TIFFWriteDirectory closes this page, and the next pass fills a new directory.
        ok = ok && TIFFWriteDirectory(tiff) != 0;
    }
    TIFFClose(tiff);
    return ok;
}

bool WriteNotTiff(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9");
    // The 200 filler bytes come after the header, so the file is more than a bare header.
    return file.write(jpeg + QByteArray(200, '\x42')) > 0;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Sha256(const QString& path) {
    return QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256).toHex();
}

int CountPages(const QString& path) {
    SilenceLibtiff();
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    // A file libtiff cannot open gives -1, unlike a file with pages, which gives at least 1.
    if (!tiff) return -1;
    int pages = 0;
    // TIFFOpen has already read the first directory, so the count starts there, and each
    // successful TIFFReadDirectory adds one.
    do {
        ++pages;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

}  // namespace folioshear::test
