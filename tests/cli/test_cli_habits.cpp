// folioshear-cli keeps the habits of the GNU tools beside it: long options by a prefix only
// one of them begins with, --version and --help in their usual form under the program's own
// name, and a bash completion that knows every option --help lists.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "support/clitest.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// The long options --help lists, each once, in its order.
QStringList HelpOptions(const QString& help) {
    QStringList options;
    static const QRegularExpression line(QStringLiteral("^\\s+(-[^\\s,]+(?:, -[^\\s,]+)*)"));
    for (const QString& text : help.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch()) continue;
        for (const QString& name : match.captured(1).split(QStringLiteral(", "))) {
            if (name.startsWith(QStringLiteral("--")) && !options.contains(name))
                options.append(name.section(u'<', 0, 0).trimmed());
        }
    }
    return options;
}

// A word quoted for bash, as it is.
QString ShellQuoted(QString word) {
    word.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + word + u'\'';
}

// What the completion offers for the words of a command line, the last one being completed,
// run in folder.
QStringList Complete(const QStringList& words, const QString& folder) {
    const QString script = qEnvironmentVariable("FOLIOSHEAR_SOURCE_DIR") +
                           QStringLiteral("/resources/completion/folioshear-cli.bash");
    QString quotedWords;
    for (const QString& word : words) quotedWords += ShellQuoted(word) + u' ';
    QProcess bash;
    bash.setWorkingDirectory(folder);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"),
                QStringLiteral("source %1 && COMP_WORDS=(%2) && COMP_CWORD=%3 && "
                               "_folioshear_cli && printf '%s\\n' \"${COMPREPLY[@]}\"")
                    .arg(ShellQuoted(script), quotedWords)
                    .arg(words.size() - 1)});
    if (!bash.waitForFinished(-1)) return {QStringLiteral("(bash did not end)")};
    QStringList offered =
        QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

}  // namespace

class CliHabitsTest : public CliTestBase {
    Q_OBJECT

  private slots:
    void initTestCase() { VerifyCliReady(); }
    void cleanup() { VerifyTempLeftEmpty(); }

    // A long option may be shortened to any prefix only it begins with; a value or a word
    // after "--" is never taken for one.
    void longOptionsByPrefix_data() {
        QTest::addColumn<QStringList>("arguments");  // OUT and FILE are replaced
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");  // a regular expression for the whole of it
        QTest::addColumn<bool>("split");   // FILE's pages are in OUT
        QTest::newRow("--out DIR is --output")
            << QStringList{QStringLiteral("--out"), QStringLiteral("OUT"), QStringLiteral("FILE")}
            << 0 << QString() << true;
        QTest::newRow("--outp=DIR is --output=DIR")
            << QStringList{QStringLiteral("--outp=OUT"), QStringLiteral("FILE")} << 0 << QString()
            << true;
        QTest::newRow("--no-c and --js are --no-clobber and --json")
            << QStringList{QStringLiteral("--no-c"), QStringLiteral("--js"), QStringLiteral("-o"),
                           QStringLiteral("OUT"), QStringLiteral("FILE")}
            << 0 << QString() << true;
        QTest::newRow("--n begins two options: ambiguous, as getopt says")
            << QStringList{QStringLiteral("--n"), QStringLiteral("-o"), QStringLiteral("OUT"),
                           QStringLiteral("FILE")}
            << 2
            << QStringLiteral(
                   "folioshear-cli: option '--n' is ambiguous; possibilities: "
                   "'--null' '--name' '--no-clobber'\\nTry 'folioshear-cli --help' for more "
                   "information\\.\\n")
            << false;
        QTest::newRow("--outputs begins none: unrecognized")
            << QStringList{QStringLiteral("--outputs"), QStringLiteral("OUT"),
                           QStringLiteral("FILE")}
            << 2
            << QStringLiteral(
                   "folioshear-cli: unrecognized option '--outputs'\\nTry "
                   "'folioshear-cli --help' for more information\\.\\n")
            << false;
        QTest::newRow("the value of -o is a folder's name, even --js")
            << QStringList{QStringLiteral("-o"), QStringLiteral("--js"), QStringLiteral("FILE")}
            << 2 << QStringLiteral("folioshear-cli: --js: No such file or directory\\n") << false;
        QTest::newRow("after --, --js is a file")
            << QStringList{QStringLiteral("-o"), QStringLiteral("OUT"), QStringLiteral("--"),
                           QStringLiteral("--js")}
            << 1 << QStringLiteral("folioshear-cli: --js: [^\\n]+\\n") << false;
    }
    void longOptionsByPrefix() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QFETCH(bool, split);
        QTemporaryDir out;
        const QString file = in_.filePath(QStringLiteral("prefix.tif"));
        QVERIFY(WriteTiff(file, 2));
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("OUT"), out.path());
            if (argument == u"FILE") argument = file;
        }
        const CliResult result = RunCli(arguments, temp_.path(), QString(), in_.path());
        QCOMPARE(result.exitCode, exitCode);
        if (!err.isEmpty()) {
            QVERIFY2(QRegularExpression(QStringLiteral("\\A(?:") + err + QStringLiteral(")\\z"))
                         .match(result.err)
                         .hasMatch(),
                     qPrintable(result.err));
        }
        QCOMPARE(QFile::exists(out.filePath(QStringLiteral("prefix_2.tiff"))), split);
    }

    // --version: the name and version, the copyright, the licence and no warranty.
    void versionInTheGnuForm() {
        const CliResult result = RunCli({QStringLiteral("--version")}, temp_.path());
        QCOMPARE(result.exitCode, 0);
        const QStringList lines = result.out.split(u'\n');
        QVERIFY2(lines.size() >= 4, qPrintable(result.out));
        QCOMPARE(lines[0], QStringLiteral("folioshear-cli " FOLIOSHEAR_VERSION));
        QVERIFY(lines[1].startsWith(QStringLiteral("Copyright (C) ")));
        QVERIFY(result.out.contains(QStringLiteral("License MIT")));
        QVERIFY(result.out.contains(QStringLiteral("There is NO WARRANTY")));
        QCOMPARE(result.err, QString());
    }

    // --help names the program as its messages do, never by the path it was started from.
    void helpNamesTheProgram() {
        const CliResult result = RunCli({QStringLiteral("--help")}, temp_.path());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.startsWith(QStringLiteral("Usage: folioshear-cli [options] ")),
                 qPrintable(result.out.section(u'\n', 0, 0)));
        QVERIFY(!result.out.contains(QCoreApplication::applicationDirPath()));
    }

    // The completion offers every long option --help lists, and nothing --help does not.
    void completionKnowsEveryOption() {
        if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
            QSKIP("The completion is a bash script, and bash is missing");
        const CliResult help = RunCli({QStringLiteral("--help")}, temp_.path());
        QStringList listed = HelpOptions(help.out);
        QVERIFY2(listed.size() > 1, qPrintable(help.out));
        listed.append(QStringLiteral("--"));
        listed.sort();
        QCOMPARE(Complete({QStringLiteral("folioshear-cli"), QStringLiteral("--")}, in_.path()),
                 listed);
    }

    // The values: a folder after --output, a file or a folder where a file goes.
    void completionOffersValues_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        const QString cli = QStringLiteral("folioshear-cli");
        QTest::newRow("--output: folders only")
            << QStringList{cli, QStringLiteral("--output"), QStringLiteral("")}
            << QStringList{QStringLiteral("folder")};
        QTest::newRow("-o: folders only")
            << QStringList{cli, QStringLiteral("-o"), QStringLiteral("f")}
            << QStringList{QStringLiteral("folder")};
        QTest::newRow("a file to split: files and folders")
            << QStringList{cli, QStringLiteral("-o"), QStringLiteral("folder"), QStringLiteral("")}
            << QStringList{QStringLiteral("file.tif"), QStringLiteral("folder")};
        QTest::newRow("after --, a word like an option is a file")
            << QStringList{cli, QStringLiteral("--"), QStringLiteral("--")} << QStringList{};
        QTest::newRow("--extension: tif first")
            << QStringList{cli, QStringLiteral("--extension"), QStringLiteral("tif")}
            << QStringList{QStringLiteral("tif"), QStringLiteral("tiff")};
    }
    void completionOffersValues() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
            QSKIP("The completion is a bash script, and bash is missing");
        QTemporaryDir folder;
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("folder"))));
        QVERIFY(WriteTiff(folder.filePath(QStringLiteral("file.tif")), 1));
        QCOMPARE(Complete(words, folder.path()), offered);
    }
};

QTEST_GUILESS_MAIN(CliHabitsTest)
#include "test_cli_habits.moc"
