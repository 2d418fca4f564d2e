// The window's looks and start-up extras: the skin, the pointer rules, the home page draw,
// and the sample files.
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "core/samples.h"
#include "core/settings.h"
#include "support/modalwatcher.h"
#include "support/window.h"
#include "ui/appearance.h"
#include "ui/filelist.h"
#include "ui/intake.h"
#include "ui/mainwindow.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

// Parent folders are made first, so nested names such as "x/o.cjs/inner" work. QVERIFY2 returns
// only from this helper, so a failed open is recorded while the caller goes on.
void Write(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// The stored sample record is removed, so the next window takes it again as on a first start.
// initTestCase points XDG_CONFIG_HOME at home_, so these settings stay inside the test's folder.
void ForgetSnapshot() {
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
              QStringLiteral("Folioshear"))
        .remove(QStringLiteral("Folioshear/Snapshot"));
}

// A plain mouse move at the widget's centre, sent synchronously, so the hover rules have run
// before the next check.
void MoveOver(QWidget* widget) {
    const QPoint point = widget->rect().center();
    QMouseEvent move(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

}  // namespace

// home_ holds the settings of every window in this program. opened_ collects each URL a window
// asks to open, including the ones asked for while its constructor runs.
class AppearanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QList<QUrl> opened_;

    // The window's start-up draw returns draw, and its opener records the URL and reports success.
    // The home-page draw happens in Form1's constructor, so opened_ is already filled when this
    // returns.
    std::unique_ptr<Form1> NewWindow(const QString& appFolder, int draw = 1) {
        Form1Services services = TestServices(appFolder);
        services.drawNumber = [draw] { return draw; };
        services.openUrl = [this](const QUrl& url) {
            opened_.append(url);
            return true;
        };
        return std::make_unique<Form1>(services);
    }

  private slots:
    // This is set before any window exists, so every QSettings use lands in home_.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path())); }
    // Each row of each test starts with no recorded URLs.
    void init() { opened_.clear(); }

    void skin_data() {
        QTest::addColumn<QString>("skinName");
        QTest::addColumn<bool>("applied");
        QTest::newRow("skin present") << "x/o.cjs" << true;
        QTest::newRow("skin missing") << "" << false;
        // Writing inside o.cjs turns o.cjs itself into a folder, so the skin's path exists but is
        // not a file.
        QTest::newRow("a folder in the skin's place") << "x/o.cjs/inner" << false;
    }
    // With a skin, the window takes the application's button colour as its background, Frame1
    // follows it, and the sheet's text is applied. Without one, both stay white and no style sheet
    // is set.
    void skin() {
        QFETCH(QString, skinName);
        QFETCH(bool, applied);
        QTemporaryDir app;
        if (!skinName.isEmpty()) {
            Write(app.path() + u'/' + skinName, "QPushButton#PushButton2 { color: rgb(1, 2, 3); }");
        }
        auto window = NewWindow(app.path());
        QCOMPARE(window->skinApplied(), applied);
        const QColor background = window->palette().color(QPalette::Window);
        auto* frame = window->findChild<QGroupBox*>(QStringLiteral("Frame1"));
        if (applied) {
            QCOMPARE(background, QApplication::palette().color(QPalette::Button));
            QCOMPARE(frame->palette().color(QPalette::Window), background);
            QVERIFY(window->styleSheet().contains(QStringLiteral("PushButton2")));
        } else {
            QCOMPARE(background, QColor(Qt::white));
            QCOMPARE(frame->palette().color(QPalette::Window), QColor(Qt::white));
            QVERIFY(window->styleSheet().isEmpty());
        }
    }

    // The skin's name is fixed and not hidden, so the window never meets a hidden skin of
    // its own; the lookup it uses is where a hidden file counts as missing.
    void skinLookup_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("found");
        QTest::newRow("a normal file is found") << "o.cjs" << false << true;
        QTest::newRow("a read-only file is found") << "o.cjs" << true << true;
        QTest::newRow("a hidden file is not found") << ".o.cjs" << false << false;
    }
    // Read-only means owner-read only, so a file that can be read but not written still counts as
    // found.
    void skinLookup() {
        QFETCH(QString, name);
        QFETCH(bool, readOnly);
        QFETCH(bool, found);
        QTemporaryDir dir;
        const QString path = dir.path() + u'/' + name;
        Write(path);
        if (readOnly) QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        QCOMPARE(FoundByPlainLookup(path), found);
    }

    // The hand cursor is copied only when the build has one, so the test holds either way, and the
    // bitmap shape is checked only then.
    void pointerRules() {
        QTemporaryDir app;
        const QString builtCursor =
            QCoreApplication::applicationDirPath() + QStringLiteral("/HAND-M.CUR");
        if (QFile::exists(builtCursor))
            QFile::copy(builtCursor, app.path() + QStringLiteral("/HAND-M.CUR"));
        auto window = NewWindow(app.path());
        QCOMPARE(window->hasHandCursor(), QFile::exists(builtCursor));
        auto* button = window->findChild<QPushButton*>(QStringLiteral("PushButton1"));
        MoveOver(button);
        // A button sets 99. Each zero check below first moves over the button, so the 0 is a real
        // change from 99.
        QCOMPARE(window->mousePointer(), 99);
        if (window->hasHandCursor()) QCOMPARE(window->cursor().shape(), Qt::BitmapCursor);
        MoveOver(window->findChild<QProgressBar*>(QStringLiteral("ProgressBar1")));
        // The bar is not the only target: Frame1, Text1, the list's viewport and the window itself
        // each reset the pointer to 0.
        QCOMPARE(window->mousePointer(), 99);  // the bar has no rule of its own
        for (const char* name : {"Frame1", "Text1"}) {
            MoveOver(button);
            MoveOver(window->findChild<QWidget*>(QString::fromLatin1(name)));
            QCOMPARE(window->mousePointer(), 0);
        }
        MoveOver(button);
        MoveOver(window->listView()->viewport());
        QCOMPARE(window->mousePointer(), 0);
        MoveOver(button);
        MoveOver(window.get());
        QCOMPARE(window->mousePointer(), 0);

        // The busy pointer is never overridden by the hover rules.
        window->SetMousePointer(11);
        MoveOver(button);
        MoveOver(window.get());
        MoveOver(window->listView()->viewport());
        // After SetMousePointer(11), moves over a button, the window and the list leave both the
        // value and the wait cursor in place.
        QCOMPARE(window->mousePointer(), 11);
        QCOMPARE(window->cursor().shape(), Qt::WaitCursor);
    }

    // On X11 the window's icon travels in one request of at most 65535 words (six of them
    // the request's own); Qt sends none at all when the set is larger, so the 256-pixel
    // image stays out of it.
    void windowIconFitsOneRequest_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("images of 256, 128, 48 and 32 pixels") << QString();
        QTest::newRow("the icons of this build") << QStringLiteral("build");
    }
    // words starts with the request's own 6 and adds 2 plus the pixel count for each image. For
    // 32, 48 and 128 that is 6 + 1026 + 2306 + 16386 = 19724, while a 256 image alone adds 65538,
    // which exceeds the limit.
    void windowIconFitsOneRequest() {
        QFETCH(QString, source);
        QTemporaryDir app;
        QDir().mkpath(app.path() + QStringLiteral("/icons"));
        for (int size : {256, 128, 48, 32}) {
            const QString name = QStringLiteral("/icons/folioshear-%1.png").arg(size);
            if (source.isEmpty()) {
                QImage image(size, size, QImage::Format_ARGB32);
                image.fill(QColor(20, 120, 110));
                // Generated images are one solid colour. The build row copies the real icons, and
                // a missing one fails with its path.
                QVERIFY(image.save(app.path() + name));
            } else {
                const QString built = QCoreApplication::applicationDirPath() + name;
                QVERIFY2(QFile::copy(built, app.path() + name), qPrintable(built));
            }
        }
        auto window = NewWindow(app.path());
        const QIcon icon = window->windowIcon();
        QList<int> sides;
        qint64 words = 6;
        for (const QSize& size : icon.availableSizes()) {
            QCOMPARE(size.width(), size.height());
            // Each size offered must give a pixmap of exactly that size, not a scaled one.
            QCOMPARE(icon.pixmap(size).size(), size);
            sides.append(size.width());
            words += 2 + qint64(size.width()) * size.height();
        }
        std::sort(sides.begin(), sides.end());
        QCOMPARE(sides, (QList<int>{32, 48, 128}));
        QVERIFY2(words <= 65535, qPrintable(QString::number(words)));
    }

    // Without HAND-M.CUR the button still sets 99, but the shape stays the arrow, and no fault is
    // raised.
    void missingCursorIsNoFault() {
        QTemporaryDir app;
        auto window = NewWindow(app.path());
        QVERIFY(!window->hasHandCursor());
        MoveOver(window->findChild<QPushButton*>(QStringLiteral("PushButton7")));
        QCOMPARE(window->mousePointer(), 99);
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    }

    void homePageDraw_data() {
        QTest::addColumn<int>("draw");
        QTest::addColumn<bool>("opens");
        QTest::newRow("7 opens the home page") << 7 << true;
        QTest::newRow("1 does not") << 1 << false;
        QTest::newRow("100 does not") << 100 << false;
    }
    // The draw runs once, while the window is built. Of these rows only 7 opens kHomePage, and any
    // other value opens nothing.
    void homePageDraw() {
        QFETCH(int, draw);
        QFETCH(bool, opens);
        QTemporaryDir app;
        auto window = NewWindow(app.path(), draw);
        QCOMPARE(opened_, opens ? QList<QUrl>{QUrl(kHomePage)} : QList<QUrl>{});
    }

    void sampleFiles() {
        QTemporaryDir app;
        const QString samples = app.path() + QStringLiteral("/Samples/");
        for (const char* name : {"one.tif", "two.tif", "three.tif"})
            Write(samples + QString::fromLatin1(name));
        ForgetSnapshot();
        auto window = NewWindow(app.path());
        // The record lists the names sorted, so "three" comes before "two".
        const QStringList recorded{samples + QStringLiteral("one.tif"),
                                   samples + QStringLiteral("three.tif"),
                                   samples + QStringLiteral("two.tif")};
        QCOMPARE(RecordedSampleFiles(), recorded);

        // A file added later is never offered; a deleted one is skipped silently.
        Write(samples + QStringLiteral("four.tif"));
        QFile::remove(samples + QStringLiteral("three.tif"));
        window.reset();
        window = NewWindow(app.path());
        QCOMPARE(RecordedSampleFiles(), recorded);

        // An upper-cased spelling of a listed path is kept as a separate entry, so the list's
        // comparison is case-sensitive.
        window->fileList()->Append(samples.toUpper() + QStringLiteral("ONE.TIF"));
        ModalWatcher boxes;
        boxes.Expect([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        // The first click answers No and the second Yes. Together they add one.tif and two.tif
        // once each. three.tif is skipped because it was deleted, and four.tif because it is not
        // in the record.
        window->PushButton5_Click();
        boxes.Expect([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        window->PushButton5_Click();
        QCOMPARE(window->fileList()->texts(),
                 (QStringList{samples.toUpper() + QStringLiteral("ONE.TIF"),
                              samples + QStringLiteral("one.tif"),
                              samples + QStringLiteral("two.tif")}));
        QCOMPARE(boxes.messages(), (QStringList{kSampleQuestion, kSampleQuestion}));
        QCOMPARE(boxes.titles().value(0), QStringLiteral("Folioshear"));
        // Only the Yes answer opens the samples folder, once. Draw 1 opens no home page.
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(samples)});
    }

    // A record taken by another installation of the program (here a build folder, gone or
    // still there) is taken again from this installation's samples at start-up, as on a first
    // start; "Load Sample/Example Files" then lists this installation's files and offers its
    // folder.
    void sampleRecordOfAnotherInstallation_data() {
        QTest::addColumn<bool>("otherFolderRemains");
        QTest::newRow("the build folder was removed") << false;
        QTest::newRow("the build folder is still there") << true;
    }
    void sampleRecordOfAnotherInstallation() {
        QFETCH(bool, otherFolderRemains);
        QTemporaryDir build, installed;
        const QString buildSamples = build.path() + QStringLiteral("/Samples/");
        const QString samples = installed.path() + QStringLiteral("/Samples/");
        Write(buildSamples + QStringLiteral("old.tif"));
        Write(samples + QStringLiteral("one.tif"));
        Write(samples + QStringLiteral("two.tif"));
        ForgetSnapshot();
        // The first window records the build folder's samples, and is then closed at once.
        NewWindow(build.path()).reset();
        QCOMPARE(RecordedSampleFiles(), QStringList{buildSamples + QStringLiteral("old.tif")});
        if (!otherFolderRemains) QVERIFY(QDir(build.path()).removeRecursively());

        auto window = NewWindow(installed.path());
        const QStringList recorded{samples + QStringLiteral("one.tif"),
                                   samples + QStringLiteral("two.tif")};
        // The record is stored scrambled, and unscrambles to the paths joined with "|".
        QCOMPARE(UnscrambleText(ReadSetting(settingkey::kSnapshot, QString()),
                                QStringLiteral("tessarin")),
                 recorded.join(u'|'));
        ModalWatcher boxes;
        boxes.Expect([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        window->PushButton5_Click();
        QCOMPARE(window->fileList()->texts(), recorded);
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(samples)});

        // This installation's record then stays as it is, even with a file gone.
        const QString before = ReadSetting(settingkey::kSnapshot, QString());
        QVERIFY(QFile::remove(samples + QStringLiteral("two.tif")));
        window.reset();
        window = NewWindow(installed.path());
        // The stored text stays byte for byte as it was, although two.tif is now gone.
        QCOMPARE(ReadSetting(settingkey::kSnapshot, QString()), before);
    }

    // Sample names that hold "|": the record stays this installation's at every start, so a
    // file added later is never offered, and the command lists each recorded name whole.
    void sampleNamesHoldingTheSeparator() {
        QTemporaryDir app;
        const QString samples = app.path() + QStringLiteral("/Samples/");
        const QStringList names{QStringLiteral("a|b.tif"), QStringLiteral("c.tif|")};
        for (const QString& name : names) Write(samples + name);
        ForgetSnapshot();
        auto window = NewWindow(app.path());
        // The raw stored text is kept, so the later check sees whether anything was written again.
        const QString taken = ReadSetting(settingkey::kSnapshot, QString());
        QVERIFY(!taken.isEmpty());

        Write(samples + QStringLiteral("later.tif"));
        window.reset();
        window = NewWindow(app.path());
        QCOMPARE(ReadSetting(settingkey::kSnapshot, QString()), taken);

        ModalWatcher boxes;
        boxes.Expect([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        // Answering No still adds the files, and each name holding "|" arrives whole rather than
        // split.
        window->PushButton5_Click();
        QCOMPARE(window->fileList()->texts(),
                 (QStringList{samples + names[0], samples + names[1]}));
    }

    void noSampleFolder() {
        QTemporaryDir app;
        ForgetSnapshot();
        auto window = NewWindow(app.path());
        // The record is written as an empty string, not left unset as the default "unset" would
        // show.
        QCOMPARE(ReadSetting(settingkey::kSnapshot, QStringLiteral("unset")), QString());
        ModalWatcher boxes;
        window->PushButton5_Click();
        // With no samples folder, the command still asks its question once but adds nothing.
        QCOMPARE(window->fileList()->RowCount(), 0);
        QCOMPARE(boxes.messages(), QStringList{kSampleQuestion});
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(AppearanceTest)
#include "test_appearance.moc"
