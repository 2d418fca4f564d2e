/*
 * Checks how folioshear-cli treats folders named on its command line, against the core folder scan
 * it should agree with. initTestCase builds one shared tree under in_. Each test runs the program
 * as a process with temp_ as its temporary folder, then compares its standard output lines,
 * standard error and exit status with what GatherFiles returns for the same folder and pattern
 * through Gathered. Dry runs are checked for the paths they list, real runs for the page files
 * they write, and unusable command lines for exit status 2 with the tree left untouched. After
 * each test, cleanup requires the temporary folder to be empty.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/fault.h"
#include "core/fs/scan.h"
#include "core/run/runfolder.h"
#include "core/run/splitrun.h"
#include "support/clitest.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

class CliFoldersTest : public CliTestBase {
    Q_OBJECT

  private:
    QString tree_;  // a.tif (2 pages), notes.txt, ~lock.tif, .h.tif, sub/b.TIF (3), sub/c.tiff

    // Calls the core gathering directly, with a reporter that lives only for this call, so the
    // tests read their expected paths from the same code the program uses.
    static QStringList Gathered(const QString& folder, const QString& pattern) {
        RecordingReporter reporter;
        Guard guard(reporter, location::kFolderScan);
        return GatherFiles(folder, pattern, guard);
    }

  private slots:
    // Runs once, so every test shares the same tree, and no test may leave files in it.
    void initTestCase() {
        VerifyCliReady();
        tree_ = in_.filePath(QStringLiteral("scans"));
        QVERIFY(QDir().mkpath(tree_ + QStringLiteral("/sub")));
        QVERIFY(WriteTiff(tree_ + QStringLiteral("/a.tif"), 2));
        QVERIFY(WriteTiff(tree_ + QStringLiteral("/~lock.tif"), 1));
        QVERIFY(WriteTiff(tree_ + QStringLiteral("/.h.tif"), 1));
        QVERIFY(WriteNotTiff(tree_ + QStringLiteral("/notes.txt")));
        QVERIFY(WriteTiff(tree_ + QStringLiteral("/sub/b.TIF"), 3, Compression::Lzw));
        QVERIFY(WriteTiff(tree_ + QStringLiteral("/sub/c.tiff"), 1, Compression::Group4));
    }
    // Runs after every test, so each run of the program must have removed whatever it made under
    // temp_.
    void cleanup() { VerifyTempLeftEmpty(); }

    // A dry run lists what the gathering finds and the run would cut; what the run would name
    // instead (notes.txt: not a TIFF file) is named on standard error, and the exit status
    // is the run's.
    void dryRunListsWhatGatheringFinds_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("exitCode");
        // Without --extension every file counts, so notes.txt is gathered, refused as not a TIFF
        // file, and the exit status is 1.
        QTest::newRow("a folder stands for every file of its tree, as dropped")
            << QStringList() << kEveryFilePattern << 1;
        QTest::newRow("--extension tif, as the folder command with the answer tif")
            << QStringList{QStringLiteral("--extension"), QStringLiteral("tif")}
            << QStringLiteral("*.tif") << 0;
        QTest::newRow("--extension=TIF: the answer is used unchanged")
            << QStringList{QStringLiteral("--extension=TIF")} << QStringLiteral("*.TIF") << 0;
        // The answer '*' becomes the pattern "*.*", which also takes notes.txt, hence the exit
        // status of 1.
        QTest::newRow("--extension '*' takes every file")
            << QStringList{QStringLiteral("--extension"), QStringLiteral("*")}
            << QStringLiteral("*.*") << 1;
        QTest::newRow("--extension txt") << QStringList{QStringLiteral("-e"), QStringLiteral("txt")}
                                         << QStringLiteral("*.txt") << 1;
    }
    void dryRunListsWhatGatheringFinds() {
        QFETCH(QStringList, options);
        QFETCH(QString, pattern);
        QFETCH(int, exitCode);
        const QStringList gathered = Gathered(tree_, pattern);
        QVERIFY(!gathered.isEmpty());
        const QString notes = tree_ + QStringLiteral("/notes.txt");
        QStringList expected = gathered;
        // The run names notes.txt on standard error instead of listing it, so it is dropped from
        // the expected standard output.
        expected.removeAll(notes);
        const CliResult result = RunCli(
            QStringList{QStringLiteral("--dry-run")} + options + QStringList{tree_}, temp_.path());
        QCOMPARE(result.exitCode, exitCode);
        // Standard error must be empty unless the pattern gathered notes.txt.
        QCOMPARE(result.err, gathered.contains(notes) ? QStringLiteral("folioshear-cli: ") + notes +
                                                            QStringLiteral(": not a TIFF file\n")
                                                      : QString());
        QCOMPARE(result.Lines(), expected);
    }

    void dryRunKeepsTheOrderOfItsArguments() {
        // Files are taken as given; each folder is expanded in place; a file met again (the
        // subfolder's, inside the whole tree) is listed once, where it came first; a missing
        // file is named as the run names it, and the exit status says so.
        const QString file = in_.filePath(QStringLiteral("loose.tif"));
        QVERIFY(WriteTiff(file, 1));
        const QString missing = in_.filePath(QStringLiteral("missing.tif"));
        const QString sub = tree_ + QStringLiteral("/sub");
        const CliResult result = RunCli({QStringLiteral("--dry-run"), QStringLiteral("--extension"),
                                         QStringLiteral("tif"), missing, sub, file, tree_},
                                        temp_.path());
        QCOMPARE(result.exitCode, 1);
        const QStringList inSub = Gathered(sub, QStringLiteral("*.tif"));
        // The subfolder must give two paths for the loop below to compare anything.
        QCOMPARE(inSub.size(), 2);
        QStringList rest = Gathered(tree_, QStringLiteral("*.tif"));
        QStringList notes;
        // Each of the subfolder's paths must also be in the whole tree's gathering, is removed
        // from it, and adds one note that it was named more than once.
        for (const QString& path : inSub) {
            QVERIFY(rest.contains(path));
            rest.removeAll(path);
            notes.append(
                QStringLiteral("folioshear-cli: %1: named more than once, split once\n").arg(path));
        }
        // Example: sub gives b and c, then loose.tif, then the tree's remaining paths, with b and
        // c not listed again.
        QCOMPARE(result.Lines(), inSub + QStringList{file} + rest);
        // The duplicate notes come first, then the missing file, named last.
        QCOMPARE(result.err, notes.join(QString()) + QStringLiteral("folioshear-cli: ") + missing +
                                 QStringLiteral(": the file is missing\n"));
        // Leaves in_ as initTestCase left it for the tests that follow.
        QVERIFY(QFile::remove(file));
    }

    void splitsAFolder_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("notesReported");
        QTest::newRow("--extension tif: every file gives pages")
            << QStringList{QStringLiteral("--extension"), QStringLiteral("tif")} << 0 << false;
        // With every file taken, notes.txt yields no pages, so the exit status is 1 and standard
        // error names it.
        QTest::newRow("every file: the text file gives none") << QStringList() << 1 << true;
    }
    void splitsAFolder() {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(bool, notesReported);
        QTemporaryDir out;
        const CliResult result = RunCli(
            QStringList{QStringLiteral("--output"), out.path()} + options + QStringList{tree_},
            temp_.path());
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.err.contains(QStringLiteral("notes.txt")), notesReported);
        // ~lock.tif and the hidden .h.tif are not taken; c.tiff is, through the answer tif.
        const QStringList pages = {QStringLiteral("a_1.tiff"), QStringLiteral("a_2.tiff"),
                                   QStringLiteral("b_1.tiff"), QStringLiteral("b_2.tiff"),
                                   QStringLiteral("b_3.tiff"), QStringLiteral("c_1.tiff")};
        // Six pages in all: a gives two, b three and c one.
        QCOMPARE(EntriesBelow(out.path()), pages);
        for (const QString& page : pages) QCOMPARE(CountPages(out.filePath(page)), 1);
        // Expects one more line on standard output in the row that takes every file than in the
        // row that takes only tif.
        QCOMPARE(result.Lines().size(), exitCode == 0 ? 3 : 4);
    }

    void cannotStart_data() {
        QTest::addColumn<QStringList>("arguments");  // TREE is replaced
        QTest::newRow("empty extension, as an empty answer") << QStringList{
            QStringLiteral("--dry-run"), QStringLiteral("--extension="), QStringLiteral("TREE")};
        QTest::newRow("extension option without its extension") << QStringList{
            QStringLiteral("--dry-run"), QStringLiteral("TREE"), QStringLiteral("--extension")};
        QTest::newRow("dry run without files or folders")
            << QStringList{QStringLiteral("--dry-run")};
        // The output folder is the tree itself, so the snapshot check below shows that nothing was
        // written there when no file matched.
        QTest::newRow("a folder without matching files") << QStringList{
            QStringLiteral("--output"), QStringLiteral("TREE"), QStringLiteral("--extension"),
            QStringLiteral("png"), QStringLiteral("TREE")};
    }
    void cannotStart() {
        QFETCH(QStringList, arguments);
        // Swaps TREE for the shared tree's path, in whole arguments and inside --extension=-style
        // values alike.
        for (QString& argument : arguments) argument.replace(QStringLiteral("TREE"), tree_);
        // Snapshot of the tree before the run, so the check at the end can show the run left it
        // unchanged.
        const QStringList before = EntriesBelow(tree_);
        const CliResult result = RunCli(arguments, temp_.path());
        QCOMPARE(result.exitCode, 2);
        QVERIFY(!result.err.isEmpty());
        QCOMPARE(result.Lines(), QStringList());
        QCOMPARE(EntriesBelow(tree_), before);
    }
};

QTEST_GUILESS_MAIN(CliFoldersTest)
#include "test_cli_folders.moc"
