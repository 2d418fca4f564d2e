// Peak memory on a page with one very large value: the bare tool against folioshear-cli.
//
//   bench_bigvalue [--mib N] [--cli PATH] [--keep DIR] [--only NAME]
//
// Writes one-page inputs (8 × 8 grey) that each carry one value of N MiB (default 256), in
// the page's own directory or in its EXIF directory, and runs on each:
//   - tiffsplit alone, in a scratch folder: its peak (ru_maxrss of the child);
//   - folioshear-cli --jobs 1 (PATH, default the one beside this program): its own peak
//     (VmHWM, read while it runs), and the peak of the program and its tool together
//     (their resident sizes summed at each look, every 2 ms).
// The value comes back on the page in every case; the figures say what that costs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

extern char** environ;

namespace {

QByteArray Number(uint64_t value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int k = 0; k < bytes; ++k) out[k] = char(value >> (8 * k));
    return out;
}

struct Entry {
    uint16_t tag, type;
    uint32_t count, field;
};

QByteArray Table(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    QByteArray table = Number(entries.size(), 2);
    for (const Entry& e : entries)
        table += Number(e.tag, 2) + Number(e.type, 2) + Number(e.count, 4) + Number(e.field, 4);
    return table + Number(0, 4);
}

// One little-endian page of 8 × 8 grey with a value of `bytes` bytes of `type` under `tag`,
// in the page's directory or, with inExif, in its EXIF directory. Written in pieces.
bool WritePage(const QString& path, uint16_t tag, uint16_t type, qint64 bytes, bool inExif) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(QByteArray("II*\0\0\0\0\0", 8));
    const uint32_t strip = uint32_t(file.pos());
    file.write(QByteArray(64, '\x40'));
    const uint32_t value = uint32_t(file.pos());
    const QByteArray piece(1 << 20, '\x5a');
    for (qint64 left = bytes; left > 0; left -= piece.size()) {
        if (file.write(piece.constData(), std::min<qint64>(left, piece.size())) < 0) return false;
    }
    if (file.pos() % 2) file.write(QByteArray(1, '\0'));
    const int width = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : 1;
    const Entry big{tag, type, uint32_t(bytes / width), value};
    std::vector<Entry> entries = {{256, 4, 1, 8}, {257, 4, 1, 8}, {258, 3, 1, 8},
                                  {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, strip},
                                  {277, 3, 1, 1}, {278, 4, 1, 8}, {279, 4, 1, 64}};
    if (inExif) {
        const uint32_t exif = uint32_t(file.pos());
        file.write(Table({big}));
        entries.push_back({TIFFTAG_EXIFIFD, 4, 1, exif});
    } else {
        entries.push_back(big);
    }
    const uint32_t directory = uint32_t(file.pos());
    file.write(Table(entries));
    file.seek(4);
    file.write(Number(directory, 4));
    return file.error() == QFileDevice::NoError;
}

long ResidentKiB(pid_t pid, const char* field) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ')[0].toLong();
    }
    return 0;
}

// The processes whose parent is pid.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return children;
    for (const QByteArray& word : file.readAll().split(' ')) {
        if (!word.trimmed().isEmpty()) children.push_back(pid_t(word.trimmed().toLong()));
    }
    return children;
}

struct Figures {
    long ownKiB = 0;    // the process's own peak
    long totalKiB = 0;  // the process and its descendants, summed at each look
    long childKiB = 0;  // wait4's ru_maxrss: the largest of them
    int status = -1;
};

Figures Run(std::vector<QByteArray> arguments, const QString& workingFolder) {
    std::vector<char*> argv;
    for (QByteArray& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const QString before = QDir::currentPath();
    QDir::setCurrent(workingFolder);
    Figures figures;
    pid_t pid = 0;
    // The tool's warnings about tags it does not know are no figures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    QDir::setCurrent(before);
    if (spawned != 0) return figures;
    for (;;) {
        figures.ownKiB = std::max(figures.ownKiB, ResidentKiB(pid, "VmHWM:"));
        long total = ResidentKiB(pid, "VmRSS:");
        std::vector<pid_t> below = Children(pid);
        while (!below.empty()) {
            const pid_t child = below.back();
            below.pop_back();
            total += ResidentKiB(child, "VmRSS:");
            for (pid_t grandchild : Children(child)) below.push_back(grandchild);
        }
        figures.totalKiB = std::max(figures.totalKiB, total);
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            figures.childKiB = usage.ru_maxrss;
            figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        usleep(2000);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qint64 mib = 256;
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    QString keep;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mib")) mib = args[i + 1].toLongLong();
        if (args[i] == QLatin1String("--cli")) cli = args[i + 1];
        if (args[i] == QLatin1String("--keep")) keep = args[i + 1];
        if (args[i] == QLatin1String("--only")) only = args[i + 1];
    }
    QTemporaryDir own;
    const QString work = keep.isEmpty() ? own.path() : keep;
    const QString temp = work + QStringLiteral("/temp");
    const QString out = work + QStringLiteral("/out");
    const QString scratch = work + QStringLiteral("/scratch");
    for (const QString& folder : {temp, out, scratch}) QDir().mkpath(folder);
    qputenv("TEMP", QFile::encodeName(temp));

    struct Case {
        const char* name;
        uint16_t tag, type;
        bool inExif;
    };
    const Case cases[] = {
        {"private", 65000, TIFF_UNDEFINED, false},
        {"icc", TIFFTAG_ICCPROFILE, TIFF_UNDEFINED, false},
        {"xmp", TIFFTAG_XMLPACKET, TIFF_BYTE, false},
        {"private-long", 65001, TIFF_LONG, false},
        {"exif-private", 65000, TIFF_UNDEFINED, true},
    };
    std::printf("%-13s %10s %12s %12s %12s %6s\n", "input", "tool MiB", "cli own MiB",
                "cli+tool MiB", "largest MiB", "exit");
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.name)) continue;
        const QString input = work + QStringLiteral("/%1.tif").arg(QLatin1String(c.name));
        if (!WritePage(input, c.tag, c.type, mib << 20, c.inExif)) {
            std::fprintf(stderr, "bench_bigvalue: cannot write %s\n", qPrintable(input));
            return 1;
        }
        QDir(scratch).removeRecursively();
        QDir().mkpath(scratch);
        const Figures tool =
            Run({QByteArray("tiffsplit"), QFile::encodeName(input), QByteArray("p")}, scratch);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const Figures run = Run(
            {QFile::encodeName(cli), QByteArray("--quiet"), QByteArray("--jobs"), QByteArray("1"),
             QByteArray("--output"), QFile::encodeName(out), QFile::encodeName(input)},
            work);
        std::printf("%-13s %10.1f %12.1f %12.1f %12.1f %6d\n", c.name, tool.childKiB / 1024.0,
                    run.ownKiB / 1024.0, run.totalKiB / 1024.0, run.childKiB / 1024.0, run.status);
        std::fflush(stdout);
        if (keep.isEmpty()) QFile::remove(input);
    }
    QDir(scratch).removeRecursively();
    QDir(out).removeRecursively();
    return 0;
}
