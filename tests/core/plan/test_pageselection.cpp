/*
 * Checks page-selection text end to end: ParsePageSelection turns text such as "2-4,last" into a
 * PageSelection or fails with a reason, and ResolvePages lays that selection against a page count.
 * The result is the pages in order plus the named pages the file lacks, as spans. Data-driven rows
 * feed each slot, and the two Joined helpers flatten results into comma text so that one QCOMPARE
 * covers a whole list. Further rows check which selections are refused and which items may stand
 * together, and how JoinSpans and WordPages put missing spans into words.
 */
#include <QStringList>
#include <QtTest>

#include "core/plan/pageselection.h"

using namespace folioshear::plan;

namespace {

// Flattens page numbers into comma text in their given order, so {3,2,1} becomes "3,2,1" and an
// empty vector becomes the empty string that the empty columns expect.
QString Joined(const std::vector<int>& pages) {
    QStringList words;
    for (int page : pages) words.append(QString::number(page));
    return words.join(u',');
}

// Flattens spans as from-to pairs, so {11,12} and {15,15} give "11-12,15-15"; a one-page span
// still shows both ends.
QString Joined(const std::vector<PageSpan>& spans) {
    QStringList words;
    for (const PageSpan& span : spans)
        words.append(QStringLiteral("%1-%2").arg(span.from).arg(span.to));
    return words.join(u',');
}

}  // namespace

class PageSelectionTest : public QObject {
    Q_OBJECT

  private slots:
    // A selection laid against a file's page count: the pages it gives in order, and the
    // pages named that the file lacks (as from-to spans).
    void resolves_data() {
        // Columns: the selection text, the file's page count, then the expected pages and the
        // expected missing spans, both in the form Joined produces.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("missing");
        // Empty text selects the whole file: with a count of 4 it gives pages 1 to 4 and nothing
        // missing.
        QTest::newRow("empty: every page") << "" << 4 << "1,2,3,4"
                                           << "";
        QTest::newRow("one page") << "3" << 4 << "3"
                                  << "";
        QTest::newRow("range") << "2-4" << 5 << "2,3,4"
                               << "";
        QTest::newRow("range to the last page") << "3-" << 5 << "3,4,5"
                                                << "";
        QTest::newRow("range from the first page") << "-2" << 5 << "1,2"
                                                   << "";
        QTest::newRow("last") << "last" << 7 << "7"
                              << "";
        QTest::newRow("odd") << "odd" << 6 << "1,3,5"
                             << "";
        QTest::newRow("even") << "even" << 5 << "2,4"
                              << "";
        QTest::newRow("odd then even") << "odd,even" << 5 << "1,3,5,2,4"
                                       << "";
        QTest::newRow("reversed range") << "3-1" << 5 << "3,2,1"
                                        << "";
        QTest::newRow("order as given") << "5,1,3" << 5 << "5,1,3"
                                        << "";
        QTest::newRow("page beyond the end") << "12" << 10 << ""
                                             << "12-12";
        // A range cut at the page count: 9-12 over 10 pages keeps 9 and 10 and reports 11 to 12 as
        // one missing span; when reversed, the kept pages run downward.
        QTest::newRow("range past the end") << "9-12" << 10 << "9,10"
                                            << "11-12";
        QTest::newRow("reversed range past the end") << "12-9" << 10 << "10,9"
                                                     << "11-12";
        // An open range that starts past the end gives no pages and reports only its start page as
        // missing, not a span up to the largest page number.
        QTest::newRow("open range beyond the end") << "11-" << 10 << ""
                                                   << "11-11";
        QTest::newRow("range from the first past the end") << "-3" << 2 << "1,2"
                                                           << "3-3";
        // Missing pages come out sorted, with adjacent ones merged: 12, 11 and 15 become 11-12 and
        // 15-15, while page 2 stays among the pages.
        QTest::newRow("missing pages joined") << "12,2,11,15" << 10 << "2"
                                              << "11-12,15-15";
        // 'last' on a one-page file is page 1 again; the page is given once.
        QTest::newRow("last also named by number: taken once") << "1,last" << 1 << "1"
                                                               << "";
        QTest::newRow("last named after its number") << "3,last" << 3 << "3"
                                                     << "";
        QTest::newRow("odd of one page") << "odd" << 1 << "1"
                                         << "";
        QTest::newRow("even of one page") << "even" << 1 << ""
                                          << "";
        // A count of zero keeps nothing: the whole range 1-3 is missing.
        QTest::newRow("a file without pages") << "1-3" << 0 << ""
                                              << "1-3";
        // 1000000 is the largest page number parsing takes (1000001 is refused below); resolving
        // still reports it missing when the file is shorter.
        QTest::newRow("largest page number") << "1000000" << 3 << ""
                                             << "1000000-1000000";
        QTest::newRow("range to the largest page number") << "2-1000000" << 3 << "2,3"
                                                          << "4-1000000";
    }
    void resolves() {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, pages);
        QFETCH(QString, missing);
        QString error;
        // Parsing takes no page count, so 'last' and open ranges only become page numbers in
        // ResolvePages.
        const std::optional<PageSelection> selection = ParsePageSelection(text, &error);
        // A parse failure ends the row here, with the parser's reason as the message.
        QVERIFY2(selection, qPrintable(error));
        const ResolvedPages resolved = ResolvePages(*selection, count);
        QCOMPARE(Joined(resolved.pages), pages);
        QCOMPARE(Joined(resolved.missing), missing);
    }

    // Malformed selections and pages named twice: refused, the reason naming the text.
    void refuses_data() {
        // Columns: the refused text and a fragment that the reason must contain.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("page zero") << "0"
                                   << "'0'";
        QTest::newRow("a word") << "x"
                                << "'x'";
        QTest::newRow("range to a word") << "2-a"
                                         << "'2-a'";
        // Empty items are named by this phrase rather than by their text; the check below still
        // needs the whole text in quotes.
        QTest::newRow("empty item") << "1,,3"
                                    << "an empty item";
        QTest::newRow("trailing comma") << "1,"
                                        << "an empty item";
        QTest::newRow("a lone dash") << "-"
                                     << "'-'";
        QTest::newRow("two dashes") << "1-2-3"
                                    << "'1-2-3'";
        QTest::newRow("negative") << "--2"
                                  << "'--2'";
        QTest::newRow("space") << "1, 2"
                               << "' 2'";
        // Numbers past 1000000 are refused, including one beyond the range of int.
        QTest::newRow("past the largest page number") << "1000001"
                                                      << "'1000001'";
        QTest::newRow("past int") << "2147483648"
                                  << "'2147483648'";
        QTest::newRow("range past the largest page number") << "5-1000001"
                                                            << "'5-1000001'";
        QTest::newRow("range from zero") << "0-3"
                                         << "'0-3'";
        // Overlap is refused: a repeated item is reported as named twice, and two different items
        // that share a page are both quoted.
        QTest::newRow("page twice") << "2,2"
                                    << "'2' is named twice";
        QTest::newRow("page inside a range") << "1-5,3"
                                             << "'1-5' and '3'";
        QTest::newRow("ranges that meet") << "1-3,3-5"
                                          << "'1-3' and '3-5'";
        // Reversed ranges overlap by the pages they cover: 5-3 and 1-3 share page 3.
        QTest::newRow("reversed ranges that meet") << "5-3,1-3"
                                                   << "'5-3' and '1-3'";
        QTest::newRow("odd and an odd page") << "odd,3"
                                             << "'odd' and '3'";
        QTest::newRow("even and an even page") << "4,even"
                                               << "'4' and 'even'";
        QTest::newRow("odd twice") << "odd,odd"
                                   << "'odd' is named twice";
        QTest::newRow("open range and a page after") << "3-,7"
                                                     << "'3-' and '7'";
        // An open range counts as overlapping odd: 4- reaches the odd page 5.
        QTest::newRow("open range and odd") << "4-,odd"
                                            << "'4-' and 'odd'";
        QTest::newRow("from the first and a page") << "-4,2"
                                                   << "'-4' and '2'";
        QTest::newRow("last twice") << "last,last"
                                    << "'last' is named twice";
        QTest::newRow("unknown word") << "first"
                                      << "'first'";
    }
    void refuses() {
        QFETCH(QString, text);
        QFETCH(QString, named);
        QString error;
        // Each refusal must return no selection.
        QVERIFY(!ParsePageSelection(text, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
        // Besides the fragment, the reason must quote the whole text, so '1-5,3' appears in full
        // even though its items are also named.
        QVERIFY2(error.contains(u'\'' + text + u'\''), qPrintable(error));
    }

    // Items that never name a page in common stand together.
    void keepsItemsApart_data() {
        // Each text only has to parse; no pages are resolved here.
        QTest::addColumn<QString>("text");
        QTest::newRow("odd and even") << "odd,even";
        // Odd and even share no page, so a single page or a one-page range of the other parity can
        // join either of them.
        QTest::newRow("odd and an even page") << "odd,4";
        QTest::newRow("even and an odd page") << "even,1";
        QTest::newRow("odd and an even range of one page") << "odd,2-2";
        // The open range 5- and the range 1-4 have no page in common, so they may stand together.
        QTest::newRow("open range and pages before it") << "5-,1-4";
        // A page number beside 'last' is accepted, since no page count is known at parse time to
        // tell whether they meet.
        QTest::newRow("a page and last") << "1,last";
        QTest::newRow("ranges side by side") << "1-3,4-6";
    }
    void keepsItemsApart() {
        QFETCH(QString, text);
        QString error;
        QVERIFY2(ParsePageSelection(text, &error), qPrintable(error));
    }

    void wordsPages_data() {
        // Columns: spans as from-to text, and the wording WordPages must give for them.
        QTest::addColumn<QString>("spans");
        QTest::addColumn<QString>("words");
        QTest::newRow("one page") << "12-12"
                                  << "page 12";
        QTest::newRow("a span") << "11-13"
                                << "pages 11-13";
        QTest::newRow("several") << "4-4,11-13"
                                 << "pages 4, 11-13";
        // Touching spans 11-12 and 13-14 are merged into 11-14 by JoinSpans before they are
        // worded.
        QTest::newRow("touching spans joined") << "11-12,13-14"
                                               << "pages 11-14";
    }
    void wordsPages() {
        QFETCH(QString, spans);
        QFETCH(QString, words);
        std::vector<PageSpan> list;
        // Each piece is split at its dash, so "4-4" gives from 4 and to 4; these rows hold no open
        // or reversed spans.
        for (const QString& span : spans.split(u',')) {
            list.push_back({span.section(u'-', 0, 0).toInt(), span.section(u'-', 1, 1).toInt()});
        }
        // A single-page span is worded as "page N"; anything else is worded as "pages" followed by
        // comma-separated items.
        QCOMPARE(WordPages(JoinSpans(list)), words);
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(PageSelectionTest)
#include "test_pageselection.moc"
