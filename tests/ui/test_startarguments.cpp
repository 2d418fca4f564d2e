// The window program's command line: what the toolkit is shown, which words are files, the
// usage errors; and the real program, started on the offscreen platform with those words.
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "core/fs/paths.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"
#include "ui/startarguments.h"

using namespace folioshear;
using namespace folioshear::test;

// Registering the enum as a metatype lets options_data declare a column of WindowArguments::Action
// and lets QFETCH read it back; without it the column and the fetch would not compile.
Q_DECLARE_METATYPE(WindowArguments::Action)

namespace {

using Words = QList<QByteArray>;

// Builds an argv the way main receives it, with the program name first, so argc counts it too: two
// words give argc 3. Each pointer points into a QByteArray owned by the caller's list, so the
// words must stay alive until ReadWindowArguments returns.
WindowArguments Read(const Words& words) {
    std::vector<const char*> argv{"folioshear"};
    for (const QByteArray& word : words) argv.push_back(word.constData());
    return ReadWindowArguments(static_cast<int>(argv.size()), argv.data());
}

// The program is expected in the same folder as this test executable; initTestCase checks that it
// exists before any test starts it.
QString Program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear");
}

}  // namespace

// home_ is one temporary folder shared by every test, used as HOME and as the settings folder for
// this process and for each program it starts. It is removed when the test object is destroyed.
class StartArgumentsTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    // The real program with its own home and settings, on the offscreen platform.
    void Start(QProcess& program, const QStringList& arguments, const QString& folder) {
        // HOME, XDG_CONFIG_HOME and TEMP all point into home_, so the started program reads and
        // writes its settings there and not in the user's. The offscreen platform means no display
        // is needed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("TEMP"), home_.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        // The working folder is where the program resolves relative file words, such as a.tif.
        program.setWorkingDirectory(folder);
        program.start(Program(), arguments);
        // This only waits for the program to start, not to finish; each caller decides how long it
        // may run and when it ends.
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    }

  private slots:
    void initTestCase() {
        // initTestCase runs once, before any test function, so a missing build stops every test
        // here with a clear message.
        QVERIFY2(QFile::exists(Program()), "folioshear is built beside the tests");
        // The window made here keeps its settings in this test's own home.
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
    }

    // forToolkit lists only the words after the program name, which options() adds itself.
    // forToolkit and files are compared only for rows whose action is Open.
    void options_data() {
        QTest::addColumn<Words>("words");
        QTest::addColumn<WindowArguments::Action>("action");
        QTest::addColumn<QString>("usageError");
        QTest::addColumn<Words>("forToolkit");
        QTest::addColumn<Words>("files");
        using A = WindowArguments::Action;
        QTest::newRow("files only") << Words{"a.tif", "b.tif"} << A::Open << QString() << Words{}
                                    << Words{"a.tif", "b.tif"};
        QTest::newRow("after --, -reverse is a file and the toolkit never sees it")
            << Words{"--", "-reverse"} << A::Open << QString() << Words{} << Words{"-reverse"};
        QTest::newRow("after --, -platform and its word are files")
            << Words{"--", "-platform", "a.tif"} << A::Open << QString() << Words{}
            << Words{"-platform", "a.tif"};
        QTest::newRow("after --, --help, --version, -- and --verbose are files")
            << Words{"--", "--help", "--version", "--", "--verbose"} << A::Open << QString()
            << Words{} << Words{"--help", "--version", "--", "--verbose"};
        // Toolkit options may come before, among or after files until "--" is reached. -platform
        // takes offscreen as its value, and --style=fusion carries its value after =. x.tif before
        // "--" is still a file, and -style after "--" is a file too.
        QTest::newRow("the toolkit's options before --, with their values")
            << Words{"-reverse",       "-platform", "offscreen", "x.tif",
                     "--style=fusion", "--",        "-style"}
            << A::Open << QString() << Words{"-reverse", "-platform", "offscreen", "--style=fusion"}
            << Words{"x.tif", "-style"};
        QTest::newRow("a lone - names a file")
            << Words{"-"} << A::Open << QString() << Words{} << Words{"-"};
        // Help wins even after a file has been named, and it leaves no files to open.
        QTest::newRow("--help after a file")
            << Words{"a.tif", "--help"} << A::Help << QString() << Words{} << Words{};
        QTest::newRow("-h") << Words{"-h"} << A::Help << QString() << Words{} << Words{};
        QTest::newRow("--version")
            << Words{"--version"} << A::Version << QString() << Words{} << Words{};
        QTest::newRow("an unknown long option")
            << Words{"--verbose", "one.tif"} << A::UsageError
            << QStringLiteral("unrecognized option '--verbose'") << Words{} << Words{};
        // The first word that is not understood decides the action, so a later --help does not
        // turn the row into Help.
        QTest::newRow("an unknown option before --help decides")
            << Words{"--verbose", "--help"} << A::UsageError
            << QStringLiteral("unrecognized option '--verbose'") << Words{} << Words{};
        QTest::newRow("an unknown letter")
            << Words{"-x"} << A::UsageError << QStringLiteral("invalid option -- 'x'") << Words{}
            << Words{};
        QTest::newRow("an unknown word with one dash")
            << Words{"-verbose"} << A::UsageError
            << QStringLiteral("unrecognized option '-verbose'") << Words{} << Words{};
        // Unlike --style=fusion above, --platform written with = is not taken as a toolkit option
        // and is rejected whole.
        QTest::newRow("a value where the toolkit takes none after =")
            << Words{"--platform=offscreen"} << A::UsageError
            << QStringLiteral("unrecognized option '--platform=offscreen'") << Words{} << Words{};
        QTest::newRow("--help with a value")
            << Words{"--help=all"} << A::UsageError
            << QStringLiteral("option '--help' doesn't allow an argument") << Words{} << Words{};
        QTest::newRow("a toolkit option without its value")
            << Words{"-platform"} << A::UsageError
            << QStringLiteral("option '-platform' requires an argument") << Words{} << Words{};
        // "--" is never taken as an option's value, so -style is left without one.
        QTest::newRow("a toolkit option whose value would be --")
            << Words{"-style", "--", "a.tif"} << A::UsageError
            << QStringLiteral("option '-style' requires an argument") << Words{} << Words{};
        // The escape byte inside the option comes back as ? in the message, so the message cannot
        // send control sequences to a terminal.
        QTest::newRow("a control character in an unknown option is not printed")
            << Words{"--a\x1b[2Jb"} << A::UsageError
            << QStringLiteral("unrecognized option '--a?[2Jb'") << Words{} << Words{};
    }
    void options() {
        QFETCH(Words, words);
        QFETCH(WindowArguments::Action, action);
        QFETCH(QString, usageError);
        QFETCH(Words, forToolkit);
        QFETCH(Words, files);
        const WindowArguments read = Read(words);
        QCOMPARE(read.action, action);
        QCOMPARE(read.usageError, usageError);
        // For Help, Version and UsageError rows only the action and the message are checked; their
        // empty lists are never compared.
        if (action != WindowArguments::Action::Open) return;
        // The program name always leads forToolkit, as argv[0] would for the toolkit.
        QCOMPARE(read.forToolkit, Words{"folioshear"} + forToolkit);
        QCOMPARE(read.files, files);
    }

    // The rows the files become: full paths from the current folder, every byte kept.
    void fileRows() {
        QTemporaryDir folder;
        const QString here = QDir::currentPath();
        // This changes the current folder of the whole test process. The next steps restore it
        // before any QCOMPARE, because a failed comparison returns early and would otherwise leave
        // every later test in the deleted temporary folder.
        QVERIFY(QDir::setCurrent(folder.path()));
        const QStringList rows =
            FileRows(Words{"a.tif", "-reverse", "sub/../b.tif", "/abs//c.tif", "caf\xe9.tif", ""});
        QVERIFY(QDir::setCurrent(here));
        // The expected base uses the canonical form of the folder, with symbolic links resolved,
        // to match how relative words are joined to the current folder.
        const QString base = QDir(folder.path()).canonicalPath() + u'/';
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[0], base + QStringLiteral("a.tif"));
        QCOMPARE(rows[1], base + QStringLiteral("-reverse"));
        // sub/../b.tif is folded to b.tif even though no folder named sub exists.
        QCOMPARE(rows[2], base + QStringLiteral("b.tif"));
        // An absolute word keeps its own root; the doubled slash is folded to one.
        QCOMPARE(rows[3], QStringLiteral("/abs/c.tif"));
        // The byte 0xE9 is not valid UTF-8. Encoding the row gives back exactly the bytes that
        // were passed in, while the shown name writes the byte as the escape \xE9.
        QCOMPARE(EncodeFileName(rows[4]), QFile::encodeName(base) + QByteArray("caf\xe9.tif"));
        QCOMPARE(ShownFileName(rows[4]), base + QStringLiteral("caf\\xE9.tif"));
        // An empty word stays an empty row, not the current folder.
        QCOMPARE(rows[5], QString());
    }

    // The real program: a usage error ends it with status 2 before a window could open (no
    // display, and the platform that needs one), with getopt's two lines on standard error.
    void usageErrorOfTheProgram_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("an unknown option before a file")
            << QStringList{QStringLiteral("--verbose"), QStringLiteral("one.tif")}
            << QStringLiteral("folioshear: unrecognized option '--verbose'");
        QTest::newRow("an unknown letter") << QStringList{QStringLiteral("-q")}
                                           << QStringLiteral("folioshear: invalid option -- 'q'");
    }
    void usageErrorOfTheProgram() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With both display variables gone and xcb forced, the toolkit could not start. Status 2
        // and this exact output therefore show that the command line is read and rejected before
        // the toolkit is started.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home_.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(environment);
        program.start(Program(), arguments);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        // Standard error must hold exactly these two lines, with nothing from the toolkit before
        // or after them.
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
                 firstLine + QStringLiteral("\nTry 'folioshear --help' for more information.\n"));
    }

    // The real program where no window can open: the reason on standard error, with the
    // program that needs none, and status 2, never the toolkit's abort.
    void withoutADisplay_data() {
        QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM; empty: not set
        QTest::addColumn<QString>("display");   // DISPLAY; empty: not set
        QTest::addColumn<QString>("reason");    // how the first line goes on; empty: any
        QTest::newRow("no display named, the toolkit's own platform")
            << QString() << QString()
            << QStringLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        QTest::newRow("no display named, the X platform asked for")
            << QStringLiteral("xcb") << QString()
            << QStringLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        QTest::newRow("a display named that does not answer")
            << QStringLiteral("xcb") << QStringLiteral(":97") << QString();
    }
    void withoutADisplay() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, reason);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The inherited platform is removed first, so that an empty column really means the
        // variable is not set.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("TEMP"), home_.path());
        program.setProcessEnvironment(environment);
        program.start(Program(), {});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        // Skipping empty parts drops the piece after the final newline, so the last element is the
        // last real line.
        const QStringList lines =
            QString::fromUtf8(program.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        const QString head = QStringLiteral("folioshear: cannot open a window: ");
        QVERIFY2(!lines.isEmpty(), "nothing on standard error");
        // The toolkit may warn first; the program's reason and its pointer to the command
        // line end it.
        QVERIFY2(lines.size() >= 2 && lines[lines.size() - 2].startsWith(head),
                 qPrintable(lines.join(u'\n')));
        // The exact reason is compared only when the row gives one; for the display :97 that does
        // not answer, any reason after the head passes.
        if (!reason.isEmpty()) QCOMPARE(lines[lines.size() - 2], head + reason);
        QVERIFY(lines.last().startsWith(QStringLiteral("folioshear-cli splits files")));
    }

    // The real program on the offscreen platform: words after "--" that the toolkit would
    // take for its own (-platform with a value it cannot load) do not reach it, so the
    // window comes up (its start-up writes the output folder setting); an option this
    // platform does not take is a usage error.
    void wordsAfterTheEndOfOptionsNeverReachTheToolkit() {
        QTemporaryDir folder;
        // The settings file sits under the XDG_CONFIG_HOME that Start sets. Removing it first
        // means its appearance proves that this run's window started.
        const QString settings = home_.filePath(QStringLiteral("config/Quorvane/Folioshear.ini"));
        QFile::remove(settings);
        QProcess program;
        Start(program, {QStringLiteral("--"), QStringLiteral("-platform"), QStringLiteral("a.tif")},
              folder.path());
        // Waiting ends either when the settings file appears or when the program exits; the next
        // check tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settings) || program.state() == QProcess::NotRunning,
                                 30000);
        // If the program has exited, the failure message shows its exit code and standard error.
        QVERIFY2(program.state() == QProcess::Running,
                 qPrintable(QStringLiteral("ended with %1: %2")
                                .arg(program.exitCode())
                                .arg(QString::fromLocal8Bit(program.readAllStandardError()))));
        // A started window does not end by itself, so the program is killed after the check.
        program.kill();
        program.waitForFinished();

        // -display is rejected on the offscreen platform with the usage error. Only containment is
        // checked, so toolkit warnings may come before it.
        QProcess other;
        Start(other, {QStringLiteral("-display"), QStringLiteral(":9"), QStringLiteral("a.tif")},
              folder.path());
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 2);
        QVERIFY(other.readAllStandardError().contains(
            "folioshear: unrecognized option '-display'\n"
            "Try 'folioshear --help' for more information.\n"));
    }

    // The rows reach the list as a drop's do: a file named -reverse is a row.
    void filesJoinTheList() {
        // The app folder gives the window's services their own files for the length of this test.
        QTemporaryDir app;
        Form1 window(TestServices(app.path()));
        const WindowArguments read = Read(Words{"--", "/in/-reverse", "/in/-platform"});
        // The rows go through the same handler as a drop onto the list.
        window.ListView1_OLEDragDrop(FileRows(read.files));
        QCOMPARE(window.fileList()->texts(),
                 (QStringList{QStringLiteral("/in/-reverse"), QStringLiteral("/in/-platform")}));
        // Qt's -reverse option would turn the layout right to left; left to right shows that
        // "/in/-reverse" reached the list as a file and not the toolkit.
        QCOMPARE(window.layoutDirection(), Qt::LeftToRight);
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test; the moc include
// after it supplies the Q_OBJECT code.
QTEST_MAIN(StartArgumentsTest)
#include "test_startarguments.moc"
