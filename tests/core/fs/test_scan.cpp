/*
 * Checks the breadth-first folder scan GetSubDirectories2016, the file gathering of GatherFiles,
 * FilesToAdd and GetFilesInFolder, and the name check HasBadCharacters. The trees are built per
 * test in temporary folders. Build turns short entry specs into folders, files and links. Scan and
 * Gather wrap the calls with Guards on a RecordingReporter and turn results into paths relative to
 * the tree, and every test expects the reporter to record nothing. The permission checks need a
 * user whom file modes can refuse, so main can run a second copy of the program, as nobody when
 * started as root. That copy sees kChildVariable and only prints what it finds, for the parent to
 * compare.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>
#include <cstring>

#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "support/testutil.h"

using namespace folioshear;
using folioshear::test::RecordingReporter;

namespace {

// Set for a copy of this program that runs the permission checks as an unprivileged user
// (see RunUnprivilegedChecks); its value is the fixture's base folder.
constexpr char kChildVariable[] = "FOLIOSHEAR_TEST_SCAN_UNPRIVILEGED";

// Folder entries of the scan end with '/', so expected lists are built with it.
QString Slash(const QString& path) {
    return path + u'/';
}

void WriteFile(const QString& path) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("x");
}

// Builds entries below base: "a/b/" makes folders, "a/l -> b" a symbolic link to base/b,
// anything else a small file (its folders made too).
void Build(const QString& base, const QStringList& entries) {
    for (const QString& entry : entries) {
        // The text after " -> " is taken relative to base, not to the link's folder: "R/a/up -> R"
        // makes base/R/a/up point at base/R.
        const qsizetype arrow = entry.indexOf(QStringLiteral(" -> "));
        const QString path = base + u'/' + (arrow < 0 ? entry : entry.left(arrow));
        // mkpath makes the folder itself for an entry ending in '/', and the entry's folder
        // otherwise; a folder that exists already passes.
        QVERIFY(QDir().mkpath(entry.endsWith(u'/') ? path : FolderOfPath(path)));
        if (arrow >= 0) {
            // The link target is an absolute path, so the link resolves wherever it sits.
            QVERIFY2(QFile::link(base + u'/' + entry.mid(arrow + 4), path), qPrintable(entry));
        } else if (!entry.endsWith(u'/')) {
            WriteFile(path);
        }
    }
}

QStringList Absolute(const QString& base, const QStringList& relative) {
    QStringList paths;
    for (const QString& path : relative) paths.append(base + u'/' + path);
    return paths;
}

// A path outside base passes through unchanged, so a wrong result appears in full in a failed
// comparison. A start given as an empty string becomes base + "/" in Absolute and maps back to an
// empty string here.
QStringList Relative(const QString& base, const QStringList& paths) {
    QStringList relative;
    for (const QString& path : paths) {
        relative.append(path.startsWith(Slash(base)) ? path.mid(base.size() + 1) : path);
    }
    return relative;
}

// GetSubDirectories2016 works on the list in place, adding each folder it finds after the starts,
// which is why the start folders head every result.
QStringList Scan(const QString& base, const QStringList& start, RecordingReporter& reporter) {
    QStringList folders = Absolute(base, start);
    Guard guard(reporter, location::kFolderScan);
    GetSubDirectories2016(folders, true, guard);
    return Relative(base, folders);
}

// The gathering gets two Guards, one for location::kFolderScan and one for location::kPushButton3,
// both on the same reporter.
QStringList Gather(const QString& folder, const QString& pattern, RecordingReporter& reporter) {
    Guard scanGuard(reporter, location::kFolderScan);
    Guard listGuard(reporter, location::kPushButton3);
    return GatherFiles(folder, pattern, scanGuard, &listGuard, 124);
}

void SetMode(const QString& path, mode_t mode) {
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The fixture of the permission checks. Modes refuse everyone but root: a folder nobody may
// list (U, R/locked), one that may be passed through but not listed (S), a file nobody may
// read (R/a/secret.tif).
const QStringList kPermissionTree = {
    QStringLiteral("R/a/f.tif"),     QStringLiteral("R/a/secret.tif"),
    QStringLiteral("R/locked/sub/"), QStringLiteral("R/locked/g.tif"),
    QStringLiteral("U/u/"),          QStringLiteral("S/inner/deep/"),
    QStringLiteral("S/inner/h.tif"),
};
const QList<std::pair<QString, mode_t>> kRefusedModes = {
    {QStringLiteral("U"), 0},
    {QStringLiteral("R/locked"), 0},
    {QStringLiteral("S"), 0111},
    {QStringLiteral("R/a/secret.tif"), 0},
};

// Runs in the unprivileged copy: prints what the scan, the gathering and the listing see.
int RunUnprivilegedChecks(const QString& base) {
    // Each section begins with a bracketed header line that the parent splits the output on; the
    // paths are printed relative to base. The function returns 0 in every case, because the parent
    // judges the printed lines.
    QTextStream out(stdout);
    RecordingReporter reporter;
    out << "[scan]\n";
    // S/inner/ is given as a start by its full path, because S itself may be passed through but
    // not listed.
    const QStringList start = {QStringLiteral("R/"), QStringLiteral("U/"), QStringLiteral("S/"),
                               QStringLiteral("S/inner/")};
    for (const QString& entry : Scan(base, start, reporter)) out << entry << '\n';
    out << "[gather]\n";
    for (const QString& path :
         Relative(base, Gather(base + QStringLiteral("/R"), kEveryFilePattern, reporter))) {
        out << path << '\n';
    }
    out << "[list]\n";
    // U cannot be listed, so GetFilesInFolder throws Fault and the section prints "fault".
    try {
        GetFilesInFolder(base + QStringLiteral("/U"), kEveryFilePattern);
        out << "listed\n";
    } catch (const Fault&) {
        out << "fault\n";
    }
    out << "[reports]\n";
    for (const QString& description : reporter.Descriptions()) out << description << '\n';
    return 0;
}

}  // namespace

class ScanTest : public QObject {
    Q_OBJECT

  private slots:
    // The scan goes level by level: the start folders first, then all their subfolders, then the
    // level below those, each level following the order of its parents.
    void levelOrder_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QStringList>("expected");
        // Turns char16_t literals into a QStringList, so the rows stay short.
        const auto list = [](std::initializer_list<const char16_t*> items) {
            QStringList strings;
            for (const char16_t* item : items) strings.append(QString::fromUtf16(item));
            return strings;
        };
        QTest::newRow("R, then R/a/ and R/b/, then R/a/x/")
            << list({u"R/a/x/", u"R/b/"}) << list({u"R/"})
            << list({u"R/", u"R/a/", u"R/b/", u"R/a/x/"});
        QTest::newRow("each level follows the order of its parents")
            << list({u"R/b/z/", u"R/b/y/", u"R/a/w/", u"R/c/", u"R/a/x/v/"}) << list({u"R/"})
            << list({u"R/", u"R/a/", u"R/b/", u"R/c/", u"R/a/w/", u"R/a/x/", u"R/b/y/", u"R/b/z/",
                     u"R/a/x/v/"});
        // Case is ignored in the sort, so "a10" comes before "A2", because '1' sorts before '2'.
        // Among names equal apart from case, upper case comes first, so "B" precedes "b".
        QTest::newRow("names ascending with letter case ignored, upper case first on a tie")
            << list({u"R/b/", u"R/C/", u"R/a/", u"R/B/", u"R/A2/", u"R/a10/"}) << list({u"R/"})
            << list({u"R/", u"R/a/", u"R/a10/", u"R/A2/", u"R/B/", u"R/b/", u"R/C/"});
        QTest::newRow("hidden folders are entered, files are no folders")
            << list({u"R/.cache/inner/", u"R/v/", u"R/f.tif", u"R/v/g.tif"}) << list({u"R/"})
            << list({u"R/", u"R/.cache/", u"R/v/", u"R/.cache/inner/"});
        // A missing start folder stays in the list at its place and is not reported.
        QTest::newRow("several start folders keep their order; a missing one stays")
            << list({u"one/a/", u"two/b/"}) << list({u"one/", u"missing/", u"two/"})
            << list({u"one/", u"missing/", u"two/", u"one/a/", u"two/b/"});
        // The 254-character name is entered; at kNameMax characters the folder and everything
        // below it are left out without a report.
        const QString name254(kNameMax - 1, u'n');
        const QString name255(kNameMax, u'o');
        QTest::newRow("a name of 254 characters is entered, one of 255 is refused")
            << QStringList{QStringLiteral("R/%1/in/").arg(name254),
                           QStringLiteral("R/%1/in/").arg(name255)}
            << list({u"R/"})
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/%1/").arg(name254),
                           QStringLiteral("R/%1/in/").arg(name254)};
    }
    void levelOrder() {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, start);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        Build(dir.path(), tree);
        RecordingReporter reporter;
        QCOMPARE(Scan(dir.path(), start, reporter), expected);
        QCOMPARE(reporter.Descriptions(), QStringList());
    }

    // A folder reached again through a link is listed only the first time, so loops end. A link to
    // a folder not seen before is entered and listed under the link's path.
    void links_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("link to an ancestor inside the scan")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("R/b/"),
                           QStringLiteral("R/a/up -> R")}
            << QStringLiteral("R/")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/a/"), QStringLiteral("R/b/")};
        QTest::newRow("link to its own folder")
            << QStringList{QStringLiteral("R/a/self -> R/a")} << QStringLiteral("R/")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/a/")};
        // The link up points above the start, at R, which the scan never listed; it is still not
        // entered, so nothing outside R/a/ appears.
        QTest::newRow("link to an ancestor above the start folder")
            << QStringList{QStringLiteral("R/a/x/"), QStringLiteral("R/b/"),
                           QStringLiteral("R/a/up -> R")}
            << QStringLiteral("R/a/")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("R/a/x/")};
        QTest::newRow("link to a folder elsewhere is entered like any other")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("E/e/"),
                           QStringLiteral("R/a/ext -> E")}
            << QStringLiteral("R/")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/a/"), QStringLiteral("R/a/ext/"),
                           QStringLiteral("R/a/ext/e/")};
        QTest::newRow("two links to one folder: only the first in scan order is entered")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("R/b/"), QStringLiteral("E/e/"),
                           QStringLiteral("R/a/one -> E"), QStringLiteral("R/b/two -> E")}
            << QStringLiteral("R/")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/a/"), QStringLiteral("R/b/"),
                           QStringLiteral("R/a/one/"), QStringLiteral("R/a/one/e/")};
        // At the second level R/a/ln comes before R/b/c in parent order, so that folder is listed
        // as R/a/ln/, and R/b/c/ not at all.
        QTest::newRow("link into the tree: the folder is listed once, as reached first")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("R/b/c/d/"),
                           QStringLiteral("R/a/ln -> R/b/c")}
            << QStringLiteral("R/")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/a/"), QStringLiteral("R/b/"),
                           QStringLiteral("R/a/ln/"), QStringLiteral("R/a/ln/d/")};
        QTest::newRow("a dangling link is no folder")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("R/dead -> nowhere")}
            << QStringLiteral("R/") << QStringList{QStringLiteral("R/"), QStringLiteral("R/a/")};
        // A start folder that is itself a link is entered and keeps the link's path in the
        // results.
        QTest::newRow("a link chosen as start folder is entered")
            << QStringList{QStringLiteral("R/a/"), QStringLiteral("L -> R")} << QStringLiteral("L/")
            << QStringList{QStringLiteral("L/"), QStringLiteral("L/a/")};
    }
    void links() {
        QFETCH(QStringList, tree);
        QFETCH(QString, start);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        Build(dir.path(), tree);
        RecordingReporter reporter;
        QCOMPARE(Scan(dir.path(), {start}, reporter), expected);
        QCOMPARE(reporter.Descriptions(), QStringList());
    }

    // up points back at R and loop points at its own folder; the gathering must stop at both and
    // give each file once.
    void linkLoopGathersEachFileOnce() {
        QTemporaryDir dir;
        Build(dir.path(), {QStringLiteral("R/a/f.tif"), QStringLiteral("R/b/g.tif"),
                           QStringLiteral("R/a/up -> R"), QStringLiteral("R/b/loop -> R/b")});
        RecordingReporter reporter;
        QCOMPARE(Relative(dir.path(),
                          Gather(dir.path() + QStringLiteral("/R"), kEveryFilePattern, reporter)),
                 QStringList({QStringLiteral("R/a/f.tif"), QStringLiteral("R/b/g.tif")}));
        QCOMPARE(reporter.Descriptions(), QStringList());
    }

    // Each name is made from raw bytes with mkdir, so names that are not UTF-8 can be created. A
    // refused folder is left out together with all it holds, and nothing is reported.
    void refusedNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("entered");
        QTest::newRow("control character") << QByteArray("a\x01z") << false;
        QTest::newRow("tab") << QByteArray("a\tz") << false;
        QTest::newRow("new line") << QByteArray("a\nz") << false;
        QTest::newRow("delete (127)") << QByteArray("a\x7fz") << false;
        QTest::newRow("C1 control U+0085") << QByteArray("a\xc2\x85z") << false;
        QTest::newRow("C1 control U+009F") << QByteArray("a\xc2\x9fz") << false;
        QTest::newRow("question mark") << QByteArray("a?z") << false;
        QTest::newRow("bytes that are not UTF-8") << QByteArray("a\xffz") << false;
        QTest::newRow("UTF-8 sequence cut short") << QByteArray("a\xe4\xb8") << false;
        // Only control characters and '?' are refused, so the no-break space U+00A0, just past the
        // C1 range, is entered.
        QTest::newRow("no-break space U+00A0 is fine") << QByteArray("a\xc2\xa0z") << true;
        QTest::newRow("accents and other scripts are fine")
            << QByteArray("caf\xc3\xa9 \xe4\xb8\xad") << true;
        QTest::newRow("blanks, tilde and star are fine") << QByteArray(" ~a*z ") << true;
    }
    void refusedNames() {
        QFETCH(QByteArray, name);
        QFETCH(bool, entered);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/R");
        Build(root, {QStringLiteral("good/g.tif")});
        const QByteArray folder = QFile::encodeName(root) + '/' + name;
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QCOMPARE(::mkdir((folder + "/deep").constData(), 0755), 0);
        const int fd = ::open((folder + "/deep/f.tif").constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Removed by the bytes: a name that is not UTF-8 has no text to remove it by.
        const auto removeBytes = qScopeGuard([&] {
            ::unlink((folder + "/deep/f.tif").constData());
            ::rmdir((folder + "/deep").constData());
            ::rmdir(folder.constData());
        });

        RecordingReporter reporter;
        // The start is an empty string, which Absolute turns into root + "/" and Relative turns
        // back into an empty string; that is the first expected entry.
        QStringList folders = Scan(root, {QString()}, reporter);
        QStringList paths = Relative(root, Gather(root, kEveryFilePattern, reporter));
        QCOMPARE(reporter.Descriptions(), QStringList());
        if (!entered) {
            QCOMPARE(folders, QStringList({QString(), QStringLiteral("good/")}));
            QCOMPARE(paths, QStringList({QStringLiteral("good/g.tif")}));
        } else {
            // Both sides are compared as sorted lists, so only which entries appear is checked
            // here; levelOrder checks the order.
            const QString decoded = QString::fromUtf8(name);
            folders.sort();
            paths.sort();
            QStringList expectedFolders = {QString(), QStringLiteral("good/"), decoded + u'/',
                                           decoded + QStringLiteral("/deep/")};
            expectedFolders.sort();
            QStringList expectedPaths = {QStringLiteral("good/g.tif"),
                                         decoded + QStringLiteral("/deep/f.tif")};
            expectedPaths.sort();
            QCOMPARE(folders, expectedFolders);
            QCOMPARE(paths, expectedPaths);
        }
    }

    // On text, codes 0 to 31, 127 and 128 to 159 are bad, as are '?' and any lone surrogate; a
    // surrogate pair, as in the emoji row, is fine.
    void hasBadCharacters_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bad");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("plain") << QStringLiteral("Scans 2021") << false;
        QTest::newRow("blank, tilde (126), star") << QStringLiteral(" ~*") << false;
        QTest::newRow("accented letter") << QStringLiteral("caf\u00e9") << false;
        QTest::newRow("no-break space (160)") << QStringLiteral("a\u00a0b") << false;
        QTest::newRow("CJK") << QStringLiteral("\u4e2d\u6587") << false;
        QTest::newRow("emoji, a surrogate pair") << QString::fromUtf8("\xf0\x9f\x93\x84") << false;
        QTest::newRow("code 0") << QString(QChar(0)) << true;
        QTest::newRow("code 31") << QStringLiteral("a\x1f") << true;
        QTest::newRow("tab") << QStringLiteral("a\tb") << true;
        QTest::newRow("delete (127)") << QStringLiteral("a\x7f") << true;
        QTest::newRow("code 128") << QStringLiteral("a\u0080") << true;
        QTest::newRow("code 159") << QStringLiteral("\u009fa") << true;
        QTest::newRow("question mark") << QStringLiteral("what?") << true;
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + u'a' << true;
        QTest::newRow("lone low surrogate") << QString(QChar(0xDC04)) << true;
    }
    void hasBadCharacters() {
        QFETCH(QString, name);
        QFETCH(bool, bad);
        QCOMPARE(HasBadCharacters(name), bad);
    }

    // In the byte form anything that is not valid UTF-8 is bad as well. A byte order mark passes
    // as a valid character, while valid UTF-8 of a C1 control is still bad.
    void hasBadCharactersInStoredNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("bad");
        QTest::newRow("valid UTF-8") << QByteArray("caf\xc3\xa9") << false;
        QTest::newRow("byte order mark at the start") << QByteArray("\xef\xbb\xbfname") << false;
        QTest::newRow("byte that is never UTF-8") << QByteArray("a\xff") << true;
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9") << true;
        QTest::newRow("sequence cut short") << QByteArray("\xe4\xb8") << true;
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << true;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << true;
        QTest::newRow("valid UTF-8 of a C1 control") << QByteArray("\xc2\x80") << true;
    }
    void hasBadCharactersInStoredNames() {
        QFETCH(QByteArray, name);
        QFETCH(bool, bad);
        QCOMPARE(HasBadCharacters(QByteArrayView(name)), bad);
    }

    void deepPathsStopAtThePathLimit() {
        // A chain of folders whose entries grow past kPathMax: the one of kPathMax - 1
        // characters is listed, nothing below it.
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/R");
        QVERIFY(QDir().mkpath(root));
        QStringList names;
        QString entry = Slash(root);
        QStringList expected = {entry};
        // Adds 200-character folders while more than 202 characters remain; each folder adds 201
        // with its slash. The last name then has between 1 and 201 characters and brings the entry
        // to exactly kPathMax - 1.
        while (kPathMax - 1 - entry.size() > 202) {
            names.append(QString(200, u'd'));
            entry += Slash(names.last());
            expected.append(entry);
        }
        names.append(QString(kPathMax - 2 - entry.size(), u'e'));
        entry += Slash(names.last());
        expected.append(entry);
        QCOMPARE(entry.size(), kPathMax - 1);
        // "beyond" makes the path longer than kPathMax - 1, so it must not appear in the result.
        names.append(QStringLiteral("beyond"));

        // Made and removed relative to open folders: the deepest path exceeds the limit.
        QList<int> fds = {::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY)};
        for (const QString& name : names) {
            const QByteArray native = QFile::encodeName(name);
            // fds[i] is the open parent of names[i]; each new folder is made and opened relative
            // to the one before it.
            QCOMPARE(::mkdirat(fds.last(), native.constData(), 0755), 0);
            fds.append(::openat(fds.last(), native.constData(), O_RDONLY | O_DIRECTORY));
            QVERIFY(fds.last() >= 0);
        }
        // Runs in reverse order: each folder is closed, then removed through its parent's
        // descriptor, and the root descriptor is closed last.
        const auto cleanUp = qScopeGuard([&] {
            for (qsizetype i = names.size() - 1; i >= 0; --i) {
                ::close(fds[i + 1]);
                ::unlinkat(fds[i], QFile::encodeName(names[i]).constData(), AT_REMOVEDIR);
            }
            ::close(fds[0]);
        });

        RecordingReporter reporter;
        // The start is absolute and ends in '/', so the result compares directly with expected.
        QStringList folders = {Slash(root)};
        Guard guard(reporter, location::kFolderScan);
        GetSubDirectories2016(folders, true, guard);
        QCOMPARE(folders, expected);
        QCOMPARE(reporter.Descriptions(), QStringList());
    }

    // Matching ignores case. "*.tif" also takes "c.tiff", a four-letter extension that begins with
    // the three given letters, while "*.tiff" takes only that file. "*.*" also matches names
    // without a dot. Hidden and "~" names are listed here, and the results are sorted with case
    // ignored.
    void filesInFolder_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        const QStringList tif = {QStringLiteral(".hidden.tif"), QStringLiteral("a.tif"),
                                 QStringLiteral("B.TIF"),       QStringLiteral("c.tiff"),
                                 QStringLiteral("lnk.tif"),     QStringLiteral("Z.Tif"),
                                 QStringLiteral("~t.tif")};
        const QStringList every = {QStringLiteral(".hidden.tif"), QStringLiteral("a.tif"),
                                   QStringLiteral("B.TIF"),       QStringLiteral("c.tiff"),
                                   QStringLiteral("d.tif.bak"),   QStringLiteral("e.jpg"),
                                   QStringLiteral("lnk.tif"),     QStringLiteral("noext"),
                                   QStringLiteral("Z.Tif"),       QStringLiteral("~t.tif")};
        QTest::newRow("*.tif: any case, four-letter extensions beginning with tif")
            << QStringLiteral("*.tif") << tif;
        QTest::newRow("*.TIF finds the same") << QStringLiteral("*.TIF") << tif;
        QTest::newRow("*.* takes names without a dot too") << QStringLiteral("*.*") << every;
        QTest::newRow("* takes every name") << QStringLiteral("*") << every;
        // '?' matches exactly one character before the extension, and c.tiff is taken as with
        // "*.tif".
        QTest::newRow("? stands for one character")
            << QStringLiteral("?.tif")
            << QStringList{QStringLiteral("a.tif"), QStringLiteral("B.TIF"),
                           QStringLiteral("c.tiff"), QStringLiteral("Z.Tif")};
        QTest::newRow("a four-letter extension matches exactly")
            << QStringLiteral("*.tiff") << QStringList{QStringLiteral("c.tiff")};
        QTest::newRow("a fixed prefix")
            << QStringLiteral("c*.tif") << QStringList{QStringLiteral("c.tiff")};
        QTest::newRow("name.* takes the name without an extension")
            << QStringLiteral("noext.*") << QStringList{QStringLiteral("noext")};
        QTest::newRow("*..tif (an answer with a leading dot) matches nothing")
            << QStringLiteral("*..tif") << QStringList();
        QTest::newRow("no match") << QStringLiteral("*.png") << QStringList();
    }
    void filesInFolder() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/F");
        // Never listed: a folder whose name matches, a link to nothing, a pipe, a name that
        // is not UTF-8, and what lies in a subfolder.
        Build(folder,
              {QStringLiteral("a.tif"), QStringLiteral("B.TIF"), QStringLiteral("c.tiff"),
               QStringLiteral("d.tif.bak"), QStringLiteral("e.jpg"), QStringLiteral("noext"),
               QStringLiteral(".hidden.tif"), QStringLiteral("~t.tif"), QStringLiteral("Z.Tif"),
               QStringLiteral("dir.tif/inner.tif"), QStringLiteral("lnk.tif -> a.tif"),
               QStringLiteral("dead.tif -> missing.tif")});
        QCOMPARE(
            ::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.tif")).constData(), 0644), 0);
        const QByteArray badName = QFile::encodeName(folder) + "/bad\xff.tif";
        const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const auto removeBadName = qScopeGuard([&] { ::unlink(badName.constData()); });

        // The folder with and without a trailing separator must give the same list.
        QCOMPARE(GetFilesInFolder(folder, pattern), expected);
        QCOMPARE(GetFilesInFolder(Slash(folder), pattern), expected);
    }

    // A missing folder and a path that names a file both make GetFilesInFolder throw Fault.
    void filesInFolderFaults_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing folder") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file.tif");
    }
    void filesInFolderFaults() {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        Build(dir.path(), {QStringLiteral("file.tif")});
        QVERIFY_THROWS_EXCEPTION(Fault,
                                 GetFilesInFolder(dir.path() + u'/' + folder, kEveryFilePattern));
    }

    void gatherFiles_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        // Left out: names beginning with "~" and hidden regular files (value 34). Kept: a
        // hidden read-only file (35), a hidden link (1058), files of hidden and "~" folders.
        QTest::newRow("every file (a dropped folder)")
            << kEveryFilePattern
            << QStringList{QStringLiteral("F/.lnk.tif"),     QStringLiteral("F/.ro.tif"),
                           QStringLiteral("F/a.tif"),        QStringLiteral("F/S/b.txt"),
                           QStringLiteral("F/S/.hid/c.tif"), QStringLiteral("F/S/~dir/d.tif")};
        // Files come folder by folder in scan order: F first, then F/S, then the subfolders of
        // F/S.
        QTest::newRow("the answer tif (the folder command)")
            << PatternForExtension(QStringLiteral("tif"))
            << QStringList{QStringLiteral("F/.lnk.tif"), QStringLiteral("F/.ro.tif"),
                           QStringLiteral("F/a.tif"), QStringLiteral("F/S/.hid/c.tif"),
                           QStringLiteral("F/S/~dir/d.tif")};
        QTest::newRow("the answer txt") << PatternForExtension(QStringLiteral("txt"))
                                        << QStringList{QStringLiteral("F/S/b.txt")};
    }
    void gatherFiles() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        Build(dir.path(), {QStringLiteral("F/a.tif"), QStringLiteral("F/~a.tif"),
                           QStringLiteral("F/.h.tif"), QStringLiteral("F/.ro.tif"),
                           QStringLiteral("F/.lnk.tif -> F/a.tif"), QStringLiteral("F/S/b.txt"),
                           QStringLiteral("F/S/.hid/c.tif"), QStringLiteral("F/S/~dir/d.tif")});
        // Mode 0444 gives .ro.tif the value 35, hidden and read-only, which the gathering keeps.
        SetMode(dir.path() + QStringLiteral("/F/.ro.tif"), 0444);
        // Confirms that .h.tif has 34, hidden and regular, the value the gathering leaves out.
        QCOMPARE(AttributesOf(dir.path() + QStringLiteral("/F/.h.tif")), 34);

        RecordingReporter reporter;
        const QString folder = dir.path() + QStringLiteral("/F");
        QCOMPARE(Relative(dir.path(), Gather(folder, pattern, reporter)), expected);
        // The chosen folder given with its separator gives the same, normalised paths.
        QCOMPARE(Relative(dir.path(), Gather(Slash(folder), pattern, reporter)), expected);
        // Listing folder by folder, as a caller with its own loop does, gives the same.
        QStringList folders = {Slash(folder)};
        Guard guard(reporter, location::kFolderScan);
        GetSubDirectories2016(folders, true, guard);
        QStringList byFolder;
        // FilesToAdd applied to each scanned folder must give the same list as GatherFiles.
        for (const QString& entry : folders) byFolder += FilesToAdd(entry, pattern);
        QCOMPARE(Relative(dir.path(), byFolder), expected);
        QCOMPARE(reporter.Descriptions(), QStringList());
    }

    // What the gathering leaves out is told with its reason when asked, each once; what the
    // caller's rules leave out (the pattern, "~" names, hidden files) is not; and what is
    // gathered is the same whether asked or not.
    void gatherTellsWhatItLeavesOut_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("leftOut");  // "relative path: reason", in the order met
        const QString notEntered =
            QStringLiteral("folder names with control characters or ? are not entered");
        QTest::newRow("every file")
            << kEveryFilePattern
            << QStringList{QStringLiteral("F/dangling.tif: the file is missing"),
                           QStringLiteral("F/pipe.tif: not a regular file"),
                           QStringLiteral("F/\\xff.tif: names that are not valid UTF-8 are not "
                                          "split"),
                           QStringLiteral("F/t\tab: ") + notEntered,
                           QStringLiteral("F/why?: ") + notEntered};
        QTest::newRow("the answer txt: the pattern leaves the .tif entries out, silently")
            << PatternForExtension(QStringLiteral("txt"))
            << QStringList{QStringLiteral("F/t\tab: ") + notEntered,
                           QStringLiteral("F/why?: ") + notEntered};
    }
    void gatherTellsWhatItLeavesOut() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, leftOut);
        QTemporaryDir dir;
        Build(dir.path(), {QStringLiteral("F/a.tif"), QStringLiteral("F/~a.tif"),
                           QStringLiteral("F/.h.tif"), QStringLiteral("F/b.txt"),
                           QStringLiteral("F/why?/c.tif"), QStringLiteral("F/t\tab/d.tif"),
                           QStringLiteral("F/out/e.tif"), QStringLiteral("F/S/f.tif")});
        const QByteArray base = QFile::encodeName(dir.path());
        QCOMPARE(::mkfifo((base + "/F/pipe.tif").constData(), 0644), 0);
        QCOMPARE(::mkfifo((base + "/F/~pipe.tif").constData(), 0644), 0);
        // A link to a name that does not exist, reported as a missing file.
        QCOMPARE(::symlink("gone.tif", (base + "/F/dangling.tif").constData()), 0);
        // Made under a plain name and then renamed by raw bytes, because a path given to QFile
        // cannot name the byte FF.
        QFile odd(QString::fromLatin1(base + "/F/plain.tif"));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        odd.close();
        QCOMPARE(::rename((base + "/F/plain.tif").constData(), (base + "/F/\xff.tif").constData()),
                 0);
        // The folder kept out, as a run keeps out its output folder, and a link to it.
        QCOMPARE(::symlink("../out", (base + "/F/S/again").constData()), 0);

        RecordingReporter reporter;
        const QString folder = dir.path() + QStringLiteral("/F");
        const QStringList plain = Gather(folder, pattern, reporter);
        Guard scanGuard(reporter, location::kFolderScan);
        Guard listGuard(reporter, location::kPushButton3);
        GatherReport report;
        // Marks the out folder by its device and inode, so it is kept out both directly and
        // through the link S/again.
        report.notEntered = posix::FileIdOf(folder + QStringLiteral("/out"));
        QVERIFY(report.notEntered);
        const QStringList told =
            GatherFiles(folder, pattern, scanGuard, &listGuard, 124, nullptr, &report);
        QStringList shown;
        for (const LeftOut& entry : std::as_const(report.leftOut)) {
            QByteArray path = entry.path;
            QVERIFY2(path.startsWith(base + '/'), path.constData());
            // Replaces the byte FF by the text \xff, so the reported path can be compared with the
            // expected lines.
            path = path.mid(base.size() + 1).replace("\xff", "\\xff");
            shown.append(QString::fromUtf8(path) + QStringLiteral(": ") + entry.reason);
        }
        shown.sort();
        leftOut.sort();
        QCOMPARE(shown, leftOut);
        // metNotEntered is set because the gathering met the kept-out folder.
        QVERIFY(report.metNotEntered);
        // Kept out: nothing of the folder comes, whichever path leads to it.
        QStringList expected = plain;
        expected.removeIf(
            [](const QString& path) { return path.contains(QStringLiteral("/out/")); });
        QCOMPARE(told, expected);
        // For a pattern ending in '*', plain includes out/e.tif, so the kept-out gathering must be
        // shorter; the txt pattern finds nothing in out.
        QVERIFY(plain.size() > told.size() || !pattern.endsWith(QStringLiteral("*")));
        QCOMPARE(reporter.Descriptions(), QStringList());
    }

    // A zero-time single shot fires only when events are processed. Nothing here runs an event
    // loop, so handled becomes true only if Scan or Gather processes pending events itself.
    void scanLetsTheWindowWork() {
        QTemporaryDir dir;
        Build(dir.path(), {QStringLiteral("R/a/f.tif")});
        RecordingReporter reporter;
        QObject context;  // cancels a timer that has not fired when the test ends
        bool handled = false;
        QTimer::singleShot(0, &context, [&] { handled = true; });
        Scan(dir.path(), {QStringLiteral("R/")}, reporter);
        QVERIFY2(handled, "the scan handles pending events");
        handled = false;
        QTimer::singleShot(0, &context, [&] { handled = true; });
        Gather(dir.path() + QStringLiteral("/R"), kEveryFilePattern, reporter);
        QVERIFY2(handled, "gathering handles pending events");
    }

    void foldersThatCannotBeListed() {
        // As root every folder can be listed, so the checks run in a copy of this program
        // as the unprivileged user nobody; a normal user is refused by the modes already.
        QStringList command = {QCoreApplication::applicationFilePath()};
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty()) QSKIP("needs setpriv (util-linux) to drop root rights");
            // setpriv sets the user and group IDs to 65534 and clears the supplementary groups, so
            // no group grants access to the fixture.
            command =
                QStringList{setpriv, QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                command;
        }
        QTemporaryDir dir;
        SetMode(dir.path(), 0755);  // let the unprivileged copy reach the fixture
        Build(dir.path(), kPermissionTree);
        for (const auto& [path, mode] : kRefusedModes) SetMode(dir.path() + u'/' + path, mode);
        // Puts mode 0755 back on the refused entries. The guard is declared after dir, so it runs
        // before dir is removed, and the removal can then enter and delete them.
        const auto restore = qScopeGuard([&] {
            for (const auto& [path, mode] : kRefusedModes) {
                ::chmod(QFile::encodeName(dir.path() + u'/' + path).constData(), 0755);
            }
        });

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), dir.path());
        child.setProcessEnvironment(environment);
        // takeFirst removes the program from the list, and the rest are its arguments.
        child.start(command.takeFirst(), command);
        QVERIFY(child.waitForFinished(-1));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        // Exit codes 126 and 127 are taken to mean the program could not start as that user; the
        // test is skipped and the child's error output is shown.
        if (child.exitCode() == 126 || child.exitCode() == 127) {
            QSKIP(qPrintable(QStringLiteral("the test program cannot run as nobody here: ") +
                             errors));
        }
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(errors));

        QMap<QString, QStringList> sections;
        QString section;
        // sections[section] with no assignment creates an empty entry, so a header without lines
        // still appears, and value() of a header never printed also gives an empty list.
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(u'[')) {
                section = line;
                sections[section];
            } else if (!line.isEmpty()) {
                sections[section].append(line);
            }
        }
        // U and S cannot be listed and leave the list; S/inner, reached through S, stays with
        // what lies below it; R/locked leaves its level's list with everything beneath.
        QCOMPARE(sections.value(QStringLiteral("[scan]")),
                 QStringList({QStringLiteral("R/"), QStringLiteral("S/inner/"),
                              QStringLiteral("R/a/"), QStringLiteral("S/inner/deep/")}));
        // A file the user may not read is still listed (its split names it later); nothing
        // of the locked folder is.
        QCOMPARE(sections.value(QStringLiteral("[gather]")),
                 QStringList({QStringLiteral("R/a/f.tif"), QStringLiteral("R/a/secret.tif")}));
        // Listing U throws Fault, while the scan and the gathering above left the unlistable
        // folders out without throwing.
        QCOMPARE(sections.value(QStringLiteral("[list]")), QStringList({QStringLiteral("fault")}));
        // Neither the scan nor the gathering reported anything about the folders they could not
        // list.
        QCOMPARE(sections.value(QStringLiteral("[reports]")), QStringList());
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The copy of this program that foldersThatCannotBeListed starts runs its checks only.
    const QByteArray base = qgetenv(kChildVariable);
    if (!base.isEmpty()) return RunUnprivilegedChecks(QFile::decodeName(base));
    // Without kChildVariable, the program is the normal test run, and qExec reads the usual QtTest
    // options from argv.
    ScanTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scan.moc"
