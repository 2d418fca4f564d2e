/*
 * Drives the folioshear command-line tool over multi-page TIFF inputs and checks what it writes,
 * prints and returns. initTestCase builds four inputs: ten LZW pages, colour pages carrying a
 * white point, two old-style JPEG pages and a scanned stack with separator sheets. It then runs
 * the tool once over them so that reference_ and stackPages_ hold one file per page. Each test
 * runs the tool with options into a fresh temporary folder and compares the exit code, stdout,
 * stderr or JSON and the files against those single-page references. Files are compared byte for
 * byte, entry by entry through PageEntries, or decoded. The dry run and the real run are checked
 * side by side throughout.
 */
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

#include "support/barcodepages.h"
#include "support/clitest.h"
#include "support/oldjpeg.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/tiffreader.h"

using namespace folioshear::test;

namespace {

// Colour pages with a white point, which the tool drops and the program puts back.
bool WriteColourWithWhitePoint(const QString& path, int pages) {
    // Mode "w" starts a new file. encodeName gives the path in the local 8-bit encoding libtiff
    // expects, and a failed open makes the fixture fail.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    // The white point tag takes a pair of values, so the array holds two.
    const float white[2] = {0.3127f, 0.329f};
    // One scanline: 16 pixels of 3 samples each, 48 bytes.
    unsigned char row[3 * 16];
    for (int page = 0; page < pages; ++page) {
        // Every field is set again for each page, because each TIFFWriteDirectory starts an empty
        // directory for the next page.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // 16 rows at 4 rows a strip gives 4 strips per page.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        for (int y = 0; y < 16; ++y) {
            // The page term makes every page's pixels differ. For example, page 1 row 0 is all 7s,
            // and larger products wrap modulo 256 through the cast.
            for (int x = 0; x < 48; ++x) row[x] = static_cast<unsigned char>(x * y + page * 7);
            // Rows go in order 0 to 15; sample 0 because the samples are interleaved.
            TIFFWriteScanline(tif, row, y, 0);
        }
        // Closes this page's directory so the next loop pass writes a new page.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes the last directory; the result is true once the file could be opened.
    TIFFClose(tif);
    return true;
}

// One page of a file as its own reader sees it: every entry of its directory with its type,
// count and values, numbers read in the file's byte order; the strips' or tiles' bytes in
// place of their offsets; the offsets of other directories left out (they are only where
// the file keeps them).
QStringList PageEntries(const QByteArray& bytes, int index) {
    // A reader that cannot parse the bytes yields a one-line list, which never equals a real
    // page's list, so the comparison fails.
    const TiffReader reader(bytes);
    if (!reader.ok()) return {QStringLiteral("not a TIFF file")};
    // Offset of directory 0, where the walk along the chain starts.
    uint64_t offset = reader.First();
    std::vector<TiffReader::Entry> entries;
    // Reads directories 0 through index in turn and stops with entries holding page index; a
    // broken chain names the directory it could not read.
    for (int i = 0; i <= index; ++i) {
        if (!reader.Directory(offset, entries)) return {QStringLiteral("no directory %1").arg(i)};
        if (i == index) break;
        // The next-directory pointer sits right after the entry table. Classic TIFF has a 2-byte
        // count and 12-byte entries, BigTIFF an 8-byte count and 20-byte entries. A classic
        // directory at 8 with 10 entries has its pointer at 8 + 2 + 120 = 130.
        const uint64_t next =
            offset + (reader.bigTiff() ? 8 : 2) + entries.size() * (reader.bigTiff() ? 20 : 12);
        // The pointer is 8 bytes wide in BigTIFF and 4 in classic TIFF.
        offset = reader.Number(next, reader.bigTiff() ? 8 : 4);
    }
    // First entry with the tag in this directory, or null when it has none.
    const auto find = [&](uint16_t tag) -> const TiffReader::Entry* {
        for (const TiffReader::Entry& e : entries) {
            if (e.tag == tag) return &e;
        }
        return nullptr;
    };
    QStringList lines;
    for (const TiffReader::Entry& e : entries) {
        // Each line opens with the tag number and value count, so two pages differ as soon as a
        // tag or count differs.
        QString line = QStringLiteral("%1 count %2: ").arg(e.tag).arg(e.count);
        // Strip and tile offsets depend on where each file places its data, so they are replaced
        // by a hash of the data they point at.
        const bool offsets = e.tag == TIFFTAG_STRIPOFFSETS || e.tag == TIFFTAG_TILEOFFSETS;
        // Offsets of other directories, and of the old-style JPEG stream and tables (their
        // contents are held by the pixels).
        const bool pointer = e.tag == TIFFTAG_SUBIFD || e.tag == TIFFTAG_EXIFIFD ||
                             e.tag == TIFFTAG_GPSIFD || e.tag == TIFFTAG_JPEGIFOFFSET ||
                             e.tag == TIFFTAG_JPEGQTABLES || e.tag == TIFFTAG_JPEGDCTABLES ||
                             e.tag == TIFFTAG_JPEGACTABLES;
        // Gathers the bytes of every strip or tile in order, each from its offset and byte count,
        // and hashes them together. Two files with equal pixel data but a different layout still
        // give the same line.
        if (offsets) {
            // Strip offsets pair with strip byte counts and tile offsets with tile byte counts.
            const TiffReader::Entry* counts = find(
                e.tag == TIFFTAG_STRIPOFFSETS ? TIFFTAG_STRIPBYTECOUNTS : TIFFTAG_TILEBYTECOUNTS);
            if (!counts) return {QStringLiteral("offsets without counts")};
            const std::vector<uint64_t> at = reader.Numbers(e);
            const std::vector<uint64_t> size = reader.Numbers(*counts);
            // A mismatch means the entries cannot be paired, so the page is reported as bad
            // instead of being hashed partly.
            if (at.size() != size.size()) return {QStringLiteral("offsets and counts differ")};
            QByteArray data;
            for (size_t i = 0; i < at.size(); ++i) data += reader.Bytes(at[i], size[i]);
            line += QString::fromLatin1(
                QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        } else if (pointer) {
            // Only the presence of these pointer entries is kept, so their positions never make
            // two pages differ.
            line += QStringLiteral("a directory");
        } else if (TiffReader::IntegerType(e.type)) {
            // Integer types print in decimal, one number and a space per value.
            for (uint64_t n : reader.Numbers(e)) line += QString::number(n) + u' ';
        } else {
            // Rationals and floating point as numbers of their width; bytes as they are.
            const int width = TiffReader::Width(e.type);
            const int unit = e.type == 5 || e.type == 10 ? 4 : width;
            uint64_t at = 0, size = 0;
            // A width of 0 means a type the reader does not know. Where gives the byte position
            // and total size of the values.
            if (unit == 0 || !reader.Where(e, at, size)) return {QStringLiteral("bad entry")};
            // A rational with count 2 has 16 bytes and prints as four hexadecimal numbers; a byte
            // string prints one number per byte.
            for (uint64_t i = 0; i < size; i += uint64_t(unit))
                line += QString::number(reader.Number(at + i, unit), 16) + u' ';
        }
        lines.append(line);
    }
    return lines;
}

// How many directories libtiff reads in the file.
int LibtiffPages(const QString& path) {
    // Returns -1 when libtiff cannot open the file, which never equals a page count, so a
    // comparison against it fails.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return -1;
    // Counts the directories libtiff can follow from the first one.
    const int pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return pages;
}

// Arguments written as literals and strings alike.
QStringList Args(std::initializer_list<QAnyStringView> parts) {
    // QAnyStringView lets char literals and QStrings sit in one braced list; each becomes a
    // QString.
    QStringList list;
    for (const QAnyStringView& part : parts) list.append(part.toString());
    return list;
}

// A stack as an office scans it: pages of text, a separator sheet with PATCHT in Code 39 and
// its blank back (page 3, 4), a blank page inside a document (6), a second separator sheet
// printed in Code 128 in lower case (8).
bool WriteStack(const QString& path) {
    // One letter per sheet: '.' a text page, 'b' a blank page, 'S' and 's' the two separator
    // sheets. Iterating the byte array covers its 9 letters, which is the 9 pages stackPages_ is
    // checked for.
    std::vector<Sheet> sheets;
    for (const char letter : QByteArrayLiteral("..Sb.b.s.")) {
        Sheet sheet = PaperSheet();
        // Each text page gets a different value from its position in the stack, so no two text
        // pages are the same.
        if (letter == '.') DrawText(sheet, 12 + int(sheets.size()));
        if (letter == 'S' || letter == 's') {
            DrawText(sheet, 2);
            // A separator sheet also carries text, so it is not blank; the Code 39 sheet holds
            // upper case and the Code 128 sheet lower case. A failed drawing makes the fixture
            // fail before anything is written.
            if (!DrawCode(sheet, letter == 'S' ? "Code39" : "Code128",
                          letter == 'S' ? "PATCHT" : "patcht", 160, 400, 240, 60))
                return false;
        }
        sheets.push_back(sheet);
    }
    // All sheets go into the one multi-page file at path.
    return WriteSheets(path, sheets);
}

// Parses only the first line of output, which holds the object of the first input. Output that is
// not JSON gives an empty object, so every lookup then returns a default and the comparisons fail.
QJsonObject FirstJsonObject(const QString& out) {
    return QJsonDocument::fromJson(out.section(u'\n', 0, 0).toUtf8()).object();
}

}  // namespace

// Tests share inputs and reference runs built once in initTestCase; each test writes only into its
// own QTemporaryDir, which is removed when the test ends.
class CliDocumentsTest : public CliTestBase {
    Q_OBJECT

  private:
    QString ten_;               // 10 LZW pages
    QString colour_;            // 4 colour pages whose white point the tool drops
    QString archive_;           // 2 old-style JPEG pages, which the program copies whole
    QString stack_;             // 9 scanned pages with two separator sheets (WriteStack)
    QTemporaryDir stackPages_;  // today's run of the stack: one file a page
    // 10 + 4 + 2 = 16 files, named base_page.tiff, which every comparison looks up by input and
    // page number.
    QTemporaryDir reference_;   // today's run of both: one file a page

    // The path the tool reports for a file name inside an output folder, as it appears in JSON and
    // in messages.
    QString Out(const QTemporaryDir& out, const QString& name) const {
        return out.path() + u'/' + name;
    }

  private slots:
    // The inputs must exist before the reference run, and the references before any test, which is
    // why all of it happens here.
    void initTestCase() {
        VerifyCliReady();
        // reference_ must exist, since it is the -o target of the reference run.
        QVERIFY(reference_.isValid());
        ten_ = in_.filePath(QStringLiteral("ten.tif"));
        colour_ = in_.filePath(QStringLiteral("colour.tif"));
        QVERIFY(WriteTiff(ten_, 10, Compression::Lzw));
        QVERIFY(WriteColourWithWhitePoint(colour_, 4));
        archive_ = in_.filePath(QStringLiteral("archive.tif"));
        OldJpegPage first, second;
        second.layout = OldJpegLayout::TablesOnly;
        second.seed = 2;
        QVERIFY(WriteOldJpegTiff(archive_, {first, second}));
        // One run over the three inputs with no options gives the single-page files every other
        // test treats as the expected output.
        const CliResult result = RunCli(
            {QStringLiteral("-o"), reference_.path(), ten_, colour_, archive_}, temp_.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // 10 LZW pages + 4 colour pages + 2 JPEG pages = 16 files.
        QCOMPARE(EntriesBelow(reference_.path()).size(), 16);
        stack_ = in_.filePath(QStringLiteral("stack.tif"));
        QVERIFY(WriteStack(stack_));
        // The stack is run on its own so that stackPages_ holds exactly its 9 single pages.
        const CliResult stack =
            RunCli({QStringLiteral("-o"), stackPages_.path(), stack_}, temp_.path());
        QVERIFY2(stack.exitCode == 0, qPrintable(stack.err));
        QCOMPARE(EntriesBelow(stackPages_.path()).size(), 9);
    }
    // QtTest calls cleanup after every test function and data row, so the base class check runs
    // once per case.
    void cleanup() { VerifyTempLeftEmpty(); }

    // A choice that cannot be carried out is a usage error before anything is cut or
    // written: exit 2, one line naming the offending text, nothing in the output folder.
    void usageErrors_data() {
        // options are added ahead of "-o out ten_"; named is text the error line must contain.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("named");
        QTest::newRow("page zero") << Args({"--pages", "0"}) << "'0'";
        QTest::newRow("a word for a page") << Args({"--pages", "x"}) << "'x'";
        QTest::newRow("a range to a word") << Args({"--pages", "2-a"}) << "'2-a'";
        QTest::newRow("an empty item") << Args({"--pages", "1,,2"}) << "'1,,2'";
        QTest::newRow("an empty selection") << Args({"--pages="}) << "''";
        // Page 3 lies inside 1-4, so both items are named.
        QTest::newRow("a page named twice") << Args({"--pages", "3,1-4"}) << "'3' and '1-4'";
        QTest::newRow("zero pages per file") << Args({"--pages-per-file", "0"}) << "'0'";
        QTest::newRow("a word for pages per file")
            << Args({"--pages-per-file", "some"}) << "'some'";
        QTest::newRow("negative pages per file") << Args({"--pages-per-file", "-3"}) << "'-3'";
        QTest::newRow("unknown field") << Args({"--name", "{base}_{pg}"}) << "'{pg}'";
        QTest::newRow("bad width") << Args({"--name", "{page:x}"}) << "'{page:x}'";
        QTest::newRow("parent folder") << Args({"--name", "../{page}"}) << "'..'";
        QTest::newRow("leading slash") << Args({"--name", "/tmp/{page}"}) << "'/tmp/{page}'";
        QTest::newRow("empty folder part") << Args({"--name", "a//{page}"}) << "'a//{page}'";
        // {base} alone is "ten" for all ten pages, so every page would get one name.
        QTest::newRow("names that do not tell pages apart")
            << Args({"--name", "{base}"}) << "'{base}'";
        QTest::newRow("names that do not tell groups apart")
            << Args({"--pages-per-file", "3", "--name", "{base}-{count}"}) << "'{base}-{count}'";
        QTest::newRow("an empty name") << Args({"--name="}) << "''";
        // Here the message names the option that clashes, not a value.
        QTest::newRow("barcode documents with groups")
            << Args({"--split-at", "barcode", "--pages-per-file", "2"}) << "--pages-per-file";
        QTest::newRow("blank documents with groups of one")
            << Args({"--pages-per-file", "1", "--split-at", "blank"}) << "--pages-per-file";
        QTest::newRow("unknown place to split") << Args({"--split-at", "sheet"}) << "'sheet'";
        QTest::newRow("unknown separator placing") << Args({"--separator", "both"}) << "'both'";
        QTest::newRow("unknown blank choice") << Args({"--blank-pages", "drop"}) << "'drop'";
        QTest::newRow("broken barcode pattern") << Args({"--barcode-regex", "INV("}) << "'INV('";
        QTest::newRow("unknown barcode format")
            << Args({"--barcode-formats", "code39,qr2"}) << "'qr2'";
        QTest::newRow("white past 255") << Args({"--blank-white", "256"}) << "'256'";
        QTest::newRow("a word for ink") << Args({"--blank-ink", "some"}) << "'some'";
        QTest::newRow("a negative margin") << Args({"--blank-margin", "-1"}) << "'-1'";
        QTest::newRow("documents under one name")
            << Args({"--split-at", "barcode", "--name", "{base}_{barcode}"})
            << "'{base}_{barcode}'";
    }
    // Each row runs twice, without and with --dry-run, so the dry run must refuse the same choices
    // before planning anything.
    void usageErrors() {
        QFETCH(QStringList, options);
        QFETCH(QString, named);
        QTemporaryDir out;
        for (const bool dry : {false, true}) {
            QStringList arguments = options;
            // --dry-run goes in front so the row's options keep their place.
            if (dry) arguments.prepend(QStringLiteral("--dry-run"));
            const CliResult result =
                RunCli(arguments + Args({QStringLiteral("-o"), out.path(), ten_}), temp_.path());
            // Exit 2 marks a usage error, apart from 1 for a run that saved only some pages.
            QCOMPARE(result.exitCode, 2);
            QCOMPARE(result.out, QString());
            const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
            // Exactly two lines on stderr: the message and the hint to --help.
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines[0].startsWith(QStringLiteral("folioshear-cli: ")), qPrintable(lines[0]));
            QVERIFY2(lines[0].contains(named), qPrintable(lines[0]));
            QCOMPARE(lines[1], QStringLiteral("Try 'folioshear-cli --help' for more information."));
            // The folder stays empty in both runs, so nothing was written before the check failed.
            QCOMPARE(EntriesBelow(out.path()), QStringList());
        }
    }

    // The files a choice gives, by name, each the very file today's run gives for its page.
    void choosesAndNames_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("files");  // "NAME=PAGE" each, NAME inside the folder
        QTest::newRow("no option: today's run")
            << QStringList()
            << Args({"ten_1.tiff=1", "ten_2.tiff=2", "ten_3.tiff=3", "ten_4.tiff=4", "ten_5.tiff=5",
                     "ten_6.tiff=6", "ten_7.tiff=7", "ten_8.tiff=8", "ten_9.tiff=9",
                     "ten_10.tiff=10"});
        // The files that each option row must give, and the pages that go into them.
        QTest::newRow("a range") << Args({"--pages", "2-4"})
                                 << Args({"ten_2.tiff=2", "ten_3.tiff=3", "ten_4.tiff=4"});
        // last is page 10 and odd is 1, 3, 5, 7, 9: six files, listed here in sorted name order.
        QTest::newRow("last and odd") << Args({"--pages", "last,odd"})
                                      << Args({"ten_1.tiff=1", "ten_10.tiff=10", "ten_3.tiff=3",
                                               "ten_5.tiff=5", "ten_7.tiff=7", "ten_9.tiff=9"});
        // "9-" runs to the last page, 9 and 10, and {page:3} pads to three digits.
        QTest::newRow("padded to three digits")
            << Args({"--pages", "9-", "--name", "scan_{page:3}"})
            << Args({"scan_009.tiff=9", "scan_010.tiff=10"});
        // Width 0 pads to the digits of the page count, 10, so page 1 becomes "01".
        QTest::newRow("padded to the page count's digits")
            << Args({"--pages", "1,10", "--name", "{base}-{page:0}"})
            << Args({"ten-01.tiff=1", "ten-10.tiff=10"});
        // "3-1" runs downward, and {n} counts files in the order written: page 3 is file 1.
        QTest::newRow("numbered in the order given")
            << Args({"--pages", "3-1", "--name", "docs{n:4}"})
            << Args({"docs0001.tiff=3", "docs0002.tiff=2", "docs0003.tiff=1"});
        // "-2" runs from the first page to 2; the slashes make folders under the output folder.
        QTest::newRow("folders made inside the output folder")
            << Args({"--pages", "-2", "--name", "{base}/p/{page}"})
            << Args({"ten/p/1.tiff=1", "ten/p/2.tiff=2"});
        QTest::newRow("one page, one name")
            << Args({"--pages", "4", "--name", "cover"}) << Args({"cover.tiff=4"});
    }
    // The files must be exactly the listed ones, and each must equal the reference file for its
    // page.
    void choosesAndNames() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, files);
        QTemporaryDir out;
        const CliResult result =
            RunCli(options + Args({QStringLiteral("-o"), out.path(), ten_}), temp_.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(result.err, QString());
        // The summary line counts pages saved and writes "page" for one and "pages" otherwise.
        QCOMPARE(result.out, ten_ + QStringLiteral(": %1 %2\n")
                                        .arg(files.size())
                                        .arg(files.size() == 1 ? QStringLiteral("page")
                                                               : QStringLiteral("pages")));
        QStringList names;
        for (const QString& file : files) {
            const QString name = file.section(u'=', 0, 0);
            names.append(name);
            // Its folders too, once each.
            for (qsizetype slash = name.indexOf(u'/'); slash > 0;
                 slash = name.indexOf(u'/', slash + 1)) {
                if (!names.contains(name.left(slash))) names.append(name.left(slash));
            }
        }
        // Sorted before it is compared with the listing of the output folder.
        names.sort();
        QCOMPARE(EntriesBelow(out.path()), names);
        for (const QString& file : files) {
            const QString name = file.section(u'=', 0, 0);
            const QString page = file.section(u'=', 1, 1);
            // Whatever the name, the file equals byte for byte the single page the reference run
            // gave for that page.
            QVERIFY2(ReadAll(Out(out, name)) ==
                         ReadAll(reference_.filePath(QStringLiteral("ten_%1.tiff").arg(page))),
                     qPrintable(name));
        }
    }

    // A file that lacks a chosen page is split in part: its other pages are delivered, the
    // missing one is named by number on its line and in JSON, and the other files go on.
    void missingPageNamed() {
        // Pages 2, 6 and 12 over a 4-page and a 10-page file. Colour has only page 2 of them and
        // ten has 2 and 6, so both are partial and the run exits 1.
        QTemporaryDir out;
        const CliResult result = RunCli({QStringLiteral("--pages"), QStringLiteral("2,6,12"),
                                         QStringLiteral("-o"), out.path(), colour_, ten_},
                                        temp_.path());
        QCOMPARE(result.exitCode, 1);
        // The colour page also reports its restored tag, since the white point was put back on it.
        QCOMPARE(result.out, colour_ + QStringLiteral(": 1 of 3 pages, tags restored on 1\n") +
                                 ten_ + QStringLiteral(": 2 of 3 pages\n"));
        // Each stderr line says how many pages were saved, which ones are missing and how many
        // pages the file has.
        QCOMPARE(result.err,
                 QStringLiteral("folioshear-cli: %1: 1 of 3 pages saved (pages 6 and 12: the file "
                                "has 4 pages)\nfolioshear-cli: %2: 2 of 3 pages saved (page 12: "
                                "the file has 10 pages)\n")
                     .arg(colour_, ten_));
        // Only the three pages that exist are written, across both inputs.
        QCOMPARE(EntriesBelow(out.path()), (Args({"colour_2.tiff", "ten_2.tiff", "ten_6.tiff"})));

        // The JSON run asks for 12 before 2. 12 is listed as missing, and the one output holds
        // page 2; "pages" is the input's page count, 10.
        QTemporaryDir jsonOut;
        const CliResult json =
            RunCli({QStringLiteral("--json"), QStringLiteral("--pages"), QStringLiteral("12,2"),
                    QStringLiteral("-o"), jsonOut.path(), ten_},
                   temp_.path());
        QCOMPARE(json.exitCode, 1);
        const QJsonObject file = FirstJsonObject(json.out);
        QCOMPARE(file.value(QStringLiteral("pages")).toInt(), 10);
        const QJsonArray missing = file.value(QStringLiteral("missing_pages")).toArray();
        QCOMPARE(missing.size(), 1);
        QCOMPARE(missing[0].toObject().value(QStringLiteral("pages")).toArray(), QJsonArray{12});
        const QJsonArray outputs = file.value(QStringLiteral("outputs")).toArray();
        QCOMPARE(outputs.size(), 1);
        QCOMPARE(outputs[0].toObject().value(QStringLiteral("path")).toString(),
                 Out(jsonOut, QStringLiteral("ten_2.tiff")));
        QCOMPARE(outputs[0].toObject().value(QStringLiteral("pages")).toArray(), QJsonArray{2});
    }

    // JSON names every file written with its input pages in order; page_files stays.
    void jsonOutputs_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("outputs");  // "NAME:PAGE+PAGE" each, by a blank
        QTest::newRow("no option") << Args({"--pages", "-2"}) << "ten_1.tiff:1 ten_2.tiff:2";
        // "5-1" gives 5, 4, 3, 2, 1, cut into threes. Each file is named by its first and last
        // page in that order.
        QTest::newRow("groups of three in reverse")
            << Args({"--pages", "5-1", "--pages-per-file", "3"})
            << "ten_5-3.tiff:5+4+3 ten_2-1.tiff:2+1";
        // even gives 2, 4, 6, 8, 10. "all" puts them in one file, and the name puts it in folder
        // d.
        QTest::newRow("all in one folder")
            << Args({"--pages", "even", "--pages-per-file", "all", "--name", "d/{base}"})
            << "d/ten.tiff:2+4+6+8+10";
    }
    void jsonOutputs() {
        QFETCH(QStringList, options);
        QFETCH(QString, outputs);
        QTemporaryDir out;
        const CliResult result =
            RunCli(Args({QStringLiteral("--json")}) + options + Args({"-o", out.path(), ten_}),
                   temp_.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        const QJsonObject file = FirstJsonObject(result.out);
        QStringList seen;
        QStringList paths;
        for (const QJsonValue& value : file.value(QStringLiteral("outputs")).toArray()) {
            const QJsonObject output = value.toObject();
            QStringList pages;
            for (const QJsonValue& page : output.value(QStringLiteral("pages")).toArray())
                pages.append(QString::number(page.toInt()));
            const QString path = output.value(QStringLiteral("path")).toString();
            paths.append(path);
            // The path relative to the output folder, with the folder and its slash cut off, then
            // its pages joined by '+'.
            seen.append(path.mid(out.path().size() + 1) + u':' + pages.join(u'+'));
            // The file holds those pages, as libtiff reads it.
            QCOMPARE(LibtiffPages(path), int(pages.size()));
        }
        QCOMPARE(seen.join(u' '), outputs);
        QStringList pageFiles;
        for (const QJsonValue& value : file.value(QStringLiteral("page_files")).toArray())
            pageFiles.append(value.toString());
        // page_files must list the same paths in the same order as outputs.
        QCOMPARE(pageFiles, paths);
    }

    // Every page of a file of several pages is the page today's run gives: its strips byte
    // for byte and every tag with its values (the white point put back among them), as the
    // tests' own reader and libtiff read them.
    void groupsHoldTheSinglePages_data() {
        // input picks the fixture; perFile is the --pages-per-file value; base prefixes the
        // reference names; count is the total number of pages the outputs must hold.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("perFile");
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("count");
        QTest::newRow("LZW pages, two a file") << "ten"
                                               << "2"
                                               << "ten" << 10;
        QTest::newRow("LZW pages, all in one") << "ten"
                                               << "all"
                                               << "ten" << 10;
        QTest::newRow("restored tags, three a file") << "colour"
                                                     << "3"
                                                     << "colour" << 4;
        // Both JPEG pages are copied whole, which the JSON must report even when they share a
        // file.
        QTest::newRow("old-style JPEG copied whole, both in one") << "archive"
                                                                  << "all"
                                                                  << "archive" << 2;
    }
    void groupsHoldTheSinglePages() {
        QFETCH(QString, input);
        QFETCH(QString, perFile);
        QFETCH(QString, base);
        QFETCH(int, count);
        QTemporaryDir out;
        // Maps the row's input name to its fixture path; anything but ten or colour is the
        // archive.
        const CliResult result =
            RunCli({QStringLiteral("--json"), QStringLiteral("--pages-per-file"), perFile,
                    QStringLiteral("-o"), out.path(),
                    input == u"ten"      ? ten_
                    : input == u"colour" ? colour_
                                         : archive_},
                   temp_.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // Pages the program copied whole are noted as such in a group too.
        const QJsonArray copied =
            FirstJsonObject(result.out).value(QStringLiteral("copied_whole")).toArray();
        // Only the old-style JPEG input has pages copied whole; the others must have none.
        QCOMPARE(copied.isEmpty(), input != u"archive");
        if (!copied.isEmpty()) {
            QCOMPARE(copied[0].toObject().value(QStringLiteral("pages")).toArray(),
                     QJsonArray({1, 2}));
        }
        int pagesSeen = 0;
        for (const QJsonValue& value :
             FirstJsonObject(result.out).value(QStringLiteral("outputs")).toArray()) {
            const QJsonObject output = value.toObject();
            const QString path = output.value(QStringLiteral("path")).toString();
            const QByteArray joined = ReadAll(path);
            const QJsonArray pages = output.value(QStringLiteral("pages")).toArray();
            QCOMPARE(LibtiffPages(path), int(pages.size()));
            // Page i of the group must match page 0 of the reference file for the input page JSON
            // names at position i, in entries, strip bytes and decoded pixels.
            for (qsizetype i = 0; i < pages.size(); ++i) {
                const QString single = reference_.filePath(
                    QStringLiteral("%1_%2.tiff").arg(base).arg(pages[i].toInt()));
                const QStringList want = PageEntries(ReadAll(single), 0);
                QCOMPARE(PageEntries(joined, int(i)), want);
                // Decoding must give pixels, or two failed decodes would compare equal.
                QVERIFY(!DecodeRgba(single, 0).isEmpty());
                QCOMPARE(DecodeRgba(path, int(i)), DecodeRgba(single, 0));
                ++pagesSeen;
            }
        }
        // Across all groups every input page must be seen, for example 10 for ten in groups of two
        // or all in one.
        QCOMPARE(pagesSeen, count);
    }

    // A stack cut into documents at its separator sheets: each document, and each blank page
    // set aside, holds the single-page run's pages byte for byte with every tag; every page
    // left out is named as a separator; the dry run lists the same files.
    void documentsAtSeparators_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("outputs");     // "name:pages" each, pages joined by '+'
        QTest::addColumn<QString>("separators");  // "page:text" each, "page:null" for a blank
        // The pages listed in blank_pages, joined by a blank.
        QTest::addColumn<QString>("blank");
        // Separator sheets 3 and 8 are left out, and the blank back 4 stays in the second
        // document. Names give the first and last page kept.
        QTest::newRow("barcode separators dropped")
            << Args({"--split-at", "barcode"}) << "stack_1-2:1+2 stack_4-7:4+5+6+7 stack_9-9:9"
            << "3:PATCHT 8:patcht"
            << "";
        // With --duplex the blank back of a separator sheet, page 4, counts as a separator too,
        // with no text.
        QTest::newRow("sheets scanned on both sides") << Args({"--split-at", "barcode", "--duplex"})
                                                      << "stack_1-2:1+2 stack_5-7:5+6+7 stack_9-9:9"
                                                      << "3:PATCHT 4:null 8:patcht"
                                                      << "";
        // Blank page 6 is written alone under blank/, while its document keeps its name 5-7 but
        // holds only 5 and 7.
        QTest::newRow("blank pages set aside")
            << Args({"--split-at", "barcode", "--duplex", "--blank-pages", "set-aside"})
            << "stack_1-2:1+2 stack_5-7:5+7 stack_9-9:9 blank/stack_6:6"
            << "3:PATCHT 4:null 8:patcht"
            << "6";
        // With --separator first, each separator opens the next document. The first document has
        // no code, so {barcode} is empty and its name is "1_".
        QTest::newRow("separator opens its document, named by its code")
            << Args({"--split-at", "barcode", "--separator", "first", "--name", "{n}_{barcode}"})
            << "1_:1+2 2_PATCHT:3+4+5+6+7 3_patcht:8+9"
            << "3:PATCHT 8:patcht"
            << "";
        // Only blank pages split here; the separator sheets carry text and stay in the documents.
        QTest::newRow("blank separators")
            << Args({"--split-at", "blank"}) << "stack_1-3:1+2+3 stack_5-5:5 stack_7-9:7+8+9"
            << "4:null 6:null"
            << "";
        // Both chosen pages are separators, so no file is written and they are listed in the order
        // given.
        QTest::newRow("nothing but separators chosen")
            << Args({"--split-at", "barcode", "--pages", "8,3"}) << ""
            << "8:patcht 3:PATCHT"
            << "";
    }
    void documentsAtSeparators() {
        QFETCH(QStringList, options);
        QFETCH(QString, outputs);
        QFETCH(QString, separators);
        QFETCH(QString, blank);
        QTemporaryDir out;
        const CliResult result =
            RunCli(Args({"--json"}) + options + Args({"-o", out.path(), stack_}), temp_.path());
        // stdout is added to the message, since the JSON may tell why the run failed.
        QVERIFY2(result.exitCode == 0, qPrintable(result.err + result.out));
        const QJsonObject file = FirstJsonObject(result.out);
        QStringList written, found, listed, named;
        // The set of chosen pages that are covered; a set so a page counted twice still adds one.
        std::set<int> accounted;
        for (const QJsonValue& value : file.value(QStringLiteral("outputs")).toArray()) {
            const QJsonObject output = value.toObject();
            const QString path = output.value(QStringLiteral("path")).toString();
            const QJsonArray pages = output.value(QStringLiteral("pages")).toArray();
            QStringList numbers;
            // Read by libtiff and the tests' own reader: the single-page run's page, whole.
            QCOMPARE(LibtiffPages(path), int(pages.size()));
            const QByteArray joined = ReadAll(path);
            for (qsizetype i = 0; i < pages.size(); ++i) {
                const int page = pages[i].toInt();
                numbers.append(QString::number(page));
                accounted.insert(page);
                const QString single =
                    stackPages_.filePath(QStringLiteral("stack_%1.tiff").arg(page));
                // Each page is compared by entries and pixels with the stack's single-page run.
                QCOMPARE(PageEntries(joined, int(i)), PageEntries(ReadAll(single), 0));
                QVERIFY(!DecodeRgba(single, 0).isEmpty());
                QCOMPARE(DecodeRgba(path, int(i)), DecodeRgba(single, 0));
            }
            // Cuts the output folder and slash off the front and the 5 characters of ".tiff" off
            // the end.
            const QString name = path.mid(out.path().size() + 1).chopped(5);
            written.append(name + u':' + numbers.join(u'+'));
            named.append(name + QStringLiteral(".tiff"));
        }
        // In the order they were written: a single page lands as it comes, a document once its
        // last page has.
        written.sort();
        QStringList wanted = outputs.split(u' ', Qt::SkipEmptyParts);
        wanted.sort();
        QCOMPARE(written, wanted);
        // Nothing else in the output folder.
        QStringList present;
        // Only .tiff entries are kept, so folders such as blank/ do not count as files.
        for (const QString& entry : EntriesBelow(out.path())) {
            if (entry.endsWith(QStringLiteral(".tiff"))) present.append(entry);
        }
        named.sort();
        QCOMPARE(present, named);
        for (const QJsonValue& value : file.value(QStringLiteral("separators")).toArray()) {
            const QJsonObject separator = value.toObject();
            const int page = separator.value(QStringLiteral("page")).toInt();
            const QJsonValue text = separator.value(QStringLiteral("text"));
            found.append(QStringLiteral("%1:%2").arg(page).arg(
                text.isNull() ? QStringLiteral("null") : text.toString()));
            // Separator pages join the covered pages, since they are chosen but not written.
            if (!accounted.count(page)) accounted.insert(page);
        }
        QCOMPARE(found.join(u' '), separators);
        for (const QJsonValue& value : file.value(QStringLiteral("blank_pages")).toArray())
            listed.append(QString::number(value.toInt()));
        QCOMPARE(listed.join(u' '), blank);
        // Every page must have been checked for a separator.
        QVERIFY(file.value(QStringLiteral("not_checked")).toArray().isEmpty());
        // Every page chosen is in a document, set aside or named as a separator.
        const QStringList pagesOption =
            options.mid(options.indexOf(QStringLiteral("--pages")) + 1, 1);
        // The number of comma items in --pages, e.g. "8,3" gives 2, as each row names single
        // pages; without --pages all 9 pages are chosen.
        const int chosen = options.contains(QStringLiteral("--pages"))
                               ? int(pagesOption.value(0).split(u',').size())
                               : 9;
        QCOMPARE(int(accounted.size()), chosen);
        // The dry run foresees the same files.
        QTemporaryDir dry;
        // The same options as a dry run into another empty folder.
        const CliResult foreseen =
            RunCli(Args({"--dry-run"}) + options + Args({"-o", dry.path(), stack_}), temp_.path());
        QCOMPARE(foreseen.exitCode, 0);
        // Each file the real run wrote must appear in the dry run's listing as its path followed
        // by a colon.
        for (const QString& name : std::as_const(named))
            QVERIFY2(foreseen.out.contains(dry.path() + u'/' + name + u':'),
                     qPrintable(foreseen.out));
        // The dry run leaves its folder empty.
        QCOMPARE(EntriesBelow(dry.path()), QStringList());
    }

    // A folder of the name is never taken through a link: a link where the folder would be
    // leaves the page unsaved and the place it points to untouched.
    void folderThroughLinkRefused() {
        // A link named "ten" inside the output folder points at another temporary folder; the name
        // {base}/{page} would lead through it.
        QTemporaryDir out;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), Out(out, QStringLiteral("ten"))));
        // The dry run comes first, then the real run; both must refuse the same page.
        for (const bool dry : {true, false}) {
            QStringList arguments{QStringLiteral("--pages"),
                                  QStringLiteral("1"),
                                  QStringLiteral("--name"),
                                  QStringLiteral("{base}/{page}"),
                                  QStringLiteral("-o"),
                                  out.path(),
                                  ten_};
            if (dry) arguments.prepend(QStringLiteral("--dry-run"));
            const CliResult result = RunCli(arguments, temp_.path());
            // Exit 1: the run went on but a page was not saved, and stderr names the file it would
            // have been.
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.err.contains(Out(out, QStringLiteral("ten/1.tiff"))),
                     qPrintable(result.err));
            // The place the link points to stays empty after both runs.
            QCOMPARE(EntriesBelow(elsewhere.path()), QStringList());
        }
    }

    // The dry run lists each file it would write with its pages, gives the run's exit
    // status, and writes nothing.
    void dryRunListsOutputs_data() {
        QTest::addColumn<QStringList>("options");
        // listed holds %1 for the output folder; status is the exit code both runs must give.
        QTest::addColumn<QString>("listed");
        QTest::addColumn<int>("status");
        // Ten pages in fours give 1-4, 5-8 and 9-10. Two pages are listed as "9, 10" and longer
        // runs as a range.
        QTest::newRow("groups") << Args({"--pages-per-file", "4"})
                                << "  %1/ten_1-4.tiff: pages 1-4\n  %1/ten_5-8.tiff: pages 5-8\n"
                                   "  %1/ten_9-10.tiff: pages 9, 10\n"
                                << 0;
        // Page 12 is missing, so the status is 1, and the remaining pages 3, 2, 1 go into one file
        // named and listed in that order.
        QTest::newRow("reversed with a missing page")
            << Args({"--pages", "12,3-1", "--pages-per-file", "all"})
            << "  %1/ten_3-1.tiff: pages 3-1\n"
            << 1;
        // The single page is listed as "page", with the folder taken from the name.
        QTest::newRow("a single page in a folder")
            << Args({"--pages", "last", "--name", "{base}/end"}) << "  %1/ten/end.tiff: page 10\n"
            << 0;
    }
    // The listing must be exact and nothing may be written; a real run must then give the same
    // exit status.
    void dryRunListsOutputs() {
        QFETCH(QStringList, options);
        QFETCH(QString, listed);
        QFETCH(int, status);
        QTemporaryDir out;
        const CliResult result =
            RunCli(Args({QStringLiteral("--dry-run")}) + options + Args({"-o", out.path(), ten_}),
                   temp_.path());
        QCOMPARE(result.exitCode, status);
        // The input path comes on its own line, then one indented line for each planned file.
        QCOMPARE(result.out, ten_ + u'\n' + listed.arg(out.path()));
        QCOMPARE(EntriesBelow(out.path()), QStringList());
        // The real run gives the same exit status.
        const CliResult run = RunCli(options + Args({"-o", out.path(), ten_}), temp_.path());
        QCOMPARE(run.exitCode, status);
    }

    // Names of different inputs that meet: the later file's output replaces the earlier's and
    // is named for it; with --no-clobber nothing is replaced. The real run and the dry run
    // alike.
    void namesOfTwoInputsMeet_data() {
        // noClobber adds --no-clobber; dry adds --dry-run.
        QTest::addColumn<bool>("noClobber");
        QTest::addColumn<bool>("dry");
        QTest::newRow("replaced and named") << false << false;
        QTest::newRow("replaced and named, foreseen") << false << true;
        // No dry variant is run with --no-clobber.
        QTest::newRow("kept with --no-clobber") << true << false;
    }
    void namesOfTwoInputsMeet() {
        QFETCH(bool, noClobber);
        QFETCH(bool, dry);
        QTemporaryDir out;
        // Page 2 of both inputs gets the one name "cover", so colour_, the later input, meets
        // ten_'s file.
        QStringList arguments =
            Args({"--pages", "2", "--name", "cover", "-o", out.path(), ten_, colour_});
        if (noClobber) arguments.prepend(QStringLiteral("--no-clobber"));
        if (dry) arguments.prepend(QStringLiteral("--dry-run"));
        const CliResult result = RunCli(arguments, temp_.path());
        // Both ways exit 1, since a page was replaced or not written.
        QCOMPARE(result.exitCode, 1);
        const QString cover = Out(out, QStringLiteral("cover.tiff"));
        // With --no-clobber, the later page is reported as not written, and the file keeps ten's
        // page 2.
        if (noClobber) {
            QVERIFY2(result.err.contains(
                         cover + QStringLiteral(": page not written, a file of that name exists")),
                     qPrintable(result.err));
            QVERIFY(ReadAll(cover) == ReadAll(reference_.filePath(QStringLiteral("ten_2.tiff"))));
            return;
        }
        // Without --no-clobber, the later input's message names the earlier input whose pages it
        // replaced.
        QVERIFY2(result.err.contains(colour_ + QStringLiteral(": replaced pages of ") + ten_),
                 qPrintable(result.err));
        if (dry) {
            // The dry run reports the replacement but writes nothing.
            QCOMPARE(EntriesBelow(out.path()), QStringList());
        } else {
            // The real run leaves colour's page 2 under the name.
            QVERIFY(ReadAll(cover) ==
                    ReadAll(reference_.filePath(QStringLiteral("colour_2.tiff"))));
        }
    }
};

// Runs the tests without a GUI application object. The .moc include is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CliDocumentsTest)
#include "test_cli_documents.moc"
