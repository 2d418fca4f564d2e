/*
 * Checks that cutting a multi-page TIFF with the tool and then restoring each page's tags keeps
 * every strip byte for byte, and either brings each tag back exactly or names it in the outcome's
 * notKept list. Fixtures are written byte by byte with RawTiffBuilder: Build chains one small grey
 * image directory per page, plus the entries a row's Extra adds. CutAndRestore saves the input,
 * runs the tool, copies each page it wrote and then restores that page from the matching input
 * directory. The copies let the tests compare the tool's strips with the restored ones. A last
 * test runs a whole SplitRun and checks its summary.
 */
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "core/fault.h"
#include "core/run/splitrun.h"
#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/tagrestore.h"
#include "core/tiff/tagtypes.h"
#include "support/pageoracle.h"
#include "support/rawtiff.h"
#include "support/testutil.h"

using namespace folioshear;
using folioshear::test::RawTag;
using folioshear::test::RawTiffBuilder;

namespace {

// Tag numbers the fixtures write. The two private ones carry RATIONAL and SRATIONAL values beside
// the standard resolution tags.
constexpr uint16_t kInteroperabilityIfd = 40965;
constexpr uint16_t kPrivateRational = 65010;
constexpr uint16_t kPrivateSRational = 65011;

// Orders entries by tag number, as a directory is read. The sort is stable, so entries with the
// same number (65035 in the "strange" row) stay in the order given and "kept" comes before "a
// duplicate".
std::vector<RawTag> Sorted(std::vector<RawTag> tags) {
    std::stable_sort(tags.begin(), tags.end(),
                     [](const RawTag& a, const RawTag& b) { return a.tag < b.tag; });
    return tags;
}

// A page of a fixture: the image's entries plus these.
using Extra = std::function<std::vector<RawTag>(RawTiffBuilder&, int page)>;

// Each page gets GreyImage(8, 4, page) plus the Extra's entries, sorted, written as one directory
// and chained after the one before. The Extra receives the builder, so any sub-directory or value
// it writes lands in the file before the page directory that points to it.
QByteArray Build(int pages, const Extra& extra, bool bigEndian = false, bool bigTiff = false) {
    RawTiffBuilder b(bigEndian, bigTiff);
    for (int page = 0; page < pages; ++page) {
        std::vector<RawTag> tags = b.GreyImage(8, 4, page);
        for (RawTag& t : extra(b, page)) tags.push_back(t);
        b.Chain(b.Directory(Sorted(tags)));
    }
    return b.bytes();
}

// Linear scan that returns the first entry with this tag, or nullptr when the directory has none.
const tiff::RawEntry* FindTag(const tiff::RawDirectory& dir, uint16_t tag) {
    for (const tiff::RawEntry& e : dir.entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Reads each strip's stored bytes through libtiff without decoding them. Each buffer is sized from
// TIFFRawStripSize, and the list is empty when the file does not open.
QList<QByteArray> RawStrips(const QString& path) {
    QList<QByteArray> strips;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return strips;
    for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
        QByteArray strip(qsizetype(TIFFRawStripSize(tif, i)), '\0');
        TIFFReadRawStrip(tif, i, strip.data(), tmsize_t(strip.size()));
        strips.append(strip);
    }
    TIFFClose(tif);
    return strips;
}

// pages and toolPages run in step, index for index. outcomes can be shorter if the tool wrote more
// pages than the inventory found directories.
struct Split {
    QStringList pages;      // the restored pages
    QStringList toolPages;  // copies of the pages as the tool wrote them
    QList<RestoreOutcome> outcomes;
    InputInventory inventory;
};

// Cuts the input with the real tool and puts the tags back on every page.
Split CutAndRestore(const QTemporaryDir& dir, const QByteArray& bytes) {
    // On any failure to write the input, the Split comes back empty, and the callers' page-count
    // checks then fail.
    Split split;
    const QString input = dir.filePath(QStringLiteral("input.tif"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return split;
    file.close();
    // "pages" takes the tool's output, which is restored in place; "tool" keeps untouched copies
    // to compare against.
    QDir(dir.path()).mkpath(QStringLiteral("pages"));
    QDir(dir.path()).mkpath(QStringLiteral("tool"));
    const test::ToolCut cut =
        test::CutWithTool(input, QStringLiteral("p"), dir.filePath(QStringLiteral("pages")));
    // The inventory is read from the input itself, not from the tool, so it shows what the file
    // really holds.
    split.inventory = CountInputPages(input);
    tiff::InputDoor raw = tiff::InputDoor::Open(input);
    for (const QString& page : cut.pages) {
        // The copy is taken before RestorePageTags changes the page, so toolPages hold the bytes
        // exactly as the tool wrote them.
        const QString copy = dir.filePath(QStringLiteral("tool/") + QFileInfo(page).fileName());
        QFile::copy(page, copy);
        split.pages.append(page);
        split.toolPages.append(copy);
        // Pairs the k-th page the tool wrote with the k-th input directory. A page with no
        // matching directory gets no outcome.
        const size_t k = size_t(split.pages.size() - 1);
        if (k < split.inventory.directories.size())
            split.outcomes.append(RestorePageTags(raw, split.inventory.directories[k], page));
    }
    return split;
}

}  // namespace

// The temp_ folder is set up once in initTestCase and serves all the tests.
class TestHostileTags : public QObject {
    Q_OBJECT

    test::ToolTestFolder temp_;

  private slots:
    void initTestCase() {
        // Begin returns text naming whatever is missing; an empty string means the folder and tool
        // are ready. libtiff's messages stay silenced while the hostile inputs are read.
        const QString missing = temp_.Begin(test::ToolTestFolder::LibtiffMessages::Silenced);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // Each row: an input a hostile or unusual writer makes. Whatever it holds, every page the
    // tool wrote lands with its strips untouched, and every tag comes back bit for bit or is
    // named.
    void everyTagBackOrNamed_data() {
        // One column per fixture setting. named entries must match items of the last page's
        // notKept exactly, and cameBack tag numbers must be present in the last page's directory.
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("bigTiff");
        QTest::addColumn<QStringList>("named");    // must be named on the last page
        QTest::addColumn<QList<int>>("cameBack");  // must be on the last page, exactly
        QTest::addColumn<Extra>("extra");

        // Page 1 gets an ASCII Artist and a two-SHORT PageNumber. Later pages reuse the same tag
        // numbers with a FLOAT Artist and a three-SHORT PageNumber. Both must still be on the last
        // page.
        const Extra artistFloatOnPage2 = [](RawTiffBuilder& b, int page) {
            std::vector<RawTag> tags;
            if (page == 0) {
                tags.push_back(b.Text(TIFFTAG_ARTIST, "Ada"));
                tags.push_back(b.Tag(TIFFTAG_PAGENUMBER, TIFF_SHORT, 2, b.Shorts({0, 2})));
            } else {
                tags.push_back(b.Tag(TIFFTAG_ARTIST, TIFF_FLOAT, 1, b.Number(0x3f800000, 4)));
                tags.push_back(b.Tag(TIFFTAG_PAGENUMBER, TIFF_SHORT, 3, b.Shorts({1, 2, 7})));
            }
            return tags;
        };
        QTest::newRow("same tag numbers on two pages; the tool drops page 2's for type and count")
            << 2 << false << false << QStringList()
            << QList<int>{TIFFTAG_ARTIST, TIFFTAG_PAGENUMBER} << artistFloatOnPage2;

        // Values are numerator and denominator pairs. The private RATIONAL holds 1/0, 0/0 and
        // 1/65, and the SRATIONAL holds -1/0 and -7/3, so zero denominators and signs must survive
        // the trip.
        const Extra rationals = [](RawTiffBuilder& b, int) {
            std::vector<RawTag> tags;
            tags.push_back(b.Tag(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, b.Rationals({1, 65})));
            tags.push_back(b.Tag(TIFFTAG_YRESOLUTION, TIFF_RATIONAL, 1, b.Rationals({300, 1})));
            tags.push_back(
                b.Tag(kPrivateRational, TIFF_RATIONAL, 3, b.Rationals({1, 0, 0, 0, 1, 65})));
            tags.push_back(b.Tag(kPrivateSRational, TIFF_SRATIONAL, 2,
                                 b.Rationals({uint32_t(-1), 0, uint32_t(-7), 3})));
            RawTiffBuilder& builder = b;
            // The EXIF sub-directory is written first. Its offset then becomes the LONG value of
            // ExifIFD in the page's own directory.
            const uint64_t exif = builder.Directory(
                {b.Tag(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, 1, b.Rationals({1, 65})),
                 b.Tag(EXIFTAG_FNUMBER, TIFF_RATIONAL, 1, b.Rationals({28, 10})),
                 b.Tag(EXIFTAG_SHUTTERSPEEDVALUE, TIFF_SRATIONAL, 1,
                       b.Rationals({uint32_t(-1), 0}))});
            tags.push_back(b.Long(TIFFTAG_EXIFIFD, uint32_t(exif)));
            return tags;
        };
        QTest::newRow("rationals kept as numerator and denominator, zero denominators too")
            << 1 << false << false << QStringList()
            << QList<int>{TIFFTAG_XRESOLUTION, kPrivateRational, kPrivateSRational, TIFFTAG_EXIFIFD}
            << rationals;
        // Same values, but big-endian and BigTIFF; ExifIFD is not required to come back in this
        // row.
        QTest::newRow("rationals of a big-endian BigTIFF file")
            << 1 << true << true << QStringList()
            << QList<int>{TIFFTAG_XRESOLUTION, kPrivateRational, kPrivateSRational} << rationals;

        // Every tag number from 1 to 65535 gets one SHORT entry holding its own number, in a
        // single EXIF directory.
        const Extra hugeExif = [](RawTiffBuilder& b, int) {
            std::vector<RawTag> entries;
            for (uint32_t tag = 1; tag <= 65535; ++tag)
                entries.push_back(b.Tag(uint16_t(tag), TIFF_SHORT, 1, b.Shorts({uint16_t(tag)})));
            const uint64_t exif = b.Directory(entries);
            return std::vector<RawTag>{b.Long(TIFFTAG_EXIFIFD, uint32_t(exif))};
        };
        QTest::newRow("an EXIF directory of 65,535 entries keeps the 4,096 libtiff reads")
            << 1 << false << false << QStringList{QStringLiteral("EXIF 61427 more tags")}
            << QList<int>{TIFFTAG_EXIFIFD} << hugeExif;

        // Both the Interoperability pointer and tag 65020 hold offset 8, and GPSIFD repeats the
        // EXIF offset. The row expects those two pointers named while ExifIFD itself still comes
        // back.
        const Extra loops = [](RawTiffBuilder& b, int) {
            // The GPS directory is the EXIF directory itself; EXIF's Interoperability pointer
            // is a LONG into the EXIF directory; a private IFD-typed tag points anywhere.
            const uint64_t exif =
                b.Directory({b.Tag(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, 1, b.Rationals({1, 125})),
                             b.Pointing(kInteroperabilityIfd, TIFF_LONG, 1, 8)});
            std::vector<RawTag> tags;
            tags.push_back(b.Long(TIFFTAG_EXIFIFD, uint32_t(exif)));
            tags.push_back(b.Long(TIFFTAG_GPSIFD, uint32_t(exif)));
            tags.push_back(b.Pointing(65020, TIFF_IFD, 1, 8));
            return tags;
        };
        QTest::newRow("sub-directories that point back into directories already read")
            << 1 << false << false
            << QStringList{QStringLiteral("EXIF InteroperabilityIFD"), QStringLiteral("Tag 65020")}
            << QList<int>{TIFFTAG_EXIFIFD} << loops;

        const Extra intoMain = [](RawTiffBuilder& b, int) {
            // The main directory is written after these values: EXIF points at its place.
            std::vector<RawTag> tags;
            // The value is the file size so far plus 64, which lands inside the main directory
            // written after this Extra returns. The row asks only that every page check passes.
            tags.push_back(
                b.Pointing(TIFFTAG_EXIFIFD, TIFF_LONG, 1, uint32_t(b.bytes().size() + 64)));
            return tags;
        };
        QTest::newRow("an EXIF pointer into the page's own directory")
            << 1 << false << false << QStringList() << QList<int>() << intoMain;

        // Page 1, a grey page, lists two NUL-terminated ink names in six bytes. Page 2 declares a
        // multi-ink set of four inks with four names. Artist rides along on both pages and must
        // come back.
        const Extra inks = [](RawTiffBuilder& b, int page) {
            std::vector<RawTag> tags;
            if (page == 0) {
                // A grey page that names two inks.
                tags.push_back(b.Tag(TIFFTAG_INKNAMES, TIFF_ASCII, 6, QByteArray("Ab\0Cd\0", 6)));
            } else {
                tags.push_back(b.Short(TIFFTAG_INKSET, INKSET_MULTIINK));
                tags.push_back(b.Short(TIFFTAG_NUMBEROFINKS, 4));
                tags.push_back(
                    b.Tag(TIFFTAG_INKNAMES, TIFF_ASCII, 8, QByteArray("C\0M\0Y\0K\0", 8)));
            }
            tags.push_back(b.Text(TIFFTAG_ARTIST, "Grace"));
            return tags;
        };
        QTest::newRow("InkNames that do not fit the page's inks")
            << 2 << false << false << QStringList() << QList<int>{TIFFTAG_ARTIST} << inks;

        // An Orientation of 9 must appear in notKept as "Orientation" while Artist still returns.
        const Extra orientation = [](RawTiffBuilder& b, int) {
            return std::vector<RawTag>{b.Short(TIFFTAG_ORIENTATION, 9),
                                       b.Text(TIFFTAG_ARTIST, "Lin")};
        };
        QTest::newRow("an Orientation of 9 is named, the rest still comes back")
            << 1 << false << false << QStringList{QStringLiteral("Orientation")}
            << QList<int>{TIFFTAG_ARTIST} << orientation;

        const Extra full = [](RawTiffBuilder& b, int) {
            // 4,096 entries with the image's: the tool's page gains a PlanarConfiguration.
            std::vector<RawTag> tags;
            // i runs from 0 to 4086, giving tags 50000 through 54086. Together with the image's
            // entries that makes 4,096. The highest tag, 54086, is the one the row expects named,
            // and the lowest, 50000, must return.
            for (int i = 0; i < 4096 - 9; ++i)
                tags.push_back(b.Tag(uint16_t(50000 + i), TIFF_LONG, 1, b.Longs({uint32_t(i)})));
            return tags;
        };
        QTest::newRow("4,096 entries and no PlanarConfiguration")
            << 1 << false << false << QStringList{QStringLiteral("Tag 54086")} << QList<int>{50000}
            << full;

        // Tag 65030 has type 0 and 65031 type 0xffff. 65032 points 1000 LONGs at 0x7ffffff0, and
        // 65033 claims 0xffffffff BYTEs at offset 0. 65034 is a LONG8 in a classic file. 65035
        // appears twice, and only it must come back; the other five must be named.
        const Extra strange = [](RawTiffBuilder& b, int) {
            std::vector<RawTag> tags;
            tags.push_back(b.Tag(65030, 0, 3, b.Longs({1})));                // no type
            tags.push_back(b.Tag(65031, 0xffff, 1, b.Longs({1})));           // unknown type
            tags.push_back(b.Pointing(65032, TIFF_LONG, 1000, 0x7ffffff0));  // past the end
            tags.push_back(b.Pointing(65033, TIFF_BYTE, 0xffffffffu, 0));    // 4 GB at the header
            tags.push_back(b.Tag(65034, TIFF_LONG8, 1, b.Number(5, 8)));     // BigTIFF only
            tags.push_back(b.Text(65035, "kept"));
            tags.push_back(b.Text(65035, "a duplicate"));
            return tags;
        };
        QTest::newRow("values of no type, unknown types, outside the file, and duplicates")
            << 1 << false << false
            << QStringList{QStringLiteral("Tag 65030"), QStringLiteral("Tag 65031"),
                           QStringLiteral("Tag 65032"), QStringLiteral("Tag 65033"),
                           QStringLiteral("Tag 65034")}
            << QList<int>{65035} << strange;
    }

    void everyTagBackOrNamed() {
        QFETCH(int, pages);
        QFETCH(bool, bigEndian);
        QFETCH(bool, bigTiff);
        QFETCH(QStringList, named);
        QFETCH(QList<int>, cameBack);
        QFETCH(Extra, extra);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Builds the fixture, then cuts it and restores it in one temporary folder per row.
        const QByteArray bytes = Build(pages, extra, bigEndian, bigTiff);
        const Split split = CutAndRestore(dir, bytes);
        // The inventory, the tool's pages and the outcomes must all agree with the page count the
        // fixture was built with.
        QCOMPARE(split.inventory.pages, pages);
        QVERIFY2(!split.inventory.damaged, qPrintable(split.inventory.error));
        QCOMPARE(split.pages.size(), pages);
        QCOMPARE(split.outcomes.size(), pages);
        const QString input = dir.filePath(QStringLiteral("input.tif"));
        // For each page, the restore must report the page whole with no error, and its strips must
        // equal the tool's. The oracle then compares tags across the input directory, the tool
        // page and the restored page.
        for (int k = 0; k < pages; ++k) {
            const RestoreOutcome& outcome = split.outcomes.at(k);
            QVERIFY2(outcome.check.whole, qPrintable(outcome.check.problem));
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(RawStrips(split.pages.at(k)), RawStrips(split.toolPages.at(k)));
            const QStringList faults =
                test::CheckRestoredPage(input, split.inventory.directories[size_t(k)],
                                        split.toolPages.at(k), split.pages.at(k), outcome.tags);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        }
        // Only the last page is checked for named and returned tags, since rows vary from page 1
        // to page 2.
        const RestoreOutcome& last = split.outcomes.back();
        for (const QString& name : named)
            QVERIFY2(last.notKept.contains(name), qPrintable(last.notKept.join(u'|')));
        // Reads the restored page's first directory raw, so a tag is found by number whatever its
        // type or count.
        const tiff::RawFile page = tiff::RawFile::Open(split.pages.back());
        const tiff::RawDirectory out = tiff::ReadDirectory(page, page.firstDirectory());
        for (int tag : cameBack) {
            QVERIFY2(FindTag(out, uint16_t(tag)),
                     qPrintable(QStringLiteral("tag %1 did not come back").arg(tag)));
        }
        // libtiff reads every page and its sub-directories without an error.
        for (const QString& path : split.pages) {
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
            QVERIFY(tif);
            // The EXIF offset is fetched as toff_t, which is 64-bit. A page without ExifIFD simply
            // skips the sub-directory read.
            toff_t exif = 0;
            if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif))
                QVERIFY(TIFFReadEXIFDirectory(tif, exif));
            TIFFClose(tif);
        }
    }

    // Sub-images come onto the page as directories of its own, their strips byte for byte
    // the input's; a set that loops or chains is left out whole and named.
    void subImages_data() {
        // layout picks the fixture shape that subImages builds: 0 plain, 1 self-pointing, 2
        // chained, 3 strip past the end. carried says whether SubIFDs must be on the restored
        // page.
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("carried");
        QTest::newRow("two reduced-resolution images") << 0 << true;
        QTest::newRow("a sub-image that is the page's own directory") << 1 << false;
        QTest::newRow("a sub-image that chains to the next level, both named") << 2 << true;
        QTest::newRow("a sub-image whose strip lies past the end") << 3 << false;
    }
    void subImages() {
        QFETCH(int, layout);
        QFETCH(bool, carried);
        QTemporaryDir dir;
        RawTiffBuilder b;
        // The first sub-image is 4 by 2 and marked as a reduced image. The SubfileType entry goes
        // in front, and Sorted puts it in place later.
        std::vector<RawTag> half = b.GreyImage(4, 2, 7);
        half.insert(half.begin(), b.Long(TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE));
        // For layout 3, the entry at index 6 is replaced by a one-LONG StripOffsets pointing past
        // the file's end.
        if (layout == 3) half[6] = b.Pointing(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, 0x7fffff00);
        // The 2 by 1 sub-image is written first so its offset exists. In layout 2 the first
        // sub-image also chains to it through its next-directory link.
        const uint64_t quarter = b.Directory(Sorted(b.GreyImage(2, 1, 9)));
        const uint64_t first = b.Directory(Sorted(half), layout == 2 ? quarter : 0);
        std::vector<RawTag> tags = b.GreyImage(8, 4, 1);
        tags.push_back(b.Text(TIFFTAG_ARTIST, "Ada"));
        // In layout 1 the second offset is left 0, because the page directory's offset is not
        // known until it is written. It is patched below.
        tags.push_back(b.Tag(TIFFTAG_SUBIFD, TIFF_IFD, 2,
                             b.Longs({uint32_t(first), uint32_t(layout == 1 ? 0 : quarter)})));
        const uint64_t page = b.Directory(Sorted(tags));
        // The page directory is the only one in the main chain. The sub-images are reached through
        // SubIFDs alone.
        b.SetFirst(page);
        QByteArray bytes = b.bytes();
        if (layout == 1) {
            // Point the second SubIFD at the page's directory.
            const QByteArray needle = b.Longs({uint32_t(first), 0});
            const qsizetype at = bytes.indexOf(needle);
            QVERIFY(at > 0);
            bytes.replace(at, needle.size(), b.Longs({uint32_t(first), uint32_t(page)}));
        }
        const Split split = CutAndRestore(dir, bytes);
        QCOMPARE(split.outcomes.size(), 1);
        const RestoreOutcome& outcome = split.outcomes.front();
        QVERIFY2(outcome.check.whole, qPrintable(outcome.check.problem));
        // A sub-image set that was left out shows up as a notKept name starting with "SubIFDs".
        // That must happen exactly when carried is false.
        const bool named = std::any_of(outcome.notKept.begin(), outcome.notKept.end(),
                                       [](const QString& n) { return n.startsWith(u"SubIFDs"); });
        QCOMPARE(named, !carried);
        const QString input = dir.filePath(QStringLiteral("input.tif"));
        const QStringList faults =
            test::CheckRestoredPage(input, split.inventory.directories[0], split.toolPages[0],
                                    split.pages[0], outcome.tags);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

        TIFF* out = TIFFOpen(QFile::encodeName(split.pages[0]).constData(), "r");
        QVERIFY(out);
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        // libtiff hands back the SubIFD count and a pointer to its array of 64-bit offsets.
        const bool has = TIFFGetField(out, TIFFTAG_SUBIFD, &count, &offsets);
        QCOMPARE(has, carried);
        if (carried) {
            QCOMPARE(int(count), 2);
            const std::vector<uint64_t> at(offsets, offsets + count);
            TIFF* in = TIFFOpen(QFile::encodeName(input).constData(), "r");
            QVERIFY(in);
            // The input's sub-image offsets, in the order the SubIFD value lists them.
            const uint64_t inputAt[] = {first, quarter};
            for (int k = 0; k < 2; ++k) {
                // Moves both files to the k-th sub-image and compares strip counts and the stored
                // bytes of strip 0. The width, 4 and then 2, shows the order was kept.
                QVERIFY(TIFFSetSubDirectory(out, at[size_t(k)]));
                QVERIFY(TIFFSetSubDirectory(in, inputAt[k]));
                QCOMPARE(TIFFNumberOfStrips(out), TIFFNumberOfStrips(in));
                QByteArray mine(qsizetype(TIFFRawStripSize(out, 0)), '\0');
                QByteArray theirs(qsizetype(TIFFRawStripSize(in, 0)), '\0');
                TIFFReadRawStrip(out, 0, mine.data(), tmsize_t(mine.size()));
                TIFFReadRawStrip(in, 0, theirs.data(), tmsize_t(theirs.size()));
                QCOMPARE(mine, theirs);
                uint32_t width = 0;
                TIFFGetField(out, TIFFTAG_IMAGEWIDTH, &width);
                QCOMPARE(width, k == 0 ? 4u : 2u);
            }
            TIFFClose(in);
        }
        TIFFClose(out);
    }

    // Through a whole run: a file whose every page the tool wrote is complete, whatever
    // libtiff said about a tag on the way; the tags it could not keep are named.
    void aRefusedTagValueIsNoShortfall() {
        // Runs two inputs through a full SplitRun. orientation.tif has two pages with Orientation
        // 9. artist.tif has three pages with an ASCII Artist on page 1 and FLOAT Artists on pages
        // 2 and 3.
        QTemporaryDir in, out;
        QVERIFY(in.isValid() && out.isValid());
        const QString orientation = in.filePath(QStringLiteral("orientation.tif"));
        const QString artist = in.filePath(QStringLiteral("artist.tif"));
        {
            // Each QFile lives in its own block, so it is closed and flushed before the run reads
            // it.
            QFile file(orientation);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Build(2, [](RawTiffBuilder& b, int) {
                return std::vector<RawTag>{b.Short(TIFFTAG_ORIENTATION, 9)};
            }));
        }
        {
            QFile file(artist);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Build(3, [](RawTiffBuilder& b, int page) {
                if (page == 0) return std::vector<RawTag>{b.Text(TIFFTAG_ARTIST, "Ada")};
                return std::vector<RawTag>{
                    b.Tag(TIFFTAG_ARTIST, TIFF_FLOAT, 1, b.Number(0x3f800000, 4))};
            }));
        }
        folioshear::test::RecordingReporter reporter;
        const FixedRows rows({orientation, artist});
        const QString output = out.path();
        // Every row's output goes to the one folder the lambda returns.
        SplitRun run(rows, [output] { return output; });
        Guard guard(reporter, QStringLiteral("test"));
        // The Guard routes faults to the recording reporter, which must stay empty for the run to
        // count as clean.
        const SplitSummary summary = run.Run(guard);
        QVERIFY(reporter.faults.isEmpty());
        QCOMPARE(summary.splitInPart, QStringList());
        QCOMPARE(summary.withoutPages, QStringList());
        QVERIFY(!summary.HasShortfall());
        // 2 + 3 pages make five output files. Only the Orientation refusal is listed, with its
        // count of pages; the FLOAT Artist is not listed as a loss.
        QCOMPARE(QDir(output).entryList(QDir::Files).size(), 5);
        QCOMPARE(summary.tagsNotKept,
                 QStringList{QStringLiteral("orientation.tif: Orientation (on 2 of its pages)")});
        // Pages 2 and 3 of the second file got their FLOAT Artist back.
        for (int page : {2, 3}) {
            const tiff::RawFile file =
                tiff::RawFile::Open(out.filePath(QStringLiteral("artist_%1.tiff").arg(page)));
            const tiff::RawDirectory dir = tiff::ReadDirectory(file, file.firstDirectory());
            const tiff::RawEntry* e = FindTag(dir, TIFFTAG_ARTIST);
            QVERIFY(e && e->type == TIFF_FLOAT);
        }
    }
};

// Runs the test without a GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHostileTags)
#include "test_hostiletags.moc"
