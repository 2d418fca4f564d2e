// What folioshear-cli --json tells a script, read as data: an object for every file or
// folder the gathering left out, and for each file every page that is not in the output
// folder, each with its own reason, so that the pages saved and the pages missing always
// make the file's count. The count is the test's own (libtiff), the pages saved are read in
// the output folder, and a reason in the JSON is the very reason standard error gives.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "cli/report.h"
#include "core/tiff/tagpolicy.h"
#include "rawrun.h"
#include "support/clitest.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// The folders of one row: the inputs, the output folder, and what the row put there first.
struct Folders {
    QString in;
    QString out;
    // Files the row put into the output folder before the run, with their bytes: a page
    // missing under such a name must leave them as they were.
    std::map<QString, QByteArray> present;
};

struct Case {
    // Makes the row's inputs and output folder; false when it could not.
    std::function<bool(Folders&)> make = {};
    // Before "--"; the inputs after it, below the input folder ("." for the folder itself).
    QStringList options = {};
    QStringList inputs = {};
    // The output folder is in.path()/out (inside the input folder) instead of its own.
    bool outputInside = false;
    // The output folder is a 64 KiB tmpfs, filled up.
    bool fullOutput = false;
    bool asNobody = false;
    // Per input name (without folder): the page numbers that are not in the output folder.
    std::map<QString, QList<int>> missing = {};
    // Paths left out while gathering, below the input folder.
    QStringList leftOut = {};
    // The file's chain names one page more than libtiff can read: the program counts it.
    bool pageBeyondChain = false;
    // The exit status when it is not what the shortfalls make it (1 for any, else 0): the
    // output folder inside a folder given is kept out by rule, and that is no shortfall.
    int exitCode = -1;
};

QList<QJsonObject> JsonLines(const QByteArray& out) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) continue;
        objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A three-page file whose page 2 names a next directory beyond the file's end. The bytes
// are read as a vector: a compiler's bounds check cannot tell a QByteArray's data from its
// shared empty one.
bool WriteBrokenChain(const QString& path) {
    if (!WriteTiff(path, 3)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    const QByteArray read = file.readAll();
    std::vector<unsigned char> bytes(read.begin(), read.end());
    const auto get = [&bytes](size_t at, int width) {
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + size_t(i)];
        return value;
    };
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I') return false;
    size_t at = get(4, 4);
    for (int page = 1; page <= 2; ++page) {
        if (at + 2 > bytes.size()) return false;
        const size_t next = at + 2 + 12 * size_t(get(at, 2));
        if (next + 4 > bytes.size()) return false;
        if (page == 2) {
            const quint32 beyond = quint32(bytes.size() + 4096);
            for (size_t i = 0; i < 4; ++i) bytes[next + i] = (beyond >> (8 * i)) & 0xff;
            break;
        }
        at = get(next, 4);
    }
    const QByteArray written(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return file.seek(0) && file.write(written) == written.size();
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
        mounted_ = mount.waitForFinished(-1) && mount.exitStatus() == QProcess::NormalExit &&
                   mount.exitCode() == 0;
        if (!mounted_) refusal_ = QString::fromLocal8Bit(mount.readAll()).trimmed();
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

// Fills the file system of folder to its last block.
bool Fill(const QString& folder) {
    QFile filler(folder + QStringLiteral("/.filler"));
    if (!filler.open(QIODevice::WriteOnly)) return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    return QStorageInfo(folder).bytesAvailable() == 0;
}

}  // namespace

Q_DECLARE_METATYPE(Case)

class CliJsonTest : public CliTestBase {
    Q_OBJECT

  private slots:
    void initTestCase() { VerifyCliReady(); }
    void cleanup() { VerifyTempLeftEmpty(); }

    void everyShortfallIsData_data() {
        QTest::addColumn<Case>("row");
        const auto threePages = [](const QString& name) {
            return [name](Folders& f) { return WriteTiff(f.in + u'/' + name, 3); };
        };
        const auto pageTwoPresent = [](Folders& f, bool readOnly) {
            if (!WriteTiff(f.in + QStringLiteral("/a.tif"), 3)) return false;
            const QString present = f.out + QStringLiteral("/a_2.tiff");
            f.present[present] = "an earlier page 2";
            return Write(present, f.present[present]) &&
                   (!readOnly || ::chmod(QFile::encodeName(present).constData(), 0444) == 0);
        };

        QTest::newRow("--no-clobber with page 2 present: page 2 missing, its reason given")
            << Case{.make = [&](Folders& f) { return pageTwoPresent(f, false); },
                    .options = {QStringLiteral("--no-clobber")},
                    .inputs = {QStringLiteral("a.tif")},
                    .missing = {{QStringLiteral("a.tif"), {2}}}};
        QTest::newRow("a read-only page 2 present: told as --no-clobber's kept page is")
            << Case{.make = [&](Folders& f) { return pageTwoPresent(f, true); },
                    .inputs = {QStringLiteral("a.tif")},
                    .missing = {{QStringLiteral("a.tif"), {2}}}};
        QTest::newRow("page 1 would replace a listed file (through a link): held back, missing")
            << Case{.make =
                        [](Folders& f) {
                            const QString other = f.in + QStringLiteral("/other.tif");
                            const QString link = f.out + QStringLiteral("/a_1.tiff");
                            if (!WriteTiff(other, 1) ||
                                !WriteTiff(f.in + QStringLiteral("/a.tif"), 3) ||
                                !QFile::link(other, link)) {
                                return false;
                            }
                            f.present[link] = ReadAll(other);
                            return true;
                        },
                    .inputs = {QStringLiteral("other.tif"), QStringLiteral("a.tif")},
                    .missing = {{QStringLiteral("other.tif"), {}}, {QStringLiteral("a.tif"), {1}}}};
        const QString longBase(250, u'n');
        QTest::newRow("page names too long for the file system: every page missing")
            << Case{.make = threePages(longBase + QStringLiteral(".tif")),
                    .inputs = {longBase + QStringLiteral(".tif")},
                    .missing = {{longBase + QStringLiteral(".tif"), {1, 2, 3}}}};
        QTest::newRow("a full output folder: every page missing")
            << Case{.make = threePages(QStringLiteral("a.tif")),
                    .inputs = {QStringLiteral("a.tif")},
                    .fullOutput = true,
                    .missing = {{QStringLiteral("a.tif"), {1, 2, 3}}}};
        QTest::newRow("a ~ name: every page missing, for its name")
            << Case{.make = threePages(QStringLiteral("~a.tif")),
                    .inputs = {QStringLiteral("~a.tif")},
                    .missing = {{QStringLiteral("~a.tif"), {1, 2, 3}}}};
        QTest::newRow("a directory beyond the file's end after page 2: page 3 missing") << Case{
            .make = [](Folders& f) { return WriteBrokenChain(f.in + QStringLiteral("/b.tif")); },
            .inputs = {QStringLiteral("b.tif")},
            .missing = {{QStringLiteral("b.tif"), {3}}},
            .pageBeyondChain = true};
        QTest::newRow("every page saved: nothing missing, nothing left out")
            << Case{.make = threePages(QStringLiteral("a.tif")),
                    .inputs = {QStringLiteral("a.tif")},
                    .missing = {{QStringLiteral("a.tif"), {}}}};
        QTest::newRow("a FIFO and a dangling link in a folder: each left out, with its reason")
            << Case{.make =
                        [](Folders& f) {
                            return WriteTiff(f.in + QStringLiteral("/a.tif"), 3) &&
                                   ::mkfifo(QFile::encodeName(f.in + QStringLiteral("/pipe.tif"))
                                                .constData(),
                                            0644) == 0 &&
                                   ::symlink("nowhere.tif",
                                             QFile::encodeName(f.in + QStringLiteral("/gone.tif"))
                                                 .constData()) == 0;
                        },
                    .inputs = {QStringLiteral(".")},
                    .missing = {{QStringLiteral("a.tif"), {}}},
                    .leftOut = {QStringLiteral("gone.tif"), QStringLiteral("pipe.tif")}};
        QTest::newRow("a subfolder the user may not read: left out, with the system's reason")
            << Case{.make =
                        [](Folders& f) {
                            const QString locked = f.in + QStringLiteral("/locked");
                            return WriteTiff(f.in + QStringLiteral("/a.tif"), 3) &&
                                   QDir().mkpath(locked) &&
                                   WriteTiff(locked + QStringLiteral("/b.tif"), 3) &&
                                   ::chmod(QFile::encodeName(locked).constData(), 0700) == 0;
                        },
                    .inputs = {QStringLiteral(".")},
                    .asNobody = true,
                    .missing = {{QStringLiteral("a.tif"), {}}},
                    .leftOut = {QStringLiteral("locked")}};
        QTest::newRow("the output folder inside the folder given: named, and no shortfall")
            << Case{.make = threePages(QStringLiteral("a.tif")),
                    .inputs = {QStringLiteral(".")},
                    .outputInside = true,
                    .missing = {{QStringLiteral("a.tif"), {}}},
                    .leftOut = {QStringLiteral(".")},
                    .exitCode = 0};
    }

    void everyShortfallIsData() {
        QFETCH(Case, row);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Folders f;
        f.in = root.filePath(QStringLiteral("in"));
        f.out =
            row.outputInside ? f.in + QStringLiteral("/out") : root.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(f.in));
        QVERIFY(QDir().mkpath(f.out));
        std::unique_ptr<MountedTmpfs> mount;
        if (row.fullOutput) {
            mount = std::make_unique<MountedTmpfs>(f.out, QStringLiteral("size=64k"));
            if (!mount->mounted()) {
                QSKIP(qPrintable(QStringLiteral("A full output folder needs a small tmpfs, "
                                                "and mounting one was refused: ") +
                                 mount->refusal()));
            }
            QVERIFY2(Fill(f.out), "the tmpfs is full");
        }
        QVERIFY(row.make(f));
        if (row.asNobody) {
            if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr ||
                QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
                QSKIP("A permission refused needs root to become the user nobody (setpriv)");
            }
            for (const QString& folder : {root.path(), f.in, f.out, temp_.path()}) {
                QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
            }
        }
        QList<QByteArray> arguments{"--json", "--output", QFile::encodeName(f.out)};
        for (const QString& option : row.options) arguments.append(option.toUtf8());
        arguments.append("--");
        for (const QString& input : row.inputs)
            arguments.append(QFile::encodeName(f.in + u'/' + input));
        RawStart start;
        start.asNobody = row.asNobody;
        const RawRun run = RunRaw(arguments, temp_.path(), {}, Sink::Pipe, Sink::Pipe, 80, start);
        const QString err = QString::fromUtf8(run.err);
        const QList<QJsonObject> objects = JsonLines(run.out);
        QVERIFY2(!objects.isEmpty() && objects.last().value(u"type").toString() == u"summary",
                 run.out.constData());
        const QJsonObject summary = objects.last();

        // Every object left out, and only those, each with its reason as standard error says it.
        QStringList leftOut;
        int filesShort = 0;
        QSet<QString> filesSeen;
        for (const QJsonObject& object : objects) {
            const QString type = object.value(u"type").toString();
            if (type == u"left_out") {
                const QString path = object.value(u"path").toString();
                const QString reason = object.value(u"reason").toString();
                QVERIFY2(!reason.isEmpty(), qPrintable(path));
                QVERIFY2(err.contains(QStringLiteral("folioshear-cli: ") + LsQuoted(path) +
                                      QStringLiteral(": ") + reason + u'\n'),
                         qPrintable(err));
                leftOut.append(QDir(f.in).relativeFilePath(path));
                if (leftOut.last().isEmpty()) leftOut.last() = u'.';
                continue;
            }
            if (type != u"file") continue;
            const QString input = object.value(u"input").toString();
            const QString name = input.mid(input.lastIndexOf(u'/') + 1);
            filesSeen.insert(name);
            QVERIFY2(row.missing.count(name) == 1, qPrintable(input));
            if (!object.value(u"reason").isNull()) ++filesShort;

            // The page count is the test's own; the pages saved are read in the output folder.
            const int holds = CountPages(input) + (row.pageBeyondChain ? 1 : 0);
            QCOMPARE(object.value(u"pages").toInt(), holds);
            const QString base = name.left(name.lastIndexOf(u'.'));
            QList<int> saved;
            for (const QJsonValue& file : object.value(u"page_files").toArray()) {
                const QString path = file.toString();
                QVERIFY2(QFile::exists(path), qPrintable(path));
                QCOMPARE(CountPages(path), 1);
                const QString page = path.mid(f.out.size() + 1 + base.size() + 1);
                saved.append(page.chopped(5).toInt());
            }
            QList<int> missing;
            for (const QJsonValue& value : object.value(u"missing_pages").toArray()) {
                const QJsonObject group = value.toObject();
                QVERIFY2(!group.value(u"reason").toString().isEmpty(), qPrintable(input));
                // The page libtiff cannot read is told as damaged.
                if (row.pageBeyondChain) QVERIFY(group.value(u"damaged").toBool());
                for (const QJsonValue& page : group.value(u"pages").toArray()) {
                    missing.append(page.toInt());
                    const QString target =
                        f.out + QStringLiteral("/%1_%2.tiff").arg(base).arg(page.toInt());
                    // Not in the output folder: no file of its name, or the one there before.
                    const auto present = f.present.find(target);
                    if (present == f.present.end()) {
                        QVERIFY2(!QFile::exists(target), qPrintable(target));
                    } else {
                        QCOMPARE(ReadAll(target), present->second);
                        // A page kept for a file of its name is told in the same words here
                        // and on standard error.
                        QVERIFY2(err.contains(QStringLiteral("folioshear-cli: ") +
                                              LsQuoted(target) + QStringLiteral(": ") +
                                              group.value(u"reason").toString() + u'\n'),
                                 qPrintable(err));
                    }
                }
            }
            std::sort(missing.begin(), missing.end());
            QCOMPARE(missing, row.missing.at(name));
            QCOMPARE(saved.size() + missing.size(), holds);
            // A file short of pages says why, and standard error names it.
            QCOMPARE(object.value(u"reason").isNull(), missing.isEmpty());
            if (!missing.isEmpty()) QVERIFY2(err.contains(LsQuoted(input) + u':'), qPrintable(err));
        }
        QCOMPARE(filesSeen.size(), qsizetype(row.missing.size()));
        leftOut.sort();
        QCOMPARE(leftOut, row.leftOut);
        QCOMPARE(summary.value(u"left_out").toInt(), int(leftOut.size()));
        QCOMPARE(summary.value(u"files_short").toInt(), filesShort);
        const int status = row.exitCode >= 0                      ? row.exitCode
                           : filesShort > 0 || !leftOut.isEmpty() ? 1
                                                                  : 0;
        QCOMPARE(summary.value(u"exit_status").toInt(), status);
        QCOMPARE(run.exitCode, status);
        if (row.asNobody) QVERIFY(::chmod(QFile::encodeName(temp_.path()).constData(), 0700) == 0);
    }

    // What cannot start says so: a worker thread the system refuses ends the run before it
    // begins, named as such (not as the temporary folder); a lane whose shell cannot start
    // still delivers a sound file whole, copied by the program, and says why the tool did
    // not cut it (never "damaged"). The limit on processes counts a user's threads too; the
    // program runs as a user of its own, so nothing else of the machine's counts against it.
    void startFailuresSaySo_data() {
        QTest::addColumn<int>("processes");  // the limit (prlimit --nproc)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");  // in the note or on standard error
        QTest::newRow("no second thread: the run's worker could not start")
            << 1 << 2
            << QStringLiteral("folioshear-cli: the run's worker thread could not start: ") +
                   QString::fromLocal8Bit(std::strerror(EAGAIN)) + u'\n';
        QTest::newRow("no process for the lane's shell: pages copied whole, and why")
            << 2 << 0 << QStringLiteral("the splitting tool could not be started: ");
    }
    void startFailuresSaySo() {
        QFETCH(int, processes);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
#if defined(__SANITIZE_ADDRESS__)
        QSKIP(
            "Under AddressSanitizer its runtime's own threads count against the limit on "
            "processes, and the program cannot start at all");
#endif
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty())
            QSKIP(
                "A limit on a user's processes needs root to become another user (setpriv) "
                "and prlimit");
        QTemporaryDir root;
        const QString in = root.filePath(QStringLiteral("in"));
        const QString out = root.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
        const QString input = in + QStringLiteral("/a.tif");
        QVERIFY(WriteTiff(input, 3));
        for (const QString& folder : {root.path(), in, out, temp_.path()})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(input).constData(), 0644) == 0);
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), temp_.path());
        cli.setProcessEnvironment(environment);
        // A user no one else is, by number: its count of processes is this run's alone.
        cli.start(
            QStandardPaths::findExecutable(QStringLiteral("setpriv")),
            {QStringLiteral("--reuid=64999"), QStringLiteral("--regid=64999"),
             QStringLiteral("--clear-groups"), QStringLiteral("--"),
             QStandardPaths::findExecutable(QStringLiteral("prlimit")),
             QStringLiteral("--nproc=%1").arg(processes), QStringLiteral("--"),
             QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli"),
             QStringLiteral("--json"), QStringLiteral("-o"), out, QStringLiteral("--"), input});
        QVERIFY(cli.waitForFinished(120000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        const QByteArray stdOut = cli.readAllStandardOutput();
        QVERIFY(::chmod(QFile::encodeName(temp_.path()).constData(), 0700) == 0);
        QCOMPARE(cli.exitCode(), exitCode);
        QVERIFY2(!err.contains(QStringLiteral("TEMP")) && !err.contains(QStringLiteral("damaged")),
                 qPrintable(err));
        if (exitCode == 2) {
            QCOMPARE(err, says);
            QCOMPARE(stdOut, QByteArray());
            QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
            return;
        }
        const QList<QJsonObject> objects = JsonLines(stdOut);
        QVERIFY2(objects.size() == 2, stdOut.constData());
        const QJsonObject file = objects.first();
        QVERIFY(file.value(u"reason").isNull());
        const QJsonArray copied = file.value(u"copied_whole").toArray();
        QVERIFY2(copied.size() == 1, stdOut.constData());
        QVERIFY2(copied[0].toObject().value(u"reason").toString().startsWith(says),
                 stdOut.constData());
        // Every page there, each a page of its own.
        QStringList pages;
        for (int page = 1; page <= 3; ++page) {
            const QString path = out + QStringLiteral("/a_%1.tiff").arg(page);
            QCOMPARE(CountPages(path), 1);
            pages << path;
        }
        QCOMPARE(file.value(u"page_files").toVariant().toStringList(), pages);
    }

    // A tag numbered 0 (GPS VersionID) is a tag like any other: its number and its name; a
    // note on the tags as a whole is told apart by a field of its own.
    void tagZeroIsATag() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("out.jsonl"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        {
            cli::Channel out(fd);
            const int null = ::open("/dev/null", O_WRONLY);
            cli::Channel err(null);
            const QStringList inputs{QStringLiteral("/in/a.tif")};
            const QStringList refusals{QString()};
            cli::ReportOptions options;
            options.json = true;
            cli::ResultPrinter printer(out, err, inputs, refusals, options);
            FileOutcome outcome;
            outcome.path = inputs.first();
            outcome.holds = 1;
            outcome.saved = 1;
            outcome.tags = {
                tiff::TagNotKept{tiff::DirKind::Gps, 0, QString()},
                tiff::TagNotKept{tiff::DirKind::Main, 0,
                                 QStringLiteral("the tags the tool dropped: why"), true}};
            printer.FileFinished(outcome);
            ::close(null);
        }
        ::close(fd);
        const QList<QJsonObject> objects = JsonLines(ReadAll(path));
        QCOMPARE(objects.size(), 1);
        const QJsonArray tags = objects.first().value(u"tags_not_kept").toArray();
        QCOMPARE(tags.size(), 2);
        const QJsonObject gps = tags[0].toObject();
        QCOMPARE(gps.value(u"directory").toString(), QStringLiteral("gps"));
        QCOMPARE(gps.value(u"number").toInt(-1), 0);
        QCOMPARE(gps.value(u"name").toString(), tiff::TagName(tiff::DirKind::Gps, 0));
        QVERIFY(!gps.value(u"name").toString().isEmpty());
        QCOMPARE(gps.value(u"note").toBool(true), false);
        const QJsonObject note = tags[1].toObject();
        QCOMPARE(note.value(u"note").toBool(false), true);
        QVERIFY(note.value(u"number").isNull());
        QCOMPARE(note.value(u"reason").toString(),
                 QStringLiteral("the tags the tool dropped: why"));
    }
};

QTEST_GUILESS_MAIN(CliJsonTest)
#include "test_cli_json.moc"
