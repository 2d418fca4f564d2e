// Folioshear against the bare tool. Builds the batches once, then runs alternating rounds
// of: the bare sequential shell loop over tiffsplit, xargs -P and GNU parallel running the
// tool on every core, folioshear-cli, and the window's run (the real Form1, offscreen,
// started by a click on "Start Splitting"). Prints for each batch the medians, the median
// ratios to the loop, to xargs and to parallel, the window's longest event-loop wait and the
// peak memory, and last the line the figures in bench/README.md quote.
//
//   bench_vs_tool [rounds] [--before CLI] [--only BATCHES] [--many N] [--make-fax DIR]
//                 [--make-colour DIR]
//
// rounds: at least 5 (default 5). Beside the bare loop, the rounds run what a user would type
// instead to use every core: xargs -P and GNU parallel, one tool per core. --before CLI: also
// runs another build of folioshear-cli (one from before a change) in the same rounds.
// --only small,fax: only those batches (small: the fax pages with a few lines each). --many N:
// instead, one CLI run over N one-page files, printing its peak memory. --make-fax DIR,
// --make-colour DIR: only write that batch into DIR, for profiling by hand.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/run/runfolder.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

using namespace folioshear;

extern char** environ;

namespace {

QTextStream out(stdout);

struct Batch {
    QString name;
    QString folder;
    QStringList files;
};

// A4 at 300 dpi, 1 bit: text-like stripes so Group 4 has something to code, in the first
// textRows rows (a page of a few lines is a small fax page: about 4 KB).
bool WriteFaxFile(const QString& path, int pages, quint32 seed, uint32_t textRows = 3508) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    constexpr uint32_t kWidth = 2480;
    constexpr uint32_t kHeight = 3508;
    std::vector<unsigned char> row(kWidth / 8);
    QRandomGenerator random(seed);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // Lines of "text": short runs of black in bands, different on every page.
            if (y < textRows && (y / 40) % 2 == 0 && y % 40 < 28) {
                for (size_t x = 20; x + 20 < row.size(); x += 1 + random.bounded(6)) {
                    row[x] = static_cast<unsigned char>(random.generate());
                }
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// The rows of text on a small fax page.
constexpr uint32_t kSmallFaxTextRows = 14;

// Colour pages made by ImageMagick (which also writes the chromaticities the tool drops),
// or with a colour profile and XMP that the tool drops too.
bool WriteColourFile(const QString& path, int pages, int side, bool profileAndXmp) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    std::vector<unsigned char> row(static_cast<size_t>(side) * 3);
    const QByteArray profile(3144, '\x5a');
    const QByteArray xmp = QByteArray("<x:xmpmeta xmlns:x='adobe:ns:meta/'>") +
                           QByteArray(2000, ' ') + QByteArray("</x:xmpmeta>");
    const float white[2] = {0.3127f, 0.329f};
    const float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
        if (profileAndXmp) {
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.constData());
            TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData());
        }
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                row[size_t(x) * 3] = static_cast<unsigned char>((x * 7 + page * 31) ^ y);
                row[size_t(x) * 3 + 1] = static_cast<unsigned char>((y * 3 + x) >> 2);
                row[size_t(x) * 3 + 2] = static_cast<unsigned char>((x + y + page) & 0xf0);
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

Batch MakeBatch(const QString& root, const QString& name, int files,
                const std::function<bool(const QString&, int)>& write) {
    Batch batch;
    batch.name = name;
    batch.folder = root + u'/' + name;
    QDir().mkpath(batch.folder);
    const QString first = batch.folder + QStringLiteral("/f000.tif");
    if (!write(first, 0)) return batch;
    batch.files << first;
    for (int i = 1; i < files; ++i) {
        const QString path = batch.folder + QStringLiteral("/f%1.tif").arg(i, 3, 10, QChar(u'0'));
        // Copies of the first file: every side does the same work on the same bytes.
        QFile::copy(first, path);
        batch.files << path;
    }
    return batch;
}

// Runs a program and waits for it; returns wall time (ms) and the child's peak memory (KiB).
struct Measured {
    qint64 ms = 0;
    long peakKiB = 0;
    int status = -1;
};

Measured Spawn(const QStringList& command, const QString& workingFolder = QString()) {
    std::vector<QByteArray> bytes;
    for (const QString& part : command) bytes.push_back(QFile::encodeName(part));
    std::vector<char*> argv;
    for (QByteArray& part : bytes) argv.push_back(part.data());
    argv.push_back(nullptr);
    const QString previous = QDir::currentPath();
    if (!workingFolder.isEmpty()) QDir::setCurrent(workingFolder);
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
    QDir::setCurrent(previous);
    return measured;
}

long PeakKiBOfThisProcess() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

void ResetPeakOfThisProcess() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

qint64 Median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
double MedianRatio(const QList<qint64>& ours, const QList<qint64>& bare) {
    QList<double> ratios;
    for (qsizetype i = 0; i < std::min(ours.size(), bare.size()); ++i) {
        ratios << double(ours[i]) / std::max<qint64>(bare[i], 1);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios.isEmpty() ? 0 : ratios[ratios.size() / 2];
}

// The window's run over a batch: the list filled, the output folder typed, the button
// clicked; ends when the final box appears (closed at once). Measures the longest stretch
// in which the event loop got no turn.
struct WindowRound {
    qint64 ms = 0;
    qint64 longestWait = 0;
    long peakKiB = 0;
};

WindowRound RunWindow(const Batch& batch, const QString& output) {
    Form1Services services;
    services.drawNumber = [] { return 1; };
    services.openUrl = [](const QUrl&) { return true; };
    Form1 window(services);
    window.show();
    window.fileList()->AppendRows(batch.files);
    window.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(output);
    ResetPeakOfThisProcess();
    WindowRound round;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(1);
    bool ended = false;
    QElapsedTimer timer;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (ended) return;
        round.longestWait = std::max(round.longestWait, sinceTick.restart());
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            round.ms = timer.elapsed();
            ended = true;
            box->accept();
        }
    });
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ended && !window.busy()) loop.quit();
    });
    tick.start();
    watch.start();
    sinceTick.start();
    timer.start();
    window.findChild<QPushButton*>(QStringLiteral("PushButton2"))->click();
    loop.exec();
    round.peakKiB = PeakKiBOfThisProcess();
    return round;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString tool = FindSplitTool();
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    if (tool.isEmpty() || !QFile::exists(cli)) {
        out << "needs tiffsplit and folioshear-cli beside this program" << Qt::endl;
        return 2;
    }
    QTemporaryDir work;
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--many"))) {
        const int count = args.value(args.indexOf(QStringLiteral("--many")) + 1).toInt();
        const Batch many =
            MakeBatch(work.path(), QStringLiteral("many"), 1,
                      [](const QString& path, int) { return WriteColourFile(path, 1, 8, false); });
        for (int i = 1; i < count; ++i) {
            const QString path = many.folder + QStringLiteral("/m%1.tif").arg(i);
            // A missing link would make the figure one of fewer files than it says.
            if (::link(QFile::encodeName(many.files.first()).constData(),
                       QFile::encodeName(path).constData()) != 0) {
                out << "cannot link " << path << ": " << std::strerror(errno) << Qt::endl;
                return 2;
            }
        }
        const QString output = work.filePath(QStringLiteral("out"));
        QDir().mkpath(output);
        const Measured run = Spawn(
            {cli, QStringLiteral("--quiet"), QStringLiteral("--output"), output, many.folder});
        out << "folioshear-cli over " << count << " one-page files: " << run.ms << " ms, peak "
            << run.peakKiB / 1024 << " MB, exit " << run.status << Qt::endl;
        return 0;
    }
    for (const QString& option : {QStringLiteral("--make-fax"), QStringLiteral("--make-colour")}) {
        if (!args.contains(option)) continue;
        // Writes one batch into a folder of the caller's, for profiling by hand.
        const QString folder = args.value(args.indexOf(option) + 1);
        const Batch batch =
            option == u"--make-fax"
                ? MakeBatch(folder, QStringLiteral("fax"), 100,
                            [](const QString& path, int) { return WriteFaxFile(path, 20, 7); })
                : MakeBatch(folder, QStringLiteral("colour"), 10, [](const QString& path, int) {
                      return WriteColourFile(path, 10, 920, false);
                  });
        out << batch.folder << Qt::endl;
        return batch.files.isEmpty() ? 1 : 0;
    }
    const int rounds = std::max(5, args.value(1).toInt());
    // Another build of the command line, run in the same rounds (a build before a change).
    const QString before = args.contains(QStringLiteral("--before"))
                               ? args.value(args.indexOf(QStringLiteral("--before")) + 1)
                               : QString();
    // Only the batches named (small, fax, colour, profiled), for a shorter session.
    const QStringList only =
        args.contains(QStringLiteral("--only"))
            ? args.value(args.indexOf(QStringLiteral("--only")) + 1).split(u',', Qt::SkipEmptyParts)
            : QStringList();
    const QString cores = QString::number(QThread::idealThreadCount());

    out << "building the batches..." << Qt::endl;
    QList<Batch> batches;
    const auto wanted = [&](const char* name) {
        return only.isEmpty() || only.contains(QLatin1String(name));
    };
    if (wanted("fax")) {
        batches << MakeBatch(work.path(), QStringLiteral("fax"), 100,
                             [](const QString& path, int) { return WriteFaxFile(path, 20, 7); });
    }
    if (wanted("small")) {
        // The same pages with a few lines of text each: the tool's own work is small, and the
        // program's cost per file and per page shows.
        batches << MakeBatch(
            work.path(), QStringLiteral("small"), 100,
            [](const QString& path, int) { return WriteFaxFile(path, 20, 7, kSmallFaxTextRows); });
    }
    if (wanted("colour")) {
        batches << MakeBatch(
            work.path(), QStringLiteral("colour"), 10,
            [](const QString& path, int) { return WriteColourFile(path, 10, 920, false); });
    }
    if (wanted("profiled")) {
        batches << MakeBatch(
            work.path(), QStringLiteral("profiled"), 10,
            [](const QString& path, int) { return WriteColourFile(path, 10, 920, true); });
    }
    const QString loop = QStringLiteral(
        "for f in \"$1\"/*.tif; do b=${f##*/}; tiffsplit -- \"$f\" \"$2/${b%.tif}\"; done");
    // What a user types instead, one tool per core: xargs, handed each file with its prefix
    // (one tool run per file, no shell per file), and GNU parallel.
    const QString xargs = QStringLiteral(
        "for f in \"$1\"/*.tif; do b=${f##*/}; printf '%s\\0%s\\0' \"$f\" \"$2/${b%.tif}\"; "
        "done | xargs -0 -P\"$3\" -n2 tiffsplit --");
    const QString parallel = QStringLiteral(
        "parallel --will-cite -j\"$3\" tiffsplit -- {} \"$2\"/{/.} ::: \"$1\"/*.tif");
    const bool haveParallel = !QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty();

    // The sides, in the order of a forward round; a side's times, one per round.
    struct Side {
        QString label;
        QList<qint64> times;
    };
    double windowRatio = 0;
    double cliRatio = 0;
    for (const Batch& batch : batches) {
        qint64 size = 0;
        for (const QString& file : batch.files) size += QFileInfo(file).size();
        QList<Side> sides;
        const auto side = [&](const QString& label) -> QList<qint64>& {
            for (Side& s : sides) {
                if (s.label == label) return s.times;
            }
            sides.append(Side{label, {}});
            return sides.last().times;
        };
        qint64 longestWait = 0;
        long cliPeak = 0;
        long beforePeak = 0;
        long windowPeak = 0;
        for (int round = 0; round < rounds; ++round) {
            QStringList made;
            const auto fresh = [&](const QString& what) {
                const QString folder =
                    work.filePath(QStringLiteral("%1-%2-%3").arg(batch.name, what).arg(round));
                QDir().mkpath(folder);
                made << folder;
                ::sync();
                return folder;
            };
            const auto shell = [&](const QString& script, const QString& what) {
                return Spawn({QStringLiteral("sh"), QStringLiteral("-c"), script,
                              QStringLiteral("sh"), batch.folder, fresh(what), cores})
                    .ms;
            };
            const auto cliRun = [&](const QString& program, const QString& what, bool one,
                                    long* peak) {
                QStringList command{program, QStringLiteral("--quiet")};
                if (one) command << QStringLiteral("--jobs") << QStringLiteral("1");
                command << QStringLiteral("--output") << fresh(what) << batch.folder;
                const Measured run = Spawn(command);
                if (peak) *peak = std::max(*peak, run.peakKiB);
                return run.ms;
            };
            QList<std::function<void()>> order = {
                [&] { side(QStringLiteral("bare loop")) << shell(loop, QStringLiteral("bare")); },
                [&] {
                    side(QStringLiteral("xargs -P") + cores)
                        << shell(xargs, QStringLiteral("xargs"));
                },
                [&] {
                    side(QStringLiteral("folioshear-cli"))
                        << cliRun(cli, QStringLiteral("cli"), false, &cliPeak);
                },
                [&] {
                    side(QStringLiteral("folioshear-cli -j 1"))
                        << cliRun(cli, QStringLiteral("one"), true, nullptr);
                },
                [&] {
                    const WindowRound run = RunWindow(batch, fresh(QStringLiteral("window")));
                    side(QStringLiteral("window")) << run.ms;
                    longestWait = std::max(longestWait, run.longestWait);
                    windowPeak = std::max(windowPeak, run.peakKiB);
                },
            };
            if (haveParallel) {
                order.insert(2, [&] {
                    side(QStringLiteral("parallel -j") + cores)
                        << shell(parallel, QStringLiteral("parallel"));
                });
            }
            if (!before.isEmpty()) {
                order << [&] {
                    side(QStringLiteral("before: cli"))
                        << cliRun(before, QStringLiteral("before"), false, &beforePeak);
                };
                order << [&] {
                    side(QStringLiteral("before: cli -j 1"))
                        << cliRun(before, QStringLiteral("before-one"), true, nullptr);
                };
            }
            // Alternate the order, so no side always follows the same one.
            if (round % 2 == 1) std::reverse(order.begin(), order.end());
            for (const auto& run : order) run();
            for (const QString& folder : made) QDir(folder).removeRecursively();
        }
        // The sides' own order, whatever order the first round ran them in.
        const QStringList shown = {
            QStringLiteral("bare loop"),           QStringLiteral("xargs -P") + cores,
            QStringLiteral("parallel -j") + cores, QStringLiteral("folioshear-cli"),
            QStringLiteral("folioshear-cli -j 1"), QStringLiteral("window"),
            QStringLiteral("before: cli"),         QStringLiteral("before: cli -j 1")};
        const auto times = [&](const QString& label) {
            for (const Side& s : sides) {
                if (s.label == label) return s.times;
            }
            return QList<qint64>();
        };
        out << "\n"
            << batch.name << ": " << batch.files.size() << " files, " << size / (1 << 20)
            << " MB; medians of " << rounds << " alternating rounds, and the medians of the "
            << "ratios within a round" << Qt::endl;
        out << QStringLiteral("  %1 %2 %3 %4 %5")
                   .arg(QString(), -22)
                   .arg(QStringLiteral("median"), 9)
                   .arg(QStringLiteral("/ bare"), 8)
                   .arg(QStringLiteral("/ xargs"), 8)
                   .arg(QStringLiteral("/ parallel"), 10)
            << Qt::endl;
        for (const QString& label : shown) {
            const QList<qint64> mine = times(label);
            if (mine.isEmpty()) continue;
            const auto ratio = [&](const QString& to) {
                const QList<qint64> theirs = times(to);
                return theirs.isEmpty() ? QStringLiteral("-")
                                        : QString::number(MedianRatio(mine, theirs), 'f', 2);
            };
            out << QStringLiteral("  %1 %2 %3 %4 %5")
                       .arg(label, -22)
                       .arg(QString::number(Median(mine)) + QStringLiteral(" ms"), 9)
                       .arg(ratio(QStringLiteral("bare loop")), 8)
                       .arg(ratio(QStringLiteral("xargs -P") + cores), 8)
                       .arg(ratio(QStringLiteral("parallel -j") + cores), 10)
                << Qt::endl;
        }
        out << "  window / folioshear-cli: "
            << QString::number(MedianRatio(times(QStringLiteral("window")),
                                           times(QStringLiteral("folioshear-cli"))),
                               'f', 2)
            << "; window's longest event-loop wait " << longestWait << " ms; peak: cli "
            << cliPeak / 1024 << " MB, window " << windowPeak / 1024 << " MB";
        if (!before.isEmpty()) out << ", before: cli " << beforePeak / 1024 << " MB";
        out << Qt::endl;
        if (batch.name == u"fax") {
            windowRatio =
                MedianRatio(times(QStringLiteral("window")), times(QStringLiteral("bare loop")));
            cliRatio = MedianRatio(times(QStringLiteral("folioshear-cli")),
                                   times(QStringLiteral("bare loop")));
        }
    }
    out << "\nwindow / bare tool loop: median " << QString::number(windowRatio, 'f', 2)
        << "; cli / bare tool loop: median " << QString::number(cliRatio, 'f', 2) << Qt::endl;
    return 0;
}
