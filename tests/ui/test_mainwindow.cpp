// The main window driven for real: layout, start-up, the split run end to end, its guards,
// and closing during a run.
#include <sys/stat.h>

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/paths.h"
#include "core/settings.h"
#include "core/split.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

QStringList Listing(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir home_;
    QTemporaryDir appFolder_;
    QTemporaryDir temp_;
    RecordingReporter reporter_;

    std::unique_ptr<Form1> NewWindow() {
        return std::make_unique<Form1>(TestServices(appFolder_.path(), &reporter_));
    }
    static QPushButton* Button(Form1& window, int number) {
        return window.findChild<QPushButton*>(QStringLiteral("PushButton%1").arg(number));
    }
    static QLineEdit* Text1(Form1& window) {
        return window.findChild<QLineEdit*>(QStringLiteral("Text1"));
    }
    static QProgressBar* Bar(Form1& window) {
        return window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("TEMP", QFile::encodeName(temp_.path()));
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("tiffsplit")).isEmpty());
    }

    void init() { reporter_.faults.clear(); }
    void cleanup() { QCOMPARE(reporter_.Descriptions(), QStringList()); }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Help across the top") << "PushButton7" << QRect(8, 8, 520, 27) << "Help";
        QTest::newRow("the list") << "ListView1" << QRect(8, 42, 520, 169) << "";
        QTest::newRow("add files, left")
            << "PushButton1" << QRect(8, 217, 256, 27) << "Add TIFF File(s)";
        QTest::newRow("add folder, right")
            << "PushButton3" << QRect(272, 217, 256, 27) << "Add All TIFF File(s) In Folder";
        QTest::newRow("clear, left") << "PushButton4" << QRect(8, 251, 256, 27) << "Clear List";
        QTest::newRow("samples, right")
            << "PushButton5" << QRect(272, 251, 256, 27) << "Load Sample/Example Files";
        QTest::newRow("output frame") << "Frame1" << QRect(8, 282, 520, 54) << "";
        QTest::newRow("field inside the frame") << "Text1" << QRect(16, 20, 433, 23) << "";
        QTest::newRow("browse inside the frame")
            << "PushButton6" << QRect(456, 20, 48, 23) << "...";
        QTest::newRow("start") << "PushButton2" << QRect(8, 344, 520, 27) << "Start Splitting";
        QTest::newRow("progress bar at the bottom")
            << "ProgressBar1" << QRect(8, 379, 520, 27) << "";
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        auto window = NewWindow();
        QWidget* control = window->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->geometry(), geometry);
        if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), caption);
    }

    void windowAndStartUp() {
        WriteSetting(settingkey::kText1, QString());
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                  QStringLiteral("Folioshear"))
            .remove(QStringLiteral("Folioshear/Text1"));
        auto window = NewWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Folioshear"));
        QCOMPARE(window->size(), QSize(536, 414));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        auto* list = window->findChild<FileListView*>(QStringLiteral("ListView1"));
        QCOMPARE(list->model()->columnCount(), 1);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("TIFF File(s)"));
        QCOMPARE(list->header()->sectionSize(0), 467);
        QVERIFY(list->toolTip().startsWith(QStringLiteral("Drag and drop files here.")));
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));

        // First start: the desktop folder with a final separator, stored at once.
        const QString desktop =
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + u'/';
        QCOMPARE(Text1(*window)->text(), desktop);
        QCOMPARE(ReadSetting(settingkey::kText1, QString()), desktop);

        // Every keystroke is stored; a later start shows the last text exactly.
        Text1(*window)->clear();
        QTest::keyClicks(Text1(*window), QStringLiteral("/no/such"));
        QCOMPARE(ReadSetting(settingkey::kText1, QString()), QStringLiteral("/no/such"));
        window.reset();
        auto again = NewWindow();
        QCOMPARE(Text1(*again)->text(), QStringLiteral("/no/such"));
    }

    void splitEndToEnd() {
        QTemporaryDir in, out;
        const QString a = in.path() + QStringLiteral("/my scan.tif");
        const QString b = in.path() + QStringLiteral("/report.final.tif");
        const QString c = in.path() + QStringLiteral("/single.tif");
        QVERIFY(WriteTiff(a, 3, Compression::Group4));
        QVERIFY(WriteTiff(b, 12, Compression::Lzw));
        QVERIFY(WriteTiff(c, 1, Compression::Jpeg));
        const QByteArray hashes = Sha256(a) + Sha256(b) + Sha256(c);

        auto window = NewWindow();
        window->fileList()->AppendRows({a, b, c});
        Text1(*window)->setText(out.path() + u'/');
        ModalWatcher boxes;
        QList<int> barValues;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] { barValues.append(Bar(*window)->value()); });
        probe.start(1);
        QTest::mouseClick(Button(*window, 2), Qt::LeftButton);
        probe.stop();

        QCOMPARE(boxes.messages(), QStringList{QStringLiteral("Done.")});
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Folioshear")});
        QStringList expected;
        for (int page = 1; page <= 3; ++page)
            expected << QStringLiteral("my scan_%1.tiff").arg(page);
        for (int page = 1; page <= 12; ++page)
            expected << QStringLiteral("report.final_%1.tiff").arg(page);
        expected << QStringLiteral("single_1.tiff");
        expected.sort();
        QCOMPARE(Listing(out.path()), expected);

        const auto checkPages = [&](const QString& input, const QString& base) {
            const QList<QByteArray> reference = ReferencePages(input);
            for (int page = 1; page <= reference.size(); ++page) {
                QCOMPARE(ReadAll(OutputPathFor(out.path(), base, page)), reference[page - 1]);
            }
        };
        checkPages(a, QStringLiteral("my scan"));
        checkPages(b, QStringLiteral("report.final"));
        checkPages(c, QStringLiteral("single"));

        QCOMPARE(Sha256(a) + Sha256(b) + Sha256(c), hashes);
        QCOMPARE(Bar(*window)->value(), 0);
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
        QCOMPARE(window->mousePointer(), 0);
        QVERIFY(!window->busy());
        QVERIFY(barValues.contains(33) || barValues.contains(67) || barValues.contains(100));
        QCOMPARE(Listing(temp_.path()), QStringList());
        QCOMPARE(QDir(temp_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    void guardMessages_data() {
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty list: the folder is not even looked at") << false << ""
                                                                      << "No files added.";
        QTest::newRow("empty output field")
            << true << ""
            << "Folder does not exist. Please select another folder.";
        QTest::newRow("missing output folder")
            << true << "/no/such/folder/"
            << "Folder does not exist. Please select another folder.";
        QTest::newRow("output names a file")
            << true << "/etc/hostname"
            << "Folder does not exist. Please select another folder.";
    }
    void guardMessages() {
        QFETCH(bool, withRow);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        auto window = NewWindow();
        if (withRow) window->fileList()->Append(QStringLiteral("/nowhere/a.tif"));
        Text1(*window)->setText(folder);
        ModalWatcher boxes;
        window->PushButton2_Click();
        QCOMPARE(boxes.messages(), QStringList{message});
        QVERIFY(!window->busy());
        QCOMPARE(window->mousePointer(), 0);
        QCOMPARE(Listing(temp_.path()), QStringList());
    }

    void clicksDuringRun() {
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < 6; ++i) {
            rows << in.path() + QStringLiteral("/f%1.tif").arg(i);
            QVERIFY(WriteTiff(rows.last(), 4));
        }
        auto window = NewWindow();
        window->fileList()->AppendRows(rows);
        Text1(*window)->setText(out.path());  // no final separator: the pages go inside
        ModalWatcher boxes;
        bool sawBusyPointer = false;
        QTimer::singleShot(0, window.get(), [&] {
            QVERIFY(window->busy());
            sawBusyPointer = window->mousePointer() == 11;
            window->PushButton2_Click();  // refused: a run is on
            window->PushButton7_Click();  // the hint still comes
            // Removal and clearing are refused under the busy pointer.
            window->PushButton4_Click();
            window->listView()->setCurrentIndex(window->fileList()->index(0, 0));
            window->listView()->RemoveSelectedRow();
        });
        window->PushButton2_Click();
        QVERIFY(sawBusyPointer);
        QCOMPARE(boxes.messages(), (QStringList{kHelpHint, QStringLiteral("Done.")}));
        QCOMPARE(window->fileList()->RowCount(), 6);
        QCOMPARE(Listing(out.path()).size(), 24);
        QVERIFY(PathExists(out.path() + QStringLiteral("/f5_4.tiff")));
    }

    void filesWithoutPagesAreNamed() {
        QTemporaryDir in, out;
        const QString fake = in.path() + QStringLiteral("/photo.tif");
        const QString good = in.path() + QStringLiteral("/good.tif");
        QVERIFY(WriteNotTiff(fake));
        QVERIFY(WriteTiff(good, 2));
        auto window = NewWindow();
        window->fileList()->AppendRows({fake, good, in.path() + QStringLiteral("/gone.tif")});
        Text1(*window)->setText(out.path() + u'/');
        ModalWatcher boxes;
        window->PushButton2_Click();
        QCOMPARE(boxes.messages().size(), 1);
        const QString message = boxes.messages().first();
        QVERIFY2(message.startsWith(QStringLiteral("Done.\n\n")), qPrintable(message));
        QVERIFY(message.contains(fake));
        QVERIFY(message.contains(in.path() + QStringLiteral("/gone.tif")));
        QVERIFY(!message.contains(good));
        QVERIFY(message.endsWith(kHelpHint));
        QCOMPARE(Listing(out.path()),
                 (QStringList{QStringLiteral("good_1.tiff"), QStringLiteral("good_2.tiff")}));
    }

    void readOnlyOutputStays() {
        QTemporaryDir in, out;
        const QString input = in.path() + QStringLiteral("/scan.tif");
        QVERIFY(WriteTiff(input, 3));
        const QString locked = out.path() + QStringLiteral("/scan_2.tiff");
        {
            QFile file(locked);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0444) == 0);
        auto window = NewWindow();
        window->fileList()->Append(input);
        Text1(*window)->setText(out.path() + u'/');
        ModalWatcher boxes;
        window->PushButton2_Click();
        QCOMPARE(boxes.messages(), QStringList{QStringLiteral("Done.")});
        QCOMPARE(ReadAll(locked), QByteArray("keep me"));
        const QList<QByteArray> reference = ReferencePages(input);
        QCOMPARE(ReadAll(out.path() + QStringLiteral("/scan_1.tiff")), reference[0]);
        QCOMPARE(ReadAll(out.path() + QStringLiteral("/scan_3.tiff")), reference[2]);
        QCOMPARE(Listing(out.path()).size(), 3);
    }

    void closingDuringRunStopsCleanly() {
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < 4; ++i) {
            rows << in.path() + QStringLiteral("/big%1.tif").arg(i);
            FixtureSpec big;
            big.pages = 40;
            big.width = 600;
            big.height = 400;
            QVERIFY(WriteTiff(rows.last(), big));
        }
        auto window = NewWindow();
        window->show();
        window->fileList()->AppendRows(rows);
        Text1(*window)->setText(out.path() + u'/');
        ModalWatcher boxes;
        // The user closes the window while the second of the four files is being split.
        connect(Bar(*window), &QProgressBar::valueChanged, window.get(), [&](int value) {
            if (value == 50) QTimer::singleShot(0, window.get(), [&] { window->close(); });
        });
        window->PushButton2_Click();
        QVERIFY(!window->busy());
        QCOMPARE(boxes.messages(), QStringList());
        // No partial page under any name, and the run's private folder is gone.
        for (const QString& name : Listing(out.path())) {
            QVERIFY2(name.endsWith(QStringLiteral(".tiff")) && !name.startsWith(u'.'),
                     qPrintable(name));
        }
        // The first file's pages are all there; the run went no further than the second.
        for (int page = 1; page <= 40; ++page) {
            QVERIFY(PathExists(OutputPathFor(out.path(), QStringLiteral("big0"), page)));
        }
        QVERIFY(Listing(out.path()).size() < 80);
        QCOMPARE(
            QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
