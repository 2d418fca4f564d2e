#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

#include "core/fault.h"
#include "core/fs/paths.h"
#include "support/testutil.h"

using namespace folioshear;
using folioshear::test::RecordingReporter;

class FaultTest : public QObject {
    Q_OBJECT

  private slots:
    // A routine without a trap of its own hands its fault to the guarded command, which
    // reports it with its location and the statement number, then goes on.
    void faultIsReportedAtItsStatementAndTheCommandGoesOn() {
        QTemporaryDir dir;
        RecordingReporter reporter;
        Guard guard(reporter, location::kPushButton2);
        QStringList ran;
        guard.Mark(166);
        ran.append(QStringLiteral("166"));
        const bool ok = guard.Run(168, [&] {
            WriteTextToFile(QStringLiteral("x"), dir.filePath(QStringLiteral("missing/x.txt")));
            ran.append(QStringLiteral("168 after the fault"));
        });
        QVERIFY(!ok);
        QVERIFY(guard.Run(170, [&] { ran.append(QStringLiteral("170")); }));
        guard.Run(172, [] { throw std::runtime_error("plain error"); });
        guard.Run(174, [&] { ran.append(QStringLiteral("174")); });

        QCOMPARE(ran, QStringList(
                          {QStringLiteral("166"), QStringLiteral("170"), QStringLiteral("174")}));
        QCOMPARE(guard.statement(), 174);
        QCOMPARE(reporter.faults.size(), 2);
        QCOMPARE(reporter.faults[0].location, location::kPushButton2);
        QCOMPARE(reporter.faults[0].statement, 168);
        QVERIFY(reporter.faults[0].description.contains(QStringLiteral("missing/x.txt")));
        QVERIFY(FaultMessage(reporter.faults[0].description, reporter.faults[0].location,
                             reporter.faults[0].statement)
                    .contains(QStringLiteral("in ") + location::kPushButton2 +
                              QStringLiteral(" at line 168\r\r")));
        QCOMPARE(reporter.faults[1].statement, 172);
        QCOMPARE(reporter.faults[1].description, QStringLiteral("plain error"));
    }

    void faultMessage_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("statement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full report")
            << QStringLiteral("File not found") << location::kPushButton2 << 168
            << QStringLiteral(
                   "File not found\r\nin Shearkit2021/08/31.Form1.PushButton2_Click at "
                   "line 168\r\rPlease email screenshot of this message to "
                   "support@quorvane.example");
        QTest::newRow("empty description starts with the line end")
            << QString() << location::kFolderScan << 0
            << QStringLiteral(
                   "\r\nin Dunmoral2021/08/31.AddFolder.GetSubDirectories2016 at line "
                   "0\r\rPlease email screenshot of this message to "
                   "support@quorvane.example");
    }
    void faultMessage() {
        QFETCH(QString, description);
        QFETCH(QString, location);
        QFETCH(int, statement);
        QFETCH(QString, expected);
        QCOMPARE(FaultMessage(description, location, statement), expected);
    }
};

QTEST_GUILESS_MAIN(FaultTest)
#include "test_fault.moc"
