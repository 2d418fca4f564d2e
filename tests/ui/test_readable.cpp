// What a person reads as a run goes on and ends: the bar's caption with a long name, the final
// box with long names and long lists measured against the screen, a kept read-only page named
// in it, and what a screen reader is told about the window, the bar, the list and "...".
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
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
#include <QtEndian>

#include "core/run/runreport.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/captionbar.h"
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

// A three-page file whose page 2 names a next directory beyond the file's end: libtiff's
// message on it names the file.
bool WriteBrokenChain(const QString& path) {
    if (!WriteTiff(path, 3)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    if (bytes.size() < 8 || bytes.left(2) != "II") return false;
    quint32 at = qFromLittleEndian<quint32>(bytes.constData() + 4);
    for (int page = 1; page <= 2; ++page) {
        if (qsizetype(at) + 2 > bytes.size()) return false;
        const quint16 entries = qFromLittleEndian<quint16>(bytes.constData() + at);
        const qsizetype next = qsizetype(at) + 2 + 12 * qsizetype(entries);
        if (next + 4 > bytes.size()) return false;
        if (page == 2) {
            qToLittleEndian<quint32>(quint32(bytes.size() + 4096), bytes.data() + next);
            break;
        }
        at = qFromLittleEndian<quint32>(bytes.constData() + next);
    }
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// Records the descriptions the bar tells a screen reader (the real accessibility bus is read
// by the real-window tests).
struct DescriptionWatch {
    QStringList told;
    QMetaObject::Connection connection;
    void Watch(QProgressBar* bar) {
        QObject::disconnect(connection);
        told.clear();
        connection = QObject::connect(static_cast<CaptionBar*>(bar), &CaptionBar::descriptionTold,
                                      [this](const QString& caption) { told.append(caption); });
    }
    ~DescriptionWatch() { QObject::disconnect(connection); }
};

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
        int shownValue = -1;
        connect(bar, &QProgressBar::valueChanged, window.get(), [&](int value) {
            if (value == 0) return;
            format = bar->format();
            shown = bar->text();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
            description = accessible->text(QAccessible::Description);
            valueText = accessible->text(QAccessible::Value);
            shownValue = accessible->valueInterface()->currentValue().toInt();
        });
        ModalWatcher boxes;
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);

        const QString caption = QStringLiteral("Processing: ") + name;
        QCOMPARE(format, caption);
        QCOMPARE(description, caption);
        QCOMPARE(valueText, caption);
        QCOMPARE(shownValue, 100);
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

    // 150 files that give no pages: every one is named in the final box, as a screen reader
    // reads its text, and the whole text can be copied.
    void finalBoxNamesEveryFile() {
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < 150; ++i) {
            rows << in.filePath(QStringLiteral("bad%1.tif").arg(i));
            QVERIFY(WriteNotTiff(rows.last()));
        }
        auto window = NewWindow();
        window->fileList()->AppendRows(rows);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        ModalWatcher boxes;
        QString read;
        QString copied;
        boxes.Expect([&](QWidget* dialog) {
            auto* view = dialog->findChild<QTextEdit*>(QStringLiteral("FinalText"));
            if (view) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
                if (accessible && accessible->textInterface()) {
                    QAccessibleTextInterface* text = accessible->textInterface();
                    read = text->text(0, text->characterCount());
                }
                view->selectAll();
                view->copy();
                copied = QGuiApplication::clipboard()->text();
            }
            qobject_cast<QMessageBox*>(dialog)->accept();
        });
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 120000);
        QVERIFY(!read.isEmpty());
        for (const QString& row : rows) {
            const QString line = row + QStringLiteral(" (not a TIFF file)");
            QVERIFY2(read.contains(line), qPrintable(row));
            QVERIFY2(copied.contains(line), qPrintable(row));
        }
    }

    // A file's reason reads the same in the window's final box, in the command line's JSON
    // and on its standard error, whole: a damaged later page (libtiff's words, which name the
    // file) and a file that is no TIFF file.
    void oneWordingEverywhere() {
        QTemporaryDir in, out, cliOut;
        const QString broken = in.filePath(QStringLiteral("broken.tif"));
        const QString notTiff = in.filePath(QStringLiteral("photo.tif"));
        QVERIFY(WriteBrokenChain(broken));
        QVERIFY(WriteNotTiff(notTiff));
        auto window = NewWindow();
        window->fileList()->AppendRows({broken, notTiff});
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        ModalWatcher boxes;
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        QTRY_COMPARE(boxes.messages().size(), qsizetype(1));
        const QString box = boxes.messages().first();

        const CliResult cli = RunCli({QStringLiteral("--json"), QStringLiteral("-o"), cliOut.path(),
                                      QStringLiteral("--"), broken, notTiff},
                                     temp_.path());
        QCOMPARE(cli.exitCode, 1);
        for (const QString& line : cli.Lines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value(u"type").toString() != u"file") continue;
            const QString path = object.value(u"input").toString();
            const QString reason = object.value(u"reason").toString();
            QVERIFY2(!reason.isEmpty(), qPrintable(line));
            QVERIFY2(!reason.contains(path), qPrintable(reason));
            // The window: "PATH: K of N pages saved (REASON)" or "PATH (REASON)".
            QVERIFY2(box.contains(path + QStringLiteral(": 2 of 3 pages saved (") + reason +
                                  QStringLiteral(")\n")) ||
                         box.contains(path + QStringLiteral(" (") + reason + u')'),
                     qPrintable(box + QStringLiteral("\n---\n") + reason));
            // Standard error: the same words.
            QVERIFY2(cli.err.contains(reason + QStringLiteral(")\n")) ||
                         cli.err.contains(path + QStringLiteral(": ") + reason + u'\n'),
                     qPrintable(cli.err));
        }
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
        QCOMPARE(
            boxes.messages(),
            QStringList{QStringLiteral("Done.\n\nThese files were split only in part:\n") + input +
                        QStringLiteral(": 2 of 3 pages saved (page 2 not written, a read-only "
                                       "file of that name is kept)\n\nThese pages were not "
                                       "written, so as to keep the read-only files of the "
                                       "same name:\n") +
                        locked});
        QFile file(locked);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept as it was"));
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("scan_3.tiff"))));
    }

    // A caption changed a thousand times at once reaches a screen reader twice: the first
    // change at once, and the last once the pause is over; nothing more follows.
    void descriptionChangesAreThrottled() {
        DescriptionWatch watch;
        auto window = NewWindow();
        QProgressBar* bar = Bar(*window);
        QTest::qWait(2 * CaptionBar::kDescriptionIntervalMs);
        watch.Watch(bar);
        auto* caption = static_cast<CaptionBar*>(bar);
        for (int i = 1; i <= 1000; ++i) {
            caption->SetCaption(QStringLiteral("Processing: "), QStringLiteral("%1.tif").arg(i));
        }
        QCOMPARE(watch.told, QStringList{QStringLiteral("Processing: 1.tif")});
        QTRY_COMPARE(watch.told.size(), 2);
        QCOMPARE(watch.told.last(), QStringLiteral("Processing: 1000.tif"));
        QTest::qWait(3 * CaptionBar::kDescriptionIntervalMs);
        QCOMPARE(watch.told.size(), 2);
    }

    // A run of many small files: the description is told at most once per pause (and once
    // more at the start), and the last told is the caption at rest.
    void descriptionChangesOfALongRun() {
        DescriptionWatch watch;
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < 200; ++i) {
            rows << in.filePath(QStringLiteral("note%1.tif").arg(i));
            QVERIFY(WriteNotTiff(rows.last()));
        }
        auto window = NewWindow();
        window->fileList()->AppendRows(rows);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        QTest::qWait(2 * CaptionBar::kDescriptionIntervalMs);
        watch.Watch(Bar(*window));
        ModalWatcher boxes;
        QElapsedTimer clock;
        clock.start();
        window->PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 120000);
        QTRY_COMPARE(watch.told.value(watch.told.size() - 1), QStringLiteral("Progress Bar"));
        const qint64 elapsed = clock.elapsed();
        // A timer may end a little early; 200 files told one by one would be far more.
        const qint64 most = elapsed / (CaptionBar::kDescriptionIntervalMs * 9 / 10) + 2;
        QVERIFY2(watch.told.size() <= most,
                 qPrintable(QStringLiteral("%1 descriptions told in %2 ms")
                                .arg(watch.told.size())
                                .arg(elapsed)));
        QVERIFY(watch.told.size() >= 2);
    }

    // What a screen reader is told: the window is an application's window, the bar a
    // progress bar whose caption is its description and value text, whose value is the share
    // it shows and which offers nothing to do of its own, the list's usage hint its
    // description.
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
        // The value is the share the bar shows; a screen reader cannot change it.
        QAccessibleValueInterface* value = accessible->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);
        QCOMPARE(value->currentValue().toInt(), 0);
        bar->setValue(40);
        QCOMPARE(value->currentValue().toInt(), 40);
        value->setCurrentValue(90);
        QCOMPARE(bar->value(), 40);
        bar->setValue(0);
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(!actions || actions->actionNames().isEmpty());
        QWidget* list = window->findChild<QWidget*>(QStringLiteral("ListView1"));
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Description),
                 list->toolTip());
    }
};

QTEST_MAIN(ReadableTest)
#include "test_readable.moc"
