#include "core/detect/pageroles.h"

// zxing-cpp gives a code's text as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <tiffio.h>

#include <QRegularExpression>
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>

#include "core/cancel.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/quietopen.h"

namespace folioshear::detect {
namespace {

// The rows read between two looks at the run's stop.
constexpr uint32_t kRowsPerStep = 64;
// The most bytes the general reader decodes at once (whole rows of RGBA pixels).
constexpr uint64_t kChunkBytes = 16ull * 1024 * 1024;
// Pages are looked at no larger than this on their longer side (a 300-dpi A4 page is
// 3,508): a 600-dpi page is read at half its size, where its codes read as well.
constexpr int kLookSide = 3600;

uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) {
    return uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// The size and resolution of a page as it is looked at (reduced where asked).
struct PageShape {
    int width = 0;
    int height = 0;
    double xDpi = 0, yDpi = 0;  // 0 when the page names none
};

// Where the rows of a page as looked at go: a luminance image, or the blank test's count of
// ink, which may have seen enough before the page's last row.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Row y of the page as looked at, its luminance.
    virtual void Row(uint32_t y, const uint8_t* luma) = 0;
    // Row y as 1-bit pixels, the first in the first byte's highest bit, where a 0 bit has
    // luminance zero and a 1 bit one. False when the sink takes luminance only.
    virtual bool BitRow(uint32_t, const uint8_t*, uint8_t, uint8_t) { return false; }
    // Nothing the page's further rows hold can change what the sink is for.
    virtual bool Done() const { return false; }
};

// The rows into a luminance image of the page's size as looked at.
class LumaSink : public RowSink {
  public:
    explicit LumaSink(LumaPage& page) : page_(page) {}
    void Row(uint32_t y, const uint8_t* luma) override {
        std::copy(luma, luma + page_.width, page_.luma.begin() + std::ptrdiff_t(y) * page_.width);
    }

  private:
    LumaPage& page_;
};

// The blank test: the dark pixels inside the page's margins, counted row by row, and done as
// soon as they are too many for a blank page (a page of text is known after its first lines).
// The margin is the page's own (from its resolution as looked at, or 6 % of each side), and a
// margin that would leave nothing leaves the whole side.
class InkCounter : public RowSink {
  public:
    InkCounter(const PageShape& shape, const plan::DocumentOptions& options)
        : white_(options.blankWhite), inkPercent_(options.blankInkPercent) {
        const auto margin = [&](double dpi, int side) {
            const double pixels =
                dpi > 0 ? options.blankMarginMm / 25.4 * dpi : 0.06 * double(side);
            return int(std::min<double>(std::floor(pixels), side));
        };
        int left = margin(shape.xDpi, shape.width), top = margin(shape.yDpi, shape.height);
        if (2 * left >= shape.width) left = 0;
        if (2 * top >= shape.height) top = 0;
        left_ = uint32_t(std::max(left, 0));
        right_ = uint32_t(std::max(shape.width - left, 0));
        top_ = uint32_t(std::max(top, 0));
        bottom_ = uint32_t(std::max(shape.height - top, 0));
        all_ = right_ > left_ && bottom_ > top_ ? uint64_t(right_ - left_) * (bottom_ - top_) : 0;
    }
    void Row(uint32_t y, const uint8_t* luma) override {
        if (y < top_ || y >= bottom_) return;
        uint64_t dark = 0;
        for (uint32_t x = left_; x < right_; ++x) dark += luma[x] < white_;
        dark_ += dark;
    }
    bool BitRow(uint32_t y, const uint8_t* bits, uint8_t zero, uint8_t one) override {
        if (y < top_ || y >= bottom_) return true;
        const bool zeroDark = zero < white_, oneDark = one < white_;
        const uint64_t width = right_ - left_;
        if (zeroDark == oneDark) {
            if (zeroDark) dark_ += width;
            return true;
        }
        // The set bits inside the margins: whole bytes by their count, the ends bit by bit.
        uint64_t ones = 0;
        uint32_t x = left_;
        const auto bit = [bits](uint32_t at) { return (bits[at >> 3] >> (7 - (at & 7))) & 1u; };
        for (; x < right_ && (x & 7) != 0; ++x) ones += bit(x);
        for (; x + 8 <= right_; x += 8) ones += uint64_t(std::popcount(bits[x >> 3]));
        for (; x < right_; ++x) ones += bit(x);
        dark_ += oneDark ? ones : width - ones;
        return true;
    }
    // Enough ink for a page that is not blank.
    bool Done() const override { return double(dark_) * 100.0 >= inkPercent_ * double(all_); }
    // Less ink inside the margins than the share that makes a page; a page the margins leave
    // nothing of is blank.
    bool Blank() const { return all_ == 0 || !Done(); }

  private:
    int white_;
    double inkPercent_;
    uint32_t left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
    uint64_t all_ = 0;
    uint64_t dark_ = 0;
};

// Sums full-size rows into a page reduced by a whole factor (each pixel of the page looked at
// the mean of a factor × factor square) and hands the rows to the sink.
class Reducer {
  public:
    Reducer(uint32_t width, uint32_t height, uint32_t factor, RowSink& sink)
        : width_(width), height_(height), factor_(factor), sink_(sink) {
        if (factor > 1) {
            const size_t reduced = (width + factor - 1) / factor;
            sums_.assign(reduced, 0);
            counts_.assign(reduced, 0);
            out_.assign(reduced, 255);
        }
    }
    // Takes full-size row y (width values).
    void Row(uint32_t y, const uint8_t* row) {
        if (factor_ == 1) {
            sink_.Row(y, row);
            return;
        }
        for (uint32_t x = 0; x < width_; ++x) {
            sums_[x / factor_] += row[x];
            ++counts_[x / factor_];
        }
        if ((y + 1) % factor_ == 0 || y + 1 == height_) {
            for (size_t x = 0; x < sums_.size(); ++x) {
                out_[x] = counts_[x] ? uint8_t(sums_[x] / counts_[x]) : 255;
                sums_[x] = 0;
                counts_[x] = 0;
            }
            sink_.Row(y / factor_, out_.data());
        }
    }
    // Takes full-size row y as 1-bit pixels where the sink counts them as they are; false
    // when the row is to be given as luminance.
    bool BitRow(uint32_t y, const uint8_t* bits, uint8_t zero, uint8_t one) {
        return factor_ == 1 && sink_.BitRow(y, bits, zero, one);
    }
    bool Done() const { return sink_.Done(); }

  private:
    uint32_t width_;
    uint32_t height_;
    uint32_t factor_;
    RowSink& sink_;
    std::vector<uint32_t> sums_;
    std::vector<uint32_t> counts_;
    std::vector<uint8_t> out_;
};

// Row by row where libtiff gives rows straight: strips, one plane, 1 to 8 bits of grey or
// palette, 8-bit RGB (JPEG's YCbCr given as RGB). False when the page is of another kind.
bool ReadByRows(const tiff::InputDoor& input, TIFF* t, uint32_t width, uint32_t height,
                Reducer& reducer, QString& problem) {
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE,
             planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE,
             format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    if (TIFFIsTiled(t) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT ||
        compression == COMPRESSION_OJPEG) {
        return false;
    }
    const bool grey =
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
        (bits == 1 || bits == 2 || bits == 4 || bits == 8) && samples >= 1;
    const bool palette = photometric == PHOTOMETRIC_PALETTE && samples == 1 &&
                         (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    bool rgb = photometric == PHOTOMETRIC_RGB && bits == 8 && samples >= 3;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bits == 8 &&
        samples == 3) {
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        rgb = true;
    }
    if (!grey && !palette && !rgb) return false;
    uint16_t extra = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
    // Grey of one sample with alpha, or RGB with alpha: see-through is white paper.
    const bool alpha = extra > 0 && (grey ? samples == 2 : rgb && samples == 4) && bits == 8;
    if (grey && samples != 1 && !alpha) return false;
    if (rgb && samples != 3 && !alpha) return false;
    std::vector<uint8_t> levels(256);
    if (palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
        const int entries = 1 << bits;
        for (int i = 0; i < entries; ++i)
            levels[size_t(i)] = Luma(red[i] >> 8, green[i] >> 8, blue[i] >> 8);
    } else if (grey) {
        const int top = (1 << bits) - 1;
        for (int i = 0; i <= top; ++i) {
            const int value = i * 255 / top;
            levels[size_t(i)] =
                uint8_t(photometric == PHOTOMETRIC_MINISWHITE ? 255 - value : value);
        }
    }
    const tmsize_t lineBytes = TIFFScanlineSize(t);
    if (lineBytes <= 0) {
        problem = QStringLiteral("the page's rows cannot be read");
        return true;
    }
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    std::vector<uint8_t> luma(width);
    // One byte of a page of 1, 2 or 4 bits gives this many pixels.
    const int perByte = bits < 8 ? 8 / bits : 1;
    const int mask = (1 << bits) - 1;
    const bool oneBitGrey = bits == 1 && samples == 1;
    for (uint32_t y = 0; y < height && !reducer.Done(); ++y) {
        if (y % kRowsPerStep == 0 && !input.Step()) {
            problem = QStringLiteral("the run was stopped");
            return true;
        }
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
            problem = QStringLiteral("the page's image data cannot be decoded");
            return true;
        }
        if (oneBitGrey && reducer.BitRow(y, line.data(), levels[0], levels[1])) continue;
        if (rgb) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = line.data() + size_t(x) * samples;
                uint32_t value = Luma(p[0], p[1], p[2]);
                if (alpha) value = (value * p[3] + 255u * (255u - p[3]) + 127) / 255;
                luma[x] = uint8_t(value);
            }
        } else if (bits == 8) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = line.data() + size_t(x) * samples;
                uint32_t value = levels[p[0]];
                if (alpha) value = (value * p[1] + 255u * (255u - p[1]) + 127) / 255;
                luma[x] = uint8_t(value);
            }
        } else {
            uint32_t x = 0;
            for (size_t i = 0; x < width; ++i) {
                const uint8_t byte = line[i];
                for (int k = 1; k <= perByte && x < width; ++k, ++x)
                    luma[x] = levels[size_t((byte >> (8 - bits * k)) & mask)];
            }
        }
        reducer.Row(y, luma.data());
    }
    return true;
}

// Any other page libtiff can give as RGBA (tiles, old-style JPEG, 16-bit, planes apart),
// some rows at a time, see-through as white paper.
void ReadAsRgba(const tiff::InputDoor& input, TIFF* t, uint32_t width, uint32_t height,
                Reducer& reducer, QString& problem) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(t, message)) {
        problem = QStringLiteral("the page's kind of image cannot be looked at");
        return;
    }
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, t, 0, message)) {
        problem = QStringLiteral("the page's kind of image cannot be looked at");
        return;
    }
    image.req_orientation = ORIENTATION_TOPLEFT;
    uint32_t chunk = 0;
    if (TIFFIsTiled(t))
        TIFFGetField(t, TIFFTAG_TILELENGTH, &chunk);
    else
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &chunk);
    const uint32_t most = uint32_t(std::max<uint64_t>(1, kChunkBytes / (uint64_t(width) * 4)));
    chunk = std::clamp<uint32_t>(chunk, 1, std::min(height, most));
    std::vector<uint32_t> raster(size_t(width) * chunk);
    std::vector<uint8_t> luma(width);
    for (uint32_t top = 0; top < height && problem.isEmpty() && !reducer.Done(); top += chunk) {
        if (!input.Step()) {
            problem = QStringLiteral("the run was stopped");
            break;
        }
        const uint32_t rows = std::min(chunk, height - top);
        image.row_offset = int(top);
        if (!TIFFRGBAImageGet(&image, raster.data(), width, rows)) {
            problem = QStringLiteral("the page's image data cannot be decoded");
            break;
        }
        for (uint32_t y = 0; y < rows && !reducer.Done(); ++y) {
            const uint32_t* row = raster.data() + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = row[x];
                const uint32_t a = TIFFGetA(p);
                const uint32_t value = Luma(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p));
                luma[x] = uint8_t((value * a + 255u * (255u - a) + 127) / 255);
            }
            reducer.Row(top + y, luma.data());
        }
    }
    TIFFRGBAImageEnd(&image);
}

double DotsPerInch(TIFF* t, ttag_t tag) {
    float value = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(t, tag, &value) || !std::isfinite(value) || value <= 0) return 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return double(value) * 2.54;
    if (unit == RESUNIT_INCH) return double(value);
    return 0;
}

bool IsBlank(const LumaPage& page, const plan::DocumentOptions& options) {
    InkCounter ink({page.width, page.height, page.xDpi, page.yDpi}, options);
    for (int y = 0; y < page.height && !ink.Done(); ++y)
        ink.Row(uint32_t(y), page.luma.data() + size_t(y) * size_t(page.width));
    return ink.Blank();
}

ZXing::BarcodeFormats Formats(const plan::DocumentOptions& options) {
    const QString list = options.barcodeFormats.isEmpty()
                             ? QStringLiteral("code39,code128,qr,datamatrix")
                             : options.barcodeFormats;
    const std::optional<std::vector<QString>> names = plan::ParseBarcodeFormats(list, nullptr);
    ZXing::BarcodeFormats formats;
    for (const QString& name : names.value_or(std::vector<QString>{}))
        formats |= ZXing::BarcodeFormatFromString(name.toStdString());
    return formats;
}

// The formats of set that are not in out.
ZXing::BarcodeFormats Without(ZXing::BarcodeFormats set, ZXing::BarcodeFormats out) {
    ZXing::BarcodeFormats left;
    for (const ZXing::BarcodeFormat format : set) {
        if (!out.testFlag(format)) left |= format;
    }
    return left;
}

// The page mirrored about its diagonal (row y becomes column y), square by square so that
// both images are walked in the order they lie in memory.
std::vector<uint8_t> Transposed(const LumaPage& page) {
    constexpr int kSquare = 64;
    const int w = page.width, h = page.height;
    std::vector<uint8_t> turned(page.luma.size());
    for (int top = 0; top < h; top += kSquare) {
        for (int left = 0; left < w; left += kSquare) {
            const int bottom = std::min(top + kSquare, h), right = std::min(left + kSquare, w);
            for (int y = top; y < bottom; ++y) {
                const uint8_t* row = page.luma.data() + size_t(y) * size_t(w);
                for (int x = left; x < right; ++x)
                    turned[size_t(x) * size_t(h) + size_t(y)] = row[x];
            }
        }
    }
    return turned;
}

// The codes on the page, in zxing-cpp's reading, orientation after orientation until one
// gives a code that `wanted` takes. Each orientation is a reading of its own: zxing-cpp 1.4
// (Debian's) asserts, and so ends the program, when it merges the results of its own turns or
// scales of one image (a code read on many lines in two of them), so it is never asked to turn
// or scale. A page is read upright in every format asked for, and turned by a quarter in those
// whose codes are not found at any turn (QR and Data Matrix are); Code 39 and Code 128 are
// read along each row both ways, so the half and three-quarter turns are left to the other
// formats; for them the quarter turn is the page mirrored about its diagonal, a turn whose
// rows read backwards, made faster than zxing-cpp turns an image.
template <typename Wanted>
std::vector<QString> ReadCodes(const LumaPage& page, ZXing::BarcodeFormats formats,
                               const Wanted& wanted) {
    using ZXing::BarcodeFormat;
    const ZXing::BarcodeFormats anyTurn = BarcodeFormat::QRCode | BarcodeFormat::DataMatrix;
    const ZXing::BarcodeFormats bothWays = BarcodeFormat::Code39 | BarcodeFormat::Code128;
    const ZXing::BarcodeFormats quarter = Without(formats, anyTurn);
    const ZXing::BarcodeFormats more = Without(quarter, bothWays);
    const std::pair<int, ZXing::BarcodeFormats> readings[] = {
        {0, formats}, {90, quarter}, {180, more}, {270, more}};
    const ZXing::ImageView view(page.luma.data(), page.width, page.height, ZXing::ImageFormat::Lum);
    std::vector<uint8_t> mirrored;
    std::vector<QString> codes;
    for (const auto& [degrees, asked] : readings) {
        if (asked.empty()) continue;
        const bool diagonal = degrees == 90 && Without(asked, bothWays).empty();
        if (diagonal && mirrored.empty()) mirrored = Transposed(page);
        const ZXing::ImageView turned = diagonal
                                            ? ZXing::ImageView(mirrored.data(), page.height,
                                                               page.width, ZXing::ImageFormat::Lum)
                                            : view.rotated(degrees);
        ZXing::DecodeHints hints;
        hints.setFormats(asked);
        hints.setTryHarder(true);
        hints.setTryRotate(false);
        hints.setTryDownscale(false);
        for (const ZXing::Result& result : ZXing::ReadBarcodes(turned, hints)) {
            if (!result.isValid()) continue;
            codes.push_back(QString::fromStdString(result.text()));
            if (wanted(codes.back())) return codes;
        }
    }
    return codes;
}

}  // namespace

namespace {

// Opens page (1-based) through the input's door, screens its size against the door's decode
// bound and reads its rows, reduced as maxSide asks, into the sink that `start` makes for the
// page as looked at. The words of what kept the page from being read; empty when it was read
// (or its sink had seen enough before its end).
QString ReadRows(const tiff::InputDoor& input, int page, int maxSide,
                 const std::function<RowSink&(const PageShape&)>& start) {
    const uint64_t directory = input.DirectoryOf(page);
    if (!input.ok() || directory == 0) return QStringLiteral("the page cannot be read");
    tiff::LibtiffMessages messages;
    const std::unique_ptr<tiff::ScreenedTiff> tif = input.OpenLibtiff(directory, &messages);
    TIFF* t = tif ? tif->get() : nullptr;
    if (!t) {
        return messages.errors.isEmpty() ? QStringLiteral("the page cannot be read")
                                         : messages.First();
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20))
        return QStringLiteral("the page has no size that can be looked at");
    // What the look decodes (RGBA at most) stays within what the page's bytes may give.
    const uint64_t decoded = uint64_t(width) * height * 4;
    const uint64_t bound = tiff::InputDoor::DecodeBound(input.OwnBytes(page));
    if (decoded > bound) {
        return QStringLiteral(
                   "its image decodes to %1 MiB, more than the %2 MiB its stored bytes may give")
            .arg(decoded / (1024 * 1024))
            .arg(bound / (1024 * 1024));
    }
    const uint32_t longer = std::max(width, height);
    const uint32_t factor = maxSide > 0 && longer > uint32_t(maxSide)
                                ? (longer + uint32_t(maxSide) - 1) / uint32_t(maxSide)
                                : 1;
    PageShape shape;
    shape.width = int((width + factor - 1) / factor);
    shape.height = int((height + factor - 1) / factor);
    shape.xDpi = DotsPerInch(t, TIFFTAG_XRESOLUTION) / factor;
    shape.yDpi = DotsPerInch(t, TIFFTAG_YRESOLUTION) / factor;
    Reducer reducer(width, height, factor, start(shape));
    QString problem;
    if (!ReadByRows(input, t, width, height, reducer, problem))
        ReadAsRgba(input, t, width, height, reducer, problem);
    if (problem.isEmpty() && messages.errorCount > 0) problem = messages.First();
    return problem;
}

// Whether page is blank, its rows counted as they are decoded, without an image of the page,
// and only as far as it takes: the verdict IsBlank gives on the page's luminance image.
bool LooksBlank(const tiff::InputDoor& input, int page, const plan::DocumentOptions& options,
                QString& notChecked) {
    std::optional<InkCounter> ink;
    notChecked = ReadRows(input, page, kLookSide, [&](const PageShape& shape) -> RowSink& {
        return ink.emplace(shape, options);
    });
    return notChecked.isEmpty() && ink && ink->Blank();
}

}  // namespace

LumaPage ReadLumaPage(const tiff::InputDoor& input, int page, int maxSide) {
    LumaPage result;
    LumaSink sink(result);
    const QString problem = ReadRows(input, page, maxSide, [&](const PageShape& shape) -> RowSink& {
        result.width = shape.width;
        result.height = shape.height;
        result.xDpi = shape.xDpi;
        result.yDpi = shape.yDpi;
        result.luma.assign(size_t(shape.width) * size_t(shape.height), 255);
        return sink;
    });
    if (!problem.isEmpty()) {
        LumaPage failed;
        failed.notChecked = problem;
        return failed;
    }
    return result;
}

std::vector<PageFinding> FindPageRoles(const QString& path, const plan::DocumentOptions& options,
                                       const CancelToken* cancel) {
    tiff::InputDoor input = tiff::InputDoor::Open(path, cancel);
    std::vector<PageFinding> findings;
    if (!input.ok()) return findings;
    const InputInventory inventory = CountInputPages(input);
    input.SetPages(inventory.directories);
    return FindPageRoles(input, int(inventory.directories.size()), options);
}

std::vector<PageFinding> FindPageRoles(const tiff::InputDoor& input, int pages,
                                       const plan::DocumentOptions& options) {
    std::vector<PageFinding> findings;
    findings.reserve(size_t(std::max(pages, 0)));
    const ZXing::BarcodeFormats formats = Formats(options);
    const QString wanted = options.barcodeText.trimmed();
    const QRegularExpression regex(QRegularExpression::anchoredPattern(options.barcodeRegex));
    for (int page = 1; page <= pages; ++page) {
        if (input.stopped()) break;
        PageFinding finding;
        finding.page = page;
        // Only codes need the page's image; the blank test counts ink as the rows come.
        const bool codes = options.splitAt == plan::SplitAt::Barcode;
        const LumaPage luma = codes ? ReadLumaPage(input, page, kLookSide) : LumaPage{};
        if (codes) {
            finding.notChecked = luma.notChecked;
            if (finding.notChecked.isEmpty()) finding.blank = IsBlank(luma, options);
        } else {
            finding.blank = LooksBlank(input, page, options, finding.notChecked);
        }
        if (!finding.notChecked.isEmpty()) {
            finding.blank = false;
            findings.push_back(finding);
            continue;
        }
        if (codes && !finding.blank) {
            const auto matches = [&](const QString& code) {
                return (!wanted.isEmpty() &&
                        code.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) ||
                       (!options.barcodeRegex.isEmpty() && regex.match(code).hasMatch());
            };
            for (const QString& code : ReadCodes(luma, formats, matches)) {
                if (matches(code)) {
                    finding.role = PageRole::Separator;
                    finding.barcodeText = code.trimmed();
                    break;
                }
            }
        }
        if (finding.role == PageRole::Page && finding.blank)
            finding.role =
                options.splitAt == plan::SplitAt::Blank ? PageRole::Separator : PageRole::Blank;
        findings.push_back(finding);
    }
    return findings;
}

}  // namespace folioshear::detect

namespace folioshear::detect {

std::vector<plan::PageMark> MarksOf(const std::vector<PageFinding>& findings) {
    std::vector<plan::PageMark> marks;
    for (const PageFinding& finding : findings) {
        if (finding.page < 1) continue;
        if (marks.size() < size_t(finding.page)) marks.resize(size_t(finding.page));
        plan::PageMark& mark = marks[size_t(finding.page) - 1];
        mark.separator = finding.role == PageRole::Separator;
        mark.blank = finding.blank || finding.role == PageRole::Blank;
        mark.text = finding.barcodeText;
        mark.notChecked = finding.notChecked;
    }
    return marks;
}

}  // namespace folioshear::detect
