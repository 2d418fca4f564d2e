// folioshear-cli as a shell script meets it: folders whose trees hold what the gathering
// leaves out, the output folder inside a folder argument, one file under several names,
// names that would act on a terminal, lists written on Windows, closed standard streams,
// options of Qt's own after "--", signals ignored at start, dry runs. Each row is the
// command, its exit status and the whole of what it printed; the pages that land are read
// back with libtiff, and nothing printed may hold a byte a terminal would act on.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <functional>

#include "rawrun.h"
#include "support/clitest.h"
#include "support/rawtiff.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// Builds a row's files; in and out are the row's folders as the file system names them.
using Build = std::function<bool(const QByteArray& in, const QByteArray& out)>;

// One row of the commands table, filled by designated initializers. Before the run, commands()
// puts the row's real folders in place of {in} and {out} in the arguments, the standard input, the
// working folder, the expected output and the expected errors.
struct Row {
    // Called once before the command runs, with the folders as bytes; a false return fails the row
    // before anything runs.
    Build build = {};
    QList<QByteArray> arguments = {};  // {in} and {out} replaced
    QByteArray input = {};             // standard input
    // How RunRaw starts the tool: asNobody, closed and workingFolder are the parts commands()
    // reads or rewrites.
    RawStart start = {};
    bool outputInside = false;  // the output folder is {in}/pages
    // Only the last run's exit status and streams are checked, so with 2 the second run is the one
    // that meets the first run's pages.
    int runs = 1;               // the same command, run this many times
    int exitCode = 0;
    // Left null, as the default is, in a row that closes standard output: then standard output is
    // not compared at all.
    QByteArray out = {};         // the whole of standard output, of the last run
    // May hold {text} gaps; then MatchesWithGaps does the comparison instead of an exact one.
    QByteArray err = {};         // the whole of standard error, of the last run
    // Compared in order with EntriesBelow of the output folder; each entry ending in .tiff must
    // also read back as exactly one page.
    QStringList landed = {};     // the output folder's entries after the last run
    // Lets TerminalActingByte pass over NUL on standard output; standard error never gets this
    // allowance.
    bool nulOutput = false;      // standard output holds names ended by NUL
    // Their bytes are read before the first run and compared after the last.
    QStringList unchanged = {};  // files of the output folder that must keep their bytes
};

// Makes the folder and those above it, by bytes (a name may not be UTF-8).
// A one-page TIFF file whose strip lies past its end (held back: no whole page can come of
// it), or whose first directory does (no page at all).
bool BrokenTiff(const QByteArray& path, bool directoryPastEnd) {
    // Assembles a TIFF file from raw directories and entries rather than through libtiff's writer,
    // so broken offsets can be written on purpose.
    RawTiffBuilder builder;
    std::vector<RawTag> tags = builder.GreyImage(8, 8, 1);
    for (RawTag& tag : tags) {
        // Every entry with tag 273 is rebuilt by Pointing with 100000, an offset the 8 by 8
        // image's small file does not reach.
        if (tag.tag == 273) tag = builder.Pointing(273, 4, 1, 100000);
    }
    // With directoryPastEnd the file's first offset is 200000 and the built tags are never made
    // into a directory; otherwise the first directory is the one holding the altered entry.
    builder.SetFirst(directoryPastEnd ? 200000 : builder.Directory(tags));
    // Save takes a QString, so the byte path goes through decodeName.
    return builder.Save(QFile::decodeName(path));
}

// Three pages, the third one's directory unreadable (it claims 65535 entries at the file's
// end).
bool ThirdPageBroken(const QByteArray& path) {
    RawTiffBuilder builder;
    // Two readable directories, the third argument to GreyImage being 1 and 2, so the two pages
    // can be told apart.
    const uint64_t first = builder.Directory(builder.GreyImage(8, 8, 1));
    const uint64_t second = builder.Directory(builder.GreyImage(8, 8, 2));
    builder.SetFirst(first);
    builder.Link(first, second);
    // The second directory links to two appended bytes; libtiff reads the third directory there
    // and fails, so pages 1 and 2 can land and page 3 is reported damaged.
    builder.Link(second, builder.Append(QByteArray("\xff\xff", 2)));
    return builder.Save(QFile::decodeName(path));
}

bool Folder(const QByteArray& path) {
    // The search starts at index 1 so the leading slash of an absolute path never yields mkdir of
    // an empty name; for "/t/x/y" it makes "/t" and "/t/x", and the last line makes "/t/x/y". A
    // folder that already exists is not an error.
    for (qsizetype at = path.indexOf('/', 1); at != -1; at = path.indexOf('/', at + 1)) {
        if (::mkdir(path.left(at).constData(), 0755) != 0 && errno != EEXIST) return false;
    }
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST;
}

// A TIFF file of `pages` pages at a path given as bytes (it may not be UTF-8): written under
// a plain name beside it, then renamed.
bool Tiff(const QByteArray& path, int pages) {
    // Everything before the last slash; the path must hold at least one slash.
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    // The deepest folder above whose name is UTF-8.
    QByteArray plain = folder;
    // A name that is not UTF-8 does not survive decodeName then encodeName, so the loop climbs
    // until it does: for in + "/caf\xe9/b.tif" it drops "/caf\xe9" and stages in in.
    while (QFile::encodeName(QFile::decodeName(plain)) != plain)
        plain = plain.left(plain.lastIndexOf('/'));
    // WriteTiff takes a QString, so the file is first written where Qt can name it, in a folder
    // that Folder below has already made or that already existed.
    const QByteArray staged = plain + "/.staged.tif";
    // Folder runs first so the byte-named folder exists when rename moves the staged file into it;
    // the staged file and its target share one file system, so rename can move it.
    return Folder(folder) && WriteTiff(QFile::decodeName(staged), pages) &&
           ::rename(staged.constData(), path.constData()) == 0;
}

// The text is taken by value so replace works on a copy. {in} is replaced first, and the real path
// it puts in holds no "{out}".
QByteArray Replaced(QByteArray text, const QByteArray& in, const QByteArray& out) {
    return text.replace("{in}", in).replace("{out}", out);
}

// True when printed is expected, each {text} in it standing for a run of characters other
// than a newline that holds no "/" (no path at all, so not the file's name again).
bool MatchesWithGaps(const QByteArray& expected, const QByteArray& printed) {
    QString pattern;
    // Each piece after the first began right after a "{" in expected.
    const QList<QByteArray> pieces = expected.split('{');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QByteArray piece = pieces[i];
        if (i > 0) {
            // A brace that does not open "{text}" is taken as literal, and the whole check falls
            // back to exact equality.
            if (!piece.startsWith("text}")) return expected == printed;
            pattern += QStringLiteral("[^\\n/]*");
            // Drops the five characters of "text}", keeping what follows the gap.
            piece = piece.mid(5);
        }
        // Escaped so dots, parentheses and question marks in names and messages match only
        // themselves.
        pattern += QRegularExpression::escape(QString::fromUtf8(piece));
    }
    // Anchored, so the whole of printed must match: "a ({text})\n" becomes a \( then [^\n/]* then
    // \)\n, which "a (bad strip)\n" matches and "a (x/y)\n" does not.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromUtf8(printed))
        .hasMatch();
}

QByteArray ErrorText(int error) {
    // The C library's text for an errno value, in this process's locale, as the rows expect it
    // after a file's name.
    return QByteArray(std::strerror(error));
}

// Lets the user nobody do what a row needs in folder and below: read and enter every folder,
// read every file; the folders named in writable may be written too.
bool OpenToNobody(const QString& folder) {
    // Hidden takes in dot files too; NoDotAndDotDot keeps the parent folder out of reach of chmod.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator never yields folder itself, so it is opened here first.
    bool ok = ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // chmod follows a link, so a link would change its target's mode rather than its own;
        // links are left as they are.
        if (info.isSymLink()) continue;
        // The "&& ok" comes last so each entry is still tried after a failure, while any single
        // failure still makes the result false.
        ok = ::chmod(QFile::encodeName(path).constData(), info.isDir() ? 0755 : 0644) == 0 && ok;
    }
    return ok;
}

// A byte a terminal would act on: C0 controls but the newline, DEL, and the C1 controls in
// their UTF-8 form.
QString TerminalActingByte(const QByteArray& printed, bool nulAllowed) {
    // Returns a description of the first such byte, or an empty string when there is none.
    for (qsizetype i = 0; i < printed.size(); ++i) {
        const auto byte = static_cast<unsigned char>(printed[i]);
        // The newline ends every printed line; NUL passes only when nulAllowed says the output is
        // NUL-ended names.
        if (byte == '\n' || (byte == 0 && nulAllowed)) continue;
        // Takes in tab, carriage return and ESC along with the other C0 controls; an ESC at offset
        // 12 reads "byte 0x1b at 12".
        if (byte < 0x20 || byte == 0x7F)
            return QStringLiteral("byte 0x%1 at %2").arg(int(byte), 2, 16, QChar(u'0')).arg(i);
        // The C1 controls are encoded in UTF-8 as 0xC2 followed by a byte from 0x80 to 0x9F, so
        // that pair is what is sought; any other 0xC2 pair is ordinary text.
        if (byte == 0xC2 && i + 1 < printed.size() &&
            static_cast<unsigned char>(printed[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(printed[i + 1]) <= 0x9F) {
            return QStringLiteral("a C1 control at %1").arg(i);
        }
    }
    return QString();
}

// Start settings for a row that must run as the user nobody; commands() drops the setting when the
// test is not root.
RawStart AsNobody() {
    RawStart start;
    start.asNobody = true;
    return start;
}

// Start settings that close the given descriptor in the tool before it runs.
RawStart Closed(int fd) {
    RawStart start;
    start.closed = {fd};
    return start;
}

// Start settings for a working folder; the folder may hold {in} or {out}, which commands()
// replaces.
RawStart WorkingIn(const QByteArray& folder) {
    RawStart start;
    start.workingFolder = folder;
    return start;
}

}  // namespace

// Lets Row serve as a QTest data column, fetched by QFETCH in commands().
Q_DECLARE_METATYPE(Row)

class CliScriptTest : public CliTestBase {
    Q_OBJECT

  private slots:
    // Runs once, before any row.
    void initTestCase() { VerifyCliReady(); }
    void cleanup() {
        // Nobody rows open temp_ to 0777; it goes back to 0700 after every row, before the base
        // class's check of temp_.
        QVERIFY(::chmod(QFile::encodeName(temp_.path()).constData(), 0700) == 0);
        VerifyTempLeftEmpty();
    }

    void commands_data() {
        QTest::addColumn<Row>("row");
        // The three texts are worked out once and joined into the expected messages of the rows
        // below.
        const QByteArray enoent = ErrorText(ENOENT);
        const QByteArray eacces = ErrorText(EACCES);
        const QByteArray ebadf = ErrorText(EBADF);

        // Nothing in a folder argument's tree is left out without a word.
        QTest::newRow("a subfolder nobody may read: named with the system's reason, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // Everything is opened to nobody, then locked goes back to 0700, owned
                           // by the user who made it, so the tool run as nobody cannot read it;
                           // a.tif still lands, and the run ends with exit 1.
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/locked/b.tif", 2) &&
                                  OpenToNobody(QFile::decodeName(in)) &&
                                  ::chmod((in + "/locked").constData(), 0700) == 0;
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .start = AsNobody(),
                   .exitCode = 1,
                   .err = "folioshear-cli: {in}/locked: " + eacces + "\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // The folder named "why?" is refused, not entered, so its b.tif never lands.
        QTest::newRow("a folder name with ?: named, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/why?/b.tif", 2);
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .exitCode = 1,
                   .err =
                       "folioshear-cli: '{in}/why?': folder names with control characters or ? "
                       "are not entered\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // The tab comes out as $'\t' between closed single quotes; the backslash is doubled only
        // in C++, and the tool prints one.
        QTest::newRow("a folder name with a tab: named and quoted, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/t\tab/b.tif", 2);
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .exitCode = 1,
                   .err =
                       "folioshear-cli: '{in}/t'$'\\t''ab': folder names with control "
                       "characters or ? are not entered\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // The byte 0xe9 is printed as the octal escape \351 inside $'…', so a shell reading the
        // name back gets the same byte.
        QTest::newRow("a folder name that is not UTF-8: named byte for byte, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/caf\xe9/b.tif", 2);
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .exitCode = 1,
                   .err =
                       "folioshear-cli: '{in}/caf'$'\\351': folder names that are not valid "
                       "UTF-8 are not entered\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // Here the folder is fine and the file's own name holds 0xff, printed as \377; the message
        // is the one for files, not folders.
        QTest::newRow("a file name in a folder that is not UTF-8: named, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/\xff.tif", 2);
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .exitCode = 1,
                   .err =
                       "folioshear-cli: '{in}/'$'\\377''.tif': names that are not valid UTF-8 "
                       "are not split\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // Opening a FIFO for reading would wait for a writer; the row expects it refused by type,
        // with the rest of the folder still split.
        QTest::newRow("a FIFO in a folder: not a regular file, exit 1, nothing hangs")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) &&
                                  ::mkfifo((in + "/pipe.tif").constData(), 0644) == 0;
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .exitCode = 1,
                   .err = "folioshear-cli: {in}/pipe.tif: not a regular file\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // A dangling link found in a folder gets the same words as a missing file named on the
        // command line.
        QTest::newRow("a link that leads nowhere: missing, as when named, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) &&
                                  ::symlink("gone.tif", (in + "/link.tif").constData()) == 0;
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .exitCode = 1,
                   .err = "folioshear-cli: {in}/link.tif: the file is missing\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        // Each link is met twice, first as found in its folder, then as named on the command line,
        // and both times gets the same line: missing for the dangling link, the ELOOP text for the
        // loop.
        QTest::newRow("a link to nothing and a loop of links: the same words, found or named")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return QDir().mkpath(QFile::decodeName(in + "/d")) &&
                                  QDir().mkpath(QFile::decodeName(in + "/e")) &&
                                  ::symlink("gone.tif", (in + "/d/link.tif").constData()) == 0 &&
                                  ::symlink("loop.tif", (in + "/e/loop.tif").constData()) == 0;
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}/d", "{in}/e", "{in}/d/link.tif",
                                 "{in}/e/loop.tif"},
                   .exitCode = 1,
                   .err =
                       "folioshear-cli: {in}/d/link.tif: the file is missing\n"
                       "folioshear-cli: {in}/e/loop.tif: cannot be read: " +
                       ErrorText(ELOOP) +
                       "\n"
                       "folioshear-cli: {in}/d/link.tif: the file is missing\n"
                       "folioshear-cli: {in}/e/loop.tif: cannot be read: " +
                       ErrorText(ELOOP) + "\n"};
        // -e tif leaves the FIFO out before it is opened, so nothing blocks; ~lock.tif found in
        // the folder is passed over with no message, while a ~ file named on the command line is
        // reported, as the dry-run row shows.
        QTest::newRow("a FIFO the extension leaves out: the user's rule, silent, exit 0")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           return Tiff(in + "/a.tif", 1) &&
                                  ::mkfifo((in + "/pipe.raw").constData(), 0644) == 0 &&
                                  Tiff(in + "/~lock.tif", 1);
                       },
                   .arguments = {"-q", "-e", "tif", "-o", "{out}", "{in}"},
                   .exitCode = 0,
                   .err = "",
                   .landed = {QStringLiteral("a_1.tiff")}};

        // The output tree is never input.
        QTest::newRow("the output folder inside the folder argument, run twice: not read")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // The pages folder exists before the first run. The second run finds
                           // three_1.tiff to three_3.tiff inside the folder argument, yet the same
                           // three files are all that land.
                           return Tiff(in + "/three.tif", 3) && Folder(in + "/pages");
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}"},
                   .outputInside = true,
                   .runs = 2,
                   .exitCode = 0,
                   .err =
                       "folioshear-cli: {in}: holds the output folder {out}, which is not "
                       "read\n",
                   .landed = {QStringLiteral("three_1.tiff"), QStringLiteral("three_2.tiff"),
                              QStringLiteral("three_3.tiff")}};
        // The named file inside the output folder is still listed, with 0 pages, on standard
        // output; it stays where it was, so it is among the entries that landed.
        QTest::newRow("a file of the output folder named: refused with a reason, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray& out) {
                           return Tiff(in + "/a.tif", 1) && Tiff(out + "/old.tif", 2);
                       },
                   .arguments = {"-o", "{out}", "{out}/old.tif", "{in}/a.tif"},
                   .exitCode = 1,
                   .out = "{out}/old.tif: 0 pages\n{in}/a.tif: 1 page\n",
                   .err = "folioshear-cli: {out}/old.tif: inside the output folder, not split\n",
                   .landed = {QStringLiteral("a_1.tiff"), QStringLiteral("old.tif")}};

        // The same file once.
        QTest::newRow("one file by two paths: split once, a note, exit 0") << Row{
            .build = [](const QByteArray& in, const QByteArray&) { return Tiff(in + "/a.tif", 2); },
            .arguments = {"-o", "{out}", "{in}/a.tif", "{in}/./a.tif"},
            .exitCode = 0,
            .out = "{in}/a.tif: 2 pages\n",
            .err =
                "folioshear-cli: {in}/./a.tif: the same file as {in}/a.tif, split "
                "once\n",
            .landed = {QStringLiteral("a_1.tiff"), QStringLiteral("a_2.tiff")}};
        QTest::newRow("a file and a hard link to it: split once, exit 0") << Row{
            .build =
                [](const QByteArray& in, const QByteArray&) {
                    // A hard link shares the inode, so the tool must tell the two names apart as
                    // one file, not by their paths.
                    return Tiff(in + "/a.tif", 2) &&
                           ::link((in + "/a.tif").constData(), (in + "/b.tif").constData()) == 0;
                },
            .arguments = {"-o", "{out}", "{in}/a.tif", "{in}/b.tif"},
            .exitCode = 0,
            .out = "{in}/a.tif: 2 pages\n",
            .err = "folioshear-cli: {in}/b.tif: the same file as {in}/a.tif, split once\n",
            .landed = {QStringLiteral("a_1.tiff"), QStringLiteral("a_2.tiff")}};
        QTest::newRow("a folder and its subfolder: each file once, exit 0")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // b.tif is met once inside in and once through the sub argument; the
                           // note names the second meeting.
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/sub/b.tif", 2);
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}", "{in}/sub"},
                   .exitCode = 0,
                   .err = "folioshear-cli: {in}/sub/b.tif: named more than once, split once\n",
                   .landed = {QStringLiteral("a_1.tiff"), QStringLiteral("b_1.tiff"),
                              QStringLiteral("b_2.tiff")}};

        // Names that would act on a terminal are quoted; JSON keeps them exact elsewhere.
        QTest::newRow("names with a newline and ESC: quoted on both streams") << Row{
            .build =
                [](const QByteArray& in, const QByteArray&) {
                    // Both names really hold a newline and an ESC sequence; standard output quotes
                    // them, while the files that land keep their names byte for byte.
                    return Tiff(in + "/new\nline.tif", 1) && Tiff(in + "/red\x1b[31m.tif", 2);
                },
            .arguments = {"-o", "{out}", "{in}/new\nline.tif", "{in}/red\x1b[31m.tif",
                          "{in}/gone\x1b[2J.tif"},
            .exitCode = 1,
            .out =
                "'{in}/new'$'\\n''line.tif': 1 page\n"
                "'{in}/red'$'\\033''[31m.tif': 2 pages\n"
                "'{in}/gone'$'\\033''[2J.tif': 0 pages\n",
            .err = "folioshear-cli: '{in}/gone'$'\\033''[2J.tif': the file is missing\n",
            .landed = {QStringLiteral("new\nline_1.tiff"), QStringLiteral("red\x1b[31m_1.tiff"),
                       QStringLiteral("red\x1b[31m_2.tiff")}};
        // The single quote is closed and reopened as '\'' and the two C1 bytes go out as octal in
        // $'…', so pasting the line into a shell gives the name back.
        QTest::newRow("a quote and a C1 control in one name: a shell reads it back")
            << Row{.build = [](const QByteArray& in,
                               const QByteArray&) { return Tiff(in + "/it's\xc2\x9b.tif", 1); },
                   .arguments = {"-o", "{out}", "{in}/it's\xc2\x9b.tif"},
                   .exitCode = 0,
                   .out = "'{in}/it'\\''s'$'\\302\\233''.tif': 1 page\n",
                   .err = "",
                   .landed = {QStringLiteral("it's\u009b_1.tiff")}};
        QTest::newRow("a list with CR LF line ends: the names without the CR")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // The list comes on standard input, where {in} is replaced like in the
                           // arguments; any CR kept on a name would make the file missing.
                           return Tiff(in + "/one.tif", 1) && Tiff(in + "/two.tif", 2);
                       },
                   .arguments = {"-q", "-o", "{out}", "--files-from", "-"},
                   .input = "{in}/one.tif\r\n{in}/two.tif\r\n",
                   .exitCode = 0,
                   .err = "",
                   .landed = {QStringLiteral("one_1.tiff"), QStringLiteral("two_1.tiff"),
                              QStringLiteral("two_2.tiff")}};

        // --no-clobber: an existing file of a page's name stays, and the page is named.
        QTest::newRow("--no-clobber: an existing page file stays, the file is short, exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray& out) {
                           // The output folder already holds a one-page a_2.tiff, which
                           // --no-clobber must leave byte for byte, so pages 1 and 3 land and the
                           // count reads 2 of 3.
                           return Tiff(in + "/a.tif", 3) && Tiff(out + "/a_2.tiff", 1);
                       },
                   .arguments = {"--no-clobber", "-o", "{out}", "{in}/a.tif"},
                   .exitCode = 1,
                   .out = "{in}/a.tif: 2 of 3 pages\n",
                   .err =
                       "folioshear-cli: {in}/a.tif: 2 of 3 pages saved (page 2 not written, a "
                       "file of that name exists)\n"
                       "folioshear-cli: {out}/a_2.tiff: page not written, a file of that name "
                       "exists\n",
                   .landed = {QStringLiteral("a_1.tiff"), QStringLiteral("a_2.tiff"),
                              QStringLiteral("a_3.tiff")},
                   .unchanged = {QStringLiteral("a_2.tiff")}};
        QTest::newRow("without --no-clobber an existing page file is replaced, exit 0")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray& out) {
                           // The same setup without --no-clobber: a_2.tiff becomes the input's
                           // second page, and nothing is reported.
                           return Tiff(in + "/a.tif", 3) && Tiff(out + "/a_2.tiff", 1);
                       },
                   .arguments = {"-q", "-o", "{out}", "{in}/a.tif"},
                   .exitCode = 0,
                   .err = "",
                   .landed = {QStringLiteral("a_1.tiff"), QStringLiteral("a_2.tiff"),
                              QStringLiteral("a_3.tiff")}};

        // A reason names the file once, at the head of its line, in the singular where due.
        QTest::newRow("a one-page file whose page cannot be saved: 0 of 1 page, named once")
            << Row{.build = [](const QByteArray& in,
                               const QByteArray&) { return BrokenTiff(in + "/one.tif", false); },
                   .arguments = {"-o", "{out}", "{in}/one.tif"},
                   .exitCode = 1,
                   .out = "{in}/one.tif: 0 of 1 page\n",
                   .err = "folioshear-cli: {in}/one.tif: 0 of 1 page saved ({text})\n",
                   .landed = {}};
        // The two readable pages land, and {text} covers libtiff's own words after "TIFF", which
        // may differ from one libtiff to another.
        QTest::newRow("a damaged third page: told by its number, the pages before land")
            << Row{.build = [](const QByteArray& in,
                               const QByteArray&) { return ThirdPageBroken(in + "/d.tif"); },
                   .arguments = {"-o", "{out}", "{in}/d.tif"},
                   .exitCode = 1,
                   .out = "{in}/d.tif: 2 of 3 pages\n",
                   .err =
                       "folioshear-cli: {in}/d.tif: 2 of 3 pages saved (page 3 is damaged: "
                       "TIFF{text})\n",
                   .landed = {QStringLiteral("d_1.tiff"), QStringLiteral("d_2.tiff")}};
        // No directory can be read, so nothing lands, and standard output still reports the file
        // with 0 pages.
        QTest::newRow(
            "a file whose first directory lies past its end: libtiff's reason, named once")
            << Row{.build = [](const QByteArray& in,
                               const QByteArray&) { return BrokenTiff(in + "/bad.tif", true); },
                   .arguments = {"-o", "{out}", "{in}/bad.tif"},
                   .exitCode = 1,
                   .out = "{in}/bad.tif: 0 pages\n",
                   .err = "folioshear-cli: {in}/bad.tif: damaged: TIFF{text}\n",
                   .landed = {}};

        // Closed standard streams and Qt's own options.
        QTest::newRow("standard output closed: Bad file descriptor, exit 3") << Row{
            .build = [](const QByteArray& in, const QByteArray&) { return Tiff(in + "/a.tif", 1); },
            .arguments = {"-o", "{out}", "{in}/a.tif"},
            .start = Closed(STDOUT_FILENO),
            .exitCode = 3,
            .err = "folioshear-cli: write error: " + ebadf + "\n",
            .landed = {QStringLiteral("a_1.tiff")}};
        // The list cannot be read at all, so no file is split, and the run ends with exit 2.
        QTest::newRow("--files-from - with standard input closed: Bad file descriptor, exit 2")
            << Row{.build = [](const QByteArray& in,
                               const QByteArray&) { return Tiff(in + "/a.tif", 1); },
                   .arguments = {"-o", "{out}", "--files-from", "-"},
                   .start = Closed(STDIN_FILENO),
                   .exitCode = 2,
                   .err = "folioshear-cli: -: " + ebadf + "\n",
                   .landed = {}};
        QTest::newRow("after --, a name like a Qt option is a file")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // The name is a real file in in; the row runs from in so the bare
                           // relative name resolves there.
                           return Tiff(in + "/-qmljsdebugger=port:3768.tif", 1);
                       },
                   .arguments = {"-o", "{out}", "--", "-qmljsdebugger=port:3768.tif"},
                   .start = WorkingIn("{in}"),
                   .exitCode = 0,
                   .out = "'-qmljsdebugger=port:3768.tif': 1 page\n",
                   .err = "",
                   .landed = {QStringLiteral("-qmljsdebugger=port:3768_1.tiff")}};

        // A dry run gives the run's verdicts without cutting.
        QTest::newRow("--dry-run: what the run would name, named; exit 1")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // No -o is given; only the name that would be split reaches standard
                           // output, and each refusal is reported the same way a real run would
                           // report it.
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/~draft.tif", 1);
                       },
                   .arguments = {"--dry-run", "{in}/a.tif", "{in}/gone.tif", "{in}/~draft.tif"},
                   .exitCode = 1,
                   .out = "{in}/a.tif\n",
                   .err =
                       "folioshear-cli: {in}/gone.tif: the file is missing\n"
                       "folioshear-cli: {in}/~draft.tif: names beginning with ~ are not "
                       "saved\n"};
        // The folder holds only a.tif, which -e png leaves out.
        QTest::newRow("--dry-run where the extension finds nothing: exit 2, as the run") << Row{
            .build = [](const QByteArray& in, const QByteArray&) { return Tiff(in + "/a.tif", 1); },
            .arguments = {"--dry-run", "-e", "png", "{in}"},
            .exitCode = 2,
            .err = "folioshear-cli: no files found in the given folders\n"};
        QTest::newRow("--dry-run with the output folder inside the folder: not listed")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // The page file made by build sits inside the folder argument; named
                           // directly, it is refused, yet it stays among the entries that landed.
                           return Tiff(in + "/a.tif", 1) && Tiff(in + "/pages/a_1.tiff", 1);
                       },
                   .arguments = {"--dry-run", "-o", "{out}", "{in}", "{out}/a_1.tiff"},
                   .outputInside = true,
                   .exitCode = 1,
                   .out = "{in}/a.tif\n",
                   .err =
                       "folioshear-cli: {in}: holds the output folder {out}, which is not "
                       "read\n"
                       "folioshear-cli: {out}/a_1.tiff: inside the output folder, not split\n",
                   .landed = {QStringLiteral("a_1.tiff")}};
        QTest::newRow("--dry-run --null: names as they are, ended by NUL")
            << Row{.build =
                       [](const QByteArray& in, const QByteArray&) {
                           // With --null the newline in the name is printed as it stands; only NUL
                           // ends each name, which nulOutput allows.
                           return Tiff(in + "/new\nline.tif", 1) && Tiff(in + "/plain.tif", 1);
                       },
                   .arguments = {"--dry-run", "--null", "{in}"},
                   .exitCode = 0,
                   .out = QByteArray("{in}/new\nline.tif") + '\0' + "{in}/plain.tif" + '\0',
                   .err = "",
                   .nulOutput = true};
    }

    void commands() {
        QFETCH(Row, row);
        // Only root can take another user's rights, and the start needs both setpriv and the
        // nobody account to do it.
        if (row.start.asNobody && ::geteuid() == 0 &&
            (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() ||
             ::getpwnam("nobody") == nullptr)) {
            QSKIP("What root may not do needs another user: setpriv or nobody is missing");
        }
        // Without root the row runs as the test's own user.
        if (row.start.asNobody && ::geteuid() != 0) row.start.asNobody = false;
        QTemporaryDir inDir;
        QTemporaryDir outDir;
        QVERIFY(inDir.isValid() && outDir.isValid());
        // Names QTemporaryDir cannot remove (not UTF-8) go with the whole folder.
        const auto removeAll = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), inDir.path()});
        });
        const QByteArray in = QFile::encodeName(inDir.path());
        // With outputInside, out is the pages folder under in, and outDir stays unused.
        const QByteArray out = row.outputInside ? in + "/pages" : QFile::encodeName(outDir.path());
        QVERIFY(row.build(in, out));
        if (row.start.asNobody) {
            // Nobody must create page files in out and write in temp_, the temporary folder the
            // tool is started with.
            QVERIFY(::chmod(out.constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(temp_.path()).constData(), 0777) == 0);
        }
        QMap<QString, QByteArray> before;
        // The bytes to keep are read before any run, so a replacement shows up as a difference
        // afterwards.
        for (const QString& name : std::as_const(row.unchanged))
            before.insert(name, ReadAll(QFile::decodeName(out) + u'/' + name));
        QList<QByteArray> arguments;
        for (const QByteArray& argument : std::as_const(row.arguments))
            arguments.append(Replaced(argument, in, out));
        // Only a working folder from WorkingIn holds a placeholder; an empty one stays empty.
        row.start.workingFolder = Replaced(row.start.workingFolder, in, out);
        RawRun run;
        // Each run overwrites run, so only the last run's result is checked.
        for (int i = 0; i < row.runs; ++i) {
            run = RunRaw(arguments, temp_.path(), Replaced(row.input, in, out), Sink::Pipe,
                         Sink::Pipe, 80, row.start);
        }
        // The exit status is checked first, with the whole of standard error in the failure
        // message.
        QVERIFY2(run.exitCode == row.exitCode,
                 qPrintable(QStringLiteral("exit %1; standard error:\n").arg(run.exitCode) +
                            QString::fromUtf8(run.err)));
        const QByteArray err = Replaced(row.err, in, out);
        // Placeholders are already filled here, so the only braces left are {text} gaps.
        if (err.contains("{text}")) {
            QVERIFY2(MatchesWithGaps(err, run.err), run.err.constData());
        } else {
            QCOMPARE(run.err, err);
        }
        // Standard output is compared unless the row closed it and gave no expected output.
        if (!row.out.isNull() || !row.start.closed.contains(STDOUT_FILENO))
            QCOMPARE(run.out, Replaced(row.out, in, out));
        // Both streams are checked, whatever the row expects them to hold.
        const QString acting =
            TerminalActingByte(run.out, row.nulOutput) + TerminalActingByte(run.err, false);
        QVERIFY2(acting.isEmpty(), qPrintable(acting));

        // What landed: each page one page, as libtiff reads it.
        QStringList landed = EntriesBelow(QFile::decodeName(out));
        QCOMPARE(landed, row.landed);
        for (const QString& name : std::as_const(landed)) {
            // Only page files are opened by libtiff; other entries, such as old.tif, are not.
            if (!name.endsWith(QStringLiteral(".tiff"))) continue;
            QCOMPARE(CountPages(QFile::decodeName(out) + u'/' + name), 1);
        }
        // Each file named in unchanged must hold the same bytes it held before the runs.
        for (auto kept = before.cbegin(); kept != before.cend(); ++kept) {
            QVERIFY2(ReadAll(QFile::decodeName(out) + u'/' + kept.key()) == kept.value(),
                     qPrintable(kept.key() + QStringLiteral(" was replaced")));
        }
    }

    // A signal ignored when the program starts (nohup, a background job) stays ignored: the
    // run goes on to its end; one not ignored ends it as before.
    void ignoredSignalsStayIgnored_data() {
        // The signal's number and whether the child starts with it ignored.
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("SIGHUP ignored at start (nohup): the run ends whole, exit 0")
            << SIGHUP << true;
        QTest::newRow("SIGINT ignored at start (a background job): exit 0") << SIGINT << true;
        QTest::newRow("SIGTERM ignored at start: exit 0") << SIGTERM << true;
        QTest::newRow("SIGHUP not ignored: exit 129") << SIGHUP << false;
    }
    void ignoredSignalsStayIgnored() {
        QFETCH(int, signal);
        QFETCH(bool, ignored);
        QTemporaryDir inDir;
        QTemporaryDir out;
        // Large enough that the tool is still cutting when the signal comes.
        TiffFixture fixture;
        // 400 pages of 256 by 256 each, in two files, keep one job busy long enough for the signal
        // to arrive mid-run.
        fixture.pages = 400;
        fixture.width = fixture.height = 256;
        const QString one = inDir.filePath(QStringLiteral("one.tif"));
        const QString two = inDir.filePath(QStringLiteral("two.tif"));
        QVERIFY(WriteTiff(one, fixture));
        // A copy of the same file makes a second input, so the run has work left after the first
        // page lands.
        QVERIFY(QFile::copy(one, two));
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tool's temporary files go under temp_.
        environment.insert(QStringLiteral("TEMP"), temp_.path());
        cli.setProcessEnvironment(environment);
        // The modifier runs in the child before exec, and an ignored disposition survives exec, so
        // the tool starts with the signal already ignored or at its default.
        cli.setChildProcessModifier(
            [signal, ignored] { ::signal(signal, ignored ? SIG_IGN : SIG_DFL); });
        // -j 1 keeps the work to one job at a time.
        cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli"),
                  {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("1"),
                   QStringLiteral("-o"), out.path(), one, two});
        QVERIFY(cli.waitForStarted());
        // Waits up to 20 seconds for a page to land or for the tool to end, whichever comes first.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(out.path()).entryList({QStringLiteral("*.tiff")}).isEmpty() ||
                cli.state() == QProcess::NotRunning,
            20000);
        // A run that ended before any page landed would leave the signal nothing to interrupt.
        QVERIFY2(cli.state() != QProcess::NotRunning, "the run ended before a page landed");
        // The signal goes straight to the tool's process id.
        QCOMPARE(::kill(pid_t(cli.processId()), signal), 0);
        QVERIFY(cli.waitForFinished(300000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        // A normal exit in both cases: ignored, the run finishes with exit 0; not ignored, the
        // tool's status is 128 plus the signal number, so SIGHUP gives 129.
        QCOMPARE(cli.exitCode(), ignored ? 0 : 128 + signal);
        if (ignored) {
            const QStringList pages = QDir(out.path()).entryList({QStringLiteral("*.tiff")});
            // Two inputs of 400 pages each give 800 page files, so the run went on to its end.
            QCOMPARE(pages.size(), 800);
        }
    }

    // The manual page's recipe for a job spread over several machines, as written there, on
    // two "hosts" that are this machine (an ssh stand-in runs the command here) and the local
    // one: a/doc.tif and b/doc.tif give pages of one name, and with --no-clobber the clash is
    // never silent, whichever run lands first and however the files are spread.
    void parallelRecipeMakesAClashLoud() {
        const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
        // The test needs GNU parallel on the PATH and is skipped without it.
        if (parallel.isEmpty()) QSKIP("GNU parallel is missing (scripts/install-deps installs it)");
        QTemporaryDir work;
        const QString scans = work.filePath(QStringLiteral("scans"));
        const QString pages = work.filePath(QStringLiteral("pages"));
        QVERIFY(QDir().mkpath(scans + QStringLiteral("/a")) &&
                QDir().mkpath(scans + QStringLiteral("/b")) && QDir().mkpath(pages));
        QMap<QString, int> inputs{{scans + QStringLiteral("/a/doc.tif"), 4},
                                  {scans + QStringLiteral("/b/doc.tif"), 2}};
        for (int i = 1; i <= 4; ++i) inputs.insert(scans + QStringLiteral("/a/f%1.tif").arg(i), 1);
        for (auto input = inputs.cbegin(); input != inputs.cend(); ++input) {
            TiffFixture fixture;
            fixture.pages = input.value();
            // The width is 40 to 46 pixels, depending on the path's length.
            fixture.width = 40 + input.key().size() % 7;  // pages of one name differ
            QVERIFY(WriteTiff(input.key(), fixture));
        }
        // ssh HOST [--] COMMAND: the options and the host go (the host is noted), the command
        // runs here, through a login shell named in SHELL as sshd gives it (parallel's worker
        // on the far side starts the job with $SHELL; a test run may have no SHELL at all).
        const QString ssh = work.filePath(QStringLiteral("ssh"));
        const QString hosts = work.filePath(QStringLiteral("hosts"));
        {
            QFile script(ssh);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Options taking a value drop two words and the others drop one; the first other word
            // is the host, noted in the hosts file, and all that remains is run here by /bin/sh
            // -c.
            script.write(QStringLiteral("#!/bin/sh\n"
                                        "while [ $# -gt 0 ]; do\n"
                                        "  case \"$1\" in\n"
                                        "    -l|-p|-o|-i|-F|-S) shift 2 ;;\n"
                                        "    -*) shift ;;\n"
                                        "    *) echo \"$1\" >> '%1'; shift; break ;;\n"
                                        "  esac\n"
                                        "done\n"
                                        "[ \"$1\" = \"--\" ] && shift\n"
                                        "SHELL=/bin/sh; export SHELL\n"
                                        "exec /bin/sh -c \"$*\"\n")
                             .arg(hosts)
                             .toUtf8());
        }
        // Owner read and execute only, so parallel can run the script as its ssh.
        QVERIFY(QFile::setPermissions(ssh, QFile::ReadOwner | QFile::ExeOwner));

        // The recipe; only --ssh is added, and --will-cite keeps parallel's notice away.
        const QString recipe =
            QStringLiteral(
                "find '%1' -type f -name '*.tif' -print0 |\n"
                "    parallel --will-cite --ssh '%2' -0 -X -j1 --sshlogin host1,host2,: \\\n"
                "        folioshear-cli --no-clobber --json --output '%3' -- > results.jsonl")
                .arg(scans, ssh, pages);
        QProcess shell;
        // results.jsonl is made in work, where the recipe's redirection writes it.
        shell.setWorkingDirectory(work.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), temp_.path());
        // The build folder comes first on PATH so the bare folioshear-cli in the recipe finds the
        // tool under test.
        environment.insert(QStringLiteral("PATH"), QCoreApplication::applicationDirPath() + u':' +
                                                       environment.value(QStringLiteral("PATH")));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), recipe});
        QVERIFY(shell.waitForFinished(300000));
        const QString errors = QString::fromUtf8(shell.readAllStandardError());
        QVERIFY2(shell.exitStatus() == QProcess::NormalExit, qPrintable(errors));
        // A nonzero exit means at least one job failed, which the doc.tif clash must cause.
        QVERIFY2(shell.exitCode() != 0,
                 qPrintable(QStringLiteral("parallel said every run ended well: the clash was "
                                           "silent\n") +
                            errors));
        QFile hostLog(hosts);
        QVERIFY2(hostLog.open(QIODevice::ReadOnly), "no run went to a stand-in host");
        qInfo("runs on the stand-in hosts: %s", hostLog.readAll().simplified().constData());

        // Every input has exactly one object; every page file it lists holds the page the
        // tool cuts for that place; no page file is listed twice; the folder holds those alone.
        QFile results(work.filePath(QStringLiteral("results.jsonl")));
        QVERIFY(results.open(QIODevice::ReadOnly));
        QMap<QString, QString> ownerOf;  // page file -> input
        QStringList seen;
        QStringList notReplaced;
        QStringList reasons;
        // Each line is one JSON object; only objects of type "file" are checked.
        for (const QByteArray& line : results.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("type")).toString() != u"file") continue;
            const QString input = object.value(QStringLiteral("input")).toString();
            QVERIFY2(inputs.contains(input), qPrintable(input));
            // An input reported twice would mean it was split in two jobs.
            QVERIFY2(!seen.contains(input), qPrintable(input + QStringLiteral(" split twice")));
            seen.append(input);
            // The pages the tool cuts from this input, in order, which every page file it lists
            // must match byte for byte.
            const QList<QByteArray> reference = ReferencePages(input);
            QCOMPARE(reference.size(), inputs.value(input));
            const QString base = QFileInfo(input).completeBaseName();
            for (const QJsonValue& value : object.value(QStringLiteral("page_files")).toArray()) {
                const QString page = value.toString();
                QVERIFY2(!ownerOf.contains(page), qPrintable(page + QStringLiteral(" twice")));
                ownerOf.insert(page, input);
                const QString name = QFileInfo(page).fileName();
                QVERIFY(name.startsWith(base + u'_') && name.endsWith(QStringLiteral(".tiff")));
                // For "doc_3.tiff" with base "doc", mid(4) gives "3.tiff" and chopped(5) gives
                // "3".
                const int number = name.mid(base.size() + 1).chopped(5).toInt();
                QVERIFY(number >= 1 && number <= reference.size());
                QVERIFY2(ReadAll(page) == reference[number - 1],
                         qPrintable(page + QStringLiteral(" is not the page of ") + input));
            }
            for (const QJsonValue& value : object.value(QStringLiteral("not_replaced")).toArray())
                notReplaced.append(value.toString());
            // A null reason stands for a file without one; only set reasons are collected.
            if (!object.value(QStringLiteral("reason")).isNull())
                reasons.append(object.value(QStringLiteral("reason")).toString());
        }
        seen.sort();
        // Every input got its one object; seen is sorted to meet the QMap's sorted keys.
        QCOMPARE(seen, inputs.keys());
        QStringList landed;
        for (const QString& name : EntriesBelow(pages)) landed.append(pages + u'/' + name);
        // The folder holds exactly the page files the objects list, each listed by a single input.
        QCOMPARE(landed, QStringList(ownerOf.keys()));
        // The clash is named: pages kept back for files of their names that another file's
        // pages hold, and the file's reason says so.
        QVERIFY2(!notReplaced.isEmpty(), qPrintable(errors));
        for (const QString& page : std::as_const(notReplaced)) {
            QVERIFY2(ownerOf.contains(page), qPrintable(page));
            // Only the two doc.tif inputs share page names, so every kept-back page is a doc_
            // page.
            QVERIFY(QFileInfo(page).fileName().startsWith(QStringLiteral("doc_")));
        }
        // Exactly one input's reason mentions the clash, whichever doc.tif landed first.
        QVERIFY2(reasons.filter(QStringLiteral("a file of that name exists")).size() == 1,
                 qPrintable(reasons.join(u'\n')));
        // The clash also reaches standard error, through parallel, with the message the tool gives
        // for a kept page.
        QVERIFY2(errors.contains(QStringLiteral(": page not written, a file of that name exists")),
                 qPrintable(errors));
    }
};

// Starts a QCoreApplication, with no GUI, and runs the slots.
QTEST_GUILESS_MAIN(CliScriptTest)
#include "test_cli_script.moc"
