#include <tiffio.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "core/cancel.h"
#include "core/detect/pageroles.h"
#include "core/plan/documentoptions.h"
#include "support/barcodepages.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// A page of text with a code drawn below it (when format is not empty), the code 60 mm wide
// and 15 mm high (1D codes) or 30 mm square, 40 mm from the left and 80 mm from the top.
Sheet CodeSheet(SheetKind kind, double xDpi, double yDpi, const QString& format,
                const QString& text, int quarterTurns) {
    Sheet sheet = PaperSheet(xDpi, yDpi, 255, kind);
    if (format.isEmpty()) {
        DrawText(sheet, 20);
        return sheet;
    }
    DrawText(sheet, 3);
    const double xmm = xDpi / 25.4, ymm = yDpi / 25.4;
    const bool square = format == u"QRCode" || format == u"DataMatrix";
    // A turned box keeps its size on paper: its width runs down the page.
    const bool turned = quarterTurns % 2 == 1;
    const int w = int((square ? 30 : 60) * (turned ? ymm : xmm));
    const int h = int((square ? 30 : 15) * (turned ? xmm : ymm));
    // zxing-cpp 1.4 finds a Data Matrix code only about the middle of what it looks at: the
    // separator sheets that carry one print it there.
    const bool middle = format == u"DataMatrix";
    const int x = middle ? (sheet.width - w) / 2 : int(40 * xmm);
    const int y = middle ? (sheet.height - h) / 2 : int(80 * ymm);
    DrawCode(sheet, format.toStdString(), text.toStdString(), x, y, w, h, quarterTurns);
    return sheet;
}

QString Roles(const std::vector<detect::PageFinding>& findings) {
    QStringList words;
    for (const detect::PageFinding& finding : findings) {
        if (!finding.notChecked.isEmpty())
            words.append(QStringLiteral("?"));
        else if (finding.role == detect::PageRole::Separator)
            words.append(finding.barcodeText.isEmpty()
                             ? QStringLiteral("S")
                             : QStringLiteral("S:") + finding.barcodeText);
        else
            words.append(finding.role == detect::PageRole::Blank ? QStringLiteral("b")
                                                                 : QStringLiteral("."));
    }
    return words.join(u' ');
}

}  // namespace

class PageRolesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir folder_;

  private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // A page of text, a page with a code, a page of text: the middle page is a separator
    // exactly when its code is the separator's, whatever the page's kind, resolution and
    // the code's turn.
    void separators_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("xDpi");
        QTest::addColumn<double>("yDpi");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("regex");
        QTest::addColumn<QString>("formats");
        QTest::addColumn<QString>("roles");
        const int grey = int(SheetKind::Grey);
        QTest::newRow("Code 39 upright") << grey << 100.0 << 100.0 << "Code39"
                                         << "PATCHT" << 0 << ""
                                         << ""
                                         << ". S:PATCHT .";
        QTest::newRow("Code 39 upside down") << grey << 100.0 << 100.0 << "Code39"
                                             << "PATCHT" << 2 << ""
                                             << ""
                                             << ". S:PATCHT .";
        QTest::newRow("Code 39 at 90 degrees") << grey << 100.0 << 100.0 << "Code39"
                                               << "PATCHT" << 1 << ""
                                               << ""
                                               << ". S:PATCHT .";
        QTest::newRow("Code 39 at 270 degrees") << grey << 100.0 << 100.0 << "Code39"
                                                << "PATCHT" << 3 << ""
                                                << ""
                                                << ". S:PATCHT .";
        QTest::newRow("Code 128 in lower case") << grey << 100.0 << 100.0 << "Code128"
                                                << "patcht" << 0 << ""
                                                << ""
                                                << ". S:patcht .";
        QTest::newRow("QR code") << grey << 100.0 << 100.0 << "QRCode"
                                 << "PATCHT" << 0 << ""
                                 << ""
                                 << ". S:PATCHT .";
        // Each format at every turn, as a separator sheet may lie in the feeder.
        for (const char* format : {"Code128", "QRCode", "DataMatrix"}) {
            for (const int turns : {1, 2, 3}) {
                QTest::addRow("%s at %d degrees", format, 90 * turns)
                    << grey << 100.0 << 100.0 << format << "PATCHT" << turns << ""
                    << ""
                    << ". S:PATCHT .";
            }
        }
        QTest::newRow("Data Matrix") << grey << 100.0 << 100.0 << "DataMatrix"
                                     << "PATCHT" << 1 << ""
                                     << ""
                                     << ". S:PATCHT .";
        // A code read on many lines, upright and turned: a reading that merges those ends the
        // program in zxing-cpp 1.4.
        QTest::newRow("300-dpi grey page") << grey << 300.0 << 300.0 << "Code39"
                                           << "PATCHT" << 0 << ""
                                           << ""
                                           << ". S:PATCHT .";
        QTest::newRow("a text that must not match") << grey << 100.0 << 100.0 << "Code39"
                                                    << "PATCH-T" << 0 << ""
                                                    << ""
                                                    << ". . .";
        QTest::newRow("a code matching the pattern") << grey << 100.0 << 100.0 << "Code128"
                                                     << "DOC-42" << 0 << "DOC-[0-9]+"
                                                     << ""
                                                     << ". S:DOC-42 .";
        QTest::newRow("a code only partly matching the pattern")
            << grey << 100.0 << 100.0 << "Code128"
            << "DOC-42X" << 0 << "DOC-[0-9]+"
            << ""
            << ". . .";
        QTest::newRow("a format not asked for") << grey << 100.0 << 100.0 << "QRCode"
                                                << "PATCHT" << 0 << ""
                                                << "code39,code128"
                                                << ". . .";
        QTest::newRow("fax page at 204 x 98 dpi, min-is-white")
            << int(SheetKind::FaxMinIsWhite) << 204.0 << 98.0 << "Code39"
            << "PATCHT" << 0 << ""
            << ""
            << ". S:PATCHT .";
        QTest::newRow("bilevel min-is-black")
            << int(SheetKind::BilevelMinIsBlack) << 200.0 << 200.0 << "Code39"
            << "PATCHT" << 2 << ""
            << ""
            << ". S:PATCHT .";
        QTest::newRow("palette") << int(SheetKind::Palette) << 100.0 << 100.0 << "Code39"
                                 << "PATCHT" << 0 << ""
                                 << ""
                                 << ". S:PATCHT .";
        QTest::newRow("RGB") << int(SheetKind::Rgb) << 100.0 << 100.0 << "Code128"
                             << "PATCHT" << 1 << ""
                             << ""
                             << ". S:PATCHT .";
        QTest::newRow("RGBA, the paper see-through")
            << int(SheetKind::Rgba) << 100.0 << 100.0 << "Code39"
            << "PATCHT" << 0 << ""
            << ""
            << ". S:PATCHT .";
        QTest::newRow("JPEG") << int(SheetKind::Jpeg) << 150.0 << 150.0 << "Code39"
                              << "PATCHT" << 0 << ""
                              << ""
                              << ". S:PATCHT .";
    }
    void separators() {
        QFETCH(int, kind);
        QFETCH(double, xDpi);
        QFETCH(double, yDpi);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QFETCH(int, turns);
        QFETCH(QString, regex);
        QFETCH(QString, formats);
        QFETCH(QString, roles);
        const SheetKind sheetKind = SheetKind(kind);
        const QString path = folder_.filePath(QStringLiteral("stack.tif"));
        QVERIFY(WriteSheets(path, {CodeSheet(sheetKind, xDpi, yDpi, {}, {}, 0),
                                   CodeSheet(sheetKind, xDpi, yDpi, format, text, turns),
                                   CodeSheet(sheetKind, xDpi, yDpi, {}, {}, 0)}));
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Barcode;
        options.barcodeRegex = regex;
        options.barcodeFormats = formats;
        QCOMPARE(Roles(detect::FindPageRoles(path, options, nullptr)), roles);
    }

    // Whether a page is blank: the ink inside the margin, after the page's photometric
    // interpretation.
    void blank_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("blank");
        QTest::newRow("white paper") << "white" << true;
        QTest::newRow("specks only") << "specks" << true;
        QTest::newRow("one line of text") << "line" << false;
        QTest::newRow("punch holes within the margin") << "holes" << true;
        QTest::newRow("a staple within the margin") << "staple" << true;
        QTest::newRow("grey paper") << "grey paper" << true;
        QTest::newRow("dark grey paper") << "dark paper" << false;
        QTest::newRow("show-through") << "show-through" << true;
        QTest::newRow("blank fax page, min-is-white") << "fax" << true;
        QTest::newRow("fax page with a line of text") << "fax line" << false;
        QTest::newRow("no resolution: holes within 6 percent") << "no resolution" << true;
        QTest::newRow("RGBA paper see-through") << "rgba" << true;
    }
    void blank() {
        QFETCH(QString, page);
        QFETCH(bool, blank);
        const bool fax = page.startsWith(QStringLiteral("fax"));
        Sheet sheet = PaperSheet(fax ? 204 : 100, fax ? 98 : 100,
                                 page == u"grey paper"   ? 200
                                 : page == u"dark paper" ? 150
                                                         : 255,
                                 fax ? SheetKind::FaxMinIsWhite : SheetKind::Grey);
        const int w = sheet.width, h = sheet.height;
        if (page == u"specks") {
            for (int i = 0; i < 40; ++i)
                DrawBox(sheet, 100 + (i * 37) % 600, 120 + (i * 53) % 900, 2, 2, 0);
        } else if (page == u"line" || page == u"fax line") {
            DrawText(sheet, 1);
        } else if (page == u"holes") {
            for (int y : {h / 4, h / 2, 3 * h / 4}) DrawDisc(sheet, 25, y, 20, 0);
        } else if (page == u"staple") {
            DrawBox(sheet, 10, 15, 40, 5, 0);
            DrawBox(sheet, 12, 10, 4, 40, 30);
        } else if (page == u"show-through") {
            DrawText(sheet, 30, 215);
        } else if (page == u"no resolution") {
            sheet.xDpi = sheet.yDpi = 0;
            for (int y : {h / 4, h / 2, 3 * h / 4}) DrawDisc(sheet, w * 3 / 100, y, w * 2 / 100, 0);
        } else if (page == u"rgba") {
            sheet.kind = SheetKind::Rgba;
        }
        const QString path = folder_.filePath(QStringLiteral("blank.tif"));
        QVERIFY(WriteSheets(path, {sheet}));
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Blank;
        const std::vector<detect::PageFinding> found =
            detect::FindPageRoles(path, options, nullptr);
        QCOMPARE(found.size(), size_t(1));
        QVERIFY2(found[0].notChecked.isEmpty(), qPrintable(found[0].notChecked));
        QCOMPARE(found[0].blank, blank);
        QCOMPARE(found[0].role == detect::PageRole::Separator, blank);
    }

    // Ink just under and just over the share that makes a page, as a box of black inside the
    // margins, on every kind of page the blank test reads its own way (bits counted as they
    // are, luminance, a page read at half its size): the verdict follows the share drawn,
    // wherever the ink lies, the page's last rows included.
    void blankAtTheShare_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("dpi");  // 0: fax, 204 x 98
        QTest::addColumn<double>("share");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("blank");
        const struct {
            const char* name;
            SheetKind kind;
            double dpi;
        } pages[] = {
            {"fax page", SheetKind::FaxMinIsWhite, 0},
            {"bilevel min-is-black page", SheetKind::BilevelMinIsBlack, 100},
            {"grey page", SheetKind::Grey, 100},
            {"palette page", SheetKind::Palette, 100},
            {"RGB page", SheetKind::Rgb, 100},
            {"600-dpi bilevel page, read at half its size", SheetKind::FaxMinIsWhite, 600}};
        for (const auto& page : pages) {
            for (const char* where : {"middle", "foot"}) {
                for (const double share : {0.10, 0.20}) {
                    QTest::addRow("%s, %.2f %% ink at its %s", page.name, share, where)
                        << int(page.kind) << page.dpi << share << QString::fromLatin1(where)
                        << (share < 0.15);
                }
            }
        }
    }
    void blankAtTheShare() {
        QFETCH(int, kind);
        QFETCH(double, dpi);
        QFETCH(double, share);
        QFETCH(QString, where);
        QFETCH(bool, blank);
        const double xDpi = dpi > 0 ? dpi : 204, yDpi = dpi > 0 ? dpi : 98;
        Sheet sheet = PaperSheet(xDpi, yDpi, 255, SheetKind(kind));
        // The window inside the 15-mm margins, and a box of black covering the share of it.
        const int mx = int(15 / 25.4 * xDpi), my = int(15 / 25.4 * yDpi);
        const int w = sheet.width - 2 * mx, h = sheet.height - 2 * my;
        // Even sides on even places: a page read at half its size sees the box whole. A box
        // 20 rows high leaves the share within a few hundredths of a per cent of what is asked.
        const int bh = 20;
        const int bw = (int(std::ceil(share / 100 * double(w) * double(h) / bh)) + 1) & ~1;
        const int x = (mx + (w - bw) / 2) & ~1;
        const int y = (where == u"foot" ? my + h - bh - 2 : my + (h - bh) / 2) & ~1;
        DrawBox(sheet, x, y, bw, bh, 0);
        const QString path = folder_.filePath(QStringLiteral("share.tif"));
        QVERIFY(WriteSheets(path, {sheet}));
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Blank;
        const std::vector<detect::PageFinding> found =
            detect::FindPageRoles(path, options, nullptr);
        QCOMPARE(found.size(), size_t(1));
        QVERIFY2(found[0].notChecked.isEmpty(), qPrintable(found[0].notChecked));
        QCOMPARE(found[0].blank, blank);
        // Looking for codes reads the page's image whole: the same verdict.
        options.splitAt = plan::SplitAt::Barcode;
        const std::vector<detect::PageFinding> again =
            detect::FindPageRoles(path, options, nullptr);
        QCOMPARE(again.size(), size_t(1));
        QCOMPARE(again[0].blank, blank);
    }

    // The drawn codes are read by a decoder of its own too, so that the writer and our
    // reader do not only agree with each other.
    void codesReadByZbar_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("Code 39") << "Code39"
                                 << "PATCHT";
        QTest::newRow("Code 128") << "Code128"
                                  << "DOC-42";
        QTest::newRow("QR code") << "QRCode"
                                 << "PATCHT";
    }
    void codesReadByZbar() {
        QFETCH(QString, format);
        QFETCH(QString, text);
        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbarimg.isEmpty()) QSKIP("zbarimg is not installed (zbar-tools)");
        const QString path = folder_.filePath(QStringLiteral("zbar.tif"));
        QVERIFY(WriteSheets(path, {CodeSheet(SheetKind::Grey, 100, 100, format, text, 0)}));
        QProcess zbar;
        zbar.start(zbarimg, {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
        QVERIFY(zbar.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Barcode;
        options.barcodeText = text;
        QCOMPARE(Roles(detect::FindPageRoles(path, options, nullptr)), QStringLiteral("S:") + text);
    }

    // A blank fax page of a few kilobytes that would decode to gigabytes is not looked at:
    // it is named with the reason, and never a separator, however blank it is.
    void overTheDecodeBoundNotChecked() {
        const QString path = folder_.filePath(QStringLiteral("huge.tif"));
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tif);
        const uint32_t side = 20000;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        std::vector<uint8_t> row(side / 8, 0);
        for (uint32_t y = 0; y < side; ++y) QVERIFY(TIFFWriteScanline(tif, row.data(), y, 0) >= 0);
        QVERIFY(TIFFWriteDirectory(tif));
        TIFFClose(tif);
        QVERIFY(QFileInfo(path).size() < 1024 * 1024);
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Blank;
        const std::vector<detect::PageFinding> found =
            detect::FindPageRoles(path, options, nullptr);
        QCOMPARE(found.size(), size_t(1));
        QVERIFY2(found[0].notChecked.contains(QStringLiteral("more than")),
                 qPrintable(found[0].notChecked));
        QCOMPARE(found[0].role, detect::PageRole::Page);
        const std::vector<plan::PageMark> marks = detect::MarksOf(found);
        std::vector<plan::SeparatorFound> separators;
        QCOMPARE(
            plan::CutAtSeparators({1}, marks, plan::SeparatorPage::Drop, false, &separators).size(),
            size_t(1));
        QVERIFY(separators.empty());
    }

    // A stopped look ends before the pages' end.
    void stops() {
        const QString path = folder_.filePath(QStringLiteral("stop.tif"));
        QVERIFY(WriteSheets(path, {CodeSheet(SheetKind::Grey, 100, 100, {}, {}, 0),
                                   CodeSheet(SheetKind::Grey, 100, 100, {}, {}, 0)}));
        CancelToken cancel;
        cancel.Cancel();
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Blank;
        QVERIFY(detect::FindPageRoles(path, options, &cancel).size() < 2);
    }
};

QTEST_GUILESS_MAIN(PageRolesTest)
#include "test_pageroles.moc"
