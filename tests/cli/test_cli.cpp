/*
 * Tests folioshear-cli from the outside. Most tests start the program through RunCli or through
 * RunRaw, which passes arguments as raw bytes, and then check its exit status, what it printed and
 * the page files it wrote. splitsAsTheEngineDoes also runs the in-process SplitRun and requires
 * the same files, byte for byte. The quoting of names is checked against the real ls and read back
 * through a real shell, and the --json output is parsed line by line by JsonLines and turned back
 * into exact bytes by BytesOf. initTestCase writes three shared inputs into in_ once, and cleanup
 * runs after every test function and requires the temporary folder to be left empty.
 */
#include <tiffio.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

#include "core/fault.h"
#include "core/run/runfolder.h"
#include "core/run/splitrun.h"
#include "rawrun.h"
#include "support/clitest.h"
#include "support/oldjpeg.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// Colour pages with a white point, which the tool does not copy.
bool WriteColourWithWhitePoint(const QString& path, int pages) {
    // Opening with "w" creates or truncates the file; the function reports false only when it
    // cannot be opened, and the results of the later writes are not checked.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    // The white point tag takes two floats, a chromaticity pair; jobsGiveTheSameFiles reads back
    // the first of them, 0.3127f, from the second page file.
    const float white[2] = {0.3127f, 0.329f};
    // One scanline of a 16-pixel-wide page with three 8-bit samples per pixel stored contiguously,
    // so 48 bytes.
    unsigned char row[3 * 16];
    for (int page = 0; page < pages; ++page) {
        // Every tag is set again for each page, because each call to TIFFWriteDirectory starts a
        // new, empty directory.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        for (int y = 0; y < 16; ++y) {
            // The value x*y+page wraps modulo 256 in an unsigned char, so each page gets a
            // different pattern; for example, x=47, y=15 and page 2 give 707, which is stored as
            // 195.
            for (int x = 0; x < 48; ++x) row[x] = static_cast<unsigned char>(x * y + page);
            TIFFWriteScanline(tif, row, y, 0);
        }
        // Ends the current page; the next pass of the loop fills the next directory.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes what is still buffered; the file is complete only after this call.
    TIFFClose(tif);
    return true;
}

// The bytes a JSON string of the program stands for: a lone U+DC80 to U+DCFF is the byte
// it escapes, everything else is UTF-8.
QByteArray BytesOf(const QString& text) {
    // Rebuilds the exact bytes of a name from its JSON text, so that a name that is not UTF-8 can
    // be compared with the path it was given as.
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A low surrogate right after a high surrogate belongs to a pair and is not an escaped
        // byte.
        const bool paired = i > 0 && QChar::isHighSurrogate(text[i - 1].unicode());
        // A lone unit in the escape range gives one byte, unit minus 0xDC00; for example, U+DCFF
        // gives the byte 0xFF.
        if (unit >= 0xDC80 && unit <= 0xDCFF && !paired) {
            bytes.append(char(unit - 0xDC00));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size()) {
            // A surrogate pair is encoded as one character, so it gives its single four-byte UTF-8
            // sequence; encoding the two halves on their own would not give that sequence.
            bytes.append(text.mid(i, 2).toUtf8());
            ++i;
        } else {
            // Any other unit is encoded by itself.
            bytes.append(QString(text[i]).toUtf8());
        }
    }
    return bytes;
}

// Standard output of a --json run, one object a line; a line that is no JSON object is
// kept as an empty object with its text under "unparsed".
QList<QJsonObject> JsonLines(const QByteArray& out) {
    // Each non-empty line is parsed by itself, so the tests rely on the program escaping newlines
    // inside strings; a name containing a newline must not split an object across lines.
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        // The final newline leaves an empty piece after the split, and that piece is skipped here.
        if (line.isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            // An unparsable line is kept rather than dropped, so that the tests' counts of objects
            // still see it.
            objects.append(QJsonObject{{QStringLiteral("unparsed"), QString::fromUtf8(line)}});
        } else {
            objects.append(document.object());
        }
    }
    return objects;
}

// Turns each string of a JSON array back into bytes, in order; a value that is not a string gives
// empty bytes.
QList<QByteArray> BytesOf(const QJsonArray& array) {
    QList<QByteArray> list;
    for (const QJsonValue& value : array) list.append(BytesOf(value.toString()));
    return list;
}

// A file under a name that is not UTF-8, which no QString can name: written under another
// name, renamed, and removed by its bytes when the test ends (QTemporaryDir could not).
class FileOfBytes {
  public:
    // The path is held as bytes; no QString is needed to name or remove the file.
    explicit FileOfBytes(QByteArray path) : path_(std::move(path)) {}
    // The file is unlinked by its bytes on destruction; if TakeFrom never succeeded, the unlink
    // fails and its result is ignored.
    ~FileOfBytes() { ::unlink(path_.constData()); }
    // Copying is deleted, so only one object ever unlinks a given path.
    FileOfBytes(const FileOfBytes&) = delete;
    FileOfBytes& operator=(const FileOfBytes&) = delete;

    // Moves a file written under a plain name onto the byte name, and reports whether the rename
    // succeeded.
    bool TakeFrom(const QString& from) {
        return ::rename(QFile::encodeName(from).constData(), path_.constData()) == 0;
    }

  private:
    QByteArray path_;
};

// A path as the real ls quotes it for a shell, in a locale: the one entry of folder, reached
// through the shell's glob so that its bytes pass unchanged.
QByteArray LsQuotedEntry(const QString& folder, const QByteArray& locale) {
    // The quoting depends on the locale, so LC_ALL is set only in the environment of this one ls
    // process.
    QProcess ls;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    ls.setProcessEnvironment(environment);
    ls.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              QStringLiteral("exec ls -d --quoting-style=shell-escape -- \"$0\"/*"), folder});
    // A timeout of -1 waits for ls however long it takes.
    ls.waitForFinished(-1);
    QByteArray quoted = ls.readAllStandardOutput();
    // ls ends its output with a newline; chopping it leaves only the quoted full path, which is
    // what the program is expected to print.
    if (quoted.endsWith('\n')) quoted.chop(1);
    return quoted;
}

// What a shell makes of a printed name: the bytes `printf %s NAME` gives.
QByteArray ShellReads(const QByteArray& printed) {
    // bash parses the quoted text as one word and printf %s prints it unchanged, so the output
    // equals the original bytes only when the quoting round-trips.
    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"),
                {QStringLiteral("-c"), QStringLiteral("printf %s ") + QString::fromUtf8(printed)});
    shell.waitForFinished(-1);
    return shell.readAllStandardOutput();
}

}  // namespace

// Uses in_, temp_ and the run helpers of CliTestBase; inputs_ holds the three files shared by
// several tests.
class CliTest : public CliTestBase {
    Q_OBJECT

  private:
    // These are in_'s only entries: cannotStart requires in_ to hold exactly three, so any test
    // that adds a file to in_ must remove it.
    QStringList inputs_;

  private slots:
    void initTestCase() {
        // Checked first, before any input is written or any test runs.
        VerifyCliReady();
        inputs_ = {in_.filePath(QStringLiteral("scan one.tif")),
                   in_.filePath(QStringLiteral("report.final.tif")),
                   in_.filePath(QStringLiteral("single.tif"))};
        // 3, 12 and 1 pages with three compressions, so 16 page files in all;
        // splitsAsTheEngineDoes counts on that total.
        QVERIFY(WriteTiff(inputs_[0], 3));
        QVERIFY(WriteTiff(inputs_[1], 12, Compression::Lzw));
        QVERIFY(WriteTiff(inputs_[2], 1, Compression::Group4));
    }
    // Qt runs cleanup after every test function and every data row, so each of them must leave the
    // temporary folder empty.
    void cleanup() { VerifyTempLeftEmpty(); }

    void splitsAsTheEngineDoes() {
        QTemporaryDir engineOut;
        QTemporaryDir cliOut;
        QStringList hashes;
        // Hashes are taken before either run and compared again at the end, to show that neither
        // run changed an input.
        for (const QString& input : inputs_) hashes.append(QString::fromLatin1(Sha256(input)));
        {
            // The engine run sits in its own block, so its environment setting, reporter and guard
            // are gone before the program starts.
            const ScopedEnvironment temp("TEMP", QFile::encodeName(temp_.path()));
            RecordingReporter reporter;
            Guard guard(reporter, location::kPushButton2);
            const FixedRows rows(inputs_);
            SplitRun run(rows, [&] { return engineOut.path(); });
            // An empty withoutPages list means every input gave pages.
            QCOMPARE(run.Run(guard).withoutPages, QStringList());
            QCOMPARE(reporter.Descriptions(), QStringList());
        }

        // "--" puts the inputs after the options, as a user would type them.
        const CliResult result = RunCli(
            QStringList{QStringLiteral("--output"), cliOut.path(), QStringLiteral("--")} + inputs_,
            temp_.path());

        QCOMPARE(result.err, QString());
        QCOMPARE(result.exitCode, 0);
        // Only the first input's name contains a space, so only it is printed in ls quoting; the
        // other two names need no quotes.
        QCOMPARE(result.out, LsQuoted(inputs_[0]) + QStringLiteral(": 3 pages\n") + inputs_[1] +
                                 QStringLiteral(": 12 pages\n") + inputs_[2] +
                                 QStringLiteral(": 1 page\n"));
        const QStringList files = EntriesBelow(engineOut.path());
        // 3 + 12 + 1 = 16 page files from the engine; the program must write the same names.
        QCOMPARE(files.size(), 16);
        QCOMPARE(EntriesBelow(cliOut.path()), files);
        for (const QString& name : files) {
            // Each file is compared as bytes, not by its decoded pixels.
            QVERIFY2(ReadAll(cliOut.filePath(name)) == ReadAll(engineOut.filePath(name)),
                     qPrintable(name));
        }
        for (qsizetype i = 0; i < inputs_.size(); ++i) {
            QCOMPARE(QString::fromLatin1(Sha256(inputs_[i])), hashes[i]);
        }
    }

    // However many files are in flight, the same files come out, byte for byte; pages whose
    // input carries tags the tool drops get them back, and the line says so.
    void jobsGiveTheSameFiles() {
        QTemporaryDir in;
        QStringList inputs;
        // Files f0 to f4 get 2 to 6 pages; the odd-numbered ones use LZW and the even ones no
        // compression.
        for (int i = 0; i < 5; ++i) {
            inputs << in.filePath(QStringLiteral("f%1.tif").arg(i));
            QVERIFY(WriteTiff(inputs.last(), 2 + i, i % 2 ? Compression::Lzw : Compression::None));
        }
        inputs << in.filePath(QStringLiteral("colour.tif"));
        QVERIFY(WriteColourWithWhitePoint(inputs.last(), 3));
        QMap<QString, QByteArray> first;
        // The first run's files are kept, and the run with 4 jobs must give exactly the same names
        // and bytes.
        for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("4")}) {
            QTemporaryDir out;
            const CliResult result = RunCli(
                QStringList{QStringLiteral("--jobs"), jobs, QStringLiteral("-o"), out.path()} +
                    inputs,
                temp_.path());
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
            // One line per input, whatever order the jobs finish in.
            QCOMPARE(result.Lines().size(), inputs.size());
            QCOMPARE(result.Lines().last(),
                     inputs.last() + QStringLiteral(": 3 pages, tags restored on 3"));
            QMap<QString, QByteArray> files;
            for (const QString& name : EntriesBelow(out.path())) {
                files.insert(name, ReadAll(out.filePath(name)));
            }
            // 2+3+4+5+6 pages from the f files plus the 3 colour pages give 23 files.
            QCOMPARE(files.size(), 2 + 3 + 4 + 5 + 6 + 3);
            // The white point the tool drops is back on the page.
            TIFF* page = TIFFOpen(
                QFile::encodeName(out.filePath(QStringLiteral("colour_2.tiff"))).constData(), "r");
            QVERIFY(page);
            float* white = nullptr;
            // TIFFGetField returns 1 only when the tag is present; white points into memory held
            // by the open page, so it is read before TIFFClose.
            QVERIFY(TIFFGetField(page, TIFFTAG_WHITEPOINT, &white) == 1);
            // An exact float comparison: the page must carry the very value that was written.
            QCOMPARE(white[0], 0.3127f);
            TIFFClose(page);
            if (first.isEmpty()) {
                first = files;
            } else {
                // QMap equality compares every name and every file's bytes.
                QVERIFY(files == first);
            }
        }
    }

    // Old-style JPEG pages, which the tool cannot write, come whole from the program: every
    // page saved, the exit status 0, a note on the plain line and in the JSON object, nothing
    // on standard error.
    void pagesCopiedWholeAreANote() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString scan = in.filePath(QStringLiteral("archive.tif"));
        OldJpegPage first, second;
        // The two old-style JPEG pages are written with different layouts and seeds, so they are
        // not the same page.
        second.layout = OldJpegLayout::TablesOnly;
        second.seed = 2;
        QVERIFY(WriteOldJpegTiff(scan, {first, second}));
        const QString note = QStringLiteral(
            "pages 1 and 2 copied whole by the program: old-style JPEG, which the splitting tool "
            "cannot write");
        const CliResult plain = RunCli({QStringLiteral("-o"), out.path(), scan}, temp_.path());
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(plain.err, QString());
        QCOMPARE(plain.Lines(), QStringList{scan + QStringLiteral(": 2 pages; ") + note});
        QCOMPARE(EntriesBelow(out.path()),
                 QStringList({QStringLiteral("archive_1.tiff"), QStringLiteral("archive_2.tiff")}));
        for (int k = 0; k < 2; ++k) {
            // Pages copied whole are compared by their decoded pixels, page k of the input against
            // file k+1.
            const QByteArray pixels = DecodeRgba(scan, k);
            QVERIFY(!pixels.isEmpty());
            QCOMPARE(DecodeRgba(out.filePath(QStringLiteral("archive_%1.tiff").arg(k + 1))),
                     pixels);
        }

        QTemporaryDir again;
        const CliResult json = RunCli(
            {QStringLiteral("--json"), QStringLiteral("-o"), again.path(), scan}, temp_.path());
        QCOMPARE(json.exitCode, 0);
        const QList<QJsonObject> objects = JsonLines(json.out.toUtf8());
        // One object for the file and one for the summary.
        QCOMPARE(objects.size(), 2);
        // A null reason means the file was not short, even though its pages were copied whole.
        QVERIFY(objects[0].value(QStringLiteral("reason")).isNull());
        const QJsonArray copied = objects[0].value(QStringLiteral("copied_whole")).toArray();
        QCOMPARE(copied.size(), 1);
        QCOMPARE(copied[0].toObject().value(QStringLiteral("pages")).toArray(), QJsonArray({1, 2}));
        QCOMPARE(copied[0].toObject().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("old-style JPEG, which the splitting tool cannot write"));
        // A page copied whole still counts as saved, so no file is short.
        QCOMPARE(objects[1].value(QStringLiteral("files_short")).toInt(-1), 0);
    }

    void inputWithoutPagesExitsOne() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString photo = in.filePath(QStringLiteral("holiday photo.tif"));
        QVERIFY(WriteNotTiff(photo));
        // The file that is not a TIFF comes first; the run still goes on to split single.tif after
        // it.
        const CliResult result =
            RunCli({QStringLiteral("--output"), out.path(), photo, inputs_[2]}, temp_.path());
        QCOMPARE(result.exitCode, 1);
        // Only the file without pages is named on standard error, and the status is 1, not the 2
        // that cannotStart expects.
        QVERIFY2(result.err.contains(photo), qPrintable(result.err));
        QVERIFY(!result.err.contains(inputs_[2]));
        QCOMPARE(EntriesBelow(out.path()), QStringList({QStringLiteral("single_1.tiff")}));
    }

    // A relative TEMP names a folder of the working folder; the tool, which runs in the run's
    // own folder, gets paths that name the same files, and the pages are the tool's.
    void relativeTemp_data() {
        QTest::addColumn<QString>("temp");    // TEMP, as given
        QTest::addColumn<QString>("folder");  // the folder it names, below the working folder
        QTest::newRow("a plain name") << QStringLiteral("temp") << QStringLiteral("temp");
        QTest::newRow("a name with a blank")
            << QStringLiteral("my temp") << QStringLiteral("my temp");
        // The path resolves to deeper/temp, but only if sub exists: the kernel walks sub before
        // "..", which is why relativeTemp creates sub too.
        QTest::newRow("a path with . and ..")
            << QStringLiteral("./sub/../deeper/temp") << QStringLiteral("deeper/temp");
    }
    void relativeTemp() {
        QFETCH(QString, temp);
        QFETCH(QString, folder);
        QTemporaryDir work;
        QTemporaryDir out;
        QVERIFY(QDir(work.path()).mkpath(folder));
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("sub")));
        // One input named from the working folder too.
        QVERIFY(WriteTiff(work.filePath(QStringLiteral("near.tif")), 2, Compression::Lzw));
        const QStringList before = EntriesBelow(work.path());

        // TEMP is given exactly as the row writes it, and the working folder is work; near.tif is
        // named relative to that folder.
        const CliResult result =
            RunCli({QStringLiteral("--output"), out.path(), inputs_[0], QStringLiteral("near.tif")},
                   temp, QString(), work.path());

        QCOMPARE(result.err, QString());
        QCOMPARE(result.exitCode, 0);
        // near.tif is printed as it was given, still relative; the first input needs ls quoting
        // because of its space.
        QCOMPARE(result.out,
                 LsQuoted(inputs_[0]) + QStringLiteral(": 3 pages\nnear.tif: 2 pages\n"));
        QMap<QString, QByteArray> expected;
        // Each expected page file is base_N.tiff, holding the reference page the tool cuts for
        // position N.
        const auto expect = [&](const QString& input, const QString& base) {
            const QList<QByteArray> pages = ReferencePages(input);
            for (qsizetype i = 0; i < pages.size(); ++i)
                expected.insert(base + QStringLiteral("_%1.tiff").arg(i + 1), pages[i]);
        };
        expect(inputs_[0], QStringLiteral("scan one"));
        expect(work.filePath(QStringLiteral("near.tif")), QStringLiteral("near"));
        // QMap keys come out sorted by name.
        QCOMPARE(EntriesBelow(out.path()), QStringList(expected.keys()));
        for (auto page = expected.cbegin(); page != expected.cend(); ++page) {
            QVERIFY2(ReadAll(out.filePath(page.key())) == page.value(), qPrintable(page.key()));
        }
        // The run left the folder as it found it.
        QCOMPARE(EntriesBelow(work.path()), before);

        // The same TEMP from a working folder without that folder: nothing can start.
        QTemporaryDir elsewhere;
        // From elsewhere, the same relative TEMP names no folder, so the run stops with status 2
        // before it prints or writes anything.
        const CliResult refused = RunCli({QStringLiteral("--output"), out.path(), inputs_[0]}, temp,
                                         QString(), elsewhere.path());
        QCOMPARE(refused.exitCode, 2);
        QCOMPARE(refused.out, QString());
        QCOMPARE(EntriesBelow(elsewhere.path()), QStringList());
    }

    // Every way of writing the options reaches the same run. A folder of a.tif and b.dat
    // (not a TIFF file) tells whether the extension was taken; a file named "-" in the
    // working folder is a file, not an option.
    // Every name on the terminal is quoted as ls --quoting-style=shell-escape quotes it in the
    // same locale, so that a shell reads back the very file; the oracle is the real ls.
    void namesAsLsQuotesThem_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("locale");
        const QList<std::pair<const char*, QByteArray>> names = {
            {"plain", "plain.tif"},
            {"a space", "scan one.tif"},
            {"an apostrophe", "it's.tif"},
            {"an apostrophe and a dollar", "it's $HOME.tif"},
            {"a backslash, a star and a question mark", "a\\b*c?.tif"},
            {"a newline", "new\nline.tif"},
            {"ESC", "red\x1b[31m.tif"},
            {"U+2028", "u\xe2\x80\xa8x.tif"},
            {"UTF-8 letters", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.tif"},
            {"a byte that is not UTF-8", "caf\xe9.tif"},
            {"a C1 control and a quote", "it's\xc2\x9b.tif"},
            {"# and = and a leading dash", "#x=-y.tif"},
            {"braces, a tilde inside, a bar", "a{b}~c|d.tif"},
            {"a tab and a DEL", "t\tx\x7f.tif"},
        };
        // Each of the 14 names is run under both locales, giving 28 rows.
        for (const char* locale : {"C.UTF-8", "C"}) {
            for (const auto& [what, name] : names) {
                QTest::addRow("%s, LC_ALL=%s", what, locale) << name << QByteArray(locale);
            }
        }
    }
    void namesAsLsQuotesThem() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, locale);
        QTemporaryDir folder;
        QTemporaryDir output;
        // The TIFF is written under a plain name that QString can hold, then renamed onto the
        // row's bytes.
        const QString plain = folder.filePath(QStringLiteral("plain.tif"));
        QVERIFY(WriteTiff(plain, 1));
        const QByteArray path = QFile::encodeName(folder.path()) + '/' + name;
        // file is declared after folder, so it is destroyed, and its name unlinked, before the
        // temporary folder is removed.
        FileOfBytes file(path);
        QVERIFY(file.TakeFrom(plain));
        // The expected output is the full path as ls quotes it in the row's locale.
        const QByteArray quoted = LsQuotedEntry(folder.path(), locale);
        QVERIFY(!quoted.isEmpty());
        // Checks the oracle itself: the shell reads ls's quoting back as the very path.
        QCOMPARE(ShellReads(quoted), path);

        const QByteArray localeBefore = qgetenv("LC_ALL");
        // RunRaw copies the test process's environment, so the locale is set here around the run
        // and put back afterwards.
        qputenv("LC_ALL", locale);
        const RawRun run =
            RunRaw({"-o", QFile::encodeName(output.path()), "--", path}, temp_.path());
        qputenv("LC_ALL", localeBefore);
        // A name that is not UTF-8 is named, not split.
        const bool utf8 = QString::fromUtf8(name).toUtf8() == name;
        QCOMPARE(run.exitCode, utf8 ? 0 : 1);
        // A name that is not UTF-8 is still printed, quoted, with 0 pages, and its reason goes to
        // standard error.
        QCOMPARE(run.out, quoted + (utf8 ? ": 1 page\n" : ": 0 pages\n"));
        QCOMPARE(run.err, utf8 ? QByteArray()
                               : "folioshear-cli: " + quoted +
                                     ": names that are not valid UTF-8 are not split\n");
        // --json stays exact.
        qputenv("LC_ALL", locale);
        // A fresh output folder, so the files of the first run cannot affect this one.
        QTemporaryDir jsonOutput;
        const RawRun json = RunRaw(
            {"--json", "-o", QFile::encodeName(jsonOutput.path()), "--", path}, temp_.path());
        qputenv("LC_ALL", localeBefore);
        const QList<QJsonObject> objects = JsonLines(json.out);
        QVERIFY(!objects.isEmpty());
        // The input field's escapes, turned back by BytesOf, must give the path's exact bytes.
        QCOMPARE(BytesOf(objects[0].value(QStringLiteral("input")).toString()), path);
    }

    // A reason that holds a name (libtiff names the file) and the earlier file of "replaced
    // pages of EARLIER" are quoted as ls quotes them; no name cuts its line.
    void namesInsideReasonsAreQuoted() {
        QTemporaryDir in;
        QTemporaryDir output;
        // The folder name holds a newline and an escape character; both must come out quoted in
        // the messages.
        const QString earlierFolder = in.filePath(QStringLiteral("x\n\x1b"));
        QVERIFY(QDir().mkpath(earlierFolder));
        QVERIFY(QDir().mkpath(in.filePath(QStringLiteral("y"))));
        const QString earlier = earlierFolder + QStringLiteral("/d.tif");
        const QString later = in.filePath(QStringLiteral("y/d.tif"));
        // Both files are named d.tif, so their page files collide. The later file's 2 pages
        // replace d_1 and d_2, and pages 3 and 4 of the earlier file remain, which the expected
        // message states.
        QVERIFY(WriteTiff(earlier, 4));
        QVERIFY(WriteTiff(later, 2));
        const QByteArray localeBefore = qgetenv("LC_ALL");
        qputenv("LC_ALL", "C.UTF-8");
        // -q is given with these arguments; the check below is on standard error.
        const RawRun run = RunRaw({"-q", "-o", QFile::encodeName(output.path()), "--",
                                   QFile::encodeName(earlier), QFile::encodeName(later)},
                                  temp_.path());
        qputenv("LC_ALL", localeBefore);
        QCOMPARE(run.exitCode, 1);
        // The folder's one entry is d.tif, so this gives the earlier file's full path, quoted.
        const QByteArray earlierQuoted = LsQuotedEntry(earlierFolder, "C.UTF-8");
        QCOMPARE(run.err, "folioshear-cli: " + QFile::encodeName(later) + ": replaced pages of " +
                              earlierQuoted + "; pages 3 to 4 of " + earlierQuoted +
                              " remain beside them (a mixed set)\n");

        // libtiff's message names the file; a newline in the name cuts nothing.
        QTemporaryDir damagedFolder;
        // The newline in this name would split the message if it were printed raw.
        const QString damaged = damagedFolder.filePath(QStringLiteral("t\nx.tif"));
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A header whose first directory lies beyond the end.
        QVERIFY(file.write(QByteArray("II*\0\0\x10\0\0", 8)) == 8);
        file.close();
        qputenv("LC_ALL", "C.UTF-8");
        QTemporaryDir damagedOutput;
        const RawRun broken = RunRaw(
            {"-q", "-o", QFile::encodeName(damagedOutput.path()), "--", QFile::encodeName(damaged)},
            temp_.path());
        qputenv("LC_ALL", localeBefore);
        QCOMPARE(broken.exitCode, 1);
        const QByteArray head =
            "folioshear-cli: " + LsQuotedEntry(damagedFolder.path(), "C.UTF-8") +
            ": damaged: TIFFFetchDirectory: ";
        // The rest is libtiff's words, not what follows a cut in the name.
        const QByteArray rest = broken.err.mid(head.size());
        // That text must have exactly one newline, at its end, contain words, and never contain
        // "x.tif"; a raw newline in the name would have left "x.tif" on a line of its own.
        QVERIFY2(broken.err.startsWith(head) && rest.count('\n') == 1 && rest.endsWith('\n') &&
                     rest.chopped(1).contains(' ') && !rest.contains("x.tif"),
                 broken.err.constData());
    }

    // held_back counts the pages held back; a page --no-clobber did not write is among
    // not_replaced only.
    void jsonKeepsNotReplacedApartFromHeldBack() {
        QTemporaryDir output;
        const QString input = in_.filePath(QStringLiteral("kept.tif"));
        QVERIFY(WriteTiff(input, 3));
        // A page file already in place at kept_2.tiff, which --no-clobber must leave as it is.
        const QString present = output.filePath(QStringLiteral("kept_2.tiff"));
        QVERIFY(WriteTiff(present, 1));
        const RawRun run = RunRaw({"--json", "--no-clobber", "-o", QFile::encodeName(output.path()),
                                   "--", QFile::encodeName(input)},
                                  temp_.path());
        QCOMPARE(run.exitCode, 1);
        const QList<QJsonObject> objects = JsonLines(run.out);
        QCOMPARE(objects.size(), 2);
        // The page that was not written is listed only under not_replaced; held_back stays 0.
        QCOMPARE(objects[0].value(QStringLiteral("held_back")).toInt(-1), 0);
        QCOMPARE(objects[0].value(QStringLiteral("not_replaced")).toArray(), QJsonArray{present});
        // Pages 1 and 3 are written, so two page files are listed; the skipped page makes the
        // status 1.
        QCOMPARE(objects[0].value(QStringLiteral("page_files")).toArray().size(), 2);
        // The input was written into the shared in_ and is removed here, so cannotStart still
        // finds in_'s three entries.
        QFile::remove(input);
    }

    void argumentForms_data() {
        QTest::addColumn<QStringList>("arguments");  // OUT, DIR and A are replaced
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QString>("printed");  // standard output, for a dry run
        const QString out = QStringLiteral("OUT");
        // a.tif has one page, so a_1.tiff is the only page file a row can write.
        const QStringList onlyA{QStringLiteral("a_1.tiff")};
        QTest::newRow("--output DIR")
            << QStringList{QStringLiteral("--output"), out, QStringLiteral("A")} << 0 << onlyA
            << QString();
        QTest::newRow("--output=DIR")
            << QStringList{QStringLiteral("--output=OUT"), QStringLiteral("A")} << 0 << onlyA
            << QString();
        QTest::newRow("-o DIR") << QStringList{QStringLiteral("-o"), out, QStringLiteral("A")} << 0
                                << onlyA << QString();
        QTest::newRow("-- before the files")
            << QStringList{QStringLiteral("-o"), out, QStringLiteral("--"), QStringLiteral("A")}
            << 0 << onlyA << QString();
        // Without an extension filter, b.dat is taken as an input and gives no page, so the status
        // is 1 while a_1.tiff is still written.
        QTest::newRow("folder without extension: b.dat gives no page")
            << QStringList{QStringLiteral("-o"), out, QStringLiteral("DIR")} << 1 << onlyA
            << QString();
        QTest::newRow("--extension EXT")
            << QStringList{QStringLiteral("--extension"), QStringLiteral("tif"),
                           QStringLiteral("-o"), out, QStringLiteral("DIR")}
            << 0 << onlyA << QString();
        QTest::newRow("--extension=EXT")
            << QStringList{QStringLiteral("--extension=tif"), QStringLiteral("-o"), out,
                           QStringLiteral("DIR")}
            << 0 << onlyA << QString();
        QTest::newRow("-e EXT") << QStringList{QStringLiteral("-e"), QStringLiteral("tif"),
                                               QStringLiteral("-o"), out, QStringLiteral("DIR")}
                                << 0 << onlyA << QString();
        // A dry run prints each input's path, writes nothing, and needs no output folder.
        QTest::newRow("--dry-run") << QStringList{QStringLiteral("--dry-run"), QStringLiteral("A")}
                                   << 0 << QStringList() << QStringLiteral("A\n");
        QTest::newRow("-n with an output folder")
            << QStringList{QStringLiteral("-n"), QStringLiteral("-o"), out, QStringLiteral("A")}
            << 0 << QStringList() << QStringLiteral("A\n");
        // The working folder holds files named "-" and "-n", so these rows split real files: "-"
        // gives -_1.tiff.
        QTest::newRow("a lone - is a file name")
            << QStringList{QStringLiteral("-o"), out, QStringLiteral("-")} << 0
            << QStringList{QStringLiteral("-_1.tiff")} << QString();
        QTest::newRow("after --, an option-like name is a file name")
            << QStringList{QStringLiteral("-o"), out, QStringLiteral("--"), QStringLiteral("-n")}
            << 0 << QStringList{QStringLiteral("-n_1.tiff")} << QString();
    }
    void argumentForms() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, written);
        QFETCH(QString, printed);
        QTemporaryDir out;
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.tif"));
        QVERIFY(WriteTiff(a, 1, Compression::Group4));
        QVERIFY(WriteNotTiff(dir.filePath(QStringLiteral("b.dat"))));
        QTemporaryDir work;  // the working folder, with files named like options
        // One-page TIFFs named like options, read from the working folder by the last two rows.
        QVERIFY(WriteTiff(work.filePath(QStringLiteral("-")), 1));
        QVERIFY(WriteTiff(work.filePath(QStringLiteral("-n")), 1));
        // OUT and DIR are replaced inside words (for example "--output=OUT"). "A" is replaced only
        // as a whole word, since a random temporary path may itself contain an A.
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("OUT"), out.path());
            argument.replace(QStringLiteral("DIR"), dir.path());
            if (argument == u"A") argument = a;
        }
        // printed is "A\n" in the dry-run rows, so a plain replace is enough there.
        printed.replace(QStringLiteral("A"), a);
        const CliResult result = RunCli(arguments, temp_.path(), QString(), work.path());
        // Standard error is shown when the status differs.
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
        QCOMPARE(EntriesBelow(out.path()), written);
        // Only the dry-run rows name what standard output must be.
        if (!printed.isEmpty()) QCOMPARE(result.out, printed);
    }

    // Every input gets its object, in list order, its path byte for byte: a newline, quotes,
    // a backslash and ": " in a name, and bytes that are not UTF-8. Every page file listed
    // exists and holds the page the tool cuts for its place; the later of two files of one
    // name says whose pages it replaced; each shortfall has its reason; the summary counts.
    void jsonNamesEveryPageExactly() {
        QTemporaryDir in;
        QTemporaryDir out;
        QVERIFY(QDir().mkpath(in.filePath(QStringLiteral("again"))));
        // pages is what the test wrote, and reason is the expected reason, or nullptr when none is
        // expected.
        struct Input {
            QByteArray path;
            int pages;           // as written; 0: none
            const char* reason;  // nullptr: none
        };
        const QByteArray folder = QFile::encodeName(in.path()) + '/';
        // The first three inputs are valid. The next three each fail for their own reason: a name
        // that is not UTF-8, a file that was never created, and a file that is not a TIFF.
        // again/plain.tif shares plain's base name.
        const QList<Input> inputs{
            {folder + "plain.tif", 3, nullptr},
            {folder + "two\nlines.tif", 2, nullptr},
            {folder + "say \"cheese\": back\\slash.tif", 2, nullptr},
            {folder + "caf\xe9 \xff.tif", 0, "names that are not valid UTF-8 are not split"},
            {folder + "missing.tif", 0, "the file is missing"},
            {folder + "photo.tif", 0, "not a TIFF file"},
            {folder + "again/plain.tif", 1, nullptr},
        };
        QVERIFY(WriteTiff(QFile::decodeName(inputs[0].path), 3));
        QVERIFY(WriteTiff(QFile::decodeName(inputs[1].path), 2, Compression::Lzw));
        QVERIFY(WriteTiff(QFile::decodeName(inputs[2].path), 2));
        QVERIFY(WriteTiff(in.filePath(QStringLiteral("latin")), 2));
        FileOfBytes latin(inputs[3].path);
        QVERIFY(latin.TakeFrom(in.filePath(QStringLiteral("latin"))));
        QVERIFY(WriteNotTiff(QFile::decodeName(inputs[5].path)));
        // A 30-by-30 page, so that the later plain_1.tiff differs from the first file's page 1.
        TiffFixture larger;
        larger.width = larger.height = 30;
        QVERIFY(WriteTiff(QFile::decodeName(inputs[6].path), larger));

        QList<QByteArray> arguments{"--json", "--output", QFile::encodeName(out.path()), "--"};
        for (const Input& input : inputs) arguments.append(input.path);
        // All inputs are passed after "--" as raw bytes.
        const RawRun run = RunRaw(arguments, temp_.path());
        QCOMPARE(run.exitCode, 1);

        const QList<QJsonObject> objects = JsonLines(run.out);
        // One object per input, plus the summary.
        QCOMPARE(objects.size(), inputs.size() + 1);
        QMap<QByteArray, QByteArray> onDisk;  // page file → the page it must hold now
        int saved = 0;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QJsonObject& object = objects[i];
            const Input& input = inputs[i];
            QCOMPARE(object.value(QStringLiteral("type")).toString(), QStringLiteral("file"));
            QCOMPARE(BytesOf(object.value(QStringLiteral("input")).toString()), input.path);
            // fromUtf8(nullptr) and a missing value both give an empty string, so the next line
            // checks separately whether the reason is null.
            QCOMPARE(object.value(QStringLiteral("reason")).toString(),
                     QString::fromUtf8(input.reason));
            QCOMPARE(object.value(QStringLiteral("reason")).isNull(), input.reason == nullptr);
            QCOMPARE(object.value(QStringLiteral("held_back")).toInt(-1), 0);
            QCOMPARE(object.value(QStringLiteral("tags_restored")).toInt(-1), 0);
            QCOMPARE(object.value(QStringLiteral("tags_not_kept")).toArray(), QJsonArray());
            QCOMPARE(object.value(QStringLiteral("not_saved")).toArray(), QJsonArray());
            QCOMPARE(object.value(QStringLiteral("kept_read_only")).toArray(), QJsonArray());
            const QList<QByteArray> pageFiles =
                BytesOf(object.value(QStringLiteral("page_files")).toArray());
            if (input.reason != nullptr) {
                QCOMPARE(object.value(QStringLiteral("pages")).toInt(-1), 0);
                QCOMPARE(pageFiles, QList<QByteArray>());
                continue;
            }
            QCOMPARE(object.value(QStringLiteral("pages")).toInt(-1), input.pages);
            // The base name ignores the folder, so again/plain.tif maps to plain_N.tiff as well.
            const QString base = QFileInfo(QFile::decodeName(input.path)).completeBaseName();
            QList<QByteArray> expected;
            for (int page = 1; page <= input.pages; ++page) {
                expected.append(
                    QFile::encodeName(out.filePath(base + QStringLiteral("_%1.tiff").arg(page))));
            }
            QCOMPARE(pageFiles, expected);
            const QList<QByteArray> reference = ReferencePages(QFile::decodeName(input.path));
            QCOMPARE(reference.size(), input.pages);
            // The later file's entry overwrites the earlier one, so plain_1.tiff must hold the
            // page of again/plain.tif, while plain_2 and plain_3 keep the first file's pages.
            for (int page = 0; page < input.pages; ++page) onDisk[expected[page]] = reference[page];
            saved += input.pages;
            // Only the second plain.tif replaced pages, those of the first.
            const QJsonValue replaced = object.value(QStringLiteral("replaced_pages_of"));
            // Index 6 is again/plain.tif, the second file with plain's base name.
            if (i == 6) {
                QCOMPARE(BytesOf(replaced.toString()), inputs[0].path);
            } else {
                QVERIFY(replaced.isNull());
            }
        }
        const QJsonObject summary = objects.last();
        QCOMPARE(summary.value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
        QCOMPARE(summary.value(QStringLiteral("files")).toInt(-1), inputs.size());
        QCOMPARE(summary.value(QStringLiteral("pages_saved")).toInt(-1), saved);
        // Three inputs are short: the name that is not UTF-8, the missing file and the file that
        // is not a TIFF.
        QCOMPARE(summary.value(QStringLiteral("files_short")).toInt(-1), 3);
        QCOMPARE(summary.value(QStringLiteral("exit_status")).toInt(-1), run.exitCode);

        // Exactly the listed pages are in the output folder, each the page it must be.
        QStringList names;
        // Seven distinct page files: plain_1 to plain_3, two of two\nlines and two of the quoted
        // name.
        for (const QByteArray& path : onDisk.keys())
            names.append(QFileInfo(QFile::decodeName(path)).fileName());
        names.sort();
        QCOMPARE(EntriesBelow(out.path()), names);
        for (auto page = onDisk.cbegin(); page != onDisk.cend(); ++page) {
            QVERIFY2(ReadAll(QFile::decodeName(page.key())) == page.value(),
                     page.key().constData());
        }
        // Standard error names the very bytes too, quoted as a shell reads them back.
        QVERIFY2(run.err.contains("folioshear-cli: '" + folder +
                                  "caf'$'\\351'' '$'\\377''.tif': names that are not valid "
                                  "UTF-8 are not split\n"),
                 run.err.constData());
    }

    // --files-from takes its names as FILE arguments are taken, after them, in order: one a
    // line, or ended by NUL with --null, from a file or from standard input; a folder stands
    // for its tree. A NUL list carries any name, a newline and bytes that are not UTF-8 too.
    void filesFrom_data() {
        QTest::addColumn<QList<QByteArray>>("listed");     // below the input folder
        QTest::addColumn<QList<QByteArray>>("arguments");  // before the list's names
        QTest::addColumn<bool>("nul");
        QTest::addColumn<bool>("fromStandardInput");
        QTest::addColumn<QList<QByteArray>>("inputs");  // in order, below the input folder
        // Only a NUL-separated list can carry the name with a newline; the name that is not UTF-8
        // must come through as well.
        const QList<QByteArray> hostile{"a.tif", "two\nlines.tif", "caf\xe9.tif", "b.tif"};
        QTest::newRow("NUL-separated, in a file")
            << hostile << QList<QByteArray>() << true << false << hostile;
        QTest::newRow("NUL-separated, from standard input (find -print0 | ... --files-from -)")
            << hostile << QList<QByteArray>() << true << true << hostile;
        QTest::newRow("one a line, from standard input")
            << QList<QByteArray>{"b.tif", "a.tif"} << QList<QByteArray>() << false << true
            << QList<QByteArray>{"b.tif", "a.tif"};
        // FILE arguments come first, then the listed names in order, with the tree expanded to
        // c.tif and then sub/d.tif.
        QTest::newRow("FILE arguments first, a folder in the list stands for its tree")
            << QList<QByteArray>{"tree", "a.tif"} << QList<QByteArray>{"b.tif"} << true << false
            << QList<QByteArray>{"b.tif", "tree/c.tif", "tree/sub/d.tif", "a.tif"};
    }
    void filesFrom() {
        QFETCH(QList<QByteArray>, listed);
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(bool, nul);
        QFETCH(bool, fromStandardInput);
        QFETCH(QList<QByteArray>, inputs);
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir lists;
        const QByteArray folder = QFile::encodeName(in.path()) + '/';
        QVERIFY(QDir().mkpath(in.filePath(QStringLiteral("tree/sub"))));
        // Every readable input has 2 pages, so a name that is UTF-8 gives two page files.
        for (const char* name :
             {"a.tif", "two\nlines.tif", "b.tif", "tree/c.tif", "tree/sub/d.tif"})
            QVERIFY(WriteTiff(QFile::decodeName(folder + name), 2));
        QVERIFY(WriteTiff(in.filePath(QStringLiteral("latin")), 2));
        FileOfBytes latin(folder + "caf\xe9.tif");
        QVERIFY(latin.TakeFrom(in.filePath(QStringLiteral("latin"))));

        QByteArray list;
        // Every name, the last one included, ends with its separator.
        for (const QByteArray& name : listed) list += folder + name + (nul ? '\0' : '\n');
        const QString listPath = lists.filePath(QStringLiteral("list"));
        {
            QFile file(listPath);
            // The list file is written even when the names come from standard input; that case
            // reads it from the fed bytes instead.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(list) == list.size());
        }
        // "-" as the --files-from argument means standard input, and -0 selects NUL separators.
        QList<QByteArray> command{
            "--json", "-o", QFile::encodeName(out.path()), "--files-from",
            fromStandardInput ? QByteArray("-") : QFile::encodeName(listPath)};
        if (nul) command.append("-0");
        for (const QByteArray& name : arguments) command.append(folder + name);
        // The list is fed to standard input only in the rows that read it from there.
        const RawRun run = RunRaw(command, temp_.path(), fromStandardInput ? list : QByteArray());

        const QList<QJsonObject> objects = JsonLines(run.out);
        // One object per input, plus the summary.
        QCOMPARE(objects.size(), inputs.size() + 1);
        QList<QByteArray> given;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            given.append(BytesOf(objects[i].value(QStringLiteral("input")).toString()));
        }
        QList<QByteArray> expected;
        for (const QByteArray& name : inputs) expected.append(folder + name);
        QCOMPARE(given, expected);
        // Every name that is UTF-8 gave its two pages.
        bool refused = false;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            // The only name in these rows that is not UTF-8 is recognized by its byte; it gives no
            // page files, and it makes the status 1.
            const bool utf8 = !inputs[i].contains('\xe9');
            refused = refused || !utf8;
            QCOMPARE(objects[i].value(QStringLiteral("page_files")).toArray().size(), utf8 ? 2 : 0);
        }
        QCOMPARE(run.exitCode, refused ? 1 : 0);
    }

    void cannotStart_data() {
        // Every row must end with status 2 and leave every folder as it was.
        QTest::addColumn<QStringList>("arguments");  // OUT, FILE and NOTFOLDER are replaced
        QTest::addColumn<bool>("withoutTool");
        const QString out = QStringLiteral("OUT");
        const QString file = QStringLiteral("FILE");
        const QString output = QStringLiteral("--output");
        QTest::newRow("no arguments") << QStringList() << false;
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--bogus"), output, out, file} << false;
        QTest::newRow("output option without its folder") << QStringList{file, output} << false;
        QTest::newRow("no output folder") << QStringList{file} << false;
        QTest::newRow("no files") << QStringList{output, out} << false;
        QTest::newRow("output is a file")
            << QStringList{output, QStringLiteral("NOTFOLDER"), file} << false;
        QTest::newRow("output is missing")
            << QStringList{output, QStringLiteral("OUT/missing"), file} << false;
        // The only row that expects kToolMissingText gives RunCli an empty temporary folder as its
        // third argument.
        QTest::newRow("tool missing") << QStringList{output, out, file} << true;
    }
    void cannotStart() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withoutTool);
        QTemporaryDir out;
        QTemporaryDir emptyPath;
        QTemporaryDir in;
        const QString notFolder = in.filePath(QStringLiteral("not a folder"));
        {
            // A regular file given as the output folder, with contents the run must not touch.
            QFile file(notFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("OUT"), out.path());
            argument.replace(QStringLiteral("NOTFOLDER"), notFolder);
            // OUT is replaced before FILE and NOTFOLDER, so "OUT/missing" names a folder below the
            // real output folder.
            argument.replace(QStringLiteral("FILE"), inputs_[0]);
        }
        const CliResult result =
            RunCli(arguments, temp_.path(), withoutTool ? emptyPath.path() : QString());
        QCOMPARE(result.exitCode, 2);
        QVERIFY(!result.err.isEmpty());
        if (withoutTool) QVERIFY2(result.err.contains(kToolMissingText), qPrintable(result.err));
        // A run that cannot start writes nothing to the output folder.
        QCOMPARE(EntriesBelow(out.path()), QStringList());
        QCOMPARE(EntriesBelow(in.path()), QStringList({QStringLiteral("not a folder")}));
        QCOMPARE(ReadAll(notFolder), QByteArray("keep"));
        // in_ must still hold exactly the three inputs written by initTestCase.
        QCOMPARE(EntriesBelow(in_.path()).size(), 3);
    }
};

// A QCoreApplication without a GUI is created for the tests, and RunRaw needs it to find
// folioshear-cli next to the test binary.
QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
