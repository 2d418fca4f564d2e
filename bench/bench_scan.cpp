// Times gathering a folder tree's files the way the folder command does, against
// `find DIR -type f` on the same tree, and prints the figures side by side.
//
//   bench_scan [repetitions]
//
// The tree (20,000 files in 2,000 folders) is written to a temporary folder and removed at
// the end. Each side runs once untimed first, so both start from a warm cache.
#include "core/fault.h"
#include "core/scan.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace folioshear;

constexpr int kTopFolders = 20;
constexpr int kMiddleFolders = 9;   // in each top folder
constexpr int kBottomFolders = 10;  // in each middle folder
constexpr int kFilesPerFolder = 10;
// Folders below the root: 20 + 20 * 9 + 20 * 9 * 10 = 2,000.
constexpr int kFolders = kTopFolders * (1 + kMiddleFolders * (1 + kBottomFolders));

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
    static const QByteArray content(512, 'x');
    for (int i = 0; i < kFilesPerFolder; ++i) {
        QString name;
        if (i < 7) {
            name = QStringLiteral("Scan %1.tif").arg(i, 3, 10, QChar(u'0'));
        } else if (i == 7) {
            name = QStringLiteral("fax.TIFF");
        } else {
            name = QStringLiteral("notes %1.txt").arg(i);
        }
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return false;
        }
    }
    return true;
}

bool BuildTree(const QString& root, int& folders, int& files) {
    folders = 0;
    for (int t = 0; t < kTopFolders; ++t) {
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct GatherFigures {
    double milliseconds = 0;
    double longestGap = 0;  // longest stretch without an event-loop turn, ms
    qsizetype paths = 0;
};

// Runs the folder command's gathering once, while a zero timer notes every event-loop turn.
GatherFigures TimeGather(const QString& root, CountingReporter& reporter) {
    GatherFigures figures;
    QElapsedTimer clock;
    qint64 lastTurn = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figures.longestGap = std::max(figures.longestGap, (now - lastTurn) / 1e6);
        lastTurn = now;
    });
    turns.start();
    clock.start();
    Guard scanGuard(reporter, location::kFolderScan);
    Guard listGuard(reporter, location::kPushButton3);
    const QStringList paths =
        GatherFiles(root, PatternForExtension(QStringLiteral("tif")), scanGuard, &listGuard, 124);
    const qint64 end = clock.nsecsElapsed();
    turns.stop();
    figures.milliseconds = end / 1e6;
    figures.longestGap = std::max(figures.longestGap, (end - lastTurn) / 1e6);
    figures.paths = paths.size();
    return figures;
}

double TimeFind(const QString& root, bool& ok) {
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    ok = find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit &&
         find.exitCode() == 0;
    return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
    out << "Tree: " << files << " files in " << folders << " folders (expected " << kFolders
        << "), written in " << setup.elapsed() << " ms\n";

    // ---- Figure 1: the folder command's gathering against find ----
    CountingReporter reporter;
    bool findOk = true;
    TimeGather(root, reporter);
    TimeFind(root, findOk);
    std::vector<double> gather;
    std::vector<double> find;
    double longestGap = 0;
    qsizetype paths = 0;
    for (int i = 0; i < repetitions; ++i) {
        const GatherFigures figures = TimeGather(root, reporter);
        gather.push_back(figures.milliseconds);
        longestGap = std::max(longestGap, figures.longestGap);
        paths = figures.paths;
        bool ok = true;
        find.push_back(TimeFind(root, ok));
        findOk = findOk && ok;
    }
    if (!findOk) out << "warning: find did not finish cleanly\n";
    const double gatherMedian = Median(gather);
    const double findMedian = Median(find);
    out << Qt::fixed;
    out.setRealNumberPrecision(1);
    out << "\nFigure 1: GatherFiles(root, \"*.tif\") against `find DIR -type f`, " << repetitions
        << " runs each\n";
    out << "                          median ms    best ms\n";
    out << "  GatherFiles (*.tif)  " << qSetFieldWidth(11) << gatherMedian
        << *std::min_element(gather.begin(), gather.end()) << qSetFieldWidth(0) << "\n";
    out << "  find -type f         " << qSetFieldWidth(11) << findMedian
        << *std::min_element(find.begin(), find.end()) << qSetFieldWidth(0) << "\n";
    out.setRealNumberPrecision(2);
    out << "  ratio (median)       " << gatherMedian / findMedian << " x   (goal: at most 2 x)\n";
    out.setRealNumberPrecision(1);
    out << "  paths gathered: " << paths << "; faults reported: " << reporter.faults
        << "; longest stretch without an event-loop turn: " << longestGap << " ms\n";

    // ---- Figure 2: appending 100,000 rows to the window's list (to be added here) ----

    return 0;
}
