// Runs of folioshear-cli on inputs a hostile sender makes, each of whose first page is an
// old-style JPEG page (the tool stops there, and every later page goes through the program's
// own whole-page copy). Each row reads its bounds back itself: the bytes the output folder
// holds (apparent and allocated), the peak memory of the program as the kernel counts it, and
// the numbers and reasons of the pages that did not come, from --json.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "support/clitest.h"
#include "support/hostileinputs.h"
#include "support/rawtiff.h"
#include "support/tiffreader.h"

using namespace folioshear;
using namespace folioshear::test;

extern char** environ;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// What the pages of one input may take beyond its own size, all together.
constexpr uint64_t kAllowance = 64 * kMiB;
// The program's peak memory on any of these inputs (the tool's is a few MB on them); the
// sanitizers' shadow memory comes on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakKiB = 384 * 1024;
#else
constexpr long kPeakKiB = 64 * 1024;
#endif

// One run of the program, and what the kernel says it cost.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    long peakKiB = -1;  // the largest resident set of the program or its children
};

// Runs folioshear-cli with TEMP set, under /usr/bin/time, which reaps it with wait4 and
// reads its peak memory as the kernel counts it (a process of this test's size would pass
// its own on to the program it starts).
Run RunMeasured(const QStringList& arguments, const QString& temp, const QString& scratch) {
    Run run;
    const QByteArray time("/usr/bin/time");
    const QByteArray peakPath = QFile::encodeName(scratch + QStringLiteral("/peak.txt"));
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() +
                                                 QStringLiteral("/folioshear-cli"));
    std::vector<QByteArray> args{time, "-f", "%M", "-o", peakPath, program};
    for (const QString& a : arguments) args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        if (qstrncmp(*e, "TEMP=", 5) != 0) env.emplace_back(*e);
    }
    env.push_back("TEMP=" + QFile::encodeName(temp));
    std::vector<char*> envp;
    for (QByteArray& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray outPath = QFile::encodeName(scratch + QStringLiteral("/out.txt"));
    const QByteArray errPath = QFile::encodeName(scratch + QStringLiteral("/err.txt"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, time.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return run;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    QFile peak(QString::fromLocal8Bit(peakPath));
    if (peak.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // The last line: a child that ended by a signal has a line before it saying so.
        const long kib = peak.readAll().trimmed().split('\n').last().toLong(&ok);
        if (ok) run.peakKiB = kib;
    }
    QFile out(QString::fromLocal8Bit(outPath));
    QFile err(QString::fromLocal8Bit(errPath));
    if (out.open(QIODevice::ReadOnly)) run.out = out.readAll();
    if (err.open(QIODevice::ReadOnly)) run.err = err.readAll();
    return run;
}

// The bytes a folder's files hold: as their sizes say, and as the disk gives them.
struct Written {
    uint64_t apparent = 0;
    uint64_t allocated = 0;
    int files = 0;
};

Written WrittenIn(const QString& folder) {
    Written written;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info;
        if (::stat(QFile::encodeName(it.next()).constData(), &info) != 0) continue;
        written.apparent += uint64_t(info.st_size);
        written.allocated += uint64_t(info.st_blocks) * 512;
        ++written.files;
    }
    return written;
}

// The raw bytes of strip 0 of directory k (from 0), as libtiff reads them, with the tool's
// bound on one allocation (a value of hundreds of MiB is left out, not read at each open).
QByteArray RawStrip(const QString& path, int k) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(256 * kMiB));
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return {};
    QByteArray data;
    if (TIFFSetDirectory(tif, tdir_t(k))) {
        uint64_t* counts = nullptr;
        if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts && counts[0] < kMiB) {
            data.resize(qsizetype(counts[0]));
            if (TIFFReadRawStrip(tif, 0, data.data(), tmsize_t(data.size())) != data.size())
                data.clear();
        }
    }
    TIFFClose(tif);
    return data;
}

// "pages:reason" of each group of missing pages of the file's JSON object.
QStringList MissingOf(const QJsonObject& file) {
    QStringList groups;
    for (const QJsonValue& group : file.value(QStringLiteral("missing_pages")).toArray()) {
        QStringList pages;
        for (const QJsonValue& p : group.toObject().value(QStringLiteral("pages")).toArray())
            pages.append(QString::number(p.toInt()));
        groups.append(pages.join(u',') + u':' +
                      group.toObject().value(QStringLiteral("reason")).toString());
    }
    return groups;
}

// The decoded strip 0 of directory k (from 0), as libtiff gives it.
QByteArray DecodedStrip(const QString& path, int k) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return {};
    QByteArray data;
    if (TIFFSetDirectory(tif, tdir_t(k))) {
        data.resize(qsizetype(TIFFStripSize(tif)));
        if (data.isEmpty() ||
            TIFFReadEncodedStrip(tif, 0, data.data(), tmsize_t(data.size())) != data.size())
            data.clear();
    }
    TIFFClose(tif);
    return data;
}

// The strip count of each sub-image level of the first directory (the first one its SubIFDs
// entry names, and the levels that one links), as libtiff reads them; empty when it has none.
QList<uint64_t> SubImageStripCounts(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return {};
    QList<uint64_t> strips;
    uint16_t n = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets) && offsets && n > 0 &&
        TIFFSetSubDirectory(tif, offsets[0])) {
        do {
            strips.append(uint64_t(TIFFNumberOfStrips(tif)));
        } while (strips.size() < 100 && TIFFReadDirectory(tif));
    }
    TIFFClose(tif);
    return strips;
}

// Where each directory of the chain lies, front to back, as the tests' own reader follows the
// next pointers (libtiff stops at a directory it cannot read).
std::vector<uint64_t> ChainOffsets(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    const TiffReader reader(bytes);
    std::vector<uint64_t> offsets;
    std::vector<TiffReader::Entry> entries;
    for (uint64_t at = reader.First(); at != 0 && offsets.size() < 100;) {
        if (!reader.Directory(at, entries)) break;
        offsets.push_back(at);
        const int countBytes = reader.bigTiff() ? 8 : 2;
        const int entryBytes = reader.bigTiff() ? 20 : 12;
        at = reader.Number(at + uint64_t(countBytes) + entries.size() * uint64_t(entryBytes),
                           reader.bigTiff() ? 8 : 4);
    }
    return offsets;
}

// The decoded strip 0 of the directory at offset, as libtiff gives it.
QByteArray DecodedStripAt(const QString& path, uint64_t offset) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return {};
    QByteArray data;
    if (TIFFSetSubDirectory(tif, offset)) {
        data.resize(qsizetype(TIFFStripSize(tif)));
        if (data.isEmpty() ||
            TIFFReadEncodedStrip(tif, 0, data.data(), tmsize_t(data.size())) != data.size())
            data.clear();
    }
    TIFFClose(tif);
    return data;
}

// A tag's value in the first directory of a file, as the tests' own reader finds it (the
// directory lies in the file's first 8 MiB; the value may lie anywhere).
struct FoundValue {
    bool found = false;
    uint16_t type = 0;
    uint64_t count = 0, at = 0, bytes = 0;
};

FoundValue ValueOnFirstPage(const QString& path, uint16_t tag) {
    FoundValue value;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return value;
    const QByteArray head = f.read(qint64(8 * kMiB));
    const TiffReader reader(head);
    std::vector<TiffReader::Entry> entries;
    if (!reader.ok() || reader.bigTiff() || !reader.Directory(reader.First(), entries))
        return value;
    for (const TiffReader::Entry& e : entries) {
        if (e.tag != tag) continue;
        value.found = true;
        value.type = e.type;
        value.count = e.count;
        value.bytes = e.count * uint64_t(TiffReader::Width(e.type));
        value.at = value.bytes <= 4 ? e.fieldAt : reader.Number(e.fieldAt, 4);
    }
    return value;
}

// Whether two files hold the same bytes at their offsets, read in pieces.
bool SameBytes(const QString& a, uint64_t atA, const QString& b, uint64_t atB, uint64_t bytes) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || !fa.seek(qint64(atA)) ||
        !fb.seek(qint64(atB)))
        return false;
    for (uint64_t left = bytes; left > 0;) {
        const qint64 n = qint64(std::min<uint64_t>(left, kMiB));
        const QByteArray x = fa.read(n), y = fb.read(n);
        if (x.size() != n || x != y) return false;
        left -= uint64_t(n);
    }
    return true;
}

// The input's first page's tag is on the page with its value bit for bit, or named among the
// file's tags not kept with its reason; never both, never neither.
void VerifyKeptOrNamed(const QString& input, const QString& page, const QJsonObject& file,
                       uint16_t tag) {
    const FoundValue given = ValueOnFirstPage(input, tag);
    QVERIFY(given.found);
    QJsonObject named;
    for (const QJsonValue& t : file.value(QStringLiteral("tags_not_kept")).toArray()) {
        const QJsonObject object = t.toObject();
        if (object.value(QStringLiteral("directory")).toString() == QStringLiteral("main") &&
            object.value(QStringLiteral("number")).toInt() == tag)
            named = object;
    }
    const FoundValue kept = ValueOnFirstPage(page, tag);
    if (kept.found) {
        QVERIFY2(named.isEmpty(), "a tag on the page is named as not kept");
        QCOMPARE(kept.type, given.type);
        QCOMPARE(kept.count, given.count);
        QVERIFY(SameBytes(input, given.at, page, kept.at, given.bytes));
    } else {
        QVERIFY2(!named.isEmpty(), "a tag not on the page is not named");
        QVERIFY2(!named.value(QStringLiteral("reason")).toString().isEmpty(),
                 "a tag not kept is named without its reason");
    }
}

}  // namespace

class CliHostileTest : public CliTestBase {
    Q_OBJECT

  private slots:
    void initTestCase() {
        VerifyCliReady();
        // The checks below ask libtiff for raw strips it may refuse (old-style JPEG pages).
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/time")),
                 "GNU time (package time) reads the program's peak memory");
    }
    void cleanup() { VerifyTempLeftEmpty(); }

    void boundsHold_data() {
        QTest::addColumn<std::function<bool(const QString&)>>("build");
        QTest::addColumn<int>("landed");       // pages in the output folder
        QTest::addColumn<QString>("missing");  // "pages:reason start" of the missing pages
        QTest::addColumn<int>("heldBack");
        // Sub-image levels page 2 carries, each with its strips (-1: not looked at).
        QTest::addColumn<int>("levels");
        // A tag of page 1 that comes back bit for bit or is named (0: not looked at).
        QTest::addColumn<int>("bigTag");

        QTest::newRow("twenty pages share one 32 MiB value: within the file's account")
            << std::function<bool(const QString&)>(SharedValue) << 20 << QString() << 0 << -1 << 0;
        QTest::newRow("strips all pointing at one Deflate blob: over the decode bound, named")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return DecodeBomb(p, 400); })
            << 2 << QStringLiteral("2:its image data decodes to") << 1 << -1 << 0;
        QTest::newRow("page 3's strip past the end: page 3 named by its number")
            << std::function<bool(const QString&)>(StripPastEnd) << 2 << QStringLiteral("3:") << 1
            << -1 << 0;
        QTest::newRow("JPEGInterchangeFormatLength 0 that libtiff reads: delivered")
            << std::function<bool(const QString&)>(InterchangeLengthZero) << 2 << QString() << 0
            << -1 << 0;
        // libtiff decodes the page from the whole run, other pages' bytes included: no copy
        // of the page's own bytes decodes alike, and the page is named, never delivered with
        // the other pages inside it.
        QTest::newRow("an interchange stream over other pages: the page named, none inside it")
            << std::function<bool(const QString&)>(InterchangeOverOtherPages) << 2
            << QStringLiteral("1:the program's copy of it does not decode") << 1 << -1 << 0;
        // Lists of offsets are read and written piece by piece: memory stays flat however
        // long the lists and however many levels hold them, carried or not.
        QTest::newRow("one 4 MiB run of zeros as every list of 1M offsets, in every directory")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return SharedZeroLists(p, 64); })
            << 3 << QString() << 0 << -1 << 0;
        QTest::newRow("four sub-image levels of 1M strips each: carried, memory flat")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return SharedZeroLists(p, 4); })
            << 3 << QString() << 0 << 4 << 0;
        QTest::newRow("a page of 1M strips at one offset, and free lists of 1M: memory flat")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return MainPageLists(p, true); })
            << 2 << QString() << 0 << -1 << 0;
        // Each page's lists are 8 MiB of the copy: the account takes seven after page 1, and
        // refuses the rest from their lists alone (the time it takes is bench_hostile's).
        QString refused = QStringLiteral("9");
        for (int page = 10; page <= 31; ++page) refused += QStringLiteral(",%1").arg(page);
        QTest::newRow("thirty pages of 1M strips sharing one pair of lists: the rest refused")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return PagesSharingLists(p, 30); })
            << 8
            << refused +
                   QStringLiteral(":the program could not copy it: more than the file's own size")
            << 23 << -1 << 0;
        // The tool keeps libtiff's own bound on one allocation, never one from the file's size;
        // the program decodes no piece it would have to hold whole past that bound.
        QTest::newRow("a 1 GiB Deflate strip in a sparse hole: the tool's memory bounded")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return DeflateStripInHole(p, 1ull << 30); })
            << 2 << QStringLiteral("1:a strip or tile of the page is too large to decode") << 1
            << -1 << 0;
        // The tool leaves the value out, whatever the file holds on the disk, and the door
        // decides whether it comes back: past a page's growth, it is named.
        QTest::newRow("a 512 MiB private value on page 1 of 40, a hole: the tool's memory bounded")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return BigValueFirst(p, false); })
            << 40 << QString() << 0 << -1 << 65000;
        QTest::newRow(
            "a 512 MiB private value on page 1 of 40, on the disk: the tool's memory "
            "bounded")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return BigValueFirst(p, true); })
            << 40 << QString() << 0 << -1 << 65000;
        QTest::newRow("twenty pages share one JPEG stream whose length runs over a 32 MiB tail")
            << std::function<bool(const QString&)>(SharedStreamLongTail) << 20 << QString() << 0
            << -1 << 0;
    }

    void theDryRunForeseesTheBounds_data() {
        QTest::addColumn<std::function<bool(const QString&)>>("build");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("saved");  // pages in the output folder after the run
        QTest::addColumn<QString>("reason");
        const std::function<bool(const QString&)> lists = [](const QString& p) {
            return PagesSharingLists(p, 30);
        };
        const QString refused = QStringLiteral(
            "pages 9 to 31: the program could not copy it: more than the file's own size");
        QTest::newRow("thirty pages of 1M strips sharing one pair of lists: the account's refusals")
            << lists << QStringList() << 8 << refused;
        QTest::newRow("the same in files of ten pages: the account's refusals")
            << lists << QStringList{QStringLiteral("--pages-per-file"), QStringLiteral("10")} << 8
            << refused;
        QTest::newRow("page 17,577 a decompression bomb past the tool's last name: over the bound")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return BombAfterPages(p, 17576, 400); })
            << QStringList() << 17577 << QStringLiteral("page 17577: its image data decodes to");
        QTest::newRow("a decompression bomb the tool cuts: delivered as the tool cut it")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return BombAfterPages(p, 1, 400); })
            << QStringList() << 3 << QString();
        QTest::newRow("a 1 GiB Deflate strip in a sparse hole: past the tool's memory limit")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return DeflateStripInHole(p, 1ull << 30); })
            << QStringList() << 2
            << QStringLiteral("page 1: a strip or tile of the page is too large to decode");
        QTest::newRow("a decompression bomb after a page the tool cannot write: over the bound")
            << std::function<bool(const QString&)>(
                   [](const QString& p) { return DecodeBomb(p, 400); })
            << QStringList() << 2 << QStringLiteral("page 2: its image data decodes to");
    }

    // What the door's bounds refuse of the program's whole-page copies, the dry run foresees:
    // the same pages saved, the same reason and the same exit status as the run, which is read
    // back from its output folder and its JSON.
    void theDryRunForeseesTheBounds() {
        QFETCH(std::function<bool(const QString&)>, build);
        QFETCH(QStringList, options);
        QFETCH(int, saved);
        QFETCH(QString, reason);
        const QString input = in_.filePath(QStringLiteral("bounds.tif"));
        QFile::remove(input);
        QVERIFY(build(input));
        QTemporaryDir out;
        const CliResult run = RunCli(QStringList{QStringLiteral("-q"), QStringLiteral("--json"),
                                                 QStringLiteral("-o"), out.path()} +
                                         options + QStringList{QStringLiteral("--"), input},
                                     temp_.path());
        QJsonObject file;
        for (const QString& line : run.Lines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                file = object;
        }
        QVERIFY2(!file.isEmpty(), qPrintable(run.err));
        // The pages the run saved, as the output folder holds them, each one libtiff reads.
        int pages = 0;
        for (const QString& name : QDir(out.path()).entryList(QDir::Files)) {
            TIFF* tif = TIFFOpen(QFile::encodeName(out.filePath(name)).constData(), "r");
            QVERIFY2(tif, qPrintable(name));
            do ++pages;
            while (TIFFReadDirectory(tif));
            TIFFClose(tif);
        }
        QCOMPARE(pages, saved);
        const QString runReason = file.value(QStringLiteral("reason")).toString();
        QVERIFY2(runReason.startsWith(reason), qPrintable(runReason));
        QCOMPARE(run.exitCode, reason.isEmpty() ? 0 : 1);

        QTemporaryDir dryOut;
        const CliResult dry =
            RunCli(QStringList{QStringLiteral("--dry-run"), QStringLiteral("-o"), dryOut.path()} +
                       options + QStringList{QStringLiteral("--"), input},
                   temp_.path());
        QCOMPARE(dry.exitCode, run.exitCode);
        QCOMPARE(QDir(dryOut.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        if (reason.isEmpty()) {
            QVERIFY2(dry.err.isEmpty(), qPrintable(dry.err));
            return;
        }
        const QString said = QStringLiteral("%1 of %2 pages saved (%3)")
                                 .arg(saved)
                                 .arg(file.value(QStringLiteral("pages")).toInt())
                                 .arg(runReason);
        QVERIFY2(dry.err.contains(said), qPrintable(dry.err + QStringLiteral("\nnot: ") + said));
    }

    // More pages than one name of the tool can give: the rest are copied whole by the program,
    // checked, landed and noted like every copy.
    void everyPageAtAnyCount() {
        constexpr int kPages = 20000;
        const QString input = in_.filePath(QStringLiteral("many.tif"));
        {
            RawTiffBuilder b;
            std::vector<std::vector<RawTag>> pages;
            for (int k = 1; k <= kPages; ++k) pages.push_back(b.GreyImage(4, 1, k));
            QVERIFY(Chain(b, pages, input));
        }
        QTemporaryDir out;
        const CliResult result =
            RunCli({QStringLiteral("-q"), QStringLiteral("--json"), QStringLiteral("-o"),
                    out.path(), QStringLiteral("--"), input},
                   temp_.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QJsonObject file;
        for (const QString& line : result.Lines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                file = object;
        }
        QCOMPARE(file.value(QStringLiteral("page_files")).toArray().size(), kPages);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), kPages);
        QCOMPARE(MissingOf(file), QStringList());
        QCOMPARE(file.value(QStringLiteral("held_back")).toInt(-1), 0);
        QVERIFY(file.value(QStringLiteral("reason")).isNull());
        // The pages past the tool's last name, noted as copies.
        const QJsonArray copied = file.value(QStringLiteral("copied_whole")).toArray();
        QCOMPARE(copied.size(), 1);
        const QJsonArray copiedPages =
            copied[0].toObject().value(QStringLiteral("pages")).toArray();
        QCOMPARE(copiedPages.size(), kPages - 17576);
        QCOMPARE(copiedPages.first().toInt(), 17577);
        QCOMPARE(copiedPages.last().toInt(), kPages);
        // Each page holds its own input page's pixels, on both sides of the tool's last name.
        for (int page : {1, 17576, 17577, 19000, kPages}) {
            const QByteArray want = DecodedStrip(input, page - 1);
            QVERIFY(!want.isEmpty());
            QCOMPARE(DecodedStrip(out.filePath(QStringLiteral("many_%1.tiff").arg(page)), 0), want);
        }
    }

    void aStopEndsTheWork_data() {
        QTest::addColumn<std::function<bool(const QString&)>>("build");
        QTest::addColumn<bool>("dry");
        QTest::addColumn<int>("signalNumber");
        // The file was landing when the stop came: its record names it, with the pages it
        // did not give. A file stopped before its landing began is not told.
        QTest::addColumn<bool>("named");
        QTest::addColumn<QStringList>("options");
        const std::function<bool(const QString&)> slow = [](const QString& p) {
            return SlowDecodes(p, 50);
        };
        const std::function<bool(const QString&)> lists = [](const QString& p) {
            return PagesSharingLists(p, 3000);
        };
        QTest::newRow("SIGTERM while the program decodes a page of its own copy")
            << slow << false << int(SIGTERM) << true << QStringList();
        QTest::newRow("SIGTERM while 3,000 pages' shared 1M-entry lists are read, in the run")
            << lists << false << int(SIGTERM) << false << QStringList();
        QTest::newRow("SIGINT while 3,000 pages' shared 1M-entry lists are read, in the run")
            << lists << false << int(SIGINT) << false << QStringList();
        QTest::newRow("SIGTERM while 3,000 pages' shared 1M-entry lists are read, in the dry run")
            << lists << true << int(SIGTERM) << false << QStringList();
        QTest::newRow("SIGINT while 3,000 pages' shared 1M-entry lists are read, in the dry run")
            << lists << true << int(SIGINT) << false << QStringList();
        // The dry run of documents looks at every page's copy in its own loops.
        const QStringList documents{QStringLiteral("--pages-per-file"), QStringLiteral("10")};
        QTest::newRow("SIGTERM while 3,000 pages' shared lists are read, in a dry run of documents")
            << lists << true << int(SIGTERM) << false << documents;
        QTest::newRow("SIGINT while 3,000 pages' shared lists are read, in a dry run of documents")
            << lists << true << int(SIGINT) << false << documents;
    }

    void everyPageAfterADamagedOne_data() {
        QTest::addColumn<MiddleDamage>("damage");
        QTest::addColumn<QString>("problem");
        QTest::newRow("page 4 without ImageLength, six sound pages after it")
            << MiddleDamage::NoImageLength << QStringLiteral("zero number of strips");
        QTest::newRow("page 4 with TileWidth 0, six sound pages after it")
            << MiddleDamage::TileWidthZero << QStringLiteral("zero number of tiles");
    }

    // A directory libtiff cannot read in the middle of the chain: the count follows the chain
    // on past it, the pages after it are delivered (copied whole where the tool stopped),
    // and the damaged one is named among the missing pages, in the run and in the dry run.
    void everyPageAfterADamagedOne() {
        QFETCH(MiddleDamage, damage);
        QFETCH(QString, problem);
        const QString input = in_.filePath(QStringLiteral("middle.tif"));
        QFile::remove(input);
        QVERIFY(DamagedMiddlePage(input, damage));
        const std::vector<uint64_t> chain = ChainOffsets(input);
        QCOMPARE(chain.size(), size_t(10));
        QTemporaryDir out;
        const CliResult result =
            RunCli({QStringLiteral("-q"), QStringLiteral("--json"), QStringLiteral("-o"),
                    out.path(), QStringLiteral("--"), input},
                   temp_.path());
        QCOMPARE(result.exitCode, 1);
        QJsonObject file;
        for (const QString& line : result.Lines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                file = object;
        }
        QCOMPARE(file.value(QStringLiteral("pages")).toInt(), 10);
        const QStringList missing = MissingOf(file);
        QCOMPARE(missing.size(), 1);
        QVERIFY2(
            missing.front().startsWith(QStringLiteral("4:")) && missing.front().contains(problem),
            qPrintable(missing.front()));
        QStringList want;
        for (int page : {1, 2, 3, 5, 6, 7, 8, 9, 10})
            want.append(QStringLiteral("middle_%1.tiff").arg(page));
        QStringList landed = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        std::sort(want.begin(), want.end());
        std::sort(landed.begin(), landed.end());
        QCOMPARE(landed, want);
        // Each page holds its own input page's pixels, on both sides of the damaged one.
        for (int page : {1, 2, 3, 5, 6, 7, 8, 9, 10}) {
            const QByteArray strip = DecodedStripAt(input, chain[size_t(page - 1)]);
            QVERIFY(!strip.isEmpty());
            QCOMPARE(DecodedStrip(out.filePath(QStringLiteral("middle_%1.tiff").arg(page)), 0),
                     strip);
        }
        // The dry run foresees the same.
        QTemporaryDir dryOut;
        const CliResult dry = RunCli({QStringLiteral("--dry-run"), QStringLiteral("-o"),
                                      dryOut.path(), QStringLiteral("--"), input},
                                     temp_.path());
        QCOMPARE(dry.exitCode, 1);
        QVERIFY2(dry.err.contains(QStringLiteral("9 of 10 pages saved (page 4 is damaged")),
                 qPrintable(dry.err));
    }

    // A signal while the program is at work on a file in its own code: it ends within a
    // second, with 128 + the signal, nothing half-written in the output folder, and its run
    // folder gone.
    void aStopEndsTheWork() {
        QFETCH(std::function<bool(const QString&)>, build);
        QFETCH(bool, dry);
        QFETCH(int, signalNumber);
        QFETCH(bool, named);
        QFETCH(QStringList, options);
        const QString input = in_.filePath(QStringLiteral("slow.tif"));
        QFile::remove(input);
        QVERIFY(build(input));
        QTemporaryDir out;
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), temp_.path());
        cli.setProcessEnvironment(environment);
        const QStringList arguments =
            QStringList{dry ? QStringLiteral("--dry-run") : QStringLiteral("--json"),
                        QStringLiteral("-o"), out.path()} +
            options + QStringList{QStringLiteral("--"), input};
        cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli"),
                  arguments);
        QVERIFY(cli.waitForStarted());
        QTest::qWait(2000);
        QVERIFY2(cli.state() == QProcess::Running, "the run ended before the stop");
        // The program is at work in its own code: no tool of the run is alive.
        QElapsedTimer stopping;
        stopping.start();
        QCOMPARE(::kill(pid_t(cli.processId()), signalNumber), 0);
        QVERIFY2(cli.waitForFinished(30000), "the program did not end");
        const qint64 took = stopping.elapsed();
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms after the stop").arg(took)));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 128 + signalNumber);
        const QByteArray said = cli.readAllStandardOutput() + cli.readAllStandardError();
        // A stopped dry run foresees nothing of the file it had in hand.
        QVERIFY2(said.contains(QFile::encodeName(input)) == named, said.constData());
        // Only whole pages in the output folder, each one libtiff reads to its last strip.
        for (const QString& name : QDir(out.path()).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(name.endsWith(QStringLiteral(".tiff")) && !name.startsWith(u'.'),
                     qPrintable(name));
            TIFF* tif = TIFFOpen(QFile::encodeName(out.filePath(name)).constData(), "r");
            QVERIFY2(tif, qPrintable(name));
            QByteArray strip(qsizetype(TIFFStripSize(tif)), '\0');
            bool whole = true;
            for (uint32_t k = 0; k < TIFFNumberOfStrips(tif) && whole; ++k)
                whole = TIFFReadEncodedStrip(tif, k, strip.data(), tmsize_t(strip.size())) >= 0;
            TIFFClose(tif);
            QVERIFY2(whole, qPrintable(name));
        }
        // The run folder is gone (cleanup checks the temporary folder is left empty).
    }

    // --json names every tag not kept, one object each with its directory, number, name and
    // reason, however many there are (the plain line may shorten the list).
    void everyTagNotKeptInJson() {
        constexpr int kTags = 30;
        const QString input = in_.filePath(QStringLiteral("tags.tif"));
        {
            RawTiffBuilder b;
            std::vector<RawTag> page = b.GreyImage(8, 8, 1);
            // Offsets into the input of a size no one knows: never put back, always named.
            for (int k = 0; k < kTags; ++k)
                Put(page, b.Pointing(uint16_t(65100 + k), TIFF_IFD, 1, 8));
            QVERIFY(Chain(b, {page}, input));
        }
        QTemporaryDir out;
        const CliResult result =
            RunCli({QStringLiteral("-q"), QStringLiteral("--json"), QStringLiteral("-o"),
                    out.path(), QStringLiteral("--"), input},
                   temp_.path());
        QCOMPARE(result.exitCode, 0);
        QJsonObject file;
        for (const QString& line : result.Lines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                file = object;
        }
        QList<int> numbers;
        for (const QJsonValue& tag : file.value(QStringLiteral("tags_not_kept")).toArray()) {
            const QJsonObject object = tag.toObject();
            QCOMPARE(object.value(QStringLiteral("directory")).toString(), QStringLiteral("main"));
            QVERIFY(object.value(QStringLiteral("name")).isString());
            QVERIFY(object.contains(QStringLiteral("reason")));
            numbers.append(object.value(QStringLiteral("number")).toInt());
        }
        std::sort(numbers.begin(), numbers.end());
        QList<int> want;
        for (int k = 0; k < kTags; ++k) want.append(65100 + k);
        QCOMPARE(numbers, want);
    }

    void boundsHold() {
        QFETCH(std::function<bool(const QString&)>, build);
        QFETCH(int, landed);
        QFETCH(QString, missing);
        QFETCH(int, heldBack);
        QFETCH(int, levels);
        QFETCH(int, bigTag);
        QTemporaryDir out;
        QTemporaryDir scratch;
        const QString input = in_.filePath(QStringLiteral("hostile.tif"));
        QFile::remove(input);
        QVERIFY(build(input));
        const uint64_t inputBytes = uint64_t(QFileInfo(input).size());

        const Run run = RunMeasured({QStringLiteral("--json"), QStringLiteral("-o"), out.path(),
                                     QStringLiteral("--"), input},
                                    temp_.path(), scratch.path());
        QVERIFY2(run.exitCode == 0 || run.exitCode == 1, run.err.constData());
        QJsonObject file;
        for (const QByteArray& line : run.out.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                file = object;
        }
        QVERIFY2(!file.isEmpty(), run.out.constData());

        // Every page not delivered is named by its number and its own reason, and counted.
        const Written written = WrittenIn(out.path());
        QCOMPARE(written.files, landed);
        QCOMPARE(file.value(QStringLiteral("page_files")).toArray().size(), landed);
        const QStringList groups = MissingOf(file);
        if (missing.isEmpty()) {
            QCOMPARE(groups, QStringList());
        } else {
            QCOMPARE(groups.size(), 1);
            QVERIFY2(groups.front().startsWith(missing), qPrintable(groups.front()));
            // The plain line names them too: one page by its number, a run by its ends.
            const QStringList pages = missing.section(u':', 0, 0).split(u',');
            const QString named =
                pages.size() == 1
                    ? QStringLiteral("page ") + pages.front()
                    : QStringLiteral("pages %1 to %2").arg(pages.front(), pages.back());
            QVERIFY2(QString::fromUtf8(run.err).contains(named), run.err.constData());
        }
        QCOMPARE(file.value(QStringLiteral("held_back")).toInt(-1), heldBack);

        // The output account: all pages together within the input's size and the allowance.
        QVERIFY2(written.apparent <= inputBytes + kAllowance,
                 qPrintable(QStringLiteral("%1 bytes written").arg(written.apparent)));
        QVERIFY2(written.allocated <= inputBytes + kAllowance,
                 qPrintable(QStringLiteral("%1 bytes allocated").arg(written.allocated)));
        // Memory, as the kernel counts it.
        QVERIFY(run.peakKiB > 0);
        QVERIFY2(run.peakKiB <= kPeakKiB,
                 qPrintable(QStringLiteral("peak %1 KiB").arg(run.peakKiB)));
        if (bigTag != 0) {
            VerifyKeptOrNamed(input, out.filePath(QStringLiteral("hostile_1.tiff")), file,
                              uint16_t(bigTag));
            if (QTest::currentTestFailed()) return;
        }
        if (levels >= 0) {
            const QList<uint64_t> strips =
                SubImageStripCounts(out.filePath(QStringLiteral("hostile_2.tiff")));
            QCOMPARE(strips, QList<uint64_t>(levels, uint64_t(1024 * 1024)));
        }

        // No byte of another page inside a page: no page holds another's image data. Each
        // input page's strip read once (libtiff reads every value of every directory before
        // it on the way).
        QList<QByteArray> strips;
        for (int j = 0; j < landed; ++j) strips.append(RawStrip(input, j));
        for (int k = 0; k < landed; ++k) {
            const QString page = out.filePath(QStringLiteral("hostile_%1.tiff").arg(k + 1));
            QFile f(page);
            if (!f.open(QIODevice::ReadOnly) || f.size() > qint64(8 * kMiB)) continue;
            const QByteArray bytes = f.readAll();
            for (int j = 0; j < landed; ++j) {
                if (j == k || strips[j].size() < 64) continue;
                QVERIFY2(!bytes.contains(strips[j]),
                         qPrintable(QStringLiteral("page %1 holds page %2's image data")
                                        .arg(k + 1)
                                        .arg(j + 1)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(CliHostileTest)
#include "test_cli_hostile.moc"
