/*
 * Builds synthetic scanned pages in memory and writes them out as one multi-page TIFF. PaperSheet
 * makes an A4 buffer of 8-bit luminance. DrawCode, DrawBox, DrawDisc and DrawText paint into that
 * buffer through the bounds-checked Put, so pixels that fall off the sheet are dropped.
 * WriteSheets then turns each sheet's luminance into the pixel layout its kind selects and writes
 * one TIFF directory per sheet. WriteSheets indexes luma without checks, so luma must hold width ×
 * height values, as PaperSheet makes it.
 */
#include "support/barcodepages.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <tiffio.h>

#include <QFile>
#include <algorithm>

namespace folioshear::test {

// A4 is 210 × 297 mm. A dpi of 0 or less falls back to 100 for the pixel size only, so the sheet
// keeps its 0 (no resolution tags) yet still has pixels. At 100 dpi the sheet is int(826.77) = 826
// wide and int(1169.29) = 1169 high.
Sheet PaperSheet(double xDpi, double yDpi, uint8_t paper, SheetKind kind) {
    Sheet sheet;
    sheet.xDpi = xDpi;
    sheet.yDpi = yDpi;
    sheet.kind = kind;
    sheet.width = int(210.0 / 25.4 * (xDpi > 0 ? xDpi : 100));
    sheet.height = int(297.0 / 25.4 * (yDpi > 0 ? yDpi : 100));
    sheet.luma.assign(size_t(sheet.width) * size_t(sheet.height), paper);
    return sheet;
}

namespace {

// Silently drops writes outside the sheet, so every drawing routine may run past the edges.
void Put(Sheet& sheet, int x, int y, uint8_t value) {
    if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) return;
    sheet.luma[size_t(y) * size_t(sheet.width) + size_t(x)] = value;
}

}  // namespace

bool DrawCode(Sheet& sheet, const std::string& format, const std::string& text, int x, int y, int w,
              int h, int quarterTurns) {
    const ZXing::BarcodeFormat kind = ZXing::BarcodeFormatFromString(format);
    if (kind == ZXing::BarcodeFormat::None) return false;
    ZXing::BitMatrix matrix;
    try {
        // Asks for no quiet margin and no target size (0 × 0); scaling to the box happens below.
        // Any exception, such as text the format cannot hold, becomes false.
        matrix = ZXing::MultiFormatWriter(kind).setMargin(0).encode(text, 0, 0);
    } catch (...) {
        return false;
    }
    const int mw = matrix.width(), mh = matrix.height();
    if (mw == 0 || mh == 0) return false;
    for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) {
            // Nearest-neighbour sampling: box pixel (u, v) reads module (u*mw/w, v*mh/h). For
            // example, a 21-module matrix in a 63-pixel box gives each module 3 × 3 pixels. Only
            // set modules are painted black; the others leave the sheet as it was.
            if (!matrix.get(u * mw / w, v * mh / h)) continue;
            // Brings any count, negatives included, into 0..3: -1 gives ((-1 % 4) + 4) % 4 = 3,
            // that is, three clockwise quarters.
            switch (((quarterTurns % 4) + 4) % 4) {
                case 0:
                    Put(sheet, x + u, y + v, 0);
                    break;
                case 1:
                    // A clockwise quarter turn: box column u becomes row u and box row v becomes
                    // column h-1-v. The drawn area is then h wide and w high, still anchored at
                    // (x, y).
                    Put(sheet, x + (h - 1 - v), y + u, 0);
                    break;
                case 2:
                    Put(sheet, x + (w - 1 - u), y + (h - 1 - v), 0);
                    break;
                default:
                    Put(sheet, x + v, y + (w - 1 - u), 0);
                    break;
            }
        }
    }
    return true;
}

// Covers columns x..x+w-1 and rows y..y+h-1; a zero or negative size draws nothing.
void DrawBox(Sheet& sheet, int x, int y, int w, int h, uint8_t value) {
    for (int v = y; v < y + h; ++v) {
        for (int u = x; u < x + w; ++u) Put(sheet, u, v, value);
    }
}

void DrawDisc(Sheet& sheet, int cx, int cy, int radius, uint8_t value) {
    for (int v = -radius; v <= radius; ++v) {
        for (int u = -radius; u <= radius; ++u) {
            // The boundary is included: radius 0 paints only the centre pixel, and radius 1 paints
            // a five-pixel plus.
            if (u * u + v * v <= radius * radius) Put(sheet, cx + u, cy + v, value);
        }
    }
}

void DrawText(Sheet& sheet, int lines, uint8_t value) {
    // Pixels per millimetre, with the same 100 dpi fallback PaperSheet uses, so the margins match
    // the sheet's size.
    const double xmm = (sheet.xDpi > 0 ? sheet.xDpi : 100) / 25.4;
    const double ymm = (sheet.yDpi > 0 ? sheet.yDpi : 100) / 25.4;
    const int left = int(25 * xmm), right = sheet.width - int(25 * xmm);
    // At 100 dpi, 2.5 mm is int(9.84) = 9 pixels; the floor of 2 keeps lines visible at very low
    // resolutions.
    const int lineHeight = std::max(2, int(2.5 * ymm));
    for (int line = 0; line < lines; ++line) {
        // Lines start 30 mm down and sit 6 mm apart; lines past the bottom edge are clipped by
        // Put.
        const int top = int(30 * ymm) + line * int(6 * ymm);
        // Words of varied length with gaps between them.
        for (int x = left, word = 0; x < right; ++word) {
            const int length = int((8 + (word * 7 + line * 3) % 17) * xmm);
            DrawBox(sheet, x, top, std::min(length, right - x), lineHeight, value);
            x += length + int(3 * xmm);
        }
    }
}

bool WriteSheets(const QString& path, const std::vector<Sheet>& sheets) {
    // QFile::encodeName gives the local 8-bit file name that TIFFOpen takes.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    bool ok = true;
    for (const Sheet& sheet : sheets) {
        // Every tag is set again for each sheet, because each TIFFWriteDirectory starts a new
        // page.
        const uint32_t w = uint32_t(sheet.width), h = uint32_t(sheet.height);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Resolution is written only when both values are positive, so a sheet with 0 dpi becomes
        // a page with no resolution.
        if (sheet.xDpi > 0 && sheet.yDpi > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(sheet.xDpi));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(sheet.yDpi));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        std::vector<uint8_t> row;
        const auto at = [&](uint32_t x, uint32_t y) {
            return sheet.luma[size_t(y) * size_t(w) + size_t(x)];
        };
        switch (sheet.kind) {
            case SheetKind::FaxMinIsWhite:
            case SheetKind::BilevelMinIsBlack: {
                const bool minIsWhite = sheet.kind == SheetKind::FaxMinIsWhite;
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                             minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_COMPRESSION,
                             minIsWhite ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS);
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
                row.assign((w + 7) / 8, 0);
                for (uint32_t y = 0; y < h && ok; ++y) {
                    std::fill(row.begin(), row.end(), 0);
                    for (uint32_t x = 0; x < w; ++x) {
                        // Values 0–127 count as black. A bit is set when black equals minIsWhite,
                        // so set bits mean black in MinIsWhite and white in MinIsBlack, and both
                        // show the same picture. Bits pack most significant first: x = 9 sets 0x40
                        // in byte 1.
                        const bool black = at(x, y) < 128;
                        if (black == minIsWhite) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    }
                    // A negative return is a failure. The row loops of this page and of every
                    // later page test ok, so they stop.
                    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
                }
                break;
            }
            case SheetKind::Grey:
            case SheetKind::Palette: {
                const bool palette = sheet.kind == SheetKind::Palette;
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                             palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
                // The palette runs from white to black, and tints its colours a little.
                std::vector<uint16_t> red(256), green(256), blue(256);
                for (int i = 0; i < 256; ++i) {
                    // Index i stands for level 255-i, so index 0 is white; multiplying by 257
                    // widens 255 to 65535. Red is raised by 4 and blue lowered by 4, both clamped.
                    const int level = 255 - i;
                    red[size_t(i)] = uint16_t(std::min(255, level + 4) * 257);
                    green[size_t(i)] = uint16_t(level * 257);
                    blue[size_t(i)] = uint16_t(std::max(0, level - 4) * 257);
                }
                if (palette)
                    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
                row.resize(w);
                for (uint32_t y = 0; y < h && ok; ++y) {
                    for (uint32_t x = 0; x < w; ++x)
                        row[x] = palette ? uint8_t(255 - at(x, y)) : at(x, y);
                    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
                }
                break;
            }
            case SheetKind::Rgb:
            case SheetKind::Rgba:
            case SheetKind::Jpeg: {
                const bool alpha = sheet.kind == SheetKind::Rgba;
                const bool jpeg = sheet.kind == SheetKind::Jpeg;
                const uint16_t samples = alpha ? 4 : 3;
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
                if (alpha) {
                    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
                    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
                }
                if (jpeg) {
                    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
                    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
                    // With this mode libtiff takes RGB scanlines and converts them to YCbCr
                    // itself.
                    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
                    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
                } else {
                    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
                    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
                }
                row.resize(size_t(w) * samples);
                for (uint32_t y = 0; y < h && ok; ++y) {
                    for (uint32_t x = 0; x < w; ++x) {
                        uint8_t* p = row.data() + size_t(x) * samples;
                        const uint8_t l = at(x, y);
                        if (alpha) {
                            // Paper is see-through black: only the ink is there.
                            const uint8_t ink = uint8_t(255 - l);
                            p[0] = p[1] = p[2] = 0;
                            p[3] = ink;
                        } else {
                            // A warm tint: the luminance stays near the grey level.
                            p[0] = uint8_t(std::min(255, l + 6));
                            p[1] = l;
                            p[2] = uint8_t(std::max(0, l - 12));
                        }
                    }
                    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
                }
                break;
            }
        }
        // The directory is written only if every row succeeded; once ok is false, no later page is
        // written either.
        ok = ok && TIFFWriteDirectory(tif);
    }
    // The file is closed on every path after opening, so a false result may still leave a partly
    // written file at path.
    TIFFClose(tif);
    return ok;
}

}  // namespace folioshear::test
