// Real runs of the window that cut stacks at separator sheets and blank pages: the final
// message names, for each file, its separator pages with their codes, the blank pages listed
// or set aside and the pages not looked at, in the words of the command line's line for the
// file, and a screen reader reads them; the barcode formats chosen decide which codes make a
// separator, as the output folder, read with libtiff, shows.
#include <tiffio.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "core/plan/documentoptions.h"
#include "support/barcodepages.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"
#include "ui/splitoptions.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// A stack as an office scans it, one letter a page: '.' a page of text, 'S' a separator
// sheet with PATCHT in Code 39, 'Q' one with PATCHT in QR, 'b' a blank page.
bool WriteStack(const QString& path, const QString& letters) {
    std::vector<Sheet> sheets;
    for (const QChar letter : letters) {
        Sheet sheet = PaperSheet();
        if (letter == u'.') DrawText(sheet, 12 + int(sheets.size()));
        if (letter == u'S' && !DrawCode(sheet, "Code39", "PATCHT", 160, 400, 240, 60)) return false;
        if (letter == u'Q' && !DrawCode(sheet, "QRCode", "PATCHT", 160, 400, 120, 120))
            return false;
        if (letter == u'S' || letter == u'Q') DrawText(sheet, 2);
        sheets.push_back(sheet);
    }
    return WriteSheets(path, sheets);
}

// One blank fax page of a few kilobytes that would decode to more than its bytes may give:
// the run does not look at it.
bool WriteOverTheBound(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    const uint32_t side = 20000;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<uint8_t> row(side / 8, 0);
    bool written = true;
    for (uint32_t y = 0; y < side && written; ++y)
        written = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    written = written && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return written;
}

// The pages of every TIFF file in folder and below, as libtiff counts them, by name relative
// to folder.
QMap<QString, int> PagesInFolder(const QString& folder) {
    QMap<QString, int> pages;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        TIFF* tif = TIFFOpen(QFile::encodeName(dir.filePath(name)).constData(), "r");
        pages[name] = tif ? int(TIFFNumberOfDirectories(tif)) : -1;
        if (tif) TIFFClose(tif);
    }
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QMap<QString, int> inner = PagesInFolder(dir.filePath(sub));
        for (auto it = inner.begin(); it != inner.end(); ++it)
            pages[sub + u'/' + it.key()] = it.value();
    }
    return pages;
}

const QString kFindingsHeading = QStringLiteral("What the run found on the pages of these files:");

}  // namespace

class SeparatorRunTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir home_;
    QTemporaryDir appFolder_;
    QTemporaryDir temp_;
    RecordingReporter reporter_;

    std::unique_ptr<Form1> NewWindow() {
        auto window = std::make_unique<Form1>(TestServices(appFolder_.path(), &reporter_));
        window->show();
        window->activateWindow();
        return window;
    }

    // The window's run of input with these options, stored as the dialog stores them: the
    // final box's text, and the same text as a screen reader reads it.
    struct Ended {
        QString text;
        QString read;
    };
    Ended RunWindow(const QString& input, const QString& output,
                    const plan::DocumentOptions& options) {
        WriteSplitOptions(options);
        auto window = NewWindow();
        window->fileList()->Append(input);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(output + u'/');
        Ended ended;
        ModalWatcher boxes;
        boxes.Expect([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box) return;
            ended.text = box->text();
            if (auto* view = box->findChild<QTextEdit*>(QStringLiteral("FinalText"))) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
                if (accessible && accessible->textInterface()) {
                    QAccessibleTextInterface* text = accessible->textInterface();
                    ended.read = text->text(0, text->characterCount());
                }
            }
            box->accept();
        });
        window->PushButton2_Click();
        if (!QTest::qWaitFor([&] { return !window->busy(); }, 120000)) return {};
        if (!QTest::qWaitFor([&] { return !ended.text.isEmpty(); }, 10000)) return {};
        WriteSplitOptions(plan::DocumentOptions{});
        return ended;
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("TEMP", QFile::encodeName(temp_.path()));
    }
    void init() { reporter_.faults.clear(); }
    void cleanup() { QCOMPARE(reporter_.Descriptions(), QStringList()); }

    // A real run for each case: the final message holds a section that names the file with
    // what the run found on its pages, the command line's line for the same file and choices
    // ends with the very same words, and a screen reader reads them in the box.
    void finalMessageNamesWhatThePagesAre_data() {
        QTest::addColumn<QString>("stack");    // WriteStack's letters; "huge": over the bound
        QTest::addColumn<QString>("choices");  // the command line's options, split at blanks
        QTest::addColumn<QString>("found");
        QTest::newRow("a separator sheet in the middle")
            << ".S."
            << "--split-at barcode"
            << "separator on page 2 (PATCHT); 2 documents";
        QTest::newRow("two separator sheets, a blank page inside a document set aside")
            << ".S.b.S."
            << "--split-at barcode --blank-pages set-aside"
            << "separators on pages 2 (PATCHT), 6 (PATCHT); blank page 4 set aside in blank; "
               "3 documents";
        QTest::newRow("blank pages listed inside documents")
            << ".Sb.b."
            << "--split-at barcode --blank-pages list"
            << "separator on page 2 (PATCHT); blank pages 3 and 5; 2 documents";
        QTest::newRow("blank pages as separators")
            << ".b.b."
            << "--split-at blank"
            << "separators on pages 2 (blank), 4 (blank); 3 documents";
        QTest::newRow("no separator in the file") << "..."
                                                  << "--split-at barcode"
                                                  << "one document, no separator found";
        QTest::newRow("nothing but separator sheets")
            << "SS"
            << "--split-at barcode"
            << "separators on pages 1 (PATCHT), 2 (PATCHT); no document: every page is a "
               "separator";
        QTest::newRow("a page too large to look at")
            << "huge"
            << "--split-at blank"
            << "page 1 not looked at: its image decodes to";
    }
    void finalMessageNamesWhatThePagesAre() {
        QFETCH(QString, stack);
        QFETCH(QString, choices);
        const QStringList arguments = choices.split(u' ');
        QFETCH(QString, found);
        QTemporaryDir in, out, cliOut;
        const QString input = in.filePath(QStringLiteral("batch.tif"));
        QVERIFY(stack == u"huge" ? WriteOverTheBound(input) : WriteStack(input, stack));
        plan::DocumentOptions options;
        for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
            const QString value = arguments[i + 1];
            if (arguments[i] == u"--split-at")
                options.splitAt =
                    value == u"barcode" ? plan::SplitAt::Barcode : plan::SplitAt::Blank;
            if (arguments[i] == u"--blank-pages")
                options.blankPages =
                    value == u"list" ? plan::BlankPages::List : plan::BlankPages::SetAside;
        }
        const Ended ended = RunWindow(input, out.path(), options);
        QVERIFY2(!ended.text.isEmpty(), "no final message");

        // The window's section: the heading, then the file and what was found on its pages.
        const QString lead = kFindingsHeading + u'\n' + input + QStringLiteral(": ");
        const qsizetype at = ended.text.indexOf(lead);
        QVERIFY2(at >= 0, qPrintable(ended.text));
        const QString words = ended.text.mid(at + lead.size()).section(u'\n', 0, 0);
        QVERIFY2(words.startsWith(found), qPrintable(words));
        // Found pages are no shortfall of their own: "Done." stays first.
        QVERIFY2(ended.text.startsWith(QStringLiteral("Done.")), qPrintable(ended.text));
        // A screen reader reads the same text in the box.
        QVERIFY2(ended.read.contains(lead + words), qPrintable(ended.read));

        // The command line's line for the file ends with the same words.
        const CliResult cli = RunCli(arguments + QStringList{QStringLiteral("-o"), cliOut.path(),
                                                             QStringLiteral("--"), input},
                                     temp_.path());
        QVERIFY2(cli.exitCode == 0 || cli.exitCode == 1, qPrintable(cli.err));
        const QStringList lines = cli.Lines();
        QCOMPARE(lines.size(), qsizetype(1));
        QVERIFY2(lines.first().endsWith(QStringLiteral("; ") + words),
                 qPrintable(lines.first() + QStringLiteral("\n---\n") + words));
    }

    // A run without a look at the pages names no page findings: its message is today's.
    void plainRunNamesNoFindings() {
        QTemporaryDir in, out;
        const QString input = in.filePath(QStringLiteral("batch.tif"));
        QVERIFY(WriteStack(input, QStringLiteral(".S.b.")));
        const Ended ended = RunWindow(input, out.path(), plan::DocumentOptions{});
        QCOMPARE(ended.text, QStringLiteral("Done."));
    }

    // A separator sheet printed as Code 39: a run that looks for the chosen formats only
    // cuts the stack at it when Code 39 is among them; the output folder, read with libtiff,
    // holds one document of every page otherwise.
    void onlyTheChosenFormatsMakeSeparators_data() {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("documents");  // "NAME:PAGES", blank between files
        QTest::newRow("every format") << ""
                                      << "separator on page 2 (PATCHT); 2 documents"
                                      << "batch_1-1.tiff:1 batch_3-3.tiff:1";
        QTest::newRow("Code 39 alone") << "code39"
                                       << "separator on page 2 (PATCHT); 2 documents"
                                       << "batch_1-1.tiff:1 batch_3-3.tiff:1";
        QTest::newRow("QR alone") << "qr"
                                  << "one document, no separator found"
                                  << "batch_1-3.tiff:3";
        QTest::newRow("Code 128 and Data Matrix") << "code128,datamatrix"
                                                  << "one document, no separator found"
                                                  << "batch_1-3.tiff:3";
    }
    void onlyTheChosenFormatsMakeSeparators() {
        QFETCH(QString, formats);
        QFETCH(QString, found);
        QFETCH(QString, documents);
        QTemporaryDir in, out;
        const QString input = in.filePath(QStringLiteral("batch.tif"));
        QVERIFY(WriteStack(input, QStringLiteral(".S.")));
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Barcode;
        options.barcodeFormats = formats;
        const Ended ended = RunWindow(input, out.path(), options);
        // The output folder, read with libtiff: the documents the formats make.
        QStringList held;
        const QMap<QString, int> pages = PagesInFolder(out.path());
        for (auto it = pages.begin(); it != pages.end(); ++it)
            held << it.key() + u':' + QString::number(it.value());
        QCOMPARE(held.join(u' '), documents);
        // The final message says so.
        QVERIFY2(ended.text.contains(kFindingsHeading + u'\n' + input + QStringLiteral(": ") +
                                     found + u'\n') ||
                     ended.text.endsWith(kFindingsHeading + u'\n' + input + QStringLiteral(": ") +
                                         found),
                 qPrintable(ended.text));
    }
};

QTEST_MAIN(SeparatorRunTest)
#include "test_separatorrun.moc"
