// Inputs a hostile sender makes, for the tests and the benchmark. See hostileinputs.h.

#include "support/hostileinputs.h"

#include <fcntl.h>
#include <tiffio.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>

#include "support/oldjpeg.h"

namespace folioshear::test {

namespace {
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

// A page of the old JPEG form that the tool cannot cut: the file's first page.
std::vector<RawTag> FirstPage(RawTiffBuilder& b, int seed) {
    OldJpegPage page;
    page.seed = seed;
    return OldJpegEntries(b, page);
}

// Replaces (or adds) an entry, keeping the entries sorted by tag.
void Put(std::vector<RawTag>& entries, const RawTag& tag) {
    for (RawTag& e : entries) {
        if (e.tag == tag.tag) {
            e = tag;
            return;
        }
    }
    entries.push_back(tag);
    std::sort(entries.begin(), entries.end(),
              [](const RawTag& a, const RawTag& c) { return a.tag < c.tag; });
}

// Writes pages (their entries, built in order), chained from the first.
bool Chain(RawTiffBuilder& b, std::vector<std::vector<RawTag>> pages, const QString& path) {
    uint64_t next = 0;
    for (size_t k = pages.size(); k-- > 0;) next = b.Directory(pages[k], next);
    b.SetFirst(next);
    return b.Save(path);
}

// Twenty pages whose private value is one shared run of 32 MiB, a hole in a sparse file.
bool SharedValue(const QString& path) {
    RawTiffBuilder b;
    constexpr uint64_t kValueAt = 4 * kMiB;
    constexpr uint64_t kValueBytes = 32 * kMiB;
    std::vector<std::vector<RawTag>> pages{FirstPage(b)};
    for (int k = 2; k <= 20; ++k) {
        std::vector<RawTag> page = b.GreyImage(16, 16, k);
        Put(page, b.Pointing(65000, TIFF_UNDEFINED, kValueBytes, kValueAt));
        pages.push_back(page);
    }
    if (!Chain(b, pages, path)) return false;
    QFile file(path);
    return file.resize(qint64(kValueAt + kValueBytes));
}

namespace {

// A page 8192 pixels wide with `strips` strips of 8192 rows, all pointing at one Deflate blob
// of 64 KiB: every strip decodes to 64 MiB.
std::vector<RawTag> BombPage(RawTiffBuilder& b, int strips) {
    const QByteArray zeros(int(64 * kMiB), '\0');
    const QByteArray blob = qCompress(zeros, 9).mid(4);  // the zlib stream, without Qt's length
    const uint64_t at = b.Append(blob);
    QByteArray offsets, counts;
    for (int i = 0; i < strips; ++i) {
        offsets += b.Number(at, 4);
        counts += b.Number(uint64_t(blob.size()), 4);
    }
    return {
        b.Long(TIFFTAG_IMAGEWIDTH, 8192),
        b.Long(TIFFTAG_IMAGELENGTH, 8192u * uint32_t(strips)),
        b.Short(TIFFTAG_BITSPERSAMPLE, 8),
        b.Short(TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE),
        b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        b.Tag(TIFFTAG_STRIPOFFSETS, TIFF_LONG, uint64_t(strips), offsets),
        b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
        b.Long(TIFFTAG_ROWSPERSTRIP, 8192),
        b.Tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, uint64_t(strips), counts),
    };
}

}  // namespace

bool DecodeBomb(const QString& path, int strips) {
    RawTiffBuilder b;
    const std::vector<RawTag> bomb = BombPage(b, strips);
    return Chain(b, {FirstPage(b), bomb, b.GreyImage(16, 16, 3)}, path);
}

bool BombAfterPages(const QString& path, int pages, int strips) {
    RawTiffBuilder b;
    std::vector<std::vector<RawTag>> all;
    for (int k = 1; k <= pages; ++k) all.push_back(b.GreyImage(4, 1, k));
    all.push_back(BombPage(b, strips));
    all.push_back(b.GreyImage(4, 1, pages + 2));
    return Chain(b, all, path);
}

// One run of 4 MiB of zeros used as every list of offsets and byte counts (1M entries each,
// counts 0): in the EXIF, GPS and two Interoperability directories, and in `levels` levels
// of sub-images chained from one SubIFD entry. Pages 2 and 3 point at all of it.
bool SharedZeroLists(const QString& path, int levels) {
    RawTiffBuilder b;
    constexpr uint32_t kEntries = 1024 * 1024;
    const uint64_t zeros = b.Append(QByteArray(int(kEntries * 4), '\0'));
    const auto list = [&](uint16_t tag) { return b.Pointing(tag, TIFF_LONG, kEntries, zeros); };
    // Private tags of every kind of directory, each a list of 1M offsets.
    const uint64_t interopA = b.Directory({b.Text(1, "R98"), list(65001), list(65002)});
    const uint64_t interopB = b.Directory({b.Text(1, "R03"), list(65003), list(65004)});
    const uint64_t exif =
        b.Directory({list(40961), b.Long(40965, uint32_t(interopA)), list(65005), list(65006)});
    const uint64_t gps = b.Directory({b.Long(40965, uint32_t(interopB)), list(65007)});
    // Sub-images of 1M strips each, every strip at offset 0 with 0 bytes.
    uint64_t level = 0;
    for (int k = 0; k < levels; ++k) {
        level = b.Directory(
            {
                b.Long(TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE),
                b.Long(TIFFTAG_IMAGEWIDTH, 1),
                b.Long(TIFFTAG_IMAGELENGTH, kEntries),
                b.Short(TIFFTAG_BITSPERSAMPLE, 8),
                b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
                list(TIFFTAG_STRIPOFFSETS),
                b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
                b.Long(TIFFTAG_ROWSPERSTRIP, 1),
                list(TIFFTAG_STRIPBYTECOUNTS),
            },
            level);
    }
    std::vector<std::vector<RawTag>> pages{FirstPage(b)};
    for (int k = 2; k <= 3; ++k) {
        std::vector<RawTag> page = b.GreyImage(16, 16, k);
        Put(page, b.Long(TIFFTAG_SUBIFD, uint32_t(level)));
        Put(page, b.Long(TIFFTAG_EXIFIFD, uint32_t(exif)));
        Put(page, b.Long(TIFFTAG_GPSIFD, uint32_t(gps)));
        Put(page, list(65008));
        pages.push_back(page);
    }
    return Chain(b, pages, path);
}

// Twenty old-style JPEG pages that share one JPEG stream, whose JPEGInterchangeFormatLength
// runs on to the end of a 32 MiB tail (a hole in a sparse file).
bool SharedStreamLongTail(const QString& path) {
    constexpr uint64_t kTail = 32 * kMiB;
    uint64_t length = 0;
    // Built twice: the first time to learn where the file ends (the length changes no layout).
    for (int pass = 0; pass < 2; ++pass) {
        RawTiffBuilder b;
        OldJpegPage shape;
        shape.layout = OldJpegLayout::WholeStream;
        std::vector<RawTag> page = OldJpegEntries(b, shape);
        if (page.empty()) return false;
        uint64_t at = 0;
        for (const RawTag& e : page) {
            if (e.tag == TIFFTAG_JPEGIFOFFSET)
                at = uint64_t(qFromLittleEndian<quint32>(e.value.constData()));
        }
        Put(page, b.Long(TIFFTAG_JPEGIFBYTECOUNT, uint32_t(length)));
        if (!Chain(b, std::vector<std::vector<RawTag>>(20, page), path)) return false;
        const uint64_t end = uint64_t(b.bytes().size()) + kTail;
        if (pass == 1) return QFile(path).resize(qint64(end));
        length = end - at;
    }
    return false;
}

// Three grey pages; the third's strip lies past the end of the file.
bool StripPastEnd(const QString& path) {
    RawTiffBuilder b;
    std::vector<RawTag> third = b.GreyImage(16, 16, 3);
    Put(third, b.Long(TIFFTAG_STRIPOFFSETS, 1u << 30));
    return Chain(b, {b.GreyImage(16, 16, 1), b.GreyImage(16, 16, 2), third}, path);
}

// An old-style JPEG page whose JPEGInterchangeFormatLength is 0, its strip inside the stream,
// right after its header (libtiff reads the page), then a grey page.
bool InterchangeLengthZero(const QString& path) {
    RawTiffBuilder b;
    std::vector<RawTag> first = FirstPage(b);
    Put(first, b.Long(TIFFTAG_JPEGIFBYTECOUNT, 0));
    return Chain(b, {first, b.GreyImage(16, 16, 2)}, path);
}

// Three old-style JPEG pages; the first one's JPEGInterchangeFormatLength runs on over the
// second's and the third's streams and directories, to its own directory.
bool InterchangeOverOtherPages(const QString& path) {
    RawTiffBuilder b;
    std::vector<RawTag> first = FirstPage(b, 1);
    std::vector<RawTag> second = FirstPage(b, 2);
    std::vector<RawTag> third = FirstPage(b, 3);
    const uint64_t d3 = b.Directory(third);
    const uint64_t d2 = b.Directory(second, d3);
    uint64_t at = 0;
    for (const RawTag& e : first) {
        if (e.tag == TIFFTAG_JPEGIFOFFSET)
            at = uint64_t(qFromLittleEndian<quint32>(e.value.constData()));
    }
    Put(first, b.Long(TIFFTAG_JPEGIFBYTECOUNT, uint32_t(uint64_t(b.bytes().size()) - at)));
    b.SetFirst(b.Directory(first, d2));
    return b.Save(path);
}

// Page 1 an old-style JPEG page; then pages, each 8192 pixels wide with 64 strips of 8192
// rows, each strip its own Deflate blob of 64 KiB (all the pages share the 64): 4 GiB of
// pixels each, just within the decode bound, so the program decodes every one of them, for
// seconds a page (slow work to stop in).
bool SlowDecodes(const QString& path, int pages) {
    RawTiffBuilder b;
    const QByteArray zeros(int(64 * kMiB), '\0');
    // Deflate gives a little over 1,024 bytes per byte on zeros: each blob padded to stay
    // within the bound (the decoder ends at the stream's end).
    const QByteArray blob = qCompress(zeros, 9).mid(4) + QByteArray(2048, '\0');
    constexpr int kStrips = 64;
    QByteArray offsets, counts;
    for (int i = 0; i < kStrips; ++i) {
        offsets += b.Number(b.Append(blob), 4);
        counts += b.Number(uint64_t(blob.size()), 4);
    }
    const std::vector<RawTag> slow{
        b.Long(TIFFTAG_IMAGEWIDTH, 8192),
        b.Long(TIFFTAG_IMAGELENGTH, 8192u * kStrips),
        b.Short(TIFFTAG_BITSPERSAMPLE, 8),
        b.Short(TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE),
        b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        b.Tag(TIFFTAG_STRIPOFFSETS, TIFF_LONG, kStrips, offsets),
        b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
        b.Long(TIFFTAG_ROWSPERSTRIP, 8192),
        b.Tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, kStrips, counts),
    };
    std::vector<std::vector<RawTag>> all{FirstPage(b)};
    for (int k = 2; k <= pages; ++k) all.push_back(slow);
    return Chain(b, all, path);
}

// Forty grey pages (no JPEG page); page 1 holds a private value of 512 MiB, a hole in a sparse
// file or its room taken on the disk.
bool BigValueFirst(const QString& path, bool onDisk) {
    RawTiffBuilder b;
    constexpr uint64_t kValueAt = 4 * kMiB;
    constexpr uint64_t kValueBytes = 512 * kMiB;
    std::vector<std::vector<RawTag>> pages;
    for (int k = 1; k <= 40; ++k) pages.push_back(b.GreyImage(16, 16, k));
    Put(pages[0], b.Pointing(65000, TIFF_UNDEFINED, kValueBytes, kValueAt));
    if (!Chain(b, pages, path)) return false;
    QFile file(path);
    if (!file.resize(qint64(kValueAt + kValueBytes))) return false;
    if (!onDisk) return true;
    return file.open(QIODevice::ReadWrite) &&
           ::posix_fallocate(file.handle(), off_t(kValueAt), off_t(kValueBytes)) == 0;
}

// A file of `pages` small grey pages.
bool ManyPages(const QString& path, int pages) {
    RawTiffBuilder b;
    std::vector<std::vector<RawTag>> all;
    for (int k = 1; k <= pages; ++k) all.push_back(b.GreyImage(4, 1, k));
    return Chain(b, all, path);
}

bool DeflateStripInHole(const QString& path, uint64_t stripBytes) {
    RawTiffBuilder b;
    constexpr uint64_t kStripAt = 1 * kMiB;
    std::vector<RawTag> page{
        b.Long(TIFFTAG_IMAGEWIDTH, 8192),
        b.Long(TIFFTAG_IMAGELENGTH, uint32_t(std::min<uint64_t>(stripBytes / 8192, 1u << 30))),
        b.Short(TIFFTAG_BITSPERSAMPLE, 8),
        b.Short(TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE),
        b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        b.Long(TIFFTAG_STRIPOFFSETS, uint32_t(kStripAt)),
        b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
        b.Long(TIFFTAG_ROWSPERSTRIP, uint32_t(std::min<uint64_t>(stripBytes / 8192, 1u << 30))),
        b.Long(TIFFTAG_STRIPBYTECOUNTS, uint32_t(stripBytes)),
    };
    std::vector<std::vector<RawTag>> pages{page};
    for (int k = 2; k <= 3; ++k) pages.push_back(b.GreyImage(16, 16, k));
    if (!Chain(b, pages, path)) return false;
    QFile file(path);
    return file.size() < qint64(kStripAt) && file.resize(qint64(kStripAt + stripBytes));
}

bool ManyMarkedPages(const QString& path, int pages, int seed, const QByteArray& mark) {
    RawTiffBuilder b;
    std::vector<std::vector<RawTag>> all;
    for (int k = 1; k <= pages; ++k) {
        std::vector<RawTag> page = b.GreyImage(4, 1, k + seed);
        Put(page, b.Text(kMarkTag, mark));
        all.push_back(page);
    }
    return Chain(b, all, path);
}

// A page of 1M one-byte strips, all at one offset: the two lists (and with free lists, the
// same two runs again as FreeOffsets and FreeByteCounts) are 4 MiB each in the input and 8 MB
// each once read.
bool MainPageLists(const QString& path, bool freeLists) {
    RawTiffBuilder b;
    constexpr uint32_t kStrips = 1024 * 1024;
    QByteArray offsets, counts;
    offsets.reserve(int(kStrips * 4));
    counts.reserve(int(kStrips * 4));
    for (uint32_t i = 0; i < kStrips; ++i) {
        offsets += b.Number(8, 4);
        counts += b.Number(1, 4);
    }
    const uint64_t at = b.Append(offsets);
    const uint64_t bytes = b.Append(counts);
    std::vector<RawTag> page{
        b.Long(TIFFTAG_IMAGEWIDTH, 1),
        b.Long(TIFFTAG_IMAGELENGTH, kStrips),
        b.Short(TIFFTAG_BITSPERSAMPLE, 8),
        b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
        b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        b.Pointing(TIFFTAG_STRIPOFFSETS, TIFF_LONG, kStrips, at),
        b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
        b.Long(TIFFTAG_ROWSPERSTRIP, 1),
        b.Pointing(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, kStrips, bytes),
    };
    if (freeLists) {
        Put(page, b.Pointing(TIFFTAG_FREEOFFSETS, TIFF_LONG, kStrips, at));
        Put(page, b.Pointing(TIFFTAG_FREEBYTECOUNTS, TIFF_LONG, kStrips, bytes));
    }
    return Chain(b, {FirstPage(b), page}, path);
}

bool PagesSharingLists(const QString& path, int pages) {
    RawTiffBuilder b;
    constexpr uint32_t kStrips = 1024 * 1024;
    QByteArray offsets, counts;
    offsets.reserve(int(kStrips * 4));
    counts.reserve(int(kStrips * 4));
    for (uint32_t i = 0; i < kStrips; ++i) {
        offsets += b.Number(8, 4);
        counts += b.Number(1, 4);
    }
    const uint64_t at = b.Append(offsets);
    const uint64_t bytes = b.Append(counts);
    std::vector<std::vector<RawTag>> chain{FirstPage(b)};
    for (int k = 2; k <= pages + 1; ++k) {
        chain.push_back({
            b.Long(TIFFTAG_IMAGEWIDTH, 1),
            b.Long(TIFFTAG_IMAGELENGTH, kStrips),
            b.Short(TIFFTAG_BITSPERSAMPLE, 8),
            b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
            b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
            b.Pointing(TIFFTAG_STRIPOFFSETS, TIFF_LONG, kStrips, at),
            b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
            b.Long(TIFFTAG_ROWSPERSTRIP, 1),
            b.Pointing(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, kStrips, bytes),
        });
    }
    return Chain(b, chain, path);
}

bool DamagedMiddlePage(const QString& path, MiddleDamage damage) {
    RawTiffBuilder b;
    std::vector<std::vector<RawTag>> pages;
    for (int k = 1; k <= 10; ++k) pages.push_back(b.GreyImage(8, 4, k));
    std::vector<RawTag>& fourth = pages[3];
    switch (damage) {
        case MiddleDamage::NoImageLength:
            fourth.erase(
                std::remove_if(fourth.begin(), fourth.end(),
                               [](const RawTag& t) { return t.tag == TIFFTAG_IMAGELENGTH; }),
                fourth.end());
            break;
        case MiddleDamage::TileWidthZero:
            Put(fourth, b.Long(TIFFTAG_TILEWIDTH, 0));
            Put(fourth, b.Long(TIFFTAG_TILELENGTH, 16));
            break;
    }
    return Chain(b, pages, path);
}

}  // namespace folioshear::test
