#include <stdio.h>
#include <unistd.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/fs/paths.h"
#include "core/run/runreport.h"
#include "core/run/splitrun.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

using namespace folioshear;
using namespace folioshear::test;

// The run goes on while a box the user opened stands: it advances on its children's
// signals, not inside a loop that the box's own loop would hold up.
class RunWindowTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir temp_;
    QTemporaryDir appFolder_;  // no skin, no cursor, no samples
    QTemporaryDir home_;       // the windows' home and the settings they write
    RecordingReporter reporter_;
    std::optional<ScopedEnvironment> tempVariable_;
    std::optional<ScopedEnvironment> homeVariable_;
    std::optional<ScopedEnvironment> configVariable_;

    std::unique_ptr<Form1> NewWindow() {
        return std::make_unique<Form1>(TestServices(appFolder_.path(), &reporter_));
    }

  private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
        QVERIFY(home_.isValid());
        tempVariable_.emplace("TEMP", QFile::encodeName(temp_.path()));
        homeVariable_.emplace("HOME", QFile::encodeName(home_.path()));
        configVariable_.emplace("XDG_CONFIG_HOME",
                                QFile::encodeName(home_.filePath(QStringLiteral(".config"))));
    }
    void cleanupTestCase() {
        configVariable_.reset();
        homeVariable_.reset();
        tempVariable_.reset();
    }

    void helpDuringRunLeavesTheRunGoing() {
        QTemporaryDir in, out;
        QStringList rows;
        TiffFixture big;
        big.pages = 30;
        big.width = 500;
        big.height = 400;
        for (int i = 0; i < 12; ++i) {
            rows << in.filePath(QStringLiteral("scan%1.tif").arg(i));
            QVERIFY(WriteTiff(rows.last(), big));
        }
        auto window = NewWindow();
        window->fileList()->AppendRows(rows);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path());
        const auto landed = [&] { return QDir(out.path()).entryList(QDir::Files).size(); };

        qsizetype whenOpened = -1;
        qsizetype whenClosed = -1;
        QStringList texts;
        QTimer poll;
        poll.setInterval(2);
        connect(&poll, &QTimer::timeout, window.get(), [&] {
            auto* box = qobject_cast<QMessageBox*>(ModalWatcher::CurrentDialog());
            if (!box) {
                // The user clicks "Help" once the first pages are in.
                if (whenOpened < 0 && landed() > 0) {
                    whenOpened = 0;
                    // A click of its own, not inside this timer: the box's loop runs beside
                    // the watching.
                    QTimer::singleShot(0, window.get(), [&] {
                        window->findChild<QPushButton*>(QStringLiteral("PushButton7"))->click();
                    });
                }
                return;
            }
            if (box->text() == kHelpHint && whenOpened == 0) whenOpened = landed();
            // The hint stays up until more pages have landed behind it (or the run is over).
            if (box->text() == kHelpHint && (landed() > whenOpened || !window->busy())) {
                whenClosed = landed();
                texts << box->text();
                box->accept();
            } else if (box->text() != kHelpHint) {
                texts << box->text();
                box->accept();
            }
        });
        poll.start();
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy() && texts.size() == 2, 120000);
        QCOMPARE(texts, (QStringList{kHelpHint, QStringLiteral("Done.")}));
        QVERIFY2(whenClosed > whenOpened,
                 qPrintable(QStringLiteral("%1 pages when the box opened, %2 when it closed")
                                .arg(whenOpened)
                                .arg(whenClosed)));
        QCOMPARE(landed(), 12 * 30);
        QCOMPARE(reporter_.Descriptions(), QStringList());
    }

    // A run that cannot begin (here the temporary folder is missing) says why once and ends:
    // no "Done.", the bar and the pointer back at rest, the window free for the next click.
    void runThatCannotStartEndsAtOnce() {
        QTemporaryDir in, out;
        const QString input = in.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(input, 2));
        const ScopedEnvironment missing("TEMP",
                                        QFile::encodeName(in.filePath(QStringLiteral("gone"))));
        auto window = NewWindow();
        window->fileList()->Append(input);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path());
        ModalWatcher boxes;
        reporter_.faults.clear();
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 20000);
        QCOMPARE(reporter_.faults.size(), 1);
        QCOMPARE(reporter_.faults[0].statement, 112);
        QVERIFY(reporter_.faults[0].description.contains(in.filePath(QStringLiteral("gone"))));
        QTest::qWait(50);
        QCOMPARE(boxes.messages(), QStringList());
        QCOMPARE(window->mousePointer(), 0);
        auto* bar = window->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->format(), QStringLiteral("Progress Bar"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
        reporter_.faults.clear();
    }

    // Closing the window while a dropped folder is being scanned ends the scan at once: the
    // drop returns without adding anything, long before the tree is through.
    void closingDuringAFolderDropStopsTheScan() {
        QTemporaryDir tree;
        for (int i = 0; i < 300; ++i) {
            const QString folder = tree.filePath(QStringLiteral("d%1/e/f").arg(i));
            QVERIFY(QDir().mkpath(folder));
            QFile file(folder + QStringLiteral("/a.tif"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto window = NewWindow();
        window->show();
        int scanned = 0;
        QTimer closer;
        closer.setInterval(0);
        connect(&closer, &QTimer::timeout, window.get(), [&] {
            // The first turn of the event loop comes from inside the scan.
            if (++scanned == 1) window->close();
        });
        closer.start();
        window->ListView1_OLEDragDrop({tree.path()});
        closer.stop();
        QVERIFY(scanned >= 1);
        QVERIFY(window->closing().cancelled());
        QCOMPARE(window->fileList()->RowCount(), 0);
    }

    // A listed name that is not UTF-8 is never opened (the nearest Unicode names, here TIFF
    // files of their own, would be other files): the final box names it, its bytes shown as
    // \xHH, among the files that gave no pages, with the reason; the other rows split.
    void nameNotUtf8IsNamedInTheFinalBox() {
        QTemporaryDir in, out;
        const QByteArray folder = QFile::encodeName(in.path()) + '/';
        const QByteArray odd = folder + "caf\xe9.tif";
        // The temporary folder cannot remove a name it cannot decode: it goes by its bytes.
        const auto removeOdd = qScopeGuard([&] { ::unlink(odd.constData()); });
        QVERIFY(WriteTiff(in.filePath(QStringLiteral("ok.tif")), 2));
        QVERIFY(WriteTiff(in.filePath(QStringLiteral("unread.tif")), 3));
        QVERIFY(::rename(QFile::encodeName(in.filePath(QStringLiteral("unread.tif"))).constData(),
                         odd.constData()) == 0);
        for (const QString& decoy : {QStringLiteral("caf?.tif"), QStringLiteral("caf\uFFFD.tif")})
            QVERIFY(WriteTiff(in.filePath(decoy), 3));
        const QString row = DecodeFileName(odd);
        auto window = NewWindow();
        window->fileList()->AppendRows({row, in.filePath(QStringLiteral("ok.tif"))});
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path());
        ModalWatcher boxes;
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        QCOMPARE(boxes.messages(),
                 QStringList{QStringLiteral("Done.\n\nNo pages were found in these files:\n") +
                             in.path() +
                             QStringLiteral("/caf\\xE9.tif (names that are not valid UTF-8 are not "
                                            "split)\n\n") +
                             kHelpHint});
        QStringList landed = QDir(out.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(landed, (QStringList{QStringLiteral("ok_1.tiff"), QStringLiteral("ok_2.tiff")}));
        QCOMPARE(reporter_.Descriptions(), QStringList());
    }
};

QTEST_MAIN(RunWindowTest)
#include "test_runwindow.moc"
