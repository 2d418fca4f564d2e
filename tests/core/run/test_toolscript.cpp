/*
 * Tests the staging of the split tool into private run folders, the shell script text built for
 * each tool call, and the ways that script is run. It covers a one-off run through RunAndWait and
 * a long-lived LaneShell that runs a fresh script per file, including cancel and process death.
 * Each test builds a RunFolder, stages the tool, writes an input and a marker into slot 1, runs
 * the script and compares the slot's entries with an exact list. The file helpers are plain checks
 * on /proc and stat. After every test, cleanup() requires the shared temp folder to be empty
 * again, so each test must remove whatever it leaves outside a RunFolder.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <climits>
#include <optional>

#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/run/childprocess.h"
#include "core/run/runfolder.h"
#include "core/run/toolscript.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// Writes a script file for RunAndWait.
void WriteScript(const QString& path, const QString& body) {
    QFile file(path);
    // A failed open stops the calling test through QVERIFY; the file is truncated, so rewriting a
    // script replaces its whole body.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(body.toUtf8());
}

// Whether a process still runs (a zombie counts as ended).
bool IsRunning(qint64 pid) {
    // A missing stat file means the process is gone, so false is returned.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the last ')' and one blank, because the command name in parentheses
    // may itself hold ')' or blanks; for "1234 (sh) S ..." the ')' sits at index 8 and the state
    // 'S' at index 10.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The files of one slot, as the run names them.
struct SlotFiles {
    QString folder;
    QString input;  // the input subfolder
    QString script;
    QString marker;
    QString log;
};
// Always uses slot 1 and creates its input subfolder; the other paths are only named here, not
// created.
SlotFiles Slot(RunFolder& run) {
    SlotFiles files;
    files.folder = run.SlotFolder(1);
    files.input = files.folder + QStringLiteral("/input");
    QDir().mkpath(files.input);
    files.script = files.folder + QStringLiteral("/tiffsplit.sh");
    files.marker = files.folder + QStringLiteral("/tiff_to_jpg_quorvane.tmp");
    files.log = files.folder + QStringLiteral("/tiffsplit.log");
    return files;
}

ToolCall CallFor(const RunFolder& run, const SlotFiles& slot, const QString& input,
                 const QString& prefix) {
    ToolCall call;
    call.toolPath = run.ToolPath();
    call.inputPath = input;
    call.prefix = prefix;
    call.logPath = slot.log;
    call.markerPath = slot.marker;
    // The 300 here is what the expected script text checks as "-M 300".
    call.memoryLimitMiB = 300;
    // FindLifeTie may return an empty path, in which case the script starts the tool directly.
    call.lifeTie = FindLifeTie();
    return call;
}

int Mode(const QString& path) {
    struct stat info;
    // Returns -1 when stat fails, otherwise the permission bits with setuid, setgid and sticky; a
    // directory with st_mode 040700 gives 0700.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

}  // namespace

class RunnerTest : public QObject {
    Q_OBJECT

  private:
    // Supplies the temp folder in which run folders are created; Begin returns a text naming what
    // is missing, empty when the suite can run.
    ToolTestFolder temp_;

  private slots:
    void initTestCase() {
        const QString missing = temp_.Begin();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    void cleanupTestCase() { temp_.End(); }
    // Qt Test calls this after each test function, including data-driven rows.
    void cleanup() {
        // Every run folder is gone once its owner has ended.
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    void runFolderIsPrivateAndGoesAway() {
        QString first;
        {
            RunFolder a;
            RunFolder b;
            first = a.path();
            QCOMPARE(QFileInfo(a.path()).absolutePath(), temp_.path());
            QVERIFY(a.path() != b.path());
            // Both the run folder and its slot folders must be owner-only.
            QCOMPARE(Mode(a.path()), 0700);
            QCOMPARE(Mode(a.SlotFolder(2)), 0700);
            QCOMPARE(FolderOfPath(a.SlotFolder(2)), a.path() + u'/');
            a.StageToolFiles();
            // Staging copies the tool byte for byte and keeps it executable.
            QCOMPARE(Sha256(a.ToolPath()), Sha256(FindSplitTool()));
            QVERIFY(QFileInfo(a.ToolPath()).isExecutable());
            // A stray file left in a slot must not stop the whole folder from going away at scope
            // end, even after RemoveToolFiles.
            WriteTextToFile(QStringLiteral("left behind"), a.SlotFolder(2) + QStringLiteral("/x"));
            a.RemoveToolFiles();
            QVERIFY(!PathExists(a.ToolPath()));
        }
        QVERIFY(!PathExists(first));
    }

    void runFolderFallsBackToSystemTemp_data() {
        QTest::addColumn<bool>("set");
        QTest::newRow("TEMP empty") << true;
        QTest::newRow("TEMP unset") << false;
    }
    void runFolderFallsBackToSystemTemp() {
        QFETCH(bool, set);
        // An empty optional value unsets TEMP; an empty byte array sets it to the empty string;
        // both must fall back to QDir::tempPath.
        const ScopedEnvironment temp("TEMP",
                                     set ? std::optional<QByteArray>(QByteArray()) : std::nullopt);
        QCOMPARE(TempFolder(), QDir::tempPath());
        RunFolder folder;
        QCOMPARE(QFileInfo(folder.path()).absolutePath(), QDir(QDir::tempPath()).absolutePath());
    }

    void stagingWithoutToolFaults() {
        QTemporaryDir empty;
        // A PATH holding only an empty folder makes the tool impossible to find.
        const ScopedEnvironment path("PATH", QFile::encodeName(empty.path()));
        RunFolder folder;
        try {
            folder.StageToolFiles();
            QFAIL("no fault without the tool");
        } catch (const Fault& fault) {
            QCOMPARE(fault.description(), kToolMissingText);
        }
        // A failed staging must leave no partial tool file behind.
        QVERIFY(!PathExists(folder.ToolPath()));
    }

    // The script runs the tool on the scratch copy, keeps its error lines in the log and
    // hands on the tool's own exit status after removing the marker.
    void splitsThroughTheTool_data() {
        QTest::addColumn<bool>("tiff");
        QTest::newRow("a TIFF file gives its pages, status 0") << true;
        QTest::newRow("not a TIFF file: the tool's status and error survive") << false;
    }
    void splitsThroughTheTool() {
        QFETCH(bool, tiff);
        RunFolder folder;
        folder.StageToolFiles();
        const SlotFiles slot = Slot(folder);
        const QString input = slot.input + QStringLiteral("/scan.tif");
        QVERIFY(tiff ? WriteTiff(input, 3) : WriteNotTiff(input));
        const ToolCall call = CallFor(folder, slot, input, QStringLiteral("scan"));
        WriteTextToFile(ToolScriptText(call), slot.script);
        // The marker exists before the run; the script's last step removes it.
        WriteTextToFile(QStringLiteral("Folioshear"), slot.marker);

        int showMode = showmode::kHide;
        // The working directory is the slot folder, so the tool writes its pages beside the
        // script.
        const int status = RunAndWait(slot.script, showMode, slot.folder);
        QVERIFY(WaitForMarker(slot.marker));
        QVERIFY(!PathExists(slot.marker));

        // The input file stays in place, and only the log and script join it; any extra file fails
        // the comparison.
        QStringList expected = {QStringLiteral("input"), QStringLiteral("input/scan.tif"),
                                QStringLiteral("tiffsplit.log"), QStringLiteral("tiffsplit.sh")};
        if (tiff) {
            QCOMPARE(status, 0);
            QCOMPARE(ReadAll(slot.log), QByteArray());
            const QDir dir(slot.folder);
            // Pages are named from the prefix with a three-letter suffix: three pages give aaa,
            // aab and aac.
            for (const char* page : {"scanaaa.tif", "scanaab.tif", "scanaac.tif"}) {
                QCOMPARE(CountPages(dir.filePath(QString::fromLatin1(page))), 1);
                expected.append(QString::fromLatin1(page));
            }
        } else {
            QVERIFY(status != 0);
            QVERIFY2(ReadAll(slot.log).contains("Not a TIFF"), ReadAll(slot.log).constData());
        }
        expected.sort();
        QCOMPARE(EntriesBelow(slot.folder), expected);

        // The exact script: every path single-quoted, the tool's stderr sent to the log, its
        // status saved in s before rm so that rm's own status cannot replace it, then exit with s.
        QByteArray script = "'" + QFile::encodeName(call.lifeTie) + "' --pdeathsig KILL -- '" +
                            QFile::encodeName(folder.ToolPath()) + "' -M 300 -- '" +
                            QFile::encodeName(input) + "' 'scan' 2>'" +
                            QFile::encodeName(slot.log) + "'; s=$?\nrm -f -- '" +
                            QFile::encodeName(slot.marker) + "'; exit $s\n";
        // Without a life-tie helper the line starts with the tool itself.
        if (call.lifeTie.isEmpty()) script.replace("'' --pdeathsig KILL -- ", "");
        QCOMPARE(ReadAll(slot.script), script);
    }

    // The lane's shell runs every file's script in turn: one shell for all files, the script
    // read afresh each time, the tool's pages and its status as they come from the tool, and
    // the marker removed by the script.
    void laneShellRunsEachFilesScript() {
        RunFolder folder;
        folder.StageToolFiles();
        const SlotFiles slot = Slot(folder);
        struct File {
            QString base;
            int pages;  // 0: not a TIFF file
        };
        const File files[] = {{QStringLiteral("first"), 3},
                              {QStringLiteral("not a tiff"), 0},
                              {QStringLiteral("it's $(touch CANARY)"), 2}};
        std::unique_ptr<LaneShell> shell;
        qint64 shellPid = 0;
        for (const File& file : files) {
            const QString input = slot.input + u'/' + file.base + QStringLiteral(".tif");
            QVERIFY(file.pages > 0 ? WriteTiff(input, file.pages) : WriteNotTiff(input));
            ToolCall call = CallFor(folder, slot, input, file.base);
            // With no life tie, the script line starts the tool directly.
            call.lifeTie.clear();  // the lane's shell ties the tool's life
            QFile::remove(slot.script);
            WriteTextToFile(ToolScriptText(call), slot.script);
            WriteTextToFile(QStringLiteral("Folioshear"), slot.marker);
            if (!shell) {
                shell = LaneShell::Start(slot.script);
                QVERIFY(shell);
                shellPid = shell->processId();
                QVERIFY(shellPid > 0);
            }
            QSignalSpy ended(shell.get(), &LaneShell::ended);
            QVERIFY(shell->Run());
            // Run returns false while a script is still running, without a second ended signal.
            QVERIFY2(!shell->Run(), "a second script while the first runs is refused");
            QVERIFY(ended.wait(20000));
            QCOMPARE(ended.size(), 1);
            // The script's exit status is the first argument of the ended signal.
            const int status = ended.first().first().toInt();

            QCOMPARE(shell->processId(), shellPid);
            QVERIFY2(IsRunning(shellPid), "the script's exit ends the script, not the shell");
            QVERIFY2(!PathExists(slot.marker), "the script removes the marker");
            QStringList expected = {
                QStringLiteral("input"), QStringLiteral("input/") + QFileInfo(input).fileName(),
                QStringLiteral("tiffsplit.log"), QStringLiteral("tiffsplit.sh")};
            if (file.pages > 0) {
                QCOMPARE(status, 0);
                for (int i = 0; i < file.pages; ++i) {
                    // The letter runs from 'a' upward: page i=2 of "first" is "firstaac.tif".
                    const QString page =
                        file.base + QStringLiteral("aa") + QChar(u'a' + i) + QStringLiteral(".tif");
                    QCOMPARE(CountPages(slot.folder + u'/' + page), 1);
                    expected.append(page);
                }
            } else {
                // For a non-TIFF input the tool's status is expected to be exactly 1 here.
                QCOMPARE(status, 1);
                QVERIFY2(ReadAll(slot.log).contains("Not a TIFF"), ReadAll(slot.log).constData());
            }
            expected.sort();
            QCOMPARE(EntriesBelow(slot.folder), expected);
            QVERIFY(!QFile::exists(slot.folder + QStringLiteral("/CANARY")));
            // The lane is emptied for the next file, as the run does.
            for (const QString& entry : expected) {
                if (entry != u"input" && entry != u"tiffsplit.sh") {
                    QVERIFY(QFile::remove(slot.folder + u'/' + entry));
                }
            }
        }
        shell->Close();
        // Close must end the shell's process within five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!IsRunning(shellPid), 5000);
    }

    // Where bash's loadable rm is installed, the lane's shell removes the marker itself: an
    // rm program first on the PATH, which would note its call, is never started, and the
    // marker is gone all the same.
    void markerGoesWithoutAProcess() {
        if (!QFile::exists(QStringLiteral("/usr/lib/bash/rm")) ||
            !QFile::exists(QStringLiteral("/bin/bash"))) {
            // Without both files the test cannot tell a builtin rm from a started one.
            QSKIP("bash's loadable rm (bash-builtins) is not installed: the lane's shell is sh");
        }
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString noted = dir.filePath(QStringLiteral("rm-was-started"));
        // The fake rm first creates the noted file, then hands on to the real rm, so the marker
        // would still go if it were started.
        WriteScript(bin + QStringLiteral("/rm"), QStringLiteral("#!/bin/sh\n: > ") +
                                                     ShellQuote(noted) +
                                                     QStringLiteral("\nexec /bin/rm \"$@\"\n"));
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/rm"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString marker = dir.filePath(QStringLiteral("marker"));
        WriteScript(marker, QStringLiteral("Folioshear\n"));
        ToolCall call;
        // /bin/true ignores its arguments and exits 0, so only the marker's removal is under test;
        // logPath and lifeTie stay empty.
        call.toolPath = QStringLiteral("/bin/true");
        call.inputPath = dir.filePath(QStringLiteral("in.tif"));
        call.prefix = QStringLiteral("page");
        call.markerPath = marker;
        const QString script = dir.filePath(QStringLiteral("tiffsplit.sh"));
        WriteScript(script, ToolScriptText(call) + u'\n');
        const QByteArray path = qgetenv("PATH");
        // The changed PATH is in force only while the shell starts, so the shell inherits it, and
        // then it is restored for the rest of the test process.
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        std::unique_ptr<LaneShell> shell = LaneShell::Start(script);
        qputenv("PATH", path);
        QVERIFY(shell);
        QSignalSpy ended(shell.get(), &LaneShell::ended);
        QVERIFY(shell->Run());
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toInt(), 0);
        QVERIFY(!QFile::exists(marker));
        QVERIFY2(!QFile::exists(noted), "the marker's removal started a process");
        shell->Close();
    }

    // A script that ends the shell's own process leaves the lane without a shell: the run
    // hears of it as a script that did not end by itself.
    void laneShellThatDiesReportsIt() {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("tiffsplit.sh"));
        // $$ is the shell's own process, so the script kills the lane's shell, not a child.
        WriteScript(script, QStringLiteral("kill -KILL $$\n"));
        std::unique_ptr<LaneShell> shell = LaneShell::Start(script);
        QVERIFY(shell);
        QSignalSpy ended(shell.get(), &LaneShell::ended);
        QVERIFY(shell->Run());
        QVERIFY(ended.wait(10000));
        // A shell that dies reports -1 rather than an exit status, and afterwards refuses any
        // further Run.
        QCOMPARE(ended.first().first().toInt(), -1);
        QVERIFY(!shell->Run());
    }

    // A run folder left by a dead run is removed by the next run; a live run's folder, and
    // anything that merely looks like one, are never touched.
    void deadRunFoldersGo() {
        QString dead;
        {
            RunFolder live;
            // What a killed run leaves: the folder with its lock file, nobody holding it.
            dead = temp_.filePath(QStringLiteral("folioshear-dead01"));
            QVERIFY(QDir().mkpath(dead + QStringLiteral("/1/input")));
            QFile lock(dead + QStringLiteral("/.folioshear-run"));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("folioshear run folder\n");
            lock.close();
            QVERIFY(WriteTiff(dead + QStringLiteral("/1/scanaaa.tif"), 1));
            // Look-alikes: no lock file; a lock file of other content; a link.
            const QString bare = temp_.filePath(QStringLiteral("folioshear-bare01"));
            const QString other = temp_.filePath(QStringLiteral("folioshear-othr01"));
            QVERIFY(QDir().mkpath(bare));
            QVERIFY(QDir().mkpath(other));
            QFile foreign(other + QStringLiteral("/.folioshear-run"));
            QVERIFY(foreign.open(QIODevice::WriteOnly));
            foreign.write("someone else's\n");
            foreign.close();
            const QString link = temp_.filePath(QStringLiteral("folioshear-link01"));
            // The link points at the dead folder, yet as a link it must survive.
            QVERIFY(QFile::link(dead, link));

            // Only the dead folder is counted and removed.
            QCOMPARE(RunFolder::RemoveDeadRunFolders(temp_.path()), 1);
            QVERIFY(!PathExists(dead));
            QVERIFY(IsFolder(live.path()));
            QVERIFY(IsFolder(bare));
            QCOMPARE(ReadAll(other + QStringLiteral("/.folioshear-run")), "someone else's\n");
            QVERIFY(QFileInfo(link).isSymLink());
            // The look-alikes are removed by hand so that cleanup() finds the temp folder empty.
            QVERIFY(QDir(bare).removeRecursively());
            QVERIFY(QDir(other).removeRecursively());
            QVERIFY(QFile::remove(link));
        }
    }

    void showModeIsClamped_data() {
        QTest::addColumn<int>("showMode");
        QTest::addColumn<int>("expected");
        for (int mode = 0; mode <= 6; ++mode) {
            // Modes 0 through 6 are kept as given.
            QTest::addRow("%d unchanged", mode) << mode << mode;
        }
        QTest::newRow("7 becomes 6") << 7 << 6;
        QTest::newRow("-1 becomes 6") << -1 << 6;
        QTest::newRow("lowest int becomes 6") << INT_MIN << 6;
    }
    void showModeIsClamped() {
        QFETCH(int, showMode);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("exit.sh"));
        WriteScript(script, QStringLiteral("exit 3\n"));
        // RunAndWait returns the script's exit status and writes the clamped mode back through its
        // reference argument.
        QCOMPARE(RunAndWait(script, showMode, dir.path()), 3);
        QCOMPARE(showMode, expected);
    }

    void missingScriptReturnsAtOnce() {
        QTemporaryDir dir;
        bool eventsRan = false;
        // The timer goes with the test: one left pending would write to this frame later.
        QObject scope;
        // A zero-delay timer fires only if an event loop runs, so eventsRan shows whether
        // RunAndWait waited with one.
        QTimer::singleShot(0, &scope, [&] { eventsRan = true; });
        int showMode = showmode::kHide;
        QCOMPARE(RunAndWait(dir.filePath(QStringLiteral("missing.sh")), showMode, dir.path()),
                 53 + kObjectErrorBase);
        // Pins the sum to a fixed value, so this is -2147221504 plus 53; any change to
        // kObjectErrorBase fails here.
        QCOMPARE(53 + kObjectErrorBase, -2147221451);
        QVERIFY2(!eventsRan, "nothing started, so nothing is waited for");
    }

    void waitKeepsEventsFlowing() {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("slow.sh"));
        // The sleep keeps the wait going long enough for the zero-delay timer to fire during it.
        WriteScript(script, QStringLiteral("sleep 0.3\n"));
        bool eventsRan = false;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] { eventsRan = true; });
        int showMode = showmode::kHide;
        QCOMPARE(RunAndWait(script, showMode, dir.path()), 0);
        QVERIFY(eventsRan);
    }

    void cancelStopsEveryProcessOfTheScript() {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("hang.sh"));
        const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
        // The script starts a background sleep, writes its process id to child.pid in the working
        // directory and waits for it.
        WriteScript(script, QStringLiteral("sleep 300 &\necho $! > child.pid\nwait\n"));
        CancelToken control;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Cancel is requested only once the child's process id is on disk, so the test can
            // find the child afterwards.
            if (!ReadAll(pidFile).trimmed().isEmpty()) control.Cancel();
        });
        poll.start(10);
        int showMode = showmode::kHide;
        RunAndWait(script, showMode, dir.path(), &control);
        QVERIFY(control.cancelled());
        const qint64 child = ReadAll(pidFile).trimmed().toLongLong();
        QVERIFY(child > 0);
        // Cancel must stop the backgrounded child as well, not only the shell, within five
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!IsRunning(child), 5000);
    }

    // Names that a shell would read as commands, quotes, separators or options all reach the
    // tool as plain text: the pages carry the whole name and no payload runs.
    void hostileNames_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("command substitution") << QStringLiteral("$(touch CANARY)");
        QTest::newRow("backquotes") << QStringLiteral("`touch CANARY`");
        QTest::newRow("single quotes") << QStringLiteral("it's '$(touch CANARY)'");
        QTest::newRow("double quotes") << QStringLiteral("say \"$(touch CANARY)\"");
        QTest::newRow("semicolon") << QStringLiteral("a;touch CANARY");
        QTest::newRow("ampersand") << QStringLiteral("a&touch CANARY&");
        QTest::newRow("pipe") << QStringLiteral("a|touch CANARY");
        QTest::newRow("blanks") << QStringLiteral("two  blanks ");
        QTest::newRow("tab") << QStringLiteral("a\ttab");
        QTest::newRow("newline") << QStringLiteral("a\ntouch CANARY");
        QTest::newRow("percent") << QStringLiteral("100%d%s%%");
        QTest::newRow("variable") << QStringLiteral("$HOME${PATH}");
        QTest::newRow("glob") << QStringLiteral("*");
        QTest::newRow("leading dash option") << QStringLiteral("-M");
        QTest::newRow("double dash") << QStringLiteral("--");
    }
    void hostileNames() {
        QFETCH(QString, base);
        RunFolder folder;
        folder.StageToolFiles();
        const SlotFiles slot = Slot(folder);
        const QString name = base + QStringLiteral(".tif");
        const QString input = slot.input + u'/' + name;
        QVERIFY(WriteTiff(input, 2));
        // The hostile name is used both as the input file name and as the page prefix.
        WriteTextToFile(ToolScriptText(CallFor(folder, slot, input, base)), slot.script);
        WriteTextToFile(QStringLiteral("Folioshear"), slot.marker);

        int showMode = showmode::kHide;
        QCOMPARE(RunAndWait(slot.script, showMode, slot.folder), 0);
        QVERIFY(WaitForMarker(slot.marker));

        // Exactly the two pages appear beside the script: no canary, no stray file.
        QStringList expected = {QStringLiteral("input"),          QStringLiteral("input/") + name,
                                base + QStringLiteral("aaa.tif"), base + QStringLiteral("aab.tif"),
                                QStringLiteral("tiffsplit.log"),  QStringLiteral("tiffsplit.sh")};
        expected.sort();
        // Any CANARY file or misread split would add or alter an entry and fail this comparison.
        QCOMPARE(EntriesBelow(slot.folder), expected);
        QCOMPARE(CountPages(slot.folder + u'/' + base + QStringLiteral("aab.tif")), 1);
        // The relative path checks the test process's own working directory as well, where a
        // payload run from elsewhere would land.
        QVERIFY(!QFile::exists(QStringLiteral("CANARY")));
    }
};

// Runs the suite under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is defined in this file.
QTEST_GUILESS_MAIN(RunnerTest)
#include "test_toolscript.moc"
