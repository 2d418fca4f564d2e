#include <QStringList>
#include <QtTest>

#include "core/plan/documentoptions.h"
#include "core/plan/outputplan.h"

using namespace folioshear::plan;

namespace {

// "name:pages" for each output, pages joined by '+', outputs by ' '.
QString Described(const FilePlan& plan) {
    QStringList outputs;
    for (const PlannedOutput& output : plan.outputs) {
        QStringList pages;
        for (int page : output.pages) pages.append(QString::number(page));
        outputs.append(output.name + u':' + pages.join(u'+'));
    }
    return outputs.join(u' ');
}

}  // namespace

class OutputPlanTest : public QObject {
    Q_OBJECT

  private slots:
    // The outputs of one input: their names and pages.
    void plans_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("perFile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("outputs");
        QTest::newRow("today's names") << "" << 1 << "" << 3 << "scan_1:1 scan_2:2 scan_3:3";
        QTest::newRow("today's names, written out")
            << "" << 1 << "{base}_{page}" << 2 << "scan_1:1 scan_2:2";
        QTest::newRow("groups of two")
            << "" << 2 << "" << 5 << "scan_1-2:1+2 scan_3-4:3+4 scan_5-5:5";
        QTest::newRow("all in one") << "" << 0 << "" << 3 << "scan_1-3:1+2+3";
        QTest::newRow("reversed group") << "3-1" << 0 << "" << 3 << "scan_3-1:3+2+1";
        QTest::newRow("first and last of a reversed group")
            << "3-1" << 0 << "{first}_{last}" << 3 << "3_1:3+2+1";
        QTest::newRow("fixed padding")
            << "" << 1 << "{base}_{page:3}" << 2 << "scan_001:1 scan_002:2";
        QTest::newRow("padding to the page count: 12 pages")
            << "1,12" << 1 << "{base}_{page:0}" << 12 << "scan_01:1 scan_12:12";
        QTest::newRow("padding to the page count: 9 pages")
            << "1,9" << 1 << "{base}_{page:0}" << 9 << "scan_1:1 scan_9:9";
        QTest::newRow("padding to the page count: 100 pages")
            << "7" << 1 << "{page:0}" << 100 << "007:7";
        QTest::newRow("padding shorter than the number")
            << "12" << 1 << "{page:1}" << 12 << "12:12";
        QTest::newRow("output number")
            << "odd" << 1 << "docs{n:4}" << 5 << "docs0001:1 docs0002:3 docs0003:5";
        QTest::newRow("page count")
            << "2" << 1 << "{base}_{page}_of_{count}" << 3 << "scan_2_of_3:2";
        QTest::newRow("folders") << "1-2" << 1 << "{base}/{page}" << 4 << "scan/1:1 scan/2:2";
        QTest::newRow("folder per group")
            << "" << 2 << "{base}/part{n}" << 3 << "scan/part1:1+2 scan/part2:3";
        QTest::newRow("one output needs no page field") << "" << 0 << "{base}" << 3 << "scan:1+2+3";
        QTest::newRow("one page selected needs no page field")
            << "2" << 1 << "cover" << 3 << "cover:2";
        QTest::newRow("a bounded selection within one group")
            << "1-3" << 3 << "{base}-front" << 5 << "scan-front:1+2+3";
        QTest::newRow("missing pages give no output") << "2,5" << 1 << "" << 3 << "scan_2:2";
        QTest::newRow("groups over the pages held")
            << "2-6" << 2 << "" << 4 << "scan_2-3:2+3 scan_4-4:4";
        QTest::newRow("braces of text in the name") << "1" << 1 << "x{page}y" << 1 << "x1y:1";
    }
    void plans() {
        QFETCH(QString, pages);
        QFETCH(int, perFile);
        QFETCH(QString, pattern);
        QFETCH(int, count);
        QFETCH(QString, outputs);
        DocumentOptions options;
        options.pages = pages;
        options.pagesPerFile = perFile;
        options.namePattern = pattern;
        QString error;
        const std::optional<OutputPlan> plan = OutputPlan::Make(options, &error);
        QVERIFY2(plan, qPrintable(error));
        QCOMPARE(Described(plan->ForFile(QStringLiteral("scan"), count)), outputs);
        QCOMPARE(ExampleOutputName(options, QStringLiteral("/some/where/scan.tif"), count),
                 outputs.section(u':', 0, 0));
    }

    // Options refused as a usage error, the reason naming the offending text.
    void refuses_data() {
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
        QTest::newRow("bad width: too wide") << "" << 1 << "{page:11}"
                                             << "'{page:11}'";
        QTest::newRow("brace left open") << "" << 1 << "{base}_{page"
                                         << "'{base}_{page'";
        QTest::newRow("brace never opened") << "" << 1 << "{base}_page}"
                                            << "'{base}_page}'";
        QTest::newRow("leading slash") << "" << 1 << "/tmp/{page}"
                                       << "'/tmp/{page}'";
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
        QTest::newRow("no field that tells pages apart") << "" << 1 << "{base}_{count}"
                                                         << "'{base}_{count}'";
        QTest::newRow("no field that tells groups apart") << "" << 10 << "{base}"
                                                          << "'{base}'";
        QTest::newRow("odd pages under one name") << "odd" << 1 << "{base}"
                                                  << "'{base}'";
        QTest::newRow("a selection larger than a group under one name") << "1-4" << 3 << "{base}"
                                                                        << "'{base}'";
        QTest::newRow("negative pages per file") << "" << -1 << ""
                                                 << "'-1'";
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
        const QString error = CheckDocumentOptions(options);
        QVERIFY2(error.contains(named), qPrintable(error));
        QVERIFY(!OutputPlan::Make(options, nullptr));
        QVERIFY(ExampleOutputName(options, QStringLiteral("scan.tif"), 3).isEmpty());
    }

    void filledNamesStayInside_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sound");
        QTest::newRow("plain") << "scan_1" << true;
        QTest::newRow("folder") << "scan/1" << true;
        QTest::newRow("a base of two dots in a folder part") << "../1" << false;
        QTest::newRow("a base of one dot") << "./1" << false;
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
        QTest::newRow("default") << "" << 1 << ""
                                 << "";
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
        QCOMPARE(options.isDefault(), words.isEmpty());
        QCOMPARE(DescribeDocumentOptions(options), words);
    }
};

QTEST_GUILESS_MAIN(OutputPlanTest)
#include "test_outputplan.moc"
