/*
 * Exercises the path helpers against real entries on disk and against tables of strings.
 * initTestCase builds one shared temporary tree of folders, hidden and read-only entries, a FIFO
 * and two symbolic links. The data-driven slots for existence, kind and attributes then look
 * entries up in that tree by name through At. The deletion, writing and copying checks make their
 * own temporary folders, because they change what they find there. The string checks need no files
 * at all: slash folding, name splitting and the round trip of file-name bytes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using folioshear::test::EntriesBelow;
using folioshear::test::ReadAll;

namespace {

// Creates or truncates the file and writes the bytes. QVERIFY2 inside this helper returns from the
// helper only, and the failure is still recorded against the running test.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// Mode 0444 lets everyone read and nobody write; chmod returns 0 on success, and any other value
// fails the test.
void MakeReadOnly(const QString& path) {
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
}

}  // namespace

class PathsTest : public QObject {
    Q_OBJECT

  private:
    // One temporary folder for the whole test case, created with the test object and removed with
    // it; every entry made by initTestCase lives here.
    QTemporaryDir dir_;
    // Joins with a single '/', so name must be relative: At("folder") gives "<temporary
    // folder>/folder".
    QString At(const QString& name) const { return dir_.path() + u'/' + name; }

  private slots:
    // Runs once, before any other slot, so the entries read by pathTests and attributes exist
    // whenever those slots run.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral(".hidden folder")));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("locked folder")));
        // Mode 0555 keeps read and search for everyone but removes write, which the "read-only
        // folder" row of attributes expects as 17.
        QCOMPARE(::chmod(QFile::encodeName(At(QStringLiteral("locked folder"))).constData(), 0555),
                 0);
        Write(At(QStringLiteral("file.tif")), "content");
        Write(At(QStringLiteral("scan*.tif")), "star");
        Write(At(QStringLiteral(".hidden.tif")), "hidden");
        Write(At(QStringLiteral("readonly.tif")), "read-only");
        MakeReadOnly(At(QStringLiteral("readonly.tif")));
        Write(At(QStringLiteral(".hidden readonly.tif")), "hidden read-only");
        MakeReadOnly(At(QStringLiteral(".hidden readonly.tif")));
        // A FIFO exists but is neither a folder nor a regular file, which the "fifo" row of
        // pathTests checks.
        QCOMPARE(::mkfifo(QFile::encodeName(At(QStringLiteral("fifo"))).constData(), 0644), 0);
        // Two links, one to a file and one to a folder: the kind checks report the target, while
        // AttributesOf adds 1024 to the target's value.
        QVERIFY(QFile::link(At(QStringLiteral("file.tif")), At(QStringLiteral("link.tif"))));
        QVERIFY(QFile::link(At(QStringLiteral("folder")), At(QStringLiteral("link folder"))));
    }

    // The rows show the folding rule. A leading run of slashes becomes one slash. Inside the path,
    // each pair of slashes folds to one, so a run of n slashes leaves n - n/2: three give two,
    // four give two, five give three. An empty path stays empty.
    void normalizePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pair inside absolute path")
            << QStringLiteral("/home/a//b.tif") << QStringLiteral("/home/a/b.tif");
        QTest::newRow("already clean")
            << QStringLiteral("/home/a/b.tif") << QStringLiteral("/home/a/b.tif");
        QTest::newRow("three become two") << QStringLiteral("a///b") << QStringLiteral("a//b");
        QTest::newRow("four become two") << QStringLiteral("a////b") << QStringLiteral("a//b");
        QTest::newRow("five become three") << QStringLiteral("a/////b") << QStringLiteral("a///b");
        QTest::newRow("trailing pair") << QStringLiteral("a//") << QStringLiteral("a/");
        QTest::newRow("leading pair becomes one")
            << QStringLiteral("//server/share") << QStringLiteral("/server/share");
        QTest::newRow("leading run of three, then pair rule")
            << QStringLiteral("///x///y") << QStringLiteral("/x//y");
        QTest::newRow("leading run of five") << QStringLiteral("/////x") << QStringLiteral("/x");
        QTest::newRow("only one slash") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("only two slashes") << QStringLiteral("//") << QStringLiteral("/");
        QTest::newRow("only five slashes") << QStringLiteral("/////") << QStringLiteral("/");
        QTest::newRow("empty") << QString() << QString();
    }
    void normalizePath() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(NormalizePath(path), expected);
    }

    // FolderOfPath keeps everything up to and including the last '/', and FileNameOfPath keeps the
    // rest. StripExtension drops only the last dot and what follows it, so "archive.tar.gz" gives
    // "archive.tar". A name whose only dot is its first character, as ".tif", is kept whole.
    void splitNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("absolute") << QStringLiteral("/home/a/scan.tif")
                                  << QStringLiteral("/home/a/") << QStringLiteral("scan.tif")
                                  << QStringLiteral("scan");
        QTest::newRow("no folder") << QStringLiteral("a.b.tif") << QString()
                                   << QStringLiteral("a.b.tif") << QStringLiteral("a.b");
        QTest::newRow("in root") << QStringLiteral("/.tif") << QStringLiteral("/")
                                 << QStringLiteral(".tif") << QStringLiteral(".tif");
        QTest::newRow("no extension") << QStringLiteral("dir/scan") << QStringLiteral("dir/")
                                      << QStringLiteral("scan") << QStringLiteral("scan");
        QTest::newRow("two extensions")
            << QStringLiteral("/x/archive.tar.gz") << QStringLiteral("/x/")
            << QStringLiteral("archive.tar.gz") << QStringLiteral("archive.tar");
        QTest::newRow("dot in folder only")
            << QStringLiteral("/x.d/scan") << QStringLiteral("/x.d/") << QStringLiteral("scan")
            << QStringLiteral("scan");
        QTest::newRow("trailing separator")
            << QStringLiteral("/home/a/") << QStringLiteral("/home/a/") << QString() << QString();
    }
    void splitNames() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, stripped);
        QCOMPARE(FolderOfPath(path), folder);
        QCOMPARE(FileNameOfPath(path), name);
        // StripExtension is given the name rather than the path, so a dot in a folder, as in
        // "/x.d/scan", never reaches it.
        QCOMPARE(StripExtension(name), stripped);
    }

    // Each name goes through At into the shared tree. "scan*.tif" exists as a real name, while
    // "file*" and "fil?.tif" could only match by globbing, so the star and question-mark rows
    // report nothing. Links report the kind of their target.
    void pathTests_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("file");
        QTest::newRow("folder") << QStringLiteral("folder") << true << true << false;
        QTest::newRow("file") << QStringLiteral("file.tif") << true << false << true;
        QTest::newRow("missing") << QStringLiteral("missing.tif") << false << false << false;
        QTest::newRow("star in a real name")
            << QStringLiteral("scan*.tif") << true << false << true;
        QTest::newRow("star is no wildcard") << QStringLiteral("file*") << false << false << false;
        QTest::newRow("question mark is no wildcard")
            << QStringLiteral("fil?.tif") << false << false << false;
        QTest::newRow("fifo") << QStringLiteral("fifo") << true << false << false;
        QTest::newRow("link to a file") << QStringLiteral("link.tif") << true << false << true;
        QTest::newRow("link to a folder") << QStringLiteral("link folder") << true << true << false;
    }
    void pathTests() {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(bool, folder);
        QFETCH(bool, file);
        const QString path = At(name);
        QCOMPARE(PathExists(path), exists);
        QCOMPARE(IsFolder(path), folder);
        QCOMPARE(IsExistingFile(path), file);
    }

    // An empty path reads as missing everywhere, and AttributesOf gives -1 for it, the same value
    // a missing path gets in attributes.
    void emptyPathIsNothing() {
        QVERIFY(!PathExists(QString()));
        QVERIFY(!IsFolder(QString()));
        QVERIFY(!IsExistingFile(QString()));
        QCOMPARE(AttributesOf(QString()), -1);
    }

    // The values add up across the rows. A folder starts at 16 and a file at 32. A name starting
    // with a dot adds 2, the read-only modes set in initTestCase add 1, and a symbolic link adds
    // 1024 to its target's value. "folder/" shows that a trailing separator is accepted.
    void attributes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("expected");
        QTest::newRow("folder") << QStringLiteral("folder") << 16;
        QTest::newRow("folder with trailing separator") << QStringLiteral("folder/") << 16;
        QTest::newRow("hidden folder") << QStringLiteral(".hidden folder") << 18;
        QTest::newRow("read-only folder") << QStringLiteral("locked folder") << 17;
        QTest::newRow("file") << QStringLiteral("file.tif") << 32;
        QTest::newRow("hidden file") << QStringLiteral(".hidden.tif") << 34;
        QTest::newRow("read-only file") << QStringLiteral("readonly.tif") << 33;
        QTest::newRow("hidden read-only file") << QStringLiteral(".hidden readonly.tif") << 35;
        QTest::newRow("link to a file") << QStringLiteral("link.tif") << 1024 + 32;
        QTest::newRow("link to a folder") << QStringLiteral("link folder") << 1024 + 16;
        QTest::newRow("missing") << QStringLiteral("missing.tif") << -1;
    }
    void attributes() {
        QFETCH(QString, name);
        QFETCH(int, expected);
        const QString path = At(name);
        QCOMPARE(AttributesOf(path), expected);
        // IsReadOnly must agree with the kReadOnly bit of the expected value. The -1 of a missing
        // path has every bit set, so it is excluded first.
        QCOMPARE(IsReadOnly(path), expected >= 0 && (expected & attribute::kReadOnly) != 0);
    }

    // "gone" means nothing is left at the path, neither an entry nor a dangling link. A missing
    // path must count as gone without throwing, and a folder must be left in place.
    void deleteFileQuietly_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("gone");
        QTest::newRow("read-only file goes") << QStringLiteral("read-only") << true;
        QTest::newRow("read-only file in read-only folder goes")
            << QStringLiteral("read-only in locked folder") << true;
        QTest::newRow("link goes, its target stays") << QStringLiteral("link") << true;
        QTest::newRow("folder stays") << QStringLiteral("folder") << false;
        QTest::newRow("missing path is quiet") << QStringLiteral("missing") << true;
    }
    void deleteFileQuietly() {
        QFETCH(QString, kind);
        QFETCH(bool, gone);
        // Each row gets a fresh folder, because each row deletes or locks what it builds.
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("victim.tif"));
        const QString target = dir.filePath(QStringLiteral("target.tif"));
        if (kind == u"read-only") {
            Write(path, "x");
            MakeReadOnly(path);
        } else if (kind == u"read-only in locked folder") {
            // Removing an entry needs write permission on its folder, and with mode 0555 only root
            // gets past that check, so this row runs only as root.
            if (::geteuid() != 0) QSKIP("a read-only folder refuses the removal to a normal user");
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
            path = dir.filePath(QStringLiteral("locked/victim.tif"));
            Write(path, "x");
            MakeReadOnly(path);
            // The folder is locked only after the file inside it is written; locked earlier, Write
            // could not create the file.
            QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(),
                             0555),
                     0);
        } else if (kind == u"link") {
            Write(target, "target");
            QVERIFY(QFile::link(target, path));
        } else if (kind == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("victim.tif")));
        }
        DeleteFileQuietly(path);
        // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is checked
        // as well, to see that the link itself is gone.
        QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), gone);
        // In the link row the target behind the link must still hold its bytes.
        if (kind == u"link") QCOMPARE(ReadAll(target), QByteArray("target"));
        if (kind == u"folder") QVERIFY(QFileInfo(path).isDir());
    }

    // The second, longer write leaves "first" in place, so WriteBytesToFile does not replace an
    // existing file. A path in a missing folder throws Fault instead of returning quietly.
    void writeBytesLeavesExistingPath() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bin"));
        WriteBytesToFile("first", path);
        QCOMPARE(ReadAll(path), QByteArray("first"));
        WriteBytesToFile("second, longer", path);
        QCOMPARE(ReadAll(path), QByteArray("first"));
        QVERIFY_THROWS_EXCEPTION(Fault,
                                 WriteBytesToFile("x", dir.filePath(QStringLiteral("no/out.bin"))));
    }

    // The file is first filled with 100 bytes of 'z', so a write that only covered the start of it
    // would leave z's behind. The text is stored as UTF-8, ü as C3 BC, and a line end follows the
    // last line.
    void writeTextWritesLinesWithFinalLineEnd() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("script.sh"));
        Write(path, QByteArray(100, 'z'));
        WriteTextToFile(QStringLiteral("first line\nzweite Zeile \u00fc"), path);
        QCOMPARE(ReadAll(path), QByteArray("first line\nzweite Zeile \xc3\xbc\n"));
        QVERIFY_THROWS_EXCEPTION(
            Fault, WriteTextToFile(QStringLiteral("x"), dir.filePath(QStringLiteral("no/x.sh"))));
    }

    // The trailing comments of the source and target columns list the words that copyFileQuietly
    // reads.
    void copyFileQuietly_data() {
        QTest::addColumn<QString>("source");  // file, big, missing, folder
        QTest::addColumn<QString>("target");  // none, writable, read-only, folder, no folder
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("copied");
        QTest::newRow("new target")
            << QStringLiteral("file") << QStringLiteral("none") << false << true;
        QTest::newRow("replaces a writable target")
            << QStringLiteral("file") << QStringLiteral("writable") << false << true;
        QTest::newRow("large file in several chunks")
            << QStringLiteral("big") << QStringLiteral("writable") << false << true;
        QTest::newRow("read-only target stays unchanged")
            << QStringLiteral("file") << QStringLiteral("read-only") << false << false;
        QTest::newRow("missing source")
            << QStringLiteral("missing") << QStringLiteral("writable") << false << false;
        QTest::newRow("source is a folder")
            << QStringLiteral("folder") << QStringLiteral("none") << false << false;
        QTest::newRow("missing target folder")
            << QStringLiteral("file") << QStringLiteral("no folder") << false << false;
        QTest::newRow("target is a folder")
            << QStringLiteral("file") << QStringLiteral("folder") << false << false;
        QTest::newRow("cancelled copy leaves the target as it was")
            << QStringLiteral("big") << QStringLiteral("writable") << true << false;
    }
    void copyFileQuietly() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, cancel);
        QFETCH(bool, copied);
        QTemporaryDir in;
        QTemporaryDir out;
        const QString sourcePath = in.filePath(QStringLiteral("source.tif"));
        QString targetPath = out.filePath(QStringLiteral("target.tif"));
        QByteArray sourceBytes = "source bytes";
        if (source == u"big") {
            // A size of 9 MiB plus 17 bytes is no multiple of a round chunk size, and the one 'X'
            // at 5 MiB makes a misplaced chunk show in the comparison.
            sourceBytes = QByteArray(9 * 1024 * 1024 + 17, 'b');
            sourceBytes[5 * 1024 * 1024] = 'X';
        }
        if (source == u"folder") {
            QVERIFY(QDir(in.path()).mkdir(QStringLiteral("source.tif")));
        } else if (source != u"missing") {
            Write(sourcePath, sourceBytes);
        }
        // These bytes are longer than "source bytes", so a target overwritten in place without
        // being cut to size would keep a tail and fail the comparison.
        const QByteArray oldBytes = "old target, longer than the source";
        if (target == u"writable" || target == u"read-only") Write(targetPath, oldBytes);
        if (target == u"read-only") MakeReadOnly(targetPath);
        if (target == u"folder") QVERIFY(QDir(out.path()).mkdir(QStringLiteral("target.tif")));
        if (target == u"no folder") targetPath = out.filePath(QStringLiteral("missing/target.tif"));
        // The entries of the output folder before the copy, so the check at the end can show that
        // at most target.tif was added.
        const QStringList before = EntriesBelow(out.path());

        CancelToken flag;
        // Cancelled before the call, so CopyFileQuietly must report false and leave the writable
        // target with its old bytes.
        if (cancel) flag.Cancel();
        QCOMPARE(CopyFileQuietly(sourcePath, targetPath, &flag), copied);

        if (copied) {
            QVERIFY(ReadAll(targetPath) == sourceBytes);
        } else if (target == u"writable" || target == u"read-only") {
            QCOMPARE(ReadAll(targetPath), oldBytes);
        }
        if (target == u"folder") QVERIFY(QFileInfo(targetPath).isDir());
        // Nothing else appears beside the target: no temporary file is left behind.
        QStringList expected = before;
        // A replaced target is already in the list; only a target that is new gets added.
        if (copied && !expected.contains(QStringLiteral("target.tif"))) {
            expected.append(QStringLiteral("target.tif"));
        }
        QCOMPARE(EntriesBelow(out.path()), expected);
        // Whatever the outcome, the source file must be unchanged.
        if (source != u"missing" && source != u"folder")
            QVERIFY(ReadAll(sourcePath) == sourceBytes);
    }

    // Names as the file system stores them: valid UTF-8 becomes its characters, any other
    // byte a lone U+DC80 to U+DCFF, and back byte for byte; a person reads such a byte as \xHH.
    void fileNamesNotUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("notUtf8");
        QTest::addColumn<QString>("shown");
        // Builds a string from single UTF-16 units, so that lone surrogates such as 0xDCE9 can be
        // written, which a string literal cannot hold.
        const auto escaped = [](std::initializer_list<char16_t> units) {
            QString text;
            for (char16_t unit : units) text += QChar(unit);
            return text;
        };
        QTest::newRow("ASCII") << QByteArray("/in/a.tif") << QStringLiteral("/in/a.tif") << false
                               << QStringLiteral("/in/a.tif");
        QTest::newRow("valid UTF-8 of two, three and four bytes")
            << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84")
            << QStringLiteral("caf\u00e9 \u20ac \U0001F4C4") << false
            << QStringLiteral("caf\u00e9 \u20ac \U0001F4C4");
        // Byte E9 is not valid UTF-8 on its own, so it maps to 0xDC00 plus the byte, U+DCE9, and
        // is shown as \xE9.
        QTest::newRow("a Latin-1 byte")
            << QByteArray("caf\xe9.tif")
            << QStringLiteral("caf") + escaped({0xDCE9}) + QStringLiteral(".tif") << true
            << QStringLiteral("caf\\xE9.tif");
        // Each invalid sequence is taken apart byte by byte: the cut-short C3, both bytes of the
        // overlong C0 AF, and all three bytes of ED A0 80, six units in all.
        QTest::newRow("a sequence cut short, an overlong form, a surrogate's bytes")
            << QByteArray("a\xc3") + QByteArray("\xc0\xaf") + QByteArray("\xed\xa0\x80")
            << QStringLiteral("a") + escaped({0xDCC3, 0xDCC0, 0xDCAF, 0xDCED, 0xDCA0, 0xDC80})
            << true << QStringLiteral("a\\xC3\\xC0\\xAF\\xED\\xA0\\x80");
        // ED B3 A9 would decode to U+DCE9 itself, the same unit that stands for the lone byte E9.
        // These bytes are therefore escaped one by one, so that every decoded string encodes back
        // to exactly one byte string.
        QTest::newRow("the bytes of a surrogate are bytes, back one by one")
            << QByteArray("\xed\xb3\xa9") << escaped({0xDCED, 0xDCB3, 0xDCA9}) << true
            << QStringLiteral("\\xED\\xB3\\xA9");
    }
    void fileNamesNotUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, notUtf8);
        QFETCH(QString, shown);
        const QString decoded = DecodeFileName(bytes);
        // The round trip is checked first: encoding the decoded text must give back the exact
        // bytes in every row.
        QCOMPARE(EncodeFileName(decoded), bytes);
        QCOMPARE(decoded, text);
        QCOMPARE(HoldsBytesNotUtf8(decoded), notUtf8);
        QCOMPARE(ShownFileName(decoded), shown);
    }
};

// Builds a QCoreApplication without a GUI and runs the private slots of PathsTest, each _data slot
// feeding the slot of the same name.
QTEST_GUILESS_MAIN(PathsTest)
#include "test_paths.moc"
