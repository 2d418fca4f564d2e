// A scanned stack cut at its separator sheets against the plain run and zbarimg over the same
// pages (what a shell user would run to find the sheets). Builds two batches once: a fax
// batch (204 x 98 dpi, Group 4, min-is-white) and a batch of 300-dpi grey A4 pages (LZW),
// each a single file with a PATCHT sheet in Code 39 every tenth page. Then runs alternating
// rounds of: folioshear-cli as today, with --split-at barcode and with --split-at blank,
// zbarimg over the file, and folioshear-cli joining groups of ten pages (the documents' own
// cost without any look at the pages). Prints the medians, each run's peak memory, the extra time
// per page of the looks, and the codes each reader found.
//
//   bench_separators [rounds] [--pages N] [--before CLI]
//   bench_separators --make fax|grey FILE [--pages N]
//
// rounds: at least 3 (default 3). --pages N: pages per batch (default 60). --before CLI: a
// folioshear-cli of the build before a change, whose plain run, --split-at blank and
// --split-at barcode join the rounds. --make writes one batch into FILE and ends (for a profiler's
// run of folioshear-cli over it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

#include "support/barcodepages.h"

extern char** environ;

namespace {

using namespace folioshear::test;

QTextStream out(stdout);

struct Measured {
    qint64 ms = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs a program, standard output discarded, and waits for it: wall time and peak memory.
Measured Spawn(const QStringList& command) {
    std::vector<QByteArray> bytes;
    for (const QString& part : command) bytes.push_back(QFile::encodeName(part));
    std::vector<char*> argv;
    for (QByteArray& part : bytes) argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Measured measured;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        measured.ms = timer.elapsed();
        measured.peakKiB = usage.ru_maxrss;
        measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return measured;
}

qint64 Median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

bool WriteBatch(const QString& path, int pages, bool fax) {
    std::vector<Sheet> sheets;
    for (int page = 1; page <= pages; ++page) {
        Sheet sheet = fax ? PaperSheet(204, 98, 255, SheetKind::FaxMinIsWhite)
                          : PaperSheet(300, 300, 255, SheetKind::Grey);
        const double xmm = sheet.xDpi / 25.4, ymm = sheet.yDpi / 25.4;
        if (page % 10 == 5) {
            DrawText(sheet, 2);
            DrawCode(sheet, "Code39", "PATCHT", int(40 * xmm), int(80 * ymm), int(60 * xmm),
                     int(15 * ymm));
        } else {
            DrawText(sheet, 30);
        }
        sheets.push_back(std::move(sheet));
    }
    return WriteSheets(path, sheets);
}

// The separators folioshear-cli names in its JSON line.
int CliSeparators(const QString& cli, const QString& batch, const QString& folder) {
    QProcess run;
    run.start(cli, {QStringLiteral("--json"), QStringLiteral("--split-at"),
                    QStringLiteral("barcode"), QStringLiteral("-o"), folder, batch});
    run.waitForFinished(-1);
    const QString line = QString::fromUtf8(run.readAllStandardOutput()).section(u'\n', 0, 0);
    return int(line.count(QStringLiteral("\"PATCHT\"")));
}

int ZbarCodes(const QString& zbar, const QString& batch) {
    QProcess run;
    run.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), batch});
    run.waitForFinished(-1);
    return int(QString::fromUtf8(run.readAllStandardOutput()).count(QStringLiteral("PATCHT")));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int pages = 60;
    if (const qsizetype at = args.indexOf(QStringLiteral("--pages")); at >= 0) {
        pages = std::max(10, args.value(at + 1).toInt());
        args.remove(at, 2);
    }
    QString before;
    if (const qsizetype at = args.indexOf(QStringLiteral("--before")); at >= 0) {
        before = args.value(at + 1);
        args.remove(at, 2);
    }
    if (args.value(0) == u"--make") {
        const bool fax = args.value(1) != u"grey";
        if (args.size() < 3 || !WriteBatch(args.value(2), pages, fax)) {
            out << "bench_separators: --make fax|grey FILE\n";
            return 2;
        }
        return 0;
    }
    const int rounds = std::max(3, args.value(0, QStringLiteral("3")).toInt());
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    QTemporaryDir work;
    if (!work.isValid() || !QFile::exists(cli)) {
        out << "bench_separators: needs folioshear-cli beside it and a temporary folder\n";
        return 2;
    }
    for (const bool fax : {true, false}) {
        const QString batch =
            work.filePath(fax ? QStringLiteral("fax.tif") : QStringLiteral("grey.tif"));
        if (!WriteBatch(batch, pages, fax)) {
            out << "bench_separators: cannot write " << batch << "\n";
            return 2;
        }
        out << (fax ? "Fax batch (204 x 98 dpi, Group 4)" : "Grey batch (300 dpi, LZW)") << ", "
            << pages << " pages, " << QFileInfo(batch).size() / 1024 << " KiB\n";
        const QList<QStringList> runs = {
            {},
            {QStringLiteral("--split-at"), QStringLiteral("barcode")},
            {QStringLiteral("--split-at"), QStringLiteral("blank")},
            {QStringLiteral("--pages-per-file"), QStringLiteral("10")},
        };
        const QStringList names = {QStringLiteral("plain run"),
                                   QStringLiteral("--split-at barcode"),
                                   QStringLiteral("--split-at blank"),
                                   QStringLiteral("zbarimg"),
                                   QStringLiteral("--pages-per-file 10"),
                                   QStringLiteral("before: plain run"),
                                   QStringLiteral("before: --split-at blank"),
                                   QStringLiteral("before: --split-at barcode")};
        constexpr int kKinds = 8;
        QList<QList<qint64>> times(kKinds);
        QList<long> peaks(kKinds, 0);
        for (int round = 0; round < rounds; ++round) {
            for (int kind = 0; kind < kKinds; ++kind) {
                if (kind == 3 && zbar.isEmpty()) continue;
                if (kind >= 5 && before.isEmpty()) continue;
                const QString folder = work.filePath(QStringLiteral("out"));
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                const QStringList command =
                    kind == 3   ? QStringList{zbar, QStringLiteral("--quiet"), batch}
                    : kind >= 5 ? QStringList{before} +
                                      runs[kind == 5   ? 0
                                           : kind == 6 ? 2
                                                       : 1] +
                                      QStringList{QStringLiteral("-o"), folder, batch}
                                : QStringList{cli} + runs[kind == 4 ? 3 : kind] +
                                      QStringList{QStringLiteral("-o"), folder, batch};
                const Measured measured = Spawn(command);
                times[kind].append(measured.ms);
                peaks[kind] = std::max(peaks[kind], measured.peakKiB);
            }
        }
        const qint64 plain = Median(times[0]);
        for (int kind = 0; kind < kKinds; ++kind) {
            if (times[kind].isEmpty()) continue;
            out << QStringLiteral("  %1: median %2 ms, peak %3 MiB")
                       .arg(names[kind], -20)
                       .arg(Median(times[kind]))
                       .arg(peaks[kind] / 1024);
            if (kind == 1 || kind == 2 || kind >= 6) {
                const qint64 base = kind >= 6 ? Median(times[5]) : plain;
                out << QStringLiteral(", %1 ms a page over the plain run")
                           .arg(double(Median(times[kind]) - base) / pages, 0, 'f', 2);
            }
            out << "\n";
        }
        const QString folder = work.filePath(QStringLiteral("out"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        out << "  codes found: folioshear-cli " << CliSeparators(cli, batch, folder) << ", zbarimg "
            << (zbar.isEmpty() ? -1 : ZbarCodes(zbar, batch)) << " (of " << pages / 10
            << " drawn)\n";
        out.flush();
    }
    return 0;
}
