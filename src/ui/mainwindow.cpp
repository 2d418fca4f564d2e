#include "ui/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTime>
#include <cmath>

#include "core/apptitle.h"
#include "core/paths.h"
#include "core/samples.h"
#include "core/scan.h"
#include "core/settings.h"
#include "core/split.h"
#include "ui/filelist.h"
#include "ui/folderpicker.h"

namespace folioshear {
namespace {

// The layout was drawn in twips; the window shows 15 twips to a pixel.
int Px(int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}
QRect TwipRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

const QString kProgressIdle = QStringLiteral("Progress Bar");

QString ResolveAppFolder(const QString& given) {
    if (!given.isEmpty()) return given;
    const QString beside = QCoreApplication::applicationDirPath();
    const QString installed = QStringLiteral(FOLIOSHEAR_DATADIR);
    const auto hasData = [](const QString& folder) {
        return PathExists(folder + QStringLiteral("/x")) ||
               PathExists(folder + QStringLiteral("/Samples")) ||
               PathExists(folder + QStringLiteral("/HAND-M.CUR"));
    };
    if (hasData(beside)) return beside;
    // An installed program finds its files in share/folioshear beside its bin folder.
    const QString relative = QDir::cleanPath(beside + QStringLiteral("/../share/folioshear"));
    if (hasData(relative)) return relative;
    if (hasData(installed)) return installed;
    return beside;
}

QIcon ApplicationIcon(const QString& appFolder) {
    QIcon icon;
    for (int size : {256, 128, 48, 32}) {
        const QString png = appFolder + QStringLiteral("/icons/folioshear-%1.png").arg(size);
        if (PathExists(png)) icon.addFile(png, QSize(size, size));
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("io.github.quorvane.Folioshear"));
    return icon;
}

// Follows a run on the window: the bar, its caption and the busy pointer.
class WindowObserver : public SplitObserver {
  public:
    WindowObserver(QProgressBar* bar, Form1* window) : bar_(bar), window_(window) {}
    void FileStarted(double percent, const QString& fileName) override {
        bar_->setValue(static_cast<int>(std::lround(percent)));
        bar_->setFormat(QStringLiteral("Processing: ") + fileName);
        window_->SetMousePointer(pointer::kBusy);
    }

  private:
    QProgressBar* bar_;
    Form1* window_;
};

}  // namespace

qsizetype DialogResultLength(const QStringList& pickedPaths) {
    if (pickedPaths.isEmpty()) return 0;
    if (pickedPaths.size() == 1) return pickedPaths.first().size();
    // The folder keeps its separator only when it is the root.
    QString folder = FolderOfPath(pickedPaths.first());
    if (folder.size() > 1) folder.chop(1);
    qsizetype length = folder.size();
    for (const QString& path : pickedPaths) length += 1 + FileNameOfPath(path).size();
    return length;
}

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      services_(std::move(services)),
      appFolder_(ResolveAppFolder(services_.appFolder)) {
    if (services_.reporter) {
        reporter_ = services_.reporter;
    } else {
        ownReporter_ = std::make_unique<WindowFaultReporter>(this);
        reporter_ = ownReporter_.get();
    }
    if (!services_.drawNumber) {
        services_.drawNumber = [] {
            // Seeded from the time of day, as the draw always was.
            QRandomGenerator generator(
                static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay()));
            return static_cast<int>(generator.bounded(100)) + 1;
        };
    }
    if (!services_.openUrl) {
        services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    BuildControls();
    Form_Load();
    // Centred on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - rect().center());
    }
}

Form1::~Form1() = default;

void Form1::BuildControls() {
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(Px(8040), Px(6210));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont font(QStringLiteral("Arial"), 9, QFont::Bold);
    setFont(font);
    setMouseTracking(true);

    QFont buttonFont(QStringLiteral("Arial"));
    buttonFont.setPointSizeF(11.25);
    buttonFont.setBold(true);
    const auto makeButton = [&](int number, const QString& caption, QRect geometry,
                                QWidget* owner) {
        auto* button = new QPushButton(caption, owner);
        button->setObjectName(QStringLiteral("PushButton%1").arg(number));
        button->setGeometry(geometry);
        button->setFont(buttonFont);
        button->setMouseTracking(true);
        button->installEventFilter(this);
        buttons_[number] = button;
        return button;
    };

    makeButton(7, QStringLiteral("Help"), TwipRect(120, 120, 7800, 405), this);

    model_ = new FileListModel(this);
    list_ = new FileListView(model_, this);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setGeometry(TwipRect(120, 630, 7800, 2535));
    list_->setToolTip(kListTooltip);
    list_->setFont(font);
    list_->setBusyTest([this] { return pointer_ == pointer::kBusy; });
    list_->setDragIconPath(appFolder_ + QStringLiteral("/drag.ico"));
    connect(list_, &FileListView::mouseMoved, this, &Form1::HoverOut);
    connect(list_, &FileListView::pathsDropped, this, &Form1::ListView1_OLEDragDrop);

    makeButton(1, QStringLiteral("Add TIFF File(s)"), TwipRect(120, 3250, 3840, 405), this);
    makeButton(3, QStringLiteral("Add All TIFF File(s) In Folder"), TwipRect(4080, 3250, 3840, 405),
               this);
    makeButton(4, QStringLiteral("Clear List"), TwipRect(120, 3760, 3840, 405), this);
    makeButton(5, QStringLiteral("Load Sample/Example Files"), TwipRect(4080, 3760, 3840, 405),
               this);

    frame_ = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    frame_->setObjectName(QStringLiteral("Frame1"));
    frame_->setGeometry(TwipRect(120, 4230, 7800, 810));
    frame_->setAutoFillBackground(true);
    frame_->setPalette(white);
    frame_->setMouseTracking(true);
    frame_->installEventFilter(this);
    text1_ = new QLineEdit(frame_);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setGeometry(TwipRect(240, 300, 6495, 345));
    text1_->setMouseTracking(true);
    text1_->installEventFilter(this);
    makeButton(6, QStringLiteral("..."), TwipRect(6840, 300, 720, 345), frame_);

    makeButton(2, QStringLiteral("Start Splitting"), TwipRect(120, 5160, 7800, 405), this);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ProgressBar1"));
    progress_->setGeometry(TwipRect(120, 5685, 7800, 405));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(true);
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setFormat(kProgressIdle);

    // Tab order as laid out: the list first, the output folder's browse button last.
    QWidget* order[] = {list_,       progress_,   buttons_[1], buttons_[3],
                        buttons_[2], buttons_[7], buttons_[4], buttons_[5],
                        frame_,      text1_,      buttons_[6]};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    connect(buttons_[1], &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(buttons_[2], &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(buttons_[3], &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(buttons_[4], &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(buttons_[5], &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(buttons_[6], &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(buttons_[7], &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(text1_, &QLineEdit::textChanged, this, &Form1::Text1_Change);
    // Ctrl+Q closes the window, as in other desktop programs.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
}

void Form1::Form_Load() {
    Guard guard(*reporter_, location::kFormLoad);
    guard.Run(102, [&] {
        setWindowTitle(kProductName);
        setWindowIcon(ApplicationIcon(appFolder_));
        SetAppTitle();
    });
    // Appearance, hand cursor, home page and the sample record.
    guard.Run(104, [&] { ApplySkin(); });
    const QString handCursor = appFolder_ + QStringLiteral("/HAND-M.CUR");
    if (PathExists(handCursor)) {
        guard.Run(108, [&] {
            const QPixmap image(handCursor);
            if (image.isNull()) throw Fault(QStringLiteral("Cannot load %1").arg(handCursor));
            handCursor_ = QCursor(image, 7, 1);
            hasHandCursor_ = true;
        });
    }
    guard.Run(110, [&] { ShowWebSiteAtRandom(); });
    guard.Run(110, [&] {
        if (ReadSetting(settingkey::kSnapshot, QString()).isEmpty()) {
            RecordSampleFiles(appFolder_);
        }
    });
    guard.Run(128, [&] { model_->AddColumn(QStringLiteral("TIFF File(s)")); });
    guard.Run(130, [&] { list_->header()->resizeSection(0, Px(7000)); });
    guard.Run(132, [&] {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (desktop.isEmpty()) throw Fault(QStringLiteral("Invalid procedure call or argument"));
        text1_->setText(ReadSetting(settingkey::kText1, desktop + kSeparator));
    });
}

void Form1::ApplySkin() {
    // A plain lookup: hidden files are not found, so a hidden skin counts as missing.
    const QString skin = appFolder_ + QStringLiteral("/x/o.cjs");
    if (!IsExistingFile(skin) || (AttributesOf(skin) & attribute::kHidden)) return;
    const QColor face = QApplication::palette().color(QPalette::Button);
    QPalette facePalette = palette();
    facePalette.setColor(QPalette::Window, face);
    setPalette(facePalette);
    QPalette framePalette = frame_->palette();
    framePalette.setColor(QPalette::Window, face);
    frame_->setPalette(framePalette);
    QFile file(skin);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Fault(QStringLiteral("Cannot read the skin %1: %2").arg(skin, file.errorString()));
    }
    setStyleSheet(QString::fromUtf8(file.readAll()));
    skinApplied_ = true;
}

void Form1::ShowWebSiteAtRandom() {
    if (services_.drawNumber() == 7) services_.openUrl(QUrl(kHomePage));
}

void Form1::Text1_Change(const QString& text) {
    try {
        WriteSetting(settingkey::kText1, text);
    } catch (const Fault&) {
        // The field has no report of its own; the next change tries again.
    }
}

void Form1::SetMousePointer(int value) {
    pointer_ = value;
    switch (value) {
        case pointer::kBusy:
            setCursor(Qt::WaitCursor);
            break;
        case pointer::kCustom:
            if (hasHandCursor_) {
                setCursor(handCursor_);
            } else {
                setCursor(Qt::ArrowCursor);
            }
            break;
        case pointer::kArrow:
            setCursor(Qt::ArrowCursor);
            break;
        default:
            unsetCursor();
            break;
    }
}

void Form1::HoverIn() {
    if (pointer_ != pointer::kBusy) SetMousePointer(pointer::kCustom);
}

void Form1::HoverOut() {
    if (pointer_ != pointer::kBusy) SetMousePointer(pointer::kDefault);
}

void Form1::PointerRule(QWidget* target) {
    // Buttons show the hand; the background, the frame, the field and the list the
    // default pointer; the progress bar has no rule of its own.
    if (qobject_cast<QPushButton*>(target)) {
        HoverIn();
    } else if (target == this || target == frame_ || target == text1_ || target == list_ ||
               list_->isAncestorOf(target)) {
        HoverOut();
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        // A move the child under the pointer does not take reaches its parents too; the
        // rule follows the widget really under the pointer.
        auto* widget = static_cast<QWidget*>(watched);
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        QWidget* under = widget->childAt(point);
        PointerRule(under ? under : widget);
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    QWidget* under = childAt(event->position().toPoint());
    PointerRule(under ? under : this);
    QWidget::mouseMoveEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing ends the program at once; a run in progress stops and cleans up after itself.
    if (run_) run_->Abort();
    event->accept();
    QCoreApplication::quit();
}

// ---- commands ----

void Form1::PushButton1_Click() {
    Guard guard(*reporter_, location::kPushButton1);
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    guard.Run(104, [&] { dialog.selectFile(QString()); });
    guard.Run(106, [&] { dialog.setFileMode(QFileDialog::ExistingFiles); });  // multi-select
    guard.Run(108, [&] {
        dialog.setWindowTitle(
            QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    });
    guard.Run(110, [&] { dialog.setNameFilter(QStringLiteral("TIFF Files (*.tif*)")); });
    QStringList picked;
    guard.Run(112, [&] {
        if (dialog.exec() == QDialog::Accepted) picked = dialog.selectedFiles();
    });
    guard.Mark(114);
    if (picked.isEmpty()) return;
    guard.Mark(116);
    if (DialogResultLength(picked) >= kDialogResultLimit) {
        // The result does not fit: nothing is added, not even the picks that would have.
        ShowMessage(this, kTooManyFiles);
        return;
    }
    guard.Mark(118);
    if (picked.size() == 1) {
        guard.Run(120, [&] { model_->Append(picked.first()); });
        return;
    }
    QStringList rows;
    for (const QString& path : picked) {
        guard.Run(136, [&] {
            rows.append(NormalizePath(FolderOfPath(path) + kSeparator + FileNameOfPath(path)));
        });
    }
    guard.Run(140, [&] { model_->AppendRows(rows); });
}

void Form1::PushButton2_Click() {
    Guard guard(*reporter_, location::kPushButton2);
    guard.Mark(100);
    if (busy_) return;
    guard.Run(102, [&] { busy_ = true; });
    guard.Mark(104);
    if (model_->RowCount() == 0) {
        guard.Run(224, [&] { ShowMessage(this, QStringLiteral("No files added.")); });
    } else if (!IsFolder(text1_->text())) {
        guard.Run(222, [&] {
            ShowMessage(this,
                        QStringLiteral("Folder does not exist. Please select another folder."));
        });
    } else {
        guard.Run(110, [&] { SetMousePointer(pointer::kBusy); });
        WindowObserver observer(progress_, this);
        SplitRun run(
            *model_, [this] { return text1_->text(); }, &observer);
        run_ = &run;
        const SplitSummary summary = run.Run(guard);
        run_ = nullptr;
        if (summary.aborted) {
            busy_ = false;
            return;
        }
        guard.Run(210, [&] { SetMousePointer(pointer::kDefault); });
        guard.Run(212, [&] { progress_->setValue(0); });
        guard.Run(214, [&] { progress_->setFormat(kProgressIdle); });
        guard.Run(220, [&] { ShowMessage(this, DoneMessage(summary)); });
    }
    guard.Run(226, [&] { busy_ = false; });
}

void Form1::PushButton3_Click() {
    Guard guard(*reporter_, location::kPushButton3);
    QString answer;
    guard.Run(100, [&] {
        QInputDialog dialog(this);
        dialog.setObjectName(QStringLiteral("ExtensionPrompt"));
        dialog.setWindowTitle(AppTitle());
        dialog.setLabelText(DisplayText(kExtensionPrompt));
        dialog.setTextValue(ReadSetting(settingkey::kExtension, QStringLiteral("tif")));
        if (dialog.exec() == QDialog::Accepted) answer = dialog.textValue();
    });
    guard.Mark(102);
    if (answer.isEmpty()) return;
    guard.Run(104, [&] { WriteSetting(settingkey::kExtension, answer); });
    QString chosen;
    guard.Run(106, [&] {
        lastFolder_ = ReadSetting(settingkey::kLastFolder, QString());
        chosen = BrowseForFolder(this, QStringLiteral("Please select folder:"), lastFolder_);
    });
    guard.Mark(108);
    if (chosen.isEmpty()) return;
    guard.Run(333, [&] { lastFolder_ = chosen; });
    guard.Run(334, [&] { WriteSetting(settingkey::kLastFolder, chosen); });
    guard.Run(114, [&] { SetMousePointer(pointer::kBusy); });
    AppendFolderFiles(chosen, PatternForExtension(answer), &guard);
    guard.Run(138, [&] { SetMousePointer(pointer::kDefault); });
}

void Form1::AppendFolderFiles(const QString& folder, const QString& pattern, Guard* guard) {
    // The whole tree is gathered first; a folder whose files cannot be listed is the
    // command's fault (none for a drop), a fault of the scan is the scan's own.
    Guard scanGuard(*reporter_, location::kFolderScan);
    QStringList rows;
    const auto gather = [&] { rows = GatherFiles(folder, pattern, scanGuard, guard, 124); };
    if (guard) {
        guard->Run(118, gather);
        guard->Run(134, [&] { model_->AppendRows(rows); });
    } else {
        try {
            gather();
        } catch (const Fault&) {
            // A dropped folder that vanished or cannot be read adds what was found.
        }
        model_->AppendRows(rows);
    }
}

void Form1::PushButton4_Click() {
    Guard guard(*reporter_, location::kPushButton4);
    guard.Run(100, [&] {
        if (pointer_ != pointer::kBusy) model_->Clear();
    });
}

void Form1::PushButton5_Click() {
    Guard guard(*reporter_, location::kPushButton5);
    guard.Run(100, [&] {
        for (const QString& entry : RecordedSampleFiles()) {
            if (PathExists(entry) && !model_->IsInList(entry)) model_->Append(entry);
        }
        if (AskYesNo(this, kSampleQuestion)) {
            services_.openUrl(QUrl::fromLocalFile(SampleFolder(appFolder_) + kSeparator));
        }
    });
}

void Form1::PushButton6_Click() {
    Guard guard(*reporter_, location::kPushButton6);
    QString chosen;
    guard.Run(100, [&] {
        chosen = BrowseForFolder(this, QStringLiteral("Please select folder:"),
                                 ReadSetting(settingkey::kLastFolderDot, QString()));
    });
    guard.Mark(102);
    if (chosen.isEmpty()) return;
    guard.Run(104, [&] { WriteSetting(settingkey::kLastFolderDot, chosen); });
    if (!chosen.endsWith(kSeparator)) {
        guard.Run(106, [&] { text1_->setText(chosen + kSeparator); });
    } else {
        guard.Run(108, [&] { text1_->setText(chosen); });
    }
}

void Form1::PushButton7_Click() {
    Guard guard(*reporter_, location::kPushButton7);
    guard.Run(100, [&] { ShowMessage(this, kHelpHint); });
}

void Form1::ListView1_OLEDragDrop(const QStringList& paths) {
    for (const QString& path : paths) {
        if (IsFolder(path) && (AttributesOf(path) & attribute::kDirectory)) {
            AppendFolderFiles(path, kEveryFilePattern, nullptr);
        } else {
            model_->Append(path);
        }
    }
}

}  // namespace folioshear
