// The count and the page check have libtiff read a file without the large values of tags that
// do not shape the image. Whatever a file holds, they must come to what libtiff itself finds
// when it reads every value: the same pages, the same damage, the same verdict on a page.

#include <tiffio.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdarg>
#include <functional>

#include "core/cancel.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/quietopen.h"
#include "support/rawtiff.h"

using namespace folioshear;
using namespace folioshear::tiff;
using folioshear::test::RawTag;
using folioshear::test::RawTiffBuilder;

namespace {

using Layout = std::function<void(RawTiffBuilder&)>;

// One input of the screened-read test. The two flags are passed straight to the RawTiffBuilder
// that layout then fills.
struct Built {
    bool bigEndian = false;
    bool bigTiff = false;
    Layout layout;
};

// libtiff's own reading, every value loaded: the errors of one handle.
int CountErrors(TIFF*, void* user, const char*, const char* format, va_list args) {
    char text[1024];
    // Longer messages are cut to 1,023 characters. Only the first seven are looked at.
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strncmp(text, "Warning", 7) != 0) ++*static_cast<int*>(user);
    // Returning non-zero tells libtiff the message was handled, so it is not passed on to the
    // global handler.
    return 1;
}
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The count behind errors is written by the handler for as long as the handle lives, so it must
// outlive the TIFF. The options are only needed while the file opens, and are freed once it is
// open.
TIFF* OpenUnscreened(const QString& path, const char* mode, int* errors) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, CountErrors, errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

struct PlainCount {
    int pages = 0;
    bool damaged = false;
};

// The pages libtiff reads one after the other, and a last one the chain names that it cannot
// read (an error, not a loop back).
PlainCount CountUnscreened(const QString& path) {
    PlainCount count;
    int errors = 0;
    // D asks libtiff to defer loading the strip and tile offset tables, and m turns off
    // memory-mapping.
    TIFF* tif = OpenUnscreened(path, "rDm", &errors);
    if (!tif) return count;
    for (;;) {
        ++count.pages;
        // The page just counted has no next pointer, so the chain ends cleanly here.
        if (TIFFLastDirectory(tif)) break;
        const int before = errors;
        if (!TIFFReadDirectory(tif)) {
            // A failed read that raised no new error ends the walk without another page or damage.
            if (errors > before) {
                count.damaged = true;
                ++count.pages;
            }
            break;
        }
    }
    TIFFClose(tif);
    return count;
}

// The first page read without an error, with image data that lies inside the file.
bool WholeUnscreened(const QString& path) {
    int errors = 0;
    TIFF* tif = OpenUnscreened(path, "r", &errors);
    if (!tif) return false;
    bool whole = errors == 0;
    const uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint64_t size = uint64_t(QFileInfo(path).size());
    whole = whole && pieces > 0;
    for (uint32_t i = 0; whole && i < pieces; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        // The byte count is only fetched when the offset came back without an error.
        const uint64_t bytes = error ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &error);
        // The comparison bytes <= size - offset cannot overflow where offset + bytes could. For a
        // file of 1,000 bytes, offset 900 with 200 bytes fails, since 200 > 100.
        whole = !error && offset > 0 && bytes > 0 && offset <= size && bytes <= size - offset;
    }
    // The errors count is read again because fetching offsets and counts can report errors through
    // the handler after the open.
    whole = whole && errors == 0;
    TIFFClose(tif);
    return whole;
}

QByteArray Filler(qsizetype size, char seed) {
    QByteArray bytes(size, '\0');
    // Each byte is seed plus 13 times its index, wrapping in char, so neighbouring bytes differ.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(seed + i * 13);
    return bytes;
}

// One 8 × 8 grey page with the extra entries, sorted by tag unless asked otherwise; returns
// its directory's offset.
uint64_t Page(RawTiffBuilder& b, int seed, std::vector<RawTag> extra, bool sorted = true) {
    std::vector<RawTag> entries = b.GreyImage(8, 8, seed);
    entries.insert(entries.end(), extra.begin(), extra.end());
    if (sorted) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
    }
    return b.Directory(entries);
}

// Pages chained front to back, the first named by the header.
void Chain(RawTiffBuilder& b, const std::vector<uint64_t>& pages) {
    // Links the pages in the order given, so the first element becomes the header's first
    // directory.
    for (uint64_t page : pages) b.Chain(page);
}

constexpr int kMiB = 1 << 20;

}  // namespace

// Lets Built serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Built)

class ScreenedReadTest : public QObject {
    Q_OBJECT

  private:
    // Holds one file per data row, named after the row's tag.
    QTemporaryDir folder_;

  private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    void sameAsLibtiff_data() {
        QTest::addColumn<Built>("file");
        // The count is the byte length over the width of one value, 2 for SHORT and 1 otherwise. 1
        // MiB of SHORT is therefore 524,288 values.
        const auto big = [](RawTiffBuilder& b, uint16_t tag, uint16_t type, int bytes, char seed) {
            const int width = type == TIFF_SHORT ? 2 : 1;
            return b.Tag(tag, type, uint64_t(bytes / width), Filler(bytes, seed));
        };
        QTest::newRow("three plain pages")
            << Built{false, false, [](RawTiffBuilder& b) {
                         Chain(b, {Page(b, 1, {}), Page(b, 2, {}), Page(b, 3, {})});
                     }};
        // Three pages, each with its own 1 MiB value under tag 65000, seeded by the page.
        QTest::newRow("a 1 MiB private value on each of three pages") << Built{
            false, false, [&](RawTiffBuilder& b) {
                std::vector<uint64_t> pages;
                for (int i = 0; i < 3; ++i) {
                    pages.push_back(Page(b, i, {big(b, 65000, TIFF_UNDEFINED, kMiB, char(i))}));
                }
                Chain(b, pages);
            }};
        // Both flags are set, so the 1 MiB ICC profile, the 1 MiB XMP and the 64 KiB description
        // sit in a big-endian BigTIFF.
        QTest::newRow("a 1 MiB colour profile, XMP and description, big-endian BigTIFF") << Built{
            true, true, [&](RawTiffBuilder& b) {
                Chain(b, {Page(b, 1,
                               {big(b, TIFFTAG_ICCPROFILE, TIFF_UNDEFINED, kMiB, 'i'),
                                big(b, TIFFTAG_XMLPACKET, TIFF_BYTE, kMiB, 'x'),
                                b.Text(TIFFTAG_IMAGEDESCRIPTION, QByteArray(64 * 1024, 'd'))}),
                          Page(b, 2, {})});
            }};
        // XMLPACKET declared as SHORT, with 524,288 values.
        QTest::newRow("XMP of the wrong type, 1 MiB of shorts")
            << Built{false, false, [&](RawTiffBuilder& b) {
                         Chain(b, {Page(b, 1, {big(b, TIFFTAG_XMLPACKET, TIFF_SHORT, kMiB, 'x')}),
                                   Page(b, 2, {})});
                     }};
        // An ASCII entry with a count of 65,536, filled by Filler.
        QTest::newRow("a description of 64 KiB without its NUL") << Built{
            false, false, [&](RawTiffBuilder& b) {
                Chain(b,
                      {Page(b, 1, {big(b, TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, 64 * 1024, 'a')}),
                       Page(b, 2, {})});
            }};
        QTest::newRow("a private value whose bytes hold its own directory")
            << Built{false, false, [](RawTiffBuilder& b) {
                         std::vector<RawTag> entries = b.GreyImage(8, 8, 1);
                         const uint64_t from = b.Append(Filler(64 * 1024, 'f'));
                         // The directory comes right after the filler; the value runs on past it.
                         const uint64_t tableBytes = 2 + (entries.size() + 1) * 12 + 4;
                         // The value covers the filler, the whole directory and 4,096 bytes more.
                         // The 8,192-byte filler appended after the directory keeps that within
                         // the file.
                         const uint64_t bytes = 64 * 1024 + tableBytes + 4096;
                         entries.push_back(b.Pointing(65000, TIFF_UNDEFINED, bytes, from));
                         const uint64_t page = b.Directory(entries);
                         b.Append(Filler(8192, 'g'));
                         Chain(b, {page});
                     }};
        QTest::newRow("a private value whose bytes hold the next page's directory")
            << Built{false, false, [](RawTiffBuilder& b) {
                         // Written twice: once to learn where the file ends, once with the
                         // value running from before the first page to that end.
                         const auto write = [](RawTiffBuilder& into, uint64_t bytes) {
                             const uint64_t from = into.Append(Filler(4, 'f'));
                             const uint64_t first =
                                 Page(into, 1, {into.Pointing(65000, TIFF_UNDEFINED, bytes, from)});
                             const uint64_t second = Page(into, 2, {});
                             into.Append(Filler(8192, 'g'));
                             Chain(into, {first, second});
                             return uint64_t(into.bytes().size()) - from;
                         };
                         RawTiffBuilder measure;
                         write(b, write(measure, 0));
                     }};
        QTest::newRow("a private value whose bytes hold the page's colour map") << Built{
            false, false, [](RawTiffBuilder& b) {
                std::vector<RawTag> entries = b.GreyImage(8, 8, 1);
                // The grey image becomes a palette image by swapping its Photometric entry.
                for (RawTag& t : entries) {
                    if (t.tag == TIFFTAG_PHOTOMETRIC)
                        t = b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
                }
                QByteArray map;
                for (int i = 0; i < 3 * 256; ++i) map += b.Number(uint64_t(i * 257), 2);
                const uint64_t mapAt = b.Append(Filler(16, 'p'));
                b.Append(map);
                b.Append(Filler(16, 'q'));
                // The colour map is 3 × 256 SHORTs, 1,536 bytes, starting after the first 16-byte
                // filler.
                entries.push_back(b.Pointing(TIFFTAG_COLORMAP, TIFF_SHORT, 3 * 256, mapAt + 16));
                // The private value covers both fillers and the map, 1,536 + 32 = 1,568 bytes, so
                // the colour map lies inside it.
                entries.push_back(
                    b.Pointing(65000, TIFF_UNDEFINED, uint64_t(map.size()) + 32, mapAt));
                // ColorMap and the private tag were pushed last, so the entries are re-sorted
                // before writing.
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
                Chain(b, {b.Directory(entries)});
            }};
        // A 16-bit palette needs 3 × 65,536 SHORTs, 393,216 bytes. It shapes the image, so the
        // screened read must still load it.
        QTest::newRow("a 16-bit palette page: a colour map of 384 KiB")
            << Built{false, false, [](RawTiffBuilder& b) {
                         QByteArray pixels(8 * 8 * 2, '\0');
                         const uint64_t strip = b.Append(pixels);
                         QByteArray map;
                         for (int i = 0; i < 3 * 65536; ++i) map += b.Number(uint64_t(i), 2);
                         Chain(b, {b.Directory({
                                      b.Long(TIFFTAG_IMAGEWIDTH, 8),
                                      b.Long(TIFFTAG_IMAGELENGTH, 8),
                                      b.Short(TIFFTAG_BITSPERSAMPLE, 16),
                                      b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                                      b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE),
                                      b.Long(TIFFTAG_STRIPOFFSETS, uint32_t(strip)),
                                      b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
                                      b.Long(TIFFTAG_ROWSPERSTRIP, 8),
                                      b.Long(TIFFTAG_STRIPBYTECOUNTS, uint32_t(pixels.size())),
                                      b.Tag(TIFFTAG_COLORMAP, TIFF_SHORT, 3 * 65536, map),
                                  })});
                     }};
        QTest::newRow("a page of 3,000 strips: tables of 12 KB")
            << Built{false, false, [](RawTiffBuilder& b) {
                         QByteArray offsets;
                         QByteArray counts;
                         // 3,000 one-row strips of 2 bytes each. The offset and byte-count tables
                         // are 3,000 × 4 = 12,000 bytes apiece.
                         for (int row = 0; row < 3000; ++row) {
                             offsets += b.Number(b.Append(Filler(2, char(row))), 4);
                             counts += b.Number(2, 4);
                         }
                         Chain(b, {b.Directory({
                                      b.Long(TIFFTAG_IMAGEWIDTH, 2),
                                      b.Long(TIFFTAG_IMAGELENGTH, 3000),
                                      b.Short(TIFFTAG_BITSPERSAMPLE, 8),
                                      b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                                      b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
                                      b.Tag(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 3000, offsets),
                                      b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
                                      b.Long(TIFFTAG_ROWSPERSTRIP, 1),
                                      b.Tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 3000, counts),
                                      b.Tag(65000, TIFF_UNDEFINED, 8192, Filler(8192, 'z')),
                                  })});
                     }};
        QTest::newRow("a large value past the end of the file")
            << Built{false, false, [](RawTiffBuilder& b) {
                         // The 1 MiB value is said to start at 1 GiB, far past the file's end.
                         Chain(b, {Page(b, 1, {b.Pointing(65000, TIFF_UNDEFINED, kMiB, 1u << 30)}),
                                   Page(b, 2, {})});
                     }};
        QTest::newRow("unsorted tags, a large private value before the image's own")
            << Built{false, false, [&](RawTiffBuilder& b) {
                         // The private entry comes before the image's entries, and the directory
                         // is written unsorted.
                         std::vector<RawTag> entries = {big(b, 65000, TIFF_UNDEFINED, kMiB, 'u')};
                         const std::vector<RawTag> image = b.GreyImage(8, 8, 3);
                         entries.insert(entries.end(), image.begin(), image.end());
                         Chain(b, {b.Directory(entries), Page(b, 4, {})});
                     }};
        QTest::newRow("300 private values of 8 KiB")
            << Built{false, false, [&](RawTiffBuilder& b) {
                         std::vector<RawTag> extra;
                         // Tags 40000 to 40299, each of 8,192 bytes. The same extras go onto both
                         // pages.
                         for (int i = 0; i < 300; ++i)
                             extra.push_back(big(b, uint16_t(40000 + i), TIFF_BYTE, 8192, char(i)));
                         Chain(b, {Page(b, 1, extra), Page(b, 2, extra)});
                     }};
        QTest::newRow("a chain that ends in a directory past the end, large values on the way")
            << Built{false, false, [&](RawTiffBuilder& b) {
                         const uint64_t first =
                             Page(b, 1, {big(b, 65000, TIFF_UNDEFINED, kMiB, 'e')});
                         Chain(b, {first});
                         // The first page's next pointer is set to 1 GiB, past the end of the
                         // file.
                         b.Link(first, 1u << 30);
                     }};
        QTest::newRow("a chain whose second directory is garbage after a large value") << Built{
            false, false, [&](RawTiffBuilder& b) {
                const uint64_t first = Page(b, 1, {big(b, 65000, TIFF_UNDEFINED, kMiB, 'g')});
                // 64 filler bytes are chained as if they were the second directory.
                const uint64_t garbage = b.Append(Filler(64, 'G'));
                Chain(b, {first, garbage});
            }};
        QTest::newRow("a chain that loops back, large values on both pages") << Built{
            false, false, [&](RawTiffBuilder& b) {
                const uint64_t first = Page(b, 1, {big(b, 65000, TIFF_UNDEFINED, kMiB, 'l')});
                const uint64_t second = Page(b, 2, {big(b, 65001, TIFF_UNDEFINED, kMiB, 'm')});
                Chain(b, {first, second});
                // The second page links back to the first, so the chain loops.
                b.Link(second, first);
            }};
        QTest::newRow("a page without its image width, a large value beside it")
            << Built{false, false, [&](RawTiffBuilder& b) {
                         std::vector<RawTag> entries = b.GreyImage(8, 8, 5);
                         // Removes the first of GreyImage's entries, which this row takes to be
                         // ImageWidth.
                         entries.erase(entries.begin());
                         entries.push_back(big(b, 65000, TIFF_UNDEFINED, kMiB, 'w'));
                         const uint64_t second = b.Directory(entries);
                         Chain(b, {Page(b, 1, {}), second});
                     }};
    }
    void sameAsLibtiff() {
        QFETCH(Built, file);
        RawTiffBuilder b(file.bigEndian, file.bigTiff);
        file.layout(b);
        const QString path =
            folder_.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".tif"));
        QVERIFY(b.Save(path));

        // The plain libtiff walk gives the expected figures. The project's page count and page
        // check must agree with it on pages, damage and whether the first page is whole.
        const PlainCount expected = CountUnscreened(path);
        const InputInventory counted = CountInputPages(path);
        QCOMPARE(counted.pages, expected.pages);
        QCOMPARE(counted.damaged, expected.damaged);
        QCOMPARE(CheckPage(path).whole, WholeUnscreened(path));
    }

    // The count takes the door's step between directories: unstopped it walks the chain as
    // libtiff does; a run stopped part way ends the walk there, with the count marked
    // incomplete rather than passed off as the file's.
    void aStopEndsTheCount() {
        // Thirty chained pages give 29 steps between directories on a full walk.
        constexpr int kPages = 30;
        RawTiffBuilder b;
        std::vector<uint64_t> pages;
        for (int k = 1; k <= kPages; ++k) pages.push_back(Page(b, k, {}));
        Chain(b, pages);
        const QString path = folder_.filePath(QStringLiteral("count.tif"));
        QVERIFY(b.Save(path));
        QCOMPARE(CountUnscreened(path).pages, kPages);

        int steps = 0;
        const InputInventory whole =
            CountInputPages(InputDoor::Open(path, nullptr, [&steps] { ++steps; }));
        QCOMPARE(whole.pages, kPages);
        QVERIFY(!whole.incomplete);
        QCOMPARE(steps, kPages - 1);

        CancelToken cancel;
        steps = 0;
        // The fifth step, the move from page 5 to page 6, cancels. Page 6 is never counted, which
        // leaves 5 pages and 5 directory offsets.
        const InputInventory stopped = CountInputPages(InputDoor::Open(path, &cancel, [&] {
            if (++steps == 5) cancel.Cancel();
        }));
        QVERIFY(stopped.incomplete);
        QCOMPARE(stopped.pages, 5);
        QCOMPARE(int(stopped.directories.size()), 5);
    }

    // The screen does leave the large values out: libtiff never holds them, while it still
    // holds the small values and everything that shapes the image.
    void largeValuesAreLeftOut() {
        RawTiffBuilder b;
        QByteArray map;
        for (int i = 0; i < 3 * 256; ++i) map += b.Number(uint64_t(i * 257), 2);
        std::vector<RawTag> entries = b.GreyImage(8, 8, 1);
        // A 1 MiB ICC profile, a short Artist and a 100-byte private value sit beside the 8 × 8
        // image.
        entries.push_back(b.Tag(TIFFTAG_ICCPROFILE, TIFF_UNDEFINED, kMiB, Filler(kMiB, 'i')));
        entries.push_back(b.Text(TIFFTAG_ARTIST, "Ada"));
        entries.push_back(b.Tag(65000, TIFF_UNDEFINED, 100, Filler(100, 's')));
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
        Chain(b, {b.Directory(entries)});
        const QString path = folder_.filePath(QStringLiteral("profiled.tif"));
        QVERIFY(b.Save(path));

        LibtiffMessages messages;
        ScreenedTiff screened(path, "r", &messages);
        QVERIFY(screened);
        uint32_t size = 0;
        void* profile = nullptr;
        // Under the screen, the 1 MiB profile is not held.
        QVERIFY(!TIFFGetField(screened.get(), TIFFTAG_ICCPROFILE, &size, &profile));
        char* artist = nullptr;
        // Artist is still held, along with the image width below, and the screened read raises no
        // error.
        QVERIFY(TIFFGetField(screened.get(), TIFFTAG_ARTIST, &artist));
        QCOMPARE(QByteArray(artist), QByteArray("Ada"));
        uint32_t width = 0;
        QVERIFY(TIFFGetField(screened.get(), TIFFTAG_IMAGEWIDTH, &width));
        QCOMPARE(width, 8u);
        QCOMPARE(messages.errorCount, 0);

        // Unscreened, libtiff holds the profile.
        int errors = 0;
        // The same file, read unscreened, must hold the whole 1 MiB profile.
        TIFF* plain = OpenUnscreened(path, "r", &errors);
        QVERIFY(plain);
        QVERIFY(TIFFGetField(plain, TIFFTAG_ICCPROFILE, &size, &profile));
        QCOMPARE(size, uint32_t(kMiB));
        TIFFClose(plain);
    }
};

QTEST_GUILESS_MAIN(ScreenedReadTest)
#include "test_screenedread.moc"
