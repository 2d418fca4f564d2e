// What a person reads as a run goes on and ends: the bar's caption with a long name, the final
// box with long names and long lists measured against the screen, a kept read-only page named
// in it, and what a screen reader is told about the window, the bar, the list and "...".
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include "core/run/runreport.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

QProgressBar* Bar(Form1& window) {
    return window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
}

// What the final box looked like while it stood.
struct SeenBox {
    QString text;             // the box's text
    QString shown;            // the text its view holds
    QRect frame;              // the box on the screen, with its frame
    QRect available;          // the screen's available area
    bool linesFit = false;    // every laid-out line fits the view's width
    bool insideBox = false;   // the view lies inside the box
    int scrollRange = -1;     // how far the view scrolls; 0: not at all
    bool okHasFocus = false;  // Enter answers the box
};

// Reads the final box as it stands: geometry against its screen, the view that holds the text
// and how each of its laid-out lines fits.
SeenBox ReadBox(QWidget* dialog) {
    SeenBox seen;
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box) return seen;
    seen.text = box->text();
    seen.frame = box->frameGeometry();
    seen.available = box->screen()->availableGeometry();
    auto* view = box->findChild<QTextEdit*>();
    if (!view || !view->isVisible()) return seen;
    seen.shown = view->toPlainText();
    seen.insideBox = box->rect().contains(view->geometry());
    seen.scrollRange = view->verticalScrollBar()->maximum();
    const qreal room = view->viewport()->width();
    seen.linesFit = true;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (line.x() + line.naturalTextWidth() > room) seen.linesFit = false;
        }
    }
    seen.okHasFocus = box->focusWidget() == box->button(QMessageBox::Ok);
    return seen;
}

}  // namespace

class ReadableTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir home_;
    QTemporaryDir appFolder_;
    QTemporaryDir temp_;
    RecordingReporter reporter_;

    std::unique_ptr<Form1> NewWindow() {
        auto window = std::make_unique<Form1>(TestServices(appFolder_.path(), &reporter_));
        window->show();
        window->activateWindow();
        return window;
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("TEMP", QFile::encodeName(temp_.path()));
    }
    void init() { reporter_.faults.clear(); }
    void cleanup() { QCOMPARE(reporter_.Descriptions(), QStringList()); }

    // The caption keeps "Processing: " and the end of the name, with its extension, whatever
    // the name's length; the whole caption stays the bar's format and its description.
    void captionKeepsTheLeadAndTheEndOfTheName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("a short name shows whole") << QStringLiteral("scan.tif") << false;
        QTest::newRow("a long name with blanks")
            << QStringLiteral(
                   "Quarterly report of the northern office with all the letters that "
                   "came with it, scanned 2024-03-31.tif")
            << true;
        QTest::newRow("a long name without blanks")
            << QStringLiteral("Scan_") + QString(150, u'x') + QStringLiteral("_final-page-set.tif")
            << true;
        QTest::newRow("a name holding %p and %v shows them as they are")
            << QStringLiteral("100%p of %v.tif") << false;
    }
    void captionKeepsTheLeadAndTheEndOfTheName() {
        QFETCH(QString, name);
        QFETCH(bool, shortened);
        QTemporaryDir in, out;
        const QString input = in.filePath(name);
        QVERIFY(WriteTiff(input, 1));
        auto window = NewWindow();
        window->fileList()->Append(input);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        QProgressBar* bar = Bar(*window);
        QString format, shown, description, valueText;
        connect(bar, &QProgressBar::valueChanged, window.get(), [&](int value) {
            if (value == 0) return;
            format = bar->format();
            shown = bar->text();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
            description = accessible->text(QAccessible::Description);
            valueText = accessible->text(QAccessible::Value);
        });
        ModalWatcher boxes;
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);

        const QString caption = QStringLiteral("Processing: ") + name;
        QCOMPARE(format, caption);
        QCOMPARE(description, caption);
        QCOMPARE(valueText, caption);
        QVERIFY2(shown.startsWith(QStringLiteral("Processing: ")), qPrintable(shown));
        QVERIFY2(shown.endsWith(name.right(12)), qPrintable(shown));
        QCOMPARE(shown != caption, shortened);
        // What is drawn fits the bar.
        QVERIFY2(QFontMetrics(bar->font()).horizontalAdvance(shown) <= bar->contentsRect().width(),
                 qPrintable(shown));
        QCOMPARE(bar->text(), QStringLiteral("Progress Bar"));
        QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Description),
                 QStringLiteral("Progress Bar"));
    }

    // Long names wrap at any character and a long list scrolls inside the box; the box stays
    // within the screen, its text whole and in order, and Enter answers it.
    void finalBoxFitsTheScreen_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("one long name without blanks") << 1 << false;
        QTest::newRow("twenty long names and more") << 24 << true;
    }
    void finalBoxFitsTheScreen() {
        QFETCH(int, files);
        QFETCH(bool, scrolls);
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < files; ++i) {
            rows << in.filePath(QStringLiteral("%1_").arg(i) + QString(180, u'n') +
                                QStringLiteral("_end%1.tif").arg(i));
            QVERIFY(WriteNotTiff(rows.last()));
        }
        auto window = NewWindow();
        window->fileList()->AppendRows(rows);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        ModalWatcher boxes;
        SeenBox seen;
        boxes.Expect([&](QWidget* dialog) {
            seen = ReadBox(dialog);
            qobject_cast<QMessageBox*>(dialog)->accept();
        });
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);

        SplitSummary expected;
        expected.files = files;
        for (const QString& row : rows) {
            expected.withoutPages.append(row + QStringLiteral(" (not a TIFF file)"));
        }
        QCOMPARE(seen.text, DoneMessage(expected));
        QCOMPARE(seen.shown, seen.text);
        QVERIFY(seen.shown.contains(rows.first()));
        QVERIFY2(seen.available.contains(seen.frame),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4 on a screen of %5x%6")
                                .arg(seen.frame.x())
                                .arg(seen.frame.y())
                                .arg(seen.frame.width())
                                .arg(seen.frame.height())
                                .arg(seen.available.width())
                                .arg(seen.available.height())));
        QVERIFY(seen.insideBox);
        QVERIFY(seen.linesFit);
        QCOMPARE(seen.scrollRange > 0, scrolls);
        QVERIFY(seen.okHasFocus);
    }

    // A read-only file of a page's name is kept, and the final box names it.
    void keptReadOnlyPageIsNamed() {
        QTemporaryDir in, out;
        const QString input = in.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(input, 3));
        const QString locked = out.filePath(QStringLiteral("scan_2.tiff"));
        {
            QFile file(locked);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept as it was");
        }
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
        auto window = NewWindow();
        window->fileList()->Append(input);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        ModalWatcher boxes;
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        QCOMPARE(boxes.messages(),
                 QStringList{QStringLiteral("Done.\n\nThese pages were not written, so as to keep "
                                            "the read-only files of the same name:\n") +
                             locked});
        QFile file(locked);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept as it was"));
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("scan_3.tiff"))));
    }

    // What a screen reader is told: the window is an application's window, the bar a
    // progress bar whose caption is its description and value text and which offers nothing
    // to do, the list's usage hint its description.
    void screenReaderParts() {
        auto window = NewWindow();
        QAccessibleInterface* main = QAccessible::queryAccessibleInterface(window.get());
        QCOMPARE(main->role(), QAccessible::Window);
        QProgressBar* bar = Bar(*window);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Progress Bar"));
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("Progress Bar"));
        QVERIFY(accessible->state().readOnly);
        // No value to set, so no "increase" or "decrease" for a screen reader to offer.
        QVERIFY(!accessible->valueInterface());
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(!actions || actions->actionNames().isEmpty());
        QWidget* list = window->findChild<QWidget*>(QStringLiteral("ListView1"));
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Description),
                 list->toolTip());
    }
};

QTEST_MAIN(ReadableTest)
#include "test_readable.moc"
