// Feeds the whole-page copy (the program's own writing of a page the tool cannot cut) with
// pages made by a generator: old-style JPEG pages of every layout, plain pages, and hostile
// additions (values anywhere or past the end, sub-directories that loop or point nowhere,
// sub-images, one value named by hundreds of entries, IFD-typed and LONG8 values, duplicate
// tags, flipped bytes). Run under AddressSanitizer and UndefinedBehaviorSanitizer. Its oracle
// reads both files with a small reader of its own and with libtiff, never the copy's verdict:
//
//  - every tag of the input page, in every directory, is on the page bit for bit (data runs,
//    the JPEG stream and tables byte for byte where the page's offsets point), or named;
//  - the page holds no entry the input page lacks, and every value lies inside the page;
//  - the page is no larger than the input plus its directories and offset lists;
//  - where libtiff decodes the input page, the page was written and decodes to the same
//    pixels, or (having lost a tag it names) not at all; other pixels only where libtiff
//    mends the input by reading past what its entries name, and then the run's gate (the
//    two pages' fingerprints) keeps the copy back;
//  - a write that fails (a file size limit) or memory that runs out (at the Nth allocation)
//    leaves no page file behind;
//  - the account: the pages of one input together are no larger than what its account had
//    left (now and then all but a little of it is spent before the first page);
//  - the decode bound: a page that libtiff's own figures say decodes to more than 1,024 times
//    the bytes it stores (each once), and more than 256 MiB, never passes the decode check
//    (every 64th input is such a bomb);
//  - no byte of another page: no value, table or run of the page (its image data aside) comes
//    from another page's directory or image data, unless it is this page's own too;
//  - the pages copied from one input that the run would land are then joined into one file,
//    as a run joins the pages of a group: without a fault the join is written, and every page of it
//    is its page file's page bit for bit by the same comparison (every tag, sub-directory, run and
//    table), in order, the chain ending at the last; libtiff decodes each to its page file's
//    pixels; the joined file is no larger than its pages twice over; a join that fails (a write
//    limit, memory) or is refused leaves no file and names why; the joined file's check lets such
//    a file land, and names a position among the pages whenever it does not.
//
//   fuzz_pagecopy [--seconds N] [--seed S] [--work DIR]
//
// The seed changes from run to run unless given, and is printed; a failure names the file
// and the seed, and keeps the input in the work folder (give --work to keep it).

#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/tiff/inputdoor.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/pagejoin.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagpolicy.h"
#include "failingnew.h"
#include "support/oldjpeg.h"
#include "support/rawtiff.h"
#include "support/tiffreader.h"

using namespace folioshear;
using folioshear::test::OldJpegLayout;
using folioshear::test::OldJpegPage;
using folioshear::test::RawTag;
using folioshear::test::RawTiffBuilder;

namespace {

constexpr unsigned kSecondsPerFile = 20;

QString gInput;
uint64_t gSeed = 0;

[[noreturn]] void Fail(uint64_t iteration, const QString& what) {
    std::fprintf(stderr, "fuzz_pagecopy: file %llu (seed %llu, kept as %s): %s\n",
                 static_cast<unsigned long long>(iteration), static_cast<unsigned long long>(gSeed),
                 qPrintable(gInput), qPrintable(what));
    std::abort();
}

// A TIFF file read on its own terms: the oracle's reader, apart from the program's.
using Reader = test::TiffReader;

// The first entry of each tag, as libtiff takes them.
std::map<uint16_t, Reader::Entry> ByTag(const std::vector<Reader::Entry>& entries) {
    std::map<uint16_t, Reader::Entry> byTag;
    for (const Reader::Entry& e : entries) byTag.emplace(e.tag, e);
    return byTag;
}

uint16_t PartnerOf(uint16_t tag) {
    switch (tag) {
        case TIFFTAG_STRIPOFFSETS:
            return TIFFTAG_STRIPBYTECOUNTS;
        case TIFFTAG_TILEOFFSETS:
            return TIFFTAG_TILEBYTECOUNTS;
        case TIFFTAG_FREEOFFSETS:
            return TIFFTAG_FREEBYTECOUNTS;
        case TIFFTAG_JPEGIFOFFSET:
            return TIFFTAG_JPEGIFBYTECOUNT;
        default:
            return 0;
    }
}

bool IsCounts(uint16_t tag) {
    return tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS ||
           tag == TIFFTAG_FREEBYTECOUNTS || tag == TIFFTAG_JPEGIFBYTECOUNT;
}

// The oracle: the page's directory at pageAt against the input's at inAt.
class Oracle {
  public:
    // foreign: byte ranges of the input that are other pages' directories and image data
    // (and not this page's own): no value, table or run of the page may come from them.
    Oracle(const Reader& in, const Reader& page, const QList<tiff::TagNotKept>& notKept,
           uint64_t iteration, std::vector<std::pair<uint64_t, uint64_t>> foreign = {})
        : in_(in), page_(page), iteration_(iteration), foreign_(std::move(foreign)) {
        for (const tiff::TagNotKept& tag : notKept)
            notKept_.insert(uint32_t(tag.directory) << 16 | tag.tag);
    }

    void Compare(uint64_t inAt, uint64_t pageAt, tiff::DirKind kind, int depth) {
        std::vector<Reader::Entry> a, b;
        if (!in_.Directory(inAt, a)) Fail(iteration_, QStringLiteral("input directory unread"));
        if (!page_.Directory(pageAt, b)) Fail(iteration_, QStringLiteral("page directory unread"));
        for (size_t i = 1; i < b.size(); ++i) {
            if (b[i].tag <= b[i - 1].tag) Fail(iteration_, QStringLiteral("page tags unsorted"));
        }
        for (const Reader::Entry& e : b) {
            uint64_t at = 0, bytes = 0;
            if (!page_.Where(e, at, bytes))
                Fail(iteration_,
                     QStringLiteral("page value of tag %1 outside the page").arg(e.tag));
        }
        const auto want = ByTag(a);
        const auto got = ByTag(b);
        for (const auto& [tag, e] : got) {
            if (!want.count(tag))
                Fail(iteration_, QStringLiteral("page has tag %1 the input lacks").arg(tag));
        }
        for (const auto& [tag, e] : want) {
            // Named as data: its directory and number.
            const bool named = notKept_.contains(uint32_t(kind) << 16 | tag);
            const auto it = got.find(tag);
            if (it == got.end()) {
                if (!named) Fail(iteration_, QStringLiteral("tag %1 lost without a word").arg(tag));
                continue;
            }
            CompareEntry(want, got, e, it->second, kind, depth);
        }
    }

  private:
    // The page took [from, from + n) of the input: none of it another page's.
    void Own(uint16_t tag, uint64_t from, uint64_t n) {
        for (const auto& [a, b] : foreign_) {
            if (n > 0 && from < b && a < from + n)
                Fail(iteration_, QStringLiteral("tag %1 holds bytes of another page (%2 to %3)")
                                     .arg(tag)
                                     .arg(a)
                                     .arg(b));
        }
    }

    void CompareEntry(const std::map<uint16_t, Reader::Entry>& want,
                      const std::map<uint16_t, Reader::Entry>& got, const Reader::Entry& e,
                      const Reader::Entry& p, tiff::DirKind kind, int depth) {
        const uint16_t tag = e.tag;
        // Offsets and byte counts are what libtiff takes them for only in an integer type; in
        // any other (an ASCII TileByteCounts, say) the value is plain, copied bit for bit.
        const bool integer = Reader::IntegerType(e.type);
        const uint16_t partner = integer ? PartnerOf(tag) : 0;
        if (partner) {
            // Each run byte for byte where the page says it lies.
            const auto ia = in_.Numbers(e), pa = page_.Numbers(p);
            const auto ic =
                want.count(partner) ? in_.Numbers(want.at(partner)) : std::vector<uint64_t>{};
            const auto pc =
                got.count(partner) ? page_.Numbers(got.at(partner)) : std::vector<uint64_t>{};
            // An interchange stream may come cut to what libtiff reads of it: a first part of
            // the input's run (the pixels oracle tells whether libtiff reads it alike).
            const bool cut = tag == TIFFTAG_JPEGIFOFFSET && ic.size() == 1 && pc.size() == 1 &&
                             (ic[0] == 0 ? pc[0] == 0 : pc[0] <= ic[0]);
            if (ia.size() != pa.size() || (ic != pc && !cut) || ia.size() != ic.size())
                Fail(iteration_,
                     QStringLiteral("data runs of tag %1 differ in number (%2 %3 %4 %5)")
                         .arg(tag)
                         .arg(ia.size())
                         .arg(pa.size())
                         .arg(ic.empty() ? -1 : qint64(ic[0]))
                         .arg(pc.empty() ? -1 : qint64(pc[0])));
            const bool image = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS;
            for (size_t i = 0; i < ia.size(); ++i) {
                if (in_.Bytes(ia[i], pc[i]) != page_.Bytes(pa[i], pc[i]))
                    Fail(iteration_,
                         QStringLiteral("run %1 of tag %2 not byte for byte").arg(i).arg(tag));
                if (!image) Own(tag, ia[i], pc[i]);
            }
            return;
        }
        if (integer && IsCounts(tag)) {
            if (tag == TIFFTAG_JPEGIFBYTECOUNT) return;  // compared with its offsets
            if (in_.Numbers(e) != page_.Numbers(p) || in_.Numbers(e).empty())
                Fail(iteration_, QStringLiteral("byte counts of tag %1 changed").arg(tag));
            return;
        }
        if (tag == TIFFTAG_JPEGQTABLES || tag == TIFFTAG_JPEGDCTABLES ||
            tag == TIFFTAG_JPEGACTABLES) {
            const auto ia = in_.Numbers(e), pa = page_.Numbers(p);
            if (ia.size() != pa.size() || ia.empty())
                Fail(iteration_, QStringLiteral("tables of tag %1 differ in number").arg(tag));
            for (size_t i = 0; i < ia.size(); ++i) {
                uint64_t n = 64;
                if (tag != TIFFTAG_JPEGQTABLES) {
                    n = 16;
                    for (int k = 0; k < 16; ++k) n += in_.Number(ia[i] + uint64_t(k), 1);
                }
                if (in_.Bytes(ia[i], n) != page_.Bytes(pa[i], n))
                    Fail(iteration_,
                         QStringLiteral("table %1 of tag %2 not byte for byte").arg(i).arg(tag));
                Own(tag, ia[i], n);
            }
            return;
        }
        const bool exif = tag == TIFFTAG_EXIFIFD, gps = tag == TIFFTAG_GPSIFD,
                   interop = tag == 40965;
        if (exif || gps || interop || tag == TIFFTAG_SUBIFD) {
            const auto ia = in_.Numbers(e), pa = page_.Numbers(p);
            if (ia.size() != pa.size() || ia.empty() || depth > 4)
                Fail(iteration_, QStringLiteral("sub-directories of tag %1 differ").arg(tag));
            const tiff::DirKind sub = exif      ? tiff::DirKind::Exif
                                      : gps     ? tiff::DirKind::Gps
                                      : interop ? tiff::DirKind::Interoperability
                                                : tiff::DirKind::Main;
            for (size_t i = 0; i < ia.size(); ++i) Compare(ia[i], pa[i], sub, depth + 1);
            return;
        }
        if (e.type == TIFF_IFD || e.type == TIFF_IFD8)
            Fail(iteration_, QStringLiteral("an IFD-typed tag %1 copied as it is").arg(tag));
        if (e.type != p.type || e.count != p.count || in_.Value(e) != page_.Value(p) ||
            in_.Value(e).isNull())
            Fail(iteration_,
                 QStringLiteral("tag %1 (kind %2) not bit for bit").arg(tag).arg(int(kind)));
        uint64_t at = 0, bytes = 0;
        if (in_.Where(e, at, bytes) && bytes > uint64_t(in_.bigTiff() ? 8 : 4)) Own(tag, at, bytes);
        Q_UNUSED(kind);
    }

    const Reader& in_;
    const Reader& page_;
    QSet<uint32_t> notKept_;
    uint64_t iteration_;
    std::vector<std::pair<uint64_t, uint64_t>> foreign_;
};

class Generator {
  public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    QByteArray Next() {
        RawTiffBuilder b(Chance(2), Chance(4));
        const int pages = 1 + Below(3);
        for (int k = 0; k < pages; ++k) {
            std::vector<RawTag> entries;
            if (Chance(3)) {
                entries = b.GreyImage(1 + Below(40), 1 + Below(30), k + Below(50));
            } else {
                OldJpegPage page;
                page.layout = OldJpegLayout(Below(3));
                page.strips = 1 + Below(4);
                page.colour = !Chance(3);
                page.seed = Below(1000);
                page.width = 8 + Below(90);
                page.height = 8 + Below(70);
                entries = test::OldJpegEntries(b, page);
                if (entries.empty()) entries = b.GreyImage(8, 8, k);
            }
            const int extras = Below(7);
            for (int i = 0; i < extras; ++i) AddExtra(b, entries);
            if (!Chance(6)) {
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
            }
            b.Chain(b.Directory(entries));
        }
        QByteArray bytes = b.bytes();
        if (Chance(5)) {
            // A few flipped bytes anywhere past the header.
            for (int i = Below(4) + 1; i > 0 && bytes.size() > 16; --i)
                bytes[16 + Below(int(bytes.size()) - 16)] ^= char(1 + Below(255));
        }
        return bytes;
    }

  private:
    int Below(int n) { return n <= 1 ? 0 : int(random_() % uint64_t(n)); }
    bool Chance(int n) { return Below(n) == 0; }

    uint16_t AnyType() {
        static const uint16_t types[] = {1,  2,  3,  4,  5,  6,  7,  8, 9,
                                         10, 11, 12, 13, 16, 17, 18, 0, 99};
        return types[Below(int(std::size(types)))];
    }
    uint16_t AnyTag() {
        static const uint16_t known[] = {269,   270,   271, 272,   274,   282,  283,
                                         296,   305,   306, 315,   318,   319,  320,
                                         33432, 34675, 700, 50000, 65000, 65535};
        return Chance(2) ? known[Below(int(std::size(known)))] : uint16_t(32768 + Below(32768));
    }

    std::vector<RawTag> Plain(RawTiffBuilder& b, int n) {
        std::vector<RawTag> tags;
        for (int i = 0; i < n; ++i) {
            const uint16_t type = uint16_t(1 + Below(12));
            const uint64_t count = 1 + uint64_t(Below(Chance(4) ? 300 : 6));
            QByteArray value(qsizetype(count) * TIFFDataWidth(TIFFDataType(type)), '\0');
            for (auto& c : value) c = char(Below(256));
            tags.push_back(b.Tag(uint16_t(1 + Below(40)), type, count, value));
        }
        return tags;
    }

    void AddExtra(RawTiffBuilder& b, std::vector<RawTag>& entries) {
        switch (Below(10)) {
            case 0: {  // a value of any type
                const uint16_t type = uint16_t(1 + Below(12));
                const uint64_t count = 1 + uint64_t(Below(Chance(3) ? 2000 : 8));
                QByteArray value(qsizetype(count) * TIFFDataWidth(TIFFDataType(type)), '\0');
                for (auto& c : value) c = char(Below(256));
                entries.push_back(b.Tag(AnyTag(), type, count, value));
                break;
            }
            case 1:  // a value anywhere, or past the end
                entries.push_back(b.Pointing(AnyTag(), AnyType(), uint64_t(Below(5000)),
                                             uint64_t(Below(Chance(2) ? 100000 : 3000))));
                break;
            case 2: {  // EXIF with an Interoperability directory, or a loop back
                std::vector<RawTag> inner = Plain(b, 1 + Below(4));
                const uint64_t interop = b.Directory(Plain(b, 1 + Below(3)));
                std::vector<RawTag> exif = {b.Tag(33434, TIFF_RATIONAL, 1, b.Rationals({1, 60}))};
                exif.push_back(b.Pointing(40965, Chance(4) ? TIFF_IFD : TIFF_LONG, 1,
                                          Chance(5) ? 8 : interop));
                for (RawTag& t : inner) exif.push_back(t);
                std::stable_sort(exif.begin(), exif.end(),
                                 [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
                entries.push_back(b.Pointing(TIFFTAG_EXIFIFD, TIFF_LONG, 1, b.Directory(exif)));
                break;
            }
            case 3:  // GPS at a wrong place
                entries.push_back(b.Pointing(TIFFTAG_GPSIFD, TIFF_LONG, 1, uint64_t(Below(4000))));
                break;
            case 4: {  // a sub-image
                const uint64_t sub = b.Directory(b.GreyImage(1 + Below(10), 1 + Below(10), 7));
                entries.push_back(b.Pointing(TIFFTAG_SUBIFD, Chance(2) ? TIFF_IFD : TIFF_LONG, 1,
                                             Chance(6) ? 9 : sub));
                break;
            }
            case 5: {  // one value named by many entries
                QByteArray big(1024 * (1 + Below(64)), 'x');
                const uint64_t at = b.Append(big);
                const int n = 50 + Below(600);
                for (int i = 0; i < n; ++i)
                    entries.push_back(b.Pointing(uint16_t(40000 + i), TIFF_UNDEFINED,
                                                 uint64_t(big.size() - Below(100)),
                                                 at + uint64_t(Below(50))));
                break;
            }
            case 6:  // an offset type of no known tag
                entries.push_back(b.Pointing(AnyTag(), Chance(2) ? TIFF_IFD : TIFF_IFD8, 1, 8));
                break;
            case 7:  // a LONG8 value, in any file
                entries.push_back(
                    b.Tag(AnyTag(), TIFF_LONG8, 2, b.Number(5, 8) + b.Number(1ull << 35, 8)));
                break;
            case 8:  // a second entry of a tag already there
                if (!entries.empty())
                    entries.push_back(entries[size_t(Below(int(entries.size())))]);
                break;
            default:  // free space the file names
                entries.push_back(b.Long(TIFFTAG_FREEOFFSETS, uint32_t(Below(3000))));
                entries.push_back(b.Long(TIFFTAG_FREEBYTECOUNTS, uint32_t(Below(3000))));
                break;
        }
    }

    std::mt19937_64 random_;
};

std::vector<uint64_t> Directories(const Reader& r) {
    std::vector<uint64_t> out;
    uint64_t at = r.First();
    std::vector<Reader::Entry> entries;
    while (at && out.size() < 8 && r.Directory(at, entries)) {
        if (std::find(out.begin(), out.end(), at) != out.end()) break;
        out.push_back(at);
        const int countBytes = r.bigTiff() ? 8 : 2, entryBytes = r.bigTiff() ? 20 : 12;
        at = r.Number(at + uint64_t(countBytes) + entries.size() * uint64_t(entryBytes),
                      r.bigTiff() ? 8 : 4);
    }
    return out;
}

// The page's strip or tile offsets and their byte counts: the same number of each, every
// run inside the file. libtiff mends pages where they are not; a copy does not.
bool DataRunsIntact(const Reader& r, uint64_t directory) {
    std::vector<Reader::Entry> entries;
    if (!r.Directory(directory, entries)) return false;
    const auto byTag = ByTag(entries);
    for (uint16_t tag : {uint16_t(TIFFTAG_STRIPOFFSETS), uint16_t(TIFFTAG_TILEOFFSETS)}) {
        if (!byTag.count(tag)) continue;
        const uint16_t partner = PartnerOf(tag);
        if (!byTag.count(partner)) return false;
        const auto at = r.Numbers(byTag.at(tag)), bytes = r.Numbers(byTag.at(partner));
        if (at.empty() || at.size() != bytes.size()) return false;
        for (size_t i = 0; i < at.size(); ++i) {
            if (r.Bytes(at[i], bytes[i]).isNull()) return false;
        }
    }
    return true;
}

int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The page's pixels as libtiff decodes them; empty when it cannot.
QByteArray Pixels(const QString& path, uint64_t directory) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return QByteArray();
    QByteArray pixels;
    uint32_t w = 0, h = 0;
    if (TIFFSetSubDirectory(tif, directory) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) && w && h && uint64_t(w) * h <= (1u << 20)) {
        pixels.resize(qsizetype(w) * h * 4);
        if (!TIFFReadRGBAImage(tif, w, h, reinterpret_cast<uint32_t*>(pixels.data()), 0))
            pixels.clear();
    }
    TIFFClose(tif);
    return pixels;
}

// The byte ranges page `directory` takes of the input: its directory, and its strips or tiles
// (offsets and byte counts of an integer type, as many of each, each run that begins inside the
// file, cut at its end).
std::vector<std::pair<uint64_t, uint64_t>> PageRanges(const Reader& r, uint64_t directory) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::vector<Reader::Entry> entries;
    if (!r.Directory(directory, entries)) return ranges;
    const uint64_t countBytes = r.bigTiff() ? 8 : 2, entryBytes = r.bigTiff() ? 20 : 12,
                   pointer = r.bigTiff() ? 8 : 4;
    const uint64_t tableEnd = directory + countBytes + entries.size() * entryBytes;
    ranges.emplace_back(directory, tableEnd + pointer <= r.size() ? tableEnd + pointer : tableEnd);
    const auto byTag = ByTag(entries);
    for (const auto& [offsetsTag, countsTag] :
         {std::pair<uint16_t, uint16_t>{TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS},
          std::pair<uint16_t, uint16_t>{TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}}) {
        if (!byTag.count(offsetsTag) || !byTag.count(countsTag)) continue;
        const Reader::Entry& o = byTag.at(offsetsTag);
        const Reader::Entry& c = byTag.at(countsTag);
        if (!Reader::IntegerType(o.type) || !Reader::IntegerType(c.type) || o.count != c.count ||
            o.count == 0 || o.count > (1u << 20))
            continue;
        const auto at = r.Numbers(o), bytes = r.Numbers(c);
        if (at.size() != o.count || bytes.size() != c.count) continue;
        for (size_t i = 0; i < at.size(); ++i) {
            if (bytes[i] == 0 || at[i] >= r.size()) continue;
            ranges.emplace_back(at[i], at[i] + std::min(bytes[i], r.size() - at[i]));
        }
    }
    return ranges;
}

// The other pages' ranges, less this page's own.
std::vector<std::pair<uint64_t, uint64_t>> ForeignRanges(const Reader& r,
                                                         const std::vector<uint64_t>& pages,
                                                         uint64_t directory) {
    std::vector<std::pair<uint64_t, uint64_t>> own = PageRanges(r, directory), foreign;
    std::sort(own.begin(), own.end());
    for (uint64_t other : pages) {
        if (other == directory) continue;
        for (auto [from, to] : PageRanges(r, other)) {
            // Cut away what the page's own ranges cover.
            std::vector<std::pair<uint64_t, uint64_t>> left{{from, to}};
            for (const auto& [a, b] : own) {
                std::vector<std::pair<uint64_t, uint64_t>> next;
                for (const auto& [x, y] : left) {
                    if (b <= x || y <= a) {
                        next.emplace_back(x, y);
                        continue;
                    }
                    if (x < a) next.emplace_back(x, a);
                    if (b < y) next.emplace_back(b, y);
                }
                left = std::move(next);
            }
            foreign.insert(foreign.end(), left.begin(), left.end());
        }
    }
    return foreign;
}

// What libtiff says of the page: the input bytes its strips or tiles store, each once, and the
// bytes decoding them all gives. False when libtiff does not read it or it is uncompressed.
bool DecodeFigures(const QString& path, uint64_t directory, uint64_t& stored, uint64_t& decoded) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    bool ok = false;
    uint16_t compression = COMPRESSION_NONE;
    if (TIFFSetSubDirectory(tif, directory) &&
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) &&
        compression != COMPRESSION_NONE) {
        const uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        const uint64_t each = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint64_t at = TIFFGetStrileOffset(tif, i), n = TIFFGetStrileByteCount(tif, i);
            if (n > 0 && at <= UINT64_MAX - n) runs.emplace_back(at, at + n);
        }
        std::sort(runs.begin(), runs.end());
        stored = 0;
        uint64_t reach = 0;
        for (const auto& [a, b] : runs) {
            if (b > std::max(a, reach)) stored += b - std::max(a, reach);
            reach = std::max(reach, b);
        }
        decoded = each > 0 && pieces > UINT64_MAX / each ? UINT64_MAX : uint64_t(pieces) * each;
        ok = true;
    }
    TIFFClose(tif);
    return ok;
}

// A file whose second page is 8192 pixels wide with strips of 8192 rows that all point at
// one Deflate stream of 64 MiB of zeros: gigabytes of pixels from a few kilobytes.
QByteArray DecodeBomb(const QByteArray& blob, int strips) {
    RawTiffBuilder b;
    const uint64_t at = b.Append(blob);
    QByteArray offsets, counts;
    for (int i = 0; i < strips; ++i) {
        offsets += b.Number(at, 4);
        counts += b.Number(uint64_t(blob.size()), 4);
    }
    std::vector<RawTag> bomb{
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
    const uint64_t second = b.Directory(bomb);
    b.SetFirst(b.Directory(b.GreyImage(8, 8, 1), second));
    return b.bytes();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Joins the pages copied from one input (their page files, in order) as a run joins a group,
// with a fault now and then, and holds the joined file against each page file.
void JoinCopies(uint64_t iteration, tiff::InputDoor& input, const QStringList& copies,
                const QString& joinedPath, std::mt19937_64& faultDraw, uint64_t& joinedPages) {
    std::vector<tiff::JoinSource> sources;
    uint64_t pagesBytes = 0;
    for (int k = 0; k < copies.size(); ++k) {
        sources.push_back({copies[k], k + 1});
        pagesBytes += uint64_t(QFileInfo(copies[k]).size());
    }
    QFile::remove(joinedPath);
    const int fault = int(faultDraw() % 8);  // 0: a write limit, 1: memory, else none
    rlimit old{};
    if (fault == 0) {
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = rlim_t(faultDraw() % (pagesBytes + 64));
        ::setrlimit(RLIMIT_FSIZE, &limit);
    } else if (fault == 1) {
        fuzz::FailAllocationAfter(int64_t(faultDraw() % 400));
    }
    const tiff::JoinOutcome outcome = tiff::JoinPages(input, sources, joinedPath);
    const bool memoryRanOut = fuzz::StopFailingAllocations() && fault == 1;
    if (fault == 0) ::setrlimit(RLIMIT_FSIZE, &old);
    if (!outcome.written) {
        if (QFile::exists(joinedPath))
            Fail(iteration, QStringLiteral("a joined file left after a failed join"));
        if (outcome.error.isEmpty())
            Fail(iteration, QStringLiteral("a failed join without a reason"));
        if (fault >= 2 && !outcome.overBound)
            Fail(iteration, QStringLiteral("copied pages were not joined: ") + outcome.error);
        Q_UNUSED(memoryRanOut);
        return;
    }
    const QByteArray joinedBytes = ReadFile(joinedPath);
    const Reader joined(joinedBytes);
    if (!joined.ok()) Fail(iteration, QStringLiteral("the joined file is no TIFF file"));
    if (uint64_t(joinedBytes.size()) > 2 * pagesBytes + 65536)
        Fail(iteration, QStringLiteral("the joined file is far larger than its pages"));
    // The chain, walked by the oracle's reader: one directory a page, in order, then the end.
    std::vector<uint64_t> chain;
    std::vector<Reader::Entry> entries;
    for (uint64_t at = joined.First(); at != 0;) {
        if (chain.size() > size_t(copies.size()) || !joined.Directory(at, entries))
            Fail(iteration, QStringLiteral("the joined file's chain is not its pages'"));
        chain.push_back(at);
        const int countBytes = joined.bigTiff() ? 8 : 2, entryBytes = joined.bigTiff() ? 20 : 12;
        at = joined.Number(at + uint64_t(countBytes) + entries.size() * uint64_t(entryBytes),
                           joined.bigTiff() ? 8 : 4);
    }
    if (chain.size() != size_t(copies.size()))
        Fail(iteration, QStringLiteral("the joined file holds %1 pages of %2")
                            .arg(chain.size())
                            .arg(copies.size()));
    for (int k = 0; k < copies.size(); ++k) {
        const QByteArray pageBytes = ReadFile(copies[k]);
        const Reader page(pageBytes);
        if (page.bigEndian() != joined.bigEndian())
            Fail(iteration, QStringLiteral("the joined file's byte order is not its pages'"));
        // Nothing is left out: every tag of the page file, bit for bit.
        Oracle(page, joined, {}, iteration)
            .Compare(page.First(), chain[size_t(k)], tiff::DirKind::Main, 0);
        const QByteArray want = Pixels(copies[k], page.First());
        if (!want.isEmpty() && Pixels(joinedPath, chain[size_t(k)]) != want)
            Fail(iteration, QStringLiteral("joined page %1 decodes to other pixels").arg(k + 1));
    }
    ++joinedPages;
    const tiff::JoinCheck check = tiff::CheckJoinedFile(joinedPath, sources, nullptr, {});
    // The pages are pages the run lands, and the oracle found each whole: the check must
    // let the file land too.
    if (!check.sound && fault >= 2)
        Fail(iteration, QStringLiteral("the check refuses a sound joined file at page %1: %2")
                            .arg(check.badPosition)
                            .arg(check.problem));
    if (!check.sound &&
        (check.badPosition < 1 || check.badPosition > copies.size() || check.problem.isEmpty()))
        Fail(iteration, QStringLiteral("the joined file's check names no page among them"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 30;
    gSeed = std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32);
    QString work;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds")) seconds = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--seed")) gSeed = args[i + 1].toULongLong();
        if (args[i] == QLatin1String("--work")) work = args[i + 1];
    }
    std::printf("fuzz_pagecopy: seed %llu\n", static_cast<unsigned long long>(gSeed));
    std::fflush(stdout);
    QTemporaryDir own;
    if (work.isEmpty()) work = own.path();
    QDir().mkpath(work);
    // A write past the size limit fails with EFBIG instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    gInput = work + QStringLiteral("/input.tif");
    const QString pagePath = work + QStringLiteral("/page.tif");
    const QString joinedPath = work + QStringLiteral("/joined.tif");
    Generator generator(gSeed);
    QElapsedTimer clock;
    clock.start();
    uint64_t iteration = 0, copied = 0, decoded = 0, faults = 0, keptBack = 0, bombs = 0,
             overBound = 0, joinedFiles = 0;
    std::mt19937_64 faultDraw(gSeed + 1);
    // A Deflate stream of 64 MiB of zeros, for the decode bombs.
    const QByteArray blob = qCompress(QByteArray(64 << 20, '\0'), 9).mid(4);
    while (clock.elapsed() < qint64(seconds * 1000)) {
        ++iteration;
        ::alarm(kSecondsPerFile);
        const QByteArray bytes =
            iteration % 64 == 1 ? DecodeBomb(blob, 8 + int(faultDraw() % 64)) : generator.Next();
        {
            QFile f(gInput);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                f.write(bytes) != bytes.size())
                Fail(iteration, QStringLiteral("cannot write the input"));
        }
        const Reader in(bytes);
        tiff::InputDoor input = tiff::InputDoor::Open(gInput);
        const std::vector<uint64_t> pages = Directories(in);
        input.SetPages(pages);
        // The account: now and then, earlier pages have spent all but a little of it. The
        // pages written from here on must together stay within what is left.
        const uint64_t full = uint64_t(bytes.size()) + (64u << 20);
        uint64_t left = full;
        if (faultDraw() % 4 == 0) {
            left = faultDraw() % (2 * uint64_t(bytes.size()) + 1);
            input.TakeFromAccount(full - left);
        }
        uint64_t written = 0;
        QStringList copies;  // the pages written, kept for the join
        for (uint64_t directory : pages) {
            QFile::remove(pagePath);
            // The decode bound, read off libtiff's own figures: a page that would decode to
            // more than its bound never passes the check.
            uint64_t stored = 0, wouldDecode = 0;
            if (DecodeFigures(gInput, directory, stored, wouldDecode) &&
                wouldDecode > std::max<uint64_t>(256u << 20, stored * 1024)) {
                ++bombs;
                if (CheckPageDecodes(input, directory).whole)
                    Fail(iteration,
                         QStringLiteral("a page over the decode bound passed the check"));
            }
            const int fault = int(faultDraw() % 8);  // 0: a write limit, 1: memory, else none
            rlimit old{};
            if (fault == 0) {
                ::getrlimit(RLIMIT_FSIZE, &old);
                rlimit limit = old;
                limit.rlim_cur = rlim_t(faultDraw() % (uint64_t(bytes.size()) + 64));
                ::setrlimit(RLIMIT_FSIZE, &limit);
            } else if (fault == 1) {
                fuzz::FailAllocationAfter(int64_t(faultDraw() % 200));
            }
            const auto gateLands = [&](uint64_t takenBefore) {
                tiff::InputDoor again = tiff::InputDoor::Open(gInput);
                again.SetPages(pages);
                again.TakeFromAccount(takenBefore);
                const QString gatePath = pagePath + QStringLiteral(".gate");
                const CheckedPageCopy gate =
                    CopyPageChecked(again, directory, gatePath, nullptr, {});
                QFile::remove(gatePath);
                // The dry run's forecast of the gate, on a door of its own with the same
                // account left: it refuses by the same bound what the gate refuses by a bound
                // before decoding, and never refuses a page the gate lands.
                tiff::InputDoor foreseen = tiff::InputDoor::Open(gInput);
                foreseen.SetPages(pages);
                foreseen.TakeFromAccount(takenBefore);
                uint64_t bytes = 0, largestPiece = 0;
                const CheckedPageCopy forecast =
                    ForeseePageCopy(foreseen, directory, bytes, largestPiece);
                const auto bound = [](const CheckedPageCopy& c) {
                    if (c.stage == CheckedPageCopy::Stage::NotWritten && c.copy.overBound)
                        return c.copy.error;
                    if (c.stage == CheckedPageCopy::Stage::InputNotDecoded &&
                        c.inputCheck.overBound)
                        return c.inputCheck.problem;
                    return QString();
                };
                if (gate.stage == CheckedPageCopy::Stage::Copied &&
                    forecast.stage != CheckedPageCopy::Stage::Copied)
                    Fail(iteration, QStringLiteral("the dry run refuses a page the run lands: ") +
                                        bound(forecast) + forecast.inputCheck.problem);
                if (bound(gate) != bound(forecast))
                    Fail(iteration, QStringLiteral("the dry run foresees \"%1\" where the run "
                                                   "refuses by \"%2\"")
                                        .arg(bound(forecast), bound(gate)));
                if (forecast.stage == CheckedPageCopy::Stage::Copied &&
                    (bytes == 0 || bytes + 65536 < again.taken() - takenBefore))
                    Fail(iteration,
                         QStringLiteral("the dry run's copy takes %1 bytes, the run's %2")
                             .arg(bytes)
                             .arg(again.taken() - takenBefore));
                return gate.stage == CheckedPageCopy::Stage::Copied;
            };
            const uint64_t takenBefore = input.taken();
            const PageCopyOutcome outcome = CopyPageWhole(input, directory, pagePath);
            const bool memoryRanOut = fuzz::StopFailingAllocations() && fault == 1;
            if (fault == 0) ::setrlimit(RLIMIT_FSIZE, &old);
            if (!outcome.written) {
                if (QFile::exists(pagePath))
                    Fail(iteration, QStringLiteral("a page file left after a failed copy"));
                if (outcome.error.isEmpty())
                    Fail(iteration, QStringLiteral("a failed copy without a reason"));
                if (outcome.overBound) {
                    // The gate refuses it too, and the dry run foresees that.
                    if (gateLands(takenBefore))
                        Fail(iteration,
                             QStringLiteral("the run's gate lands a page over the account"));
                    ++overBound;
                    continue;
                }
                const bool noFault = fault >= 2 || (fault == 1 && !memoryRanOut);
                if (noFault && DataRunsIntact(in, directory)) {
                    // Without a fault, a page libtiff decodes whose strips or tiles are as
                    // the file gives them is always copied.
                    if (!Pixels(gInput, directory).isEmpty())
                        Fail(iteration, QStringLiteral("a page libtiff decodes was not copied: ") +
                                            outcome.error);
                }
                if (fault == 0 || memoryRanOut) ++faults;
                continue;
            }
            ++copied;
            const QByteArray pageBytes = ReadFile(pagePath);
            written += uint64_t(pageBytes.size());
            if (written > left)
                Fail(iteration, QStringLiteral("the pages took %1 bytes of an account of %2")
                                    .arg(written)
                                    .arg(left));
            const Reader page(pageBytes);
            if (!page.ok() || page.bigEndian() != in.bigEndian())
                Fail(iteration,
                     QStringLiteral("the page is no TIFF file in the input's byte order"));
            std::vector<Reader::Entry> entries;
            uint64_t allowance = 4096;
            for (uint64_t d : Directories(in)) {
                if (in.Directory(d, entries)) allowance += 64 + 40 * entries.size();
            }
            // Offsets lists, sub-directories and sub-images: bounded by the input's entries.
            if (uint64_t(pageBytes.size()) > 2 * uint64_t(bytes.size()) + allowance + 65536)
                Fail(iteration, QStringLiteral("the page is far larger than the input"));
            Oracle(in, page, outcome.tags, iteration, ForeignRanges(in, pages, directory))
                .Compare(directory, page.First(), tiff::DirKind::Main, 0);
            // Never other pixels. A page that does not decode at all lost something named
            // (libtiff mends some damage, such as byte counts it estimates, that a copy of the
            // input's own entries does not carry); the run never lands such a page.
            // The run's own gate, on a copy made the same way (a door of its own, the same
            // account left): whether it would land the page. It decodes the input page, and
            // the copy too unless the copy gives libtiff the input's own entries.

            const QByteArray want = Pixels(gInput, directory);
            bool landed = false;  // the run would land the page: it is one for the join
            if (!want.isEmpty()) {
                // Asked of every page: the gate decodes a copy that gives libtiff the input's
                // own entries only once, and must still never land other pixels.
                const bool lands = gateLands(takenBefore);
                landed = lands;
                const QByteArray got = Pixels(pagePath, page.First());
                if (!got.isEmpty()) ++decoded;
                if (!got.isEmpty() && got != want) {
                    // Only where libtiff mends the input page by reading past the bytes its
                    // entries name (byte counts it estimates from the file's size), which no
                    // copy can carry: then the run's gate must keep the copy back.
                    uint64_t a = 0, b = 0;
                    const tiff::InputDoor copy = tiff::InputDoor::Open(pagePath);
                    const bool inWhole = CheckPageDecodes(input, directory, &a).whole;
                    const bool copyWhole =
                        CheckPageDecodes(copy, copy.file().firstDirectory(), &b).whole;
                    if ((inWhole && copyWhole && a == b) || lands)
                        Fail(iteration, QStringLiteral("the page decodes to other pixels, and the "
                                                       "run would land it"));
                    ++keptBack;
                }
                if (got.isEmpty() && outcome.tags.isEmpty()) {
                    // The same mending (a byte count libtiff estimates from the input's size)
                    // can leave a copy that does not decode at all: the run's gate must then
                    // keep it back, as it keeps back one that decodes to other pixels.
                    const tiff::InputDoor copy = tiff::InputDoor::Open(pagePath);
                    if ((copy.ok() && CheckPageDecodes(copy, copy.file().firstDirectory()).whole) ||
                        lands)
                        Fail(iteration, QStringLiteral("the page does not decode, nothing is "
                                                       "named, and the run would land it"));
                    ++keptBack;
                }
            }
            if (!landed) continue;
            const QString kept = work + QStringLiteral("/copy-%1.tif").arg(copies.size());
            QFile::remove(kept);
            if (!QFile::rename(pagePath, kept))
                Fail(iteration, QStringLiteral("cannot keep a copy"));
            copies.append(kept);
        }
        if (!copies.isEmpty())
            JoinCopies(iteration, input, copies, joinedPath, faultDraw, joinedFiles);
        for (const QString& kept : copies) QFile::remove(kept);
        QFile::remove(joinedPath);
        ::alarm(0);
    }
    QFile::remove(pagePath);
    QFile::remove(gInput);
    std::printf(
        "fuzz_pagecopy: %llu files in %.0f s (seed %llu), %llu pages copied, %llu of "
        "them decoded and compared (%llu mended by libtiff, kept back by the run), %llu faults "
        "met, %llu pages over the decode bound, %llu over the account; %llu joined files "
        "compared\n",
        static_cast<unsigned long long>(iteration), double(clock.elapsed()) / 1000,
        static_cast<unsigned long long>(gSeed), static_cast<unsigned long long>(copied),
        static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(keptBack),
        static_cast<unsigned long long>(faults), static_cast<unsigned long long>(bombs),
        static_cast<unsigned long long>(overBound), static_cast<unsigned long long>(joinedFiles));
    return 0;
}
