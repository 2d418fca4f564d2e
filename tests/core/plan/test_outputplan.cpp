/*
 * Data-driven Qt tests for turning document options into a plan of output files: their names, the
 * pages each holds, the separator pages found and the blank pages listed or set aside. Each test
 * slot pairs with a _data slot that builds rows. The slot copies a row into DocumentOptions, calls
 * OutputPlan::Make and then ForFile for a file named "scan", and compares the result after
 * Described has flattened it to text. Marks, Placing and BlankChoice turn the short letters and
 * words of the rows into page marks and enum values. The refusal rows check CheckDocumentOptions,
 * Make and ExampleOutputName against the same options.
 */
#include <QStringList>
#include <QtTest>

#include "core/plan/documentoptions.h"
#include "core/plan/outputplan.h"

using namespace folioshear::plan;

namespace {

// "name:pages" for each output, pages joined by '+', outputs by ' '.
QString Described(const FilePlan& plan) {
    // An empty plan gives the empty string, which the rows with no documents compare against;
    // outputs scan_1-2 of pages 1,2 and scan_4-5 of pages 4,5 read "scan_1-2:1+2 scan_4-5:4+5".
    QStringList outputs;
    for (const PlannedOutput& output : plan.outputs) {
        QStringList pages;
        // Pages are written in the order the output holds them, so the reversed-group rows can
        // check that the order is kept.
        for (int page : output.pages) pages.append(QString::number(page));
        // plans() takes everything before the first ':' of this text as the first output's name,
        // so a name holding ':' would spoil that comparison.
        outputs.append(output.name + u':' + pages.join(u'+'));
    }
    return outputs.join(u' ');
}

// Marks of a file from one letter a page: '.' an ordinary page, 'S' a separator sheet with
// the code PATCHT, 'A' one with the code A7, 'B' a blank page that is a separator, 'b' a
// blank page that is none, 'x' a page that could not be looked at (and looks blank).
std::vector<PageMark> Marks(const QString& letters) {
    std::vector<PageMark> marks;
    for (const QChar letter : letters) {
        PageMark mark;
        // 'B' is both blank and separator, which is how the blank-split rows mark the pages that
        // cut documents.
        mark.separator = letter == u'S' || letter == u'A' || letter == u'B';
        mark.blank = letter == u'B' || letter == u'b' || letter == u'x';
        if (letter == u'S') mark.text = QStringLiteral("PATCHT");
        if (letter == u'A') mark.text = QStringLiteral("A7");
        // 'x' is flagged separator and blank on purpose, with a reason in notChecked, so the ".x."
        // row shows that an unchecked page stays inside its document: page 2 of 3 ends up in the
        // single output 1+2+3.
        if (letter == u'x') {
            mark.separator = true;
            mark.notChecked = QStringLiteral("too large");
        }
        // Letter i gives the mark of page i+1, and documents() passes the letter count as the page
        // count, so marks and pages always line up.
        marks.push_back(mark);
    }
    return marks;
}

// Any word but "first" or "last" gives Drop, so the rows' "drop" needs no case of its own.
SeparatorPage Placing(const QString& word) {
    return word == u"first"  ? SeparatorPage::First
           : word == u"last" ? SeparatorPage::Last
                             : SeparatorPage::Drop;
}

// Any word but "list" or "set-aside" gives Keep.
BlankPages BlankChoice(const QString& word) {
    return word == u"list"        ? BlankPages::List
           : word == u"set-aside" ? BlankPages::SetAside
                                  : BlankPages::Keep;
}

}  // namespace

// QTest runs each private slot once per row of the slot of the same name with "_data" added.
class OutputPlanTest : public QObject {
    Q_OBJECT

  private slots:
    // The outputs of one input: their names and pages.
    void plans_data() {
        // pages is the selection text, perFile the pages in each output (0 puts them all in one),
        // pattern the name pattern (empty means the default names), count the pages in the file,
        // and outputs the plan as Described writes it.
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("perFile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("outputs");
        // With an empty pattern and one page a file, names come out as "{base}_{page}", as the
        // next row spells out.
        QTest::newRow("today's names") << "" << 1 << "" << 3 << "scan_1:1 scan_2:2 scan_3:3";
        QTest::newRow("today's names, written out")
            << "" << 1 << "{base}_{page}" << 2 << "scan_1:1 scan_2:2";
        // Group names read first-last, so the short last group of five pages in twos is
        // "scan_5-5".
        QTest::newRow("groups of two")
            << "" << 2 << "" << 5 << "scan_1-2:1+2 scan_3-4:3+4 scan_5-5:5";
        QTest::newRow("all in one") << "" << 0 << "" << 3 << "scan_1-3:1+2+3";
        // A descending range keeps its order in both the pages and the name.
        QTest::newRow("reversed group") << "3-1" << 0 << "" << 3 << "scan_3-1:3+2+1";
        QTest::newRow("first and last of a reversed group")
            << "3-1" << 0 << "{first}_{last}" << 3 << "3_1:3+2+1";
        QTest::newRow("fixed padding")
            << "" << 1 << "{base}_{page:3}" << 2 << "scan_001:1 scan_002:2";
        // Width 0 pads to the digits of the file's page count: 12 pages give 2 digits, so page 1
        // becomes "01"; 9 pages give 1 digit; 100 pages give 3, so page 7 becomes "007".
        QTest::newRow("padding to the page count: 12 pages")
            << "1,12" << 1 << "{base}_{page:0}" << 12 << "scan_01:1 scan_12:12";
        QTest::newRow("padding to the page count: 9 pages")
            << "1,9" << 1 << "{base}_{page:0}" << 9 << "scan_1:1 scan_9:9";
        QTest::newRow("padding to the page count: 100 pages")
            << "7" << 1 << "{page:0}" << 100 << "007:7";
        // A width smaller than the number never cuts digits off.
        QTest::newRow("padding shorter than the number")
            << "12" << 1 << "{page:1}" << 12 << "12:12";
        // {n} counts outputs, not pages: the odd pages 1, 3 and 5 of five become outputs 1 to 3,
        // padded to four digits.
        QTest::newRow("output number")
            << "odd" << 1 << "docs{n:4}" << 5 << "docs0001:1 docs0002:3 docs0003:5";
        // {count} is the page count of the file, not of the selection.
        QTest::newRow("page count")
            << "2" << 1 << "{base}_{page}_of_{count}" << 3 << "scan_2_of_3:2";
        // A '/' in a filled name puts the output in a folder.
        QTest::newRow("folders") << "1-2" << 1 << "{base}/{page}" << 4 << "scan/1:1 scan/2:2";
        QTest::newRow("folder per group")
            << "" << 2 << "{base}/part{n}" << 3 << "scan/part1:1+2 scan/part2:3";
        // A pattern with no page field is accepted only when one output can result, as in this row
        // and the next two; the refusal rows show the cases that are not accepted.
        QTest::newRow("one output needs no page field") << "" << 0 << "{base}" << 3 << "scan:1+2+3";
        QTest::newRow("one page selected needs no page field")
            << "2" << 1 << "cover" << 3 << "cover:2";
        QTest::newRow("a bounded selection within one group")
            << "1-3" << 3 << "{base}-front" << 5 << "scan-front:1+2+3";
        // Selected pages past the file's count are dropped: "2,5" in a file of 3 leaves page 2
        // alone.
        QTest::newRow("missing pages give no output") << "2,5" << 1 << "" << 3 << "scan_2:2";
        // Groups are formed from the pages present: 2-6 in a file of 4 leaves 2, 3 and 4, grouped
        // in twos from page 2.
        QTest::newRow("groups over the pages held")
            << "2-6" << 2 << "" << 4 << "scan_2-3:2+3 scan_4-4:4";
        // Text outside braces is copied as it stands.
        QTest::newRow("braces of text in the name") << "1" << 1 << "x{page}y" << 1 << "x1y:1";
    }
    void plans() {
        QFETCH(QString, pages);
        QFETCH(int, perFile);
        QFETCH(QString, pattern);
        QFETCH(int, count);
        QFETCH(QString, outputs);
        // Options not set from the row keep their defaults, so documents are not split here.
        DocumentOptions options;
        options.pages = pages;
        options.pagesPerFile = perFile;
        options.namePattern = pattern;
        QString error;
        // An empty optional means the options were refused, and QVERIFY2 then shows the reason
        // written into error.
        const std::optional<OutputPlan> plan = OutputPlan::Make(options, &error);
        QVERIFY2(plan, qPrintable(error));
        QCOMPARE(Described(plan->ForFile(QStringLiteral("scan"), count)), outputs);
        // The rows expect the example name from a full path to equal the first output name, so
        // neither the folder nor ".tif" shows up in {base}.
        QCOMPARE(ExampleOutputName(options, QStringLiteral("/some/where/scan.tif"), count),
                 outputs.section(u':', 0, 0));
    }

    // A file cut into documents at its separator pages: the documents (named by the default
    // names, or by {barcode}), the separators named and the blank pages listed or set aside.
    void documents_data() {
        // marks holds one letter a page as Marks reads them; separators and blankPages are page
        // numbers joined by spaces.
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("placing");
        QTest::addColumn<bool>("duplex");
        QTest::addColumn<QString>("blank");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("outputs");
        QTest::addColumn<QString>("separators");
        QTest::addColumn<QString>("blankPages");
        // With Drop the separator page 3 belongs to no document but is still reported.
        QTest::newRow("separator in the middle") << "..S.."
                                                 << ""
                                                 << "drop" << false << "keep"
                                                 << ""
                                                 << "scan_1-2:1+2 scan_4-5:4+5"
                                                 << "3"
                                                 << "";
        // A separator at either edge of the file leaves no empty document behind it.
        QTest::newRow("separator on the first page") << "S.."
                                                     << ""
                                                     << "drop" << false << "keep"
                                                     << ""
                                                     << "scan_2-3:2+3"
                                                     << "1"
                                                     << "";
        QTest::newRow("separator on the last page") << "..S"
                                                    << ""
                                                    << "drop" << false << "keep"
                                                    << ""
                                                    << "scan_1-2:1+2"
                                                    << "3"
                                                    << "";
        // Two separators in a row produce no empty document between them; both are reported.
        QTest::newRow("two separators in a row") << ".SA."
                                                 << ""
                                                 << "drop" << false << "keep"
                                                 << ""
                                                 << "scan_1-1:1 scan_4-4:4"
                                                 << "2 3"
                                                 << "";
        // A file of nothing but separators gives no outputs at all.
        QTest::newRow("only separators") << "SSA"
                                         << ""
                                         << "drop" << false << "keep"
                                         << ""
                                         << ""
                                         << "1 2 3"
                                         << "";
        QTest::newRow("no separator: one document") << "..."
                                                    << ""
                                                    << "drop" << false << "keep"
                                                    << ""
                                                    << "scan_1-3:1+2+3"
                                                    << ""
                                                    << "";
        // With First each separator opens the next document; the separator on page 4 is the last
        // page, so the document it would open has no other page and none is made.
        QTest::newRow("separator opens the next document") << ".S.S"
                                                           << ""
                                                           << "first" << false << "keep"
                                                           << ""
                                                           << "scan_1-1:1 scan_2-3:2+3"
                                                           << "2 4"
                                                           << "";
        // With Last each separator closes the document before it; the one on page 1 has nothing
        // before it to close.
        QTest::newRow("separator closes the one before") << "S.S."
                                                         << ""
                                                         << "last" << false << "keep"
                                                         << ""
                                                         << "scan_2-3:2+3 scan_4-4:4"
                                                         << "1 3"
                                                         << "";
        // With duplex the blank page 3 right after the separator counts as the back of its sheet
        // and is reported as a separator too, while the blank page 5 stays in its document.
        QTest::newRow("back of a separator sheet scanned on both sides")
            << ".Sb.b"
            << ""
            << "drop" << true << "keep"
            << ""
            << "scan_1-1:1 scan_4-5:4+5"
            << "2 3"
            << "";
        // Without duplex the same blank page after a separator is an ordinary page of the next
        // document.
        QTest::newRow("blank page after a separator kept without both sides")
            << ".Sb."
            << ""
            << "drop" << false << "keep"
            << ""
            << "scan_1-1:1 scan_3-4:3+4"
            << "2"
            << "";
        // With First and duplex the back of the sheet joins its front at the start of the document
        // it opens: pages 2 to 4.
        QTest::newRow("back of a sheet opens with its front") << ".Sb."
                                                              << ""
                                                              << "first" << true << "keep"
                                                              << ""
                                                              << "scan_1-1:1 scan_2-4:2+3+4"
                                                              << "2 3"
                                                              << "";
        // The 'B' letters make documents() split at blank pages, so here blank pages do the
        // cutting instead of codes.
        QTest::newRow("blank separators") << ".B.B."
                                          << ""
                                          << "drop" << false << "keep"
                                          << ""
                                          << "scan_1-1:1 scan_3-3:3 scan_5-5:5"
                                          << "2 4"
                                          << "";
        QTest::newRow("a page not looked at is never a separator") << ".x."
                                                                   << ""
                                                                   << "drop" << false << "keep"
                                                                   << ""
                                                                   << "scan_1-3:1+2+3"
                                                                   << ""
                                                                   << "";
        // Page 4 is outside the selection, so it neither cuts nor is reported; the second document
        // holds pages 3 and 5 and is named from its first and last page.
        QTest::newRow("only the pages chosen take part") << ".S.S."
                                                         << "1-3,5"
                                                         << "drop" << false << "keep"
                                                         << ""
                                                         << "scan_1-1:1 scan_3-5:3+5"
                                                         << "2"
                                                         << "";
        // {barcode} takes the code of the separator before each document; the first has none and
        // gets an empty code, giving "scan_1_".
        QTest::newRow("the code that opens a document names it")
            << ".A.S."
            << ""
            << "drop" << false << "keep"
            << "{base}_{n}_{barcode}"
            << "scan_1_:1 scan_2_A7:3 scan_3_PATCHT:5"
            << "2 4"
            << "";
        // Listed blank pages stay in their documents and are only reported.
        QTest::newRow("blank pages listed stay in their document") << ".b.S.b"
                                                                   << ""
                                                                   << "drop" << false << "list"
                                                                   << ""
                                                                   << "scan_1-3:1+2+3 scan_5-6:5+6"
                                                                   << "4"
                                                                   << "2 6";
        // Set-aside blank pages leave their documents and become outputs of their own under
        // "blank/", named by base and page, after the documents.
        QTest::newRow("blank pages set aside")
            << ".b.Sb."
            << ""
            << "drop" << false << "set-aside"
            << ""
            << "scan_1-3:1+3 scan_6-6:6 blank/scan_2:2 blank/scan_5:5"
            << "4"
            << "2 5";
        // A document made only of set-aside blank pages is not written; its pages appear only
        // under "blank/".
        QTest::newRow("a document of blank pages set aside is none")
            << ".Sbb"
            << ""
            << "drop" << false << "set-aside"
            << ""
            << "scan_1-1:1 blank/scan_3:3 blank/scan_4:4"
            << "2"
            << "3 4";
    }
    void documents() {
        QFETCH(QString, marks);
        QFETCH(QString, pages);
        QFETCH(QString, placing);
        QFETCH(bool, duplex);
        QFETCH(QString, blank);
        QFETCH(QString, pattern);
        QFETCH(QString, outputs);
        QFETCH(QString, separators);
        QFETCH(QString, blankPages);
        DocumentOptions options;
        // Rows with a 'B' split at blank pages and all the others at codes, so 'S' and 'A' cut
        // documents only in the code rows.
        options.splitAt = marks.contains(u'B') ? SplitAt::Blank : SplitAt::Barcode;
        options.pages = pages;
        options.separator = Placing(placing);
        options.duplex = duplex;
        options.blankPages = BlankChoice(blank);
        options.namePattern = pattern;
        QString error;
        const std::optional<OutputPlan> plan = OutputPlan::Make(options, &error);
        QVERIFY2(plan, qPrintable(error));
        const FilePlan file =
            plan->ForFile(QStringLiteral("scan"), int(marks.size()), Marks(marks));
        QCOMPARE(Described(file), outputs);
        QStringList found;
        for (const SeparatorFound& separator : file.separators)
            found.append(QString::number(separator.page));
        QCOMPARE(found.join(u' '), separators);
        QStringList listed;
        for (int page : file.blankPages) listed.append(QString::number(page));
        QCOMPARE(listed.join(u' '), blankPages);
        // Every output's setAside flag has to match its "blank/" prefix, so the flag and the name
        // never disagree.
        for (const PlannedOutput& output : file.outputs)
            QCOMPARE(output.setAside, output.name.startsWith(QStringLiteral("blank/")));
    }

    // A code that would leave its folder or hide in a listing goes into a name made safe.
    void barcodeInNames_data() {
        // Each row gives a code read from a page and the text that code should become inside a
        // name.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "INV-7"
                               << "INV-7";
        // The slashes become '_', after which the dots alone can no longer lead out of the folder.
        QTest::newRow("a folder") << "../etc/x"
                                  << ".._etc_x";
        // A code that is just ".." has both dots replaced, since a part of two dots would name the
        // parent folder.
        QTest::newRow("a parent folder alone") << ".."
                                               << "__";
        QTest::newRow("a control character") << "A\tB"
                                             << "A_B";
        QTest::newRow("a backslash") << "a\\b"
                                     << "a_b";
    }
    void barcodeInNames() {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QCOMPARE(BarcodeForName(code), name);
        // The made-safe code, put below a folder, must pass the same check used on filled names.
        QVERIFY(IsSoundOutputName(QStringLiteral("d/") + BarcodeForName(code)));
    }

    // Options refused as a usage error, the reason naming the offending text.
    void refuses_data() {
        // named is a piece of text the refusal message must contain, usually the offending part
        // quoted.
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("perFile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("named");
        QTest::newRow("malformed selection") << "2-a" << 1 << ""
                                             << "'2-a'";
        QTest::newRow("unknown field") << "" << 1 << "{base}_{pgae}"
                                       << "'{pgae}'";
        QTest::newRow("bad width: a word") << "" << 1 << "{page:x}"
                                           << "'{page:x}'";
        QTest::newRow("bad width: empty") << "" << 1 << "{page:}"
                                          << "'{page:}'";
        QTest::newRow("bad width: negative") << "" << 1 << "{page:-2}"
                                             << "'{page:-2}'";
        // Width 3 is accepted in other rows while 11 is refused; only these two values are
        // checked.
        QTest::newRow("bad width: too wide") << "" << 1 << "{page:11}"
                                             << "'{page:11}'";
        QTest::newRow("brace left open") << "" << 1 << "{base}_{page"
                                         << "'{base}_{page'";
        QTest::newRow("brace never opened") << "" << 1 << "{base}_page}"
                                            << "'{base}_page}'";
        QTest::newRow("leading slash") << "" << 1 << "/tmp/{page}"
                                       << "'/tmp/{page}'";
        // For a part of two dots the message quotes just that part, not the whole pattern.
        QTest::newRow("parent folder") << "" << 1 << "../{page}"
                                       << "'..'";
        QTest::newRow("parent folder inside") << "" << 1 << "a/../{page}"
                                              << "'..'";
        QTest::newRow("this folder") << "" << 1 << "./{page}"
                                     << "'.'";
        QTest::newRow("empty part") << "" << 1 << "a//{page}"
                                    << "'a//{page}'";
        QTest::newRow("trailing slash") << "" << 1 << "{page}/"
                                        << "'{page}/'";
        // {count} is the same for every page of a file, so with one page a file it cannot keep
        // names apart.
        QTest::newRow("no field that tells pages apart") << "" << 1 << "{base}_{count}"
                                                         << "'{base}_{count}'";
        QTest::newRow("no field that tells groups apart") << "" << 10 << "{base}"
                                                          << "'{base}'";
        QTest::newRow("odd pages under one name") << "odd" << 1 << "{base}"
                                                  << "'{base}'";
        // Pages 1-4 in threes make two groups, which one fixed name cannot hold.
        QTest::newRow("a selection larger than a group under one name") << "1-4" << 3 << "{base}"
                                                                        << "'{base}'";
        QTest::newRow("negative pages per file") << "" << -1 << ""
                                                 << "'-1'";
        // In the rows before the '|' the choice of documents is set too, so these check that
        // splitting at codes or at blank pages refuses page groups.
        QTest::newRow("barcode documents with groups") << "" << 2 << "split-at=barcode|"
                                                       << "pages per file";
        QTest::newRow("blank documents with all pages in one") << "" << 0 << "split-at=blank|"
                                                               << "pages per file";
        QTest::newRow("broken barcode pattern") << "" << 1 << "regex=INV(|"
                                                << "'INV('";
        QTest::newRow("unknown barcode format") << "" << 1 << "formats=qr,ean99|"
                                                << "'ean99'";
        // The value here is a single space; the row expects the message to quote it as ''.
        QTest::newRow("empty barcode text") << "" << 1 << "text= |"
                                            << "''";
        QTest::newRow("white past 255") << "" << 1 << "white=256|"
                                        << "'256'";
        QTest::newRow("negative ink") << "" << 1 << "ink=-1|"
                                      << "'-1'";
        QTest::newRow("negative margin") << "" << 1 << "margin=-3|"
                                         << "'-3'";
        // Splitting into documents can give several outputs, so a pattern with no telling field is
        // refused.
        QTest::newRow("documents under one name") << "" << 1 << "split-at=barcode|{base}"
                                                  << "'{base}'";
        QTest::newRow("a width on the code") << "" << 1 << "split-at=barcode|{barcode:3}_{n}"
                                             << "'{barcode:3}'";
    }
    void refuses() {
        QFETCH(QString, pages);
        QFETCH(int, perFile);
        QFETCH(QString, pattern);
        QFETCH(QString, named);
        DocumentOptions options;
        options.pages = pages;
        options.pagesPerFile = perFile;
        options.namePattern = pattern;
        // Rows that name a choice of documents: "split-at=W", "regex=R", "formats=F",
        // "white=N", "ink=P", "margin=M" before a '|' in the pattern column.
        if (pattern.contains(u'|')) {
            // The text before '|' is one key=value choice and the text after it is the pattern;
            // the pattern may be empty.
            const QString choice = pattern.section(u'|', 0, 0);
            options.namePattern = pattern.section(u'|', 1);
            const QString key = choice.section(u'=', 0, 0);
            const QString value = choice.section(u'=', 1);
            // Any choice row turns on splitting at codes first, so the code and blank settings are
            // checked with documents in use.
            options.splitAt = SplitAt::Barcode;
            if (key == u"split-at")
                options.splitAt = value == u"blank" ? SplitAt::Blank : SplitAt::Barcode;
            if (key == u"regex") options.barcodeRegex = value;
            if (key == u"formats") options.barcodeFormats = value;
            if (key == u"white") options.blankWhite = value.toInt();
            if (key == u"ink") options.blankInkPercent = value.toDouble();
            if (key == u"margin") options.blankMarginMm = value.toDouble();
            if (key == u"text") options.barcodeText = value;
        }
        // The same options go through three entry points, and each has to refuse them.
        const QString error = CheckDocumentOptions(options);
        QVERIFY2(error.contains(named), qPrintable(error));
        // Make is called with a null error pointer here, so a refusal must work without one.
        QVERIFY(!OutputPlan::Make(options, nullptr));
        // For refused options the example name is empty rather than a guess.
        QVERIFY(ExampleOutputName(options, QStringLiteral("scan.tif"), 3).isEmpty());
    }

    // Each row is a name after filling and whether it has to pass as one that stays inside the
    // output folder.
    void filledNamesStayInside_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sound");
        QTest::newRow("plain") << "scan_1" << true;
        QTest::newRow("folder") << "scan/1" << true;
        QTest::newRow("a base of two dots in a folder part") << "../1" << false;
        QTest::newRow("a base of one dot") << "./1" << false;
        // Dots are refused only when a part is made of nothing else; "..scan" is an ordinary part.
        QTest::newRow("dots within a name") << "..scan/1" << true;
        QTest::newRow("leading slash") << "/1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void filledNamesStayInside() {
        QFETCH(QString, name);
        QFETCH(bool, sound);
        QCOMPARE(IsSoundOutputName(name), sound);
    }

    void describes_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("perFile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("words");
        // Default options are described by empty text.
        QTest::newRow("default") << "" << 1 << ""
                                 << "";
        // The description joins its pieces with ", " in the order selection, pages a file, names.
        QTest::newRow("every choice") << "1-3" << 10 << "{base}_{page:3}"
                                      << "pages 1-3, 10 pages a file, names {base}_{page:3}";
        QTest::newRow("all in one file") << "" << 0 << ""
                                         << "all pages in one file";
    }
    void describes() {
        QFETCH(QString, pages);
        QFETCH(int, perFile);
        QFETCH(QString, pattern);
        QFETCH(QString, words);
        DocumentOptions options;
        options.pages = pages;
        options.pagesPerFile = perFile;
        options.namePattern = pattern;
        // isDefault has to be true exactly when the description is empty, so both agree on what a
        // default is.
        QCOMPARE(options.isDefault(), words.isEmpty());
        QCOMPARE(DescribeDocumentOptions(options), words);
    }
};

// QTEST_GUILESS_MAIN runs every private slot with a core application and no GUI; the moc include
// below is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(OutputPlanTest)
#include "test_outputplan.moc"
