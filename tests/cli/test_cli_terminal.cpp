// folioshear-cli as a person at a terminal meets it: its name and version, the progress line
// that a terminal gets on standard error (drawn in place, cut to the terminal's width,
// removed at the end) and that a pipe never gets, and --quiet.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QtTest>
#include <cerrno>
#include <vector>

#include "support/clitest.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// What a run on a pseudo-terminal left: the bytes the terminal received (standard error),
// and standard output, which went to a file.
struct TerminalRun {
    int exitCode = -1;
    QByteArray terminal;
    QByteArray out;
};

// Runs folioshear-cli with standard input and error on a new pseudo-terminal of the given
// width and standard output in a file, TEMP set to temp.
TerminalRun RunOnTerminal(const QStringList& arguments, const QString& temp, int columns) {
    TerminalRun run;
    QTemporaryDir scratch;
    const QByteArray outPath = QFile::encodeName(scratch.filePath(QStringLiteral("out")));
    // Everything the child needs is made before the fork: after it, only exec's calls.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(QCoreApplication::applicationDirPath() +
                                                            QStringLiteral("/folioshear-cli"))};
    for (const QString& argument : arguments) argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (!entry.startsWith(QStringLiteral("TEMP=")))
            environmentBytes.push_back(entry.toLocal8Bit());
    }
    environmentBytes.push_back("TEMP=" + QFile::encodeName(temp));
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes) envp.push_back(bytes.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return run;
    if (child == 0) {
        const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The terminal's side until the program has ended and its side is closed (EIO).
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.terminal.append(buffer, got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    QFile out(QFile::decodeName(outPath));
    if (out.open(QIODevice::ReadOnly)) run.out = out.readAll();
    return run;
}

const QByteArray kRedraw = "\r\x1b[K";

}  // namespace

class CliTerminalTest : public CliTestBase {
    Q_OBJECT

  private slots:
    void initTestCase() { VerifyCliReady(); }
    void cleanup() { VerifyTempLeftEmpty(); }

    void versionNamesTheProgram() {
        const CliResult result = RunCli({QStringLiteral("--version")}, temp_.path());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QStringLiteral("folioshear-cli " FOLIOSHEAR_VERSION "\n"));
        QCOMPARE(result.err, QString());
    }

    // --help tells the options, what goes where and the exit statuses, and points to the
    // manual page.
    void helpTellsTheExitStatuses() {
        const CliResult result = RunCli({QStringLiteral("--help")}, temp_.path());
        QCOMPARE(result.exitCode, 0);
        for (const char* text : {"--output", "--extension", "--jobs", "--quiet", "--dry-run",
                                 "--version", "Exit status:", "128+N", "folioshear-cli(1)"}) {
            QVERIFY2(result.out.contains(QString::fromLatin1(text)), text);
        }
    }

    void progressLine_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("progress");
        QTest::newRow("a terminal: the line is drawn in place and removed at the end")
            << true << false << 120 << true;
        QTest::newRow("a narrow terminal: the line fits, the name loses its middle")
            << true << false << 44 << true;
        QTest::newRow("--quiet on a terminal: no line, nothing on standard output")
            << true << true << 80 << false;
        QTest::newRow("standard error a pipe: never a progress line")
            << false << false << 0 << false;
        QTest::newRow("--quiet through pipes: nothing at all") << false << true << 0 << false;
    }
    void progressLine() {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        QFETCH(int, columns);
        QFETCH(bool, progress);
        QTemporaryDir out;
        const QString shortName = in_.filePath(QStringLiteral("letter.tif"));
        const QString longName = in_.filePath(
            QStringLiteral("scanned at the front desk on a rainy Tuesday, invoice 0001.tif"));
        QVERIFY(WriteTiff(shortName, 3));
        QVERIFY(WriteTiff(longName, 2));
        QStringList arguments{QStringLiteral("--output"), out.path(), QStringLiteral("--jobs"),
                              QStringLiteral("1")};
        if (quiet) arguments << QStringLiteral("--quiet");
        arguments << QStringLiteral("--") << shortName << longName;

        int exitCode = -1;
        QByteArray standardOut;
        QByteArray standardError;
        if (terminal) {
            const TerminalRun run = RunOnTerminal(arguments, temp_.path(), columns);
            exitCode = run.exitCode;
            standardOut = run.out;
            standardError = run.terminal;
        } else {
            const CliResult run = RunCli(arguments, temp_.path());
            exitCode = run.exitCode;
            standardOut = run.out.toUtf8();
            standardError = run.err.toUtf8();
        }
        QCOMPARE(exitCode, 0);
        QCOMPARE(EntriesBelow(out.path()).size(), 5);

        // Standard output holds the files' lines, never a control character.
        const QByteArray lines = quiet ? QByteArray()
                                       : (shortName + QStringLiteral(": 3 pages\n") + longName +
                                          QStringLiteral(": 2 pages\n"))
                                             .toUtf8();
        QCOMPARE(standardOut, lines);

        if (!progress) {
            QCOMPARE(standardError, QByteArray());
            return;
        }
        // Each drawing starts at the line's beginning and clears it; the last one leaves the
        // line empty.
        QVERIFY2(standardError.startsWith(kRedraw), standardError.constData());
        QVERIFY2(standardError.endsWith(kRedraw), standardError.constData());
        const QStringList drawn = QString::fromUtf8(standardError)
                                      .split(QString::fromLatin1(kRedraw), Qt::SkipEmptyParts);
        QVERIFY(!drawn.isEmpty());
        const QRegularExpression form(QStringLiteral("^(\\d) of 2 files, (\\d+) pages: (.+)$"));
        QStringList names;
        for (const QString& line : drawn) {
            QVERIFY2(line.size() < columns, qPrintable(line));
            const QRegularExpressionMatch match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            names << match.captured(3);
        }
        QCOMPARE(drawn.first(), QStringLiteral("0 of 2 files, 0 pages: letter.tif"));
        QVERIFY(drawn.contains(QStringLiteral("1 of 2 files, 3 pages: letter.tif")));
        // The long name keeps its beginning and its end; a wide terminal shows it whole.
        const QString longShown = names.last();
        QVERIFY2(longShown.startsWith(QStringLiteral("scanned")), qPrintable(longShown));
        QVERIFY2(longShown.endsWith(QStringLiteral("0001.tif")), qPrintable(longShown));
        QCOMPARE(longShown.contains(QStringLiteral("...")),
                 QFileInfo(longName).fileName().size() + 23 >= columns);
    }
};

QTEST_GUILESS_MAIN(CliTerminalTest)
#include "test_cli_terminal.moc"
