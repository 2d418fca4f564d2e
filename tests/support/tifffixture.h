#pragma once

#include <QByteArray>
#include <QString>

namespace folioshear::test {

enum class Compression { None, Lzw, Deflate, Jpeg, Group4 };

struct TiffFixture {
    int pages = 1;
    int width = 64;
    int height = 48;
    Compression compression = Compression::None;
};

// Writes a multi-page TIFF file with libtiff; every page has its own content, so pages
// can be told apart. Returns false when libtiff refuses.
bool WriteTiff(const QString& path, const TiffFixture& fixture);
inline bool WriteTiff(const QString& path, int pages, Compression compression = Compression::None) {
    TiffFixture fixture;
    fixture.pages = pages;
    fixture.compression = compression;
    return WriteTiff(path, fixture);
}

// Writes a small file that is not a TIFF file (a JPEG header and some bytes).
bool WriteNotTiff(const QString& path);

QByteArray ReadAll(const QString& path);
QByteArray Sha256(const QString& path);
// Number of pages (directories) libtiff finds in a file; -1 when it cannot open it.
int CountPages(const QString& path);

}  // namespace folioshear::test
