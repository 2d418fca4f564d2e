// Runs of folioshear-cli under faults: missing, unreadable, damaged and mislabelled inputs,
// a page too large for the tool's default memory limit, clashing names, kept read-only
// pages, an unusable temporary folder, an output folder that cannot be written or fills up,
// a wrong option, a tool that dies, a program that is interrupted, loses its reader or is
// killed outright. Whatever happens, every page that lands is whole, every shortfall is
// named with its path and its reason, the exit status says what happened, and no run
// folder or tool outlives the run.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/clitest.h"
#include "support/hostileinputs.h"
#include "support/nonregularfiles.h"
#include "support/oldjpeg.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// Polling limit while waiting for a state of a run; no check depends on how fast it comes.
constexpr int kWaitMs = 20000;
// The longest a run of this program may take before the row counts as hung.
constexpr int kRunMs = 300000;

// How page 2 of a three-page file is damaged after libtiff wrote it.
enum class Damage {
    None,
    CutInPageData,       // the file ends in the middle of page 2's image data
    CutInDirectory,      // the file ends in the middle of page 2's directory
    NextPastEnd,         // page 2 names a next directory past the end of the file
    NextIntoGarbage,     // page 2 names a next directory in bytes that are none
    NextBackToFirst,     // page 2 names page 1's directory as the next: the chain loops
    StripPastEnd,        // page 2's strip begins past the end of the file
    StripRunsOutOfFile,  // page 2's strip begins 100 bytes before the end of the file
    FirstPastEnd,        // the header names a first directory past the end: no page at all
};

enum class Fixture {
    Pages,           // written with libtiff: `pages` pages of side × side pixels
    HugeTile,        // one 16384 × 16640 page in a single uncompressed tile of 260 MiB
    SecondName,      // a second name (hard link) for the row's previous input
    CopyOfPrevious,  // a copy of the row's previous input: another file of the same bytes
    Missing,         // no file of that name
    NotTiff,         // a JPEG file named like a TIFF file
    Unreadable,      // `pages` pages that the user who runs the program may not read
    Pipe,            // a named pipe that nobody writes to
    Socket,          // a socket's file
    DeviceLink,      // a link to /dev/zero, a device without end
};

struct InputFile {
    QString name = {};  // below the row's input folder; may begin with a subfolder
    Fixture fixture = Fixture::Pages;
    int pages = 3;
    int side = 0;  // 0: the fixture writer's default page
    Damage damage = Damage::None;
};

enum class TempKind {
    Own,                 // an empty folder of the row's own
    Missing,             // a folder that does not exist
    NotWritable,         // a folder the user may not write in
    ReadOnlyFileSystem,  // a tmpfs mounted read-only
    FullFileSystem,      // a 64 KiB tmpfs filled up
    SmallFileSystem,     // a 256 KiB tmpfs: room for the tool, not for a copy of the input
    RoomForTheCopy,      // a 1 MiB tmpfs: room for the tool and the copy, not for every page
    LittleRoom,          // a 128 KiB tmpfs with `tempRoomKiB` free
};

enum class OutputKind {
    Own,                 // an empty folder of the row's own
    NotWritable,         // a folder the user may not write in
    ReadOnlyFileSystem,  // a tmpfs mounted read-only
    FullFileSystem,      // a 64 KiB tmpfs filled up
};

enum class During {
    Nothing,
    KillTool,     // SIGKILL to the tool once it has written a page
    Signal,       // `signal` to the program once a page has landed
    CloseStdout,  // the reader of standard output goes away after the first line
    KillProgram,  // SIGKILL to the program while its tool runs
};

enum class Landing {
    Exactly,    // the output folder holds exactly `landed`
    AsPrinted,  // pages 1 to K of the one input, K as the group "saved" of `out` says
    WholeOnly,  // any pages, as long as each is one the tool gives whole
    AsListed,   // whole pages, exactly those the JSON objects on standard output list
};

struct Case {
    QList<InputFile> inputs = {};
    QStringList options = {};  // before "--" and the inputs
    TempKind temp = TempKind::Own;
    OutputKind output = OutputKind::Own;
    // The output folder on a tmpfs of its own: pages are copied there, not renamed.
    bool outputElsewhere = false;
    During during = During::Nothing;
    int signal = 0;
    QString readOnlyPage = {};  // a read-only page of this name already in the output folder
    int tempRoomKiB = 0;        // LittleRoom: the room left in TEMP
    qint64 fileSizeLimit = 0;   // the limit on a file's size the program runs under (ulimit -f)
    int exitCode = 0;           // -1: the program is killed; -2: any status it ends with
    // Regular expressions for the whole of standard output and standard error; {in}, {out}
    // and {temp} stand for the row's folders.
    QString out = {};
    QString err = {};
    Landing landing = Landing::Exactly;
    QStringList landed = {};
};

const QString kAnything = QStringLiteral("(?s).*");

// ---- Fixtures ------------------------------------------------------------------------------

quint16 Read16(const QByteArray& bytes, qint64 at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
quint32 Read32(const QByteArray& bytes, qint64 at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
void Write32(QByteArray& bytes, qint64 at, qint64 value) {
    qToLittleEndian(static_cast<quint32>(value), bytes.data() + at);
}

// Where a directory of a little-endian classic TIFF file and its single strip lie.
struct Directory {
    qint64 at = 0;
    qint64 nextAt = 0;         // where the offset of the next directory is written
    qint64 stripOffsetAt = 0;  // where the strip's offset is written (0: not as one LONG)
    qint64 stripOffset = 0;
    qint64 stripBytes = 0;
};

QList<Directory> Directories(const QByteArray& file) {
    QList<Directory> directories;
    if (!file.startsWith("II*")) return directories;
    qint64 at = Read32(file, 4);
    while (at != 0 && at + 2 <= file.size() && directories.size() < 16) {
        Directory directory;
        directory.at = at;
        const int count = Read16(file, at);
        if (at + 2 + 12 * count + 4 > file.size()) break;
        for (int i = 0; i < count; ++i) {
            const qint64 entry = at + 2 + 12 * i;
            const quint16 tag = Read16(file, entry);
            const bool oneLong =
                Read16(file, entry + 2) == TIFF_LONG && Read32(file, entry + 4) == 1;
            if (tag == TIFFTAG_STRIPOFFSETS && oneLong) {
                directory.stripOffsetAt = entry + 8;
                directory.stripOffset = Read32(file, entry + 8);
            }
            if (tag == TIFFTAG_STRIPBYTECOUNTS && oneLong) {
                directory.stripBytes = Read32(file, entry + 8);
            }
        }
        directory.nextAt = at + 2 + 12 * count;
        directories.append(directory);
        at = Read32(file, directory.nextAt);
    }
    return directories;
}

// Writes a three-page file with libtiff and damages its page 2.
bool WriteDamaged(const QString& path, Damage damage) {
    if (!WriteTiff(path, 3)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    const QList<Directory> directories = Directories(bytes);
    if (directories.size() != 3) return false;
    const Directory& second = directories[1];
    // libtiff writes a page's image data before its directory; the cuts rely on that.
    if (second.stripOffsetAt == 0 || second.stripBytes == 0 || second.at < second.stripOffset)
        return false;
    switch (damage) {
        case Damage::None:
            break;
        case Damage::CutInPageData:
            bytes.truncate(second.stripOffset + second.stripBytes / 2);
            break;
        case Damage::CutInDirectory:
            bytes.truncate(second.at + 2 + 12 * 3);
            break;
        case Damage::NextPastEnd:
            Write32(bytes, second.nextAt, bytes.size() + 4096);
            break;
        case Damage::NextIntoGarbage:
            Write32(bytes, second.nextAt, bytes.size());
            bytes.append(64, '\xab');
            break;
        case Damage::NextBackToFirst:
            Write32(bytes, second.nextAt, directories[0].at);
            break;
        case Damage::StripPastEnd:
            Write32(bytes, second.stripOffsetAt, bytes.size() + 4096);
            break;
        case Damage::StripRunsOutOfFile:
            Write32(bytes, second.stripOffsetAt, bytes.size() - 100);
            break;
        case Damage::FirstPastEnd:
            Write32(bytes, 4, bytes.size() + 4096);
            break;
    }
    return file.resize(0) && file.seek(0) && file.write(bytes) == bytes.size();
}

constexpr quint32 kHugeWidth = 16384;
constexpr quint32 kHugeHeight = 16640;
constexpr qint64 kHugeTileBytes = qint64(kHugeWidth) * kHugeHeight;  // 260 MiB
constexpr qint64 kHugeTileAt = 4096;

// One page whose single uncompressed tile is larger than the tool's default memory limit.
// Written by hand and sparse: the header, one directory, and a hole where the tile is.
bool WriteHugeTile(const QString& path) {
    struct Entry {
        quint16 tag;
        quint16 type;
        quint32 value;
    };
    const Entry entries[] = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, kHugeWidth},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, kHugeHeight},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
        {TIFFTAG_PLANARCONFIG, TIFF_SHORT, PLANARCONFIG_CONTIG},
        {TIFFTAG_TILEWIDTH, TIFF_LONG, kHugeWidth},
        {TIFFTAG_TILELENGTH, TIFF_LONG, kHugeHeight},
        {TIFFTAG_TILEOFFSETS, TIFF_LONG, quint32(kHugeTileAt)},
        {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, quint32(kHugeTileBytes)},
    };
    QByteArray head("II*\0\x08\0\0\0", 8);
    const auto append16 = [&head](quint16 value) {
        head.append(char(value & 0xff)).append(char(value >> 8));
    };
    const auto append32 = [&](quint32 value) {
        append16(quint16(value & 0xffff));
        append16(quint16(value >> 16));
    };
    append16(quint16(std::size(entries)));
    for (const Entry& entry : entries) {
        append16(entry.tag);
        append16(entry.type);
        append32(1);
        if (entry.type == TIFF_SHORT) {
            append16(quint16(entry.value));
            append16(0);
        } else {
            append32(entry.value);
        }
    }
    append32(0);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() &&
           file.resize(kHugeTileAt + kHugeTileBytes);
}

// ---- Pages ---------------------------------------------------------------------------------

int KeepFirstError(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* error = static_cast<QString*>(data);
    if (error->isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        *error = QString::fromLocal8Bit(text);
    }
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct PageShape {
    bool whole = false;
    QString problem;
    qint64 dataBytes = 0;  // the bytes of all its strips or tiles
};

// A whole page: libtiff opens it without an error, it has one directory, and every strip or
// tile has bytes, all of them inside the file.
PageShape ShapeOfPage(const QString& path) {
    PageShape shape;
    const qint64 size = QFileInfo(path).size();
    QString error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        shape.problem = QStringLiteral("it does not open: ") + error;
        return shape;
    }
    const auto close = qScopeGuard([tif] { TIFFClose(tif); });
    if (!TIFFLastDirectory(tif)) {
        shape.problem = QStringLiteral("it has more than one directory");
        return shape;
    }
    const uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (pieces == 0) shape.problem = QStringLiteral("it has no strip or tile");
    for (uint32_t i = 0; i < pieces && shape.problem.isEmpty(); ++i) {
        int failed = 0;
        const qint64 offset = qint64(TIFFGetStrileOffsetWithErr(tif, i, &failed));
        const qint64 bytes = failed ? 0 : qint64(TIFFGetStrileByteCountWithErr(tif, i, &failed));
        if (failed || offset <= 0 || bytes <= 0 || offset > size || bytes > size - offset) {
            shape.problem = QStringLiteral("piece %1 lies outside the file").arg(i);
        }
        shape.dataBytes += bytes;
    }
    if (shape.problem.isEmpty() && !error.isEmpty()) shape.problem = error;
    shape.whole = shape.problem.isEmpty();
    return shape;
}

QString BaseOf(const QString& path) {
    return QFileInfo(path).completeBaseName();
}

QString PageName(const QString& base, int page) {
    return base + u'_' + QString::number(page) + QStringLiteral(".tiff");
}

// The pages the real tool cuts from input, in page order, cut in scratch; a page that is
// not whole is an empty entry.
QStringList ToolPages(const QString& input, const QString& base, const QString& scratch) {
    QStringList pages;
    for (const QString& path : test::CutWithTool(input, base, scratch).pages)
        pages.append(ShapeOfPage(path).whole ? path : QString());
    return pages;
}

// ---- Processes -----------------------------------------------------------------------------

struct Process {
    qint64 pid = 0;
    QStringList arguments;
};

// The living processes whose command line names something inside folder: the staged tool,
// the script that runs it. A zombie has no command line and is not among them.
QList<Process> ProcessesInside(const QString& folder) {
    QList<Process> found;
    const QByteArray needle = QFile::encodeName(folder + u'/');
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = cmdline.readAll();
        if (!text.contains(needle)) continue;
        Process process{pid, {}};
        for (const QByteArray& argument : text.split('\0')) {
            process.arguments.append(QFile::decodeName(argument));
        }
        found.append(process);
    }
    return found;
}

// The first running tool of a run in folder, and its working folder (the slot it cuts in).
std::optional<std::pair<qint64, QString>> ToolOfRun(const QString& folder) {
    for (const Process& process : ProcessesInside(folder)) {
        if (QFileInfo(process.arguments.value(0)).fileName() != u"tiffsplit") continue;
        const QString cwd =
            QFileInfo(QStringLiteral("/proc/%1/cwd").arg(process.pid)).symLinkTarget();
        if (!cwd.isEmpty()) return std::make_pair(process.pid, cwd);
    }
    return std::nullopt;
}

int ToolPagesIn(const QString& slot) {
    return int(QDir(slot).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
}

QStringList Commands(const QList<Process>& processes) {
    QStringList commands;
    for (const Process& process : processes) {
        commands.append(QString::number(process.pid) + u' ' + process.arguments.join(u' '));
    }
    return commands;
}

// A tmpfs mounted for one row; unmounted when the row ends.
class MountedTmpfs {
  public:
    MountedTmpfs(const QString& where, const QString& options) : where_(where) {
        QProcess mount;
        mount.setProcessChannelMode(QProcess::MergedChannels);
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), where});
        if (!mount.waitForFinished(-1) || mount.exitStatus() != QProcess::NormalExit ||
            mount.exitCode() != 0) {
            refusal_ = QString::fromLocal8Bit(mount.readAll()).trimmed();
            if (refusal_.isEmpty()) refusal_ = mount.errorString();
            return;
        }
        mounted_ = true;
    }
    ~MountedTmpfs() {
        if (mounted_) QProcess::execute(QStringLiteral("umount"), {where_});
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    QString refusal() const { return refusal_; }

  private:
    QString where_;
    QString refusal_;
    bool mounted_ = false;
};

QString Pattern(QString pattern, const QString& in, const QString& out, const QString& temp) {
    pattern.replace(QStringLiteral("{in}"), QRegularExpression::escape(in));
    pattern.replace(QStringLiteral("{out}"), QRegularExpression::escape(out));
    pattern.replace(QStringLiteral("{temp}"), QRegularExpression::escape(temp));
    return pattern;
}

QRegularExpressionMatch MatchWhole(const QString& pattern, const QString& text) {
    return QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"))
        .match(text);
}

QString ErrorText(int error) {
    return QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(error)));
}

// The one message of a run that cannot start: the temporary folder and why.
QString CannotStartMessage(const QString& temp, int error) {
    return QStringLiteral("folioshear-cli: ") + temp +
           QStringLiteral(": cannot make a working folder in TEMP: ") + ErrorText(error) + u'\n';
}

}  // namespace

Q_DECLARE_METATYPE(Case)
using DryRunBuild = std::function<bool(const QString& in, const QString& out, QStringList&)>;
Q_DECLARE_METATYPE(DryRunBuild)

class CliFaultsTest : public CliTestBase {
    Q_OBJECT

  private:
    QString cli_;

    // Starts the program with TEMP set to temp, as the user nobody when asked.
    void Start(QProcess& process, const QStringList& arguments, const QString& temp,
               bool asNobody) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), temp);
        process.setProcessEnvironment(environment);
        if (asNobody) {
            process.start(
                QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), cli_} +
                    arguments);
        } else {
            process.start(cli_, arguments);
        }
    }

  private slots:
    void initTestCase() {
        VerifyCliReady();
        cli_ = QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli");
    }

    void faults_data() {
        QTest::addColumn<Case>("row");
        const auto pages = [](const QString& name, int count, int side = 0) {
            return InputFile{name, Fixture::Pages, count, side, Damage::None};
        };
        const auto damaged = [](const QString& name, Damage damage) {
            return InputFile{name, Fixture::Pages, 3, 0, damage};
        };
        // Files large enough that the tool is still cutting them when the test acts.
        const auto big = [](const QString& name) {
            return InputFile{name, Fixture::Pages, 800, 256, Damage::None};
        };
        const auto bigAgain = [](const QString& name) {
            return InputFile{name, Fixture::CopyOfPrevious, 0, 0, Damage::None};
        };
        const auto inPart = [](const QString& name, int saved, int holds) {
            return QStringLiteral("folioshear-cli: {in}/%1: %2 of %3 pages saved \\(.+\\)\\n")
                .arg(QRegularExpression::escape(name))
                .arg(saved)
                .arg(holds);
        };
        const auto input = [](const QString& name, Fixture fixture) {
            return InputFile{name, fixture, 3, 0, Damage::None};
        };

        // Every input that gives no page, and every output folder that takes none, says why:
        // "folioshear-cli: PATH: reason", the path as given.
        QTest::newRow("a missing file: named as missing, the next file splits") << Case{
            .inputs = {input(QStringLiteral("gone.tif"), Fixture::Missing),
                       pages(QStringLiteral("next.tif"), 1)},
            .exitCode = 1,
            .out = QStringLiteral("{in}/gone\\.tif: 0 pages\\n{in}/next\\.tif: 1 page\\n"),
            .err = QStringLiteral("folioshear-cli: {in}/gone\\.tif: the file is missing\\n"),
            .landed = {QStringLiteral("next_1.tiff")}};
        QTest::newRow("a file the user may not read: the system's reason")
            << Case{.inputs = {input(QStringLiteral("secret.tif"), Fixture::Unreadable)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/secret\\.tif: 0 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/secret\\.tif: cannot be read: ") +
                           ErrorText(EACCES) + QStringLiteral("\\n")};
        QTest::newRow(
            "a pipe, a socket and a device named .tif: not regular files, the next "
            "file splits")
            << Case{.inputs = {input(QStringLiteral("x.tif"), Fixture::Pipe),
                               input(QStringLiteral("socket.tif"), Fixture::Socket),
                               input(QStringLiteral("zero.tif"), Fixture::DeviceLink),
                               pages(QStringLiteral("next.tif"), 2)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/x\\.tif: 0 pages\\n{in}/socket\\.tif: 0 pages\\n"
                                          "{in}/zero\\.tif: 0 pages\\n{in}/next\\.tif: 2 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/x\\.tif: not a regular file\\n"
                                          "folioshear-cli: {in}/socket\\.tif: not a regular file\\n"
                                          "folioshear-cli: {in}/zero\\.tif: not a regular file\\n"),
                    .landed = {QStringLiteral("next_1.tiff"), QStringLiteral("next_2.tiff")}};
        QTest::newRow("a JPEG file named .tif: not a TIFF file")
            << Case{.inputs = {input(QStringLiteral("photo.tif"), Fixture::NotTiff)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/photo\\.tif: 0 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/photo\\.tif: not a TIFF file\\n")};
        QTest::newRow(
            "a TIFF file whose first directory lies past its end: damaged, libtiff's error")
            << Case{.inputs = {damaged(QStringLiteral("bad.tif"), Damage::FirstPastEnd)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/bad\\.tif: 0 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/bad\\.tif: damaged: [^\\n]+\\n")};
        QTest::newRow("a ~ name: its pages are found and not saved, both outputs say so")
            << Case{.inputs = {pages(QStringLiteral("~draft.tif"), 2)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/~draft\\.tif: 0 of 2 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/~draft\\.tif: names beginning "
                                          "with ~ are not saved\\n")};
        QTest::newRow("an output folder the user may not write: exit 2 before anything is split")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .output = OutputKind::NotWritable,
                    .exitCode = 2,
                    .out = QString(),
                    .err = QStringLiteral("folioshear-cli: {out}: ") + ErrorText(EACCES) +
                           QStringLiteral("\\n")};
        QTest::newRow("an output folder on a read-only file system: exit 2, one line")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .output = OutputKind::ReadOnlyFileSystem,
                    .exitCode = 2,
                    .out = QString(),
                    .err = QStringLiteral("folioshear-cli: {out}: ") + ErrorText(EROFS) +
                           QStringLiteral("\\n")};
        QTest::newRow("a full output file system: each page with the system's reason")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 2)},
                    .output = OutputKind::FullFileSystem,
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/scan\\.tif: 0 of 2 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/scan\\.tif: 0 of 2 pages saved "
                                          "\\(the output folder could not take them: ") +
                           ErrorText(ENOSPC) +
                           QStringLiteral("\\)\\n"
                                          "folioshear-cli: {out}/scan_1\\.tiff: ") +
                           ErrorText(ENOSPC) +
                           QStringLiteral("\\n"
                                          "folioshear-cli: {out}/scan_2\\.tiff: ") +
                           ErrorText(ENOSPC) + QStringLiteral("\\n")};
        QTest::newRow("an unknown option: the GNU form, exit 2, nothing split") << Case{
            .inputs = {pages(QStringLiteral("scan.tif"), 3)},
            .options = {QStringLiteral("--x")},
            .exitCode = 2,
            .out = QString(),
            .err = QStringLiteral("folioshear-cli: unrecognized option '--x'\\n"
                                  "Try 'folioshear-cli --help' for more information\\.\\n")};

        QTest::newRow("cut short in page 2's data: page 1 lands, 1 of 2 named")
            << Case{.inputs = {damaged(QStringLiteral("cut.tif"), Damage::CutInPageData)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/cut\\.tif: 1 of 2 pages\\n"),
                    .err = inPart(QStringLiteral("cut.tif"), 1, 2),
                    .landed = {QStringLiteral("cut_1.tiff")}};
        QTest::newRow("cut short in page 2's directory: page 1 lands, 1 of 2 named")
            << Case{.inputs = {damaged(QStringLiteral("cut.tif"), Damage::CutInDirectory)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/cut\\.tif: 1 of 2 pages\\n"),
                    .err = inPart(QStringLiteral("cut.tif"), 1, 2),
                    .landed = {QStringLiteral("cut_1.tiff")}};
        QTest::newRow("page 2's next directory past the end: pages 1 and 2 land, 2 of 3 named")
            << Case{.inputs = {damaged(QStringLiteral("broken.tif"), Damage::NextPastEnd)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/broken\\.tif: 2 of 3 pages\\n"),
                    .err = inPart(QStringLiteral("broken.tif"), 2, 3),
                    .landed = {QStringLiteral("broken_1.tiff"), QStringLiteral("broken_2.tiff")}};
        QTest::newRow("page 2's next directory into garbage: pages 1 and 2 land, 2 of 3 named")
            << Case{.inputs = {damaged(QStringLiteral("broken.tif"), Damage::NextIntoGarbage)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/broken\\.tif: 2 of 3 pages\\n"),
                    .err = inPart(QStringLiteral("broken.tif"), 2, 3),
                    .landed = {QStringLiteral("broken_1.tiff"), QStringLiteral("broken_2.tiff")}};
        QTest::newRow("page 2's next directory loops back to page 1: both land, no third page")
            << Case{.inputs = {damaged(QStringLiteral("loop.tif"), Damage::NextBackToFirst)},
                    .exitCode = 0,
                    .out = QStringLiteral("{in}/loop\\.tif: 2 pages\\n"),
                    .err = QString(),
                    .landed = {QStringLiteral("loop_1.tiff"), QStringLiteral("loop_2.tiff")}};
        // The tool stops at the damaged page; the program copies the sound page after it.
        const QString pageThreeCopied = QStringLiteral(
            "; page 3 copied whole by the program: the splitting tool ended before it");
        QTest::newRow("page 2's strip past the end: page 2 held back, 2 of 3 named")
            << Case{.inputs = {damaged(QStringLiteral("strip.tif"), Damage::StripPastEnd)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/strip\\.tif: 2 of 3 pages") + pageThreeCopied +
                           QStringLiteral("\\n"),
                    .err = inPart(QStringLiteral("strip.tif"), 2, 3),
                    .landed = {QStringLiteral("strip_1.tiff"), QStringLiteral("strip_3.tiff")}};
        QTest::newRow("page 2's strip runs out of the file: page 2 held back, 2 of 3 named")
            << Case{.inputs = {damaged(QStringLiteral("strip.tif"), Damage::StripRunsOutOfFile)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/strip\\.tif: 2 of 3 pages") + pageThreeCopied +
                           QStringLiteral("\\n"),
                    .err = inPart(QStringLiteral("strip.tif"), 2, 3),
                    .landed = {QStringLiteral("strip_1.tiff"), QStringLiteral("strip_3.tiff")}};
        // The tool's memory follows what the file holds on the disk: the sparse tile is past
        // its default, and the program's own copy brings the page.
        QTest::newRow("a sparse 260 MiB tile, over the tool's 256 MiB default: the copy lands")
            << Case{.inputs = {{QStringLiteral("huge.tif"), Fixture::HugeTile}},
                    .exitCode = 0,
                    .out = QStringLiteral("{in}/huge\\.tif: 1 page; page 1 copied whole by the "
                                          "program: the splitting tool's page of it was "
                                          "damaged\\n"),
                    .err = QString(),
                    .landed = {QStringLiteral("huge_1.tiff")}};
        QTest::newRow("two inputs with one base name: 1 to 3 from the second, 4 to 10 remain")
            << Case{.inputs = {pages(QStringLiteral("a/doc.tif"), 10),
                               pages(QStringLiteral("b/doc.tif"), 3, 40)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/a/doc\\.tif: 10 pages\\n"
                                          "{in}/b/doc\\.tif: 3 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/b/doc\\.tif: replaced pages of "
                                          "{in}/a/doc\\.tif; pages 4 to 10 of "
                                          "{in}/a/doc\\.tif remain beside them \\(a mixed "
                                          "set\\)\\n"),
                    .landed = {QStringLiteral("doc_1.tiff"), QStringLiteral("doc_10.tiff"),
                               QStringLiteral("doc_2.tiff"), QStringLiteral("doc_3.tiff"),
                               QStringLiteral("doc_4.tiff"), QStringLiteral("doc_5.tiff"),
                               QStringLiteral("doc_6.tiff"), QStringLiteral("doc_7.tiff"),
                               QStringLiteral("doc_8.tiff"), QStringLiteral("doc_9.tiff")}};
        QTest::newRow("a read-only page in the output stays unchanged: 2 of 3 pages, named twice")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .readOnlyPage = QStringLiteral("scan_2.tiff"),
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/scan\\.tif: 2 of 3 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/scan\\.tif: 2 of 3 pages saved "
                                          "\\(page 2 not written, a read-only file of that name "
                                          "is kept\\)\\n"
                                          "folioshear-cli: {out}/scan_2\\.tiff: page not "
                                          "written, a read-only file of that name is kept\\n"),
                    .landed = {QStringLiteral("scan_1.tiff"), QStringLiteral("scan_2.tiff"),
                               QStringLiteral("scan_3.tiff")}};
        QTest::newRow("--no-clobber, output on another file system: the existing page stays")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .options = {QStringLiteral("--no-clobber")},
                    .outputElsewhere = true,
                    .readOnlyPage = QStringLiteral("scan_2.tiff"),
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/scan\\.tif: 2 of 3 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/scan\\.tif: 2 of 3 pages saved "
                                          "\\(page 2 not written, a file of that name exists\\)\\n"
                                          "folioshear-cli: {out}/scan_2\\.tiff: page not "
                                          "written, a file of that name exists\\n"),
                    .landed = {QStringLiteral("scan_1.tiff"), QStringLiteral("scan_2.tiff"),
                               QStringLiteral("scan_3.tiff")}};
        // Past the tool's last name the program copies the pages itself: a page kept out is
        // named for what kept it out, never for the name limit.
        QTest::newRow("18,000 pages, --no-clobber, page 5's name present: that page the reason")
            << Case{.inputs = {pages(QStringLiteral("many.tif"), 18000, 4)},
                    .options = {QStringLiteral("--no-clobber")},
                    .readOnlyPage = QStringLiteral("many_5.tiff"),
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/many\\.tif: 17999 of 18000 pages; pages 17577 to "
                                          "18000 copied whole by the program: past the 17576 "
                                          "pages the splitting tool can name\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/many\\.tif: 17999 of 18000 pages "
                                          "saved \\(page 5 not written, a file of that name "
                                          "exists\\)\\n"
                                          "folioshear-cli: {out}/many_5\\.tiff: page not "
                                          "written, a file of that name exists\\n"),
                    .landing = Landing::WholeOnly};
        QTest::newRow("18,000 pages into a full output file system: the system's reason")
            << Case{.inputs = {pages(QStringLiteral("many.tif"), 18000, 4)},
                    .output = OutputKind::FullFileSystem,
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/many\\.tif: 0 of 18000 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/many\\.tif: 0 of 18000 pages saved "
                                          "\\(the output folder could not take them: ") +
                           ErrorText(ENOSPC) +
                           QStringLiteral("\\)\\n(folioshear-cli: {out}/many_\\d+\\.tiff: ") +
                           ErrorText(ENOSPC) + QStringLiteral("\\n)+"),
                    .landing = Landing::WholeOnly};
        QTest::newRow("TEMP missing: cannot start, one message, nothing written")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .temp = TempKind::Missing,
                    .exitCode = 2,
                    .out = QString(),
                    .err = CannotStartMessage(QStringLiteral("{temp}"), ENOENT)};
        QTest::newRow("TEMP a folder the user may not write: cannot start, one message")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .temp = TempKind::NotWritable,
                    .exitCode = 2,
                    .out = QString(),
                    .err = CannotStartMessage(QStringLiteral("{temp}"), EACCES)};
        QTest::newRow("TEMP on a read-only file system: cannot start, one message")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .temp = TempKind::ReadOnlyFileSystem,
                    .exitCode = 2,
                    .out = QString(),
                    .err = CannotStartMessage(QStringLiteral("{temp}"), EROFS)};
        QTest::newRow("TEMP on a full file system: cannot start, one message")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .temp = TempKind::FullFileSystem,
                    .exitCode = 2,
                    .out = QString(),
                    .err = CannotStartMessage(QStringLiteral("{temp}"), ENOSPC)};
        // The tool cuts under short names of the program's own; the name that is too long is
        // the page's, and it is the one named.
        const QString longBase(250, u'f');
        QTest::newRow("a base name of 250 characters: each page name too long is named")
            << Case{.inputs = {pages(longBase + QStringLiteral(".tif"), 2)},
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/%1\\.tif: 0 of 2 pages\\n").arg(longBase),
                    .err = QStringLiteral("folioshear-cli: {in}/%1\\.tif: 0 of 2 pages saved "
                                          "\\(the output folder could not take them: %2\\)\\n"
                                          "folioshear-cli: {out}/%1_1\\.tiff: %2\\n"
                                          "folioshear-cli: {out}/%1_2\\.tiff: %2\\n")
                               .arg(longBase, ErrorText(ENAMETOOLONG))};
        QTest::newRow("TEMP with 20 KiB free, less than the tool: cannot start, one message")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .temp = TempKind::LittleRoom,
                    .tempRoomKiB = 20,
                    .exitCode = 2,
                    .out = QString(),
                    .err = CannotStartMessage(QStringLiteral("{temp}"), ENOSPC)};
        // Whatever write of the run meets the end of the room (the tool's copy, a marker, the
        // script, the input's copy, a page), no message names the run's own folder, and a
        // file's reason names the temporary folder.
        for (const int room : {24, 28, 32, 36, 40, 44, 48, 56}) {
            QTest::addRow("TEMP with %d KiB free: the temporary folder named, never the run's",
                          room)
                << Case{
                       .inputs = {pages(QStringLiteral("scan.tif"), 3, 48)},
                       .temp = TempKind::LittleRoom,
                       .tempRoomKiB = room,
                       .exitCode = -2,
                       .out = kAnything,
                       .err = QStringLiteral("|folioshear-cli: {temp}: cannot make a working "
                                             "folder in TEMP: [^\\n]+\\n|(?s).*temporary folder.*"),
                       .landing = Landing::WholeOnly};
        }
        // The program ignores SIGXFSZ, and so does its tool: the write that meets the limit
        // fails with EFBIG, which is named like a full disk; nothing stays in TEMP.
        QTest::newRow("ulimit -f below the tool's size: cannot start, File too large")
            << Case{.inputs = {pages(QStringLiteral("scan.tif"), 3)},
                    .fileSizeLimit = 8192,
                    .exitCode = 2,
                    .out = QString(),
                    .err = CannotStartMessage(QStringLiteral("{temp}"), EFBIG)};
        QTest::newRow("ulimit -f below a page's size: the file's reason says File too large")
            << Case{.inputs = {pages(QStringLiteral("big.tif"), 2, 400)},
                    .fileSizeLimit = 64 * 1024,
                    .exitCode = 1,
                    .out = QStringLiteral("{in}/big\\.tif: 0 of 2 pages\\n"),
                    .err = QStringLiteral("folioshear-cli: {in}/big\\.tif: 0 of 2 pages saved "
                                          "\\(pages 1 and 2: the temporary folder could not "
                                          "take its pages: ") +
                           ErrorText(EFBIG) + QStringLiteral("\\)\\n")};
        // The tool cannot write its pages there; the program's copies go one at a time, each
        // moved out before the next: not named as no TIFF, nor as split in part.
        QStringList twelve;
        for (int page = 1; page <= 12; ++page)
            twelve.append(QStringLiteral("twelve_%1.tiff").arg(page));
        twelve.sort();
        QTest::newRow(
            "TEMP too small for a copy of the input: its pages copied whole by the program")
            << Case{.inputs = {pages(QStringLiteral("twelve.tif"), 12, 256)},
                    .temp = TempKind::SmallFileSystem,
                    .exitCode = 0,
                    .out =
                        QStringLiteral("{in}/twelve\\.tif: 12 pages; pages 1 to 12 copied whole by "
                                       "the program: the file could not be copied into the "
                                       "temporary folder: ") +
                        ErrorText(ENOSPC) + QStringLiteral("\\n"),
                    .err = QString(),
                    .landed = twelve};
        // The tool loses its room part way: the pages it could not write come from the program,
        // which lands each before it writes the next, with the temporary folder's reason.
        QTest::newRow("TEMP fills while the tool cuts: the rest copied whole, the reason says so")
            << Case{.inputs = {pages(QStringLiteral("twelve.tif"), 12, 256)},
                    .temp = TempKind::RoomForTheCopy,
                    .exitCode = 0,
                    .out = QStringLiteral("{in}/twelve\\.tif: 12 pages; pages? [0-9to ]+ copied "
                                          "whole by the program: the temporary folder is full\\n"),
                    .err = QString(),
                    .landed = twelve};
        // The pages the tool never wrote (and one it left half-written) come from the program.
        QStringList eightHundred;
        for (int page = 1; page <= 800; ++page)
            eightHundred.append(QStringLiteral("many_%1.tiff").arg(page));
        eightHundred.sort();
        QTest::newRow("the tool killed after its first page: the rest copied whole by the program")
            << Case{.inputs = {big(QStringLiteral("many.tif"))},
                    .options = {QStringLiteral("--jobs"), QStringLiteral("1")},
                    .during = During::KillTool,
                    .exitCode = 0,
                    .out =
                        QStringLiteral("{in}/many\\.tif: 800 pages; .*copied whole by the program: "
                                       "the splitting tool ended before it\\n"),
                    .err = QString(),
                    .landed = eightHundred};
        const std::pair<int, const char*> interruptions[] = {
            {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
        for (const auto& [signal, name] : interruptions) {
            QTest::addRow("%s during a run: exit %d, run folder and tools gone, pages whole", name,
                          128 + signal)
                << Case{.inputs = {big(QStringLiteral("one.tif")),
                                   bigAgain(QStringLiteral("two.tif")),
                                   bigAgain(QStringLiteral("three.tif"))},
                        .during = During::Signal,
                        .signal = signal,
                        .exitCode = 128 + signal,
                        .out = kAnything,
                        .err = kAnything,
                        .landing = Landing::WholeOnly};
        }
        for (const auto& [signal, name] : {interruptions[0], interruptions[1]}) {
            QTest::addRow("%s with --json during a run: every landed page has its object", name)
                << Case{.inputs = {big(QStringLiteral("one.tif")),
                                   bigAgain(QStringLiteral("two.tif")),
                                   bigAgain(QStringLiteral("three.tif"))},
                        .options = {QStringLiteral("--json"), QStringLiteral("--jobs"),
                                    QStringLiteral("1")},
                        .during = During::Signal,
                        .signal = signal,
                        .exitCode = 128 + signal,
                        .out = kAnything,
                        .err = kAnything,
                        .landing = Landing::AsListed};
        }
        QTest::newRow("SIGTERM while pages are copied to another file system: pages whole")
            << Case{.inputs = {big(QStringLiteral("one.tif")), bigAgain(QStringLiteral("two.tif")),
                               bigAgain(QStringLiteral("three.tif"))},
                    .outputElsewhere = true,
                    .during = During::Signal,
                    .signal = SIGTERM,
                    .exitCode = 128 + SIGTERM,
                    .out = kAnything,
                    .err = kAnything,
                    .landing = Landing::WholeOnly};
        QTest::newRow("standard output closed after the first line: exit 141, nothing left")
            << Case{.inputs = {pages(QStringLiteral("small.tif"), 3),
                               big(QStringLiteral("one.tif")), bigAgain(QStringLiteral("two.tif"))},
                    .options = {QStringLiteral("--jobs"), QStringLiteral("1")},
                    .during = During::CloseStdout,
                    .exitCode = 141,
                    .out = QStringLiteral("{in}/small\\.tif: 3 pages\\n"),
                    .err = kAnything,
                    .landing = Landing::WholeOnly};
        QTest::newRow("killed outright: its tool dies too, the next run removes the dead folder")
            << Case{.inputs = {big(QStringLiteral("many.tif"))},
                    .during = During::KillProgram,
                    .exitCode = -1,
                    .out = kAnything,
                    .err = kAnything,
                    .landing = Landing::WholeOnly};
    }

    void faults() {
        QFETCH(Case, row);
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir tempRoot;
        QVERIFY(in.isValid() && out.isValid() && tempRoot.isValid());

        // The temporary folder of the run, and the output folder.
        QString temp = tempRoot.path();
        bool asNobody = false;
        std::unique_ptr<MountedTmpfs> tempMount;
        std::unique_ptr<MountedTmpfs> outMount;
        const auto restoreTempMode = qScopeGuard([&tempRoot] {
            QFile::setPermissions(tempRoot.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const bool mounting =
            row.outputElsewhere || row.temp == TempKind::ReadOnlyFileSystem ||
            row.temp == TempKind::FullFileSystem || row.temp == TempKind::SmallFileSystem ||
            row.temp == TempKind::RoomForTheCopy || row.temp == TempKind::LittleRoom ||
            row.output == OutputKind::ReadOnlyFileSystem ||
            row.output == OutputKind::FullFileSystem;
        if (mounting && ::geteuid() != 0) QSKIP("Mounting a tmpfs for the row needs root");
        // Fills a small file system up to its last byte.
        const auto fill = [](const QString& folder) {
            QFile filler(folder + QStringLiteral("/filler"));
            if (!filler.open(QIODevice::WriteOnly)) return false;
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            return QStorageInfo(folder).bytesAvailable() == 0;
        };

        // A folder the user may not write, a file the user may not read: root may do both,
        // so the program runs as nobody instead, who may do everything else the row needs.
        const bool refusesUser =
            row.temp == TempKind::NotWritable || row.output == OutputKind::NotWritable ||
            std::any_of(row.inputs.begin(), row.inputs.end(),
                        [](const InputFile& file) { return file.fixture == Fixture::Unreadable; });
        if (refusesUser && ::geteuid() == 0) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() ||
                ::getpwnam("nobody") == nullptr) {
                QSKIP(
                    "What root may not do needs another user: setpriv and the user nobody are "
                    "missing");
            }
            asNobody = true;
            QVERIFY(::chmod(QFile::encodeName(in.path()).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(out.path()).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(tempRoot.path()).constData(), 0777) == 0);
        }

        switch (row.output) {
            case OutputKind::Own:
                break;
            case OutputKind::NotWritable:
                QVERIFY(::chmod(QFile::encodeName(out.path()).constData(), 0555) == 0);
                break;
            case OutputKind::ReadOnlyFileSystem:
            case OutputKind::FullFileSystem:
                outMount = std::make_unique<MountedTmpfs>(
                    out.path(), row.output == OutputKind::ReadOnlyFileSystem
                                    ? QStringLiteral("ro,size=64k")
                                    : QStringLiteral("size=64k"));
                if (!outMount->mounted()) {
                    QSKIP(qPrintable(QStringLiteral("A small tmpfs as the output folder was "
                                                    "refused: ") +
                                     outMount->refusal()));
                }
                if (row.output == OutputKind::FullFileSystem)
                    QVERIFY2(fill(out.path()), "the tmpfs is full");
                break;
        }
        if (row.outputElsewhere) {
            outMount = std::make_unique<MountedTmpfs>(out.path(), QStringLiteral("size=512m"));
            if (!outMount->mounted()) {
                QSKIP(qPrintable(QStringLiteral("A tmpfs for the output folder was refused: ") +
                                 outMount->refusal()));
            }
        }
        switch (row.temp) {
            case TempKind::Own:
                break;
            case TempKind::Missing:
                temp = tempRoot.filePath(QStringLiteral("missing"));
                break;
            case TempKind::NotWritable:
                QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0555) == 0);
                break;
            case TempKind::ReadOnlyFileSystem:
            case TempKind::FullFileSystem:
            case TempKind::SmallFileSystem:
            case TempKind::RoomForTheCopy:
            case TempKind::LittleRoom: {
                temp = tempRoot.filePath(QStringLiteral("tiny"));
                QVERIFY(QDir().mkpath(temp));
                const QString size =
                    row.temp == TempKind::SmallFileSystem  ? QStringLiteral("size=256k")
                    : row.temp == TempKind::RoomForTheCopy ? QStringLiteral("size=1m")
                    : row.temp == TempKind::LittleRoom     ? QStringLiteral("size=128k")
                                                           : QStringLiteral("size=64k");
                tempMount = std::make_unique<MountedTmpfs>(
                    temp,
                    row.temp == TempKind::ReadOnlyFileSystem ? QStringLiteral("ro,") + size : size);
                if (!tempMount->mounted()) {
                    QSKIP(qPrintable(QStringLiteral("A small tmpfs as TEMP was refused: ") +
                                     tempMount->refusal()));
                }
                if (row.temp == TempKind::FullFileSystem) QVERIFY2(fill(temp), "the tmpfs is full");
                if (row.temp == TempKind::LittleRoom) {
                    // A filler of its own folder, so that the run's folders stay the only
                    // entries the test looks for.
                    const QString filler = tempRoot.filePath(QStringLiteral("tiny/.filler"));
                    QFile file(filler);
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    const qint64 bytes =
                        QStorageInfo(temp).bytesAvailable() - qint64(row.tempRoomKiB) * 1024;
                    QVERIFY(bytes > 0 && file.write(QByteArray(bytes, 'f')) == bytes);
                    file.close();
                    QStorageInfo info(temp);
                    info.refresh();
                    QCOMPARE(info.bytesAvailable(), qint64(row.tempRoomKiB) * 1024);
                }
                break;
            }
        }

        // The inputs, and the pages the tool gives whole for each of them.
        QStringList inputs;
        QMap<QString, QString> expected;  // output name → file with the bytes it must hold
        QMap<QString, qint64> dataBytes;  // output name → image bytes, for pages without one
        // output name → the input and the page (from 0) it holds, for every page of an input
        QMap<QString, std::pair<QString, int>> inputPages;
        std::vector<std::unique_ptr<QTemporaryDir>> scratches;
        QStringList previousPages;  // the tool's pages of the previous input
        for (const InputFile& file : std::as_const(row.inputs)) {
            const QString path = in.filePath(file.name);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QStringList toolPages;
            switch (file.fixture) {
                case Fixture::Pages: {
                    TiffFixture fixture;
                    fixture.pages = file.pages;
                    if (file.side > 0) fixture.width = fixture.height = file.side;
                    QVERIFY(file.damage == Damage::None ? WriteTiff(path, fixture)
                                                        : WriteDamaged(path, file.damage));
                    scratches.push_back(std::make_unique<QTemporaryDir>());
                    toolPages = ToolPages(path, BaseOf(path), scratches.back()->path());
                    for (int page = 0; page < file.pages; ++page)
                        inputPages.insert(PageName(BaseOf(path), page + 1), {path, page});
                    break;
                }
                case Fixture::HugeTile: {
                    // The tile goes through the run folder into the output folder once; room
                    // for a copy of the input as well.
                    const qint64 room = 3 * kHugeTileBytes + (64 << 20);
                    if (QStorageInfo(tempRoot.path()).bytesAvailable() < room ||
                        QStorageInfo(out.path()).bytesAvailable() < room) {
                        QSKIP(
                            "A page of 260 MiB needs about 850 MiB free where the temporary "
                            "and output folders are");
                    }
                    QVERIFY(WriteHugeTile(path));
                    dataBytes.insert(PageName(BaseOf(path), 1), kHugeTileBytes);
                    break;
                }
                case Fixture::CopyOfPrevious:
                    QVERIFY(!inputs.isEmpty());
                    QVERIFY(QFile::copy(inputs.last(), path));
                    toolPages = previousPages;
                    break;
                case Fixture::SecondName:
                    QVERIFY(!inputs.isEmpty());
                    QVERIFY(::link(QFile::encodeName(inputs.last()).constData(),
                                   QFile::encodeName(path).constData()) == 0);
                    toolPages = previousPages;
                    break;
                case Fixture::Missing:
                    break;
                case Fixture::NotTiff:
                    QVERIFY(WriteNotTiff(path));
                    break;
                case Fixture::Unreadable:
                    QVERIFY(WriteTiff(path, file.pages));
                    break;
                case Fixture::Pipe:
                    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
                    break;
                case Fixture::Socket:
                    QVERIFY(MakeSocketFile(path));
                    break;
                case Fixture::DeviceLink:
                    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
                    break;
            }
            previousPages = toolPages;
            for (qsizetype i = 0; i < toolPages.size(); ++i) {
                if (!toolPages[i].isEmpty())
                    expected.insert(PageName(BaseOf(path), int(i) + 1), toolPages[i]);
            }
            if (file.fixture == Fixture::Unreadable) {
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
            } else if (asNobody && file.fixture != Fixture::Missing &&
                       file.fixture != Fixture::DeviceLink) {
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
            }
            inputs.append(path);
        }
        // Only regular files are read: a pipe would wait for a writer.
        const auto hashed = [](const QString& input) {
            const QFileInfo info(input);
            return info.isFile() && info.size() < kHugeTileBytes;
        };
        QList<QByteArray> inputHashes;
        for (const QString& input : std::as_const(inputs)) {
            if (hashed(input)) inputHashes.append(Sha256(input));
        }

        // A read-only page already in the output folder: a page of its own, not the tool's.
        QTemporaryDir kept;
        if (!row.readOnlyPage.isEmpty()) {
            const QString original = kept.filePath(row.readOnlyPage);
            TiffFixture fixture;
            fixture.width = fixture.height = 20;
            QVERIFY(WriteTiff(original, fixture));
            const QString target = out.filePath(row.readOnlyPage);
            QVERIFY(QFile::copy(original, target));
            QVERIFY(QFile::setPermissions(target,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            expected.insert(row.readOnlyPage, original);
        }

        const QStringList tempBefore = EntriesBelow(temp);

        // The run.
        QProcess cli;
        int readEnd = -1;
        const auto closeReadEnd = qScopeGuard([&readEnd] {
            if (readEnd >= 0) ::close(readEnd);
        });
        int writeEnd = -1;
        if (row.during == During::CloseStdout) {
            // Standard output goes to a pipe of the test's own, so that closing it is
            // certain: the program's next line meets a pipe without a reader.
            int ends[2];
            QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
            readEnd = ends[0];
            writeEnd = ends[1];
            cli.setStandardOutputFile(QProcess::nullDevice());
            cli.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        }
        if (row.fileSizeLimit > 0) {
            const rlim_t limit = rlim_t(row.fileSizeLimit);
            cli.setChildProcessModifier([limit] {
                const rlimit fileSize{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &fileSize);
            });
        }
        Start(cli,
              row.options +
                  QStringList{QStringLiteral("--output"), out.path(), QStringLiteral("--")} +
                  inputs,
              temp, asNobody);
        if (writeEnd >= 0) ::close(writeEnd);
        QVERIFY2(cli.waitForStarted(), qPrintable(cli.errorString()));

        QString printed;
        switch (row.during) {
            case During::Nothing:
                break;
            case During::KillTool: {
                qint64 killed = 0;
                const auto killAfterFirstPage = [&] {
                    const auto tool = ToolOfRun(temp);
                    if (tool && ToolPagesIn(tool->second) > 0 &&
                        ::kill(pid_t(tool->first), SIGKILL) == 0) {
                        killed = tool->first;
                    }
                    return killed != 0;
                };
                QTRY_VERIFY_WITH_TIMEOUT(
                    killAfterFirstPage() || cli.state() == QProcess::NotRunning, kWaitMs);
                QVERIFY2(killed != 0, "the run ended before its tool was seen with a page");
                break;
            }
            case During::Signal:
                // Once pages land, the files after the first are still to come.
                QTRY_VERIFY_WITH_TIMEOUT(
                    !QDir(out.path()).entryList({QStringLiteral("*.tiff")}).isEmpty() ||
                        cli.state() == QProcess::NotRunning,
                    kWaitMs);
                QVERIFY2(cli.state() != QProcess::NotRunning,
                         "the run ended before a page of it landed");
                QCOMPARE(::kill(pid_t(cli.processId()), row.signal), 0);
                break;
            case During::CloseStdout: {
                QByteArray line;
                while (!line.endsWith('\n')) {
                    pollfd ready{readEnd, POLLIN, 0};
                    QVERIFY2(::poll(&ready, 1, kWaitMs) == 1, "no line came");
                    char c = 0;
                    QVERIFY2(::read(readEnd, &c, 1) == 1, "standard output ended early");
                    line.append(c);
                }
                ::close(readEnd);
                readEnd = -1;
                printed = QString::fromUtf8(line);
                break;
            }
            case During::KillProgram: {
                std::optional<std::pair<qint64, QString>> tool;
                QTRY_VERIFY_WITH_TIMEOUT(
                    (tool = ToolOfRun(temp)) || cli.state() == QProcess::NotRunning, kWaitMs);
                QVERIFY2(tool, "the run ended before its tool was seen");
                // Held still, the tool is certainly alive when the program dies.
                QCOMPARE(::kill(pid_t(tool->first), SIGSTOP), 0);
                QCOMPARE(::kill(pid_t(cli.processId()), SIGKILL), 0);
                break;
            }
        }
        QVERIFY2(cli.waitForFinished(kRunMs), "the program did not end");
        if (row.during != During::CloseStdout)
            printed = QString::fromUtf8(cli.readAllStandardOutput());
        const QString errors = QString::fromUtf8(cli.readAllStandardError());

        if (row.during == During::KillProgram) {
            // Nothing of the killed program runs on; its run folder stays until the next run.
            QTRY_COMPARE_WITH_TIMEOUT(Commands(ProcessesInside(temp)), QStringList(), kWaitMs);
            QCOMPARE(QDir(temp).entryList({QStringLiteral("folioshear-*")}, QDir::Dirs).size(), 1);
            const QString next = in.filePath(QStringLiteral("next.tif"));
            QVERIFY(WriteTiff(next, 2));
            QTemporaryDir nextOut;
            const CliResult result =
                RunCli({QStringLiteral("--output"), nextOut.path(), next}, temp);
            QCOMPARE(result.err, QString());
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(EntriesBelow(nextOut.path()),
                     QStringList({QStringLiteral("next_1.tiff"), QStringLiteral("next_2.tiff")}));
        }

        // What the program said.
        if (row.exitCode == -2) {
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        } else if (row.exitCode < 0) {
            QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cli.exitCode(), row.exitCode);
        }
        const QRegularExpressionMatch outMatch =
            MatchWhole(Pattern(row.out, in.path(), out.path(), temp), printed);
        QVERIFY2(outMatch.hasMatch(), qPrintable(QStringLiteral("standard output:\n") + printed));
        const QRegularExpressionMatch errMatch =
            MatchWhole(Pattern(row.err, in.path(), out.path(), temp), errors);
        QVERIFY2(errMatch.hasMatch(), qPrintable(QStringLiteral("standard error:\n") + errors));
        // The run's own folder is gone when the user reads a line: no line names it.
        for (const QString& said : {printed, errors}) {
            QVERIFY2(!said.contains(QRegularExpression(QStringLiteral("/folioshear-[^/]{6}/"))),
                     qPrintable(said));
        }

        // What landed: whole pages only, each as the tool cuts it.
        if (row.output == OutputKind::FullFileSystem)
            QVERIFY(QFile::remove(out.filePath(QStringLiteral("filler"))));
        const QStringList landed = EntriesBelow(out.path());
        switch (row.landing) {
            case Landing::Exactly:
                QCOMPARE(landed, row.landed);
                break;
            case Landing::AsPrinted: {
                const QString saved = outMatch.captured(QStringLiteral("saved"));
                QCOMPARE(errMatch.captured(QStringLiteral("saved")), saved);
                QStringList names;
                for (int page = 1; page <= saved.toInt(); ++page)
                    names.append(PageName(BaseOf(inputs.first()), page));
                names.sort();
                QCOMPARE(landed, names);
                break;
            }
            case Landing::WholeOnly:
                break;
            case Landing::AsListed: {
                QStringList listed;
                for (const QString& line : printed.split(u'\n', Qt::SkipEmptyParts)) {
                    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
                    QVERIFY2(!object.isEmpty(), qPrintable(line));
                    for (const QJsonValue& page :
                         object.value(QStringLiteral("page_files")).toArray()) {
                        listed.append(QFileInfo(page.toString()).fileName());
                    }
                    // A file cut short says so.
                    if (object.value(QStringLiteral("type")).toString() == u"file" &&
                        object.value(QStringLiteral("page_files")).toArray().size() <
                            object.value(QStringLiteral("pages")).toInt()) {
                        QVERIFY2(!object.value(QStringLiteral("reason")).isNull(),
                                 qPrintable(line));
                    }
                }
                listed.sort();
                QCOMPARE(landed, listed);
                break;
            }
        }
        for (const QString& name : landed) {
            const QString path = out.filePath(name);
            const PageShape shape = ShapeOfPage(path);
            QVERIFY2(shape.whole, qPrintable(name + QStringLiteral(": ") + shape.problem));
            if (dataBytes.contains(name)) {
                QCOMPARE(shape.dataBytes, dataBytes.value(name));
                continue;
            }
            if (expected.contains(name) && ReadAll(path) == ReadAll(expected.value(name))) continue;
            // Not the tool's page: one the program copied whole, said so, and decoding as the
            // input's page does.
            QVERIFY2(inputPages.contains(name),
                     qPrintable(name + QStringLiteral(" is no page of the inputs")));
            QVERIFY2(printed.contains(QStringLiteral("copied whole by the program")),
                     qPrintable(name + QStringLiteral(" differs from the tool's page, unsaid")));
            const auto& [input, index] = inputPages.value(name);
            const QByteArray pixels = DecodeRgba(input, index);
            QVERIFY2(!pixels.isEmpty() && DecodeRgba(path) == pixels,
                     qPrintable(name + QStringLiteral(" does not decode as its input page")));
        }
        if (!row.readOnlyPage.isEmpty()) {
            QVERIFY(!(QFile::permissions(out.filePath(row.readOnlyPage)) & QFile::WriteOwner));
        }

        // Nothing of the run is left, and the inputs are as they were.
        QCOMPARE(Commands(ProcessesInside(temp)), QStringList());
        QCOMPARE(EntriesBelow(temp), tempBefore);
        if (row.temp == TempKind::Missing) QVERIFY(!QFileInfo::exists(temp));
        QList<QByteArray> hashesAfter;
        for (const QString& input : std::as_const(inputs)) {
            if (hashed(input)) hashesAfter.append(Sha256(input));
        }
        QCOMPARE(hashesAfter, inputHashes);
    }

    // A dry run gives the run's verdict on each file, in the run's words, with its exit
    // status, for everything that can be known without cutting. Each row is built twice in
    // the same folders, once for the dry run and once for the run, and both are compared.
    void dryRunTellsTheRunsVerdict_data() {
        using Build = std::function<bool(const QString& in, const QString& out, QStringList&)>;
        QTest::addColumn<Build>("build");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        const auto tiff = [](const QString& name, int pages) {
            return Build([name, pages](const QString& in, const QString&, QStringList& inputs) {
                inputs.append(in + u'/' + name);
                return QDir().mkpath(QFileInfo(inputs.last()).path()) &&
                       WriteTiff(inputs.last(), pages);
            });
        };
        const auto damaged = [](Damage damage) {
            return Build([damage](const QString& in, const QString&, QStringList& inputs) {
                inputs.append(in + QStringLiteral("/damaged.tif"));
                return WriteDamaged(inputs.last(), damage);
            });
        };
        const auto both = [](const Build& first, const Build& second) {
            return Build(
                [first, second](const QString& in, const QString& out, QStringList& inputs) {
                    return first(in, out, inputs) && second(in, out, inputs);
                });
        };
        const auto pageFile = [](const QString& name, bool readOnly) {
            return Build([name, readOnly](const QString&, const QString& out, QStringList&) {
                const QString path = out + u'/' + name;
                return WriteTiff(path, 1) &&
                       (!readOnly || ::chmod(QFile::encodeName(path).constData(), 0444) == 0);
            });
        };
        const auto named = [](const QString& name) {
            return Build([name](const QString& in, const QString&, QStringList& inputs) {
                inputs.append(in + u'/' + name);
                return true;
            });
        };
        const QStringList none;
        QTest::newRow("a sound file: exit 0") << tiff(QStringLiteral("a.tif"), 3) << none << 0;
        QTest::newRow("the directory chain broken after page 2: page 3 named damaged")
            << damaged(Damage::NextPastEnd) << none << 1;
        QTest::newRow("the chain leads into garbage after page 2")
            << damaged(Damage::NextIntoGarbage) << none << 1;
        QTest::newRow("the file cut in page 2's directory")
            << damaged(Damage::CutInDirectory) << none << 1;
        QTest::newRow("page 2's strip beyond the end: page 2 named damaged")
            << damaged(Damage::StripPastEnd) << none << 1;
        QTest::newRow("page 2's strip runs out of the file")
            << damaged(Damage::StripRunsOutOfFile) << none << 1;
        QTest::newRow("the chain loops back: every page there, exit 0")
            << damaged(Damage::NextBackToFirst) << none << 0;
        QTest::newRow("the first directory beyond the end: no page")
            << damaged(Damage::FirstPastEnd) << none << 1;
        QTest::newRow("--no-clobber with a page file present")
            << both(tiff(QStringLiteral("a.tif"), 3), pageFile(QStringLiteral("a_2.tiff"), false))
            << QStringList{QStringLiteral("--no-clobber")} << 1;
        QTest::newRow("18,000 pages, --no-clobber with a page file present: that page named")
            << both(tiff(QStringLiteral("a.tif"), 18000),
                    pageFile(QStringLiteral("a_5.tiff"), false))
            << QStringList{QStringLiteral("--no-clobber")} << 1;
        QTest::newRow("a read-only page file present")
            << both(tiff(QStringLiteral("a.tif"), 3), pageFile(QStringLiteral("a_2.tiff"), true))
            << none << 1;
        QTest::newRow("x/d.tif and y/d.tif: the second replaces pages of the first")
            << both(tiff(QStringLiteral("x/d.tif"), 4), tiff(QStringLiteral("y/d.tif"), 2)) << none
            << 1;
        QTest::newRow("x/d.tif and y/d.tif with --no-clobber: the second's pages not written")
            << both(tiff(QStringLiteral("x/d.tif"), 2), tiff(QStringLiteral("y/d.tif"), 2))
            << QStringList{QStringLiteral("--no-clobber")} << 1;
        QTest::newRow("a page name would be a listed file (a link to it): not replaced")
            << both(tiff(QStringLiteral("other.tif"), 1),
                    both(tiff(QStringLiteral("a.tif"), 2),
                         Build([](const QString& in, const QString& out, QStringList&) {
                             return QFile::link(in + QStringLiteral("/other.tif"),
                                                out + QStringLiteral("/a_1.tiff"));
                         })))
            << none << 1;
        QTest::newRow("a base name too long for a page name")
            << tiff(QString(250, u'f') + QStringLiteral(".tif"), 2) << none << 1;
        QTest::newRow("a folder of a page's name in the output folder: that page not saved")
            << both(tiff(QStringLiteral("a.tif"), 2),
                    Build([](const QString&, const QString& out, QStringList&) {
                        return QDir().mkpath(out + QStringLiteral("/a_2.tiff"));
                    }))
            << none << 1;
        QTest::newRow("a missing file, a JPEG named .tif, a ~ name, a pipe, a sound file")
            << both(both(named(QStringLiteral("gone.tif")),
                         Build([](const QString& in, const QString&, QStringList& inputs) {
                             inputs.append(in + QStringLiteral("/photo.tif"));
                             return WriteNotTiff(inputs.last());
                         })),
                    both(both(tiff(QStringLiteral("~draft.tif"), 2),
                              Build([](const QString& in, const QString&, QStringList& inputs) {
                                  inputs.append(in + QStringLiteral("/pipe.tif"));
                                  return ::mkfifo(QFile::encodeName(inputs.last()).constData(),
                                                  0644) == 0;
                              })),
                         tiff(QStringLiteral("fine.tif"), 1)))
            << none << 1;
        QTest::newRow("one file named twice, by two names")
            << both(tiff(QStringLiteral("a.tif"), 1),
                    Build([](const QString& in, const QString&, QStringList& inputs) {
                        inputs.append(in + QStringLiteral("/./a.tif"));
                        return true;
                    }))
            << none << 0;
        QTest::newRow("a name with a newline in a damaged file: the reason whole")
            << Build([](const QString& in, const QString&, QStringList& inputs) {
                   inputs.append(in + QStringLiteral("/t\nx.tif"));
                   return WriteDamaged(inputs.last(), Damage::NextPastEnd);
               })
            << none << 1;
    }
    void dryRunTellsTheRunsVerdict() {
        using Build = std::function<bool(const QString& in, const QString& out, QStringList&)>;
        QFETCH(Build, build);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString in = root.filePath(QStringLiteral("in"));
        const QString out = root.filePath(QStringLiteral("out"));
        struct Result {
            int exitCode = -1;
            QByteArray out;
            QByteArray err;
        };
        const auto run = [&](bool dry) {
            Result result;
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), in, out});
            if (!QDir().mkpath(in) || !QDir().mkpath(out)) return result;
            QStringList inputs;
            if (!build(in, out, inputs)) return result;
            QStringList arguments = options;
            if (dry) arguments.prepend(QStringLiteral("--dry-run"));
            arguments << QStringLiteral("-o") << out << QStringLiteral("--") << inputs;
            QProcess cli;
            Start(cli, arguments, temp_.path(), false);
            if (!cli.waitForFinished(kRunMs) || cli.exitStatus() != QProcess::NormalExit)
                return result;
            result.exitCode = cli.exitCode();
            result.out = cli.readAllStandardOutput();
            result.err = cli.readAllStandardError();
            return result;
        };
        const Result dry = run(true);
        const Result real = run(false);
        const auto cleanUp = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("chmod"),
                              {QStringLiteral("-R"), QStringLiteral("u+w"), out});
        });
        QCOMPARE(real.exitCode, exitCode);
        QCOMPARE(dry.exitCode, real.exitCode);
        QVERIFY2(dry.err == real.err,
                 qPrintable(QString::fromUtf8("dry run:\n" + dry.err + "run:\n" + real.err)));
        // Standard output: the dry run lists each file the run gives a result line of pages.
        QList<QByteArray> dryNames = dry.out.split('\n');
        dryNames.removeAll(QByteArray());
        for (const QByteArray& line : real.out.split('\n')) {
            if (line.isEmpty() || line.endsWith(": 0 pages") || line.contains(": 0 of ")) continue;
            QVERIFY2(
                std::any_of(dryNames.begin(), dryNames.end(),
                            [&](const QByteArray& name) { return line.startsWith(name + ": "); }),
                qPrintable(QString::fromUtf8(line + "\nnot in\n" + dry.out)));
        }
    }

    void inputRewrittenInPlace_data() {
        QTest::addColumn<int>("afterMs");
        QTest::newRow("rewritten in place 0.2 s into the run") << 200;
        QTest::newRow("rewritten in place 0.8 s into the run") << 800;
        QTest::newRow("rewritten in place 2 s into the run") << 2000;
    }

    // The input rewritten in place (the same file, another content of its size) while it is
    // split, TEMP on its file system, where the tool reads it through a second name: every
    // page that lands is the first content's, its pixels and its private tag, and a file
    // that did not land whole is named as changed.
    void inputRewrittenInPlace() {
        QFETCH(int, afterMs);
        constexpr int kPages = 16000;
        const QString input = in_.filePath(QStringLiteral("scan.tif"));
        const QString other = in_.filePath(QStringLiteral("other.tif"));
        QVERIFY(ManyMarkedPages(input, kPages, 0, "first"));
        QVERIFY(ManyMarkedPages(other, kPages, 128, "other"));
        QCOMPARE(QFileInfo(input).size(), QFileInfo(other).size());
        struct stat inputInfo, tempInfo;
        QCOMPARE(::stat(QFile::encodeName(input).constData(), &inputInfo), 0);
        QCOMPARE(::stat(QFile::encodeName(temp_.path()).constData(), &tempInfo), 0);
        QCOMPARE(inputInfo.st_dev, tempInfo.st_dev);
        // The first content's pixels, page by page, as libtiff reads them.
        QList<QByteArray> first;
        {
            TIFF* tif = TIFFOpen(QFile::encodeName(input).constData(), "r");
            QVERIFY(tif);
            do {
                QByteArray strip(qsizetype(TIFFStripSize(tif)), '\0');
                TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
                first.append(strip);
            } while (TIFFReadDirectory(tif));
            TIFFClose(tif);
        }
        QCOMPARE(first.size(), kPages);
        QFile otherFile(other);
        QVERIFY(otherFile.open(QIODevice::ReadOnly));
        const QByteArray otherBytes = otherFile.readAll();

        QTemporaryDir out;
        QProcess cli;
        Start(cli,
              {QStringLiteral("--json"), QStringLiteral("-o"), out.path(), QStringLiteral("--"),
               input},
              temp_.path(), false);
        QVERIFY(cli.waitForStarted());
        QTest::qWait(afterMs);
        {
            // As cp writes over a file: the same inode, truncated and written again.
            QFile rewrite(input);
            QVERIFY(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(rewrite.write(otherBytes), otherBytes.size());
        }
        // On a quick machine the run may be over before the rewrite: then it read the first
        // content only, and its pages must all be that content's.
        QVERIFY2(cli.state() == QProcess::NotRunning || cli.waitForFinished(kRunMs),
                 "the program did not end");
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QJsonObject file;
        for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                file = object;
        }
        QVERIFY(!file.isEmpty());

        // Every page that landed is the first content's page of its number.
        const QStringList landed = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : landed) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("\\Ascan_(\\d+)\\.tiff\\z")).match(name);
            QVERIFY2(match.hasMatch(), qPrintable(name));
            const int page = match.captured(1).toInt();
            QVERIFY(page >= 1 && page <= kPages);
            TIFF* tif = TIFFOpen(QFile::encodeName(out.filePath(name)).constData(), "r");
            QVERIFY2(tif, qPrintable(name));
            QByteArray strip(qsizetype(TIFFStripSize(tif)), '\0');
            TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
            const TIFFField* field = TIFFFindField(tif, kMarkTag, TIFF_ANY);
            QByteArray mark;
            if (field && TIFFFieldPassCount(field)) {
                uint32_t count = 0;
                void* value = nullptr;
                if (TIFFFieldReadCount(field) == TIFF_VARIABLE2
                        ? TIFFGetField(tif, kMarkTag, &count, &value)
                        : TIFFGetField(tif, kMarkTag, reinterpret_cast<uint16_t*>(&count), &value))
                    mark = QByteArray(static_cast<const char*>(value), int(count));
            } else if (char* text = nullptr; TIFFGetField(tif, kMarkTag, &text) && text) {
                mark = text;
            }
            TIFFClose(tif);
            QVERIFY2(strip == first[page - 1], qPrintable(name + QStringLiteral(": pixels")));
            QVERIFY2(mark.startsWith("first"),
                     qPrintable(name + QStringLiteral(": ") + QString::fromLatin1(mark)));
        }
        if (landed.size() == kPages) {
            QCOMPARE(cli.exitCode(), 0);
        } else {
            // Named as changed, and every page that did not land for that reason alone.
            QCOMPARE(cli.exitCode(), 1);
            const QString reason = file.value(QStringLiteral("reason")).toString();
            QVERIFY2(reason.endsWith(QStringLiteral(": changed while it was being split")),
                     qPrintable(reason));
            for (const QJsonValue& group : file.value(QStringLiteral("missing_pages")).toArray()) {
                QCOMPARE(group.toObject().value(QStringLiteral("reason")).toString(),
                         QStringLiteral("changed while it was being split"));
            }
        }
    }

    // A pipe named like a TIFF file, given alone: named at once, however long nobody writes
    // to it. A program that waited for a writer would never end.
    void pipeNamedAtOnce() {
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir temp;
        const QString pipe = in.filePath(QStringLiteral("x.tif"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0644) == 0);
        QProcess cli;
        QElapsedTimer clock;
        clock.start();
        Start(cli, {QStringLiteral("--output"), out.path(), pipe}, temp.path(), false);
        const bool ended = cli.waitForFinished(kWaitMs);
        const qint64 elapsed = clock.elapsed();
        if (!ended) cli.kill();
        QVERIFY2(ended, "the program waited on the pipe");
        qInfo("named in %lld ms", elapsed);
        QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("named after %1 ms").arg(elapsed)));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(
            QString::fromUtf8(cli.readAllStandardError()),
            QStringLiteral("folioshear-cli: ") + pipe + QStringLiteral(": not a regular file\n"));
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
                 pipe + QStringLiteral(": 0 pages\n"));
        QCOMPARE(EntriesBelow(out.path()), QStringList());
        QCOMPARE(EntriesBelow(temp.path()), QStringList());
    }

    // SIGTERM during a run that met a pipe: the program ends promptly, with 128 + 15, its tool
    // and run folder gone.
    void sigtermEndsARunPromptly() {
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir temp;
        const QString pipe = in.filePath(QStringLiteral("x.tif"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0644) == 0);
        const QString big = in.filePath(QStringLiteral("big.tif"));
        TiffFixture fixture;
        fixture.pages = 800;
        fixture.width = fixture.height = 256;
        QVERIFY(WriteTiff(big, fixture));
        QProcess cli;
        Start(cli, {QStringLiteral("--output"), out.path(), pipe, big, big}, temp.path(), false);
        QVERIFY2(cli.waitForStarted(), qPrintable(cli.errorString()));
        // The pipe's line comes first, while the large files are still being cut. A program
        // that waits on the pipe never prints it: it gets the signal all the same, a while
        // later, and must end at it.
        QByteArray printed;
        const auto lineOrEnd = [&] {
            printed += cli.readAllStandardOutput();
            return printed.contains('\n') || cli.state() == QProcess::NotRunning;
        };
        QElapsedTimer waited;
        waited.start();
        while (!lineOrEnd() && waited.elapsed() < 5000) cli.waitForReadyRead(100);
        QVERIFY2(cli.state() != QProcess::NotRunning, "the run ended before it was interrupted");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(cli.processId()), SIGTERM), 0);
        const bool ended = cli.waitForFinished(kWaitMs);
        const qint64 elapsed = clock.elapsed();
        if (!ended) cli.kill();
        QVERIFY2(ended, "SIGTERM did not end the program");
        qInfo("ended %lld ms after SIGTERM", elapsed);
        QVERIFY2(elapsed < 3000, qPrintable(QStringLiteral("ended after %1 ms").arg(elapsed)));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 128 + SIGTERM);
        printed += cli.readAllStandardOutput();
        QVERIFY2(printed.startsWith(QFile::encodeName(pipe) + ": 0 pages\n"), printed.constData());
        QCOMPARE(Commands(ProcessesInside(temp.path())), QStringList());
        QCOMPARE(EntriesBelow(temp.path()), QStringList());
        for (const QString& name : EntriesBelow(out.path())) {
            const PageShape shape = ShapeOfPage(out.filePath(name));
            QVERIFY2(shape.whole, qPrintable(name + QStringLiteral(": ") + shape.problem));
        }
    }
};

QTEST_GUILESS_MAIN(CliFaultsTest)
#include "test_cli_faults.moc"
