// What putting tags back costs: time and peak memory of folioshear-cli on inputs whose
// pages carry big or many tags, each beside the same pages without them.
//
//   bench_tags [--scale F] [--keep DIR] [--only NAME]
//
// The inputs (written at the start, page by page, never whole in memory):
//   private-1mb   3,000 pages, each with a private tag of 1 MiB            (3.0 GB)
//   icc-duplex    400 pages, two 3 MiB colour profiles alternating        (1.2 GB)
//   exif-4000     20 pages, an EXIF directory of 4,000 entries that all point at one 1 MiB
//                 value (libtiff reads at most 4,096 entries a directory)
//   exif-65535    5 pages, an EXIF directory of 65,535 entries             (786 KB each)
//   tiny-1m       1,000,000 tiny pages, each naming its artist (the tool names 17,576
//                 of them)                                                 (54 MB)
// --scale F multiplies the page counts (0.1 for a quick look). Peak memory is the
// command line's own (VmHWM, read while it runs; the tool's is not in it).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

extern char** environ;

namespace {

// Writes a little-endian classic TIFF page by page.
class Writer {
  public:
    explicit Writer(const QString& path) : file_(path) {
        ok_ = file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
        Put(QByteArray("II*\0\0\0\0\0", 8));
    }
    bool ok() const { return ok_; }

    uint32_t Append(const QByteArray& bytes) {
        if (file_.pos() % 2) Put(QByteArray(1, '\0'));
        const auto at = uint32_t(file_.pos());
        Put(bytes);
        return at;
    }

    struct Entry {
        uint16_t tag, type;
        uint32_t count, field;
    };
    // One 8x8 grey page with these extra entries (sorted, values placed already).
    void Page(std::vector<Entry> extra, int seed) {
        QByteArray pixels(64, char(seed));
        const uint32_t strip = Append(pixels);
        std::vector<Entry> entries = {{256, 4, 1, 8}, {257, 4, 1, 8}, {258, 3, 1, 8},
                                      {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, strip},
                                      {277, 3, 1, 1}, {278, 4, 1, 8}, {279, 4, 1, 64}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const uint32_t at = Directory(entries);
        Link(at);
    }
    uint32_t Directory(const std::vector<Entry>& entries) {
        QByteArray table;
        table += Number(entries.size(), 2);
        for (const Entry& e : entries) {
            table += Number(e.tag, 2) + Number(e.type, 2) + Number(e.count, 4) + Number(e.field, 4);
        }
        table += Number(0, 4);
        return Append(table);
    }
    void Link(uint32_t directory) {
        const qint64 end = file_.pos();
        file_.seek(previousNext_);
        Put(Number(directory, 4));
        file_.seek(end);
        // The next pointer of the directory just written is its last four bytes.
        previousNext_ = end - 4;
    }
    static QByteArray Number(uint64_t value, int bytes) {
        QByteArray out(bytes, '\0');
        for (int k = 0; k < bytes; ++k) out[k] = char(value >> (8 * k));
        return out;
    }

  private:
    void Put(const QByteArray& bytes) {
        if (file_.write(bytes) != bytes.size()) ok_ = false;
    }
    QFile file_;
    bool ok_ = false;
    qint64 previousNext_ = 4;
};

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
    qint64 inputBytes = 0;
    qint64 outputBytes = 0;
};

Run RunCli(const QString& cli, const QString& input, const QString& output, const QString& temp) {
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    const QByteArray cliPath = QFile::encodeName(cli);
    const QByteArray outputPath = QFile::encodeName(output);
    const QByteArray inputPath = QFile::encodeName(input);
    std::vector<char*> argv = {const_cast<char*>(cliPath.constData()),
                               const_cast<char*>("--quiet"),
                               const_cast<char*>("--jobs"),
                               const_cast<char*>("1"),
                               const_cast<char*>("--output"),
                               const_cast<char*>(outputPath.constData()),
                               const_cast<char*>(inputPath.constData()),
                               nullptr};
    qputenv("TEMP", QFile::encodeName(temp));
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    // The command line's own peak, read while it runs: wait4 would report the largest of
    // its children too, and the tool maps the whole input into its memory.
    int status = 0;
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
    for (;;) {
        QFile file(statusPath);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    run.peakKiB =
                        std::max(run.peakKiB, line.mid(6).trimmed().split(' ')[0].toLong());
            }
        }
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        usleep(5000);
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool Private1Mb(const QString& path, bool tagged, int pages) {
    Writer w(path);
    QByteArray value(1 << 20, '\0');
    for (int page = 0; page < pages && w.ok(); ++page) {
        std::vector<Writer::Entry> extra;
        if (tagged) {
            value[0] = char(page);
            extra.push_back({65000, 7, uint32_t(value.size()), w.Append(value)});
        }
        w.Page(extra, page);
    }
    return w.ok();
}

// Pages of 8 x 8 pixels; tagged, each names its artist.
bool Tiny(const QString& path, bool tagged, int pages) {
    Writer w(path);
    for (int page = 0; page < pages && w.ok(); ++page) {
        std::vector<Writer::Entry> extra;
        if (tagged) extra.push_back({TIFFTAG_ARTIST, 2, 4, 0x00616441});  // "Ada"
        w.Page(extra, page);
    }
    return w.ok();
}

bool IccDuplex(const QString& path, bool tagged, int pages) {
    Writer w(path);
    const QByteArray front(3 << 20, 'f'), back(3 << 20, 'b');
    for (int page = 0; page < pages && w.ok(); ++page) {
        std::vector<Writer::Entry> extra;
        if (tagged) {
            const QByteArray& profile = page % 2 ? back : front;
            extra.push_back({TIFFTAG_ICCPROFILE, 7, uint32_t(profile.size()), w.Append(profile)});
        }
        w.Page(extra, page);
    }
    return w.ok();
}

bool Exif(const QString& path, bool tagged, int pages, int entries, bool shared) {
    Writer w(path);
    for (int page = 0; page < pages && w.ok(); ++page) {
        std::vector<Writer::Entry> extra;
        if (tagged) {
            std::vector<Writer::Entry> exif;
            const uint32_t big = shared ? w.Append(QByteArray(1 << 20, char(page))) : 0;
            for (int i = 0; i < entries; ++i) {
                if (shared)
                    exif.push_back({uint16_t(50000 + i), 7, 1u << 20, big});
                else
                    exif.push_back({uint16_t(i + 1), 3, 1, uint32_t(i)});
            }
            extra.push_back({TIFFTAG_EXIFIFD, 4, 1, w.Directory(exif)});
        }
        w.Page(extra, page);
    }
    return w.ok();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double scale = 1;
    QString keep;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--scale")) scale = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--keep")) keep = args[i + 1];
        if (args[i] == QLatin1String("--only")) only = args[i + 1];
    }
    const auto n = [scale](int pages) { return std::max(1, int(pages * scale)); };
    QTemporaryDir own;
    const QString work = keep.isEmpty() ? own.path() : keep;
    QDir().mkpath(work);
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    const QString temp = work + QStringLiteral("/temp");
    QDir().mkpath(temp);

    struct Case {
        const char* name;
        std::function<bool(const QString&, bool)> make;
    };
    const std::vector<Case> cases = {
        {"private-1mb", [&](const QString& p, bool t) { return Private1Mb(p, t, n(3000)); }},
        {"icc-duplex", [&](const QString& p, bool t) { return IccDuplex(p, t, n(400)); }},
        {"exif-4000", [&](const QString& p, bool t) { return Exif(p, t, n(20), 4000, true); }},
        {"exif-65535", [&](const QString& p, bool t) { return Exif(p, t, n(5), 65535, false); }},
        {"tiny-1m", [&](const QString& p, bool t) { return Tiny(p, t, n(1000000)); }},
    };
    std::printf("%-12s %10s %10s %12s %12s %8s\n", "input", "tagged s", "plain s", "tagged MiB",
                "plain MiB", "exit");
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.name)) continue;
        Run runs[2];
        for (int tagged = 1; tagged >= 0; --tagged) {
            const QString input =
                work + QStringLiteral("/%1-%2.tif")
                           .arg(QLatin1String(c.name))
                           .arg(tagged ? QStringLiteral("tagged") : QStringLiteral("plain"));
            if (!c.make(input, tagged)) {
                std::fprintf(stderr, "bench_tags: cannot write %s\n", qPrintable(input));
                return 1;
            }
            runs[tagged] = RunCli(cli, input, work + QStringLiteral("/out"), temp);
            // What the pages hold, against the input: the restore's output bound.
            runs[tagged].inputBytes = QFileInfo(input).size();
            QDirIterator pages(work + QStringLiteral("/out"), QDir::Files,
                               QDirIterator::Subdirectories);
            while (pages.hasNext()) runs[tagged].outputBytes += QFileInfo(pages.next()).size();
            if (keep.isEmpty()) QFile::remove(input);
        }
        std::printf("%-12s %10.2f %10.2f %12.1f %12.1f %4d/%d  in %.1f MB, pages %.1f MB\n", c.name,
                    runs[1].seconds, runs[0].seconds, runs[1].peakKiB / 1024.0,
                    runs[0].peakKiB / 1024.0, runs[1].status, runs[0].status,
                    runs[1].inputBytes / 1e6, runs[1].outputBytes / 1e6);
        std::fflush(stdout);
    }
    QDir(work + QStringLiteral("/out")).removeRecursively();
    return 0;
}
