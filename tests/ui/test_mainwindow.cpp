// The main window driven for real: layout, start-up and its faults, the split run's result
// in the box and the bar, its guards, and closing during a run.
#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/fs/paths.h"
#include "core/run/runreport.h"
#include "core/run/splitrun.h"
#include "core/settings.h"
#include "support/hostileinputs.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"
#include "ui/messages.h"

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

    static void ForgetText1() {
        WriteSetting(settingkey::kText1, QString());
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                  QStringLiteral("Folioshear"))
            .remove(QStringLiteral("Folioshear/Text1"));
    }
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
        ForgetText1();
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

        // Every keystroke is stored; a later start shows the last text exactly.
        Text1(*window)->clear();
        QTest::keyClicks(Text1(*window), QStringLiteral("/no/such"));
        QCOMPARE(ReadSetting(settingkey::kText1, QString()), QStringLiteral("/no/such"));
        window.reset();
        auto again = NewWindow();
        QCOMPARE(Text1(*again)->text(), QStringLiteral("/no/such"));
    }

    // A first start offers the desktop folder, or the home folder where there is none (as in
    // many Linux homes), with a final separator; the field's text is stored at once.
    void firstStartOutputFolder_data() {
        QTest::addColumn<QString>("home");  // empty: the test's own home folder
        QTest::addColumn<bool>("withDesktop");
        QTest::addColumn<QString>("expected");  // %h: the home folder
        QTest::newRow("a home without a desktop folder: the home folder") << "" << false << "%h/";
        QTest::newRow("a home with a desktop folder: the desktop folder")
            << "" << true << "%h/Desktop/";
        QTest::newRow("the root folder as home: a single separator") << "/" << false << "/";
    }
    void firstStartOutputFolder() {
        QFETCH(QString, home);
        QFETCH(bool, withDesktop);
        QFETCH(QString, expected);
        QTemporaryDir ownHome;
        if (home.isEmpty()) home = ownHome.path();
        if (withDesktop) QVERIFY(QDir(home).mkdir(QStringLiteral("Desktop")));
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/Desktop")) || withDesktop);
        ScopedEnvironment homeVariable("HOME", QFile::encodeName(home));
        ForgetText1();
        auto window = NewWindow();
        expected.replace(QStringLiteral("%h"), home);
        QCOMPARE(Text1(*window)->text(), expected);
        QCOMPARE(ReadSetting(settingkey::kText1, QString()), expected);
    }

    // Enter and Space press the focused button, as in any dialog; other keys do not.
    void keysPressTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("presses");
        QTest::newRow("Enter shows the hint") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter on the keypad shows the hint") << int(Qt::Key_Enter) << true;
        QTest::newRow("Space shows the hint") << int(Qt::Key_Space) << true;
        QTest::newRow("a letter does nothing") << int(Qt::Key_H) << false;
    }
    void keysPressTheFocusedButton() {
        QFETCH(int, key);
        QFETCH(bool, presses);
        auto window = NewWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QPushButton* help = Button(*window, 7);
        help->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), help);
        ModalWatcher boxes;
        // Typed into the window, as the desktop delivers keys: they reach the focused control.
        QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key));
        QCOMPARE(boxes.messages(), presses ? QStringList{kHelpHint} : QStringList());
    }

    // Every control has a name for screen readers: a button its caption (the "..." button what
    // it does), the list its header, the field the caption of its frame.
    void accessibleNames() {
        auto window = NewWindow();
        const QList<QWidget*> controls = window->findChildren<QWidget*>(QRegularExpression(
            QStringLiteral("^(PushButton|ListView|Frame|Text|ProgressBar)\\d$")));
        QVERIFY(!controls.isEmpty());
        QHash<QString, QString> names;
        for (QWidget* control : controls) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(accessible, qPrintable(control->objectName()));
            const QString name = accessible->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
            auto* button = qobject_cast<QPushButton*>(control);
            if (button && button->text() != QStringLiteral("...")) QCOMPARE(name, button->text());
            names.insert(control->objectName(), name);
        }
        // Its caption stays "...", but a screen reader hears what it is for.
        QCOMPARE(Button(*window, 6)->text(), QStringLiteral("..."));
        QCOMPARE(names.value(QStringLiteral("PushButton6")),
                 QStringLiteral("Choose Output Folder"));
        QCOMPARE(names.value(QStringLiteral("ListView1")), QStringLiteral("TIFF File(s)"));
        QCOMPARE(names.value(QStringLiteral("Text1")),
                 QStringLiteral("Save Results To This Folder"));
        QCOMPARE(names.value(QStringLiteral("PushButton2")), QStringLiteral("Start Splitting"));
    }

    // A box is wide enough for a window manager to show its title whole, however short its
    // text; the title is the program's own.
    void boxesShowTheirTitleWhole_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("a message of one word") << "message"
                                               << "Folioshear";
        QTest::newRow("a short question") << "question"
                                          << "Folioshear";
        QTest::newRow("the error report") << "error"
                                          << "Application Error";
    }
    void boxesShowTheirTitleWhole() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        auto window = NewWindow();
        window->show();
        ModalWatcher boxes;
        int width = 0;
        boxes.Expect([&](QWidget* box) {
            width = box->width();
            qobject_cast<QDialog*>(box)->accept();
        });
        if (kind == u"message") {
            ShowMessage(window.get(), QStringLiteral("Done."));
        } else if (kind == u"question") {
            AskYesNo(window.get(), QStringLiteral("Open?"));
        } else {
            WindowFaultReporter(window.get())
                .Report(QStringLiteral("Out of memory"), location::kPushButton7, 100);
        }
        QCOMPARE(boxes.titles(), QStringList{title});
        QVERIFY2(width >= kMinimumBoxWidth, qPrintable(QString::number(width)));
    }

    // The start-up's faults reach the "Application Error" box with Form_Load's statement
    // numbers, and the start-up goes on with its next step.
    void startUpFaultShowsTheErrorBox_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("description");  // %1: the program folder
        QTest::addColumn<int>("statement");
        QTest::newRow("a hand cursor file that is no picture: 108")
            << "cursor"
            << "Cannot load %1/HAND-M.CUR" << 108;
        QTest::newRow("the home page cannot be opened: 110") << "home page"
                                                             << "No browser" << 110;
        QTest::newRow("the settings cannot be written: 132, the output folder not remembered")
            << "settings"
            << "The settings file %2 cannot be written." << 132;
    }
    void startUpFaultShowsTheErrorBox() {
        QFETCH(QString, fault);
        QFETCH(QString, description);
        QFETCH(int, statement);
        QTemporaryDir app;
        Form1Services services = TestServices(app.path());  // no reporter: the window's own
        // A folder where the settings file belongs: nobody, root included, can write it.
        const QString settingsFile =
            QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                      QStringLiteral("Folioshear"))
                .fileName();
        const QString movedAside = settingsFile + QStringLiteral(".aside");
        const auto putBack = qScopeGuard([&] {
            if (fault != u"settings") return;
            QDir(settingsFile).removeRecursively();
            QFile::rename(movedAside, settingsFile);
        });
        if (fault == u"cursor") {
            QFile cursor(app.path() + QStringLiteral("/HAND-M.CUR"));
            QVERIFY(cursor.open(QIODevice::WriteOnly));
            cursor.write("not a picture");
        } else if (fault == u"settings") {
            QFile::remove(movedAside);
            QFile::rename(settingsFile, movedAside);
            QVERIFY(QDir().mkpath(settingsFile));
            description.replace(QStringLiteral("%2"), settingsFile);
        } else {
            services.drawNumber = [] { return 7; };
            services.openUrl = [](const QUrl&) -> bool {
                throw Fault(QStringLiteral("No browser"));
            };
        }
        ModalWatcher boxes;
        Form1 window(services);
        if (fault == u"settings") {
            // A first start records the sample files in the settings too (110): that refusal
            // has its own box before this one.
            QCOMPARE(boxes.messages().size(), 2);
            QVERIFY(boxes.messages()[0].contains(QStringLiteral("line 110")));
            boxes.DropFirst();
        }
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Application Error")});
        QCOMPARE(boxes.icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
        const QString text = description.replace(QStringLiteral("%1"), app.path()) +
                             QStringLiteral("\nin Shearkit2021/08/31.Form1.Form_Load at line ") +
                             QString::number(statement) +
                             QStringLiteral(
                                 "\n\nPlease email screenshot of this message to "
                                 "support@quorvane.example");
        QCOMPARE(boxes.messages(), QStringList{text});
        // The start-up went on past the fault.
        QVERIFY(!window.hasHandCursor());
        QCOMPARE(window.fileList()->columnCount(), 1);
        QVERIFY(!Text1(window)->text().isEmpty());
    }

    // One click runs the split end to end; the bar names each file as it starts, and the
    // run's result comes back in the box. What the pages hold is the split's own test.
    void runReachesTheBoxAndTheBar_data() {
        QTest::addColumn<bool>("firstIsTiff");
        QTest::newRow("both files give pages: Done.") << true;
        QTest::newRow("a file without pages is named in the box") << false;
    }
    void runReachesTheBoxAndTheBar() {
        QFETCH(bool, firstIsTiff);
        QTemporaryDir in, out;
        const QString first = in.path() + QStringLiteral("/my scan.tif");
        const QString second = in.path() + QStringLiteral("/report.final.tif");
        QVERIFY(firstIsTiff ? WriteTiff(first, 3) : WriteNotTiff(first));
        QVERIFY(WriteTiff(second, 2));

        auto window = NewWindow();
        window->fileList()->AppendRows({first, second});
        Text1(*window)->setText(out.path() + u'/');
        ModalWatcher boxes;
        // The caption is set with each value: the file begun last.
        QStringList captions;
        QList<int> values;
        connect(Bar(*window), &QProgressBar::valueChanged, window.get(), [&](int value) {
            if (value == 0) return;
            values.append(value);
            captions.append(Bar(*window)->format());
        });
        QTest::mouseClick(Button(*window, 2), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);

        QCOMPARE(captions, (QStringList{QStringLiteral("Processing: my scan.tif"),
                                        QStringLiteral("Processing: report.final.tif")}));
        QCOMPARE(values, (QList<int>{50, 100}));
        SplitSummary expected;
        expected.files = 2;
        if (!firstIsTiff)
            expected.withoutPages = QStringList{first + QStringLiteral(" (not a TIFF file)")};
        QCOMPARE(boxes.messages(), QStringList{DoneMessage(expected)});
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Folioshear")});
        QVERIFY(PathExists(out.path() + QStringLiteral("/report.final_2.tiff")));
        QCOMPARE(PathExists(out.path() + QStringLiteral("/my scan_3.tiff")), firstIsTiff);
        // After the box the bar and the pointer are back at rest.
        QCOMPARE(Bar(*window)->value(), 0);
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
        QCOMPARE(window->mousePointer(), 0);
        QVERIFY(!window->busy());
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
        for (int i = 0; i < 2; ++i) {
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
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        QVERIFY(sawBusyPointer);
        QCOMPARE(boxes.messages(), (QStringList{kHelpHint, QStringLiteral("Done.")}));
        QCOMPARE(window->fileList()->RowCount(), 2);
        QVERIFY(PathExists(out.path() + QStringLiteral("/f1_4.tiff")));
    }

    // The "..." picker opens at the folder it was last left in; without one, at the output
    // folder; without that, at home; never in the program's working folder.
    void folderPickerStartingFolder_data() {
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<bool>("outputExists");
        QTest::addColumn<QString>("expected");  // "remembered", "output" or "home"
        QTest::newRow("a remembered folder") << true << true << QStringLiteral("remembered");
        QTest::newRow("none remembered: the output folder")
            << false << true << QStringLiteral("output");
        QTest::newRow("none remembered, no output folder: home")
            << false << false << QStringLiteral("home");
    }
    void folderPickerStartingFolder() {
        QFETCH(bool, remembered);
        QFETCH(bool, outputExists);
        QFETCH(QString, expected);
        QTemporaryDir last, output, elsewhere;
        WriteSetting(settingkey::kLastFolderDot, remembered ? last.path() : QString());
        auto window = NewWindow();
        const QString outputText =
            outputExists ? output.path() : output.path() + QStringLiteral("/missing");
        Text1(*window)->setText(outputText + u'/');
        // The program's working folder is one the picker must never choose by itself.
        const QString workingFolder = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        const auto back = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
        QString startedAt;
        ModalWatcher dialogs;
        dialogs.Expect([&](QWidget* dialog) {
            startedAt = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
            qobject_cast<QFileDialog*>(dialog)->reject();
        });
        window->PushButton6_Click();
        const QString want = expected == u"remembered" ? last.path()
                             : expected == u"output"   ? output.path()
                                                       : QDir::homePath();
        QCOMPARE(QDir(startedAt).canonicalPath(), QDir(want).canonicalPath());
        WriteSetting(settingkey::kLastFolderDot, QString());
    }

    void closingDuringRunStopsCleanly() {
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < 4; ++i) {
            rows << in.path() + QStringLiteral("/big%1.tif").arg(i);
            TiffFixture big;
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
        // The user closes the window while the second of the four files is the one whose
        // pages land next.
        connect(Bar(*window), &QProgressBar::valueChanged, window.get(), [&](int value) {
            if (value == 50) QTimer::singleShot(0, window.get(), [&] { window->close(); });
        });
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        // The run stopped by the second file: no box, and what the split leaves behind
        // after a stop is the split's own test.
        QCOMPARE(boxes.messages(), QStringList());
        QVERIFY(Listing(out.path()).size() <= 80);
    }

    // The user closes the window while the run's worker reads the byte ranges of 3,000 pages
    // that share one pair of 1M-entry lists (half a minute of reading): the worker stops at
    // its next step, and the run ends at once, its folder gone.
    void closingWhileTheWorkerReadsEndsTheRun() {
        QTemporaryDir in, out;
        const QString input = in.filePath(QStringLiteral("lists.tif"));
        QVERIFY(PagesSharingLists(input, 3000));
        auto window = NewWindow();
        window->show();
        window->fileList()->AppendRows({input});
        Text1(*window)->setText(out.path() + u'/');
        ModalWatcher boxes;
        window->PushButton2_Click();
        QTest::qWait(2000);
        QVERIFY2(window->busy(), "the run ended before the window closed");
        QElapsedTimer closing;
        closing.start();
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        const qint64 took = closing.elapsed();
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms after the close").arg(took)));
        QCOMPARE(boxes.messages(), QStringList());
        QCOMPARE(Listing(out.path()), QStringList());
        QCOMPARE(QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
