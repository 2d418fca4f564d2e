// The "Check Pages" view driven for real: opened from the window by keyboard and by the
// list's context menu over a stack written through libtiff (pages with ink, blank pages), the
// roles the run would use shown on each thumbnail and read by a screen reader, roles changed
// with the mouse and the keyboard, and a real run whose output folder, read back with libtiff,
// holds the documents the reviewed roles make. The thumbnails held stay within their cap.
#include <tiffio.h>

#include <QAccessible>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "support/barcodepages.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/window.h"
#include "ui/checkpages.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

using namespace folioshear;
using namespace folioshear::test;
using detect::PageRole;

namespace {

// A page of the stack: ink in its middle, or blank. Every page carries its number as the
// grey level of its top-left pixel, inside the margin where no ink is looked for, so that
// the page can be told wherever it lands.
struct StackPage {
    bool ink = true;
};

constexpr int kWidth = 300;   // 3 inches at 100 dpi
constexpr int kHeight = 400;  // 4 inches

bool WriteStack(const QString& path, const std::vector<StackPage>& pages, int width = kWidth,
                int height = kHeight) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) return false;
    const auto close = qScopeGuard([&] { TIFFClose(tiff); });
    std::vector<uint8_t> row(size_t(width), 255);
    for (size_t index = 0; index < pages.size(); ++index) {
        const int number = int(index) + 1;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 100.0);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 100.0);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(index), uint16_t(pages.size()));
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), uint8_t(255));
            if (y == 0) row[0] = uint8_t(number);
            // Ink: a block of a third of the page in its middle.
            if (pages[index].ink && y >= height / 3 && y < 2 * height / 3)
                std::fill(row.begin() + width / 3, row.begin() + 2 * width / 3, uint8_t(20));
            if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) return false;
        }
        if (!TIFFWriteDirectory(tiff)) return false;
    }
    return true;
}

// The input pages a written file holds, in order, read with libtiff from the top-left pixel
// of each of its pages; empty when it cannot be read.
std::vector<int> PagesOf(const QString& path) {
    std::vector<int> pages;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) return pages;
    const auto close = qScopeGuard([&] { TIFFClose(tiff); });
    do {
        uint32_t width = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tiff)));
        if (width == 0 || row.empty() || TIFFReadScanline(tiff, row.data(), 0, 0) < 0) return {};
        pages.push_back(row[0]);
    } while (TIFFReadDirectory(tiff));
    return pages;
}

// Every file of the output folder (not its folders), as its input pages, "1,2|4" for two
// documents of pages 1 and 2 and of page 4, in the order of their first pages.
QString DocumentsIn(const QString& folder) {
    std::vector<std::vector<int>> documents;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        documents.push_back(PagesOf(folder + u'/' + name));
    std::sort(documents.begin(), documents.end());
    QStringList words;
    for (const std::vector<int>& document : documents) {
        QStringList pages;
        for (int page : document) pages << QString::number(page);
        words << pages.join(u',');
    }
    return words.join(u'|');
}

void Type(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window.windowHandle(), key, modifiers);
}

QListWidget* PagesView(QWidget& dialog) {
    return dialog.findChild<QListWidget*>(QStringLiteral("Pages"));
}

// What a screen reader reads of each thumbnail: its name and its description.
QStringList ReadOut(QListWidget* view, QAccessible::Text text) {
    QStringList read;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        if (child && child->role() == QAccessible::ListItem) read << child->text(text);
    }
    return read;
}

}  // namespace

class CheckPagesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir home_;
    QTemporaryDir appFolder_;
    QTemporaryDir temp_;
    RecordingReporter reporter_;

    QString SettingsFile() const {
        return home_.path() + QStringLiteral("/config/Quorvane/Folioshear.ini");
    }
    // The split options the next window starts with, as the settings hold them.
    void StoreChoices(const QString& splitAt, const QString& blankPages) {
        QSettings file(SettingsFile(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Folioshear/SplitAt"), splitAt);
        file.setValue(QStringLiteral("Folioshear/SplitBlankPages"), blankPages);
    }
    std::unique_ptr<Form1> NewWindow() {
        auto window = std::make_unique<Form1>(TestServices(appFolder_.path(), &reporter_));
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        return window;
    }

    // Opens the view with `open`, waits for its roles and thumbnails, and hands it to
    // `drive`; a view `drive` leaves open is cancelled. False when no view came.
    static bool WithView(const std::function<void()>& open,
                         const std::function<void(CheckPagesDialog&)>& drive) {
        ModalWatcher watcher;
        bool came = false;
        watcher.Expect([&](QWidget* modal) {
            auto* view = qobject_cast<CheckPagesDialog*>(modal);
            const auto close = qScopeGuard([&] {
                if (modal->isVisible()) qobject_cast<QDialog*>(modal)->reject();
            });
            if (!view) return;
            came = true;
            QVERIFY(QTest::qWaitForWindowActive(view));
            QTRY_VERIFY_WITH_TIMEOUT(!view->finding() && !view->drawing(), 60000);
            drive(*view);
        });
        open();
        return QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }) && came;
    }
    static bool WithView(Form1& window, const std::function<void(CheckPagesDialog&)>& drive) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        return WithView([&] { Type(window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier); },
                        drive);
    }

    // Selects the thumbnail of a page with a mouse click.
    static void ClickPage(CheckPagesDialog& view, int page) {
        QListWidget* list = PagesView(view);
        QListWidgetItem* item = list->item(page - 1);
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("TEMP", QFile::encodeName(temp_.path()));
    }
    void init() {
        reporter_.faults.clear();
        QFile::remove(SettingsFile());
    }
    void cleanup() { QCOMPARE(reporter_.Descriptions(), QStringList()); }

    // The view comes for the list's current file by its shortcut and by the list's context
    // menu; every page is shown with the role the run would give it, which a screen reader
    // reads as the thumbnail's name, page number first.
    void showsTheRolesTheRunWouldUse_data() {
        QTest::addColumn<QString>("splitAt");
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<QStringList>("names");
        const QStringList atBlank = {QStringLiteral("Page 1: page"),
                                     QStringLiteral("Page 2: separator"),
                                     QStringLiteral("Page 3: page"), QStringLiteral("Page 4: page"),
                                     QStringLiteral("Page 5: separator")};
        const QStringList blankKept = {
            QStringLiteral("Page 1: page"), QStringLiteral("Page 2: blank page"),
            QStringLiteral("Page 3: page"), QStringLiteral("Page 4: page"),
            QStringLiteral("Page 5: blank page")};
        QTest::newRow("documents at blank pages, by Ctrl+Shift+P") << "blank" << false << atBlank;
        QTest::newRow("documents at blank pages, from the list's context menu")
            << "blank" << true << atBlank;
        QTest::newRow("single pages, blank pages named") << "page" << false << blankKept;
    }
    void showsTheRolesTheRunWouldUse() {
        QFETCH(QString, splitAt);
        QFETCH(bool, fromMenu);
        QFETCH(QStringList, names);
        QTemporaryDir in;
        const QString other = in.filePath(QStringLiteral("other.tif"));
        const QString stack = in.filePath(QStringLiteral("stack.tif"));
        QVERIFY(WriteStack(other, {{true}}));
        QVERIFY(WriteStack(stack, {{true}, {false}, {true}, {true}, {false}}));
        StoreChoices(splitAt, QStringLiteral("list"));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->AppendRows({other, stack});
        FileListView* list = window->listView();
        list->setCurrentIndex(window->fileList()->index(1, 0));
        QStringList read, described;
        int shown = 0;
        QString title;
        const auto drive = [&](CheckPagesDialog& view) {
            title = view.windowTitle();
            read = ReadOut(PagesView(view), QAccessible::Name);
            described = ReadOut(PagesView(view), QAccessible::Description);
            shown = PagesView(view)->count();
        };
        if (fromMenu) {
            QTimer poll;
            poll.setInterval(10);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu) return;
                poll.stop();
                for (QAction* action : menu->actions()) {
                    if (action->text() != QStringLiteral("Check &Pages...")) continue;
                    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                                      menu->actionGeometry(action).center());
                    return;
                }
                menu->close();
            });
            poll.start();
            const QPoint at = list->visualRect(list->currentIndex()).center();
            QVERIFY(WithView(
                [&] {
                    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                                      list->viewport()->mapTo(window.get(), at));
                },
                drive));
        } else {
            QVERIFY(WithView(*window, drive));
        }
        QCOMPARE(title, QStringLiteral("Check Pages of stack.tif"));
        QCOMPARE(shown, 5);
        QCOMPARE(read, names);
        // Why a page has its role: a blank separator says so.
        if (splitAt == QStringLiteral("blank")) {
            QVERIFY2(described.value(1).contains(QStringLiteral("blank")),
                     qPrintable(described.join(u'/')));
        }
        // Cancelled: nothing reviewed.
        QVERIFY(window->reviewedRoles().empty());
    }

    // A separator sheet that carries its code, drawn by zxing-cpp's writer: the view marks
    // it as the separator and a screen reader hears the code's text.
    void barcodeSeparatorIsShownWithItsCode() {
        QTemporaryDir in;
        const QString stack = in.filePath(QStringLiteral("batch.tif"));
        std::vector<Sheet> sheets;
        for (int i = 0; i < 3; ++i) sheets.push_back(PaperSheet());
        DrawText(sheets[0], 12);
        QVERIFY(DrawCode(sheets[1], "Code39", "PATCHT", 200, 300, 420, 160));
        DrawText(sheets[2], 12);
        QVERIFY(WriteSheets(stack, sheets));
        StoreChoices(QStringLiteral("barcode"), QStringLiteral("keep"));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(stack);
        QStringList read, described;
        QVERIFY(WithView(*window, [&](CheckPagesDialog& view) {
            read = ReadOut(PagesView(view), QAccessible::Name);
            described = ReadOut(PagesView(view), QAccessible::Description);
        }));
        QCOMPARE(read,
                 (QStringList{QStringLiteral("Page 1: page"), QStringLiteral("Page 2: separator"),
                              QStringLiteral("Page 3: page")}));
        QVERIFY2(described.value(1).contains(QStringLiteral("PATCHT")),
                 qPrintable(described.value(1)));
    }

    // Roles changed in the view, by the mouse and by the keyboard, and a real run: the output
    // folder, read back with libtiff, holds the documents the reviewed roles make.
    void reviewedRolesReachTheRun_data() {
        QTest::addColumn<int>("page");  // 0: nothing changed
        QTest::addColumn<QString>("mark");
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<QString>("documents");
        QTest::newRow("as found") << 0 << "" << false << "1|3,4|6";
        QTest::newRow("a page marked as a separator, by the mouse")
            << 4 << "MarkSeparator" << false << "1|3|6";
        QTest::newRow("a page marked as a separator, by the keyboard")
            << 4 << "MarkSeparator" << true << "1|3|6";
        QTest::newRow("a blank separator marked as a page")
            << 5 << "MarkPage" << false << "1|3,4,5,6";
        QTest::newRow("a blank separator marked as a blank page, kept")
            << 2 << "MarkBlank" << true << "1,2,3,4|6";
    }
    void reviewedRolesReachTheRun() {
        QFETCH(int, page);
        QFETCH(QString, mark);
        QFETCH(bool, byKeyboard);
        QFETCH(QString, documents);
        QTemporaryDir in, out;
        const QString stack = in.filePath(QStringLiteral("stack.tif"));
        QVERIFY(WriteStack(stack, {{true}, {false}, {true}, {true}, {false}, {true}}));
        StoreChoices(QStringLiteral("blank"), QStringLiteral("keep"));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(stack);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        QString readAfter;
        QVERIFY(WithView(*window, [&](CheckPagesDialog& view) {
            if (page > 0) {
                ClickPage(view, page);
                if (byKeyboard) {
                    const Qt::Key key = mark == QStringLiteral("MarkSeparator") ? Qt::Key_S
                                        : mark == QStringLiteral("MarkBlank")   ? Qt::Key_B
                                                                                : Qt::Key_P;
                    Type(view, key, Qt::AltModifier);
                } else {
                    QTest::mouseClick(view.findChild<QPushButton*>(mark), Qt::LeftButton);
                }
                // A button's mnemonic clicks it a moment later.
                QTRY_VERIFY(view.roles() != view.foundRoles());
                readAfter = ReadOut(PagesView(view), QAccessible::Name).value(page - 1);
            }
            QTest::mouseClick(view.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        }));
        if (page > 0) {
            const QString role =
                mark == QStringLiteral("MarkSeparator") ? QStringLiteral("separator")
                : mark == QStringLiteral("MarkBlank")   ? QStringLiteral("blank page")
                                                        : QStringLiteral("page");
            QTRY_COMPARE(readAfter, QStringLiteral("Page %1: %2").arg(page).arg(role));
            QCOMPARE(window->reviewedRoles().count(stack), size_t(1));
        } else {
            // Roles as found are no review: the run finds them itself.
            QVERIFY(window->reviewedRoles().empty());
        }
        // The bar below "Start Splitting" says which file's pages were checked, and so does
        // the final message.
        const QString bar =
            window->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->format();
        const QString checked = QStringLiteral("pages checked in stack.tif");
        QCOMPARE(bar.contains(checked), page > 0);
        ModalWatcher boxes;
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("PushButton2")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        QTRY_COMPARE(boxes.messages().size(), 1);
        QCOMPARE(boxes.messages().value(0).contains(checked), page > 0);
        QCOMPARE(DocumentsIn(out.path()), documents);
    }

    // A checked file taken off the list: the bar no longer names it and the run does not take
    // its roles; listed again, its check holds again.
    void checkedFileTakenOffTheList() {
        QTemporaryDir in, out;
        const QString stack = in.filePath(QStringLiteral("stack.tif"));
        const QString other = in.filePath(QStringLiteral("other.tif"));
        QVERIFY(WriteStack(stack, {{true}, {false}, {true}, {true}}));
        QVERIFY(WriteStack(other, {{true}, {false}, {true}}));
        StoreChoices(QStringLiteral("blank"), QStringLiteral("keep"));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(stack);
        QVERIFY(WithView(*window, [&](CheckPagesDialog& view) {
            ClickPage(view, 2);
            QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("MarkPage")),
                              Qt::LeftButton);
            QTest::mouseClick(view.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        }));
        auto* bar = window->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        const QString checked = QStringLiteral("pages checked in stack.tif");
        QVERIFY2(bar->format().contains(checked), qPrintable(bar->format()));
        window->fileList()->Remove(1);
        QVERIFY2(!bar->format().contains(checked), qPrintable(bar->format()));
        window->fileList()->AppendRows({other, stack});
        QVERIFY2(bar->format().contains(checked), qPrintable(bar->format()));
        window->fileList()->Remove(2);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        ModalWatcher boxes;
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("PushButton2")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        // The other file is cut at its blank page as found; the check was of stack.tif only.
        QCOMPARE(DocumentsIn(out.path()), QStringLiteral("1|3"));
        QVERIFY(!boxes.messages().value(0).contains(checked));
    }

    // A stack longer than the thumbnails the view holds: the first pages have their pictures,
    // the later ones none, and a screen reader is told why; every page is listed with its role.
    void thumbnailsStayWithinTheirCap() {
        QTemporaryDir in;
        const QString stack = in.filePath(QStringLiteral("long.tif"));
        const int count = CheckPagesDialog::kMostThumbnails + 3;
        QVERIFY(WriteStack(stack, std::vector<StackPage>(size_t(count)), 40, 40));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(stack);
        int held = -1, listed = 0;
        bool firstDrawn = false, lastDrawn = true;
        QString lastSaid;
        QVERIFY(WithView(*window, [&](CheckPagesDialog& view) {
            held = view.thumbnailsHeld();
            QListWidget* list = PagesView(view);
            listed = list->count();
            firstDrawn = !list->item(0)->icon().isNull();
            lastDrawn = !list->item(count - 1)->icon().isNull();
            lastSaid = ReadOut(list, QAccessible::Description).value(count - 1);
        }));
        QCOMPARE(listed, count);
        QCOMPARE(held, int(CheckPagesDialog::kMostThumbnails));
        QVERIFY(firstDrawn);
        QVERIFY(!lastDrawn);
        QVERIFY2(lastSaid.contains(QStringLiteral("no picture")), qPrintable(lastSaid));
    }

    // The view closed while its pages are still being looked at: it goes, the worker stops,
    // nothing it found later reaches the window, and a view opened again finds every page.
    void closedWhileLooking() {
        QTemporaryDir in;
        const QString stack = in.filePath(QStringLiteral("long.tif"));
        const int count = 1500;
        std::vector<StackPage> pages(static_cast<size_t>(count));
        pages[1].ink = false;
        QVERIFY(WriteStack(stack, pages, 200, 260));
        StoreChoices(QStringLiteral("blank"), QStringLiteral("keep"));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(stack);
        bool wasLooking = false;
        ModalWatcher watcher;
        watcher.Expect([&](QWidget* modal) {
            auto* view = qobject_cast<CheckPagesDialog*>(modal);
            QVERIFY(view);
            wasLooking = view->finding() || view->drawing();
            view->reject();
        });
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        Type(*window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!QApplication::activeModalWidget() && wasLooking);
        QVERIFY(window->reviewedRoles().empty());
        int listed = 0;
        PageRole second = PageRole::Page;
        QVERIFY(WithView(*window, [&](CheckPagesDialog& view) {
            listed = PagesView(view)->count();
            second = view.roles().at(1);
        }));
        QCOMPARE(listed, count);
        QCOMPARE(second, PageRole::Separator);
    }

    // A listed file that is no TIFF file: the view says so and lists no page; an empty list
    // has nothing to check.
    void aFileThatCannotBeRead() {
        QTemporaryDir in;
        const QString notTiff = in.filePath(QStringLiteral("notes.tif"));
        {
            QFile file(notTiff);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("these are notes, not a picture");
        }
        auto window = NewWindow();
        QVERIFY(window);
        ModalWatcher boxes;
        Type(*window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(boxes.messages(), QStringList{QStringLiteral("No files added.")});
        window->fileList()->Append(notTiff);
        QString status;
        int listed = -1;
        QVERIFY(WithView(*window, [&](CheckPagesDialog& view) {
            status = view.findChild<QLabel*>(QStringLiteral("Status"))->text();
            listed = PagesView(view)->count();
            QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("MarkSeparator"))->isEnabled());
        }));
        QCOMPARE(listed, 0);
        QVERIFY2(status.startsWith(QStringLiteral("The pages cannot be read")), qPrintable(status));
    }
};

QTEST_MAIN(CheckPagesTest)
#include "test_checkpages.moc"
