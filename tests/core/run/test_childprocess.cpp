/*
 * Tests how a file is opened as a child process. ShellOpen applies show-mode rules and refuses
 * missing files, folders, missing directories and unknown verbs with a code and a ShellFailure;
 * otherwise it starts the file, and scripts run in the given directory. ShellFailureFor and
 * ShellCodeForErrno are checked as tables that map errno values to codes and codes to numbers and
 * descriptions. The last slot starts this same test program again in a host mode, handled in main,
 * where it runs a script through LaneShell; the slot then kills the host and checks that the
 * script's tool dies too.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "core/run/childprocess.h"
#include "support/tifffixture.h"

using namespace folioshear;
using folioshear::test::ReadAll;

namespace {

// The test program runs again as the program whose lane's shell is killed with it.
constexpr char kHostArgument[] = "--host-lane-shell";

// Whether a process still runs (a zombie counts as ended).
bool Runs(qint64 pid) {
    // Reads the kernel's per-process stat line, which has the form "pid (name) state ..."; a
    // process that is gone has no such file and counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The name may itself hold parentheses, so the last ')' is taken; the state letter then sits
    // two characters on, after a space: in "42 (sleep) S" it is 'S'.
    const qsizetype close = text.lastIndexOf(')');
    // A line too short to hold the state counts as ended, as does the zombie state 'Z'.
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The description expected for each code in failureTable that has no text of its own.
const QString kDefaultText =
    QStringLiteral("An error occurred occurred whilst trying to open or print the selected file.");

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT

  private slots:
    void showModeRules_data() {
        // Columns: the file path inside a temporary folder, the show mode asked for, the
        // parameters, the working directory, and the show mode ShellOpen must report.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("showMode");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<int>("expected");
        const QString p = QStringLiteral("p");
        const QString d = QStringLiteral("/tmp");
        QTest::newRow("no rule applies") << QStringLiteral("/x/run.sh") << 3 << p << d << 3;
        // A '.exe' anywhere in the path, in folder names too and in any case, turns the show mode
        // to 0 when a parameter or a directory is given.
        QTest::newRow(".exe in a folder name hides")
            << QStringLiteral("/x/tools.exe/run.sh") << 3 << p << d << 0;
        QTest::newRow(".ExE in any case hides")
            << QStringLiteral("/x/Tools.ExE.d/run.sh") << 4 << p << QString() << 0;
        QTest::newRow(".EXE as extension hides")
            << QStringLiteral("/x/RUN.EXE") << 2 << QString() << d << 0;
        QTest::newRow("exe without its dot counts not")
            << QStringLiteral("/x/toolsexe/run.sh") << 3 << p << d << 3;
        // With both parameters and directory empty the mode becomes 1, and this wins over the .exe
        // rule; either one alone leaves the mode as asked.
        QTest::newRow("parameters and directory empty: normal")
            << QStringLiteral("/x/run.sh") << 6 << QString() << QString() << 1;
        QTest::newRow("both empty overrides .exe")
            << QStringLiteral("/x/run.exe") << 6 << QString() << QString() << 1;
        QTest::newRow("only parameters given")
            << QStringLiteral("/x/run.sh") << 6 << p << QString() << 6;
        QTest::newRow("only directory given")
            << QStringLiteral("/x/run.sh") << 6 << QString() << d << 6;
    }
    void showModeRules() {
        QFETCH(QString, file);
        QFETCH(int, showMode);
        QFETCH(QString, parameters);
        QFETCH(QString, directory);
        QFETCH(int, expected);
        // The paths begin with '/', so appending them places them inside the temporary folder.
        QTemporaryDir dir;
        // The files do not exist: the rules apply before anything is started.
        const ShellOpenResult result =
            ShellOpen(dir.path() + file, showMode, parameters, directory, QStringLiteral("open"));
        QCOMPARE(result.showMode, expected);
        // No process is started, yet the show mode is still reported.
        QVERIFY(!result.process);
    }

    void failureTable_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("description");
        // Adds one row: a name, the code, the expected number and the expected description, which
        // is left empty when any non-empty text is enough.
        const auto row = [](const char* name, int code, int number, const QString& text) {
            QTest::newRow(name) << code << number << text;
        };
        const QString memory = QStringLiteral("Out of memory");
        row("0 out of memory", 0, 7, memory);
        row("8 out of memory", 8, 7, memory);
        row("2 file not found", 2, 53, QStringLiteral("File not found"));
        row("3 path not found", 3, 76, QStringLiteral("Path not found"));
        row("5 access error", 5, 75, QStringLiteral("Path/file access error"));
        row("11 invalid executable", 11, -2147220445,
            QStringLiteral("The executable file is invalid or corrupt"));
        row("26 sharing violation", 26, 75, QStringLiteral("A sharing violation occurred."));
        row("27 no valid association", 27, -2147220429,
            QStringLiteral("This file type does not have a valid file association."));
        // Codes 28 to 30 have no fixed text here; the check below only asks for some description.
        row("28 time out", 28, 286, QString());
        row("29 transaction failed", 29, 285, QString());
        row("30 application busy", 30, 285, QString());
        row("31 no association", 31, -2147220425,
            QStringLiteral("No application is associated with this file type."));
        row("32 library missing", 32, 48,
            QStringLiteral("The specified dynamic-link library was not found."));
        // Codes without a case of their own each get their own number but share the default text.
        row("1 default", 1, -2147220455, kDefaultText);
        row("4 default", 4, -2147220452, kDefaultText);
        row("6 default", 6, -2147220450, kDefaultText);
        row("7 default", 7, -2147220449, kDefaultText);
        row("9 default", 9, -2147220447, kDefaultText);
        row("10 default", 10, -2147220446, kDefaultText);
        row("12 default", 12, -2147220444, kDefaultText);
        row("25 default", 25, -2147220431, kDefaultText);
    }
    void failureTable() {
        QFETCH(int, code);
        QFETCH(int, number);
        QFETCH(QString, description);
        const ShellFailure failure = ShellFailureFor(code);
        QCOMPARE(failure.number, number);
        if (description.isEmpty()) {
            QVERIFY(!failure.description.isEmpty());
        } else {
            QCOMPARE(failure.description, description);
        }
        // The source is the running program's base name followed by ".GShell", so it follows the
        // executable's name.
        QCOMPARE(failure.source,
                 QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                     QStringLiteral(".GShell"));
    }

    void errnoCodes_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        // Each errno maps to a code of the failure table: ENOENT to 2 (file not found), and EACCES
        // and EPERM both to 5; values without a mapping, such as EIO, give 0.
        QTest::newRow("ENOENT") << ENOENT << 2;
        QTest::newRow("EACCES") << EACCES << 5;
        QTest::newRow("EPERM") << EPERM << 5;
        QTest::newRow("ENOMEM") << ENOMEM << 8;
        QTest::newRow("ENOEXEC") << ENOEXEC << 11;
        QTest::newRow("EIO") << EIO << 0;
        QTest::newRow("ENOTDIR") << ENOTDIR << 0;
    }
    void errnoCodes() {
        QFETCH(int, error);
        QFETCH(int, code);
        QCOMPARE(ShellCodeForErrno(error), code);
    }

    void refusedOpens_data() {
        QTest::addColumn<QString>("file");  // relative to a temporary folder holding run.sh
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("number");
        // Each refusal gives a code from the failure table together with its number; for example,
        // a missing file gives 2 with 53, as in failureTable.
        QTest::newRow("missing file")
            << QStringLiteral("missing.sh") << QString() << QStringLiteral("open") << 2 << 53;
        QTest::newRow("file in a missing folder")
            << QStringLiteral("no/run.sh") << QString() << QStringLiteral("open") << 2 << 53;
        QTest::newRow("empty file name")
            << QString() << QString() << QStringLiteral("open") << 2 << 53;
        // '.' names the temporary folder itself, which is refused as an access error, code 5.
        QTest::newRow("a folder") << QStringLiteral(".") << QString() << QStringLiteral("open") << 5
                                  << 75;
        QTest::newRow("missing directory") << QStringLiteral("run.sh") << QStringLiteral("no")
                                           << QStringLiteral("open") << 3 << 76;
        // An existing script opened with the verb 'print' is refused with code 31.
        QTest::newRow("unknown verb") << QStringLiteral("run.sh") << QString()
                                      << QStringLiteral("print") << 31 << -2147220425;
    }
    void refusedOpens() {
        QFETCH(QString, file);
        QFETCH(QString, directory);
        QFETCH(QString, verb);
        QFETCH(int, code);
        QFETCH(int, number);
        QTemporaryDir dir;
        // run.sh would create 'started' if it ever ran; the last check proves that none of the
        // refused opens started it.
        QFile script(dir.filePath(QStringLiteral("run.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("touch started\n");
        script.close();
        // An empty file column stays an empty path rather than becoming the temporary folder's
        // path, and the same holds for an empty directory.
        const QString path = file.isEmpty() ? QString() : dir.filePath(file);
        const QString folder = directory.isEmpty() ? QString() : dir.filePath(directory);
        const ShellOpenResult result = ShellOpen(path, 1, QString(), folder, verb);
        QCOMPARE(result.code, code);
        QVERIFY(!result.process);
        QVERIFY(result.failure.has_value());
        QCOMPARE(result.failure->number, number);
        QVERIFY(result.failure->source.endsWith(QStringLiteral(".GShell")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("started"))));
    }

    // A script runs with /bin/sh (no execute bit needed) in the directory; the parameters
    // reach it as separate arguments and never pass through a shell.
    void runsScriptInDirectoryWithSeparateArguments() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
        const QString script = dir.filePath(QStringLiteral("run.sh"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script writes its working directory, then each argument in brackets, one per line,
        // so that word splitting and quoting show in out.txt.
        file.write("pwd > out.txt\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> out.txt; done\n");
        file.close();
        // Parameters split at spaces, with double quotes grouping words; '$(touch canary)' and
        // ';x' must arrive as literal text, and a shell reading them would have created canary.
        const ShellOpenResult result =
            ShellOpen(script, 0, QStringLiteral("one \"two words\" $(touch canary) ;x"),
                      dir.filePath(QStringLiteral("work")), QString());
        // Success shows as a code above 32, together with no failure and a started process.
        QVERIFY(result.code > 32);
        QVERIFY(!result.failure);
        QVERIFY(result.process);
        // Waits with no timeout; the script ends on its own.
        QVERIFY(result.process->waitForFinished(-1));
        QCOMPARE(result.process->exitCode(), 0);
        const QString work = dir.filePath(QStringLiteral("work"));
        // The directory line is compared against the canonical path of work, not against the path
        // built from the temporary folder.
        QCOMPARE(QString::fromUtf8(ReadAll(work + QStringLiteral("/out.txt"))),
                 QDir(work).canonicalPath() +
                     QStringLiteral("\n[one]\n[two words]\n[$(touch]\n[canary)]\n[;x]\n"));
        QVERIFY(!QFile::exists(work + QStringLiteral("/canary")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("canary"))));
    }

    // No process a script starts outlives the program, also when the program is killed
    // outright, and also a tool that ignores SIGTERM: a program (this test run again as a
    // host) starts a lane's shell whose script starts such a tool, and is killed with
    // SIGKILL while the tool runs.
    void laneShellGroupDiesWithTheProgram() {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("tiffsplit.sh"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The inner shell ignores TERM, HUP and INT, writes its pid and execs sleep, so the pid in
        // tool.pid is the sleeping tool; the outer script would remove 'marker' and pass on the
        // exit status if the tool ever ended.
        file.write(
            "sh -c 'trap \"\" TERM HUP INT; echo $$ > tool.pid; exec sleep 300'; s=$?\n"
            "rm -f -- marker; exit $s\n");
        file.close();
        QProcess host;
        // This test binary is started again with the host argument and the script, so main takes
        // the host path.
        host.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(kHostArgument), script});
        QVERIFY(host.waitForStarted());
        const QString pidFile = dir.filePath(QStringLiteral("tool.pid"));
        // The pid file is only read once it ends with a newline, so a half-written number is never
        // taken; the wait allows ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(pidFile).endsWith('\n'), 10000);
        const qint64 tool = ReadAll(pidFile).trimmed().toLongLong();
        QVERIFY(tool > 0);
        // Kills the tool when the slot ends, so a failed check leaves no sleep running.
        const auto reap = qScopeGuard([tool] { ::kill(pid_t(tool), SIGKILL); });
        QVERIFY(Runs(tool));
        // SIGKILL cannot be caught, so the host runs no code of its own as it dies; the tool must
        // still end within five seconds.
        QCOMPARE(::kill(pid_t(host.processId()), SIGKILL), 0);
        QVERIFY(host.waitForFinished());
        // Runs counts a zombie as ended, so the tool only has to stop, not be reaped.
        QTRY_VERIFY2_WITH_TIMEOUT(!Runs(tool), "the tool outlived the killed program", 5000);
    }
};

int main(int argc, char* argv[]) {
    // Host mode is chosen only by exactly two arguments with the host flag first; any other
    // command line runs the tests.
    if (argc == 3 && std::strcmp(argv[1], kHostArgument) == 0) {
        // The host: a program that runs one script in a lane's shell and waits to be killed.
        QCoreApplication app(argc, argv);
        std::unique_ptr<LaneShell> shell = LaneShell::Start(QString::fromLocal8Bit(argv[2]));
        // Exit status 2 reports that the lane's shell could not be started or could not run the
        // script; otherwise the event loop runs until the test kills the process.
        if (!shell || !shell->Run()) return 2;
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    ShellTest test;
    // Sets the source path that the QTEST_MAIN macros would otherwise set, which test-data lookups
    // use.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_childprocess.moc"
