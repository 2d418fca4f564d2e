// Build-time tool: writes the multi-page TIFF files shipped in the Samples folder.
//
//   make_samples <Samples folder>
//
//   scanned-letter.tif  three bilevel pages, CCITT Group 4, 150 dpi letter size
//   colour-pages.tif    three RGB pages, LZW with horizontal differencing
//   photo-set.tif       two YCbCr pages, JPEG
//
// Everything is drawn from fixed seeds, so every build writes the same bytes.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// Small fixed-seed generator (xorshift32); the C++ library's engines are fine too, but
// their distributions are not guaranteed to match between library versions.
class Random {
  public:
    // Xorshift never leaves a zero state once it is in one, so a seed of 0 is replaced by 1 to
    // keep the sequence moving.
    explicit Random(std::uint32_t seed) : state_(seed ? seed : 1u) {}
    // Each call applies the 13/17/5 xor-shift triple to the state and returns the new state. Each
    // step is invertible, so a nonzero state stays nonzero. The whole sequence follows from the
    // seed alone.
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [low, high].
    int Range(int low, int high) {
        // Needs high >= low. Each call consumes exactly one Next(), so output depends on the order
        // of all draws. For example, Range(0, 9) is Next() % 10.
        return low + static_cast<int>(Next() % static_cast<std::uint32_t>(high - low + 1));
    }
    // Range(0, 99) gives 100 equally likely values, so Chance(15) is true for the 15 values 0 to
    // 14.
    bool Chance(int percent) { return Range(0, 99) < percent; }

  private:
    std::uint32_t state_;
};

// Value noise in [0, 1) from integer coordinates, for film grain and texture.
double Hash(int x, int y, std::uint32_t seed) {
    // Mixes the coordinates and the seed with multiplications that wrap modulo 2^32. Negative
    // coordinates wrap the same way, so any integer pair gives a value.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                      static_cast<std::uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Keeps the low 24 bits and divides by 2^24. The largest result is 16777215/16777216, so 1.0
    // is never reached.
    return static_cast<double>(h & 0xffffff) / 16777216.0;
}

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}
// Clamps x into [0, 1] across the edge span, then applies the cubic 3t² − 2t³, which has a flat
// slope at both ends. For example, x halfway between e0 and e1 gives t = 0.5 and a result of 0.5.
// e0 must differ from e1.
double SmoothStep(double e0, double e1, double x) {
    const double t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

struct Colour {
    double r, g, b;
};

// Blends each channel separately. t is not clamped here, so callers keep it in [0, 1].
Colour Mix(const Colour& a, const Colour& b, double t) {
    return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)};
}

// Splits 0xRRGGBB into channels in [0, 1]. For example, 0xe07a5f gives r = 224/255 ≈ 0.878.
Colour Hex(std::uint32_t rgb) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

// ---------------------------------------------------------------- bilevel pages

class Bilevel {
  public:
    // One byte per pixel, row by row, all starting at 0 (no ink). Packed() turns this into the
    // one-bit form.
    Bilevel(int width, int height)
        : width_(width), height_(height), ink_(static_cast<size_t>(width) * height, 0) {}

    int width() const { return width_; }
    int height() const { return height_; }

    // Clips the rectangle to the page before filling. black = false erases ink, which the
    // letterhead uses to cut a gap through its ring mark.
    void Fill(int x, int y, int w, int h, bool black = true) {
        const int x0 = std::max(0, x), y0 = std::max(0, y);
        const int x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
        for (int row = y0; row < y1; ++row)
            std::fill(ink_.begin() + Index(x0, row), ink_.begin() + Index(x1, row), black ? 1 : 0);
    }

    // Scans the disc's bounding box. The extra +1 covers the truncation of cy + r and cx + r
    // toward zero. Set() drops any pixel off the page, so discs may overlap the edges.
    void Disc(double cx, double cy, double r) {
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r) + 1; ++y)
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y);
    }

    // Inks pixels whose squared distance lies between inner² and r². For example, r = 34 and
    // thickness 7 give a band from radius 27 to 34.
    void Ring(double cx, double cy, double r, double thickness) {
        const double inner = r - thickness;
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r) + 1; ++y)
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r) + 1; ++x) {
                const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d <= r * r && d >= inner * inner) Set(x, y);
            }
    }

    // One bit per pixel, most significant bit first, 1 = ink (for MinIsWhite).
    std::vector<std::uint8_t> Packed() const {
        // Rows are rounded up to whole bytes. For example, the 1275-pixel letter width needs 160
        // bytes per row: the last byte uses 3 bits and the 5 padding bits stay 0.
        const int stride = (width_ + 7) / 8;
        std::vector<std::uint8_t> out(static_cast<size_t>(stride) * height_, 0);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (ink_[Index(x, y)])
                    out[static_cast<size_t>(y) * stride + x / 8] |=
                        static_cast<std::uint8_t>(0x80 >> (x % 8));
        return out;
    }

  private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }
    // Silently ignores pixels outside the page, which is what lets Disc and Ring draw near the
    // borders.
    void Set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) ink_[Index(x, y)] = 1;
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> ink_;
};

// Typesetting with blocks: each letter is one or two stems and a bowl or bar, close enough
// to print at a glance and cheap for Group 4.
class Typewriter {
  public:
    // Keeps references, so the page and the Random must outlive the Typewriter. Typewriters that
    // share one Random interleave their draws in call order.
    Typewriter(Bilevel& page, Random& random, int xHeight)
        : page_(page), random_(random), xHeight_(xHeight) {}

    // Draws one word with its baseline at y; returns its width.
    int Word(int x, int baseline, int letters, bool heavy = false) {
        const int start = x;
        const int stem = heavy ? 3 : 2;
        for (int i = 0; i < letters; ++i) {
            // The kind picks the letter shape. Kinds 0–1 are a single stem, 2–4 are two stems
            // joined by a bar, and 5–9 are a box. Kinds 2 and 5 also get an ascender, and kind 7
            // gets a descender.
            const int kind = random_.Range(0, 9);
            // A stem letter is only stem pixels wide. Any other letter is between xHeight/2 + 1
            // and xHeight wide, for example 6 to 11 when xHeight is 11.
            const int width = kind < 2 ? stem : random_.Range(xHeight_ / 2 + 1, xHeight_);
            int top = baseline - xHeight_;
            int bottom = baseline;
            if (kind == 2 || kind == 5) top -= xHeight_ / 2 + 1;                  // ascender
            if (kind == 7) bottom += xHeight_ / 2;                                // descender
            // Because of the && short-circuit, Chance() is only drawn for the first letter. When
            // it succeeds, the top rises to 1.5 x-heights, for example 16 pixels above the
            // baseline for xHeight 11.
            if (i == 0 && random_.Chance(15)) top = baseline - xHeight_ * 3 / 2;  // capital
            if (kind < 2) {
                page_.Fill(x, top, stem, bottom - top);
            } else if (kind < 5) {  // n, h, u shapes: two stems and a bar
                page_.Fill(x, top, stem, bottom - top);
                // The right stem only spans the x-height, so ascenders and descenders appear on
                // the left stem alone.
                page_.Fill(x + width - stem, baseline - xHeight_, stem, xHeight_);
                // Kind 4 puts the bar at the baseline (a u shape). Kinds 2 and 3 put it at the
                // x-height line.
                page_.Fill(x, (kind == 4 ? baseline - stem : baseline - xHeight_), width, stem);
            } else {  // o, b, p, e shapes: a box with an open middle
                page_.Fill(x, top, stem, bottom - top);
                page_.Fill(x, baseline - xHeight_, width, stem);
                page_.Fill(x, baseline - stem, width, stem);
                page_.Fill(x + width - stem, baseline - xHeight_, stem, xHeight_);
            }
            // Leaves a 2-pixel gap after every letter, including the last one, so the returned
            // width includes that trailing gap.
            x += width + 2;
        }
        return x - start;
    }

    // A line of words from x0 towards x1; stops early when `fill` is under 100 percent.
    void Line(int x0, int x1, int baseline, int fill = 100) {
        // Integer arithmetic. For example, x0 = 150, x1 = 1125 and fill = 50 give 150 + 975 * 50 /
        // 100 = 637.
        const int end = x0 + (x1 - x0) * fill / 100;
        int x = x0;
        // Stops once fewer than three x-heights remain before end.
        while (x < end - 3 * xHeight_) {
            // Limits the word length by the room left, counted in x-heights. For example, 50
            // pixels left with xHeight 11 allows at most 50/11 − 1 = 3 letters.
            const int letters = std::min(random_.Range(1, 9), (end - x) / xHeight_ - 1);
            if (letters < 1) break;
            // The space between words is one x-height.
            x += Word(x, baseline, letters) + xHeight_;
        }
    }

    // A paragraph of `lines` lines, the first indented and the last short; returns the next
    // baseline.
    int Paragraph(int x0, int x1, int baseline, int lines, int leading) {
        for (int i = 0; i < lines; ++i) {
            const int indent = i == 0 ? 4 * xHeight_ : 0;
            // Only the last line is shortened, to 30–75 percent of the width. Range() is drawn
            // only for that line, which also shapes the random sequence.
            Line(x0 + indent, x1, baseline, i + 1 == lines ? random_.Range(30, 75) : 100);
            baseline += leading;
        }
        // Adds half a leading between paragraphs, for example 13 pixels when the leading is 27.
        return baseline + leading / 2;
    }

  private:
    Bilevel& page_;
    Random& random_;
    int xHeight_;
};

// ---------------------------------------------------------------- colour pages

class Canvas {
  public:
    // Stores interleaved R, G, B bytes, row by row, starting black. This is the contiguous layout
    // the TIFF writer sends as-is.
    Canvas(int width, int height)
        : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3, 0) {}

    int width() const { return width_; }
    int height() const { return height_; }

    // Clamps each channel and rounds it to 0–255. There is no bounds check, so x and y must lie
    // inside the canvas.
    void Set(int x, int y, const Colour& c) {
        std::uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
        p[0] = static_cast<std::uint8_t>(std::lround(Clamp01(c.r) * 255));
        p[1] = static_cast<std::uint8_t>(std::lround(Clamp01(c.g) * 255));
        p[2] = static_cast<std::uint8_t>(std::lround(Clamp01(c.b) * 255));
    }

    Colour Get(int x, int y) const {
        const std::uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    }

    // Paints every pixel with shade(x, y, current colour).
    template <typename Shader>
    void Paint(Shader shade) {
        // Samples at pixel centres (x + 0.5) and passes in the colour already stored there. Each
        // call repaints the whole canvas, so successive calls layer on top of each other.
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) Set(x, y, shade(x + 0.5, y + 0.5, Get(x, y)));
    }

    // Feeds WriteStrips directly, with width * 3 bytes per row.
    const std::vector<std::uint8_t>& bytes() const { return rgb_; }

  private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
};

// Coverage of a disc edge with one pixel of smoothing.
double DiscCoverage(double x, double y, double cx, double cy, double r) {
    // Gives full coverage within r − 0.5 of the centre and none beyond r + 0.5, with a linear ramp
    // between. For example, at a distance of exactly r the coverage is 0.5.
    return Clamp01(r + 0.5 - std::hypot(x - cx, y - cy));
}

double RoundedRectCoverage(double x, double y, double x0, double y0, double x1, double y1,
                           double radius) {
    // qx is how far the point lies outside the rectangle shrunk by radius on the x axis, and 0
    // within it. qy does the same for y.
    const double qx = std::max({x0 + radius - x, x - (x1 - radius), 0.0});
    const double qy = std::max({y0 + radius - y, y - (y1 - radius), 0.0});
    // hypot(qx, qy) is the distance to the shrunk rectangle, so the edge falls at radius with a
    // one-pixel ramp. A point well inside gives radius + 0.5, which clamps to 1.
    return Clamp01(radius + 0.5 - std::hypot(qx, qy));
}

// ---------------------------------------------------------------- TIFF writing

struct PageInfo {
    const char* document;
    std::string pageName;
    const char* description;
    // Counts from 1 up to count. SetCommonTags stores it zero-based.
    int number;
    int count;
    double dpi;
};

// Sets the tags shared by every page of every sample. Callers then add their own pixel-format tags
// and call WriteStrips.
void SetCommonTags(TIFF* tif, int width, int height, const PageInfo& info) {
    // Marks each directory as one page of a multi-page document.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, info.dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, info.dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The PageNumber tag holds a zero-based page index followed by the total page count.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(info.number - 1),
                 static_cast<std::uint16_t>(info.count));
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, info.document);
    TIFFSetField(tif, TIFFTAG_PAGENAME, info.pageName.c_str());
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, info.description);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Folioshear sample generator");
}

// Sets RowsPerStrip, encodes the strips in order from strip 0, and then closes the page. The last
// strip may be short. For example, 300 rows at 32 per strip give 10 strips, the last with 12 rows.
bool WriteStrips(TIFF* tif, const std::vector<std::uint8_t>& data, tmsize_t rowBytes, int height,
                 int rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
    tstrip_t strip = 0;
    for (int row = 0; row < height; row += rowsPerStrip, ++strip) {
        const int rows = std::min(rowsPerStrip, height - row);
        // libtiff does not write through the pointer, but its signature is not const.
        auto* start = const_cast<std::uint8_t*>(data.data() + rowBytes * row);
        // Each strip covers rowBytes * rows bytes. A negative return means encoding failed, and
        // the whole write is abandoned.
        if (TIFFWriteEncodedStrip(tif, strip, start, rowBytes * rows) < 0) return false;
    }
    // Writing the directory completes this page, and the next page's tags go into a fresh
    // directory. It must come after all of the page's strips.
    return TIFFWriteDirectory(tif) != 0;
}

// Writes to a temporary name first, so an interrupted build leaves no half file behind.
class TiffFile {
  public:
    // Opens path plus ".part". TIFFOpen may return null, so callers check get() before any use.
    explicit TiffFile(const fs::path& path) : path_(path), temp_(path) {
        temp_ += ".part";
        tif_ = TIFFOpen(temp_.c_str(), "w");
    }
    // If Commit() never ran, this closes the handle and deletes the partial file. After a
    // successful rename the removal finds nothing, and the error code swallows that.
    ~TiffFile() {
        if (tif_) TIFFClose(tif_);
        std::error_code ignored;
        fs::remove(temp_, ignored);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tif_; }
    // Must be called once, with the file still open. Closing writes out the last page before the
    // temporary file is renamed over the final name.
    bool Commit() {
        TIFFClose(tif_);
        tif_ = nullptr;
        // The error_code form reports a failed rename as false instead of throwing.
        std::error_code error;
        fs::rename(temp_, path_, error);
        return !error;
    }

  private:
    fs::path path_;
    fs::path temp_;
    TIFF* tif_ = nullptr;
};

// ---------------------------------------------------------------- the samples

constexpr int kLetterWidth = 1275;  // 8.5 x 11 inches at 150 dpi
constexpr int kLetterHeight = 1650;
// 150 pixels is one inch at 150 dpi.
constexpr int kMargin = 150;

// Uses the Random passed in, so page content depends on every page drawn before it with the same
// generator.
void DrawLetterPage(Bilevel& page, Random& random, int number, int count) {
    // Both Typewriters draw from the same Random, so their calls interleave in one fixed sequence.
    Typewriter text(page, random, 11);
    Typewriter large(page, random, 20);
    const int left = kMargin;
    const int right = kLetterWidth - kMargin;
    const int leading = 27;
    // The first baseline sits at 180.
    int y = kMargin + 30;

    if (number == 1) {
        // Letterhead: a ring mark, the sender's name in large type, a rule.
        page.Ring(left + 34, y - 6, 34, 7);
        page.Disc(left + 34, y - 6, 14);
        // Erases a 6-pixel-wide slot from y = 124 to 223, cutting a vertical gap through both the
        // ring and the disc.
        page.Fill(left + 34 - 3, y - 56, 6, 100, false);
        large.Word(left + 90, y + 4, 9, true);
        text.Line(left + 90, left + 420, y + 34);
        // A 3-pixel rule at y = 238, spanning the text width.
        page.Fill(left, y + 58, right - left, 3);
        y += 120;
        // Sender's address on the right, date below it, recipient on the left.
        for (int i = 0; i < 3; ++i, y += leading) text.Line(right - 260, right, y, 100);
        y += leading;
        text.Line(right - 200, right, y, 100);
        y += 2 * leading;
        // Recipient lines fill 70, 80, 90 and then 70 percent of their 340-pixel span.
        for (int i = 0; i < 4; ++i, y += leading) text.Line(left, left + 340, y, 70 + 10 * (i % 3));
        y += leading;
        text.Word(left, y, 4);
        text.Word(left + 60, y, 7);
        y += 2 * leading;
    } else {
        // Running head: short line left, page mark right, thin rule.
        text.Line(left, left + 300, y, 100);
        text.Word(right - 70, y, 5);
        page.Fill(left, y + 14, right - left, 1);
        y += 3 * leading;
    }

    // The last page reserves 330 pixels for the closing, so body text stops near 1170 instead of
    // 1440.
    const int bottom = kLetterHeight - kMargin - (number == count ? 330 : 60);
    while (y < bottom - 3 * leading) {
        // Caps the paragraph to the lines that still fit. For example, y = 1100 with bottom at
        // 1440 allows at most 340/27 = 12 lines.
        const int lines = std::min(random.Range(3, 8), (bottom - y) / leading);
        y = text.Paragraph(left, right, y, lines, leading);
        // Whether the table appears depends on random paragraph lengths. After it, y lands beyond
        // 857, so it appears at most once.
        if (number == 2 && y > 700 && y < 800) {
            // A small table: ruled box, header row, three rows of two columns.
            const int top = y - leading / 2;
            const int rows = 4;
            page.Fill(left, top, right - left, 2);
            page.Fill(left, top + rows * leading + 8, right - left, 2);
            page.Fill(left, top + leading + 4, right - left, 1);
            for (int r = 0; r < rows; ++r) {
                const int base = top + 22 + r * leading;
                text.Line(left + 10, left + 420, base, r == 0 ? 60 : 90);
                text.Line(left + 520, right - 10, base, 50 + 10 * r);
            }
            // Moves past the table's lower rule and leaves two leadings of space.
            y = top + rows * leading + 8 + 2 * leading;
        }
    }

    if (number == count) {
        // Closing, handwritten signature, typed name.
        y += leading;
        text.Word(left, y, 5);
        text.Word(left + 75, y, 3);
        const double sx = left + 10;
        const double sy = y + 90;
        // Stamps 1601 small discs along a parametric path.
        for (int i = 0; i <= 1600; ++i) {
            const double t = i / 1600.0;
            const double x = sx + 260 * t;
            // The fast sine makes 5.5 swings, with amplitude shrinking from 26 to 10.4 pixels. The
            // slow sine adds a drift of ±14.
            const double wave =
                std::sin(t * 11 * kPi) * 26 * (1 - t * 0.6) + std::sin(t * 3 * kPi + 0.8) * 14;
            // The cosine adds 11 horizontal back-and-forth loops of ±18 pixels, giving the
            // hand-written look.
            page.Disc(x + 18 * std::cos(t * 22 * kPi), sy - wave, 2.1);
        }
        page.Fill(static_cast<int>(sx) + 190, static_cast<int>(sy) + 34, 110, 3);  // flourish
        y += 170;
        text.Word(left, y, 6);
        text.Word(left + 90, y, 8);
    }

    // Page number in the footer, centred: "- n -" made of dashes around a numeral block.
    const int footer = kLetterHeight - kMargin / 2;
    const int cx = kLetterWidth / 2;
    page.Fill(cx - 40, footer - 6, 14, 2);
    page.Fill(cx + 26, footer - 6, 14, 2);
    // Draws one bar per page number, 8 pixels apart and centred. For page 3 the bars start at x =
    // 627, 635 and 643, between the dashes.
    for (int i = 0; i < number; ++i) page.Fill(cx - 4 * number + i * 8 + 2, footer - 14, 3, 14);
}

bool WriteScannedLetter(const fs::path& path) {
    TiffFile file(path);
    if (!file.get()) return false;
    constexpr int kPages = 3;
    // One seed for all three pages, so the file is the same on every run.
    Random random(0x5eed1e77u);
    for (int number = 1; number <= kPages; ++number) {
        Bilevel page(kLetterWidth, kLetterHeight);
        DrawLetterPage(page, random, number, kPages);
        TIFF* tif = file.get();
        SetCommonTags(
            tif, page.width(), page.height(),
            {"Scanned letter", "Letter page " + std::to_string(number),
             "Sample: a three-page typed letter scanned at 150 dpi", number, kPages, 150.0});
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // MinIsWhite makes bit 1 ink, matching Packed().
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // A value of 0 means plain two-dimensional Group 4 coding without uncompressed mode.
        TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
        // Fax pages are stored as one strip, as scanners write them.
        if (!WriteStrips(tif, page.Packed(), (page.width() + 7) / 8, page.height(), page.height()))
            return false;
    }
    // If any page fails, the early return lets the TiffFile destructor discard the partial file.
    return file.Commit();
}

// Page 1: a dusk gradient with overlapping translucent discs and a white card.
void DrawColourPage1(Canvas& canvas) {
    const Colour top = Hex(0x4a6fa5), bottom = Hex(0xe07a5f);
    const double w = canvas.width(), h = canvas.height();
    canvas.Paint([&](double x, double y, Colour) {
        // The gradient weight is 35 percent horizontal and 65 percent vertical, so the centre
        // (200, 150) gives t = 0.5.
        return Mix(top, bottom, Clamp01((x / w) * 0.35 + (y / h) * 0.65));
    });
    struct Spot {
        double x, y, r;
        std::uint32_t colour;
    };
    // Positions are fractions of the width and height, and radii are scaled by h * 1.3. For
    // example, the first spot is centred at (112, 126) with radius about 85.8.
    const Spot spots[] = {
        {0.28, 0.42, 0.22, 0xf2cc8f}, {0.45, 0.55, 0.20, 0x81b29a}, {0.36, 0.68, 0.16, 0xf4f1de}};
    for (const Spot& s : spots) {
        const Colour c = Hex(s.colour);
        canvas.Paint([&](double x, double y, Colour under) {
            // Each spot blends at most 70 percent over what lies underneath, so overlaps stay
            // visible.
            return Mix(under, c, 0.7 * DiscCoverage(x, y, s.x * w, s.y * h, s.r * h * 1.3));
        });
    }
    canvas.Paint([&](double x, double y, Colour under) {
        // The card spans x 248–368 and y 54–246 with 14-pixel corners.
        const double card = RoundedRectCoverage(x, y, w * 0.62, h * 0.18, w * 0.92, h * 0.82, 14);
        Colour c = Mix(under, Hex(0xfbfcfe), 0.92 * card);
        // Three text bars on the card.
        for (int i = 0; i < 3; ++i) {
            // The bars are 8 pixels tall at y = 90, 126 and 162. Each is shorter than the last:
            // they end at 87, 81 and 75 percent of the width.
            const double bar =
                RoundedRectCoverage(x, y, w * 0.67, h * (0.30 + 0.12 * i), w * (0.87 - 0.06 * i),
                                    h * (0.30 + 0.12 * i) + 8, 4);
            c = Mix(c, Hex(i == 0 ? 0x3d405b : 0x9fb0c4), bar);
        }
        return c;
    });
}

// Page 2: a colour-bar chart with a grey ramp and a hue ramp underneath.
void DrawColourPage2(Canvas& canvas) {
    const std::uint32_t bars[] = {0xf4f1de, 0xf2cc8f, 0x81b29a, 0x3f8f91,
                                  0x4a6fa5, 0x3d405b, 0xe07a5f, 0x1f2d3d};
    const double w = canvas.width(), h = canvas.height();
    canvas.Paint([&](double x, double y, Colour) {
        // x/w stays below 1, so the index runs from 0 to 7 across the eight bars.
        if (y < h * 0.62) return Hex(bars[static_cast<int>(x / w * 8)]);
        if (y < h * 0.64) return Hex(0xffffff);
        if (y < h * 0.80) {
            const double v = x / w;
            return Colour{v, v, v};
        }
        if (y < h * 0.82) return Hex(0xffffff);
        // Hue ramp at moderate saturation.
        const double hue = x / w * 6.0;
        const double f = hue - std::floor(hue);
        const double s = 0.55, v = 0.85;
        const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        switch (static_cast<int>(hue) % 6) {
            case 0:
                return Colour{v, t, p};
            case 1:
                return Colour{q, v, p};
            case 2:
                return Colour{p, v, t};
            case 3:
                return Colour{p, q, v};
            case 4:
                return Colour{t, p, v};
            default:
                return Colour{v, p, q};
        }
    });
}

// Page 3: radial teal glow, concentric rings and a triangle.
void DrawColourPage3(Canvas& canvas) {
    const double w = canvas.width(), h = canvas.height();
    const double cx = w * 0.5, cy = h * 0.52;
    canvas.Paint([&](double x, double y, Colour) {
        // The distance is normalized by the span from the centre to the top-left corner, so it
        // runs from 0 at the centre to about 1 at that corner.
        const double d = std::hypot(x - cx, y - cy) / std::hypot(cx, cy);
        Colour c = Mix(Hex(0x67b7b8), Hex(0x1f3a4d), SmoothStep(0.0, 1.0, d));
        for (int i = 1; i <= 3; ++i) {
            // With h = 300 the ring radii are 39, 78 and 117.
            const double r = h * 0.13 * i;
            // Full strength within 1.5 pixels of the radius, fading to nothing at 2.5.
            const double ring = Clamp01(2.5 - std::fabs(std::hypot(x - cx, y - cy) - r));
            c = Mix(c, Hex(0xf4f1de), 0.55 * ring);
        }
        // Triangle pointing up, edges smoothed over a pixel.
        const double ax = cx, ay = cy - h * 0.24, bx = cx + h * 0.22, by = cy + h * 0.14,
                     ex = cx - h * 0.22, ey = cy + h * 0.14;
        // Returns the signed distance to the line through the two points, using the normal (y1 −
        // y0, x0 − x1). With the vertex order used here, points inside the triangle come out
        // negative.
        const auto edge = [&](double x0, double y0, double x1, double y1) {
            const double nx = y1 - y0, ny = x0 - x1, len = std::hypot(nx, ny);
            return ((x - x0) * nx + (y - y0) * ny) / len;
        };
        // Signed distance to the outline, negative inside.
        const double outside =
            std::max({edge(ax, ay, bx, by), edge(bx, by, ex, ey), edge(ex, ey, ax, ay)});
        // Full coverage when outside is −0.5 or less, none from +0.5 up.
        c = Mix(c, Hex(0xf2cc8f), 0.9 * Clamp01(0.5 - outside));
        return c;
    });
}

bool WriteColourPages(const fs::path& path) {
    TiffFile file(path);
    if (!file.get()) return false;
    constexpr int kPages = 3;
    void (*const painters[kPages])(Canvas&) = {DrawColourPage1, DrawColourPage2, DrawColourPage3};
    const char* const names[kPages] = {"Dusk", "Colour bars", "Rings"};
    for (int number = 1; number <= kPages; ++number) {
        // Pages are 400 by 300 pixels.
        Canvas canvas(400, 300);
        painters[number - 1](canvas);
        TIFF* tif = file.get();
        SetCommonTags(tif, canvas.width(), canvas.height(),
                      {"Colour pages", names[number - 1], "Sample: three RGB pages, LZW compressed",
                       number, kPages, 96.0});
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // The horizontal predictor stores differences between neighbouring samples, which turns
        // smooth gradients into runs that LZW compresses well.
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // 32 rows per strip give ten strips, the last one with 12 rows.
        if (!WriteStrips(tif, canvas.bytes(), canvas.width() * 3, canvas.height(), 32))
            return false;
    }
    return file.Commit();
}

// Photo 1: mountains at a lake under an evening sky, with a little film grain.
void DrawLandscape(Canvas& canvas) {
    const double w = canvas.width(), h = canvas.height();
    // With h = 320, the horizon sits at 198.4.
    const double horizon = h * 0.62;
    // The three sine weights add up to 1, so the ridge stays within height of base.
    const auto ridge = [&](double x, double base, double height, double phase) {
        return base - height * (0.55 * std::sin(x / w * 5.1 + phase) +
                                0.30 * std::sin(x / w * 11.3 + phase * 2.1) +
                                0.15 * std::sin(x / w * 23.7 + phase * 3.7));
    };
    const auto scene = [&](double x, double y) {
        // Sky: deep blue to warm near the horizon, with the sun's glow.
        Colour c = Mix(Hex(0x2b4c7e), Hex(0xf2b880), SmoothStep(0.0, horizon, y));
        const double sun = std::hypot(x - w * 0.68, y - horizon * 0.62);
        // The glow fades to nothing 0.35h from the sun's centre.
        c = Mix(c, Hex(0xfff1d0), Clamp01(1.0 - sun / (h * 0.35)) * 0.6);
        c = Mix(c, Hex(0xfffaf0), DiscCoverage(x, y, w * 0.68, horizon * 0.62, h * 0.06));
        // Far and near ridges, the far one hazier.
        if (y > ridge(x, horizon - h * 0.10, h * 0.12, 1.3))
            c = Mix(Hex(0x7a8fb0), Hex(0x9aa9c4), (y - horizon * 0.6) / horizon);
        // Runs after the far ridge and overwrites it, so the near ridge hides the far one wherever
        // both cover a pixel.
        if (y > ridge(x, horizon - h * 0.02, h * 0.08, 4.2))
            c = Mix(Hex(0x3d5a6c), Hex(0x2f4858), SmoothStep(horizon * 0.7, horizon, y));
        return c;
    };
    canvas.Paint([&](double x, double y, Colour) {
        Colour c;
        if (y < horizon) {
            c = scene(x, y);
        } else {
            // Lake: a darkened, rippled reflection of the scene above.
            const double depth = (y - horizon) / (h - horizon);
            // The ripple amplitude grows from 1 pixel at the horizon to 7 at the bottom.
            const double ripple = std::sin(y * 0.9 + std::sin(x * 0.05) * 2.0) * (1 + 6 * depth);
            // Mirrors y about the horizon to sample the scene as a reflection.
            const double my = std::max(0.0, 2 * horizon - y);
            // The sample x is shifted by the ripple and clamped to the canvas. The result is then
            // blended 35 to 75 percent toward dark water as depth increases.
            c = Mix(scene(std::clamp(x + ripple, 0.0, w - 1), my), Hex(0x1d3347),
                    0.35 + 0.4 * depth);
        }
        // Adds the same offset of up to ±0.025 to all three channels, so the grain stays neutral
        // in colour.
        const double grain = (Hash(static_cast<int>(x), static_cast<int>(y), 7) - 0.5) * 0.05;
        return Colour{c.r + grain, c.g + grain, c.b + grain};
    });
}

// Photo 2: three shaded fruit on a wooden table, lit from the upper left.
void DrawStillLife(Canvas& canvas) {
    const double w = canvas.width(), h = canvas.height();
    // With h = 320, the table edge sits at y = 176.
    const double table = h * 0.55;
    struct Fruit {
        double x, y, r;
        std::uint32_t colour;
    };
    const Fruit fruit[] = {
        {0.30, 0.66, 0.15, 0xc8563c}, {0.55, 0.70, 0.13, 0xe9b44c}, {0.74, 0.64, 0.11, 0x81b29a}};
    canvas.Paint([&](double x, double y, Colour) {
        Colour c;
        if (y < table) {
            c = Mix(Hex(0xe8e2d6), Hex(0xcfc6b5), y / table);  // wall
        } else {
            // Hashing y / 3 gives every band of three rows the same random offset, which produces
            // streaks along the wood.
            const double grain = std::sin(x * 0.04 + std::sin(y * 0.11) * 1.7 +
                                          Hash(static_cast<int>(y / 3), 0, 3) * 2);
            c = Mix(Hex(0x8a5a3b), Hex(0x6b4329), 0.5 + 0.5 * grain);
        }
        for (const Fruit& f : fruit) {
            // Soft elliptical shadow on the table, offset away from the light.
            const double sx = (x - (f.x * w + f.r * h * 0.5)) / (f.r * h * 1.3);
            const double sy = (y - (f.y * h + f.r * h * 0.85)) / (f.r * h * 0.35);
            c = Mix(c, Hex(0x2e1d12), 0.45 * Clamp01(1.0 - std::hypot(sx, sy)));
        }
        // This runs after all shadows, so no shadow ever falls on a fruit. Later fruit in the list
        // paint over earlier ones.
        for (const Fruit& f : fruit) {
            const double cx = f.x * w, cy = f.y * h, r = f.r * h;
            const double cover = DiscCoverage(x, y, cx, cy, r);
            if (cover <= 0) continue;
            const double nx = (x - cx) / r, ny = (y - cy) / r;
            // Treats the disc as a sphere. nz is 1 at the centre and 0 at the rim.
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            // The light points up and to the left and toward the viewer.
            const double lambert = Clamp01(-0.5 * nx - 0.6 * ny + 0.62 * nz);
            // The exponent of 40 shrinks the highlight to a small spot.
            const double highlight = std::pow(Clamp01(-0.45 * nx - 0.55 * ny + 0.7 * nz), 40);
            // Keeps at least 25 percent of the fruit's colour even in full shade.
            Colour shade = Mix(Hex(0x1a1110), Hex(f.colour), 0.25 + 0.75 * lambert);
            shade = Mix(shade, Hex(0xffffff), highlight * 0.8);
            c = Mix(c, shade, cover);
        }
        const double noise = (Hash(static_cast<int>(x), static_cast<int>(y), 11) - 0.5) * 0.04;
        return Colour{c.r + noise, c.g + noise, c.b + noise};
    });
}

bool WritePhotoSet(const fs::path& path) {
    TiffFile file(path);
    if (!file.get()) return false;
    constexpr int kPages = 2;
    void (*const painters[kPages])(Canvas&) = {DrawLandscape, DrawStillLife};
    const char* const names[kPages] = {"Lake at dusk", "Still life"};
    for (int number = 1; number <= kPages; ++number) {
        // Pages are 480 by 320 pixels. 64 rows per strip give five whole strips, and 64 is a
        // multiple of 16, the block height for 2x2-subsampled JPEG.
        Canvas canvas(480, 320);
        painters[number - 1](canvas);
        TIFF* tif = file.get();
        SetCommonTags(
            tif, canvas.width(), canvas.height(),
            {"Photo set", names[number - 1],
             "Sample: two photographs, JPEG compressed (YCbCr 4:2:0)", number, kPages, 72.0});
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        // JPEGQUALITY and JPEGCOLORMODE are codec pseudo-tags, so they must be set after
        // compression is switched to JPEG.
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 82);
        // We hand libtiff RGB; libjpeg converts to YCbCr and subsamples.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (!WriteStrips(tif, canvas.bytes(), canvas.width() * 3, canvas.height(), 64))
            return false;
    }
    return file.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples <Samples folder>\n");
        // Returns 2 for a usage error and 1 for any failure below.
        return 2;
    }
    const fs::path folder(argv[1]);
    std::error_code error;
    // A folder that already exists is not reported as an error.
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make_samples: cannot create %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return 1;
    }
    struct Sample {
        const char* name;
        bool (*write)(const fs::path&);
    };
    const Sample samples[] = {{"scanned-letter.tif", WriteScannedLetter},
                              {"colour-pages.tif", WriteColourPages},
                              {"photo-set.tif", WritePhotoSet}};
    // Stops at the first failure. Files already written stay in place, and the failing one leaves
    // no partial file behind.
    for (const Sample& sample : samples) {
        if (!sample.write(folder / sample.name)) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", (folder / sample.name).c_str());
            return 1;
        }
    }
    return 0;
}
