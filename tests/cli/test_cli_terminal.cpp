// folioshear-cli as a person at a terminal meets it: its name and version, its help, a
// failed write to standard output, and the progress line, which is drawn (in place, cut to
// the terminal's width, cleared before each result line, removed at the end) only when
// standard output and standard error both are the terminal, and never with --quiet.
#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "rawrun.h"
#include "support/clitest.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

const QByteArray kRedraw = "\r\x1b[K";

// The lines a terminal shows after receiving bytes: a carriage return goes back to the
// line's start, ESC [ K clears from the cursor on, a line feed ends the line, any other byte
// is written over what stands at the cursor. The last entry is the line the cursor is on.
QList<QByteArray> ScreenLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    QByteArray line;
    qsizetype cursor = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            cursor = 0;
        } else if (c == '\n') {
            lines.append(line);
            line.clear();
            cursor = 0;
        } else if (bytes.mid(i, 3) == "\x1b[K") {
            line.truncate(cursor);
            i += 2;
        } else {
            if (cursor < line.size()) {
                line[cursor] = c;
            } else {
                line.append(c);
            }
            ++cursor;
        }
    }
    lines.append(line);
    return lines;
}

// The columns a terminal gives text, by the C library's wcwidth in a UTF-8 locale.
// A name as the shell quotes it for a listing: in single quotes where it holds a space.
QString Quoted(const QString& name) {
    return name.contains(u' ') ? u'\'' + name + u'\'' : name;
}

int TerminalWidth(const QString& text) {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const QByteArray kept = before != nullptr ? QByteArray(before) : QByteArray("C");
    std::setlocale(LC_CTYPE, "C.UTF-8");
    int columns = 0;
    for (const char32_t code : text.toUcs4()) columns += std::max(::wcwidth(wchar_t(code)), 0);
    std::setlocale(LC_CTYPE, kept.constData());
    return columns;
}

}  // namespace

Q_DECLARE_METATYPE(folioshear::test::Sink)

class CliTerminalTest : public CliTestBase {
    Q_OBJECT

  private slots:
    void initTestCase() { VerifyCliReady(); }
    void cleanup() { VerifyTempLeftEmpty(); }

    void versionNamesTheProgram() {
        const CliResult result = RunCli({QStringLiteral("--version")}, temp_.path());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out.section(u'\n', 0, 0),
                 QStringLiteral("folioshear-cli " FOLIOSHEAR_VERSION));
        QCOMPARE(result.err, QString());
    }

    // --help tells the options, what goes where and the exit statuses, and points to the
    // manual page.
    void helpTellsTheExitStatuses() {
        const CliResult result = RunCli({QStringLiteral("--help")}, temp_.path());
        QCOMPARE(result.exitCode, 0);
        for (const char* text : {"--output", "--extension", "--jobs", "--quiet", "--dry-run",
                                 "--json", "--files-from", "--null", "--no-clobber", "--version",
                                 "Exit status:", "128+N", "folioshear-cli(1)"}) {
            QVERIFY2(result.out.contains(QString::fromLatin1(text)), text);
        }
    }

    // Standard output that will not take a line is an error, whatever was asked: the reason
    // on standard error, exit 3. A run stops at its first line; the pages that landed stay.
    void failedWriteToStandardOutput_data() {
        QTest::addColumn<QStringList>("arguments");  // OUT, FILE and OTHER are replaced
        QTest::addColumn<QStringList>("landed");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QStringList();
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QStringList();
        QTest::newRow("--dry-run")
            << QStringList{QStringLiteral("--dry-run"), QStringLiteral("FILE")} << QStringList();
        QTest::newRow("a run: stops after the first file")
            << QStringList{QStringLiteral("--jobs"), QStringLiteral("1"),
                           QStringLiteral("-o"),     QStringLiteral("OUT"),
                           QStringLiteral("FILE"),   QStringLiteral("OTHER")}
            << QStringList{QStringLiteral("page_1.tiff"), QStringLiteral("page_2.tiff")};
        QTest::newRow("a run with --json")
            << QStringList{QStringLiteral("--json"), QStringLiteral("-o"), QStringLiteral("OUT"),
                           QStringLiteral("FILE")}
            << QStringList{QStringLiteral("page_1.tiff"), QStringLiteral("page_2.tiff")};
    }
    void failedWriteToStandardOutput() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, landed);
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("A write that fails needs /dev/full, which this system lacks");
        QTemporaryDir out;
        const QString file = in_.filePath(QStringLiteral("page.tif"));
        const QString other = in_.filePath(QStringLiteral("other.tif"));
        QVERIFY(WriteTiff(file, 2));
        QVERIFY(WriteTiff(other, 1));
        for (QString& argument : arguments) {
            if (argument == u"OUT") argument = out.path();
            if (argument == u"FILE") argument = file;
            if (argument == u"OTHER") argument = other;
        }
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), temp_.path());
        cli.setProcessEnvironment(environment);
        cli.setStandardOutputFile(QStringLiteral("/dev/full"));
        cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli"),
                  arguments);
        QVERIFY(cli.waitForFinished(-1));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 3);
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
                 QStringLiteral("folioshear-cli: write error: ") +
                     QString::fromLocal8Bit(std::strerror(ENOSPC)) + u'\n');
        QCOMPARE(EntriesBelow(out.path()), landed);
    }

    // Results and progress never mix: the line is drawn only where the program can keep it
    // apart from the result lines, that is when both go to the terminal; every result line
    // comes whole wherever it goes.
    void progressLine_data() {
        QTest::addColumn<Sink>("out");
        QTest::addColumn<Sink>("err");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("progress");
        // The long file's name; it is quoted wherever it is printed.
        QTest::addColumn<QString>("longName");
        const Sink terminal = Sink::Terminal;
        const Sink pipe = Sink::Pipe;
        const QString spaces =
            QStringLiteral("scanned at the front desk on a rainy Tuesday, invoice 0001.tif");
        QTest::newRow("both the terminal: drawn in place, cleared before each result line")
            << terminal << terminal << false << 120 << true << spaces;
        QTest::newRow("both the terminal, narrow: the line fits, the name loses its middle")
            << terminal << terminal << false << 44 << true << spaces;
        // Fifty characters of two columns each: the width is counted in columns.
        QString wide;
        for (int i = 0; i < 50; ++i) wide += QChar(char16_t(0x65E5 + (i % 7)));
        QTest::newRow("a name of 50 wide characters on 60 columns: the line fits in columns")
            << terminal << terminal << false << 60 << true << wide + QStringLiteral(".tif");
        QTest::newRow("standard output a pipe (| cat), standard error the terminal: never drawn")
            << pipe << terminal << false << 80 << false << spaces;
        QTest::newRow("standard output the terminal, standard error a pipe: never drawn")
            << terminal << pipe << false << 80 << false << spaces;
        QTest::newRow("both pipes: never drawn") << pipe << pipe << false << 80 << false << spaces;
        QTest::newRow("--quiet on the terminal: no line, no result lines")
            << terminal << terminal << true << 80 << false << spaces;
        QTest::newRow("--quiet through pipes: nothing at all")
            << pipe << pipe << true << 80 << false << spaces;
    }
    void progressLine() {
        QFETCH(Sink, out);
        QFETCH(Sink, err);
        QFETCH(bool, quiet);
        QFETCH(int, columns);
        QFETCH(bool, progress);
        QFETCH(QString, longName);
        QTemporaryDir output;
        const QString shortName = in_.filePath(QStringLiteral("letter.tif"));
        const QString longBase = longName;
        longName = in_.filePath(longName);
        // A terminal of a UTF-8 locale, where wide characters are printed as they are.
        const QByteArray localeBefore = qgetenv("LC_ALL");
        qputenv("LC_ALL", "C.UTF-8");
        const auto restoreLocale = qScopeGuard([&localeBefore] {
            if (localeBefore.isEmpty()) {
                qunsetenv("LC_ALL");
            } else {
                qputenv("LC_ALL", localeBefore);
            }
        });
        QVERIFY(WriteTiff(shortName, 3));
        QVERIFY(WriteTiff(longName, 2));
        QList<QByteArray> arguments{"--output", QFile::encodeName(output.path()), "--jobs", "1"};
        if (quiet) arguments << "--quiet";
        arguments << "--" << QFile::encodeName(shortName) << QFile::encodeName(longName);

        const RawRun run = RunRaw(arguments, temp_.path(), QByteArray(), out, err, columns);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(EntriesBelow(output.path()).size(), 5);

        // Every result line whole, wherever standard output goes.
        const QList<QByteArray> results =
            quiet ? QList<QByteArray>()
                  : QList<QByteArray>{(shortName + QStringLiteral(": 3 pages")).toUtf8(),
                                      (Quoted(longName) + QStringLiteral(": 2 pages")).toUtf8()};
        if (out == Sink::Pipe) {
            QByteArray lines;
            for (const QByteArray& line : results) lines += line + '\n';
            QCOMPARE(run.out, lines);
        } else {
            // The screen shows the result lines and nothing else; the cursor ends on an empty
            // line.
            QCOMPARE(ScreenLines(run.terminal), results + QList<QByteArray>{QByteArray()});
        }
        // Standard error has no problem to tell.
        QCOMPARE(run.err, QByteArray());

        if (!progress) {
            QVERIFY2(!run.terminal.contains('\r' + QByteArray("\x1b")) &&
                         !run.terminal.contains("files,"),
                     run.terminal.constData());
            if (out == Sink::Pipe) QCOMPARE(run.terminal, QByteArray());
            return;
        }
        // Each drawing starts at the line's beginning and clears it, each result line starts
        // on a cleared line, and the last clearing leaves the line empty.
        QVERIFY2(run.terminal.startsWith(kRedraw), run.terminal.constData());
        QVERIFY2(run.terminal.endsWith(kRedraw), run.terminal.constData());
        QStringList drawn;
        QList<QByteArray> printed;
        for (const QString& piece : QString::fromUtf8(run.terminal)
                                        .split(QString::fromLatin1(kRedraw), Qt::SkipEmptyParts)) {
            if (piece.endsWith(QStringLiteral("\r\n"))) {
                printed.append(piece.chopped(2).toUtf8());
            } else {
                drawn.append(piece);
            }
        }
        QCOMPARE(printed, results);
        QVERIFY(!drawn.isEmpty());
        const QRegularExpression form(QStringLiteral("^(\\d) of 2 files, (\\d+) pages: (.+)$"));
        QStringList names;
        for (const QString& line : drawn) {
            QVERIFY2(TerminalWidth(line) < columns, qPrintable(line));
            const QRegularExpressionMatch match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            names << match.captured(3);
        }
        QCOMPARE(drawn.first(), QStringLiteral("0 of 2 files, 0 pages: letter.tif"));
        QVERIFY(drawn.contains(QStringLiteral("1 of 2 files, 3 pages: letter.tif")));
        // The long name keeps its beginning and its end; a wide terminal shows it whole.
        const QString longShown = names.last();
        const QString quotedBase = Quoted(longBase);
        QVERIFY2(longShown.startsWith(quotedBase.left(4)), qPrintable(longShown));
        QVERIFY2(longShown.endsWith(quotedBase.right(6)), qPrintable(longShown));
        QCOMPARE(longShown.contains(QStringLiteral("...")),
                 TerminalWidth(quotedBase) + 23 >= columns);
    }
};

QTEST_GUILESS_MAIN(CliTerminalTest)
#include "test_cli_terminal.moc"
