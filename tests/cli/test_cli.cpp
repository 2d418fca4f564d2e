#include <tiffio.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/fault.h"
#include "core/run/splitrun.h"
#include "core/run/runfolder.h"
#include "support/clitest.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// Colour pages with a white point, which the tool does not copy.
bool WriteColourWithWhitePoint(const QString& path, int pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    const float white[2] = {0.3127f, 0.329f};
    unsigned char row[3 * 16];
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 48; ++x) row[x] = static_cast<unsigned char>(x * y + page);
            TIFFWriteScanline(tif, row, y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

}  // namespace

class CliTest : public CliTestBase {
    Q_OBJECT

  private:
    QStringList inputs_;

  private slots:
    void initTestCase() {
        VerifyCliReady();
        inputs_ = {in_.filePath(QStringLiteral("scan one.tif")),
                   in_.filePath(QStringLiteral("report.final.tif")),
                   in_.filePath(QStringLiteral("single.tif"))};
        QVERIFY(WriteTiff(inputs_[0], 3));
        QVERIFY(WriteTiff(inputs_[1], 12, Compression::Lzw));
        QVERIFY(WriteTiff(inputs_[2], 1, Compression::Group4));
    }
    void cleanup() { VerifyTempLeftEmpty(); }

    void splitsAsTheEngineDoes() {
        QTemporaryDir engineOut;
        QTemporaryDir cliOut;
        QStringList hashes;
        for (const QString& input : inputs_) hashes.append(QString::fromLatin1(Sha256(input)));
        {
            const ScopedEnvironment temp("TEMP", QFile::encodeName(temp_.path()));
            RecordingReporter reporter;
            Guard guard(reporter, location::kPushButton2);
            const FixedRows rows(inputs_);
            SplitRun run(rows, [&] { return engineOut.path(); });
            QCOMPARE(run.Run(guard).withoutPages, QStringList());
            QCOMPARE(reporter.Descriptions(), QStringList());
        }

        const CliResult result = RunCli(
            QStringList{QStringLiteral("--output"), cliOut.path(), QStringLiteral("--")} + inputs_,
            temp_.path());

        QCOMPARE(result.err, QString());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, inputs_[0] + QStringLiteral(": 3 pages\n") + inputs_[1] +
                                 QStringLiteral(": 12 pages\n") + inputs_[2] +
                                 QStringLiteral(": 1 page\n"));
        const QStringList files = EntriesBelow(engineOut.path());
        QCOMPARE(files.size(), 16);
        QCOMPARE(EntriesBelow(cliOut.path()), files);
        for (const QString& name : files) {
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
        for (int i = 0; i < 5; ++i) {
            inputs << in.filePath(QStringLiteral("f%1.tif").arg(i));
            QVERIFY(WriteTiff(inputs.last(), 2 + i, i % 2 ? Compression::Lzw : Compression::None));
        }
        inputs << in.filePath(QStringLiteral("colour.tif"));
        QVERIFY(WriteColourWithWhitePoint(inputs.last(), 3));
        QMap<QString, QByteArray> first;
        for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("4")}) {
            QTemporaryDir out;
            const CliResult result = RunCli(
                QStringList{QStringLiteral("--jobs"), jobs, QStringLiteral("-o"), out.path()} +
                    inputs,
                temp_.path());
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
            QCOMPARE(result.Lines().size(), inputs.size());
            QCOMPARE(result.Lines().last(),
                     inputs.last() + QStringLiteral(": 3 pages, tags restored on 3"));
            QMap<QString, QByteArray> files;
            for (const QString& name : EntriesBelow(out.path())) {
                files.insert(name, ReadAll(out.filePath(name)));
            }
            QCOMPARE(files.size(), 2 + 3 + 4 + 5 + 6 + 3);
            // The white point the tool drops is back on the page.
            TIFF* page = TIFFOpen(
                QFile::encodeName(out.filePath(QStringLiteral("colour_2.tiff"))).constData(), "r");
            QVERIFY(page);
            float* white = nullptr;
            QVERIFY(TIFFGetField(page, TIFFTAG_WHITEPOINT, &white) == 1);
            QCOMPARE(white[0], 0.3127f);
            TIFFClose(page);
            if (first.isEmpty()) {
                first = files;
            } else {
                QVERIFY(files == first);
            }
        }
    }

    void inputWithoutPagesExitsOne() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString photo = in.filePath(QStringLiteral("holiday photo.tif"));
        QVERIFY(WriteNotTiff(photo));
        const CliResult result =
            RunCli({QStringLiteral("--output"), out.path(), photo, inputs_[2]}, temp_.path());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(photo), qPrintable(result.err));
        QVERIFY(!result.err.contains(inputs_[2]));
        QCOMPARE(EntriesBelow(out.path()), QStringList({QStringLiteral("single_1.tiff")}));
    }

    // Every way of writing the options reaches the same run. A folder of a.tif and b.dat
    // (not a TIFF file) tells whether the extension was taken; a file named "-" in the
    // working folder is a file, not an option.
    void argumentForms_data() {
        QTest::addColumn<QStringList>("arguments");  // OUT, DIR and A are replaced
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QString>("printed");  // standard output, for a dry run
        const QString out = QStringLiteral("OUT");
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
        QTest::newRow("--dry-run") << QStringList{QStringLiteral("--dry-run"), QStringLiteral("A")}
                                   << 0 << QStringList() << QStringLiteral("A\n");
        QTest::newRow("-n with an output folder")
            << QStringList{QStringLiteral("-n"), QStringLiteral("-o"), out, QStringLiteral("A")}
            << 0 << QStringList() << QStringLiteral("A\n");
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
        QVERIFY(WriteTiff(work.filePath(QStringLiteral("-")), 1));
        QVERIFY(WriteTiff(work.filePath(QStringLiteral("-n")), 1));
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("OUT"), out.path());
            argument.replace(QStringLiteral("DIR"), dir.path());
            if (argument == u"A") argument = a;
        }
        printed.replace(QStringLiteral("A"), a);
        const CliResult result = RunCli(arguments, temp_.path(), QString(), work.path());
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
        QCOMPARE(EntriesBelow(out.path()), written);
        if (!printed.isEmpty()) QCOMPARE(result.out, printed);
    }

    void cannotStart_data() {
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
            QFile file(notFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("OUT"), out.path());
            argument.replace(QStringLiteral("NOTFOLDER"), notFolder);
            argument.replace(QStringLiteral("FILE"), inputs_[0]);
        }
        const CliResult result =
            RunCli(arguments, temp_.path(), withoutTool ? emptyPath.path() : QString());
        QCOMPARE(result.exitCode, 2);
        QVERIFY(!result.err.isEmpty());
        if (withoutTool) QVERIFY2(result.err.contains(kToolMissingText), qPrintable(result.err));
        QCOMPARE(EntriesBelow(out.path()), QStringList());
        QCOMPARE(EntriesBelow(in.path()), QStringList({QStringLiteral("not a folder")}));
        QCOMPARE(ReadAll(notFolder), QByteArray("keep"));
        QCOMPARE(EntriesBelow(in_.path()).size(), 3);
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
