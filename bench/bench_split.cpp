// Measures a split run against the bare tool on the same inputs: the run's own cost is
// the difference. Prints both figures side by side.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

#include "core/fault.h"
#include "core/split.h"
#include "core/staging.h"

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
    QTemporaryDir in, outBare, outRun;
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

    QElapsedTimer timer;
    timer.start();
    for (const QString& input : inputs) {
        QProcess process;
        process.setWorkingDirectory(outBare.path());
        process.start(tool, {QStringLiteral("--"), input, QFileInfo(input).completeBaseName()});
        process.waitForFinished(-1);
    }
    const qint64 bare = timer.elapsed();

    SilentReporter reporter;
    Guard guard(reporter, location::kPushButton2);
    const FixedRows rows(inputs);
    const QString target = outRun.path();
    SplitRun run(rows, [&target] { return target; });
    timer.restart();
    const SplitSummary summary = run.Run(guard);
    const qint64 ours = timer.elapsed();

    out << "files: " << files
        << ", pages each: " << QDir(outBare.path()).entryList(QDir::Files).size() / files
        << Qt::endl;
    out << "bare tiffsplit, one process a file: " << bare << " ms" << Qt::endl;
    out << "split run (copy in, script, tool, pages out): " << ours << " ms ("
        << QString::number(double(ours) / std::max<qint64>(bare, 1), 'f', 2) << " x)" << Qt::endl;
    return summary.withoutPages.isEmpty() ? 0 : 1;
}
