// Times gathering a folder tree's files the way the folder command does, against
// `find DIR -type f` on the same tree, and prints the figures side by side.
//
//   bench_scan [repetitions]
//
// The tree (20,000 files in 2,000 folders) is written to a temporary folder and removed at
// the end. Each side runs once untimed first, so both start from a warm cache.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "core/fault.h"
#include "core/fs/scan.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

namespace {

using namespace folioshear;

// Every folder at all three levels gets kFilesPerFolder files, so the file count is kFolders × 10
// = 20,000.
constexpr int kTopFolders = 20;
constexpr int kMiddleFolders = 9;   // in each top folder
constexpr int kBottomFolders = 10;  // in each middle folder
constexpr int kFilesPerFolder = 10;
// Folders below the root: 20 + 20 * 9 + 20 * 9 * 10 = 2,000.
constexpr int kFolders = kTopFolders * (1 + kMiddleFolders * (1 + kBottomFolders));

// Counts every fault raised through the Guards across all gathering runs, warm run included, and
// echoes each one to stderr.
class CountingReporter : public FaultReporter {
  public:
    void Report(const QString& description, const QString& location, int statement) override {
        QTextStream(stderr) << "fault: " << description << " (" << location << ", " << statement
                            << ")\n";
        ++faults;
    }
    int faults = 0;
};

// Ten files per folder: seven TIFF files, one with a four-letter extension, two others.
bool FillFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    // Built once and reused for every file; its content does not matter to the scan.
    static const QByteArray content(512, 'x');
    for (int i = 0; i < kFilesPerFolder; ++i) {
        QString name;
        // Produces "Scan 000.tif" to "Scan 006.tif", then "fax.TIFF", "notes 8.txt" and "notes
        // 9.txt". The names contain spaces and mixed-case extensions.
        if (i < 7) {
            name = QStringLiteral("Scan %1.tif").arg(i, 3, 10, QChar(u'0'));
        } else if (i == 7) {
            name = QStringLiteral("fax.TIFF");
        } else {
            name = QStringLiteral("notes %1.txt").arg(i);
        }
        QFile file(folder + u'/' + name);
        // A short write counts as failure, like a failed open.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return false;
        }
    }
    return true;
}

// Counts folders as they are made. The caller compares this count with kFolders to check the
// shape; files is derived from it rather than counted.
bool BuildTree(const QString& root, int& folders, int& files) {
    folders = 0;
    for (int t = 0; t < kTopFolders; ++t) {
        // Folder names such as "Box 0" and "Day 3" contain spaces, like the file names.
        const QString top = root + QStringLiteral("/Box %1").arg(t);
        if (!FillFolder(top)) return false;
        ++folders;
        for (int m = 0; m < kMiddleFolders; ++m) {
            const QString middle = top + QStringLiteral("/batch-%1").arg(m);
            if (!FillFolder(middle)) return false;
            ++folders;
            for (int b = 0; b < kBottomFolders; ++b) {
                if (!FillFolder(middle + QStringLiteral("/Day %1").arg(b))) return false;
                ++folders;
            }
        }
    }
    files = folders * kFilesPerFolder;
    return true;
}

// Takes the upper middle value. It needs a non-empty vector, which main ensures by never running
// fewer than one repetition.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processor time (user + system) of this thread, and of the waited-for children, in ms.
double ThreadCpuMs() {
    // Counts only the calling thread's processor time, not other threads'.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so the difference
// around a finished find is that run's time.
double ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Figures {
    double wall = 0;  // ms
    double cpu = 0;   // ms
};

struct GatherFigures {
    double milliseconds = 0;
    double cpu = 0;
    double longestGap = 0;  // longest stretch without an event-loop turn, ms
    int turns = 0;          // event-loop turns during the run
    qsizetype paths = 0;
};

// Runs the folder command's gathering once, while a zero timer notes every event-loop turn.
GatherFigures TimeGather(const QString& root, CountingReporter& reporter) {
    // A zero-interval timer fires only when the event loop gets a turn. If GatherFiles never
    // processes events, turns stays 0 and the gap equals the whole run.
    GatherFigures figures;
    QElapsedTimer clock;
    // 0 stands for the moment clock starts, so the first gap is measured from the start.
    qint64 lastTurn = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figures.longestGap = std::max(figures.longestGap, (now - lastTurn) / 1e6);
        lastTurn = now;
        ++figures.turns;
    });
    turns.start();
    const double cpuBefore = ThreadCpuMs();
    clock.start();
    Guard scanGuard(reporter, location::kFolderScan);
    Guard listGuard(reporter, location::kPushButton3);
    const QStringList paths =
        GatherFiles(root, PatternForExtension(QStringLiteral("tif")), scanGuard, &listGuard, 124);
    const qint64 end = clock.nsecsElapsed();
    figures.cpu = ThreadCpuMs() - cpuBefore;
    // The timer is stopped before the result is read, so no further tick can change the figures.
    turns.stop();
    figures.milliseconds = end / 1e6;
    // The stretch from the last turn to the end also counts as a gap.
    figures.longestGap = std::max(figures.longestGap, (end - lastTurn) / 1e6);
    figures.paths = paths.size();
    return figures;
}

Figures TimeFind(const QString& root, bool& ok) {
    QProcess find;
    // Discarding find's 20,000 lines keeps the time spent reading them out of the measurement.
    find.setStandardOutputFile(QProcess::nullDevice());
    const double cpuBefore = ChildrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    // A run counts as clean only if it exits normally with code 0.
    ok = find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit &&
         find.exitCode() == 0;
    Figures figures;
    figures.wall = clock.nsecsElapsed() / 1e6;
    figures.cpu = ChildrenCpuMs() - cpuBefore;
    return figures;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Without a display, the offscreen platform lets the window in Figure 2 be created; a platform
    // the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A non-numeric argument reads as 0 and is raised to 1 run.
    const int repetitions = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    QTextStream out(stdout);

    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        out << "cannot create a temporary folder\n";
        return 1;
    }
    const QString root = temporary.path() + QStringLiteral("/tree");
    int folders = 0;
    int files = 0;
    QElapsedTimer setup;
    setup.start();
    if (!BuildTree(root, folders, files)) {
        out << "cannot build the tree in " << root << "\n";
        return 1;
    }
    // A tree the user scans has sat on the disk for a while: write it out first.
    ::sync();
    out << "Tree: " << files << " files in " << folders << " folders (expected " << kFolders
        << "), written in " << setup.elapsed() << " ms\n";

    // ---- Figure 1: the folder command's gathering against find ----
    CountingReporter reporter;
    // The warm runs' timings are discarded, but the warm find writes its success straight into
    // findOk, so it counts toward the warning.
    bool findOk = true;
    TimeGather(root, reporter);
    TimeFind(root, findOk);
    std::vector<double> gather;
    std::vector<double> gatherCpu;
    std::vector<double> find;
    std::vector<double> findCpu;
    double longestGap = 0;
    // Starts at the largest int so the first run always sets it.
    int fewestTurns = std::numeric_limits<int>::max();
    qsizetype paths = 0;
    // Gather and find alternate each repetition, so both meet the same cache state.
    for (int i = 0; i < repetitions; ++i) {
        const GatherFigures figures = TimeGather(root, reporter);
        gather.push_back(figures.milliseconds);
        gatherCpu.push_back(figures.cpu);
        longestGap = std::max(longestGap, figures.longestGap);
        fewestTurns = std::min(fewestTurns, figures.turns);
        // Every run scans the same tree, so keeping the last count is enough.
        paths = figures.paths;
        bool ok = true;
        const Figures findFigures = TimeFind(root, ok);
        find.push_back(findFigures.wall);
        findCpu.push_back(findFigures.cpu);
        findOk = findOk && ok;
    }
    if (!findOk) out << "warning: find did not finish cleanly\n";
    const auto best = [](const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    };
    out << Qt::fixed;
    out.setRealNumberPrecision(1);
    out << "\nFigure 1: GatherFiles(root, \"*.tif\") against `find DIR -type f`, " << repetitions
        << " runs each (ms)\n";
    out << "                        wall median   wall best  cpu median\n";
    // The field width applies to each following number and is reset before the newline.
    out << "  GatherFiles (*.tif) " << qSetFieldWidth(12) << Median(gather) << best(gather)
        << Median(gatherCpu) << qSetFieldWidth(0) << "\n";
    out << "  find -type f        " << qSetFieldWidth(12) << Median(find) << best(find)
        << Median(findCpu) << qSetFieldWidth(0) << "\n";
    out.setRealNumberPrecision(2);
    // These are ratios of medians and of bests; above 1 means GatherFiles was slower than find.
    out << "  ratio               " << qSetFieldWidth(12) << Median(gather) / Median(find)
        << best(gather) / best(find) << Median(gatherCpu) / Median(findCpu) << qSetFieldWidth(0)
        << "   (goal: at most 2)\n";
    out.setRealNumberPrecision(1);
    out << "  paths gathered: " << paths << "; faults reported: " << reporter.faults
        << "\n  event-loop turns per run: at least " << fewestTurns
        << "; longest stretch without one: " << longestGap << " ms\n";

    // ---- Figure 2: appending 100,000 rows to the window's list ----
    out << "\nFigure 2: appending 100,000 rows to the window's list (window shown)\n";
    QStringList rows;
    rows.reserve(100000);
    // Names run from folder0/scan-0.tif to folder9999/scan-9.tif. For example, i = 12345 gives
    // folder1234/scan-5.tif. No such files exist on disk.
    for (int i = 0; i < 100000; ++i) {
        rows << root + QStringLiteral("/folder%1/scan-%2.tif").arg(i / 10).arg(i % 10);
    }
    // Builds a fresh window for each figure, so the second does not start with the first one's
    // 100,000 rows. openUrl reports success without opening anything.
    const auto appendFigure = [&](const char* label, const auto& append) {
        folioshear::Form1Services services;
        services.appFolder = temporary.path();
        services.drawNumber = [] { return 1; };
        services.openUrl = [](const QUrl&) { return true; };
        folioshear::Form1 window(services);
        window.show();
        // Lets the window finish showing before the clock starts.
        QCoreApplication::processEvents();
        // A timer that should tick every millisecond shows how long the window went
        // without a turn of the event loop.
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer tick;
        // A 1 ms tick; restart returns the time since the previous tick, and the largest of these
        // is the longest stall.
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceTick.restart()); });
        tick.start();
        sinceTick.start();
        QElapsedTimer timer;
        timer.start();
        append(window);
        QCoreApplication::processEvents();  // the view catches up, as it would on screen
        const qint64 elapsed = timer.elapsed();
        // The stretch from the last tick to the end also counts.
        longest = std::max(longest, sinceTick.elapsed());
        // RowCount confirms that all rows arrived.
        out << "  " << label << ": " << elapsed << " ms, " << window.fileList()->RowCount()
            << " rows; longest stretch without an event-loop turn: " << longest << " ms\n";
        out.flush();
    };
    appendFigure("in one batch, as the folder command and the dialog add",
                 [&](folioshear::Form1& window) { window.fileList()->AppendRows(rows); });
    appendFigure("one row at a time, as a drop of 100,000 files adds",
                 [&](folioshear::Form1& window) {
                     for (const QString& row : rows) window.fileList()->Append(row);
                 });
    // The goal is only printed; the exit status stays 0 whatever the times were.
    out << "  goal: under 2,000 ms\n";

    return 0;
}
