// Measures a split run against the bare tool on the same inputs: the run's own cost is
// the difference. Prints both figures side by side.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "core/fault.h"
#include "core/run/runfolder.h"
#include "core/run/splitrun.h"

using namespace folioshear;

namespace {

class SilentReporter : public FaultReporter {
  public:
    void Report(const QString& description, const QString&, int) override {
        QTextStream(stderr) << "fault: " << description << Qt::endl;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const QString tool = FindSplitTool();
    if (tool.isEmpty()) {
        out << kToolMissingText << Qt::endl;
        return 2;
    }
    QTemporaryDir in;
    // One four-page input made with ImageMagick, copied: both sides do the same work.
    const QString first = in.filePath(QStringLiteral("input0.tif"));
    if (QProcess::execute(
            QStringLiteral("convert"),
            {QStringLiteral("-size"), QStringLiteral("800x600"), QStringLiteral("plasma:fractal"),
             QStringLiteral("-seed"), QStringLiteral("1"), QStringLiteral("xc:white"),
             QStringLiteral("gradient:"), QStringLiteral("pattern:checkerboard"),
             QStringLiteral("-compress"), QStringLiteral("lzw"), first}) != 0) {
        out << "imagemagick's convert is needed to make the inputs" << Qt::endl;
        return 2;
    }
    QStringList inputs{first};
    for (int i = 1; i < files; ++i) {
        inputs << in.filePath(QStringLiteral("input%1.tif").arg(i));
        QFile::copy(first, inputs.last());
    }

    // Each side writes into a fresh folder after the disk has caught up with the other
    // side's pages, in alternating rounds; the medians are compared.
    const auto settle = [] { ::sync(); };
    const auto bareRound = [&] {
        QTemporaryDir pages;
        settle();
        QElapsedTimer timer;
        timer.start();
        for (const QString& input : inputs) {
            QProcess process;
            process.setWorkingDirectory(pages.path());
            process.start(tool, {QStringLiteral("--"), input, QFileInfo(input).completeBaseName()});
            process.waitForFinished(-1);
        }
        return timer.elapsed();
    };
    SilentReporter reporter;
    const FixedRows rows(inputs);
    qint64 longestGap = 0;
    int withoutPages = 0;
    const auto runRound = [&] {
        QTemporaryDir pages;
        const QString target = pages.path();
        settle();
        Guard guard(reporter, location::kPushButton2);
        SplitRun run(rows, [&target] { return target; });
        // A timer that asks for a turn of the event loop every millisecond shows the
        // longest stretch the run kept the window waiting.
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        tick.start();
        sinceTick.start();
        QElapsedTimer timer;
        timer.start();
        withoutPages += static_cast<int>(run.Run(guard).withoutPages.size());
        return timer.elapsed();
    };
    QList<qint64> bare, ours;
    for (int round = 0; round < 3; ++round) {
        if (round % 2 == 0) {
            bare << bareRound();
            ours << runRound();
        } else {
            ours << runRound();
            bare << bareRound();
        }
    }
    std::sort(bare.begin(), bare.end());
    std::sort(ours.begin(), ours.end());
    const qint64 bareMedian = bare[1];
    const qint64 ourMedian = ours[1];

    out << "files: " << files << ", four pages each; medians of three alternating rounds"
        << Qt::endl;
    out << "bare tiffsplit, one process a file: " << bareMedian << " ms" << Qt::endl;
    out << "split run (private folder, script, tool, pages into place): " << ourMedian << " ms ("
        << QString::number(double(ourMedian) / std::max<qint64>(bareMedian, 1), 'f', 2) << " x)"
        << Qt::endl;
    out << "longest stretch without an event-loop turn during a run: " << longestGap
        << " ms (goal: at most 50 ms)" << Qt::endl;
    return withoutPages == 0 ? 0 : 1;
}
