// Inputs an odd writer makes, cut by the real tool and restored: every tag back bit for bit or
// named, no offset of the input left in any directory, the strips the tool's, the output within
// its bound. Every page is judged by the test's own oracle (support/pageoracle.h).

#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagrestore.h"
#include "core/tiff/tagtypes.h"
#include "support/pageoracle.h"
#include "support/rawtiff.h"
#include "support/testutil.h"

using namespace folioshear;
using folioshear::test::RawTag;
using folioshear::test::RawTiffBuilder;

namespace {

// Tag of the EXIF Interoperability pointer; the first data row writes it as a LONG directory
// offset, both in each page's own directory and inside that page's GPS directory.
constexpr uint16_t kInterop = 40965;

// Takes the tags by value and returns them stable-sorted by tag number, so directories are written
// in ascending tag order and any repeated tag keeps the order it was given in.
std::vector<RawTag> Sorted(std::vector<RawTag> tags) {
    std::stable_sort(tags.begin(), tags.end(),
                     [](const RawTag& a, const RawTag& b) { return a.tag < b.tag; });
    return tags;
}

// Builds the whole input: a function of the builder that gives the file's bytes.
using Maker = std::function<QByteArray()>;

// A chain of pages: each the image's entries plus what extra gives.
QByteArray Chain(RawTiffBuilder& b, int pages,
                 const std::function<std::vector<RawTag>(RawTiffBuilder&, int)>& extra,
                 const std::function<std::vector<RawTag>(RawTiffBuilder&, int)>& image = {}) {
    // Each page is built, written as a directory and linked in turn, so the chain follows page
    // order. Each RawTiffBuilder passed in gets its own chain.
    for (int page = 0; page < pages; ++page) {
        // Without an image function, each page is an 8 × 4 grey image seeded by its page number,
        // so no two pages have the same pixels.
        std::vector<RawTag> tags = image ? image(b, page) : b.GreyImage(8, 4, page);
        for (RawTag& t : extra(b, page)) tags.push_back(t);
        // Sorting after the extras are appended puts extra tags among the image's own, not after
        // them.
        b.Chain(b.Directory(Sorted(tags)));
    }
    return b.bytes();
}

// An 8-bit RGB image of 4 × 2 with one BitsPerSample value for its three samples and no
// PlanarConfiguration.
std::vector<RawTag> RgbImage(RawTiffBuilder& b, int seed) {
    // 24 bytes is 4 × 2 pixels × 3 samples of 8 bits, held in one strip.
    QByteArray pixels(24, '\0');
    // Seed 1 gives bytes 1, 6, 11 and so on, so the pages of a chain differ.
    for (int i = 0; i < pixels.size(); ++i) pixels[i] = char(i * 5 + seed);
    const uint64_t strip = b.Append(pixels);
    // BitsPerSample is a single SHORT although there are three samples, and RowsPerStrip 2 covers
    // the whole image, so StripByteCounts is all 24 bytes.
    return {b.Long(TIFFTAG_IMAGEWIDTH, 4),
            b.Long(TIFFTAG_IMAGELENGTH, 2),
            b.Short(TIFFTAG_BITSPERSAMPLE, 8),
            b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
            b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB),
            b.Long(TIFFTAG_STRIPOFFSETS, uint32_t(strip)),
            b.Short(TIFFTAG_SAMPLESPERPIXEL, 3),
            b.Long(TIFFTAG_ROWSPERSTRIP, 2),
            b.Long(TIFFTAG_STRIPBYTECOUNTS, 24)};
}

// A reduced-resolution level: a grey image of width × 1 whose strip offset and byte count
// are of the given type.
uint64_t Level(RawTiffBuilder& b, int width, uint16_t numberType, uint64_t next = 0,
               bool strayStrips = false) {
    // One row of width 8-bit samples. Its byte count equals width, which is the StripByteCounts
    // value written below.
    QByteArray pixels(width, '\0');
    // The pattern also depends on width, so the levels of a pyramid hold different bytes. For
    // width 4 it gives 104, 107, 110 and 113.
    for (int i = 0; i < width; ++i) pixels[i] = char(100 + i * 3 + width);
    const uint64_t strip = b.Append(pixels);
    // Offsets and counts below are written with Number in this many bytes, to match the entry's
    // declared numberType.
    const int bytes = tiff::TypeWidth(numberType);
    std::vector<RawTag> tags{
        b.Long(TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE),
        b.Long(TIFFTAG_IMAGEWIDTH, uint32_t(width)),
        b.Long(TIFFTAG_IMAGELENGTH, 1),
        b.Short(TIFFTAG_BITSPERSAMPLE, 8),
        b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
        b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
    };
    // Tiled levels get a 16 × 16 tile of 256 zero bytes, larger than the width × 1 image. The
    // strip entries then point at the row written above.
    if (strayStrips) {
        // Tiled, 16 × 16, and a StripOffsets beside the tiles.
        QByteArray tile(256, '\0');
        const uint64_t tileAt = b.Append(tile);
        tags.push_back(b.Long(TIFFTAG_TILEWIDTH, 16));
        tags.push_back(b.Long(TIFFTAG_TILELENGTH, 16));
        tags.push_back(b.Tag(TIFFTAG_TILEOFFSETS, numberType, 1, b.Number(tileAt, bytes)));
        tags.push_back(b.Tag(TIFFTAG_TILEBYTECOUNTS, numberType, 1, b.Number(256, bytes)));
        tags.push_back(b.Tag(TIFFTAG_STRIPOFFSETS, numberType, 1, b.Number(strip, bytes)));
        tags.push_back(b.Tag(TIFFTAG_STRIPBYTECOUNTS, numberType, 1, b.Number(width, bytes)));
    } else {
        // One row per strip, so the single strip is the whole level.
        tags.push_back(b.Long(TIFFTAG_ROWSPERSTRIP, 1));
        tags.push_back(b.Tag(TIFFTAG_STRIPOFFSETS, numberType, 1, b.Number(strip, bytes)));
        tags.push_back(b.Tag(TIFFTAG_STRIPBYTECOUNTS, numberType, 1, b.Number(width, bytes)));
    }
    // next links this level to another, so a level can both be listed in a SubIFD entry and chain
    // on to further levels.
    return b.Directory(Sorted(tags), next);
}

// The raw strips of each sub-image of a file's first page, as libtiff reads them, with the
// levels each links through its next pointer.
QList<QByteArray> SubImageStrips(const QString& path) {
    // Returns an empty list when libtiff cannot open the file. The caller asserts the list is
    // non-empty, so a file that fails to open fails the test.
    QList<QByteArray> strips;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return strips;
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    std::vector<uint64_t> levels;
    // The offset array libtiff hands back belongs to the current directory. It is copied out
    // before TIFFSetSubDirectory moves to another directory.
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets))
        levels.assign(offsets, offsets + count);
    for (uint64_t at : levels) {
        // A level libtiff cannot reach adds a marker entry instead of being skipped, so a missing
        // level still makes the lists differ.
        if (!TIFFSetSubDirectory(tif, at)) {
            strips.append("unreadable");
            continue;
        }
        // Reads strip 0 of the level, then follows its next pointer with TIFFReadDirectory. A
        // level that links on to others therefore contributes every level after it as well.
        do {
            // Only strip 0 is read. Every level built by Level holds a single strip of one row.
            QByteArray strip(qsizetype(TIFFRawStripSize(tif, 0)), '\0');
            TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
            strips.append(strip);
        } while (TIFFReadDirectory(tif) && strips.size() < 16);
    }
    TIFFClose(tif);
    return strips;
}

}  // namespace

class TestPointersAndBounds : public QObject {
    Q_OBJECT

    test::ToolTestFolder temp_;

  private slots:
    // Begin sets up the tool folder with libtiff's messages silenced. Its result must be empty;
    // otherwise it becomes the failure text, and a failed initTestCase stops every test in the
    // class.
    void initTestCase() {
        const QString missing = temp_.Begin(test::ToolTestFolder::LibtiffMessages::Silenced);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // A BigTIFF directory with a 64-bit sample count and no BitsPerSample, restored onto a page
    // that is the same file: the shapes are compared without a list of a default per sample
    // (which once ended the program).
    void hugeSampleCountWithoutBitsPerSample() {
        // Arguments as Built passes them in the other test: not big-endian, BigTIFF. This allows
        // the 64-bit entries.
        RawTiffBuilder b(false, true);
        const uint64_t strip = b.Append(QByteArray(8, 'x'));
        // SamplesPerPixel 0xF0000000 (4,026,531,840) with no BitsPerSample entry at all. Artist is
        // there so the restore has a tag to write.
        const uint64_t first =
            b.Directory({b.Long(TIFFTAG_IMAGEWIDTH, 1), b.Long(TIFFTAG_IMAGELENGTH, 1),
                         b.Long(TIFFTAG_STRIPOFFSETS, uint32_t(strip)),
                         b.Long(TIFFTAG_SAMPLESPERPIXEL, 0xF0000000u),
                         b.Long(TIFFTAG_STRIPBYTECOUNTS, 8), b.Text(TIFFTAG_ARTIST, "someone")});
        // The header names this directory as the first.
        b.SetFirst(first);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("input.tif"));
        const QString page = dir.filePath(QStringLiteral("page.tif"));
        // The same bytes go to both files, so the restore reads its tags from the very file it
        // writes onto.
        QVERIFY(b.Save(input) && b.Save(page));
        tiff::InputDoor raw = tiff::InputDoor::Open(input);
        QVERIFY(raw.ok());
        const RestoreOutcome outcome = RestorePageTags(raw, first, page);
        // libtiff refuses such a page, but the restore neither ends the program nor runs out
        // of memory on it.
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    }

    void everyPageSound_data() {
        // Maker builds the input bytes. Each row's expectations follow in the other columns.
        QTest::addColumn<Maker>("make");
        QTest::addColumn<QStringList>("named");     // must be named on the last page
        QTest::addColumn<QStringList>("notNamed");  // no name on any page begins so
        QTest::addColumn<qint64>("accountLeft");    // bytes left of the file's account; -1: all
        QTest::addColumn<double>("growthPerInputByte");  // the pages' growth over the input's size
        QTest::addColumn<bool>("sameSubImages");         // the sub-images' strips are the input's

        // Two pages, each with its own Interoperability directory whose text differs per page, and
        // a GPS directory that points to an Interoperability directory of its own. None of the
        // three pointers may appear among the names of tags that were not kept, and the size
        // checks are left at their defaults.
        QTest::newRow("InteroperabilityIFD in the page's own directory and inside GPS")
            << Maker([] {
                   RawTiffBuilder b;
                   return Chain(b, 2, [](RawTiffBuilder& b, int page) {
                       const uint64_t own = b.Directory(
                           {b.Text(1, page ? "R03" : "R98"), b.Tag(2, TIFF_UNDEFINED, 4, "0100")});
                       const uint64_t insideGps = b.Directory({b.Text(1, "THM")});
                       const uint64_t gps =
                           b.Directory({b.Tag(0, TIFF_BYTE, 4, QByteArray("\2\3\0\0", 4)),
                                        b.Text(1, "N"), b.Long(kInterop, uint32_t(insideGps))});
                       return std::vector<RawTag>{b.Long(kInterop, uint32_t(own)),
                                                  b.Long(TIFFTAG_GPSIFD, uint32_t(gps)),
                                                  b.Text(TIFFTAG_ARTIST, "Ada")};
                   });
               })
            << QStringList()
            << QStringList{QStringLiteral("InteroperabilityIFD"), QStringLiteral("GPS"),
                           QStringLiteral("Interoperability")}
            << qint64(-1) << 0.0 << false;

        // One EXIF directory carrying pointer and offset tags that only make sense in the page's
        // own directory. Its GPS and EXIF entries both point at the same GPS directory, and
        // SubIFD, StripOffsets and JPEGInterchangeFormat all point into the input. Each must be
        // named by its standard tag number: 34853, 34665, 330, 273, 279, 513 and 514. The EXIF
        // pointer itself and ExposureTime must not be named.
        QTest::newRow("GPS, EXIF and SubIFD pointers, StripOffsets and JPEG offsets inside EXIF")
            << Maker([] {
                   RawTiffBuilder b;
                   return Chain(b, 1, [](RawTiffBuilder& b, int) {
                       const uint64_t gps = b.Directory({b.Text(1, "S")});
                       const uint64_t strip = b.Append(QByteArray(32, 'x'));
                       const uint64_t exif = b.Directory(Sorted(
                           {b.Tag(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, 1, b.Rationals({1, 60})),
                            b.Long(TIFFTAG_GPSIFD, uint32_t(gps)),
                            b.Long(TIFFTAG_EXIFIFD, uint32_t(gps)),
                            b.Tag(TIFFTAG_SUBIFD, TIFF_IFD, 1, b.Longs({uint32_t(gps)})),
                            b.Long(TIFFTAG_STRIPOFFSETS, uint32_t(strip)),
                            b.Long(TIFFTAG_STRIPBYTECOUNTS, 32),
                            b.Long(TIFFTAG_JPEGIFOFFSET, uint32_t(strip)),
                            b.Long(TIFFTAG_JPEGIFBYTECOUNT, 32)}));
                       return std::vector<RawTag>{b.Long(TIFFTAG_EXIFIFD, uint32_t(exif))};
                   });
               })
            << QStringList{QStringLiteral("EXIF Tag 34853"), QStringLiteral("EXIF Tag 34665"),
                           QStringLiteral("EXIF Tag 330"),   QStringLiteral("EXIF Tag 273"),
                           QStringLiteral("EXIF Tag 279"),   QStringLiteral("EXIF Tag 513"),
                           QStringLiteral("EXIF Tag 514")}
            << QStringList{QStringLiteral("EXIFIFD"), QStringLiteral("EXIF ExposureTime")}
            << qint64(-1) << 0.0 << false;

        // The page's single SubIFD is a tiled level that also carries StripOffsets. The level as a
        // whole must be named with that reason.
        QTest::newRow("StripOffsets inside a tiled SubIFD") << Maker([] {
            RawTiffBuilder b;
            const uint64_t level = Level(b, 4, TIFF_LONG, 0, true);
            return Chain(b, 1, [level](RawTiffBuilder& b, int) {
                return std::vector<RawTag>{
                    b.Tag(TIFFTAG_SUBIFD, TIFF_IFD, 1, b.Longs({uint32_t(level)}))};
            });
        }) << QStringList{QStringLiteral("SubIFDs (a level with offsets of its own)")}
                                                            << QStringList() << qint64(-1) << 0.0
                                                            << false;

        // The RGB image gets three extra entries: a 64-byte value under tag 200, an XResolution of
        // 1/3, and one MinSampleValue for three samples. accountLeft 0 leaves none of the file's
        // account, so each of the three must be named as more than a page may take.
        QTest::newRow("the file's account spent: a bent XResolution, a widened MinSampleValue")
            << Maker([] {
                   RawTiffBuilder b;
                   return Chain(
                       b, 1,
                       [](RawTiffBuilder& b, int) {
                           return std::vector<RawTag>{
                               b.Tag(200, TIFF_UNDEFINED, 64, QByteArray(64, 'p')),
                               b.Tag(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, b.Rationals({1, 3})),
                               b.Short(TIFFTAG_MINSAMPLEVALUE, 7)};
                       },
                       [](RawTiffBuilder& b, int page) { return RgbImage(b, page); });
               })
            << QStringList{QStringLiteral("Tag 200 (more than a page may take)"),
                           QStringLiteral("XResolution (more than a page may take)"),
                           QStringLiteral("MinSampleValue (more than a page may take)")}
            << QStringList() << qint64(0) << 0.0 << false;

        QTest::newRow("a last directory without its next pointer") << Maker([] {
            RawTiffBuilder b;
            QByteArray bytes = Chain(b, 2, [](RawTiffBuilder& b, int page) {
                return std::vector<RawTag>{b.Text(TIFFTAG_ARTIST, page ? "Bo" : "Al"),
                                           b.Text(65000, "private")};
            });
            // Drops the last four bytes of the built file, which this row takes to be the final
            // directory's next pointer.
            bytes.chop(4);
            return bytes;
        }) << QStringList() << QStringList{QString()} << qint64(-1) << 0.0
                                                                   << false;

        // Every one of 4,000 entries points at the same 1 MiB value, and all 8 pages share the one
        // EXIF directory. Writing each entry's value out on every page would come to 8 × 4,000 × 1
        // MiB. A growthPerInputByte of 10 caps the pages' total growth at ten times the input's
        // size.
        QTest::newRow("8 pages share one EXIF directory of 4,000 entries and one 1 MiB value")
            << Maker([] {
                   RawTiffBuilder b;
                   // The 1 << 20 bytes are appended once. Every entry below points back at this
                   // one offset.
                   const uint64_t big = b.Append(QByteArray(1 << 20, 'v'));
                   std::vector<RawTag> entries;
                   for (int i = 0; i < 4000; ++i)
                       entries.push_back(
                           b.Pointing(uint16_t(1000 + i), TIFF_UNDEFINED, 1 << 20, big));
                   const uint64_t exif = b.Directory(entries);
                   return Chain(b, 8, [exif](RawTiffBuilder& b, int) {
                       return std::vector<RawTag>{b.Long(TIFFTAG_EXIFIFD, uint32_t(exif))};
                   });
               })
            << QStringList() << QStringList() << qint64(-1) << 10.0 << false;

        // Orientation 9 lies outside the TIFF range of 1 to 8 and must be named. Beside it are 11
        // text tags, 69 tags from 50706 on, and 3,900 private LONGs: 3,981 entries per page.
        QTest::newRow("a refused Orientation among 80 known and 3,900 private tags") << Maker([] {
            RawTiffBuilder b;
            return Chain(b, 2, [](RawTiffBuilder& b, int page) {
                std::vector<RawTag> tags{b.Short(TIFFTAG_ORIENTATION, 9)};
                static const uint16_t kText[] = {
                    TIFFTAG_DOCUMENTNAME,  TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                    TIFFTAG_MODEL,         TIFFTAG_PAGENAME,         TIFFTAG_SOFTWARE,
                    TIFFTAG_DATETIME,      TIFFTAG_ARTIST,           TIFFTAG_HOSTCOMPUTER,
                    TIFFTAG_TARGETPRINTER, TIFFTAG_COPYRIGHT};
                for (uint16_t tag : kText)
                    tags.push_back(b.Text(tag, "page " + QByteArray::number(page)));
                for (int i = 0; i < 69; ++i)  // known to libtiff: GeoTIFF, DNG, ...
                    tags.push_back(b.Tag(uint16_t(50706 + i), TIFF_BYTE, 4, "\1\2\3\4"));
                for (int i = 0; i < 3900; ++i)
                    tags.push_back(b.Long(uint16_t(60000 + i), uint32_t(i + page)));
                return tags;
            });
        }) << QStringList{QStringLiteral("Orientation")} << QStringList() << qint64(-1)
                                                                                     << 0.0
                                                                                     << false;

        // The RGB image with a single BitsPerSample and no PlanarConfiguration. Beside it are a
        // 256-entry TransferFunction, HalftoneHints, and three-value SMin and SMaxSampleValue.
        QTest::newRow("no PlanarConfiguration and one BitsPerSample for three samples")
            << Maker([] {
                   RawTiffBuilder b;
                   return Chain(
                       b, 2,
                       [](RawTiffBuilder& b, int page) {
                           QByteArray transfer;
                           for (int i = 0; i < 256; ++i)
                               transfer += b.Number(uint64_t(i * 257 - page), 2);
                           return std::vector<RawTag>{
                               b.Tag(TIFFTAG_TRANSFERFUNCTION, TIFF_SHORT, 256, transfer),
                               b.Tag(TIFFTAG_HALFTONEHINTS, TIFF_SHORT, 2, b.Shorts({3, 250})),
                               b.Tag(TIFFTAG_SMINSAMPLEVALUE, TIFF_SHORT, 3, b.Shorts({1, 2, 3})),
                               b.Tag(TIFFTAG_SMAXSAMPLEVALUE, TIFF_SHORT, 3,
                                     b.Shorts({250, 251, 252}))};
                       },
                       [](RawTiffBuilder& b, int page) { return RgbImage(b, page); });
               })
            << QStringList() << QStringList{QString()} << qint64(-1) << 0.0 << false;

        // A BigTIFF page whose SubIFD entry is an IFD8 of count 2. Its 16-byte value holds the two
        // level offsets of 8 bytes each. The SubIFDs must not be named, and the levels' strips
        // must read back as the input's.
        QTest::newRow("a BigTIFF pyramid whose sub-image offsets and counts are LONG8")
            << Maker([] {
                   RawTiffBuilder b(false, true);
                   const uint64_t half = Level(b, 4, TIFF_LONG8);
                   const uint64_t quarter = Level(b, 2, TIFF_LONG8);
                   return Chain(b, 1, [=](RawTiffBuilder& b, int) {
                       return std::vector<RawTag>{b.Tag(TIFFTAG_SUBIFD, TIFF_IFD8, 2,
                                                        b.Number(half, 8) + b.Number(quarter, 8))};
                   });
               })
            << QStringList() << QStringList{QStringLiteral("SubIFDs")} << qint64(-1) << 0.0 << true;

        QTest::newRow("a pyramid whose first level also links the next") << Maker([] {
            RawTiffBuilder b;
            // Built smallest first, so each level's offset is known when the next larger level
            // links to it.
            const uint64_t eighth = Level(b, 1, TIFF_LONG);
            const uint64_t quarter = Level(b, 2, TIFF_LONG, eighth);
            const uint64_t half = Level(b, 4, TIFF_LONG, quarter);
            // The SubIFD entry lists all three levels, while half also links to quarter and
            // quarter to eighth. Each level is thus reachable in two ways.
            return Chain(b, 1, [=](RawTiffBuilder& b, int) {
                return std::vector<RawTag>{
                    b.Tag(TIFFTAG_SUBIFD, TIFF_IFD, 3,
                          b.Longs({uint32_t(half), uint32_t(quarter), uint32_t(eighth)}))};
            });
        }) << QStringList() << QStringList{QStringLiteral("SubIFDs")} << qint64(-1)
                                                                         << 0.0 << true;
    }

    void everyPageSound() {
        QFETCH(Maker, make);
        QFETCH(QStringList, named);
        QFETCH(QStringList, notNamed);
        QFETCH(qint64, accountLeft);
        QFETCH(double, growthPerInputByte);
        QFETCH(bool, sameSubImages);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString input = dir.filePath(QStringLiteral("input.tif"));
        {
            // Writes the built input in full; a short write fails the row.
            const QByteArray bytes = make();
            QFile file(input);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("pages")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tool")));
        // The tool cuts the input into files prefixed p in the pages folder, and must exit with 0.
        const test::ToolCut cut =
            test::CutWithTool(input, QStringLiteral("p"), dir.filePath(QStringLiteral("pages")));
        QCOMPARE(cut.exitCode, 0);

        // Page count and directory offsets come from the project's own reading of the input. The
        // restore uses them below, page by page.
        const InputInventory inventory = CountInputPages(input);
        QVERIFY2(!inventory.damaged, qPrintable(inventory.error));
        tiff::InputDoor raw = tiff::InputDoor::Open(input);
        QVERIFY(raw.ok());
        if (accountLeft >= 0) {
            // Earlier pages of the file have spent all but this much of its account.
            raw.TakeFromAccount(raw.file().size() + 64ull * 1024 * 1024 - uint64_t(accountLeft));
        }
        // The tool must cut as many pages as the count found.
        QCOMPARE(cut.pages.size(), inventory.pages);
        qint64 growth = 0;
        QStringList lastNamed;
        for (int k = 0; k < cut.pages.size(); ++k) {
            const QString& page = cut.pages[k];
            const QString name = QFileInfo(page).fileName();
            const QString copy = dir.filePath(QStringLiteral("tool/") + name);
            // The tool's page is copied before the restore writes onto it. The oracle and the
            // growth figure both need the page as the tool left it.
            QVERIFY(QFile::copy(page, copy));
            const RestoreOutcome outcome =
                RestorePageTags(raw, inventory.directories[size_t(k)], page);
            QVERIFY2(outcome.check.whole, qPrintable(outcome.check.problem));
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            // The oracle judges the restored page against the input's directory, the tool's copy
            // and the tags the restore reports. Any fault it finds is reported with the page's
            // file name.
            const QStringList faults = test::CheckRestoredPage(
                input, inventory.directories[size_t(k)], copy, page, outcome.tags);
            QVERIFY2(faults.isEmpty(),
                     qPrintable(name + QStringLiteral(": ") + faults.join(u'\n')));
            // notNamed is checked as prefixes on every page, against each name the restore did not
            // keep.
            for (const QString& prefix : notNamed) {
                for (const QString& name : outcome.notKept)
                    QVERIFY2(!name.startsWith(prefix), qPrintable(name + QStringLiteral(" named")));
            }
            // Growth is the restored page's size less the tool's page, summed over all pages.
            growth += QFileInfo(page).size() - QFileInfo(copy).size();
            // Only the last page's names are kept, so named is checked against the last page
            // alone.
            lastNamed = outcome.notKept;
            if (sameSubImages) {
                // SubImageStrips reads only the first page's sub-images. The rows that ask for
                // this check have a single page.
                const QList<QByteArray> mine = SubImageStrips(page);
                QVERIFY(!mine.isEmpty());
                QCOMPARE(mine, SubImageStrips(input));
            }
        }
        for (const QString& name : named)
            QVERIFY2(lastNamed.contains(name), qPrintable(lastNamed.join(u'|')));
        // The pages of one file never get back much more than the file holds.
        const qint64 inputBytes = QFileInfo(input).size();
        qInfo("the pages grew by %lld bytes for an input of %lld", growth, inputBytes);
        // The pages together may grow by at most the input's size plus 64 MiB, whatever the row.
        QVERIFY2(growth <= inputBytes + 64ll * 1024 * 1024,
                 qPrintable(QStringLiteral("the pages grew by %1 bytes").arg(growth)));
        // A ratio of zero turns this tighter check off; only the 4,000-entry row sets one.
        if (growthPerInputByte > 0)
            QVERIFY2(double(growth) <= growthPerInputByte * double(inputBytes),
                     qPrintable(QStringLiteral("the pages grew by %1 bytes for an input of %2")
                                    .arg(growth)
                                    .arg(inputBytes)));
    }
};

QTEST_GUILESS_MAIN(TestPointersAndBounds)
#include "test_pointersandbounds.moc"
