// Hostile inputs: the bare tool against folioshear-cli, in time, peak memory and bytes written.
//
//   bench_hostile [--cli PATH] [--only NAME] [--make NAME FILE]
//
// Makes each input with the generator the tests use (a scratch folder under TMPDIR; sparse
// files where an input needs size) and runs on it, each under /usr/bin/time, which reaps the
// child with wait4 and gives its peak resident size as the kernel counts it:
//   - tiffsplit alone, in a scratch folder;
//   - folioshear-cli --json -o OUT (PATH, default the one beside this program), with TEMP in
//     the scratch folder.
// Prints, per input: elapsed seconds, peak memory (MB) and bytes written (apparent and
// allocated) of both, and whether the program kept the goal: at most the tool's time plus
// 10 s, the tool's memory plus 64 MB, and all pages within the input's size plus 64 MiB.
// --make writes one input to FILE and stops.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/hostileinputs.h"

using namespace folioshear::test;

namespace {

constexpr double kMB = 1e6;
constexpr uint64_t kAllowance = 64ull * 1024 * 1024;

struct Input {
    const char* name;
    std::function<bool(const QString&)> make;
};

const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs{
        {"zero-lists", [](const QString& p) { return SharedZeroLists(p, 64); }},
        {"shared-value", SharedValue},
        {"shared-stream", SharedStreamLongTail},
        {"decode-bomb", [](const QString& p) { return DecodeBomb(p, 10000); }},
        {"bomb-past-names", [](const QString& p) { return BombAfterPages(p, 17576, 400); }},
        {"over-other-pages", InterchangeOverOtherPages},
        {"length-zero", InterchangeLengthZero},
        {"strip-past-end", StripPastEnd},
        {"big-value-first", [](const QString& p) { return BigValueFirst(p); }},
        {"big-value-on-disk", [](const QString& p) { return BigValueFirst(p, true); }},
        {"slow-decodes-5", [](const QString& p) { return SlowDecodes(p, 5); }},
        {"pages-20000", [](const QString& p) { return ManyPages(p, 20000); }},
        {"pages-1000000", [](const QString& p) { return ManyPages(p, 1000000); }},
        {"page-strips", [](const QString& p) { return MainPageLists(p, false); }},
        {"page-strips-free", [](const QString& p) { return MainPageLists(p, true); }},
        {"strip-in-hole-1g", [](const QString& p) { return DeflateStripInHole(p, 1ull << 30); }},
        {"shared-lists-30", [](const QString& p) { return PagesSharingLists(p, 30); }},
        {"shared-lists-90", [](const QString& p) { return PagesSharingLists(p, 90); }},
        {"shared-lists-3000", [](const QString& p) { return PagesSharingLists(p, 3000); }},
        {"damaged-middle",
         [](const QString& p) { return DamagedMiddlePage(p, MiddleDamage::NoImageLength); }},
        {"damaged-middle-tiles",
         [](const QString& p) { return DamagedMiddlePage(p, MiddleDamage::TileWidthZero); }},
    };
    return inputs;
}

struct Cost {
    double seconds = -1;
    double peakMB = -1;
    uint64_t apparent = 0;
    uint64_t allocated = 0;
    int exitCode = -1;
};

void AddWritten(const QString& folder, Cost& cost) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info;
        if (::stat(QFile::encodeName(it.next()).constData(), &info) != 0) continue;
        cost.apparent += uint64_t(info.st_size);
        cost.allocated += uint64_t(info.st_blocks) * 512;
    }
}

// Runs program under /usr/bin/time in folder; its peak and time from the kernel.
Cost Measure(const QString& program, const QStringList& arguments, const QString& folder,
             const QString& temp) {
    Cost cost;
    const QString report = temp + QStringLiteral("/../time.txt");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEMP"), temp);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-f"), QStringLiteral("%e %M"), QStringLiteral("-o"),
                              report, program} +
                      arguments);
    if (!process.waitForFinished(-1)) return cost;
    cost.exitCode = process.exitCode();
    QFile file(report);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = file.readAll().trimmed().split('\n').last().split(' ');
        if (fields.size() == 2) {
            cost.seconds = fields[0].toDouble();
            cost.peakMB = fields[1].toDouble() * 1024 / kMB;
        }
    }
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    QString only;
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QStringLiteral("--cli") && k + 1 < args.size()) {
            cli = args[++k];
        } else if (args[k] == QStringLiteral("--only") && k + 1 < args.size()) {
            only = args[++k];
        } else if (args[k] == QStringLiteral("--make") && k + 2 < args.size()) {
            for (const Input& input : Inputs()) {
                if (args[k + 1] == QLatin1String(input.name))
                    return input.make(args[k + 2]) ? 0 : 1;
            }
            std::fprintf(stderr, "bench_hostile: no input named %s\n", qPrintable(args[k + 1]));
            return 2;
        } else {
            std::fprintf(stderr,
                         "usage: bench_hostile [--cli PATH] [--only NAME] [--make NAME FILE]\n");
            return 2;
        }
    }
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("tiffsplit"));
    if (tool.isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/time"))) {
        std::fprintf(stderr, "bench_hostile: needs tiffsplit and /usr/bin/time\n");
        return 2;
    }
    std::printf("%-18s %9s | %7s %7s %9s | %7s %7s %9s %9s | %s\n", "input", "size MB", "tool s",
                "tool MB", "tool out", "prog s", "prog MB", "prog out", "allocated", "goal");
    bool allKept = true;
    for (const Input& input : Inputs()) {
        if (!only.isEmpty() && only != QLatin1String(input.name)) continue;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("input.tif"));
        if (!input.make(file)) {
            std::fprintf(stderr, "bench_hostile: could not make %s\n", input.name);
            return 1;
        }
        const uint64_t size = uint64_t(QFileInfo(file).size());
        QDir(work.path()).mkpath(QStringLiteral("tool"));
        QDir(work.path()).mkpath(QStringLiteral("out"));
        QDir(work.path()).mkpath(QStringLiteral("temp"));
        const QString temp = work.filePath(QStringLiteral("temp"));
        Cost bare =
            Measure(tool, {file, QStringLiteral("p")}, work.filePath(QStringLiteral("tool")), temp);
        AddWritten(work.filePath(QStringLiteral("tool")), bare);
        Cost mine = Measure(cli,
                            {QStringLiteral("-q"), QStringLiteral("--json"), QStringLiteral("-o"),
                             work.filePath(QStringLiteral("out")), QStringLiteral("--"), file},
                            work.path(), temp);
        AddWritten(work.filePath(QStringLiteral("out")), mine);
        const bool kept = mine.seconds >= 0 && mine.seconds <= bare.seconds + 10 &&
                          mine.peakMB <= bare.peakMB + 64 && mine.apparent <= size + kAllowance &&
                          mine.allocated <= size + kAllowance;
        allKept = allKept && kept;
        std::printf("%-18s %9.1f | %7.2f %7.1f %9.1f | %7.2f %7.1f %9.1f %9.1f | %s (exit %d)\n",
                    input.name, double(size) / kMB, bare.seconds, bare.peakMB,
                    double(bare.apparent) / kMB, mine.seconds, mine.peakMB,
                    double(mine.apparent) / kMB, double(mine.allocated) / kMB,
                    kept ? "kept" : "MISSED", mine.exitCode);
        std::fflush(stdout);
    }
    return allKept ? 0 : 1;
}
