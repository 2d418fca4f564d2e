// Pages grouped into documents against single pages. Builds the fax batch once (100 files of
// 20 A4 pages, Group 4, as bench_vs_tool does), then runs alternating rounds of:
// folioshear-cli as today (one page a file), with --pages-per-file 10 and with
// --pages-per-file all, and the loop a shell user would write instead: tiffcp once per group
// of ten pages. Prints the medians, the median ratios to the single-page run, and each
// run's peak memory. Then one file of 20,000 small pages, split into single pages and joined
// whole (--pages-per-file all), for the memory a long group takes.
//
//   bench_documents [rounds] [--jobs N]
//
// rounds: at least 3 (default 5). --jobs N: passed to folioshear-cli (default: its own).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

extern char** environ;

namespace {

QTextStream out(stdout);

// A4 at 300 dpi, 1 bit: text-like stripes so Group 4 has something to code.
bool WriteFaxFile(const QString& path, int pages, quint32 seed) {
    // Writes each page through libtiff as one Group 4 strip, with the page number and total set,
    // and flushes each page with TIFFWriteDirectory so the next page starts a new directory.
    // Returns false if the file cannot be opened or a scanline fails.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    constexpr uint32_t kWidth = 2480;
    constexpr uint32_t kHeight = 3508;
    // One scanline of 1-bit pixels: 2480 / 8 = 310 bytes.
    std::vector<unsigned char> row(kWidth / 8);
    // Seeded, so a given seed always yields the same pages; main passes 7 + i, which gives each
    // file different content but keeps it the same from run to run.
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
            // Rows fall in bands of 40. Only even bands get marks, and only in their first 28
            // rows. For example, rows 0–27 are marked, rows 28–79 are blank and rows 80–107 are
            // marked again.
            if ((y / 40) % 2 == 0 && y % 40 < 28) {
                // Leaves a 20-byte (160-pixel) margin on each side. The step is 1 to 6 bytes,
                // since bounded(6) gives 0 to 5.
                for (size_t x = 20; x + 20 < row.size(); x += 1 + random.bounded(6)) {
                    row[x] = static_cast<unsigned char>(random.generate());
                }
            }
            // On failure the handle is closed before returning, so the partly written file stays
            // on disk but is no longer held open.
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

// Many small pages in one file: 64 x 64, 1 bit, Group 4.
bool WriteLongFile(const QString& path, int pages) {
    // 20,000 tiny pages make the per-page bookkeeping the cost rather than the pixels. Each row is
    // 64 / 8 = 8 bytes.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    unsigned char row[8];
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        for (int y = 0; y < 64; ++y) {
            // The mask 0x81 keeps only the outer two bits of each byte, so pages differ slightly.
            // For example, page 1 at x = 0 gives 1 & 0x81 = 1.
            for (int x = 0; x < 8; ++x) row[x] = static_cast<unsigned char>((page + x * y) & 0x81);
            TIFFWriteScanline(tif, row, uint32_t(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// ms is wall time; peakKiB is ru_maxrss from wait4; status is -1 when the spawn failed or the
// child died from a signal.
struct Measured {
    qint64 ms = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs a program, standard output discarded, and waits for it: wall time and peak memory.
Measured Spawn(const QStringList& command) {
    // The encoded strings must outlive the spawn, because argv holds raw pointers into them. They
    // are fully built before any pointer is taken, so the vector never reallocates underneath
    // argv.
    std::vector<QByteArray> bytes;
    for (const QString& part : command) bytes.push_back(QFile::encodeName(part));
    std::vector<char*> argv;
    for (QByteArray& part : bytes) argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; standard error stays on the terminal, so failures remain
    // visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The timer starts before the spawn, so the wall time includes process start-up.
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Measured measured;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage = {};
        // This is a blocking wait, so the rusage covers this one child and its peak resident size.
        wait4(pid, &status, 0, &usage);
        measured.ms = timer.elapsed();
        measured.peakKiB = usage.ru_maxrss;
        measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return measured;
}

// For an even count this takes the upper middle value, e.g. {10, 20, 30, 40} gives index 2, which
// is 30. An empty list gives 0.
qint64 Median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Pairs the runs round by round and takes the median of the per-round ratios, which differs from
// the ratio of the medians. For ours {120, 100, 90} against base {100, 100, 100}, the ratios sort
// to 0.9, 1.0, 1.2, so the result is 1.0. A base of 0 ms is treated as 1.
double MedianRatio(const QList<qint64>& ours, const QList<qint64>& base) {
    QList<double> ratios;
    for (qsizetype i = 0; i < std::min(ours.size(), base.size()); ++i)
        ratios << double(ours[i]) / std::max<qint64>(base[i], 1);
    std::sort(ratios.begin(), ratios.end());
    return ratios.isEmpty() ? 0 : ratios[ratios.size() / 2];
}

// The shell user's way: tiffcp once per group of ten pages of each file.
QString TiffcpScript(const QStringList& files, const QString& output) {
    // set -e stops the script at the first failing tiffcp, so the runner sees a non-zero exit
    // status.
    QString script = QStringLiteral("set -e\n");
    for (const QString& file : files) {
        const QString base = QFileInfo(file).completeBaseName();
        // Assumes the 20 pages per file that main writes, giving two groups: directories 0–9 and
        // 10–19.
        for (int first = 0; first < 20; first += 10) {
            QString pages;
            // Builds ",0,1,…,9", which tiffcp reads as a list of zero-based directories to copy
            // from the file named before it.
            for (int page = first; page < first + 10; ++page) pages += u',' + QString::number(page);
            // For fax007.tif this gives fax007_1-10.tif and fax007_11-20.tif. The single quotes
            // let paths containing spaces through.
            script += QStringLiteral("tiffcp '%1'%2 '%3/%4_%5-%6.tif'\n")
                          .arg(file, pages, output, base)
                          .arg(first + 1)
                          .arg(first + 10);
        }
    }
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int rounds = 5;
    QString jobs;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Any argument other than --jobs is read as the round count. A non-number reads as 0 and
        // is raised to 3, as is a trailing --jobs with no value.
        if (arguments[i] == u"--jobs" && i + 1 < arguments.size()) {
            jobs = arguments[++i];
        } else {
            rounds = std::max(3, arguments[i].toInt());
        }
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    QTemporaryDir work;
    const QString batch = work.filePath(QStringLiteral("fax"));
    QDir().mkpath(batch);
    QStringList files;
    for (int i = 0; i < 100; ++i) {
        // Zero-padded names, fax000.tif to fax099.tif.
        files << batch + QStringLiteral("/fax%1.tif").arg(i, 3, 10, QChar(u'0'));
        if (!WriteFaxFile(files.last(), 20, quint32(7 + i))) {
            out << "cannot write the fax batch\n";
            return 1;
        }
    }
    // The script is written once and rerun unchanged each round; its output folder is fixed as
    // loopOut.
    QFile script(work.filePath(QStringLiteral("tiffcp.sh")));
    const QString loopOut = work.filePath(QStringLiteral("loop"));
    if (!script.open(QIODevice::WriteOnly)) return 1;
    script.write(TiffcpScript(files, loopOut).toUtf8());
    script.close();

    struct Contender {
        QString name;
        QStringList options;  // of folioshear-cli; empty name of the loop: the script
        bool loop = false;
        QList<qint64> ms;
        long peakKiB = 0;
    };
    // The first entry is the baseline for every ratio, so it must stay first.
    std::vector<Contender> contenders = {
        {QStringLiteral("single pages (today)"), {}, false, {}, 0},
        {QStringLiteral("--pages-per-file 10"),
         {QStringLiteral("--pages-per-file"), QStringLiteral("10")},
         false,
         {},
         0},
        {QStringLiteral("--pages-per-file all"),
         {QStringLiteral("--pages-per-file"), QStringLiteral("all")},
         false,
         {},
         0},
        {QStringLiteral("tiffcp per group of 10"), {}, true, {}, 0},
    };
    const QString output = work.filePath(QStringLiteral("out"));
    // Empties both output folders so every run writes into fresh folders. sync pushes out the
    // previous run's dirty pages, so their write-back is not timed in this run.
    const auto runOnce = [&](Contender& contender) {
        QDir(output).removeRecursively();
        QDir(loopOut).removeRecursively();
        QDir().mkpath(output);
        QDir().mkpath(loopOut);
        ::sync();
        QStringList command;
        if (contender.loop) {
            command = {QStringLiteral("sh"), script.fileName()};
        } else {
            // The options come before "--", so no input path can be read as an option.
            command = QStringList{cli, QStringLiteral("-q"), QStringLiteral("-o"), output} +
                      contender.options;
            if (!jobs.isEmpty()) command << QStringLiteral("--jobs") << jobs;
            command << QStringLiteral("--") << files;
        }
        const Measured measured = Spawn(command);
        // A failing run is reported, but its time is still recorded.
        if (measured.status != 0)
            out << contender.name << ": exit status " << measured.status << "\n";
        return measured;
    };
    // One untimed run per contender fills the caches; the results are discarded.
    for (Contender& contender : contenders) runOnce(contender);  // warm
    // Contenders alternate within each round, so drift in machine load is spread over all of them
    // rather than falling on one.
    for (int round = 0; round < rounds; ++round) {
        for (Contender& contender : contenders) {
            const Measured measured = runOnce(contender);
            contender.ms << measured.ms;
            // Peak memory is the worst seen over all rounds, not a median.
            contender.peakKiB = std::max(contender.peakKiB, measured.peakKiB);
        }
    }
    out << "fax batch, 100 files x 20 pages, " << rounds << " rounds\n";
    for (const Contender& contender : contenders) {
        // The name is left-aligned in 26 columns. The first contender's ratio is its own times
        // against themselves, so it prints 1.00.
        out << QStringLiteral("  %1: median %2 ms, %3 x single pages, peak %4 MB\n")
                   .arg(contender.name, -26)
                   .arg(Median(contender.ms))
                   .arg(MedianRatio(contender.ms, contenders.front().ms), 0, 'f', 2)
                   .arg(double(contender.peakKiB) / 1024, 0, 'f', 1);
    }

    // One long file: its pages one a file, then all in one.
    const QString longFile = work.filePath(QStringLiteral("long.tif"));
    if (!WriteLongFile(longFile, 20000)) return 1;
    // The same file is run twice: first as one output per page, then as a single document of
    // 20,000 pages. No --jobs is passed here, so the tool's default applies.
    for (const QString& perFile : {QStringLiteral("1"), QStringLiteral("all")}) {
        QDir(output).removeRecursively();
        QDir().mkpath(output);
        const Measured measured = Spawn({cli, QStringLiteral("-q"), QStringLiteral("-o"), output,
                                         QStringLiteral("--pages-per-file"), perFile, longFile});
        out << QStringLiteral("20,000 pages, --pages-per-file %1: %2 ms, peak %3 MB, exit %4\n")
                   .arg(perFile, -3)
                   .arg(measured.ms)
                   .arg(double(measured.peakKiB) / 1024, 0, 'f', 1)
                   .arg(measured.status);
    }
    // All reports go through the shared buffered stream, which is flushed here.
    out.flush();
    return 0;
}
