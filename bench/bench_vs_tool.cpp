// Folioshear against the bare tool. Builds the batches once, then runs alternating rounds
// of: the bare sequential shell loop over tiffsplit, folioshear-cli, and the window's run
// (the real Form1, offscreen, started by a click on "Start Splitting"). Prints for each
// batch the median ratio to the bare loop, the window's longest event-loop wait and the
// peak memory, and last the line the figures in bench/README.md quote.
//
//   bench_vs_tool [rounds] [--many N] [--make-fax DIR] [--make-colour DIR]
//
// rounds: at least 5 (default 5). --many N: instead, one CLI run over N one-page files,
// printing its peak memory. --make-fax DIR, --make-colour DIR: only write that batch into
// DIR, for profiling by hand.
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
#include <QTemporaryDir>
#include <QTextStream>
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

// A4 at 300 dpi, 1 bit: text-like stripes so Group 4 has something to code.
bool WriteFaxFile(const QString& path, int pages, quint32 seed) {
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
            if ((y / 40) % 2 == 0 && y % 40 < 28) {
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

    out << "building the batches..." << Qt::endl;
    QList<Batch> batches;
    batches << MakeBatch(work.path(), QStringLiteral("fax"), 100,
                         [](const QString& path, int) { return WriteFaxFile(path, 20, 7); });
    batches << MakeBatch(work.path(), QStringLiteral("colour"), 10, [](const QString& path, int) {
        return WriteColourFile(path, 10, 920, false);
    });
    batches << MakeBatch(work.path(), QStringLiteral("profiled"), 10, [](const QString& path, int) {
        return WriteColourFile(path, 10, 920, true);
    });
    const QString loop = QStringLiteral(
        "for f in \"$1\"/*.tif; do b=${f##*/}; tiffsplit -- \"$f\" \"$2/${b%.tif}\"; done");

    double windowRatio = 0;
    double cliRatio = 0;
    for (const Batch& batch : batches) {
        qint64 size = 0;
        for (const QString& file : batch.files) size += QFileInfo(file).size();
        QList<qint64> bare, cliTimes, cliOne, windowTimes;
        qint64 longestWait = 0;
        long cliPeak = 0;
        long windowPeak = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto fresh = [&](const QString& what) {
                const QString folder =
                    work.filePath(QStringLiteral("%1-%2-%3").arg(batch.name, what).arg(round));
                QDir().mkpath(folder);
                ::sync();
                return folder;
            };
            QList<std::function<void()>> sides = {
                [&] {
                    bare << Spawn({QStringLiteral("sh"), QStringLiteral("-c"), loop,
                                   QStringLiteral("sh"), batch.folder,
                                   fresh(QStringLiteral("bare"))})
                                .ms;
                },
                [&] {
                    const Measured run =
                        Spawn({cli, QStringLiteral("--quiet"), QStringLiteral("--output"),
                               fresh(QStringLiteral("cli")), batch.folder});
                    cliTimes << run.ms;
                    cliPeak = std::max(cliPeak, run.peakKiB);
                },
                [&] {
                    cliOne << Spawn({cli, QStringLiteral("--quiet"), QStringLiteral("--jobs"),
                                     QStringLiteral("1"), QStringLiteral("--output"),
                                     fresh(QStringLiteral("one")), batch.folder})
                                  .ms;
                },
                [&] {
                    const WindowRound run = RunWindow(batch, fresh(QStringLiteral("window")));
                    windowTimes << run.ms;
                    longestWait = std::max(longestWait, run.longestWait);
                    windowPeak = std::max(windowPeak, run.peakKiB);
                },
            };
            // Alternate the order, so no side always follows the same one.
            if (round % 2 == 1) std::reverse(sides.begin(), sides.end());
            for (const auto& side : sides) side();
            for (const QString& what : {QStringLiteral("bare"), QStringLiteral("cli"),
                                        QStringLiteral("one"), QStringLiteral("window")}) {
                QDir(work.filePath(QStringLiteral("%1-%2-%3").arg(batch.name, what).arg(round)))
                    .removeRecursively();
            }
        }
        out << "\n"
            << batch.name << ": " << batch.files.size() << " files, " << size / (1 << 20)
            << " MB; medians of " << rounds << " alternating rounds" << Qt::endl;
        out << "  bare tool loop        " << Median(bare) << " ms" << Qt::endl;
        out << "  folioshear-cli        " << Median(cliTimes) << " ms, "
            << QString::number(MedianRatio(cliTimes, bare), 'f', 2) << " x, peak " << cliPeak / 1024
            << " MB" << Qt::endl;
        out << "  folioshear-cli -j 1   " << Median(cliOne) << " ms, "
            << QString::number(MedianRatio(cliOne, bare), 'f', 2) << " x" << Qt::endl;
        out << "  window (click to box) " << Median(windowTimes) << " ms, "
            << QString::number(MedianRatio(windowTimes, bare), 'f', 2)
            << " x, longest event-loop wait " << longestWait << " ms, peak " << windowPeak / 1024
            << " MB" << Qt::endl;
        if (batch.name == u"fax") {
            windowRatio = MedianRatio(windowTimes, bare);
            cliRatio = MedianRatio(cliTimes, bare);
        }
    }
    out << "\nwindow / bare tool loop: median " << QString::number(windowRatio, 'f', 2)
        << "; cli / bare tool loop: median " << QString::number(cliRatio, 'f', 2) << Qt::endl;
    return 0;
}
