// Feeds the program's own TIFF readers and writer (the page count, the page check and the
// tag restore) with hostile files made by a generator: huge and zero counts, every type,
// offsets past the end or into the header, loops between directories, duplicate and
// unsorted tags, 65,535 entries, values of hundreds of MB, sub-images and linked pyramid
// levels; and with the pages the tool would write from them (strips, tiles, planes, JPEG and
// YCbCr; the tags it copies, some of them changed). Run under AddressSanitizer and
// UndefinedBehaviorSanitizer.
//
// Every restored page is judged by an oracle written apart from the restore
// (tests/support/pageoracle.h): every tag of the input page, in every directory, is on the
// page bit for bit or named; no entry points at bytes not written for it; the page stays
// within its bound; the image data is the tool's. Faults are injected: the page file may
// stop growing at some byte (a full disk) or the Nth allocation may fail; the page must then
// still be whole and the oracle content.
//
//   fuzz_tiff [--seconds N] [--seed S] [--work DIR] [--stop-at FILE] [--replay DIR]
//
// The seed changes from run to run and is printed; a fixed seed gives the same files in the
// same order. A file that fails is kept beside the work folder's other files (its path is
// printed) so that it can be added to fuzz/cases, which --replay runs through the same
// checks (a test of the suite). --stop-at writes the numbered file as input.tif into the
// work folder and stops there. A file that takes longer than the per-file bound ends the
// program with SIGALRM.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/detect/pageroles.h"
#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagrestore.h"
#include "core/tiff/tagtypes.h"
#include "failingnew.h"
#include "support/pageoracle.h"
#include "support/rawtiff.h"

using namespace folioshear;
using folioshear::test::RawTag;
using folioshear::test::RawTiffBuilder;

namespace {

// No file may take longer than this in our code (a 65,535-entry directory takes well under
// a second, even under the sanitizers).
constexpr unsigned kSecondsPerFile = 20;

[[noreturn]] void Fail(const char* what, uint64_t iteration) {
    std::fprintf(stderr, "fuzz_tiff: file %llu: %s\n", static_cast<unsigned long long>(iteration),
                 what);
    std::abort();
}

// How an image of the generator is laid out; the same description gives the same entries
// and the same bytes in any builder.
struct ImageShape {
    int kind = 0;  // 0 grey strips, 1 grey tiles, 2 planar RGB, 3 JPEG YCbCr, 4 LZW RGB
    int width = 8, height = 4, seed = 0;
};

std::vector<RawTag> Image(RawTiffBuilder& b, const ImageShape& shape) {
    const int word = b.bigTiff() ? 8 : 4;
    const uint16_t offsetType = b.bigTiff() ? uint16_t(TIFF_LONG8) : uint16_t(TIFF_LONG);
    auto data = [&](int n, int salt) {
        QByteArray bytes(n, '\0');
        for (int i = 0; i < n; ++i) bytes[i] = char(i * 13 + shape.seed * 7 + salt);
        return b.Append(bytes);
    };
    auto numbers = [&](uint16_t tag, uint16_t type, const std::vector<uint64_t>& values) {
        QByteArray bytes;
        const int width = tiff::TypeWidth(type);
        for (uint64_t v : values) bytes += b.Number(v, width);
        return b.Tag(tag, type, values.size(), bytes);
    };
    switch (shape.kind) {
        case 1: {
            std::vector<uint64_t> at;
            for (int t = 0; t < 4; ++t) at.push_back(data(256, t));
            return {b.Long(TIFFTAG_IMAGEWIDTH, 20),
                    b.Long(TIFFTAG_IMAGELENGTH, 20),
                    b.Short(TIFFTAG_BITSPERSAMPLE, 8),
                    b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                    b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
                    b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
                    b.Long(TIFFTAG_TILEWIDTH, 16),
                    b.Long(TIFFTAG_TILELENGTH, 16),
                    numbers(TIFFTAG_TILEOFFSETS, offsetType, at),
                    numbers(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, {256, 256, 256, 256})};
        }
        case 2: {
            std::vector<uint64_t> at;
            for (int plane = 0; plane < 3; ++plane) at.push_back(data(8, plane));
            return {b.Long(TIFFTAG_IMAGEWIDTH, 4),
                    b.Long(TIFFTAG_IMAGELENGTH, 2),
                    numbers(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8}),
                    b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                    b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB),
                    numbers(TIFFTAG_STRIPOFFSETS, offsetType, at),
                    b.Short(TIFFTAG_SAMPLESPERPIXEL, 3),
                    b.Long(TIFFTAG_ROWSPERSTRIP, 2),
                    numbers(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {8, 8, 8}),
                    b.Short(TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE)};
        }
        case 3: {
            const uint64_t strip = data(100, 3);
            return {b.Long(TIFFTAG_IMAGEWIDTH, 16),
                    b.Long(TIFFTAG_IMAGELENGTH, 16),
                    numbers(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8}),
                    b.Short(TIFFTAG_COMPRESSION, COMPRESSION_JPEG),
                    b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR),
                    numbers(TIFFTAG_STRIPOFFSETS, offsetType, {strip}),
                    b.Short(TIFFTAG_SAMPLESPERPIXEL, 3),
                    b.Long(TIFFTAG_ROWSPERSTRIP, 16),
                    b.Long(TIFFTAG_STRIPBYTECOUNTS, 100),
                    b.Tag(TIFFTAG_JPEGTABLES, TIFF_UNDEFINED, 4, QByteArray("\xff\xd8\xff\xd9", 4)),
                    numbers(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {2, 2})};
        }
        case 4: {
            const uint64_t strip = data(30, 4);
            return {b.Long(TIFFTAG_IMAGEWIDTH, 4),
                    b.Long(TIFFTAG_IMAGELENGTH, 2),
                    b.Short(TIFFTAG_BITSPERSAMPLE, 8),
                    b.Short(TIFFTAG_COMPRESSION, COMPRESSION_LZW),
                    b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB),
                    numbers(TIFFTAG_STRIPOFFSETS, offsetType, {strip}),
                    b.Short(TIFFTAG_SAMPLESPERPIXEL, 3),
                    b.Long(TIFFTAG_ROWSPERSTRIP, 2),
                    b.Long(TIFFTAG_STRIPBYTECOUNTS, 30),
                    b.Short(TIFFTAG_PREDICTOR, 2)};
        }
        default:
            Q_UNUSED(word);
            return b.GreyImage(shape.width, shape.height, shape.seed);
    }
}

// The tags the tool copies onto its page (besides the image's own).
bool ToolCopies(uint16_t tag) {
    static const uint16_t kCopied[] = {
        254, 255, 266, 269, 270, 271, 272, 274, 280, 281, 282, 283, 285, 286, 287, 296, 297, 305,
        306, 315, 316, 318, 319, 320, 321, 332, 333, 334, 336, 337, 340, 341, 530, 531, 532, 33432};
    return std::find(std::begin(kCopied), std::end(kCopied), tag) != std::end(kCopied);
}

class Generator {
  public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    // The page the tool would write from the input's first directory as generated: its image
    // byte for byte, and the tags it copies, some changed the way it changes them (a rational
    // through a float, a count widened to the samples, another type).
    QByteArray ToolPage() {
        RawTiffBuilder b(firstBigEndian_, firstBigTiff_);
        std::vector<RawTag> tags = Image(b, firstShape_);
        std::vector<uint16_t> seen;
        for (const RawTag& t : firstExtra_) {
            if (!ToolCopies(t.tag) || t.rawField ||
                std::find(seen.begin(), seen.end(), t.tag) != seen.end() ||
                std::any_of(tags.begin(), tags.end(),
                            [&](const RawTag& x) { return x.tag == t.tag; }))
                continue;
            seen.push_back(t.tag);
            RawTag copy = t;
            switch (Below(6)) {
                case 0:
                    if (!copy.value.isEmpty()) copy.value[copy.value.size() - 1] ^= 0x11;
                    break;
                case 1:
                    if (copy.type == TIFF_SHORT && copy.count == 1) {
                        copy.value = copy.value + copy.value + copy.value;
                        copy.count = 3;
                    }
                    break;
                case 2:
                    if (copy.type == TIFF_SHORT && copy.count == 1) {
                        copy.type = TIFF_LONG;
                        copy.value = b.Number(
                            b.bigEndian() ? uint8_t(copy.value[1]) : uint8_t(copy.value[0]), 4);
                    }
                    break;
                default:
                    break;
            }
            if (tiff::TypeWidth(copy.type) == 0 ||
                uint64_t(copy.value.size()) != copy.count * uint64_t(tiff::TypeWidth(copy.type)))
                continue;
            tags.push_back(copy);
        }
        std::stable_sort(tags.begin(), tags.end(),
                         [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
        tags.erase(std::unique(tags.begin(), tags.end(),
                               [](const RawTag& x, const RawTag& y) { return x.tag == y.tag; }),
                   tags.end());
        b.SetFirst(b.Directory(tags));
        return b.bytes();
    }

    // A hostile file, as bytes; *sparseTail is set when zeros of hundreds of MB follow them.
    QByteArray Next(uint64_t* sparseTail) {
        *sparseTail = 0;
        RawTiffBuilder b(Chance(2), Chance(4));
        firstBigEndian_ = b.bigEndian();
        firstBigTiff_ = b.bigTiff();
        firstExtra_.clear();
        const int directories = 1 + Below(5);
        std::vector<uint64_t> offsets;
        for (int d = 0; d < directories; ++d) {
            std::vector<RawTag> tags;
            ImageShape shape;
            shape.kind = Chance(2) ? 0 : Below(5);
            shape.width = 1 + Below(16);
            shape.height = 1 + Below(8);
            shape.seed = d;
            const bool image = !Chance(8);
            if (image) {
                for (RawTag& t : Image(b, shape)) tags.push_back(t);
            }
            if (d == 0) firstShape_ = shape;
            const int extra = Chance(40)   ? 65535 - int(tags.size())
                              : Chance(20) ? 4097 - int(tags.size())
                                           : Below(24);
            for (int i = 0; i < extra; ++i) {
                tags.push_back(RandomTag(b, offsets, i));
                if (d == 0 && extra < 1000) firstExtra_.push_back(tags.back());
            }
            if (Chance(3)) tags.push_back(SubDirectory(b, offsets));
            if (Chance(4)) tags.push_back(SubImages(b, offsets));
            if (!Chance(5)) {
                std::stable_sort(tags.begin(), tags.end(),
                                 [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
            }
            if (Chance(300)) {
                // A value of hundreds of MB that really lies in the file, in a sparse tail.
                const uint64_t tail = 1 + Below(3);
                *sparseTail = tail * 100 * 1024 * 1024;
                tags.push_back(b.Pointing(65100, TIFF_BYTE, *sparseTail, 0));
            }
            offsets.push_back(b.Directory(tags));
        }
        b.SetFirst(Chance(20) ? Offset(b, offsets) : offsets.front());
        for (size_t d = 0; d + 1 < offsets.size(); ++d) {
            b.Link(offsets[d], Chance(6) ? Offset(b, offsets) : offsets[d + 1]);
        }
        if (Chance(6)) b.Link(offsets.back(), Offset(b, offsets));
        QByteArray bytes = b.bytes();
        if (*sparseTail) {
            // The big value begins where the file ends now.
            PatchBigValue(b, bytes, offsets);
        }
        if (Chance(10) && bytes.size() > 16) bytes.truncate(8 + Below(int(bytes.size()) - 8));
        if (Chance(10)) {
            for (int i = 0; i < 1 + Below(8); ++i)
                bytes[Below(int(bytes.size()))] = char(Below(256));
        }
        return bytes;
    }

  private:
    bool Chance(int oneIn) { return Below(oneIn) == 0; }
    int Below(int n) { return n <= 1 ? 0 : int(random_() % uint64_t(n)); }

    uint16_t Type() {
        if (Chance(12)) return Chance(2) ? 0 : uint16_t(Chance(2) ? 0xffff : 19 + Below(100));
        return uint16_t(1 + Below(18));
    }
    uint16_t TagNumber(int i) {
        static const uint16_t kKnown[] = {
            254,   262,   269,   270,   271,   272,   274,   280,   281,  282, 283,   285,
            296,   297,   301,   305,   306,   315,   318,   319,   320,  321, 330,   332,
            333,   334,   336,   340,   341,   529,   530,   531,   532,  700, 33432, 33723,
            34377, 34665, 34675, 34853, 37724, 40965, 50706, 65000, 65535};
        if (Chance(3)) return uint16_t(i + 1);
        if (Chance(2)) return kKnown[Below(int(std::size(kKnown)))];
        return uint16_t(Below(65536));
    }
    uint64_t Count() {
        switch (Below(8)) {
            case 0:
                return 0;
            case 1:
                return 0xffffffffu;
            case 2:
                return 65535;
            case 3:
                return uint64_t(Below(1 << 20));
            default:
                return uint64_t(1 + Below(12));
        }
    }
    uint64_t Offset(const RawTiffBuilder& b, const std::vector<uint64_t>& offsets) {
        switch (Below(7)) {
            case 0:
                return uint64_t(Below(16));  // into the header
            case 1:
                return uint64_t(b.bytes().size()) + uint64_t(Below(1 << 30));  // past the end
            case 2:
                return offsets.empty() ? 0 : offsets[size_t(Below(int(offsets.size())))];
            case 3:
                return offsets.empty()
                           ? 1
                           : offsets[size_t(Below(int(offsets.size())))] + 1 + uint64_t(Below(40));
            case 4:
                return 0xffffffffu;
            default:
                return uint64_t(Below(int(std::max<qsizetype>(b.bytes().size(), 1))));
        }
    }
    RawTag RandomTag(RawTiffBuilder& b, const std::vector<uint64_t>& offsets, int i) {
        const uint16_t tag = TagNumber(i);
        const uint16_t type = Type();
        if (Chance(3)) return b.Pointing(tag, type, Count(), Offset(b, offsets));
        const int width = std::max(1, tiff::TypeWidth(type));
        const int count = Chance(4) ? 1 : 1 + Below(40);
        QByteArray value(count * width, '\0');
        for (char& c : value) c = char(Below(256));
        if (type == TIFF_ASCII && !Chance(4)) value.back() = '\0';
        return b.Tag(tag, type, uint64_t(count), value);
    }
    RawTag SubDirectory(RawTiffBuilder& b, std::vector<uint64_t>& offsets) {
        static const uint16_t kPointers[] = {34665, 34853, 40965, 330};
        const uint16_t tag = kPointers[Below(4)];
        uint64_t at = 0;
        if (Chance(2)) {
            std::vector<RawTag> inner;
            const int n = Chance(10) ? 65535 : 1 + Below(20);
            for (int i = 0; i < n; ++i)
                inner.push_back(n > 1000 ? b.Short(uint16_t(i + 1), uint16_t(i))
                                         : RandomTag(b, offsets, i));
            if (Chance(2))
                inner.push_back(
                    b.Pointing(40965, Chance(2) ? TIFF_LONG : TIFF_IFD, 1, Offset(b, offsets)));
            std::stable_sort(inner.begin(), inner.end(),
                             [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
            at = b.Directory(inner, Chance(5) ? Offset(b, offsets) : 0);
            offsets.push_back(at);
        } else {
            at = Offset(b, offsets);
        }
        const uint16_t type = Chance(3)   ? uint16_t(TIFF_IFD)
                              : Chance(2) ? uint16_t(TIFF_LONG)
                                          : Type();
        return b.Pointing(tag, type, Chance(5) ? Count() : 1, at);
    }
    // Consistent reduced-resolution levels: strips that lie in the file, counts that fit,
    // offsets and counts of any width, some levels linked to the next.
    RawTag SubImages(RawTiffBuilder& b, std::vector<uint64_t>& offsets) {
        const int count = 1 + Below(3);
        const uint16_t numberType = b.bigTiff() && Chance(2) ? uint16_t(TIFF_LONG8)
                                    : Chance(3)              ? uint16_t(TIFF_SHORT)
                                                             : uint16_t(TIFF_LONG);
        std::vector<uint64_t> levels;
        uint64_t next = 0;
        for (int k = 0; k < count; ++k) {
            const int width = 1 + Below(8);
            QByteArray pixels(width, '\0');
            for (int i = 0; i < width; ++i) pixels[i] = char(Below(256));
            const uint64_t strip = b.Append(pixels);
            const int bytes = tiff::TypeWidth(numberType);
            std::vector<RawTag> tags{
                b.Long(TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE),
                b.Long(TIFFTAG_IMAGEWIDTH, uint32_t(width)),
                b.Long(TIFFTAG_IMAGELENGTH, 1),
                b.Short(TIFFTAG_BITSPERSAMPLE, 8),
                b.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                b.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
                b.Tag(TIFFTAG_STRIPOFFSETS,
                      numberType == TIFF_SHORT ? uint16_t(TIFF_LONG) : numberType, 1,
                      b.Number(strip, numberType == TIFF_SHORT ? 4 : bytes)),
                b.Short(TIFFTAG_SAMPLESPERPIXEL, 1),
                b.Long(TIFFTAG_ROWSPERSTRIP, 1),
                b.Tag(TIFFTAG_STRIPBYTECOUNTS, numberType, 1, b.Number(uint64_t(width), bytes))};
            if (Chance(4)) tags.push_back(RandomTag(b, offsets, k));
            std::stable_sort(tags.begin(), tags.end(),
                             [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
            // Linked: each level names the one written before it (the smaller) as its next.
            const bool linked = next != 0 && Chance(2);
            next = b.Directory(tags, linked ? next : 0);
            offsets.push_back(next);
            levels.push_back(next);
        }
        std::reverse(levels.begin(), levels.end());
        if (Chance(3) && levels.size() > 1) levels.resize(1);  // the rest only linked
        const int word = b.bigTiff() && Chance(2) ? 8 : 4;
        QByteArray value;
        for (uint64_t at : levels) value += b.Number(at, word);
        return b.Tag(TIFFTAG_SUBIFD, word == 8 ? uint16_t(TIFF_IFD8) : uint16_t(TIFF_IFD),
                     levels.size(), value);
    }

    void PatchBigValue(const RawTiffBuilder& b, QByteArray& bytes,
                       const std::vector<uint64_t>& offsets) {
        Q_UNUSED(offsets);
        // Every entry 65100 of type BYTE points at the end of the file.
        const QByteArray needle = b.Number(65100, 2) + b.Number(TIFF_BYTE, 2);
        const int word = b.bigTiff() ? 8 : 4;
        for (qsizetype at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + 1)) {
            const QByteArray end = b.Number(uint64_t(bytes.size()), word);
            for (int k = 0; k < word; ++k) bytes[at + 4 + word + k] = end[k];
        }
    }

    std::mt19937_64 random_;
    bool firstBigEndian_ = false;
    bool firstBigTiff_ = false;
    ImageShape firstShape_;
    std::vector<RawTag> firstExtra_;
};

bool Save(const QString& path, const QByteArray& bytes, uint64_t sparseTail) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (file.write(bytes) != bytes.size()) return false;
    return sparseTail == 0 || file.resize(bytes.size() + qint64(sparseTail));
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A page as the tool would write it, in each of the forms a page can take.
QStringList MakePages(const QString& folder) {
    QStringList pages;
    int n = 0;
    for (const char* mode : {"w", "wb", "w8", "wb8"}) {
        const QString path = folder + QStringLiteral("/tool%1.tif").arg(n++);
        RawTiffBuilder b(QByteArray(mode).contains('b'), QByteArray(mode).contains('8'));
        std::vector<RawTag> tags = b.GreyImage(16, 8, n);
        tags.push_back(b.Short(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
        std::stable_sort(tags.begin(), tags.end(),
                         [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
        b.SetFirst(b.Directory(tags));
        if (b.Save(path)) pages.append(path);
    }
    return pages;
}

// Restores input's directory at offset onto a copy of the tool's page, with a fault when
// asked, and checks the page with the oracle. Gives the first broken promise, or nothing.
enum class Fault { None, FileSize, Allocation };

QString RestoreAndJudge(tiff::InputDoor& raw, const QString& input, uint64_t offset,
                        const QString& tool, const QString& page, Fault fault, uint64_t faultAt,
                        bool* rewritten) {
    QFile::remove(page);
    if (!QFile::copy(tool, page)) return QStringLiteral("cannot copy the page");
    QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = ReadAll(page);
    const bool toolWhole = CheckPage(tool).whole;

    struct rlimit unlimited {};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    if (fault == Fault::FileSize) {
        // The page file cannot grow past this byte: a full disk part way.
        struct rlimit limit = unlimited;
        limit.rlim_cur = rlim_t(uint64_t(before.size()) + faultAt % (64 * 1024));
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (fault == Fault::Allocation) fuzz::FailAllocationAfter(int64_t(faultAt % 600));
    const RestoreOutcome outcome = RestorePageTags(raw, offset, page);
    fuzz::StopFailingAllocations();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);

    const QByteArray after = ReadAll(page);
    *rewritten = outcome.rewritten;
    if (toolWhole && !outcome.check.whole)
        return QStringLiteral("a whole page was held back: ") + outcome.check.problem;
    if (!outcome.rewritten && after != before)
        return QStringLiteral("a page not rewritten changed");
    if (!outcome.error.isEmpty() && after != before)
        return QStringLiteral("a restore that gave up left the page changed");
    const int header = after.startsWith("II+") || after.startsWith("MM\0+") ? 16 : 8;
    if (after.size() < before.size() ||
        after.mid(header, before.size() - header) != before.mid(header))
        return QStringLiteral("the page's own bytes changed");
    if (!toolWhole) return QString();
    const QStringList faults =
        test::CheckRestoredPage(input, offset, tool, page, outcome.tags, outcome.everyTagCompared);
    if (!faults.isEmpty())
        return faults.join(QStringLiteral("; ")) + QStringLiteral(" [named: ") +
               outcome.notKept.join(QStringLiteral(", ")) + QStringLiteral("]");
    return QString();
}

// Runs every file of a folder of kept cases through the restore and the oracle, with each
// form of the tool's page and every fault; 0 when all pass.
int Replay(const QString& folder, const QString& work, const QStringList& toolPages) {
    QStringList cases;
    QDirIterator it(folder, {QStringLiteral("*.tif")}, QDir::Files);
    while (it.hasNext()) cases.append(it.next());
    cases.sort();
    const QString page = work + QStringLiteral("/page.tif");
    int failures = 0;
    for (const QString& input : cases) {
        const InputInventory inventory = CountInputPages(input);
        tiff::InputDoor raw = tiff::InputDoor::Open(input);
        std::vector<uint64_t> offsets = inventory.directories;
        if (offsets.size() > 4) offsets.resize(4);
        if (raw.ok()) offsets.push_back(raw.file().firstDirectory());
        QStringList tools = toolPages;
        // A case may carry the page the tool wrote from its first directory.
        const QString own = input.left(input.size() - 4) + QStringLiteral(".page");
        if (QFile::exists(own)) tools.prepend(own);
        for (size_t k = 0; k < offsets.size(); ++k) {
            for (const QString& tool : tools) {
                for (Fault fault : {Fault::None, Fault::FileSize, Fault::Allocation}) {
                    for (uint64_t at : {uint64_t(0), uint64_t(7), uint64_t(61), uint64_t(333)}) {
                        bool rewritten = false;
                        const QString broken = RestoreAndJudge(raw, input, offsets[k], tool, page,
                                                               fault, at, &rewritten);
                        if (broken.isEmpty()) continue;
                        std::fprintf(stderr,
                                     "fuzz_tiff: %s (directory %llu, %s, fault %d at %llu): %s\n",
                                     qPrintable(input), static_cast<unsigned long long>(offsets[k]),
                                     qPrintable(tool), int(fault),
                                     static_cast<unsigned long long>(at), qPrintable(broken));
                        ++failures;
                        break;
                    }
                    if (fault == Fault::None && failures) break;
                }
            }
        }
    }
    std::printf("fuzz_tiff: %lld kept cases replayed, %d failures\n",
                static_cast<long long>(cases.size()), failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 30;
    uint64_t seed = std::random_device()() ^ (uint64_t(std::random_device()()) << 32);
    QString work;
    QString replay;
    uint64_t stopAt = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds")) seconds = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--seed")) seed = args[i + 1].toULongLong();
        if (args[i] == QLatin1String("--work")) work = args[i + 1];
        if (args[i] == QLatin1String("--stop-at")) stopAt = args[i + 1].toULongLong();
        if (args[i] == QLatin1String("--replay")) replay = args[i + 1];
    }
    // A write past the page's size limit fails with EFBIG instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    QTemporaryDir own;
    const bool keepWork = !work.isEmpty();
    if (work.isEmpty()) work = own.path();
    QDir().mkpath(work);
    const QStringList toolPages = MakePages(work);
    if (toolPages.size() != 4) Fail("cannot write the pages", 0);
    for (const QString& page : toolPages) {
        if (!CheckPage(page).whole) Fail("a page the tool would write is not whole", 0);
    }
    if (!replay.isEmpty()) return Replay(replay, work, toolPages);
    std::printf("fuzz_tiff: seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    const QString input = work + QStringLiteral("/input.tif");
    const QString generated = work + QStringLiteral("/toolpage.tif");
    const QString page = work + QStringLiteral("/page.tif");
    Generator generator(seed);
    QElapsedTimer clock;
    clock.start();
    uint64_t iteration = 0;
    uint64_t restored = 0, faulted = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        ++iteration;
        ::alarm(kSecondsPerFile);
        uint64_t sparseTail = 0;
        const QByteArray bytes = generator.Next(&sparseTail);
        if (!Save(input, bytes, sparseTail)) Fail("cannot write the input", iteration);
        const QByteArray toolBytes = generator.ToolPage();
        if (!Save(generated, toolBytes, 0)) Fail("cannot write the tool's page", iteration);
        if (iteration == stopAt) return 0;  // the file that failed, kept for a look

        const InputInventory inventory = CountInputPages(input);
        CheckPage(input);
        // The look at each page before a stack is cut (decoded through the door, within its
        // bound): a page that cannot be looked at is never a separator.
        {
            plan::DocumentOptions look;
            look.splitAt = iteration % 2 ? plan::SplitAt::Barcode : plan::SplitAt::Blank;
            look.barcodeRegex = QStringLiteral(".*");
            for (const detect::PageFinding& finding : detect::FindPageRoles(input, look, nullptr)) {
                if (!finding.notChecked.isEmpty() && finding.role == detect::PageRole::Separator)
                    Fail("a page not looked at is a separator", iteration);
            }
        }
        tiff::InputDoor raw = tiff::InputDoor::Open(input);
        // The directories libtiff found, and one offset of the generator's own.
        std::vector<uint64_t> offsets = inventory.directories;
        if (offsets.size() > 4) offsets.resize(4);
        offsets.push_back(iteration % 7 == 0 ? uint64_t(bytes.size()) / 2
                                             : raw.file().firstDirectory());
        for (size_t k = 0; k < offsets.size(); ++k) {
            // The page the tool would write from the first directory, or one of the four forms.
            const bool fromInput = k == 0 && iteration % 2 == 0;
            const QString& tool =
                fromInput ? generated : toolPages[(iteration + k) % size_t(toolPages.size())];
            const Fault fault = sparseTail           ? Fault::None
                                : iteration % 5 == 1 ? Fault::FileSize
                                : iteration % 5 == 3 ? Fault::Allocation
                                                     : Fault::None;
            const uint64_t faultAt = (iteration * 2654435761u + k * 40503u) >> 7;
            if (fault != Fault::None) ++faulted;
            bool rewritten = false;
            const QString broken =
                RestoreAndJudge(raw, input, offsets[k], tool, page, fault, faultAt, &rewritten);
            if (!broken.isEmpty()) {
                // Kept for the tests: the input and the tool's page, named by seed and number.
                const QString kept =
                    work + QStringLiteral("/failed-%1-%2").arg(seed).arg(iteration);
                QFile::copy(input, kept + QStringLiteral(".tif"));
                QFile::copy(tool, kept + QStringLiteral(".page"));
                std::fprintf(stderr,
                             "fuzz_tiff: seed %llu, file %llu, directory %llu, fault %d at %llu: "
                             "%s\nfuzz_tiff: kept as %s.tif and .page (add both to fuzz/cases)\n",
                             static_cast<unsigned long long>(seed),
                             static_cast<unsigned long long>(iteration),
                             static_cast<unsigned long long>(offsets[k]), int(fault),
                             static_cast<unsigned long long>(faultAt), qPrintable(broken),
                             qPrintable(kept));
                if (!keepWork) own.setAutoRemove(false);
                std::abort();
            }
            if (rewritten) ++restored;
        }
        // The hostile file as the page: the restore must leave it alone or write soundly.
        if (iteration % 3 == 0 && sparseTail == 0) {
            QFile::remove(page);
            QFile::copy(input, page);
            QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner);
            RestorePageTags(raw, raw.file().firstDirectory(), page);
        }
        ::alarm(0);
    }
    std::printf(
        "fuzz_tiff: %llu files in %.0f s (seed %llu), %llu pages rewritten, %llu with a "
        "fault injected\n",
        static_cast<unsigned long long>(iteration), clock.elapsed() / 1000.0,
        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(restored),
        static_cast<unsigned long long>(faulted));
    return 0;
}
