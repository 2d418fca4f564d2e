// The "Split options" dialog driven for real: opened by keyboard and by mouse from the main
// window, every choice changed, the live example read from a real first listed file, the
// defaults put back, refused choices shown and never taken, the choices kept in the settings
// file and read at the next start, the bar that shows them below "Start Splitting" and what a
// screen reader reads of it, the controls of the window where they were, and a real run whose
// final message names the choices.
#include <unistd.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "core/fs/paths.h"
#include "core/plan/documentoptions.h"
#include "core/run/runreport.h"
#include "core/settings.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/captionbar.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"
#include "ui/splitoptions.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

using Drive = std::function<void(SplitOptionsDialog&)>;

QProgressBar* Bar(Form1& window) {
    return window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
}

QLineEdit* Field(QWidget& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QLatin1String(name));
}

// The middle of a control of the window, in the window's own coordinates.
QPoint CentreOf(QWidget& window, const QString& name) {
    QWidget* control = window.findChild<QWidget*>(name);
    return control->mapTo(&window, control->rect().center());
}

QString ExampleShown(QWidget& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("Example"))->text();
}

QLabel* ProblemLabel(QWidget& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("Problem"));
}

QPushButton* DialogButton(QWidget& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>()->button(which);
}

// Keys typed into a window as the desktop delivers them: to its focused control, through its
// shortcuts.
void Type(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window.windowHandle(), key, modifiers);
}
void TypeText(QWidget& window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window.windowHandle(), c.toLatin1());
}

// The settings file the program writes, read as text (QSettings would answer from what this
// process holds in memory): the value of each split key, unquoted; null when it is absent.
struct StoredKeys {
    QVariant pages, perFile, pattern;
};
StoredKeys ReadStoredKeys(const QString& home) {
    StoredKeys keys;
    QFile file(home + QStringLiteral("/config/Quorvane/Folioshear.ini"));
    if (!file.open(QIODevice::ReadOnly)) return keys;
    bool inSection = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[')) inSection = line == QStringLiteral("[Folioshear]");
        const qsizetype equals = line.indexOf(u'=');
        if (!inSection || equals < 0) continue;
        QString value = line.mid(equals + 1);
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        const QString key = line.left(equals);
        if (key == QStringLiteral("SplitPages")) keys.pages = value;
        if (key == QStringLiteral("SplitPagesPerFile")) keys.perFile = value;
        if (key == QStringLiteral("SplitNamePattern")) keys.pattern = value;
    }
    return keys;
}

// The value of one key of the settings file, read as text; null when it is absent.
QVariant StoredValue(const QString& home, const QString& wanted) {
    QFile file(home + QStringLiteral("/config/Quorvane/Folioshear.ini"));
    if (!file.open(QIODevice::ReadOnly)) return QVariant();
    bool inSection = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[')) inSection = line == QStringLiteral("[Folioshear]");
        const qsizetype equals = line.indexOf(u'=');
        if (!inSection || equals < 0 || line.left(equals) != wanted) continue;
        QString value = line.mid(equals + 1);
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QVariant();
}

// The keys of every split choice, as the settings file names them.
const char* const kSplitKeys[] = {
    "SplitPages",         "SplitPagesPerFile", "SplitNamePattern",    "SplitAt",
    "SplitBarcodeText",   "SplitBarcodeRegex", "SplitSeparatorPages", "SplitDuplex",
    "SplitBlankMargin",   "SplitBlankWhite",   "SplitBlankInk",       "SplitBlankPages",
    "SplitBarcodeFormats"};

// The check boxes of the barcode formats, in the dialog's order, with the key of each one's
// mnemonic.
struct FormatBox {
    const char* name;
    Qt::Key key;
};
constexpr FormatBox kFormatBoxes[] = {{"FormatCode39", Qt::Key_9},
                                      {"FormatCode128", Qt::Key_8},
                                      {"FormatQR", Qt::Key_Q},
                                      {"FormatDataMatrix", Qt::Key_X}};

}  // namespace

class SplitOptionsTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir home_;
    QTemporaryDir appFolder_;
    QTemporaryDir temp_;
    RecordingReporter reporter_;

    QString SettingsFile() const {
        return home_.path() + QStringLiteral("/config/Quorvane/Folioshear.ini");
    }
    void ForgetSplitOptions() {
        QSettings file(SettingsFile(), QSettings::IniFormat);
        for (const char* key : kSplitKeys) {
            file.remove(QStringLiteral("Folioshear/") + QLatin1String(key));
        }
    }
    std::unique_ptr<Form1> NewWindow() {
        auto window = std::make_unique<Form1>(TestServices(appFolder_.path(), &reporter_));
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        return window;
    }

    // Opens the dialog with `open` and hands it to `drive`; a dialog `drive` leaves open is
    // cancelled. False when no dialog came.
    static bool WithDialog(const std::function<void()>& open, const Drive& drive) {
        ModalWatcher watcher;
        bool came = false;
        watcher.Expect([&](QWidget* modal) {
            auto* dialog = qobject_cast<SplitOptionsDialog*>(modal);
            const auto close = qScopeGuard([&] {
                if (modal->isVisible()) qobject_cast<QDialog*>(modal)->reject();
            });
            if (!dialog) return;
            came = true;
            // Keys and focus go to the dialog once it is the active window.
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTRY_VERIFY(!dialog->counting());
            drive(*dialog);
        });
        open();
        return QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }) && came;
    }
    // The dialog opened by its shortcut.
    static bool WithDialog(Form1& window, const Drive& drive) {
        // The window has the keyboard again once an earlier dialog has gone.
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        return WithDialog([&] { Type(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier); },
                          drive);
    }
    // Chooses through the dialog, by keyboard, and takes the choice with Enter.
    static bool Choose(Form1& window, const plan::DocumentOptions& options) {
        return WithDialog(window, [&](SplitOptionsDialog& dialog) {
            Field(dialog, "Pages")->setText(options.pages);
            Field(dialog, "NamePattern")->setText(options.namePattern);
            auto* all = dialog.findChild<QCheckBox*>(QStringLiteral("AllInOneFile"));
            all->setChecked(options.pagesPerFile == 0);
            if (options.pagesPerFile > 0) {
                dialog.findChild<QSpinBox*>(QStringLiteral("PagesPerFile"))
                    ->setValue(options.pagesPerFile);
            }
            Type(dialog, Qt::Key_Return);
        });
    }

    // The window's context menu, opened with `open`, and its entry chosen by the mouse.
    static void ChooseFromMenu(const std::function<void()>& open, const QString& entry,
                               bool* shown = nullptr) {
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            poll.stop();
            for (QAction* action : menu->actions()) {
                if (action->text() != entry) continue;
                if (shown) *shown = action->isEnabled();
                if (!action->isEnabled()) break;
                QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                                  menu->actionGeometry(action).center());
                return;
            }
            menu->close();
        });
        poll.start();
        open();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("TEMP", QFile::encodeName(temp_.path()));
    }
    void init() {
        reporter_.faults.clear();
        ForgetSplitOptions();
    }
    void cleanup() { QCOMPARE(reporter_.Descriptions(), QStringList()); }

    // The dialog comes by the keyboard (its shortcut, or the Menu key on a focused button and
    // the entry chosen by keys) and by the mouse (a right click on a button or on the bar, and
    // the entry clicked); Cancel takes nothing.
    void opensByKeyboardAndByMouse_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Ctrl+Shift+O") << QStringLiteral("shortcut");
        QTest::newRow("Menu key on the focused Start Splitting, Down, Enter")
            << QStringLiteral("menu key");
        QTest::newRow("right click on Start Splitting") << QStringLiteral("PushButton2");
        QTest::newRow("right click on the bar") << QStringLiteral("ProgressBar1");
        QTest::newRow("right click on the list") << QStringLiteral("ListView1");
        QTest::newRow("right click on the window's margin") << QStringLiteral("margin");
    }
    void opensByKeyboardAndByMouse() {
        QFETCH(QString, way);
        auto window = NewWindow();
        QVERIFY(window);
        const auto open = [&] {
            if (way == QStringLiteral("shortcut")) {
                Type(*window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
            } else if (way == QStringLiteral("menu key")) {
                window->findChild<QWidget*>(QStringLiteral("PushButton2"))
                    ->setFocus(Qt::TabFocusReason);
                QTimer poll;
                poll.setInterval(10);
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    QWidget* menu = QApplication::activePopupWidget();
                    if (!menu) return;
                    poll.stop();
                    // The first entry is the dialog's.
                    Type(*menu, Qt::Key_Down);
                    Type(*menu, Qt::Key_Return);
                });
                poll.start();
                Type(*window, Qt::Key_Menu);
            } else {
                const QPoint at = way == QStringLiteral("margin")
                                      ? QPoint(3, 200)
                                      : CentreOf(*window, QStringLiteral("%1").arg(way));
                ChooseFromMenu(
                    [&] { QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, at); },
                    QStringLiteral("Split &Options..."));
            }
        };
        QString title, name;
        const bool came = WithDialog(open, [&](SplitOptionsDialog& dialog) {
            title = dialog.windowTitle();
            name = QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Name);
            Field(dialog, "Pages")->setText(QStringLiteral("2"));
            QTest::mouseClick(DialogButton(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QVERIFY(came);
        QCOMPARE(title, QStringLiteral("Split Options"));
        QCOMPARE(name, QStringLiteral("Split Options"));
        QVERIFY(window->splitOptions().isDefault());
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
        QCOMPARE(ReadStoredKeys(home_.path()).pages, QVariant());
    }

    // Every choice, typed by keyboard (the fields reached by their mnemonics, Enter for OK):
    // taken by the window, named on the bar, written under its key and read back by the next
    // window, whose dialog shows it again.
    void everyChoiceIsTakenStoredAndReadBack_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("perFile");  // 0: "All in one file"
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("storedPerFile");
        QTest::addColumn<QString>("shownText");  // a text the bar's line must hold
        QTest::newRow("pages only") << "1-3,last" << 1 << ""
                                    << "1"
                                    << "1-3,last";
        QTest::newRow("ten pages a file") << "" << 10 << ""
                                          << "10"
                                          << "10";
        QTest::newRow("all in one file") << "odd" << 0 << ""
                                         << "all"
                                         << "odd";
        QTest::newRow("a name pattern") << "" << 1 << "{base}_{page:3}"
                                        << "1"
                                        << "{base}_{page:3}";
        QTest::newRow("all three, with folders") << "5-2" << 2 << "out/{base}-{first}-{last}"
                                                 << "2"
                                                 << "out/{base}-{first}-{last}";
    }
    void everyChoiceIsTakenStoredAndReadBack() {
        QFETCH(QString, pages);
        QFETCH(int, perFile);
        QFETCH(QString, pattern);
        QFETCH(QString, storedPerFile);
        QFETCH(QString, shownText);
        auto window = NewWindow();
        QVERIFY(window);
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            Type(dialog, Qt::Key_P, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), Field(dialog, "Pages"));
            TypeText(dialog, pages);
            if (perFile == 0) {
                Type(dialog, Qt::Key_A, Qt::AltModifier);
                QTRY_VERIFY(
                    dialog.findChild<QCheckBox*>(QStringLiteral("AllInOneFile"))->isChecked());
            } else if (perFile != 1) {
                Type(dialog, Qt::Key_F, Qt::AltModifier);
                QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("PagesPerFile"));
                Type(dialog, Qt::Key_A, Qt::ControlModifier);
                TypeText(dialog, QString::number(perFile));
            }
            Type(dialog, Qt::Key_N, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), Field(dialog, "NamePattern"));
            TypeText(dialog, pattern);
            Type(dialog, Qt::Key_Return);
        }));
        plan::DocumentOptions expected;
        expected.pages = pages;
        expected.pagesPerFile = perFile;
        expected.namePattern = pattern;
        QCOMPARE(window->splitOptions(), expected);
        const QString line =
            QStringLiteral("Split options: ") + plan::DescribeDocumentOptions(expected);
        QCOMPARE(Bar(*window)->format(), line);
        QVERIFY2(line.contains(shownText), qPrintable(line));
        const StoredKeys stored = ReadStoredKeys(home_.path());
        QCOMPARE(stored.pages.toString(), pages);
        QCOMPARE(stored.perFile.toString(), storedPerFile);
        QCOMPARE(stored.pattern.toString(), pattern);

        // The next start shows them, on the bar and in the dialog's fields.
        window.reset();
        auto again = NewWindow();
        QVERIFY(again);
        QCOMPARE(again->splitOptions(), expected);
        QCOMPARE(Bar(*again)->format(), line);
        QVERIFY(WithDialog(*again, [&](SplitOptionsDialog& dialog) {
            QCOMPARE(Field(dialog, "Pages")->text(), pages);
            QCOMPARE(Field(dialog, "NamePattern")->text(), pattern);
            QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("AllInOneFile"))->isChecked(),
                     perFile == 0);
            if (perFile > 0) {
                QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("PagesPerFile"))->value(),
                         perFile);
            }
        }));
        QCOMPARE(again->splitOptions(), expected);
    }

    // Where documents start, the separator sheets and the blank pages, chosen by keyboard (the
    // fields reached by their mnemonics, the lists stepped with the arrow keys, Enter for OK):
    // taken by the window, named on the bar, each written under its own key in the command
    // line's words and read back by the next window, whose dialog shows them again.
    void separatorAndBlankChoicesAreTakenStoredAndReadBack_data() {
        QTest::addColumn<int>("splitInto");  // the entry of "Split into"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("regex");
        QTest::addColumn<int>("separator");  // the entry of "Separator pages"
        QTest::addColumn<bool>("duplex");
        QTest::addColumn<QString>("margin");  // typed; empty: left as it is
        QTest::addColumn<QString>("white");
        QTest::addColumn<QString>("ink");
        QTest::addColumn<int>("blankPages");       // the entry of "Blank pages"
        QTest::addColumn<QString>("storedWords");  // SplitAt, SplitSeparatorPages, SplitBlankPages
        QTest::newRow("separator sheets, the usual text") << 2 << ""
                                                          << "" << 0 << false << ""
                                                          << ""
                                                          << "" << 0 << "barcode,drop,keep";
        QTest::newRow("a text of its own, opening the next document, both sides scanned")
            << 2 << "SEPARATOR"
            << "" << 1 << true << ""
            << ""
            << "" << 0 << "barcode,first,keep";
        QTest::newRow("a pattern, closing the document before")
            << 2 << ""
            << "^DOC-[0-9]+$" << 2 << false << ""
            << ""
            << "" << 0 << "barcode,last,keep";
        QTest::newRow("blank pages, margin, white and ink of their own, blank pages set aside")
            << 3 << ""
            << "" << 0 << true << "10"
            << "200"
            << "0.5" << 2 << "blank,drop,set-aside";
        QTest::newRow("single pages, the blank pages named") << 0 << ""
                                                             << "" << 0 << false << ""
                                                             << ""
                                                             << "" << 1 << "page,drop,list";
    }
    void separatorAndBlankChoicesAreTakenStoredAndReadBack() {
        QFETCH(int, splitInto);
        QFETCH(QString, text);
        QFETCH(QString, regex);
        QFETCH(int, separator);
        QFETCH(bool, duplex);
        QFETCH(QString, margin);
        QFETCH(QString, white);
        QFETCH(QString, ink);
        QFETCH(int, blankPages);
        QFETCH(QString, storedWords);
        const QStringList stored = storedWords.split(u',');
        auto window = NewWindow();
        QVERIFY(window);
        // Reaches a field by its mnemonic and checks the focus landed there.
        const auto reach = [](QWidget& dialog, Qt::Key key, const char* name) {
            Type(dialog, key, Qt::AltModifier);
            QWidget* focus = QApplication::focusWidget();
            return focus && focus->objectName() == QLatin1String(name);
        };
        const auto typeOver = [&](QWidget& dialog, const QString& typed) {
            Type(dialog, Qt::Key_A, Qt::ControlModifier);
            TypeText(dialog, typed);
        };
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            QVERIFY(reach(dialog, Qt::Key_I, "SplitInto"));
            for (int i = 0; i < splitInto; ++i) Type(dialog, Qt::Key_Down);
            if (!text.isEmpty()) {
                QVERIFY(reach(dialog, Qt::Key_T, "SeparatorText"));
                typeOver(dialog, text);
            }
            if (!regex.isEmpty()) {
                QVERIFY(reach(dialog, Qt::Key_M, "SeparatorPattern"));
                TypeText(dialog, regex);
            }
            if (separator > 0) {
                QVERIFY(reach(dialog, Qt::Key_G, "SeparatorPages"));
                for (int i = 0; i < separator; ++i) Type(dialog, Qt::Key_Down);
            }
            // The check box's mnemonic ticks it, as a click a moment later.
            if (duplex) {
                Type(dialog, Qt::Key_B, Qt::AltModifier);
                QTRY_VERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("BothSides"))->isChecked());
            }
            if (!margin.isEmpty()) {
                QVERIFY(reach(dialog, Qt::Key_R, "BlankMargin"));
                typeOver(dialog, margin);
            }
            if (!white.isEmpty()) {
                QVERIFY(reach(dialog, Qt::Key_W, "BlankWhite"));
                typeOver(dialog, white);
            }
            if (!ink.isEmpty()) {
                QVERIFY(reach(dialog, Qt::Key_S, "BlankInk"));
                typeOver(dialog, ink);
            }
            if (blankPages > 0) {
                QVERIFY(reach(dialog, Qt::Key_L, "BlankPages"));
                for (int i = 0; i < blankPages; ++i) Type(dialog, Qt::Key_Down);
            }
            Type(dialog, Qt::Key_Return);
        }));
        plan::DocumentOptions expected;
        expected.splitAt = splitInto == 2   ? plan::SplitAt::Barcode
                           : splitInto == 3 ? plan::SplitAt::Blank
                                            : plan::SplitAt::Page;
        if (!text.isEmpty()) expected.barcodeText = text;
        expected.barcodeRegex = regex;
        expected.separator = static_cast<plan::SeparatorPage>(separator);
        expected.duplex = duplex;
        if (!margin.isEmpty()) expected.blankMarginMm = margin.toDouble();
        if (!white.isEmpty()) expected.blankWhite = white.toInt();
        if (!ink.isEmpty()) expected.blankInkPercent = ink.toDouble();
        expected.blankPages = static_cast<plan::BlankPages>(blankPages);
        {
            const plan::DocumentOptions& got = window->splitOptions();
            QCOMPARE(int(got.splitAt), int(expected.splitAt));
            QCOMPARE(got.barcodeText, expected.barcodeText);
            QCOMPARE(got.barcodeRegex, expected.barcodeRegex);
            QCOMPARE(int(got.separator), int(expected.separator));
            QCOMPARE(got.duplex, expected.duplex);
            QCOMPARE(got.blankMarginMm, expected.blankMarginMm);
            QCOMPARE(got.blankWhite, expected.blankWhite);
            QCOMPARE(got.blankInkPercent, expected.blankInkPercent);
            QCOMPARE(int(got.blankPages), int(expected.blankPages));
        }
        QCOMPARE(window->splitOptions(), expected);
        // Not today's run: the bar names the choice.
        const QString line =
            QStringLiteral("Split options: ") + plan::DescribeDocumentOptions(expected);
        QVERIFY(!expected.isDefault());
        QCOMPARE(Bar(*window)->format(), line);
        const QString home = home_.path();
        QCOMPARE(StoredValue(home, QStringLiteral("SplitAt")).toString(), stored.value(0));
        QCOMPARE(StoredValue(home, QStringLiteral("SplitSeparatorPages")).toString(),
                 stored.value(1));
        QCOMPARE(StoredValue(home, QStringLiteral("SplitBlankPages")).toString(), stored.value(2));
        QCOMPARE(StoredValue(home, QStringLiteral("SplitBarcodeText")).toString(),
                 expected.barcodeText);
        QCOMPARE(StoredValue(home, QStringLiteral("SplitBarcodeRegex")).toString(), regex);
        QCOMPARE(StoredValue(home, QStringLiteral("SplitDuplex")).toString(),
                 duplex ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(StoredValue(home, QStringLiteral("SplitBlankMargin")).toDouble(),
                 expected.blankMarginMm);
        QCOMPARE(StoredValue(home, QStringLiteral("SplitBlankWhite")).toInt(), expected.blankWhite);
        QCOMPARE(StoredValue(home, QStringLiteral("SplitBlankInk")).toDouble(),
                 expected.blankInkPercent);

        // The next start: the same choices, on the bar and in the dialog's fields.
        window.reset();
        auto again = NewWindow();
        QVERIFY(again);
        QCOMPARE(again->splitOptions(), expected);
        QCOMPARE(Bar(*again)->format(), line);
        QVERIFY(WithDialog(*again, [&](SplitOptionsDialog& dialog) {
            QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("SplitInto"))->currentIndex(),
                     splitInto);
            QCOMPARE(Field(dialog, "SeparatorText")->text(), expected.barcodeText);
            QCOMPARE(Field(dialog, "SeparatorPattern")->text(), regex);
            QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("SeparatorPages"))->currentIndex(),
                     separator);
            QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("BothSides"))->isChecked(),
                     duplex);
            QCOMPARE(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("BlankMargin"))->value(),
                     expected.blankMarginMm);
            QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("BlankWhite"))->value(),
                     expected.blankWhite);
            QCOMPARE(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("BlankInk"))->value(),
                     expected.blankInkPercent);
            QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("BlankPages"))->currentIndex(),
                     blankPages);
            // What the choice leaves aside cannot be typed into.
            QCOMPARE(Field(dialog, "SeparatorText")->isEnabled(), splitInto == 2);
            QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("BothSides"))->isEnabled(),
                     splitInto >= 2);
        }));
        QCOMPARE(again->splitOptions(), expected);
    }

    // "Split into" and the pages per file follow each other: single pages is one a file, a
    // group size makes it groups, and documents at separators take the pages one by one.
    void splitIntoFollowsThePagesPerFile() {
        auto window = NewWindow();
        QVERIFY(window);
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            auto* into = dialog.findChild<QComboBox*>(QStringLiteral("SplitInto"));
            auto* perFile = dialog.findChild<QSpinBox*>(QStringLiteral("PagesPerFile"));
            QCOMPARE(into->currentIndex(), int(SplitOptionsDialog::kSinglePages));
            perFile->setFocus();
            Type(dialog, Qt::Key_A, Qt::ControlModifier);
            TypeText(dialog, QStringLiteral("5"));
            QCOMPARE(into->currentIndex(), int(SplitOptionsDialog::kGroups));
            QCOMPARE(dialog.choices().pagesPerFile, 5);
            into->setFocus();
            Type(dialog, Qt::Key_Down);
            QCOMPARE(into->currentIndex(), int(SplitOptionsDialog::kAtSeparatorSheets));
            QCOMPARE(dialog.choices().pagesPerFile, 1);
            QCOMPARE(dialog.choices().splitAt, plan::SplitAt::Barcode);
            Type(dialog, Qt::Key_Home);
            QCOMPARE(into->currentIndex(), int(SplitOptionsDialog::kSinglePages));
            QCOMPARE(dialog.choices().splitAt, plan::SplitAt::Page);
            Type(dialog, Qt::Key_Down);
            QCOMPARE(into->currentIndex(), int(SplitOptionsDialog::kGroups));
            QCOMPARE(dialog.choices().pagesPerFile, 2);
        }));
        QVERIFY(window->splitOptions().isDefault());
    }

    // A combination the command line refuses is shown with the field that makes it, focused
    // and told to a screen reader; OK leaves the dialog open and nothing is taken or stored.
    void refusedCombinationIsShownAndNotTaken_data() {
        QTest::addColumn<int>("splitInto");
        QTest::addColumn<QString>("perFile");  // typed after "Split into"; "all": all in one
        QTest::addColumn<QString>("regex");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("noFormat");  // every barcode format unchecked
        QTest::newRow("separator sheets in groups of 3") << 2 << "3"
                                                         << ""
                                                         << "PagesPerFile" << false;
        QTest::newRow("blank pages, all in one file") << 3 << "all"
                                                      << ""
                                                      << "AllInOneFile" << false;
        QTest::newRow("a pattern that is no regular expression") << 2 << ""
                                                                 << "DOC-("
                                                                 << "SeparatorPattern" << false;
        // A separator text of blanks only, and no pattern: nothing would be a separator.
        QTest::newRow("no separator text and no pattern") << 2 << ""
                                                          << ""
                                                          << "SeparatorText" << false;
        // No code could make a separator.
        QTest::newRow("separator sheets, no barcode format") << 2 << ""
                                                             << ""
                                                             << "FormatCode39" << true;
    }
    void refusedCombinationIsShownAndNotTaken() {
        QFETCH(int, splitInto);
        QFETCH(QString, perFile);
        QFETCH(QString, regex);
        QFETCH(QString, field);
        QFETCH(bool, noFormat);
        auto window = NewWindow();
        QVERIFY(window);
        QString problem, focused, described;
        bool stayed = false;
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            Type(dialog, Qt::Key_I, Qt::AltModifier);
            for (int i = 0; i < splitInto; ++i) Type(dialog, Qt::Key_Down);
            if (perFile == QStringLiteral("all")) {
                Type(dialog, Qt::Key_A, Qt::AltModifier);
                QTRY_VERIFY(
                    dialog.findChild<QCheckBox*>(QStringLiteral("AllInOneFile"))->isChecked());
            } else if (!perFile.isEmpty()) {
                Type(dialog, Qt::Key_F, Qt::AltModifier);
                Type(dialog, Qt::Key_A, Qt::ControlModifier);
                TypeText(dialog, perFile);
            }
            if (!regex.isEmpty()) {
                Type(dialog, Qt::Key_M, Qt::AltModifier);
                TypeText(dialog, regex);
            }
            if (field == QStringLiteral("SeparatorText")) {
                Type(dialog, Qt::Key_T, Qt::AltModifier);
                Type(dialog, Qt::Key_A, Qt::ControlModifier);
                TypeText(dialog, QStringLiteral("  "));
            }
            if (noFormat) {
                // Each box's mnemonic unticks it, as a click a moment later.
                for (const FormatBox& format : kFormatBoxes) {
                    Type(dialog, format.key, Qt::AltModifier);
                    QTRY_VERIFY(
                        !dialog.findChild<QCheckBox*>(QLatin1String(format.name))->isChecked());
                }
            }
            // The combination stays as typed: "Split into" does not move on its own.
            QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("SplitInto"))->currentIndex(),
                     splitInto);
            dialog.findChild<QWidget*>(QStringLiteral("Example"))->setFocus();
            QTest::mouseClick(DialogButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            stayed = dialog.isVisible();
            problem = ProblemLabel(dialog)->isVisible() ? ProblemLabel(dialog)->text() : QString();
            if (QWidget* focus = dialog.focusWidget()) {
                focused = focus->objectName();
                described =
                    QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Description);
            }
        }));
        QVERIFY(stayed);
        QVERIFY(!problem.isEmpty());
        QCOMPARE(focused, field);
        QCOMPARE(described, problem);
        QVERIFY(window->splitOptions().isDefault());
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
        QCOMPARE(StoredValue(home_.path(), QStringLiteral("SplitAt")), QVariant());
        QCOMPARE(StoredValue(home_.path(), QStringLiteral("SplitBarcodeFormats")), QVariant());
        if (noFormat) {
            QVERIFY2(problem.contains(QStringLiteral("No barcode format is chosen")),
                     qPrintable(problem));
        }
    }

    // The formats a separator's code is looked for in, ticked and unticked by the mouse: taken
    // by the window, named on the bar, stored under their own key in the command line's words
    // (nothing for all four, the default) and read back by the next window, whose dialog ticks
    // them again.
    void barcodeFormatsAreTakenStoredAndReadBack_data() {
        QTest::addColumn<QString>("ticked");  // of kFormatBoxes, by index: "0123" is all four
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("named");  // on the bar; empty: not named
        QTest::newRow("all four, the default") << "0123"
                                               << ""
                                               << "";
        QTest::newRow("only QR") << "2"
                                 << "qr"
                                 << "barcode formats QR";
        QTest::newRow("Code 39 and Data Matrix") << "03"
                                                 << "code39,datamatrix"
                                                 << "barcode formats Code 39, Data Matrix";
        QTest::newRow("every one but Code 128") << "023"
                                                << "code39,qr,datamatrix"
                                                << "barcode formats Code 39, QR, Data Matrix";
    }
    void barcodeFormatsAreTakenStoredAndReadBack() {
        QFETCH(QString, ticked);
        QFETCH(QString, stored);
        QFETCH(QString, named);
        auto window = NewWindow();
        QVERIFY(window);
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            auto* into = dialog.findChild<QComboBox*>(QStringLiteral("SplitInto"));
            into->setFocus();
            Type(dialog, Qt::Key_Down);
            Type(dialog, Qt::Key_Down);
            QCOMPARE(into->currentIndex(), int(SplitOptionsDialog::kAtSeparatorSheets));
            for (int i = 0; i < 4; ++i) {
                auto* box = dialog.findChild<QCheckBox*>(QLatin1String(kFormatBoxes[i].name));
                QVERIFY(box->isEnabled());
                // Every format is ticked at first.
                QVERIFY(box->isChecked());
                if (!ticked.contains(QChar(u'0' + i))) QTest::mouseClick(box, Qt::LeftButton);
            }
            Type(dialog, Qt::Key_Return);
        }));
        plan::DocumentOptions expected;
        expected.splitAt = plan::SplitAt::Barcode;
        expected.barcodeFormats = stored;
        QCOMPARE(window->splitOptions(), expected);
        QString line = QStringLiteral("Split options: ") + plan::DescribeDocumentOptions(expected);
        if (!named.isEmpty()) line += QStringLiteral(", ") + named;
        QCOMPARE(Bar(*window)->format(), line);
        QCOMPARE(StoredValue(home_.path(), QStringLiteral("SplitBarcodeFormats")).toString(),
                 stored);

        // The next start: the same formats, on the bar and in the dialog's boxes.
        window.reset();
        auto again = NewWindow();
        QVERIFY(again);
        QCOMPARE(again->splitOptions(), expected);
        QCOMPARE(Bar(*again)->format(), line);
        QVERIFY(WithDialog(*again, [&](SplitOptionsDialog& dialog) {
            for (int i = 0; i < 4; ++i) {
                auto* box = dialog.findChild<QCheckBox*>(QLatin1String(kFormatBoxes[i].name));
                QCOMPARE(box->isChecked(), ticked.contains(QChar(u'0' + i)));
            }
            // The defaults tick every one again.
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("RestoreDefaults")),
                              Qt::LeftButton);
            for (const FormatBox& format : kFormatBoxes)
                QVERIFY(dialog.findChild<QCheckBox*>(QLatin1String(format.name))->isChecked());
            QCOMPARE(dialog.choices().barcodeFormats, QString());
        }));
    }

    // A stored separator or blank choice the program would refuse is not taken: the next
    // start splits with the defaults.
    void refusedStoredSeparatorChoiceIsNotTaken_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("an unknown place to split") << "SplitAt"
                                                   << "sideways";
        QTest::newRow("an unknown separator's fate") << "SplitSeparatorPages"
                                                     << "middle";
        QTest::newRow("an unknown blank pages' fate") << "SplitBlankPages"
                                                      << "delete";
        QTest::newRow("both sides neither true nor false") << "SplitDuplex"
                                                           << "yes";
        QTest::newRow("a margin not a number") << "SplitBlankMargin"
                                               << "wide";
        QTest::newRow("an ink share not finite") << "SplitBlankInk"
                                                 << "inf";
        QTest::newRow("white not a whole number") << "SplitBlankWhite"
                                                  << "179.5";
        QTest::newRow("an unknown barcode format") << "SplitBarcodeFormats"
                                                   << "qr,morse";
    }
    void refusedStoredSeparatorChoiceIsNotTaken() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        {
            QSettings file(SettingsFile(), QSettings::IniFormat);
            file.setValue(QStringLiteral("Folioshear/SplitPages"), QStringLiteral("2-3"));
            file.setValue(QStringLiteral("Folioshear/") + key, value);
        }
        auto window = NewWindow();
        QVERIFY(window);
        QVERIFY(window->splitOptions().isDefault());
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
    }

    // The example names the first file a run makes of the first listed file, counted for
    // real; a file that cannot be counted, or none listed, is shown with a stand-in count.
    void liveExample_data() {
        QTest::addColumn<int>("filePages");  // 0: not a TIFF file; -1: nothing listed
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("perFile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("example");
        const QString of120 = QStringLiteral("The first file from scan.tif (120 pages): ");
        QTest::newRow("the usual names")
            << 120 << "" << 1 << "" << of120 + QStringLiteral("scan_1.tiff");
        QTest::newRow("padded to the page count's digits")
            << 120 << "" << 1 << "{base}_{page:0}" << of120 + QStringLiteral("scan_001.tiff");
        QTest::newRow("padded to 3 digits, from page 3")
            << 120 << "3-" << 1 << "{base}-{page:3}" << of120 + QStringLiteral("scan-003.tiff");
        QTest::newRow("the last page")
            << 120 << "last" << 1 << "" << of120 + QStringLiteral("scan_120.tiff");
        QTest::newRow("groups of four")
            << 120 << "" << 4 << "" << of120 + QStringLiteral("scan_1-4.tiff");
        QTest::newRow("all in one, reversed")
            << 120 << "5-2" << 0 << "" << of120 + QStringLiteral("scan_5-2.tiff");
        QTest::newRow("folders") << 120 << "" << 1 << "out/{base}/{n}"
                                 << of120 + QStringLiteral("out/scan/1.tiff");
        QTest::newRow("the count of a two-page file")
            << 2 << "" << 1 << "{base}_{page}_of_{count}"
            << "The first file from scan.tif (2 pages): scan_1_of_2.tiff";
        QTest::newRow("a page the file lacks")
            << 120 << "200" << 1 << ""
            << "None of the chosen pages is in scan.tif (120 pages).";
        QTest::newRow("a file that is not TIFF")
            << 0 << "" << 1 << "{page:0}"
            << "The first file from scan.tif if it held 12 pages: 01.tiff";
        QTest::newRow("nothing listed")
            << -1 << "" << 1 << ""
            << "The first file from scan.tif if it held 12 pages: scan_1.tiff";
    }
    void liveExample() {
        QFETCH(int, filePages);
        QFETCH(QString, pages);
        QFETCH(int, perFile);
        QFETCH(QString, pattern);
        QFETCH(QString, example);
        QTemporaryDir in;
        const QString input = in.filePath(QStringLiteral("scan.tif"));
        if (filePages > 0) QVERIFY(WriteTiff(input, filePages));
        if (filePages == 0) QVERIFY(WriteNotTiff(input));
        auto window = NewWindow();
        QVERIFY(window);
        if (filePages >= 0) window->fileList()->Append(input);
        QString before, after;
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            QCOMPARE(dialog.countedPages(), std::max(filePages, 0));
            before = ExampleShown(dialog);
            // Typed key by key, the example follows at once.
            Field(dialog, "Pages")->setFocus();
            TypeText(dialog, pages);
            if (perFile == 0) {
                QTest::mouseClick(dialog.findChild<QCheckBox*>(QStringLiteral("AllInOneFile")),
                                  Qt::LeftButton);
            } else {
                dialog.findChild<QSpinBox*>(QStringLiteral("PagesPerFile"))->setValue(perFile);
            }
            Field(dialog, "NamePattern")->setFocus();
            TypeText(dialog, pattern);
            after = ExampleShown(dialog);
        }));
        QCOMPARE(after, example);
        // Before any key: the usual names, from the file's own count.
        if (filePages > 0) {
            QCOMPARE(before, QStringLiteral("The first file from scan.tif (%1 pages): scan_1.tiff")
                                 .arg(filePages));
        }
        // Cancelled: nothing taken.
        QVERIFY(window->splitOptions().isDefault());
    }

    // A first listed file whose name is not UTF-8 is never opened (the nearest Unicode names,
    // here TIFF files of their own, would be other files): the example takes its name, its
    // byte shown as \xHH, with the stand-in count, though the file holds 120 pages.
    void exampleOfANameNotUtf8() {
        QTemporaryDir in;
        const QByteArray odd = QFile::encodeName(in.path()) + "/caf\xe9.tif";
        // The temporary folder cannot remove a name it cannot decode: it goes by its bytes.
        const auto removeOdd = qScopeGuard([&] { ::unlink(odd.constData()); });
        QVERIFY(WriteTiff(in.filePath(QStringLiteral("whole.tif")), 120));
        QVERIFY(::rename(QFile::encodeName(in.filePath(QStringLiteral("whole.tif"))).constData(),
                         odd.constData()) == 0);
        for (const QString& decoy : {QStringLiteral("caf?.tif"), QStringLiteral("caf\uFFFD.tif"),
                                     QStringLiteral("caf\u00E9.tif")})
            QVERIFY(WriteTiff(in.filePath(decoy), 7));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(DecodeFileName(odd));
        QString example;
        int counted = -1;
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            counted = dialog.countedPages();
            example = ExampleShown(dialog);
        }));
        QCOMPARE(counted, 0);
        QCOMPARE(example, QStringLiteral("The first file from caf\\xE9.tif if it held 12 pages: "
                                         "caf\\xE9_1.tiff"));
    }

    // A name holding %1 and %2 is shown as it is, never read as the example's own places.
    void exampleOfANameHoldingPercentSigns() {
        QTemporaryDir in;
        const QString input = in.filePath(QStringLiteral("100%2 done %1.tif"));
        QVERIFY(WriteTiff(input, 3));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(input);
        QString example;
        QVERIFY(WithDialog(*window,
                           [&](SplitOptionsDialog& dialog) { example = ExampleShown(dialog); }));
        QCOMPARE(example, QStringLiteral("The first file from 100%2 done %1.tif (3 pages): "
                                         "100%2 done %1_1.tiff"));
    }

    // The defaults are one click away: the dialog's "Restore Defaults" (then OK), or the
    // context menu's entry, which takes them at once; the bar is back to "Progress Bar" and
    // the keys hold the defaults.
    void defaultsOneClickAway_data() {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("Restore Defaults in the dialog") << false;
        QTest::newRow("the context menu's entry") << true;
    }
    void defaultsOneClickAway() {
        QFETCH(bool, fromMenu);
        auto window = NewWindow();
        QVERIFY(window);
        plan::DocumentOptions chosen;
        chosen.pages = QStringLiteral("2-4");
        chosen.pagesPerFile = 0;
        chosen.namePattern = QStringLiteral("{base}_{first}");
        QVERIFY(Choose(*window, chosen));
        QCOMPARE(window->splitOptions(), chosen);
        if (fromMenu) {
            bool enabled = false;
            ChooseFromMenu(
                [&] {
                    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                                      CentreOf(*window, QStringLiteral("PushButton2")));
                },
                QStringLiteral("Split &Every Page, One a File, Usual Names"), &enabled);
            QVERIFY(enabled);
        } else {
            QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
                QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("RestoreDefaults")),
                                  Qt::LeftButton);
                QCOMPARE(Field(dialog, "Pages")->text(), QString());
                QCOMPARE(Field(dialog, "NamePattern")->text(), QString());
                QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("AllInOneFile"))->isChecked());
                QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("PagesPerFile"))->value(), 1);
                QTest::mouseClick(DialogButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            }));
        }
        QVERIFY(window->splitOptions().isDefault());
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
        QCOMPARE(Bar(*window)->toolTip(), QString());
        const StoredKeys stored = ReadStoredKeys(home_.path());
        QCOMPARE(stored.pages.toString(), QString());
        QCOMPARE(stored.perFile.toString(), QStringLiteral("1"));
        QCOMPARE(stored.pattern.toString(), QString());
        // With the defaults in force the entry has nothing to do.
        bool enabled = true;
        ChooseFromMenu(
            [&] {
                QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                                  CentreOf(*window, QStringLiteral("PushButton2")));
            },
            QStringLiteral("Split &Every Page, One a File, Usual Names"), &enabled);
        QVERIFY(!enabled);
    }

    // A choice the command line would refuse is shown in the dialog with the offending text,
    // its field focused and told to a screen reader; OK leaves the dialog open, and nothing is
    // taken or stored.
    void refusedChoiceIsShownAndNotTaken_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("offending");
        QTest::newRow("page 0") << "0"
                                << ""
                                << "Pages"
                                << "0";
        QTest::newRow("a word") << "x"
                                << ""
                                << "Pages"
                                << "x";
        QTest::newRow("a range's end not a number") << "2-a"
                                                    << ""
                                                    << "Pages"
                                                    << "2-a";
        QTest::newRow("an empty item") << "1,,3"
                                       << ""
                                       << "Pages"
                                       << "1,,3";
        QTest::newRow("a page named twice") << "2,1-3"
                                            << ""
                                            << "Pages"
                                            << "2";
        QTest::newRow("an unknown field") << ""
                                          << "{base}_{nope}"
                                          << "NamePattern"
                                          << "{nope}";
        QTest::newRow("a bad width") << ""
                                     << "{base}_{page:x}"
                                     << "NamePattern"
                                     << "{page:x}";
        QTest::newRow("a folder ..") << ""
                                     << "../{base}_{page}"
                                     << "NamePattern"
                                     << "..";
        QTest::newRow("a leading /") << ""
                                     << "/{base}_{page}"
                                     << "NamePattern"
                                     << "/";
        QTest::newRow("a name the same for every page") << ""
                                                        << "{base}"
                                                        << "NamePattern"
                                                        << "{base}";
    }
    void refusedChoiceIsShownAndNotTaken() {
        QFETCH(QString, pages);
        QFETCH(QString, pattern);
        QFETCH(QString, field);
        QFETCH(QString, offending);
        auto window = NewWindow();
        QVERIFY(window);
        QString problem, focused, described, example;
        bool stayed = false, shown = false;
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            Field(dialog, "Pages")->setText(pages);
            Field(dialog, "NamePattern")->setText(pattern);
            // Away from both fields: the refusal itself takes the focus to the one at fault.
            dialog.findChild<QWidget*>(QStringLiteral("Example"))->setFocus();
            QTest::mouseClick(DialogButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            stayed = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
            shown = ProblemLabel(dialog)->isVisible();
            problem = ProblemLabel(dialog)->text();
            // The dialog's focus, whichever window the desktop keeps active meanwhile.
            if (QWidget* focus = dialog.focusWidget()) {
                focused = focus->objectName();
                described =
                    QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Description);
            }
            example = ExampleShown(dialog);
            // Enter refuses it as well.
            if (!dialog.isVisible()) return;
            Type(dialog, Qt::Key_Return);
            QVERIFY(dialog.isVisible());
        }));
        QVERIFY(stayed);
        QVERIFY(shown);
        QVERIFY2(problem.contains(offending), qPrintable(problem));
        QCOMPARE(focused, field);
        QCOMPARE(described, problem);
        QVERIFY2(!example.contains(QStringLiteral(".tiff")), qPrintable(example));
        QVERIFY(window->splitOptions().isDefault());
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
        const StoredKeys stored = ReadStoredKeys(home_.path());
        QCOMPARE(stored.pages, QVariant());
        QCOMPARE(stored.pattern, QVariant());
    }

    // A problem of several lines (a long selection quoted twice) makes the dialog taller:
    // every wrapped hint keeps the height its text needs at its width.
    void longProblemLeavesEveryHintWhole() {
        auto window = NewWindow();
        QVERIFY(window);
        QStringList squeezed;
        bool shown = false;
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            Field(dialog, "Pages")->setText(QStringLiteral("0x") + QString(60, u'0'));
            QApplication::processEvents();
            shown = ProblemLabel(dialog)->isVisible();
            for (QLabel* label : dialog.findChildren<QLabel*>()) {
                if (!label->isVisible() || !label->wordWrap() || label->text().isEmpty()) continue;
                const int needed = label->heightForWidth(label->width());
                if (label->height() < needed)
                    squeezed.append(QStringLiteral("%1 (%2 of %3)")
                                        .arg(label->text().left(30))
                                        .arg(label->height())
                                        .arg(needed));
            }
        }));
        QVERIFY(shown);
        QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(QStringLiteral("; "))));
    }

    // A stored choice the program would refuse (an edited or older settings file) is not
    // taken: the next start splits with the defaults, and the bar says nothing of options.
    void refusedStoredChoiceIsNotTaken_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("perFile");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("page 0") << "0"
                                << "1"
                                << "";
        QTest::newRow("pages per file 0") << ""
                                          << "0"
                                          << "";
        QTest::newRow("pages per file negative") << ""
                                                 << "-3"
                                                 << "";
        QTest::newRow("pages per file a word") << ""
                                               << "many"
                                               << "";
        QTest::newRow("pages per file with a sign") << ""
                                                    << "+4"
                                                    << "";
        QTest::newRow("a name out of the folder") << ""
                                                  << "1"
                                                  << "../{page}";
    }
    void refusedStoredChoiceIsNotTaken() {
        QFETCH(QString, pages);
        QFETCH(QString, perFile);
        QFETCH(QString, pattern);
        {
            QSettings file(SettingsFile(), QSettings::IniFormat);
            file.setValue(QStringLiteral("Folioshear/SplitPages"), pages);
            file.setValue(QStringLiteral("Folioshear/SplitPagesPerFile"), perFile);
            file.setValue(QStringLiteral("Folioshear/SplitNamePattern"), pattern);
        }
        auto window = NewWindow();
        QVERIFY(window);
        QVERIFY(window->splitOptions().isDefault());
        QCOMPARE(Bar(*window)->format(), QStringLiteral("Progress Bar"));
    }

    // A settings file that cannot be written: the choice still holds for this session (the bar
    // names it), the refused write is reported under the command's name and line, and the
    // file keeps what it held.
    void choiceWithARefusedStore() {
        auto window = NewWindow();
        QVERIFY(window);
        const QString settingsFile = SettingsFile();
        QVERIFY(QFile::exists(settingsFile));
        const QString movedAside = settingsFile + QStringLiteral(".aside");
        QFile::remove(movedAside);
        QVERIFY(QFile::rename(settingsFile, movedAside));
        // A folder where the settings file belongs: nobody, root included, can write it.
        QVERIFY(QDir().mkpath(settingsFile));
        const auto putBack = qScopeGuard([&] {
            QDir(settingsFile).removeRecursively();
            QFile::rename(movedAside, settingsFile);
        });
        plan::DocumentOptions chosen;
        chosen.pages = QStringLiteral("4");
        QVERIFY(Choose(*window, chosen));
        QCOMPARE(window->splitOptions(), chosen);
        QVERIFY2(Bar(*window)->format().contains(QStringLiteral("4")),
                 qPrintable(Bar(*window)->format()));
        QCOMPARE(reporter_.faults.size(), 1);
        QCOMPARE(reporter_.faults[0].location,
                 QStringLiteral("Shearkit2021/08/31.Form1.SplitOptions_Click"));
        QCOMPARE(reporter_.faults[0].statement, 104);
        QVERIFY2(reporter_.faults[0].description.contains(settingsFile),
                 qPrintable(reporter_.faults[0].description));
        reporter_.faults.clear();
        QDir(settingsFile).removeRecursively();
        QVERIFY(QFile::rename(movedAside, settingsFile));
        QCOMPARE(ReadStoredKeys(home_.path()).pages, QVariant());
    }

    // While a choice is in force the bar below "Start Splitting" names it, and a screen reader
    // is told: the bar's description and value text are the line, and the change is sent as
    // it happens. With the defaults back, the bar reads "Progress Bar" again.
    void indicationIsSeenAndRead() {
        auto window = NewWindow();
        QVERIFY(window);
        auto* bar = static_cast<CaptionBar*>(Bar(*window));
        QStringList told;
        connect(bar, &CaptionBar::descriptionTold, window.get(),
                [&](const QString& caption) { told.append(caption); });
        plan::DocumentOptions chosen;
        chosen.pages = QStringLiteral("7-9");
        chosen.pagesPerFile = 3;
        QVERIFY(Choose(*window, chosen));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
        const QString line = bar->format();
        QVERIFY2(line.startsWith(QStringLiteral("Split options: ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("7-9")), qPrintable(line));
        QCOMPARE(accessible->text(QAccessible::Description), line);
        QCOMPARE(accessible->text(QAccessible::Value), line);
        QCOMPARE(bar->toolTip(), line);
        QTRY_COMPARE(told.value(told.size() - 1), line);
        // What is drawn is the line, or its start and end where the bar is too narrow.
        QVERIFY2(bar->text().startsWith(QStringLiteral("Split options: ")),
                 qPrintable(bar->text()));
        // The bar sits below "Start Splitting", in sight.
        QWidget* start = window->findChild<QWidget*>(QStringLiteral("PushButton2"));
        QVERIFY(bar->isVisible());
        QVERIFY(bar->geometry().top() > start->geometry().bottom());

        QVERIFY(Choose(*window, plan::DocumentOptions{}));
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Progress Bar"));
        QTRY_COMPARE(told.value(told.size() - 1), QStringLiteral("Progress Bar"));
        QCOMPARE(bar->text(), QStringLiteral("Progress Bar"));
    }

    // What a screen reader reads of the dialog: its name, and a name and description for
    // every field, the example and the buttons.
    void dialogIsReadable() {
        auto window = NewWindow();
        QVERIFY(window);
        QVERIFY(WithDialog(*window, [&](SplitOptionsDialog& dialog) {
            QAccessibleInterface* self = QAccessible::queryAccessibleInterface(&dialog);
            QCOMPARE(self->text(QAccessible::Name), QStringLiteral("Split Options"));
            QVERIFY(!self->text(QAccessible::Description).isEmpty());
            for (const char* name :
                 {"Pages", "PagesPerFile", "AllInOneFile", "NamePattern", "Example",
                  "RestoreDefaults", "SplitInto", "SeparatorText", "SeparatorPattern",
                  "SeparatorPages", "BothSides", "BlankMargin", "BlankWhite", "BlankInk",
                  "BlankPages", "FormatCode39", "FormatCode128", "FormatQR", "FormatDataMatrix"}) {
                QWidget* part = dialog.findChild<QWidget*>(QLatin1String(name));
                QVERIFY2(part, name);
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(part);
                QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), name);
            }
            for (const char* name :
                 {"Pages", "PagesPerFile", "AllInOneFile", "NamePattern", "RestoreDefaults",
                  "SplitInto", "SeparatorText", "SeparatorPattern", "SeparatorPages", "BothSides",
                  "BlankMargin", "BlankWhite", "BlankInk", "BlankPages", "FormatCode39",
                  "FormatCode128", "FormatQR", "FormatDataMatrix"}) {
                QWidget* part = dialog.findChild<QWidget*>(QLatin1String(name));
                QVERIFY2(!QAccessible::queryAccessibleInterface(part)
                              ->text(QAccessible::Description)
                              .isEmpty(),
                         name);
            }
            // The example is reached with the Tab key; a screen reader reads the text it shows
            // as its description.
            QWidget* example = dialog.findChild<QWidget*>(QStringLiteral("Example"));
            QVERIFY(example->focusPolicy() & Qt::TabFocus);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(example);
            QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Example"));
            QCOMPARE(accessible->text(QAccessible::Description), ExampleShown(dialog));
            Field(dialog, "Pages")->setText(QStringLiteral("3"));
            QCOMPARE(accessible->text(QAccessible::Description), ExampleShown(dialog));
            QVERIFY2(ExampleShown(dialog).endsWith(QStringLiteral("scan_3.tiff")),
                     qPrintable(ExampleShown(dialog)));
        }));
    }

    // With a choice in force, every control of the window stays where it was, with its
    // caption, and the Tab key meets them in the order it always did.
    void controlsStayWhereTheyAre() {
        auto window = NewWindow();
        QVERIFY(window);
        const QStringList names = {QStringLiteral("ListView1"),   QStringLiteral("ProgressBar1"),
                                   QStringLiteral("PushButton1"), QStringLiteral("PushButton3"),
                                   QStringLiteral("PushButton2"), QStringLiteral("PushButton7"),
                                   QStringLiteral("PushButton4"), QStringLiteral("PushButton5"),
                                   QStringLiteral("Frame1"),      QStringLiteral("Text1"),
                                   QStringLiteral("PushButton6")};
        struct Seen {
            QRect geometry;
            QString caption;
        };
        const auto look = [&] {
            QList<Seen> seen;
            for (const QString& name : names) {
                QWidget* control = window->findChild<QWidget*>(name);
                auto* button = qobject_cast<QPushButton*>(control);
                seen.append({control->geometry(), button ? button->text() : QString()});
            }
            return seen;
        };
        // The controls the Tab key meets, from the list round to the list again.
        const auto tabOrder = [&] {
            QStringList order;
            window->findChild<QWidget*>(QStringLiteral("ListView1"))->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < 20; ++i) {
                QWidget* focus = QApplication::focusWidget();
                if (!focus || (!order.isEmpty() && focus->objectName() == order.first())) break;
                order.append(focus->objectName());
                Type(*window, Qt::Key_Tab);
            }
            return order;
        };
        const QStringList tabbed = {QStringLiteral("ListView1"),   QStringLiteral("PushButton1"),
                                    QStringLiteral("PushButton3"), QStringLiteral("PushButton2"),
                                    QStringLiteral("PushButton7"), QStringLiteral("PushButton4"),
                                    QStringLiteral("PushButton5"), QStringLiteral("Text1"),
                                    QStringLiteral("PushButton6")};
        const QList<Seen> before = look();
        QCOMPARE(tabOrder(), tabbed);
        plan::DocumentOptions chosen;
        chosen.pages = QStringLiteral("1-2");
        chosen.namePattern = QStringLiteral("{base}-{page:4}");
        QVERIFY(Choose(*window, chosen));
        QCOMPARE(window->splitOptions(), chosen);
        const QList<Seen> after = look();
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(after[i].geometry, before[i].geometry);
            QCOMPARE(after[i].caption, before[i].caption);
        }
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(tabOrder(), tabbed);
        QCOMPARE(window->size(), QSize(536, 414));
    }

    // A real run with a choice in force: the final message names it right below "Done.", and
    // the output folder holds what the choice asks for.
    void finalMessageNamesTheChoice() {
        QTemporaryDir in, out;
        const QString input = in.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(input, 5));
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->Append(input);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        plan::DocumentOptions chosen;
        chosen.pages = QStringLiteral("2-3");
        QVERIFY(Choose(*window, chosen));
        const QString line = Bar(*window)->format();
        ModalWatcher boxes;
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("PushButton2")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 60000);
        QCOMPARE(boxes.messages(), QStringList{QStringLiteral("Done.\n\n") + line});
        QVERIFY2(line.contains(QStringLiteral("2-3")), qPrintable(line));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("scan_2.tiff"), QStringLiteral("scan_3.tiff")}));
        // After the box the bar shows the choice again.
        QCOMPARE(Bar(*window)->format(), line);
    }

    // A choice changed while a run goes on is for the next run: the run keeps the pages it
    // began with, its final message names those, and the bar then shows the new choice.
    void choiceChangedDuringARunIsForTheNext() {
        QTemporaryDir in, out;
        QStringList rows;
        TiffFixture big;
        big.pages = 20;
        big.width = 500;
        big.height = 400;
        for (int i = 0; i < 6; ++i) {
            rows << in.filePath(QStringLiteral("scan%1.tif").arg(i));
            QVERIFY(WriteTiff(rows.last(), big));
        }
        auto window = NewWindow();
        QVERIFY(window);
        window->fileList()->AppendRows(rows);
        window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        plan::DocumentOptions chosen;
        chosen.pages = QStringLiteral("2-3");
        QVERIFY(Choose(*window, chosen));
        const QString line = Bar(*window)->format();
        plan::DocumentOptions next;
        next.pages = QStringLiteral("1");
        bool changed = false;
        bool busyWhenChanged = false;
        // The dialog is opened and answered once the run is under way.
        QTimer::singleShot(0, window.get(), [&] {
            busyWhenChanged = window->busy();
            changed = Choose(*window, next);
            busyWhenChanged = busyWhenChanged && window->busy();
        });
        ModalWatcher boxes;
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("PushButton2")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(changed && !window->busy(), 120000);
        QVERIFY(busyWhenChanged);
        QTRY_COMPARE(boxes.messages(), QStringList{QStringLiteral("Done.\n\n") + line});
        QStringList expected;
        for (int i = 0; i < 6; ++i) {
            expected << QStringLiteral("scan%1_2.tiff").arg(i)
                     << QStringLiteral("scan%1_3.tiff").arg(i);
        }
        expected.sort();
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), expected);
        QCOMPARE(window->splitOptions(), next);
        QCOMPARE(Bar(*window)->format(),
                 QStringLiteral("Split options: ") + plan::DescribeDocumentOptions(next));
    }
};

QTEST_MAIN(SplitOptionsTest)
#include "test_splitoptions.moc"
