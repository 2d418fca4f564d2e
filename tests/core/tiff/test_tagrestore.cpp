/*
 * Tests RestorePageTags, which puts back on each page file the tags a splitting tool dropped or
 * changed, taking them from the matching directory of the multi-page input. Each data row writes
 * an input with libtiff carrying chosen metadata, cuts it with test::CutWithTool, keeps a copy of
 * each cut page, then calls RestorePageTags once per input directory offset with one shared
 * tiff::InputDoor. The results are checked three ways: through RawTiff, a byte-level reader
 * independent of the code under test; through libtiff's own reading (LibtiffTags, RawChunks); and
 * through the file system (inode, modification time, bytes). A second test fills a small mounted
 * file system so that a rewrite fails, and checks that the page keeps the bytes the tool wrote.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cstring>
#include <initializer_list>

#include "core/tiff/tagrestore.h"
#include "support/testutil.h"
#include "support/tiffreader.h"

using namespace folioshear;

namespace {

// What a fixture's pages carry besides the image.
enum Extra : unsigned {
    // Each page gets the same 4096-byte ICC profile and an XMP packet holding its own page number.
    kIccXmp = 1u << 0,
    // EXIF and GPS custom directories are written ahead of each page's main directory and linked
    // to it through EXIFIFD and GPSIFD.
    kExifGps = 1u << 1,
    // Six GeoTIFF tags are registered at run time, with values that shift with the page number.
    kGeoTiff = 1u << 2,
    // Tags 65000 to 65002 are registered at run time; the LONG array holds 3 + page values, so
    // pages differ in count as well as value.
    kPrivate = 1u << 3,
    kChromaticities = 1u << 4,    // LZW RGB pages with PrimaryChromaticities, WhitePoint, Copyright
    kJpegYCbCr = 1u << 5,         // JPEG YCbCr pages with YCbCrSubsampling, ReferenceBlackWhite
    kGroup4 = 1u << 6,            // bilevel Group 4 pages with nothing the tool drops
    kSubIfd = 1u << 7,            // the first page carries a reduced-resolution SubIFD
    kTwoPartCopyright = 1u << 8,  // photographer and editor, as two strings in one Copyright
};

constexpr uint32_t kCopyrightStandIn = 65003;

// Each page is 16 by 16 pixels, written as two strips of 8 rows; a Group 4 row is 16 / 8 = 2
// bytes, and the SubIFD image is 8 by 8.
constexpr int kSide = 16;

// Hands RATIONAL values over in the precision libtiff's definition of the tag asks for.
void SetRationals(TIFF* tif, uint32_t tag, std::initializer_list<double> values) {
    // libtiff's field definition decides the layout: a set-get size of 8 means the setter reads
    // doubles, otherwise floats, and a pass-count field takes a uint32 count before the pointer.
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    QVERIFY(field);
    QList<double> doubles(values);
    QList<float> floats;
    for (double v : values) floats.append(float(v));
    // Both lists are filled from the same values, so only the pointer handed over changes with the
    // precision.
    const bool isDouble = TIFFFieldSetGetSize(field) == 8;
    const void* data = isDouble ? static_cast<const void*>(doubles.constData())
                                : static_cast<const void*>(floats.constData());
    if (TIFFFieldPassCount(field))
        QVERIFY(TIFFSetField(tif, tag, uint32_t(values.size()), data));
    else
        QVERIFY(TIFFSetField(tif, tag, data));
}

// Tags libtiff does not know are registered the way a GeoTIFF or private writer would.
void RegisterTag(TIFF* tif, uint32_t tag, TIFFDataType type, const char* name) {
    // WritePage calls this on every page, so only the first call per file registers the tag and
    // later pages reuse it.
    if (TIFFFindField(tif, tag, TIFF_ANY)) return;
    TIFFFieldInfo info{};
    info.field_tag = tag;
    // TIFF_VARIABLE2 together with passcount 1 makes TIFFSetField expect a uint32 count followed
    // by a pointer, which is the form WritePage uses for every registered tag.
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = type;
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = const_cast<char*>(name);
    // TIFFMergeFieldInfo returns 0 on success.
    QCOMPARE(TIFFMergeFieldInfo(tif, &info, 1), 0);
}

// Writes EXIF and then GPS as custom directories before the page's main directory, and hands their
// offsets back through exif and gps so WritePage can store them. It ends in a fresh main
// directory, so this must run before any image tag is set.
void WriteExifAndGps(TIFF* tif, int page, uint64_t& exif, uint64_t& gps) {
    // The Create functions return 0 on success.
    QCOMPARE(TIFFCreateEXIFDirectory(tif), 0);
    // The exposure depends on the page, for example 1/60 on page 0 and 1/61 on page 1, so no two
    // pages share an EXIF directory.
    QVERIFY(TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / (60 + page)));
    QVERIFY(TIFFSetField(tif, EXIFTAG_FNUMBER, 2.8 + page));
    const uint16_t iso[] = {uint16_t(100 * (page + 1))};
    QVERIFY(TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso));
    QVERIFY(TIFFSetField(tif, EXIFTAG_EXIFVERSION, "0231"));
    const QByteArray taken = QStringLiteral("2024:05:0%1 10:00:00").arg(page + 1).toLatin1();
    QVERIFY(TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, taken.constData()));
    const QByteArray comment = "ASCII\0\0\0page " + QByteArray::number(page);
    QVERIFY(TIFFSetField(tif, EXIFTAG_USERCOMMENT, int(comment.size()), comment.constData()));
    QVERIFY(TIFFSetField(tif, EXIFTAG_PIXELXDIMENSION, uint32_t(kSide)));
    // Writes the EXIF directory and stores the offset it was written at into exif.
    QVERIFY(TIFFWriteCustomDirectory(tif, &exif));
    // libtiff 4.5's TIFFCreate*Directory forgets the values of the directory written last
    // without freeing them (about 0.6 KB a page); freeing them first is what its own tools
    // would need to do too.
    TIFFFreeDirectory(tif);

    QCOMPARE(TIFFCreateGPSDirectory(tif), 0);
    // VersionID is a fixed four-byte field, so it is passed without a count.
    const uint8_t version[] = {2, 3, 0, 0};
    QVERIFY(TIFFSetField(tif, GPSTAG_VERSIONID, version));
    // Even pages get N and odd pages get S.
    QVERIFY(TIFFSetField(tif, GPSTAG_LATITUDEREF, page % 2 ? "S" : "N"));
    // The precision of the values follows libtiff's definition of GPS Latitude.
    SetRationals(tif, GPSTAG_LATITUDE, {48.0 + page, 51.0, 29.5});
    QVERIFY(TIFFSetField(tif, GPSTAG_ALTITUDE, 35.25 + page));
    QVERIFY(TIFFSetField(tif, GPSTAG_MAPDATUM, "WGS-84"));
    QVERIFY(TIFFWriteCustomDirectory(tif, &gps));
    TIFFFreeDirectory(tif);
    // Opens the page's own main directory; WritePage then sets the remaining tags on it.
    QCOMPARE(TIFFCreateDirectory(tif), 0);
}

// Sets the image layout chosen by extras and writes side rows of a byte pattern that depends on
// the page; bytesPerRow follows the layout so each row fills exactly one scanline.
void WriteImage(TIFF* tif, unsigned extras, int page, int side) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // For side 16 this gives two strips; JPEG pages replace it with one strip below.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side / 2);
    int bytesPerRow = side;
    // Group 4 wins over the colour flags when both are set.
    if (extras & kGroup4) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // At one bit per pixel, 16 pixels fit in 2 bytes.
        bytesPerRow = side / 8;
    } else if (extras & (kChromaticities | kJpegYCbCr)) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        bytesPerRow = 3 * side;
        if (extras & kJpegYCbCr) {
            // JPEG pages keep all rows in a single strip.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            // Even pages subsample 2 by 2 and odd pages 1 by 1, so the tag differs between
            // neighbouring pages.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, page % 2 ? 1 : 2, page % 2 ? 1 : 2);
            // The fourth value is 255 - page, so page 1 stores 254.
            const float reference[6] = {0, 255, 128, float(255 - page), 128, 255};
            TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, reference);
            // With JPEGCOLORMODE_RGB, libtiff takes the scanlines as RGB and converts them to
            // YCbCr itself.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            // The white point's x moves by page / 1000, for example 0.3137 on page 1.
            SetRationals(tif, TIFFTAG_WHITEPOINT, {0.3127 + page / 1000.0, 0.329});
            SetRationals(tif, TIFFTAG_PRIMARYCHROMATICITIES,
                         {0.64, 0.33, 0.3, 0.6, 0.15, 0.06 + page / 100.0});
            TIFFSetField(tif, TIFFTAG_COPYRIGHT,
                         QStringLiteral("Folioshear page %1").arg(page).toLatin1().constData());
        }
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    }
    // XResolution is 300 + page, so LibtiffTags reads a different value on each page.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0 + page);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    QByteArray row(bytesPerRow, '\0');
    for (int y = 0; y < side; ++y) {
        // For example x = 1, y = 1 on page 0 gives 7 + 13 = 20; the page term makes the chunks of
        // different pages differ.
        for (int x = 0; x < bytesPerRow; ++x) row[x] = char((x * 7 + y * 13 + page * 31) & 0xff);
        // TIFFWriteScanline returns 1 on success.
        QVERIFY(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1);
    }
}

// The order matters: the EXIF and GPS directories come first because they leave a new main
// directory behind; then the tags, the sub-directory pointers and the image follow, and
// TIFFWriteDirectory closes the page. With kSubIfd on page 0, a second directory follows as the
// SubIFD.
void WritePage(TIFF* tif, unsigned extras, int page) {
    // Both offsets stay 0 without kExifGps and are then never stored.
    uint64_t exif = 0, gps = 0;
    if (extras & kExifGps) {
        WriteExifAndGps(tif, page, exif, gps);
        // A failed QVERIFY only returns from the helper, so the failure is checked here before
        // anything else is written.
        if (QTest::currentTestFailed()) return;
    }
    if (extras & kIccXmp) {
        // One profile on every page, a packet of its own on each.
        QByteArray profile(4096, '\0');
        // The profile is a fixed pattern; for example byte 1 is 37. It is identical on every page.
        for (int i = 0; i < profile.size(); ++i) profile[i] = char(i * 37 % 251);
        QVERIFY(TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data()));
        const QByteArray xmp =
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><page>" + QByteArray::number(page) + "</page>";
        QVERIFY(TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData()));
    }
    if (extras & kGeoTiff) {
        // Registration has to come before TIFFSetField can accept these numbers.
        RegisterTag(tif, 33550, TIFF_DOUBLE, "ModelPixelScaleTag");
        RegisterTag(tif, 33922, TIFF_DOUBLE, "ModelTiepointTag");
        RegisterTag(tif, 34264, TIFF_DOUBLE, "ModelTransformationTag");
        RegisterTag(tif, 34735, TIFF_SHORT, "GeoKeyDirectoryTag");
        RegisterTag(tif, 34736, TIFF_DOUBLE, "GeoDoubleParamsTag");
        RegisterTag(tif, 34737, TIFF_ASCII, "GeoAsciiParamsTag");
        const double scale[] = {0.5 + page, 0.5, 0};
        QVERIFY(TIFFSetField(tif, 33550, uint32_t(3), scale));
        const double tiepoint[] = {0, 0, 0, 440720.0 + page, 3751320.0, 0};
        QVERIFY(TIFFSetField(tif, 33922, uint32_t(6), tiepoint));
        double transform[16] = {};
        // Entries 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix, get 1 + page; the rest are 0.
        for (int i = 0; i < 16; ++i) transform[i] = i % 5 == 0 ? 1.0 + page : 0.0;
        QVERIFY(TIFFSetField(tif, 34264, uint32_t(16), transform));
        // Sixteen shorts, two of which depend on the page, so the key directory differs between
        // pages.
        const uint16_t keys[] = {1,    1, 0, 3, 1024, 0, 1, uint16_t(1 + page),
                                 1025, 0, 1, 1, 3072, 0, 1, uint16_t(32633 + page)};
        QVERIFY(TIFFSetField(tif, 34735, uint32_t(16), keys));
        const double doubles[] = {6378137.0 + page};
        QVERIFY(TIFFSetField(tif, 34736, uint32_t(1), doubles));
        const QByteArray ascii = "WGS 84 / UTM zone " + QByteArray::number(33 + page) + "N|";
        // The count includes the terminating NUL.
        QVERIFY(TIFFSetField(tif, 34737, uint32_t(ascii.size() + 1), ascii.constData()));
    }
    if (extras & kPrivate) {
        RegisterTag(tif, 65000, TIFF_LONG, "Private longs");
        RegisterTag(tif, 65001, TIFF_ASCII, "Private text");
        RegisterTag(tif, 65002, TIFF_RATIONAL, "Private rationals");
        QList<uint32_t> longs;
        // Page 0 gets 3 longs and page 1 gets 4.
        for (int i = 0; i < 3 + page; ++i) longs.append(uint32_t(100000 * page + i));
        QVERIFY(TIFFSetField(tif, 65000, uint32_t(longs.size()), longs.constData()));
        const QByteArray text = "private note " + QByteArray::number(page);
        QVERIFY(TIFFSetField(tif, 65001, uint32_t(text.size() + 1), text.constData()));
        const float rationals[] = {1.0f / 3.0f, 2.5f + float(page)};
        QVERIFY(TIFFSetField(tif, 65002, uint32_t(2), rationals));
    }
    if (extras & kTwoPartCopyright) {
        // libtiff writes a Copyright as one string; the two-part form is written under a tag
        // of its own and renumbered afterwards.
        RegisterTag(tif, kCopyrightStandIn, TIFF_ASCII, "Copyright stand-in");
        // Appending the char puts a NUL between the two strings, and the count adds the final NUL,
        // so the entry holds two terminated strings.
        const QByteArray parts = "Photographer " + QByteArray::number(page) + '\0' + "Editor";
        QVERIFY(
            TIFFSetField(tif, kCopyrightStandIn, uint32_t(parts.size() + 1), parts.constData()));
    }
    if (extras & kExifGps) {
        // The pointers are set on the main directory that WriteExifAndGps opened, using the
        // offsets its custom writes returned.
        QVERIFY(TIFFSetField(tif, TIFFTAG_EXIFIFD, exif));
        QVERIFY(TIFFSetField(tif, TIFFTAG_GPSIFD, gps));
    }
    // Only page 0 gets a SubIFD, so the later pages check that nothing extra appears.
    const bool withSubIfd = (extras & kSubIfd) && page == 0;
    if (withSubIfd) {
        const uint64_t offsets[1] = {0};
        // A single zero offset makes libtiff reserve one sub-directory slot, which the next
        // directory written fills.
        QVERIFY(TIFFSetField(tif, TIFFTAG_SUBIFD, 1, offsets));
    }
    WriteImage(tif, extras, page, kSide);
    if (QTest::currentTestFailed()) return;
    // Writes the main directory; with a SubIFD reserved, the next write below becomes that
    // sub-directory and not a new page.
    QVERIFY(TIFFWriteDirectory(tif));
    if (withSubIfd) {
        // The reduced image uses the same format flags at half the side, 8 by 8, and is marked as
        // a reduced image.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        WriteImage(tif, extras & ~kSubIfd, page, kSide / 2);
        if (QTest::currentTestFailed()) return;
        QVERIFY(TIFFWriteDirectory(tif));
    }
}

// The mode picks the form of the file: "w" gives classic little-endian, "w8" BigTIFF and "wb"
// big-endian. The loop stops after the first failed page.
void WriteFixture(const QString& path, const QByteArray& mode, unsigned extras, int pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), mode.constData());
    QVERIFY(tif);
    for (int page = 0; page < pages && !QTest::currentTestFailed(); ++page)
        WritePage(tif, extras, page);
    TIFFClose(tif);
}

// ---------------------------------------------------------------------------------------------
// A directory read byte by byte, independently of the code under test.

struct RawTag {
    // The TIFF field type as stored in the entry.
    int type = 0;
    quint64 count = 0;
    QByteArray bytes;  // the value as the file stores it
    // This is where the entry starts, which lets RenumberTag patch the tag number and Pointer read
    // the value field.
    qsizetype at = 0;  // where the entry starts
};

// ok is false for offset 0 or a directory the reader rejects; next is 0 on the last directory.
struct RawDir {
    bool ok = false;
    QMap<int, RawTag> tags;
    quint64 next = 0;
};

// Gives an empty array when the file cannot be opened.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A whole file, read through the tests' own TIFF reader.
struct RawTiff {
    // data is declared before reader because reader is built from data, and members are
    // initialised in declaration order.
    const QByteArray data;
    const test::TiffReader reader;
    const bool bigEndian;

    explicit RawTiff(const QString& path)
        : data(ReadFile(path)), reader(data), bigEndian(reader.bigEndian()) {}
    RawTiff(const RawTiff&) = delete;
    RawTiff& operator=(const RawTiff&) = delete;

    quint64 First() const { return reader.First(); }
    // Turns each entry into a RawTag keyed by tag number, then reads the pointer to the next
    // directory.
    RawDir Read(quint64 offset) const {
        RawDir dir;
        std::vector<test::TiffReader::Entry> entries;
        if (offset == 0 || !reader.Directory(offset, entries)) return dir;
        const int countSize = reader.bigTiff() ? 8 : 2, entrySize = reader.bigTiff() ? 20 : 12,
                  wordSize = reader.bigTiff() ? 8 : 4;
        for (const test::TiffReader::Entry& e : entries) {
            RawTag tag;
            // The value field sits after 2 bytes of tag, 2 of type and a count word; for example
            // in a classic file a value field at byte 22 gives an entry start of 22 - 4 - 4 = 14.
            tag.at = qsizetype(e.fieldAt) - 4 - wordSize;
            tag.type = e.type;
            tag.count = e.count;
            uint64_t at = 0, bytes = 0;
            // The value is found whether it is stored inline or elsewhere; if the reader cannot
            // locate it, bytes stays empty.
            if (reader.Where(e, at, bytes)) tag.bytes = data.mid(qsizetype(at), qsizetype(bytes));
            dir.tags.insert(e.tag, tag);
        }
        // The next pointer follows the count and the entries; for example a classic directory at 8
        // with 10 entries has it at 8 + 2 + 120 = 130.
        dir.next = reader.Number(offset + countSize + entries.size() * entrySize, wordSize);
        dir.ok = true;
        return dir;
    }
    // Reads the value field of a single-count entry as an offset; an absent tag defaults to count
    // 0 and gives 0, which Read then turns into a directory with ok false.
    quint64 Pointer(const RawDir& dir, int tag) const {
        const RawTag t = dir.tags.value(tag);
        const int wordSize = reader.bigTiff() ? 8 : 4;
        return t.count == 1 ? reader.Number(quint64(t.at) + 4 + wordSize, wordSize) : 0;
    }
};

// Compares two values read from files of the same byte order; a RATIONAL counts as equal when
// it is the same number in single precision, the precision libtiff keeps them in.
bool SameRawValue(const RawTiff& a, const RawTag& x, const RawTiff& b, const RawTag& y) {
    // A different type or count never compares equal.
    if (x.type != y.type || x.count != y.count) return false;
    // Other types are compared byte for byte, which is why both files must share a byte order.
    if (x.type != TIFF_RATIONAL && x.type != TIFF_SRATIONAL) return x.bytes == y.bytes;
    auto number = [](const RawTiff& file, const QByteArray& bytes, int at) {
        quint32 v;
        std::memcpy(&v, bytes.constData() + at, 4);
        return file.bigEndian ? qFromBigEndian(v) : qFromLittleEndian(v);
    };
    // Each rational is 8 bytes, a numerator and a denominator; their quotient is rounded to float,
    // so differently reduced pairs for the same float value compare equal.
    for (int i = 0; i + 8 <= x.bytes.size(); i += 8) {
        const float p = float(double(number(a, x.bytes, i)) / number(a, x.bytes, i + 4));
        const float q = float(double(number(b, y.bytes, i)) / number(b, y.bytes, i + 4));
        if (p != q) return false;
    }
    return true;
}

// Tags whose values legitimately differ between an input page and its page file.
bool PointsIntoFile(int tag) {
    // These tags are only checked for presence, since their values are offsets or sizes within
    // each file's own layout.
    return tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
           tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS || tag == TIFFTAG_EXIFIFD ||
           tag == TIFFTAG_GPSIFD || tag == TIFFTAG_SUBIFD;
}

// Reads the still-compressed strips or tiles of the file's first directory, so the image data can
// be compared exactly without decoding. The list is empty if the file does not open or has no byte
// counts, and an unreadable chunk is recorded as fixed text.
QList<QByteArray> RawChunks(const QString& path) {
    QList<QByteArray> chunks;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return chunks;
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* sizes = nullptr;
    // libtiff hands the byte counts back as a uint64 array that it owns.
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes);
    // The null check on sizes ends the loop at once when the byte counts are absent.
    for (uint32_t i = 0; i < n && sizes; ++i) {
        QByteArray chunk(qsizetype(sizes[i]), '\0');
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, chunk.data(), tmsize_t(sizes[i]))
                                   : TIFFReadRawStrip(tif, i, chunk.data(), tmsize_t(sizes[i]));
        chunks.append(got < 0 ? QByteArray("unreadable") : chunk);
    }
    TIFFClose(tif);
    return chunks;
}

// What libtiff itself reads of the descriptive tags of the page whose directory lies at
// offset: each tag it finds, as text. The oracle for both a page left alone and a page
// rewritten.
QMap<int, QByteArray> LibtiffTags(const QString& path, quint64 offset) {
    QMap<int, QByteArray> tags;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return tags;
    // TIFFSetSubDirectory goes to the directory at any offset, which lets a page of the input be
    // read by the offset recorded for it; on failure the map stays empty.
    if (!TIFFSetSubDirectory(tif, offset)) {
        TIFFClose(tif);
        return tags;
    }
    // Turns a float list into space-separated text, so the comparison covers the precision libtiff
    // returns.
    auto floats = [](const float* values, int n) {
        QByteArray text;
        for (int i = 0; i < n; ++i) text += QByteArray::number(double(values[i])) + ' ';
        return text;
    };
    float f = 0;
    uint16_t a = 0, b = 0;
    uint32_t count = 0;
    const void* bytes = nullptr;
    const char* text = nullptr;
    float* list = nullptr;
    for (int tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}) {
        if (TIFFGetField(tif, tag, &f)) tags[tag] = QByteArray::number(double(f));
    }
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &a))
        tags[TIFFTAG_RESOLUTIONUNIT] = QByteArray::number(a);
    // PageNumber is read as two shorts and kept as "a/b".
    if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &a, &b))
        tags[TIFFTAG_PAGENUMBER] = QByteArray::number(a) + '/' + QByteArray::number(b);
    if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &list)) tags[TIFFTAG_WHITEPOINT] = floats(list, 2);
    if (TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &list))
        tags[TIFFTAG_PRIMARYCHROMATICITIES] = floats(list, 6);
    for (int tag : {TIFFTAG_COPYRIGHT, TIFFTAG_ARTIST, TIFFTAG_DOCUMENTNAME}) {
        if (TIFFGetField(tif, tag, &text)) tags[tag] = text;
    }
    for (int tag : {TIFFTAG_ICCPROFILE, TIFFTAG_XMLPACKET}) {
        // The bytes are copied into the map before TIFFClose releases libtiff's storage.
        if (TIFFGetField(tif, tag, &count, &bytes))
            tags[tag] = QByteArray(static_cast<const char*>(bytes), qsizetype(count));
    }
    TIFFClose(tif);
    return tags;
}

// Gives every entry `from` of the file's page directories the number `to`.
void RenumberTag(const QString& path, int from, int to) {
    // The patch goes into a copy of the file's bytes; the walk follows only the chain of top-level
    // directories through next, so sub-directories are not renumbered.
    const RawTiff file(path);
    QByteArray data = file.data;
    int renumbered = 0;
    for (quint64 at = file.First(); at != 0;) {
        const RawDir dir = file.Read(at);
        QVERIFY(dir.ok);
        if (dir.tags.contains(from)) {
            const qsizetype entry = dir.tags.value(from).at;
            // The tag number is the entry's first two bytes, written in the file's byte order; for
            // example 65100 is 0xFE4C, so a little-endian file gets 0x4C and then 0xFE.
            data[entry] = char(file.bigEndian ? to >> 8 : to & 0xff);
            data[entry + 1] = char(file.bigEndian ? to & 0xff : to >> 8);
            ++renumbered;
        }
        at = dir.next;
    }
    // Fails when no directory carried the tag, so a fixture without it cannot pass unnoticed.
    QVERIFY(renumbered > 0);
    QFile out(path);
    // Writes all the patched bytes over the file in place.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(data), data.size());
}

}  // namespace

// Checks that RestorePageTags restores dropped tags across byte orders, TIFF forms, compressions
// and sub-directories, and that a failed rewrite leaves a page unchanged.
class TestTagRestore : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The fixtures' private tags make libtiff warn on every read in this program.
        TIFFSetWarningHandler(nullptr);
        // Ends the whole run early when tiffsplit is not on the PATH.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("tiffsplit")).isEmpty(),
                 "tiffsplit (libtiff-tools) must be installed");
    }

    // Each row gives the write mode, the extras, the page count, a tag excluded from the checks
    // together with the text notKept should report for it, and whether the cut pages are made
    // unopenable. Every row here has namedTag 0, so no tag is excluded and notKept must be empty.
    void restoresWhatTheToolDropped_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<unsigned>("extras");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("named");  // what notKept says on the pages with namedTag
        QTest::addColumn<int>("namedTag");
        QTest::addColumn<bool>("unopenablePages");

        const unsigned everything = kIccXmp | kExifGps | kGeoTiff | kPrivate | kChromaticities;
        QTest::newRow("ICC profile shared by every page, XMP of each page")
            << QByteArray("w") << unsigned(kIccXmp) << 3 << QString() << 0 << false;
        QTest::newRow("EXIF and GPS directories of each page")
            << QByteArray("w") << unsigned(kExifGps) << 3 << QString() << 0 << false;
        QTest::newRow("GeoTIFF scale, tiepoint, transformation, keys, doubles and text")
            << QByteArray("w") << unsigned(kGeoTiff) << 2 << QString() << 0 << false;
        QTest::newRow("private tags: LONG array, ASCII, RATIONAL pair")
            << QByteArray("w") << unsigned(kPrivate) << 2 << QString() << 0 << false;
        QTest::newRow("PrimaryChromaticities, WhitePoint and Copyright on LZW RGB pages")
            << QByteArray("w") << unsigned(kChromaticities) << 2 << QString() << 0 << false;
        QTest::newRow("JPEG YCbCr pages: YCbCrSubsampling and ReferenceBlackWhite")
            << QByteArray("w") << unsigned(kJpegYCbCr) << 2 << QString() << 0 << false;
        // "w8" makes libtiff write BigTIFF, with 20-byte entries and 8-byte offsets.
        QTest::newRow("BigTIFF input with every kind of tag")
            << QByteArray("w8") << everything << 2 << QString() << 0 << false;
        // "wb" makes libtiff write a big-endian file.
        QTest::newRow("big-endian input with every kind of tag")
            << QByteArray("wb") << everything << 2 << QString() << 0 << false;
        QTest::newRow("Group 4 fax pages lose nothing and are not opened for writing")
            << QByteArray("w") << unsigned(kGroup4) << 3 << QString() << 0 << false;
        QTest::newRow("a reduced-resolution SubIFD comes back, its image copied raw")
            << QByteArray("w") << unsigned(kSubIfd | kPrivate) << 2 << QString() << 0 << false;
        QTest::newRow("a Copyright in two parts, cut to one by the tool, comes back whole")
            << QByteArray("w") << unsigned(kTwoPartCopyright | kPrivate) << 2 << QString() << 0
            << false;
        // After the cut, each page's StripOffsets entry is given the number 65100, so libtiff can
        // no longer open it; the restore must report an error and leave the bytes alone.
        QTest::newRow("a page libtiff cannot open is reported and left as it was")
            << QByteArray("w") << unsigned(kPrivate | kIccXmp) << 2 << QString() << 0 << true;
    }

    void restoresWhatTheToolDropped() {
        QFETCH(QByteArray, mode);
        QFETCH(unsigned, extras);
        QFETCH(int, pages);
        QFETCH(QString, named);
        QFETCH(int, namedTag);
        QFETCH(bool, unopenablePages);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString input = dir.filePath(QStringLiteral("input.tif"));
        // The fixture is written fresh into a temporary folder for each row.
        WriteFixture(input, mode, extras, pages);
        if (QTest::currentTestFailed()) return;
        if (extras & kTwoPartCopyright) RenumberTag(input, kCopyrightStandIn, TIFFTAG_COPYRIGHT);
        if (QTest::currentTestFailed()) return;

        // The tool cuts the pages into a private folder; a copy of each is kept to compare.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("pages")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tool")));
        // The pages go into their own folder so that, after the restore, the folder can be checked
        // for leftover files.
        const test::ToolCut cut =
            test::CutWithTool(input, QStringLiteral("page"), dir.filePath(QStringLiteral("pages")));
        QCOMPARE(cut.exitCode, 0);
        QCOMPARE(cut.pages.size(), pages);
        const QDir pageFolder(dir.filePath(QStringLiteral("pages")));
        QStringList names, pagePaths, toolPaths;
        for (const QString& page : cut.pages) {
            names.append(QFileInfo(page).fileName());
            pagePaths.append(page);
            // The copy in the tool folder is the page as the tool left it, the baseline for every
            // later comparison.
            toolPaths.append(dir.filePath(QStringLiteral("tool/") + names.back()));
            // The renumbering happens before the copy, so the baseline carries it as well and the
            // byte comparison holds.
            if (unopenablePages) RenumberTag(pagePaths.back(), TIFFTAG_STRIPOFFSETS, 65100);
            QVERIFY(QFile::copy(pagePaths.back(), toolPaths.back()));
        }
        // Each page dated long ago: any write to it dates it now.
        const timespec longAgo[2] = {{946684800, 0}, {946684800, 0}};
        // The inode is recorded to check later that the page was written in place and not replaced
        // by a new file, whether it was rewritten or not.
        QMap<QString, ino_t> inodes;
        for (const QString& path : pagePaths) {
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), longAgo, 0), 0);
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            inodes[path] = info.st_ino;
        }

        // Each page is compared with its own input page.
        QList<RestoreOutcome> outcomes;
        QList<quint64> inputOffsets;
        // One InputDoor over the input serves every RestorePageTags call.
        tiff::InputDoor raw = tiff::InputDoor::Open(input);
        QVERIFY(raw.ok());
        TIFF* in = TIFFOpen(QFile::encodeName(input).constData(), "r");
        QVERIFY(in);
        // Walks the input's top-level directories with libtiff and pairs directory i with cut page
        // i; sub-directories are not visited, so the SubIFD row still counts two pages.
        do {
            inputOffsets.append(TIFFCurrentDirOffset(in));
            // Directories beyond the number of cut pages are still recorded but not restored, and
            // the counts are checked just below.
            if (outcomes.size() < pagePaths.size()) {
                outcomes.append(
                    RestorePageTags(raw, inputOffsets.back(), pagePaths.at(outcomes.size())));
            }
        } while (TIFFReadDirectory(in));
        TIFFClose(in);
        QCOMPARE(outcomes.size(), pages);
        QCOMPARE(inputOffsets.size(), pages);
        // The pages folder must hold exactly the cut pages, with no temporary or hidden files left
        // over.
        QCOMPARE(pageFolder.entryList(QDir::Files | QDir::Hidden, QDir::Name), names);

        const RawTiff original(input);
        for (int page = 0; page < pages; ++page) {
            const RestoreOutcome& outcome = outcomes.at(page);
            const QString& path = pagePaths.at(page);
            const QByteArray toolBytes = ReadFile(toolPaths.at(page));
            // An unopenable page must report an error, must not be rewritten, and must keep the
            // baseline bytes.
            if (unopenablePages) {
                QVERIFY2(!outcome.error.isEmpty(), qPrintable(names.at(page)));
                QVERIFY(!outcome.rewritten);
                QCOMPARE(ReadFile(path), toolBytes);
                continue;
            }
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));

            // Both the tool's copy and the restored page are read through the independent reader.
            const RawTiff before(toolPaths.at(page));
            const RawTiff after(path);
            const RawDir source = original.Read(inputOffsets.at(page));
            const RawDir cut = before.Read(before.First());
            const RawDir restored = after.Read(after.First());
            QVERIFY(source.ok && cut.ok && restored.ok);
            // The first four bytes, the byte order and the TIFF form, must match the baseline.
            QCOMPARE(after.data.left(4), before.data.left(4));  // byte order and TIFF form
            // The restored page must stay a single directory.
            QCOMPARE(restored.next, quint64(0));
            // The compressed image data must come out identical to what the tool wrote.
            QCOMPARE(RawChunks(path), RawChunks(toolPaths.at(page)));

            // Tags the tool dropped, and tags it kept with another value.
            int lost = 0;
            // lost counts the input tags the tool either dropped or kept with another value;
            // pointer tags only count when they are missing.
            for (auto it = source.tags.cbegin(); it != source.tags.cend(); ++it) {
                if (it.key() == namedTag) continue;
                if (!cut.tags.contains(it.key()) ||
                    (!PointsIntoFile(it.key()) &&
                     !SameRawValue(original, it.value(), before, cut.tags.value(it.key())))) {
                    ++lost;
                }
            }
            // A page that lacks nothing is left alone: the same file, never written to.
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            // The inode is unchanged in both branches, so even a rewritten page stays the same
            // file.
            QCOMPARE(info.st_ino, inodes.value(path));
            // lost decides which outcome is expected; for example the Group 4 row is expected to
            // lose nothing and be left alone.
            if (lost == 0) {
                QVERIFY(!outcome.rewritten);
                QVERIFY(outcome.leftAlone);
                QCOMPARE(info.st_mtim.tv_sec, longAgo[1].tv_sec);
                QCOMPARE(ReadFile(path), toolBytes);
            } else {
                QVERIFY(outcome.rewritten);
                QVERIFY(!outcome.leftAlone);
                QVERIFY(info.st_mtim.tv_sec != longAgo[1].tv_sec);
                // The restore must report exactly as many tags as this independent count found.
                QCOMPARE(outcome.restoredTags, lost);
            }
            // The restore's own check must have covered the whole page in both branches.
            QVERIFY(outcome.check.whole);
            // libtiff reads on the page what it reads on the input page, in both cases.
            const QMap<int, QByteArray> expected = LibtiffTags(input, inputOffsets.at(page));
            // Group 4 and chromaticity pages must give libtiff something to read, so the
            // comparison below cannot pass on two empty maps.
            QVERIFY(!expected.isEmpty() || !(extras & (kGroup4 | kChromaticities)));
            QCOMPARE(LibtiffTags(path, after.First()), expected);

            // The named tag is only expected in notKept on pages whose input directory carries it.
            const bool expectNamed = namedTag != 0 && source.tags.contains(namedTag);
            QCOMPARE(outcome.notKept, expectNamed ? QStringList{named} : QStringList());

            // Every input tag must be on the restored page; all except the pointer tags must hold
            // the same value.
            for (auto it = source.tags.cbegin(); it != source.tags.cend(); ++it) {
                if (it.key() == namedTag) continue;
                QVERIFY2(
                    restored.tags.contains(it.key()),
                    qPrintable(QStringLiteral("page %1 lacks tag %2").arg(page).arg(it.key())));
                if (PointsIntoFile(it.key())) continue;
                QVERIFY2(SameRawValue(original, it.value(), after, restored.tags.value(it.key())),
                         qPrintable(QStringLiteral("page %1 tag %2").arg(page).arg(it.key())));
            }
            // The EXIF and GPS pointers are followed in each file, and the sub-directories must
            // have the same tags with the same values.
            for (int pointer : {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD}) {
                if (!source.tags.contains(pointer)) continue;
                const RawDir from = original.Read(original.Pointer(source, pointer));
                const RawDir to = after.Read(after.Pointer(restored, pointer));
                QVERIFY(from.ok && to.ok);
                QCOMPARE(to.tags.keys(), from.tags.keys());
                for (auto it = from.tags.cbegin(); it != from.tags.cend(); ++it) {
                    QVERIFY2(SameRawValue(original, it.value(), after, to.tags.value(it.key())),
                             qPrintable(QStringLiteral("page %1 sub-directory tag %2")
                                            .arg(page)
                                            .arg(it.key())));
                }
            }
        }
    }

    // A rewrite that fails part way (here the disk fills up while the colour profile is
    // appended) puts the page back exactly as the tool wrote it.
    void aFailedRewriteLeavesThePageAsItWas() {
        // Mounting a file system needs root, so the test is skipped for other users.
        if (::geteuid() != 0) QSKIP("needs root to mount a small file system for a full disk");
        QTemporaryDir work;
        const QString input = work.filePath(QStringLiteral("in.tif"));
        {
            TIFF* tif = TIFFOpen(QFile::encodeName(input).constData(), "w");
            QVERIFY(tif);
            // The 256 KiB profile is larger than the whole 128k file system, so appending it there
            // cannot succeed.
            const QByteArray profile(256 * 1024, '\x5a');
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.constData());
            unsigned char row[kSide] = {};
            for (int y = 0; y < kSide; ++y) TIFFWriteScanline(tif, row, y, 0);
            TIFFClose(tif);
        }
        // The prefix p makes the first page paaa.tif, the file copied onto the small file system
        // below.
        QCOMPARE(test::CutWithTool(input, QStringLiteral("p"), work.path()).exitCode, 0);

        const QString disk = work.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=128k"), QStringLiteral("tmpfs"), disk});
        // If the mount fails, the test is skipped and the error output is shown.
        if (!mount.waitForFinished(-1) || mount.exitCode() != 0) {
            QSKIP(qPrintable(QStringLiteral("cannot mount a small file system: ") +
                             QString::fromLocal8Bit(mount.readAllStandardError())));
        }
        // The scope guard unmounts on every way out of the test, including failed checks.
        const auto unmount =
            qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {disk}); });
        const QString page = disk + QStringLiteral("/paaa.tif");
        // The page sits on the small file system, so the rewrite has to happen there.
        QVERIFY(QFile::copy(work.filePath(QStringLiteral("paaa.tif")), page));
        {
            // Fill the disk: the profile can no longer be appended.
            QFile filler(disk + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, '\0');
            // Writes 4096-byte blocks until a write or flush falls short, which leaves the disk
            // full.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        const QByteArray before = ReadFile(page);
        tiff::InputDoor raw = tiff::InputDoor::Open(input);
        QVERIFY(raw.ok());
        // firstDirectory is the offset of the input's only page.
        const RestoreOutcome outcome = RestorePageTags(raw, raw.file().firstDirectory(), page);
        QVERIFY(!outcome.rewritten);
        QVERIFY(!outcome.error.isEmpty());
        // After the failure, the page must hold exactly the bytes it held before the call.
        QCOMPARE(ReadFile(page), before);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestTagRestore)
#include "test_tagrestore.moc"
