// Feeds the program's own TIFF readers and writer (the page count, the page check and the
// tag restore) with hostile files made by a generator: huge and zero counts, every type,
// offsets past the end or into the header, loops between directories, duplicate and
// unsorted tags, 65,535 entries, values of hundreds of MB. Run under AddressSanitizer and
// UndefinedBehaviorSanitizer; it also checks, on every file, the promises the run relies on:
// a page that was whole before the restore is whole after it, its old bytes are untouched,
// and a restore that gives up leaves the page byte for byte as it was.
//
//   fuzz_tiff [--seconds N] [--seed S] [--work DIR] [--stop-at FILE]
//
// A fixed seed gives the same files in the same order; --stop-at writes the numbered file
// (the one a failure names) as input.tif into the work folder (give --work to keep it) and
// stops there. A file that takes longer than the
// per-file bound ends the program with SIGALRM.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagrestore.h"
#include "core/tiff/tagtypes.h"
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

class Generator {
  public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    // A hostile file, as bytes; *sparseTail is set when zeros of hundreds of MB follow them.
    QByteArray Next(uint64_t* sparseTail) {
        *sparseTail = 0;
        RawTiffBuilder b(Chance(2), Chance(4));
        const int directories = 1 + Below(5);
        std::vector<uint64_t> offsets;
        for (int d = 0; d < directories; ++d) {
            std::vector<RawTag> tags;
            if (!Chance(8)) {
                for (RawTag& t : b.GreyImage(1 + Below(16), 1 + Below(8), d)) tags.push_back(t);
            }
            const int extra = Chance(40)   ? 65535 - int(tags.size())
                              : Chance(20) ? 4097 - int(tags.size())
                                           : Below(24);
            for (int i = 0; i < extra; ++i) tags.push_back(RandomTag(b, offsets, i));
            if (Chance(3)) tags.push_back(SubDirectory(b, offsets));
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 30;
    uint64_t seed = 20261213;
    QString work;
    uint64_t stopAt = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds")) seconds = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--seed")) seed = args[i + 1].toULongLong();
        if (args[i] == QLatin1String("--work")) work = args[i + 1];
        if (args[i] == QLatin1String("--stop-at")) stopAt = args[i + 1].toULongLong();
    }
    QTemporaryDir own;
    if (work.isEmpty()) work = own.path();
    QDir().mkpath(work);
    const QStringList toolPages = MakePages(work);
    if (toolPages.size() != 4) Fail("cannot write the pages", 0);
    for (const QString& page : toolPages) {
        if (!CheckPage(page).whole) Fail("a page the tool would write is not whole", 0);
    }

    const QString input = work + QStringLiteral("/input.tif");
    const QString page = work + QStringLiteral("/page.tif");
    Generator generator(seed);
    QElapsedTimer clock;
    clock.start();
    uint64_t iteration = 0;
    uint64_t restored = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        ++iteration;
        ::alarm(kSecondsPerFile);
        uint64_t sparseTail = 0;
        const QByteArray bytes = generator.Next(&sparseTail);
        if (!Save(input, bytes, sparseTail)) Fail("cannot write the input", iteration);
        if (iteration == stopAt) return 0;  // the file that failed, kept for a look

        const InputInventory inventory = CountInputPages(input);
        CheckPage(input);
        const tiff::RawFile raw = tiff::RawFile::Open(input);
        // The directories libtiff found, and one offset of the generator's own.
        std::vector<uint64_t> offsets = inventory.directories;
        if (offsets.size() > 4) offsets.resize(4);
        offsets.push_back(iteration % 7 == 0 ? uint64_t(bytes.size()) / 2 : raw.firstDirectory());
        for (size_t k = 0; k < offsets.size(); ++k) {
            const QString& tool = toolPages[(iteration + k) % size_t(toolPages.size())];
            QFile::remove(page);
            if (!QFile::copy(tool, page)) Fail("cannot copy the page", iteration);
            QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner);
            const QByteArray before = ReadAll(page);
            const RestoreOutcome outcome = RestorePageTags(raw, offsets[k], page);
            const QByteArray after = ReadAll(page);
            if (!outcome.check.whole) Fail("a whole page was held back", iteration);
            if (!outcome.rewritten && after != before)
                Fail("a page not rewritten changed", iteration);
            const int header = after.startsWith("II+") || after.startsWith("MM\0+") ? 16 : 8;
            if (after.size() < before.size() ||
                after.mid(header, before.size() - header) != before.mid(header))
                Fail("the page's own bytes changed", iteration);
            if (outcome.rewritten) ++restored;
        }
        // The hostile file as the page: the restore must leave it alone or write soundly.
        if (iteration % 3 == 0 && sparseTail == 0) {
            QFile::remove(page);
            QFile::copy(input, page);
            QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner);
            RestorePageTags(raw, raw.firstDirectory(), page);
        }
        ::alarm(0);
    }
    std::printf("fuzz_tiff: %llu files in %.0f s (seed %llu), %llu pages rewritten\n",
                static_cast<unsigned long long>(iteration), clock.elapsed() / 1000.0,
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(restored));
    return 0;
}
