#include <tiffio.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "core/cancel.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/rawfile.h"
#include "support/oldjpeg.h"
#include "support/rawtiff.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using test::OldJpegLayout;
using test::OldJpegPage;
using test::RawTag;
using test::RawTiffBuilder;

Q_DECLARE_METATYPE(std::vector<OldJpegPage>)
// Changes a page's entries (the builder appends their values).
using Shape = std::function<void(RawTiffBuilder&, std::vector<RawTag>&)>;
Q_DECLARE_METATYPE(Shape)

namespace {

OldJpegPage Page(OldJpegLayout layout, int strips, bool colour, int seed, int width = 64,
                 int height = 48) {
    OldJpegPage page;
    page.layout = layout;
    page.strips = strips;
    page.colour = colour;
    page.seed = seed;
    page.width = width;
    page.height = height;
    return page;
}

// The mean difference of two RGBA images of one size, per channel.
double MeanDifference(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty()) return 1e9;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    return sum / double(a.size());
}

// The JPEG stream's pixels as Qt's own reader decodes them, in libtiff's RGBA layout (ABGR
// words, bottom row first).
QByteArray QtRgba(const QByteArray& stream) {
    QImage image;
    if (!image.loadFromData(stream, "JPG")) return {};
    image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray out(qsizetype(image.width()) * image.height() * 4, '\0');
    uchar* p = reinterpret_cast<uchar*>(out.data());
    for (int y = image.height() - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            *p++ = uchar(qRed(row[x]));
            *p++ = uchar(qGreen(row[x]));
            *p++ = uchar(qBlue(row[x]));
            *p++ = 255;
        }
    }
    return out;
}

// What a fixture's pages carry besides the image.
enum Extra : unsigned {
    kNoExtra = 0,
    kExif = 1u << 0,        // an EXIF directory with an Interoperability directory inside
    kShared = 1u << 1,      // 600 private tags that all name one value of 64 KiB
    kLong8 = 1u << 2,       // a private LONG8 value (only a BigTIFF page holds it)
    kUnknownIfd = 1u << 3,  // a private tag of type IFD: nothing the program can rebuild
};

// Writes the pages, each with the extras.
bool WriteFixture(const QString& path, const std::vector<OldJpegPage>& pages, unsigned extras,
                  bool bigEndian, bool bigTiff) {
    RawTiffBuilder b(bigEndian, bigTiff);
    for (const OldJpegPage& page : pages) {
        std::vector<RawTag> entries = test::OldJpegEntries(b, page);
        if (entries.empty()) return false;
        if (extras & kExif) {
            const QByteArray comment = QByteArray("ASCII\0\0\0", 8) + "scanned by hand";
            const uint64_t interop =
                b.Directory({b.Text(1, "R98"), b.Tag(2, TIFF_UNDEFINED, 4, "0100")});
            const uint64_t exif = b.Directory({
                b.Tag(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, 1,
                      b.Rationals({1, 60 + uint32_t(page.seed)})),
                b.Tag(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, 4, "0231"),
                b.Text(EXIFTAG_DATETIMEORIGINAL,
                       "1998:05:0" + QByteArray::number(page.seed % 9) + " 10:00:00"),
                b.Tag(EXIFTAG_USERCOMMENT, TIFF_UNDEFINED, uint64_t(comment.size()), comment),
                b.Pointing(40965, TIFF_LONG, 1, interop),
            });
            entries.push_back(b.Pointing(TIFFTAG_EXIFIFD, TIFF_LONG, 1, exif));
        }
        if (extras & kShared) {
            QByteArray big(64 * 1024, '\0');
            for (int i = 0; i < big.size(); ++i) big[i] = char(i * 13 + page.seed);
            const uint64_t at = b.Append(big);
            for (uint16_t k = 0; k < 600; ++k)
                entries.push_back(
                    b.Pointing(uint16_t(50000 + k), TIFF_UNDEFINED, uint64_t(big.size()), at));
        }
        if (extras & kLong8)
            entries.push_back(
                b.Tag(65100, TIFF_LONG8, 2, b.Number(7, 8) + b.Number(1ull << 40, 8)));
        if (extras & kUnknownIfd) entries.push_back(b.Pointing(65200, TIFF_IFD, 1, 8));
        entries.push_back(b.Tag(65000, TIFF_UNDEFINED, 40, QByteArray(40, char(page.seed))));
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
        b.Chain(b.Directory(entries));
    }
    return b.Save(path);
}

// The offsets of a file's directories, as libtiff walks them.
std::vector<uint64_t> DirectoryOffsets(const QString& path) {
    std::vector<uint64_t> offsets;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return offsets;
    do {
        offsets.push_back(TIFFCurrentDirOffset(tif));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return offsets;
}

// Tags whose values are offsets into their file: they differ between the input and the page.
bool IsOffsetTag(int tag) {
    switch (tag) {
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS:
        case TIFFTAG_FREEOFFSETS:
        case TIFFTAG_SUBIFD:
        case TIFFTAG_JPEGIFOFFSET:
        case TIFFTAG_JPEGQTABLES:
        case TIFFTAG_JPEGDCTABLES:
        case TIFFTAG_JPEGACTABLES:
        case TIFFTAG_EXIFIFD:
        case TIFFTAG_GPSIFD:
        case 40965:
            return true;
        default:
            return false;
    }
}

// The entries of the directory at offset as tiffdump prints them, one a line, with their
// tag numbers; the lines of offset tags say only which tag they are.
QMap<int, QString> DumpedEntries(const QString& path, uint64_t offset) {
    QProcess dump;
    dump.start(QStringLiteral("tiffdump"), {QStringLiteral("-o"), QString::number(offset), path});
    dump.waitForFinished(-1);
    QMap<int, QString> entries;
    bool inside = false;
    // "Name (273) LONG (4) ...", or for a tag tiffdump has no name for "65000 (0xfde8) ...".
    static const QRegularExpression kEntry(
        QStringLiteral("^(?:\\S+ \\((\\d+)\\)|(\\d+) \\(0x[0-9a-f]+\\)) \\S+ \\(\\d+\\) .*$"));
    for (const QString& line : QString::fromLatin1(dump.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("Directory "))) {
            if (inside) break;  // the next directory of the chain
            inside = true;
            continue;
        }
        const QRegularExpressionMatch m = kEntry.match(line);
        if (!inside || !m.hasMatch()) continue;
        const int tag = (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toInt();
        entries[tag] = IsOffsetTag(tag) ? QStringLiteral("offset") : line;
    }
    return entries;
}

// The bytes at [offset, offset + n) of a file.
QByteArray BytesAt(const QString& path, uint64_t offset, uint64_t n) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(offset))) return {};
    return file.read(qint64(n));
}

// The page's image data as libtiff finds it: each strip or tile, and the old-style JPEG
// stream and tables, read from the file where libtiff says they lie.
QList<QByteArray> ImageData(const QString& path, uint64_t directory) {
    QList<QByteArray> pieces;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return pieces;
    if (TIFFSetSubDirectory(tif, directory)) {
        const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (uint32_t i = 0; i < n; ++i)
            pieces.append(
                BytesAt(path, TIFFGetStrileOffset(tif, i), TIFFGetStrileByteCount(tif, i)));
        uint64_t jif = 0, jifBytes = 0;
        if (TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &jif) && jif) {
            TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &jifBytes);
            pieces.append("stream:" + BytesAt(path, jif, jifBytes));
        }
        for (uint32_t tag : {TIFFTAG_JPEGQTABLES, TIFFTAG_JPEGDCTABLES, TIFFTAG_JPEGACTABLES}) {
            uint32_t count = 0;
            const uint64_t* offsets = nullptr;
            if (!TIFFGetField(tif, tag, &count, &offsets)) continue;
            for (uint32_t k = 0; k < count; ++k) {
                uint64_t bytes = 64;
                if (tag != TIFFTAG_JPEGQTABLES) {
                    bytes = 16;
                    for (char c : BytesAt(path, offsets[k], 16)) bytes += uchar(c);
                }
                pieces.append("table:" + BytesAt(path, offsets[k], bytes));
            }
        }
    }
    TIFFClose(tif);
    return pieces;
}

bool IsBigTiffFile(const QString& path) {
    const QByteArray head = BytesAt(path, 0, 4);
    return head.size() == 4 && (head[2] == 43 || head[3] == 43);
}

}  // namespace

class TestPageCopy : public QObject {
    Q_OBJECT

  private slots:
    void fixtures_data() {
        QTest::addColumn<std::vector<OldJpegPage>>("pages");
        QTest::addColumn<bool>("bigEndian");
        QTest::newRow("colour, interchange stream, one strip")
            << std::vector{Page(OldJpegLayout::Interchange, 1, true, 1)} << false;
        QTest::newRow("colour, interchange stream, three strips")
            << std::vector{Page(OldJpegLayout::Interchange, 3, true, 2)} << false;
        QTest::newRow("grey, interchange stream, two strips")
            << std::vector{Page(OldJpegLayout::Interchange, 2, false, 3)} << false;
        // libtiff 4.5 decodes the first strip again for the second of a big-endian file: the
        // big-endian rows have one strip.
        QTest::newRow("grey, interchange stream, big-endian")
            << std::vector{Page(OldJpegLayout::Interchange, 1, false, 9)} << true;
        QTest::newRow("colour, the whole stream in one strip")
            << std::vector{Page(OldJpegLayout::WholeStream, 1, true, 4)} << false;
        QTest::newRow("colour, tables only, one strip")
            << std::vector{Page(OldJpegLayout::TablesOnly, 1, true, 5)} << false;
        QTest::newRow("colour, tables only, three strips")
            << std::vector{Page(OldJpegLayout::TablesOnly, 3, true, 6)} << false;
        QTest::newRow("colour, tables only, big-endian")
            << std::vector{Page(OldJpegLayout::TablesOnly, 1, true, 10)} << true;
        QTest::newRow("two pages, interchange and tables only")
            << std::vector{Page(OldJpegLayout::Interchange, 2, true, 7),
                           Page(OldJpegLayout::TablesOnly, 1, false, 8, 48, 32)}
            << false;
    }
    // The fixtures are what old scanners wrote: libtiff decodes each page to the picture Qt
    // decodes from the same JPEG stream, and the splitting tool gives no sound page of them.
    void fixtures() {
        QFETCH(std::vector<OldJpegPage>, pages);
        QFETCH(bool, bigEndian);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scan.tif"));
        QVERIFY(test::WriteOldJpegTiff(path, pages, bigEndian));
        for (size_t k = 0; k < pages.size(); ++k) {
            const test::JpegParts jpeg =
                test::MakeJpeg(pages[k].width, pages[k].height, pages[k].colour, pages[k].seed);
            const QByteArray decoded = test::DecodeRgba(path, int(k));
            QVERIFY2(!decoded.isEmpty(), "libtiff cannot decode the page");
            // libtiff scales the colour planes up by repeating samples, Qt by smoothing: a
            // little apart, where a strip decoded wrong is far apart.
            const double difference = MeanDifference(decoded, QtRgba(jpeg.stream));
            QVERIFY2(difference < 4, qPrintable(QString::number(difference)));
        }
        const QList<QByteArray> toolPages = test::ReferencePages(path);
        QTemporaryDir scratch;
        int sound = 0;
        for (int k = 0; k < toolPages.size(); ++k) {
            const QString page = scratch.filePath(QStringLiteral("p%1.tif").arg(k));
            QFile file(page);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(toolPages[k]);
            file.close();
            if (test::DecodeRgba(page) == test::DecodeRgba(path, k)) ++sound;
        }
        QCOMPARE(sound, 0);
    }

    void copiesThePageWhole_data() {
        QTest::addColumn<std::vector<OldJpegPage>>("pages");
        QTest::addColumn<unsigned>("extras");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("bigTiff");
        QTest::addColumn<bool>("pageBigTiff");
        QTest::addColumn<QStringList>("notKept");
        const QStringList none;
        QTest::newRow("interchange stream, one strip")
            << std::vector{Page(OldJpegLayout::Interchange, 1, true, 1)} << unsigned(kNoExtra)
            << false << false << false << none;
        QTest::newRow("interchange stream, three strips, EXIF with Interoperability")
            << std::vector{Page(OldJpegLayout::Interchange, 3, true, 2)} << unsigned(kExif) << false
            << false << false << none;
        QTest::newRow("the strip and the interchange stream one and the same bytes")
            << std::vector{Page(OldJpegLayout::WholeStream, 1, true, 3)} << unsigned(kExif) << false
            << false << false << none;
        QTest::newRow("tables only, three strips, big-endian")
            << std::vector{Page(OldJpegLayout::TablesOnly, 3, true, 4)} << unsigned(kExif) << true
            << false << false << none;
        QTest::newRow("tables only, grey, BigTIFF input that fits a classic page")
            << std::vector{Page(OldJpegLayout::TablesOnly, 2, false, 5)} << unsigned(kExif) << false
            << true << false << none;
        QTest::newRow("a LONG8 value: the page is BigTIFF")
            << std::vector{Page(OldJpegLayout::Interchange, 2, true, 6)} << unsigned(kLong8) << true
            << true << true << none;
        QTest::newRow("600 tags naming one value: it is copied once")
            << std::vector{Page(OldJpegLayout::Interchange, 1, false, 7)} << unsigned(kShared)
            << false << false << false << none;
        QTest::newRow("an IFD-typed private tag is left out and named")
            << std::vector{Page(OldJpegLayout::Interchange, 1, true, 8)} << unsigned(kUnknownIfd)
            << false << false << false << QStringList{QStringLiteral("Tag 65200")};
        QTest::newRow("two pages, each copied on its own")
            << std::vector{Page(OldJpegLayout::TablesOnly, 1, true, 9),
                           Page(OldJpegLayout::Interchange, 3, true, 10, 48, 64)}
            << unsigned(kExif) << false << false << false << none;
    }
    // Every page comes out with every tag of the input page bit for bit (as tiffdump reads
    // both), its strips, JPEG stream and tables byte for byte where libtiff finds them, the
    // same pixels as libtiff decodes from the input page, and no larger than the input.
    void copiesThePageWhole() {
        QFETCH(std::vector<OldJpegPage>, pages);
        QFETCH(unsigned, extras);
        QFETCH(bool, bigEndian);
        QFETCH(bool, bigTiff);
        QFETCH(bool, pageBigTiff);
        QFETCH(QStringList, notKept);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteFixture(path, pages, extras, bigEndian, bigTiff));
        const std::vector<uint64_t> directories = DirectoryOffsets(path);
        QCOMPARE(directories.size(), pages.size());
        tiff::InputDoor input = tiff::InputDoor::Open(path);
        QVERIFY(input.ok());
        for (size_t k = 0; k < pages.size(); ++k) {
            const QString page = dir.filePath(QStringLiteral("page%1.tif").arg(k));
            const PageCopyOutcome copied = CopyPageWhole(input, directories[k], page);
            QVERIFY2(copied.written, qPrintable(copied.error));
            QCOMPARE(copied.notKept.join(u','), notKept.join(u','));
            QCOMPARE(copied.reason,
                     QStringLiteral("old-style JPEG, which the splitting tool cannot write"));
            QCOMPARE(IsBigTiffFile(page), pageBigTiff);
            QCOMPARE(test::CountPages(page), 1);

            QMap<int, QString> want = DumpedEntries(path, directories[k]);
            for (const QString& name : notKept) want.remove(name.mid(4).toInt());
            QMap<int, QString> got = DumpedEntries(page, DirectoryOffsets(page).front());
            if (pageBigTiff != bigTiff) {
                // Offsets and byte counts change their width with the form; the rest not.
                for (auto* m : {&want, &got}) {
                    m->remove(TIFFTAG_STRIPBYTECOUNTS);
                    m->remove(TIFFTAG_JPEGIFBYTECOUNT);
                }
            }
            QVERIFY(want.contains(65000));
            QCOMPARE(got, want);
            if (extras & kExif) {
                uint64_t inExif = 0, pageExif = 0;
                TIFF* a = TIFFOpen(QFile::encodeName(path).constData(), "r");
                TIFF* b = TIFFOpen(QFile::encodeName(page).constData(), "r");
                QVERIFY(a && b);
                QVERIFY(TIFFSetSubDirectory(a, directories[k]));
                QVERIFY(TIFFGetField(a, TIFFTAG_EXIFIFD, &inExif));
                QVERIFY(TIFFGetField(b, TIFFTAG_EXIFIFD, &pageExif));
                TIFFClose(a);
                TIFFClose(b);
                const QMap<int, QString> exif = DumpedEntries(path, inExif);
                QCOMPARE(exif.size(), 5);
                QCOMPARE(DumpedEntries(page, pageExif), exif);
            }
            const QList<QByteArray> data = ImageData(path, directories[k]);
            QVERIFY(data.size() >= pages[k].strips);
            QCOMPARE(ImageData(page, DirectoryOffsets(page).front()), data);
            const QByteArray pixels = test::DecodeRgba(path, int(k));
            QVERIFY(!pixels.isEmpty());
            QCOMPARE(test::DecodeRgba(page), pixels);
            QVERIFY(QFileInfo(page).size() <= QFileInfo(path).size() + 16 * 1024);
        }
    }

    // Tiles and sub-images come the same way: a tiled page (any compression the tool may
    // have failed on) with a reduced-resolution sub-image, in a big-endian BigTIFF file.
    void copiesTilesAndSubImages() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tiled.tif"));
        RawTiffBuilder b(true, true);
        const uint64_t sub = b.Directory(b.GreyImage(12, 9, 3));
        QByteArray tiles[4];
        std::vector<uint64_t> at;
        for (int k = 0; k < 4; ++k) {
            tiles[k] = QByteArray(16 * 16, char(40 * k + 7));
            at.push_back(b.Append(tiles[k]));
        }
        const auto longs8 = [&](const std::vector<uint64_t>& v) {
            QByteArray out;
            for (uint64_t x : v) out += b.Number(x, 8);
            return out;
        };
        std::vector<RawTag> entries = {
            b.Long(TIFFTAG_IMAGEWIDTH, 32),
            b.Long(TIFFTAG_IMAGELENGTH, 30),
            b.Short(TIFFTAG_BITSPERSAMPLE, 8),
            b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
            b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
            b.Text(TIFFTAG_SOFTWARE, "tiled"),
            b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
            b.Short(TIFFTAG_TILEWIDTH, 16),
            b.Short(TIFFTAG_TILELENGTH, 16),
            b.Tag(TIFFTAG_TILEOFFSETS, TIFF_LONG8, 4, longs8(at)),
            b.Tag(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, 4, b.Longs({256, 256, 256, 256})),
            b.Pointing(TIFFTAG_SUBIFD, TIFF_IFD8, 1, sub),
            b.Tag(65000, TIFF_UNDEFINED, 40, QByteArray(40, 'p')),
        };
        b.SetFirst(b.Directory(entries));
        QVERIFY(b.Save(path));
        tiff::InputDoor input = tiff::InputDoor::Open(path);
        const QString page = dir.filePath(QStringLiteral("page.tif"));
        const PageCopyOutcome copied = CopyPageWhole(input, input.file().firstDirectory(), page);
        QVERIFY2(copied.written, qPrintable(copied.error));
        QCOMPARE(copied.notKept, QStringList());
        QCOMPARE(copied.reason, QString());
        QVERIFY(!IsBigTiffFile(page));  // it fits a classic page
        const uint64_t pageDir = DirectoryOffsets(page).front();
        QMap<int, QString> want = DumpedEntries(path, input.file().firstDirectory());
        QMap<int, QString> got = DumpedEntries(page, pageDir);
        want.remove(TIFFTAG_TILEBYTECOUNTS);  // LONG8 offsets became LONG: compared below
        got.remove(TIFFTAG_TILEBYTECOUNTS);
        QCOMPARE(got, want);
        QCOMPARE(ImageData(page, pageDir), ImageData(path, input.file().firstDirectory()));
        QCOMPARE(test::DecodeRgba(page), test::DecodeRgba(path));
        // The sub-image, read where the page's SubIFDs entry says.
        TIFF* tif = TIFFOpen(QFile::encodeName(page).constData(), "r");
        QVERIFY(tif);
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        QVERIFY(TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets));
        QCOMPARE(count, uint16_t(1));
        const uint64_t pageSub = offsets[0];
        TIFFClose(tif);
        QCOMPARE(ImageData(page, pageSub), ImageData(path, sub));
        QVERIFY(!ImageData(path, sub).isEmpty());
    }

    // The run's gate: a copy lands only when libtiff gives from it what it gives from the
    // input page. Where libtiff mends the input by reading past the bytes the entries name
    // (an uncompressed strip shorter than its rows: libtiff takes the rest of the file), no
    // copy can match, and the fingerprints differ. (A file the fuzz target once failed on.)
    void fingerprintsTellWhatLibtiffMends_data() {
        QTest::addColumn<uint32_t>("stripBytes");
        QTest::addColumn<bool>("alike");
        QTest::newRow("a strip of all its rows: alike") << uint32_t(4 * 13) << true;
        QTest::newRow("a strip shorter than its rows: libtiff reads on") << uint32_t(37) << false;
    }
    void fingerprintsTellWhatLibtiffMends() {
        QFETCH(uint32_t, stripBytes);
        QFETCH(bool, alike);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mended.tif"));
        RawTiffBuilder b(true, true);
        std::vector<RawTag> entries = b.GreyImage(4, 13, 5);
        for (RawTag& t : entries) {
            if (t.tag == TIFFTAG_STRIPBYTECOUNTS) t = b.Long(TIFFTAG_STRIPBYTECOUNTS, stripBytes);
        }
        b.Append(QByteArray(200, 'z'));  // what libtiff reads on into
        b.SetFirst(b.Directory(entries));
        QVERIFY(b.Save(path));
        tiff::InputDoor input = tiff::InputDoor::Open(path);
        const QString page = dir.filePath(QStringLiteral("page.tif"));
        const PageCopyOutcome copied = CopyPageWhole(input, input.file().firstDirectory(), page);
        QVERIFY2(copied.written, qPrintable(copied.error));
        const tiff::InputDoor copy = tiff::InputDoor::Open(page);
        uint64_t a = 0, c = 0;
        QVERIFY(CheckPageDecodes(input, input.file().firstDirectory(), &a).whole);
        QVERIFY(CheckPageDecodes(copy, copy.file().firstDirectory(), &c).whole);
        QCOMPARE(a == c, alike);
        QCOMPARE(test::DecodeRgba(page) == test::DecodeRgba(path), alike);
    }

    // The decode check looks at the run's stop between two pieces: once the run is stopped,
    // no further strip is decoded.
    void decodingStopsWithTheRun() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("strips.tif"));
        test::RawTiffBuilder b;
        const QByteArray blob = qCompress(QByteArray(8192 * 64, '\0'), 9).mid(4);
        const uint64_t at = b.Append(blob);
        constexpr int kStrips = 200;
        QByteArray offsets, counts;
        for (int i = 0; i < kStrips; ++i) {
            offsets += b.Number(at, 4);
            counts += b.Number(uint64_t(blob.size()), 4);
        }
        b.SetFirst(b.Directory({
            b.Long(TIFFTAG_IMAGEWIDTH, 8192),
            b.Long(TIFFTAG_IMAGELENGTH, 64 * kStrips),
            b.Short(TIFFTAG_BITSPERSAMPLE, 8),
            b.Short(TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE),
            b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
            b.Tag(TIFFTAG_STRIPOFFSETS, TIFF_LONG, kStrips, offsets),
            b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
            b.Long(TIFFTAG_ROWSPERSTRIP, 64),
            b.Tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, kStrips, counts),
        }));
        QVERIFY(b.Save(path));
        // Unstopped, every strip is decoded: the run's yield is called once for each.
        int steps = 0;
        {
            const tiff::InputDoor door =
                tiff::InputDoor::Open(path, nullptr, [&steps] { ++steps; });
            const PageCheck check = CheckPageDecodes(door, door.file().firstDirectory());
            QVERIFY2(check.whole, qPrintable(check.problem));
            QVERIFY(steps >= kStrips);
        }
        // Stopped at the tenth strip: nothing is decoded after it.
        CancelToken cancel;
        steps = 0;
        const tiff::InputDoor door = tiff::InputDoor::Open(path, &cancel, [&] {
            if (++steps == 10) cancel.Cancel();
        });
        const PageCheck check = CheckPageDecodes(door, door.file().firstDirectory());
        QVERIFY(!check.whole);
        QCOMPARE(check.problem, QStringLiteral("the run was stopped"));
        QCOMPARE(steps, 10);
    }

    // A copy whose entries give libtiff what the input page gives it is not decoded again;
    // one that differs in anything libtiff decodes by is.
    void decodesAlikeReadsBothDirectories_data() {
        QTest::addColumn<Shape>("input");
        QTest::addColumn<Shape>("copy");
        QTest::addColumn<bool>("copyBigEndian");
        QTest::addColumn<bool>("alike");
        const Shape none = [](RawTiffBuilder&, std::vector<RawTag>&) {};
        const auto with = [](uint16_t tag, uint16_t type, QByteArray value) {
            return Shape([=](RawTiffBuilder& b, std::vector<RawTag>& page) {
                const int width = type == TIFF_SHORT ? 2 : 1;
                page.push_back(b.Tag(tag, type, uint64_t(value.size() / width), value));
            });
        };
        QTest::newRow("the same entries, the strip elsewhere")
            << none << Shape([](RawTiffBuilder& b, std::vector<RawTag>&) { b.Append("padding!"); })
            << false << true;
        QTest::newRow("a Predictor of the copy's own")
            << none << with(TIFFTAG_PREDICTOR, TIFF_SHORT, QByteArray("\x02\x00", 2)) << false
            << false;
        QTest::newRow("another Photometric")
            << none << Shape([](RawTiffBuilder& b, std::vector<RawTag>& page) {
                   for (RawTag& e : page) {
                       if (e.tag == TIFFTAG_PHOTOMETRIC) e = b.Short(e.tag, PHOTOMETRIC_MINISWHITE);
                   }
               })
            << false << false;
        QTest::newRow("a small private value that differs")
            << with(65000, TIFF_UNDEFINED, QByteArray(16, 'a'))
            << with(65000, TIFF_UNDEFINED, QByteArray(16, 'b')) << false << false;
        QTest::newRow("a large private value that differs: screened out of both")
            << with(65000, TIFF_UNDEFINED, QByteArray(8192, 'a'))
            << with(65000, TIFF_UNDEFINED, QByteArray(8192, 'b')) << false << true;
        QTest::newRow("JPEG tables that differ")
            << with(TIFFTAG_JPEGTABLES, TIFF_UNDEFINED, QByteArray(100, 'a'))
            << with(TIFFTAG_JPEGTABLES, TIFF_UNDEFINED, QByteArray(100, 'b')) << false << false;
        QTest::newRow("a tag the copy does not have")
            << with(65000, TIFF_UNDEFINED, QByteArray(16, 'a')) << none << false << false;
        QTest::newRow("EXIF directories at other offsets") << Shape([](RawTiffBuilder& b,
                                                                       std::vector<RawTag>& page) {
            page.push_back(b.Long(TIFFTAG_EXIFIFD, 8));
        }) << Shape([](RawTiffBuilder& b, std::vector<RawTag>& page) {
            page.push_back(b.Long(TIFFTAG_EXIFIFD, 10));
        }) << false << true;
        QTest::newRow("an old-style JPEG stream at one offset in both")
            << with(TIFFTAG_JPEGIFOFFSET, TIFF_LONG, QByteArray("\x08\x00\x00\x00", 4))
            << with(TIFFTAG_JPEGIFOFFSET, TIFF_LONG, QByteArray("\x08\x00\x00\x00", 4)) << false
            << false;
        QTest::newRow("the other byte order") << none << none << true << false;
    }
    void decodesAlikeReadsBothDirectories() {
        QFETCH(Shape, input);
        QFETCH(Shape, copy);
        QFETCH(bool, copyBigEndian);
        QFETCH(bool, alike);
        QTemporaryDir dir;
        const auto make = [&](const QString& name, const Shape& shape, bool bigEndian) {
            RawTiffBuilder b(bigEndian);
            std::vector<RawTag> page = b.GreyImage(16, 16, 1);
            shape(b, page);
            std::stable_sort(page.begin(), page.end(),
                             [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
            b.SetFirst(b.Directory(page));
            const QString path = dir.filePath(name);
            return b.Save(path) ? path : QString();
        };
        const QString a = make(QStringLiteral("input.tif"), input, false);
        const QString b = make(QStringLiteral("copy.tif"), copy, copyBigEndian);
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const tiff::RawFile x = tiff::RawFile::Open(a), y = tiff::RawFile::Open(b);
        QVERIFY(x.ok() && y.ok());
        QCOMPARE(tiff::DecodesAlike(x, x.firstDirectory(), y), alike);
    }

    // The copy takes its share of the input's account: values give way first (named), and a
    // page whose own image data the account cannot hold is not copied at all.
    void copyKeepsTheAccount() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("value.tif"));
        test::RawTiffBuilder b;
        std::vector<test::RawTag> entries = b.GreyImage(64, 64, 7);
        entries.push_back(b.Tag(65000, TIFF_UNDEFINED, 1 << 20, QByteArray(1 << 20, '\x5a')));
        b.SetFirst(b.Directory(entries));
        QVERIFY(b.Save(path));
        const uint64_t full = uint64_t(QFileInfo(path).size()) + 64ull * 1024 * 1024;
        const QString page = dir.filePath(QStringLiteral("page.tif"));
        {
            // Room for the image, not for the value: the value is named, the page written.
            tiff::InputDoor door = tiff::InputDoor::Open(path);
            door.SetPages({door.file().firstDirectory()});
            door.TakeFromAccount(full - 64 * 1024);
            const PageCopyOutcome copied = CopyPageWhole(door, door.file().firstDirectory(), page);
            QVERIFY2(copied.written, qPrintable(copied.error));
            QCOMPARE(copied.notKept,
                     QStringList{QStringLiteral("Tag 65000 (more than a page may take)")});
            QVERIFY(QFileInfo(page).size() <= 64 * 1024);
            QVERIFY(door.taken() == full - 64 * 1024 + uint64_t(QFileInfo(page).size()));
        }
        QVERIFY(QFile::remove(page));
        {
            // No room for the image either: no copy, and the bound says why.
            tiff::InputDoor door = tiff::InputDoor::Open(path);
            door.TakeFromAccount(full - 1024);
            const PageCopyOutcome copied = CopyPageWhole(door, door.file().firstDirectory(), page);
            QVERIFY(!copied.written);
            QVERIFY(copied.overBound);
            QVERIFY(!QFile::exists(page));
        }
    }
};

QTEST_GUILESS_MAIN(TestPageCopy)
#include "test_pagecopy.moc"
