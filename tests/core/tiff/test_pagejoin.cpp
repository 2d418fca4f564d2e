/*
 * Checks that joining single-page TIFF files into one file keeps each page exactly as its page
 * file has it, and that the join refuses, stops and charges its account as the tests expect. Page
 * files are made in three ways: a fixture cut by the real tool, old-style JPEG pages copied whole
 * by the program, or raw pages written byte by byte through RawTiffBuilder. MakeInput then writes
 * an input file at least as large as all the pages together, for the door that JoinPages and
 * CopyPageWhole take. The joined file is checked against its page files twice: by the tests' own
 * TiffReader, directory by directory, and by libtiff, strip by strip and pixel by pixel. Each test
 * row works in a fresh numbered folder under one shared test folder, which initTestCase must begin
 * before any test runs.
 */
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <map>

#include "core/cancel.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/pagejoin.h"
#include "core/tiff/pages.h"
#include "support/oldjpeg.h"
#include "support/rawtiff.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/tiffreader.h"

using namespace folioshear;
using test::RawTag;
using test::RawTiffBuilder;
using test::TiffReader;
using tiff::JoinSource;

namespace {

// The kinds of single-page files a run lands, each made here in its own way.
enum class Kind {
    Jpeg,          // the real tool's page of a JPEG file
    Group4,        // the real tool's page of a fax file
    Lzw,           // the real tool's page of an LZW file
    Tiled,         // a tiled page
    SubImages,     // a tiled page with two sub-images, the second linked from the first
    OldJpeg,       // an old-style JPEG page, copied whole by the program
    ExifGps,       // a page with EXIF (with Interoperability) and GPS directories
    BigEndian,     // a big-endian page with EXIF
    BigTiffFits,   // a BigTIFF page that a classic file holds
    BigTiffLong8,  // a BigTIFF page with a LONG8 value, which only BigTIFF holds
};

// A run of `count` page files of one kind; a row of these, in order, gives the pages of one join.
struct Pages {
    Kind kind;
    int count;
};

}  // namespace

// Declared at global scope, outside the anonymous namespaces, so that a data column can carry a
// whole row of Pages through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(std::vector<Pages>)

namespace {

// Concatenates the values through the builder's Number at eight bytes each, so two values give a
// 16-byte LONG8 payload.
QByteArray Longs8(const RawTiffBuilder& b, const std::vector<uint64_t>& values) {
    QByteArray out;
    for (uint64_t v : values) out += b.Number(v, 8);
    return out;
}

// TIFF directories list their entries in ascending tag order; the sort is stable, so entries
// sharing a tag keep the order in which they were added.
void Sort(std::vector<RawTag>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
}

// The entries of a 32 × 30 grey page of four 16 × 16 tiles whose bytes depend on seed.
std::vector<RawTag> TiledImage(RawTiffBuilder& b, int seed) {
    // One offset per tile. Two tiles across by two down cover the 32 × 30 page, and the lower pair
    // runs two rows past the image.
    std::vector<uint64_t> at;
    for (int k = 0; k < 4; ++k) {
        QByteArray tile(16 * 16, '\0');
        // Byte i of tile k is i*3 + k*40 + seed*17, truncated to a char. For seed 1, byte 0 of
        // tile 0 is 17 and byte 0 of tile 1 is 57, so no two tiles and no two pages share their
        // data.
        for (int i = 0; i < tile.size(); ++i) tile[i] = char(i * 3 + k * 40 + seed * 17);
        at.push_back(b.Append(tile));
    }
    QByteArray offsets;
    // Tile offsets take eight bytes each in a BigTIFF page, stored as LONG8, and four in a classic
    // page; the byte counts below stay LONG in both forms.
    for (uint64_t x : at) offsets += b.Number(x, b.bigTiff() ? 8 : 4);
    return {
        b.Long(TIFFTAG_IMAGEWIDTH, 32),
        b.Long(TIFFTAG_IMAGELENGTH, 30),
        b.Short(TIFFTAG_BITSPERSAMPLE, 8),
        b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
        b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
        b.Short(TIFFTAG_TILEWIDTH, 16),
        b.Short(TIFFTAG_TILELENGTH, 16),
        b.Tag(TIFFTAG_TILEOFFSETS, b.bigTiff() ? TIFF_LONG8 : TIFF_LONG, 4, offsets),
        b.Tag(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, 4, b.Longs({256, 256, 256, 256})),
    };
}

// One page of a raw kind, written byte by byte.
bool WriteRawPage(const QString& path, Kind kind, int seed) {
    // The kind alone decides the byte order and the form of the file: only BigEndian is
    // big-endian, and only the two BigTiff kinds use BigTIFF.
    const bool bigEndian = kind == Kind::BigEndian;
    const bool bigTiff = kind == Kind::BigTiffFits || kind == Kind::BigTiffLong8;
    RawTiffBuilder b(bigEndian, bigTiff);
    std::vector<RawTag> entries;
    if (kind == Kind::Tiled || kind == Kind::SubImages) {
        entries = TiledImage(b, seed);
    } else {
        // The size and data arguments depend on the seed, so the pages of one run differ from one
        // another.
        entries = b.GreyImage(24 + seed, 10 + seed, seed);
    }
    // The second level is written first so that its offset can serve as the first level's next
    // pointer. The page's SUBIFD entry then points at the first level, giving the two-level chain
    // that CompareDirectories and the "sub-image 4" row follow.
    if (kind == Kind::SubImages) {
        const uint64_t second = b.Directory(b.GreyImage(6, 5, seed + 2));
        std::vector<RawTag> level = b.GreyImage(12, 9, seed + 1);
        level.push_back(b.Short(TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE));
        // The SUBFILETYPE entry was appended after the image's own entries, so the level must be
        // sorted back into tag order.
        Sort(level);
        const uint64_t first = b.Directory(level, second);
        entries.push_back(b.Pointing(TIFFTAG_SUBIFD, TIFF_IFD, 1, first));
    }
    if (kind == Kind::ExifGps || kind == Kind::BigEndian) {
        // The Interoperability directory, reached from the EXIF directory through tag 40965.
        const uint64_t interop =
            b.Directory({b.Text(1, "R98"), b.Tag(2, TIFF_UNDEFINED, 4, "0100")});
        // The user comment starts with the 8-byte character-code prefix that EXIF puts before the
        // text.
        const QByteArray comment =
            QByteArray("ASCII\0\0\0", 8) + "scanned by hand " + QByteArray::number(seed);
        // These entries are already in ascending tag order, so this directory needs no Sort.
        const uint64_t exif = b.Directory({
            b.Tag(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, 1, b.Rationals({1, 60 + uint32_t(seed)})),
            b.Tag(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, 4, "0231"),
            b.Tag(EXIFTAG_USERCOMMENT, TIFF_UNDEFINED, uint64_t(comment.size()), comment),
            b.Pointing(40965, TIFF_LONG, 1, interop),
        });
        entries.push_back(b.Pointing(TIFFTAG_EXIFIFD, TIFF_LONG, 1, exif));
        if (kind == Kind::ExifGps) {
            // The GPS directory, with tags 0 to 4 in order. The latitude seconds depend on the
            // seed, so each page's GPS data differs.
            const uint64_t gps = b.Directory({
                b.Tag(0, TIFF_BYTE, 4, QByteArray("\2\3\0\0", 4)),
                b.Text(1, "N"),
                b.Tag(2, TIFF_RATIONAL, 3, b.Rationals({48, 1, 51, 1, 2400 + uint32_t(seed), 100})),
                b.Text(3, "E"),
                b.Tag(4, TIFF_RATIONAL, 3, b.Rationals({2, 1, 21, 1, 700, 100})),
            });
            entries.push_back(b.Pointing(TIFFTAG_GPSIFD, TIFF_LONG, 1, gps));
        }
    }
    // A LONG8 value above 2^32 cannot be stored in a classic file, so a page of this kind forces
    // the joined file into BigTIFF. BigTiffFits pages carry no such value and join into a classic
    // file.
    if (kind == Kind::BigTiffLong8)
        entries.push_back(
            b.Tag(65100, TIFF_LONG8, 2, Longs8(b, {7, (1ull << 40) + uint64_t(seed)})));
    // Values of their own on every page: text, a value only one page has, numbers.
    entries.push_back(b.Text(TIFFTAG_SOFTWARE, "folio page " + QByteArray::number(seed)));
    entries.push_back(b.Text(TIFFTAG_ARTIST, "someone who scans"));
    entries.push_back(b.Tag(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, b.Rationals({300, 1})));
    // Forty bytes is more than an entry can hold inline in either form, so this value lies outside
    // the directory and the join must carry its bytes across.
    entries.push_back(b.Tag(65000, TIFF_UNDEFINED, 40, QByteArray(40, char(seed))));
    // Entries were appended out of tag order above, for example 65000 after Software, so the
    // directory must be sorted before it is written.
    Sort(entries);
    b.SetFirst(b.Directory(entries));
    // A false result makes MakePages return an empty list.
    return b.Save(path);
}

// Makes `count` page files of the kind in folder (named with stem), as a run lands them.
QStringList MakePages(Kind kind, int count, const QString& folder, const QString& stem) {
    QStringList pages;
    switch (kind) {
        case Kind::Jpeg:
        case Kind::Group4:
        case Kind::Lzw: {
            // The fixture is written as one input file and cut by the real tool into `count` pages
            // named with the stem and a dash. Any failure returns an empty list.
            test::TiffFixture fixture;
            fixture.pages = count;
            fixture.compression = kind == Kind::Jpeg     ? test::Compression::Jpeg
                                  : kind == Kind::Group4 ? test::Compression::Group4
                                                         : test::Compression::Lzw;
            const QString input =
                folder + QStringLiteral("/input-") + stem + QStringLiteral(".tif");
            if (!test::WriteTiff(input, fixture)) return {};
            const test::ToolCut cut = test::CutWithTool(input, stem + u'-', folder);
            if (cut.exitCode != 0) return {};
            return cut.pages;
        }
        case Kind::OldJpeg: {
            const QString input =
                folder + QStringLiteral("/input-") + stem + QStringLiteral(".tif");
            std::vector<test::OldJpegPage> sources;
            // The layouts alternate by page and the strip count cycles through 1, 2 and 3, so a
            // run of four pages covers both layouts and all three strip counts.
            for (int k = 0; k < count; ++k) {
                test::OldJpegPage page;
                page.layout =
                    k % 2 ? test::OldJpegLayout::TablesOnly : test::OldJpegLayout::Interchange;
                page.strips = 1 + k % 3;
                page.seed = k + 1;
                sources.push_back(page);
            }
            if (!test::WriteOldJpegTiff(input, sources)) return {};
            tiff::InputDoor door = tiff::InputDoor::Open(input);
            // The directories are counted first and handed to the door before any copy, because
            // CopyPageWhole reads each page through the door at the directory found here.
            const InputInventory inventory = CountInputPages(door);
            door.SetPages(inventory.directories);
            // The loop stops at the pages the inventory found. If there are fewer than `count`,
            // the list comes back short, and MakeRow rejects it.
            for (int k = 0; k < count && k < inventory.pages; ++k) {
                const QString page = folder + u'/' + stem + QStringLiteral("-%1.tif").arg(k);
                if (!CopyPageWhole(door, inventory.directories[size_t(k)], page).written) return {};
                pages.append(page);
            }
            return pages;
        }
        default:
            for (int k = 0; k < count; ++k) {
                const QString page = folder + u'/' + stem + QStringLiteral("-%1.tif").arg(k);
                // Seeds start at 1, so the first raw page's data already differs from a seed of
                // zero.
                if (!WriteRawPage(page, kind, k + 1)) return {};
                pages.append(page);
            }
            return pages;
    }
}

// A user's input for the door the join goes through: the pages' account is that of a file
// as large as all the pages.
QString MakeInput(const QString& folder, const QStringList& pages) {
    qint64 bytes = 0;
    // The sizes of all page files are summed, so the private tag below makes the input at least
    // that much larger than its own image. For example, three pages of 2,000 bytes add a
    // 6,000-byte value.
    for (const QString& page : pages) bytes += QFileInfo(page).size();
    RawTiffBuilder b;
    std::vector<RawTag> entries = b.GreyImage(64, 48, 1);
    entries.push_back(b.Tag(65000, TIFF_UNDEFINED, uint64_t(bytes), QByteArray(bytes, 'x')));
    b.SetFirst(b.Directory(entries));
    const QString path = folder + QStringLiteral("/input.tif");
    // An empty path tells the caller that the input could not be saved.
    return b.Save(path) ? path : QString();
}

// Pairs each page file with its place in the list, counting from 1. The checks below report a page
// amiss by this number.
std::vector<JoinSource> Sources(const QStringList& pages) {
    std::vector<JoinSource> sources;
    for (int i = 0; i < pages.size(); ++i) sources.push_back({pages[i], i + 1});
    return sources;
}

// ---- The oracle: the tests' own reader and libtiff, never the program's.

QByteArray ReadFile(const QString& path) {
    // A file that cannot be opened reads as an empty array, which TiffReader and the comparisons
    // then treat as a failure.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Entries = std::map<uint16_t, TiffReader::Entry>;

// Keys the directory's entries by tag, keeping the first entry of any duplicated tag. `ok` reports
// whether the directory could be read at all.
Entries EntriesOf(const TiffReader& r, uint64_t at, bool& ok) {
    std::vector<TiffReader::Entry> list;
    ok = r.Directory(at, list);
    Entries entries;
    for (const TiffReader::Entry& e : list) entries.emplace(e.tag, e);  // the first of a tag
    return entries;
}

// The next-directory pointer follows the entry count and the entries. In a classic directory at
// offset 8 with 10 entries, it sits at 8 + 2 + 10*12 = 130 and takes four bytes; in BigTIFF the
// count, each entry and the pointer take 8, 20 and 8 bytes.
uint64_t NextOf(const TiffReader& r, uint64_t at) {
    const int countBytes = r.bigTiff() ? 8 : 2, entryBytes = r.bigTiff() ? 20 : 12;
    const uint64_t n = r.Number(at, countBytes);
    return r.Number(at + uint64_t(countBytes) + n * uint64_t(entryBytes), r.bigTiff() ? 8 : 4);
}

// The bytes an old-style JPEG table at `at` takes: 64 for a quantisation table, else 16
// counts and the values they add up to.
uint64_t TableBytes(const TiffReader& r, uint16_t tag, uint64_t at) {
    // For a DC or AC table, sixteen count bytes are followed by as many values as the counts add
    // up to. Counts summing to 12 give a 28-byte table.
    if (tag == TIFFTAG_JPEGQTABLES) return 64;
    uint64_t n = 16;
    for (int i = 0; i < 16; ++i) n += r.Number(at + uint64_t(i), 1);
    return n;
}

// Compares the directory at atA of the page file with the one at atB of the joined file: the
// same tags, each value the same (offsets: the bytes they point at; byte counts: the same
// numbers); sub-directories and sub-images alike, recursively. Differences go to faults.
void CompareDirectories(const TiffReader& a, uint64_t atA, const TiffReader& b, uint64_t atB,
                        const QString& where, QStringList& faults, int depth = 0) {
    // The depth limit bounds the recursion even when directories link back to one another.
    if (depth > 4) return;
    bool okA = false, okB = false;
    const Entries x = EntriesOf(a, atA, okA), y = EntriesOf(b, atB, okB);
    if (!okA || !okB) {
        faults << where + QStringLiteral(": a directory cannot be read");
        return;
    }
    QList<uint16_t> tagsA, tagsB;
    for (const auto& [tag, e] : x) tagsA << tag;
    for (const auto& [tag, e] : y) tagsB << tag;
    // Both maps iterate in ascending tag order, so equal lists mean the same set of tags. Once
    // they differ, the rest of the directory is not compared.
    if (tagsA != tagsB) {
        faults << where + QStringLiteral(": tags differ");
        return;
    }
    // An absent tag yields an empty vector, which fails the count checks below.
    const auto numbersOf = [&](uint16_t tag, bool inB) {
        const Entries& entries = inB ? y : x;
        const auto it = entries.find(tag);
        return it == entries.end() ? std::vector<uint64_t>() : (inB ? b : a).Numbers(it->second);
    };
    for (const auto& [tag, e] : x) {
        // `at` cannot throw here, because both directories hold the same tags.
        const TiffReader::Entry& f = y.at(tag);
        const QString at = where + QStringLiteral(" tag %1").arg(tag);
        switch (tag) {
            case TIFFTAG_STRIPOFFSETS:
            case TIFFTAG_TILEOFFSETS:
            // The joined file puts data at other offsets, so offsets are compared by the bytes
            // they point at. The byte counts must match in number and value, and the source's own
            // counts give the length of each piece.
            case TIFFTAG_JPEGIFOFFSET: {
                const uint16_t countsTag = tag == TIFFTAG_STRIPOFFSETS  ? TIFFTAG_STRIPBYTECOUNTS
                                           : tag == TIFFTAG_TILEOFFSETS ? TIFFTAG_TILEBYTECOUNTS
                                                                        : TIFFTAG_JPEGIFBYTECOUNT;
                const std::vector<uint64_t> p = a.Numbers(e), q = b.Numbers(f);
                const std::vector<uint64_t> n = numbersOf(countsTag, false),
                                            m = numbersOf(countsTag, true);
                if (p.empty() || p.size() != q.size() || n != m || n.size() != p.size()) {
                    faults << at + QStringLiteral(": offsets or byte counts differ");
                    break;
                }
                for (size_t i = 0; i < p.size(); ++i) {
                    // An empty source piece is a fault in itself, so two unreadable pieces never
                    // pass as equal.
                    if (a.Bytes(p[i], n[i]).isEmpty() || a.Bytes(p[i], n[i]) != b.Bytes(q[i], n[i]))
                        faults << at + QStringLiteral(": piece %1 differs").arg(i);
                }
                break;
            }
            case TIFFTAG_STRIPBYTECOUNTS:
            case TIFFTAG_TILEBYTECOUNTS:
            case TIFFTAG_JPEGIFBYTECOUNT:
                // Byte counts are plain numbers and must be equal; an empty list fails.
                if (a.Numbers(e) != b.Numbers(f) || a.Numbers(e).empty())
                    faults << at + QStringLiteral(": byte counts differ");
                break;
            case TIFFTAG_JPEGQTABLES:
            case TIFFTAG_JPEGDCTABLES:
            case TIFFTAG_JPEGACTABLES: {
                const std::vector<uint64_t> p = a.Numbers(e), q = b.Numbers(f);
                if (p.empty() || p.size() != q.size()) {
                    faults << at + QStringLiteral(": tables differ");
                    break;
                }
                for (size_t i = 0; i < p.size(); ++i) {
                    // The table length is taken from the source file and used for both reads, so a
                    // shorter or longer table in the joined file shows up as different bytes.
                    const uint64_t n = TableBytes(a, tag, p[i]);
                    if (a.Bytes(p[i], n) != b.Bytes(q[i], n))
                        faults << at + QStringLiteral(": table %1 differs").arg(i);
                }
                break;
            }
            case TIFFTAG_EXIFIFD:
            case TIFFTAG_GPSIFD:
            // Each of these tags points at exactly one directory, which is compared recursively.
            case 40965: {
                const std::vector<uint64_t> p = a.Numbers(e), q = b.Numbers(f);
                if (p.size() != 1 || q.size() != 1) {
                    faults << at + QStringLiteral(": no directory");
                    break;
                }
                CompareDirectories(a, p[0], b, q[0], at, faults, depth + 1);
                break;
            }
            case TIFFTAG_SUBIFD: {
                const std::vector<uint64_t> p = a.Numbers(e), q = b.Numbers(f);
                if (p.empty() || p.size() != q.size()) {
                    faults << at + QStringLiteral(": sub-images differ");
                    break;
                }
                for (size_t i = 0; i < p.size(); ++i) {
                    // Each level, and the levels it links through its next pointer.
                    uint64_t u = p[i], v = q[i];
                    // Each SUBIFD entry starts a chain of at most eight levels. Both chains must
                    // end together; if only one of them reaches a zero pointer, the chains differ.
                    for (int level = 0; level < 8 && (u != 0 || v != 0); ++level) {
                        if (u == 0 || v == 0) {
                            faults << at + QStringLiteral(": the chain of levels differs");
                            break;
                        }
                        CompareDirectories(a, u, b, v, at + QStringLiteral(" level %1").arg(level),
                                           faults, depth + 1);
                        u = NextOf(a, u);
                        v = NextOf(b, v);
                    }
                }
                break;
            }
            default:
                // For every other tag, the type, the count and the value bytes must be equal, for
                // example the Software text "folio page 1" on page 1. An empty source value is a
                // fault.
                if (e.type != f.type || e.count != f.count || a.Value(e).isEmpty() ||
                    a.Value(e) != b.Value(f))
                    faults << at + QStringLiteral(": value differs");
                break;
        }
    }
}

// What libtiff reads of the directory-th page of a file: every strip or tile raw, and the
// pixels as it decodes them.
struct LibtiffPage {
    // One entry per strip or tile; a short read stores the marker text in place of the piece,
    // keeping the list one entry per piece.
    QList<QByteArray> raw;
    QByteArray pixels;
};

LibtiffPage ReadWithLibtiff(const QString& path, int directory) {
    LibtiffPage page;
    // QFile::encodeName gives libtiff the path in the platform's file-name encoding.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return page;
    // libtiff numbers directories from 0. If the directory cannot be set, `raw` stays empty, which
    // CompareJoined counts as a fault for a page file.
    if (TIFFSetDirectory(tif, tdir_t(directory))) {
        const bool tiled = TIFFIsTiled(tif);
        const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t bytes = TIFFGetStrileByteCount(tif, i);
            QByteArray piece(qsizetype(bytes), '\0');
            const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, piece.data(), tmsize_t(bytes))
                                       : TIFFReadRawStrip(tif, i, piece.data(), tmsize_t(bytes));
            page.raw.append(got == tmsize_t(bytes) ? piece : QByteArray("unread"));
        }
    }
    TIFFClose(tif);
    // The pixels are decoded separately by the test helper, after libtiff's handle is closed.
    page.pixels = test::DecodeRgba(path, directory);
    return page;
}

// Every difference between the joined file and its page files, found by the tests' reader
// and by libtiff.
QStringList CompareJoined(const QString& joinedPath, const QStringList& pages) {
    QStringList faults;
    const QByteArray joinedBytes = ReadFile(joinedPath);
    const TiffReader joined(joinedBytes);
    if (!joined.ok()) return {QStringLiteral("the joined file is no TIFF file")};
    // libtiff's page count must equal the number of page files.
    if (test::CountPages(joinedPath) != pages.size())
        faults << QStringLiteral("libtiff finds %1 pages").arg(test::CountPages(joinedPath));
    // Walks the joined file's directory chain in step with the page files, page k against the k-th
    // directory.
    uint64_t at = joined.First();
    for (int k = 0; k < pages.size(); ++k) {
        const QString where = QStringLiteral("page %1").arg(k + 1);
        // The chain ended before the page files did; the remaining pages are not compared.
        if (at == 0) {
            faults << where + QStringLiteral(": missing");
            break;
        }
        const QByteArray pageBytes = ReadFile(pages[k]);
        const TiffReader page(pageBytes);
        if (page.bigEndian() != joined.bigEndian())
            faults << where + QStringLiteral(": another byte order");
        CompareDirectories(page, page.First(), joined, at, where, faults);
        // A page file holds its page in directory 0, while the joined file holds it in directory
        // k.
        const LibtiffPage want = ReadWithLibtiff(pages[k], 0), got = ReadWithLibtiff(joinedPath, k);
        if (want.raw.isEmpty() || want.raw != got.raw)
            faults << where + QStringLiteral(": libtiff reads other strips or tiles");
        if (want.pixels.isEmpty() || want.pixels != got.pixels)
            faults << where + QStringLiteral(": libtiff decodes other pixels");
        at = NextOf(joined, at);
    }
    // A non-zero pointer after the last page file means the joined file holds more pages than were
    // joined.
    if (at != 0) faults << QStringLiteral("the chain goes on past the last page");
    return faults;
}

// Reads the header's form, so a test can confirm what the join reports against what it wrote.
bool IsBigTiffFile(const QString& path) {
    const QByteArray bytes = ReadFile(path);
    return TiffReader(bytes).bigTiff();
}

}  // namespace

// The test slots share one test folder; each test row works in a numbered folder of its own under
// it.
class TestPageJoin : public QObject {
    Q_OBJECT

  private:
    test::ToolTestFolder folder_;
    QString PageFolder() {
        // The counter is bumped before use, so the folders are named 1, 2, 3 and so on; mkpath
        // makes the folder if it is not there.
        const QString dir = folder_.filePath(QString::number(++made_));
        QDir().mkpath(dir);
        return dir;
    }
    int made_ = 0;

    // The pages of a row, made in a folder of their own.
    QStringList MakeRow(const std::vector<Pages>& row, const QString& dir) {
        QStringList pages;
        int part = 0;
        for (const Pages& p : row) {
            // The stems part1, part2 and so on keep files of different kinds in one row from
            // sharing names.
            const QStringList made =
                MakePages(p.kind, p.count, dir, QStringLiteral("part%1").arg(++part));
            // A short count from any kind gives an empty row, which the tests reject with QVERIFY
            // before joining.
            if (made.size() != p.count) return {};
            pages += made;
        }
        return pages;
    }

  private slots:
    void initTestCase() {
        // A non-empty text from Begin fails the whole run before any test starts.
        const QString missing = folder_.Begin(test::ToolTestFolder::LibtiffMessages::Silenced);
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
    }
    void cleanupTestCase() { folder_.End(); }

    // Every page of a joined file is its page file's page: every tag with its value, every
    // sub-directory and sub-image, the image data byte for byte; libtiff reads and decodes it
    // alike. Only the pages decide the form: classic unless one of them needs BigTIFF.
    void joinsEveryKindOfPageLosslessly_data() {
        QTest::addColumn<std::vector<Pages>>("row");
        QTest::addColumn<bool>("bigTiff");
        QTest::newRow("JPEG pages of the tool") << std::vector<Pages>{{Kind::Jpeg, 3}} << false;
        QTest::newRow("Group 4 pages of the tool")
            << std::vector<Pages>{{Kind::Group4, 4}} << false;
        QTest::newRow("LZW pages of the tool") << std::vector<Pages>{{Kind::Lzw, 3}} << false;
        QTest::newRow("tiled pages") << std::vector<Pages>{{Kind::Tiled, 3}} << false;
        QTest::newRow("pages with two levels of sub-images")
            << std::vector<Pages>{{Kind::SubImages, 2}} << false;
        QTest::newRow("old-style JPEG pages copied whole")
            << std::vector<Pages>{{Kind::OldJpeg, 4}} << false;
        QTest::newRow("pages with EXIF, Interoperability and GPS directories")
            << std::vector<Pages>{{Kind::ExifGps, 3}} << false;
        QTest::newRow("big-endian pages") << std::vector<Pages>{{Kind::BigEndian, 2}} << false;
        QTest::newRow("BigTIFF pages into a classic file")
            << std::vector<Pages>{{Kind::BigTiffFits, 2}} << false;
        // Only a LONG8 value forces BigTIFF; the BigTIFF pages of the row above still join into a
        // classic file.
        QTest::newRow("a BigTIFF page's LONG8 value makes the file BigTIFF")
            << std::vector<Pages>{{Kind::BigTiffLong8, 2}} << true;
        // A single page that needs BigTIFF turns the whole joined file into BigTIFF, and every
        // classic page in the row is carried into it unchanged.
        QTest::newRow("classic pages carried into BigTIFF beside one that needs it")
            << std::vector<Pages>{{Kind::Jpeg, 1},
                                  {Kind::OldJpeg, 2},
                                  {Kind::BigTiffLong8, 1},
                                  {Kind::SubImages, 1},
                                  {Kind::ExifGps, 1}}
            << true;
        // Only little-endian kinds appear here, because pages of two byte orders are refused, as
        // refusesWhatItCannotJoinWhole shows.
        QTest::newRow("every little-endian kind in one file")
            << std::vector<Pages>{{Kind::Group4, 2},    {Kind::Tiled, 1},   {Kind::OldJpeg, 1},
                                  {Kind::Lzw, 1},       {Kind::ExifGps, 1}, {Kind::BigTiffFits, 1},
                                  {Kind::SubImages, 1}, {Kind::Jpeg, 1}}
            << false;
        QTest::newRow("a single page") << std::vector<Pages>{{Kind::ExifGps, 1}} << false;
    }
    void joinsEveryKindOfPageLosslessly() {
        QFETCH(std::vector<Pages>, row);
        QFETCH(bool, bigTiff);
        const QString dir = PageFolder();
        const QStringList pages = MakeRow(row, dir);
        QVERIFY(!pages.isEmpty());
        const QString input = MakeInput(dir, pages);
        QVERIFY(!input.isEmpty());
        tiff::InputDoor door = tiff::InputDoor::Open(input);
        const QString joined = dir + QStringLiteral("/joined.tiff");
        const tiff::JoinOutcome outcome = tiff::JoinPages(door, Sources(pages), joined);
        QVERIFY2(outcome.written, qPrintable(outcome.error));
        // The outcome's own flag and the header written to disk must both match the row's expected
        // form.
        QCOMPARE(outcome.bigTiff, bigTiff);
        QCOMPARE(IsBigTiffFile(joined), bigTiff);
        QCOMPARE(CompareJoined(joined, pages), QStringList());
        // After the tests' own oracle, the program's check must also find the file sound against
        // the same sources.
        const tiff::JoinCheck check = tiff::CheckJoinedFile(joined, Sources(pages), nullptr, {});
        QVERIFY2(check.sound, qPrintable(check.problem));
    }

    // A stop at any point of the join leaves no joined file behind, and the page files as
    // they were.
    void stopLeavesNothing_data() {
        QTest::addColumn<int>("stepsBeforeStop");
        QTest::newRow("before the first page is planned") << 0;
        QTest::newRow("while the pages are planned") << 2;
        QTest::newRow("after the first pages are written") << 7;
        QTest::newRow("later in the writing") << 10;
    }
    void stopLeavesNothing() {
        QFETCH(int, stepsBeforeStop);
        const QString dir = PageFolder();
        // Five pages in all: four Group 4 pages and one tiled page.
        const QStringList pages = MakeRow({{Kind::Group4, 4}, {Kind::Tiled, 1}}, dir);
        QVERIFY(!pages.isEmpty());
        const QString input = MakeInput(dir, pages);
        // The folder listing and each page's bytes are taken before the join, to show afterwards
        // that nothing was added, left behind or changed.
        const QStringList before = test::EntriesBelow(dir);
        QByteArrayList bytesBefore;
        for (const QString& page : pages) bytesBefore << ReadFile(page);
        CancelToken cancel;
        int steps = 0;
        tiff::InputDoor door = tiff::InputDoor::Open(input, &cancel, [&] {
            // The door runs this callback at each step, and the callback cancels once it has been
            // called stepsBeforeStop times. With 2, the first two calls pass and the third
            // cancels; with 0, the very first call cancels.
            if (steps++ >= stepsBeforeStop) cancel.Cancel();
        });
        const QString joined = dir + QStringLiteral("/joined.tiff");
        const tiff::JoinOutcome outcome = tiff::JoinPages(door, Sources(pages), joined);
        QVERIFY(!outcome.written);
        QCOMPARE(outcome.error, QStringLiteral("the run was stopped"));
        QVERIFY(!QFileInfo::exists(joined));
        QCOMPARE(test::EntriesBelow(dir), before);
        for (int i = 0; i < pages.size(); ++i) QCOMPARE(ReadFile(pages[i]), bytesBefore[i]);
    }

    // The check finds the first page that is not its page file's page, by its position.
    void checkNamesTheFirstPageAmiss_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("badPosition");
        // Position 0 means the check finds nothing amiss.
        QTest::newRow("as joined") << QString() << 0;
        QTest::newRow("the page files in another order") << QStringLiteral("swap 2 3") << 2;
        QTest::newRow("a byte of page 4's second sub-image changed")
            << QStringLiteral("sub-image 4") << 4;
        QTest::newRow("a byte of page 3's image data changed") << QStringLiteral("data 3") << 3;
        // Five page files against a file of four pages: the fifth has no page, so it is named.
        QTest::newRow("a page file more than the file holds") << QStringLiteral("more") << 5;
        // Three page files against four pages: the file's fourth page has no page file.
        QTest::newRow("a page file fewer") << QStringLiteral("fewer") << 4;
        // Page 2's next pointer leads back to page 1, so the page found at position 3 is page 1,
        // not page 3.
        QTest::newRow("page 2's chain leads back to page 1: page 3 is not there")
            << QStringLiteral("loop 2") << 3;
        QTest::newRow("the last page's chain leads back to page 1")
            << QStringLiteral("loop 4") << 4;
    }
    void checkNamesTheFirstPageAmiss() {
        QFETCH(QString, change);
        QFETCH(int, badPosition);
        const QString dir = PageFolder();
        // Four pages: two LZW pages, then two pages with sub-images, so pages 3 and 4 carry SUBIFD
        // chains.
        QStringList pages = MakeRow({{Kind::Lzw, 2}, {Kind::SubImages, 2}}, dir);
        QVERIFY(!pages.isEmpty());
        tiff::InputDoor door = tiff::InputDoor::Open(MakeInput(dir, pages));
        const QString joined = dir + QStringLiteral("/joined.tiff");
        QVERIFY(tiff::JoinPages(door, Sources(pages), joined).written);
        QFile file(joined);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        const TiffReader reader(bytes);
        std::vector<uint64_t> dirs;
        // The four directory offsets are gathered from the unmodified bytes by following the next
        // pointers.
        for (uint64_t at = reader.First(); at != 0; at = NextOf(reader, at)) dirs.push_back(at);
        QCOMPARE(dirs.size(), size_t(4));
        if (change == QStringLiteral("swap 2 3")) {
            pages.swapItemsAt(1, 2);
        } else if (change == QStringLiteral("data 3")) {
            const LibtiffPage page = ReadWithLibtiff(joined, 2);
            QVERIFY(!page.raw.isEmpty());
            // The first strip of page 3 is found by searching the file for its raw bytes. XOR with
            // 0x5a always changes a byte, so byte 5 of that strip is sure to differ afterwards.
            const qsizetype at = bytes.indexOf(page.raw[0]);
            QVERIFY(at > 0);
            file.seek(at + 5);
            file.write(QByteArray(1, char(bytes[at + 5] ^ 0x5a)));
        } else if (change == QStringLiteral("sub-image 4")) {
            // The page's sub-image, then the level it links, then that level's strip.
            bool ok = false;
            const Entries page = EntriesOf(reader, dirs[3], ok);
            QVERIFY(ok && page.count(TIFFTAG_SUBIFD));
            // The page's first sub-image; its next pointer leads to the second level, whose first
            // strip gets a changed byte at offset 3.
            const uint64_t first = reader.Numbers(page.at(TIFFTAG_SUBIFD)).at(0);
            const uint64_t second = NextOf(reader, first);
            QVERIFY(second != 0);
            const Entries level = EntriesOf(reader, second, ok);
            QVERIFY(ok && level.count(TIFFTAG_STRIPOFFSETS));
            const uint64_t strip = reader.Numbers(level.at(TIFFTAG_STRIPOFFSETS)).at(0);
            file.seek(qint64(strip + 3));
            file.write(QByteArray(1, char(bytes[qsizetype(strip + 3)] ^ 0x5a)));
        } else if (change == QStringLiteral("more")) {
            // Page 1's file is listed again as a fifth source.
            pages.append(pages[0]);
        } else if (change == QStringLiteral("fewer")) {
            pages.removeLast();
        } else if (change.startsWith(QStringLiteral("loop"))) {
            // The digit after "loop" picks the directory whose pointer is rewritten: "loop 2"
            // takes dirs[1].
            const uint64_t from = dirs[size_t(change.back().digitValue() - 1)];
            // The classic layout is assumed, with a 2-byte count and 12-byte entries, because LZW
            // and sub-image pages join into a classic little-endian file.
            file.seek(qint64(from + 2 + reader.Number(from, 2) * 12));
            const uint32_t back = uint32_t(dirs[0]);
            file.write(reinterpret_cast<const char*>(&back), 4);  // the file is little-endian
        }
        // Closing flushes the changed bytes before the check opens the file.
        file.close();
        const tiff::JoinCheck check = tiff::CheckJoinedFile(joined, Sources(pages), nullptr, {});
        QCOMPARE(check.sound, badPosition == 0);
        QVERIFY2(check.sound || !check.problem.isEmpty(), "a problem is named");
        QCOMPARE(check.badPosition, badPosition);
    }

    // The pages a run joins landed from the input before, and took their bytes from its
    // account then: the join takes only what it adds to them (its directories and lists), so
    // an account with far less left than the pages' size still lets them join; one with
    // nothing left does not, and nothing is written.
    void joinTakesFromTheAccountOnlyWhatItAdds_data() {
        QTest::addColumn<uint64_t>("leftBeforeJoin");
        QTest::addColumn<bool>("written");
        // The pages take more than 128 KiB, as checked below, so 64 KiB left is well short of
        // their size.
        QTest::newRow("64 KiB left, the pages take more") << uint64_t(64 * 1024) << true;
        QTest::newRow("nothing left") << uint64_t(0) << false;
    }
    void joinTakesFromTheAccountOnlyWhatItAdds() {
        QFETCH(uint64_t, leftBeforeJoin);
        QFETCH(bool, written);
        const QString dir = PageFolder();
        const QString input = dir + QStringLiteral("/input.tif");
        std::vector<test::OldJpegPage> sources;
        for (int k = 0; k < 4; ++k) {
            test::OldJpegPage page;
            // Four old-style JPEG pages of 640 × 480 with three strips each, copied whole, so that
            // the page files together are large.
            page.width = 640;
            page.height = 480;
            page.strips = 3;
            page.seed = k + 1;
            sources.push_back(page);
        }
        QVERIFY(test::WriteOldJpegTiff(input, sources));
        tiff::InputDoor door = tiff::InputDoor::Open(input);
        const InputInventory inventory = CountInputPages(door);
        QCOMPARE(inventory.pages, 4);
        door.SetPages(inventory.directories);
        QStringList pages;
        qint64 pagesBytes = 0;
        for (int k = 0; k < 4; ++k) {
            pages << dir + QStringLiteral("/page-%1.tif").arg(k);
            QVERIFY(CopyPageWhole(door, inventory.directories[size_t(k)], pages.last()).written);
            pagesBytes += QFileInfo(pages.last()).size();
        }
        QVERIFY(pagesBytes > 2 * 64 * 1024);
        QVERIFY(door.Left() >= leftBeforeJoin);
        // Drains the account down to exactly leftBeforeJoin. For example, 1,000,000 bytes left and
        // 65,536 wanted takes 934,464.
        door.TakeFromAccount(door.Left() - leftBeforeJoin);
        const uint64_t takenBefore = door.taken();
        const QString joined = dir + QStringLiteral("/joined.tiff");
        const tiff::JoinOutcome outcome = tiff::JoinPages(door, Sources(pages), joined);
        QCOMPARE(outcome.written, written);
        QCOMPARE(QFileInfo::exists(joined), written);
        if (!written) {
            // When nothing is left, the refusal must be reported as going over the account's
            // bound.
            QVERIFY(outcome.overBound);
            return;
        }
        QCOMPARE(CompareJoined(joined, pages), QStringList());
        // What the join took: more than nothing, far less than its pages.
        QVERIFY(door.taken() > takenBefore);
        // The join took less than a quarter of the pages' size, because it pays only for its own
        // directories and lists.
        QVERIFY(door.taken() - takenBefore < uint64_t(pagesBytes) / 4);
    }

    // The check ends when the run is stopped, and says so.
    void checkStopsWithTheRun() {
        const QString dir = PageFolder();
        const QStringList pages = MakeRow({{Kind::Tiled, 3}}, dir);
        QVERIFY(!pages.isEmpty());
        tiff::InputDoor door = tiff::InputDoor::Open(MakeInput(dir, pages));
        const QString joined = dir + QStringLiteral("/joined.tiff");
        QVERIFY(tiff::JoinPages(door, Sources(pages), joined).written);
        CancelToken cancel;
        // The token is cancelled before the check starts, so the check must end at once and report
        // the stop.
        cancel.Cancel();
        const tiff::JoinCheck check = tiff::CheckJoinedFile(joined, Sources(pages), &cancel, {});
        QVERIFY(!check.sound);
        QCOMPARE(check.problem, QStringLiteral("the run was stopped"));
        QVERIFY(QFileInfo::exists(joined));  // the check never removes what it reads
    }

    // Nothing is written where a page cannot come whole, and the file is never made through a
    // link or over a file that is there.
    void refusesWhatItCannotJoinWhole_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("pages of two byte orders") << QStringLiteral("orders");
        QTest::newRow("a page file that is missing") << QStringLiteral("missing");
        QTest::newRow("a page with a private IFD-typed tag") << QStringLiteral("unknown");
        QTest::newRow("the joined file's name is a link") << QStringLiteral("link");
        QTest::newRow("the joined file is there") << QStringLiteral("there");
    }
    void refusesWhatItCannotJoinWhole() {
        QFETCH(QString, what);
        const QString dir = PageFolder();
        QStringList pages = MakeRow({{Kind::ExifGps, 2}}, dir);
        QVERIFY(!pages.isEmpty());
        tiff::InputDoor door = tiff::InputDoor::Open(MakeInput(dir, pages));
        const QString joined = dir + QStringLiteral("/joined.tiff");
        const QString target = dir + QStringLiteral("/elsewhere");
        if (what == QStringLiteral("orders")) {
            // A big-endian page joins two little-endian pages.
            pages += MakePages(Kind::BigEndian, 1, dir, QStringLiteral("be"));
        } else if (what == QStringLiteral("missing")) {
            // A page file that does not exist.
            pages.append(dir + QStringLiteral("/gone.tif"));
        } else if (what == QStringLiteral("unknown")) {
            RawTiffBuilder b;
            std::vector<RawTag> entries = b.GreyImage(8, 8, 3);
            // A private tag typed as an IFD, pointing at offset 8. The join cannot know what such
            // a directory holds, so it cannot carry the page whole.
            entries.push_back(b.Pointing(65200, TIFF_IFD, 1, 8));
            b.SetFirst(b.Directory(entries));
            const QString odd = dir + QStringLiteral("/odd.tif");
            QVERIFY(b.Save(odd));
            pages.append(odd);
        } else if (what == QStringLiteral("link")) {
            // The joined file's name is made a link to a target that does not exist; the target
            // must still be absent at the end.
            QVERIFY(QFile::link(target, joined));
        } else if (what == QStringLiteral("there")) {
            QFile there(joined);
            QVERIFY(there.open(QIODevice::WriteOnly));
            there.write("someone's file");
        }
        // Both snapshots are taken after the setup, so the comparisons below show that the refused
        // join changed nothing. ReadFile gives an empty array where there is no joined file.
        const QStringList before = test::EntriesBelow(dir);
        const QByteArray joinedBefore = ReadFile(joined);
        const tiff::JoinOutcome outcome = tiff::JoinPages(door, Sources(pages), joined);
        QVERIFY(!outcome.written);
        QVERIFY(!outcome.error.isEmpty());
        QCOMPARE(test::EntriesBelow(dir), before);
        QCOMPARE(ReadFile(joined), joinedBefore);
        QVERIFY(!QFileInfo::exists(target));
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPageJoin)
#include "test_pagejoin.moc"
