#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <cmath>

#include "core/apptitle.h"
#include "core/fs/paths.h"
#include "core/run/splitrun.h"
#include "core/samples.h"
#include "core/settings.h"
#include "ui/appearance.h"
#include "ui/captionbar.h"
#include "ui/checkpages.h"
#include "ui/filelist.h"
#include "ui/intake.h"
#include "ui/messages.h"
#include "ui/notifications.h"
#include "ui/outputfolder.h"
#include "ui/splitoptions.h"

namespace folioshear {
namespace {

// The layout was drawn in twips; the window shows 15 twips to a pixel.
int Px(int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}

enum class Kind { Button, List, Frame, Field, Bar };

struct Placement {
    Kind kind;
    int button;  // the button's place in buttons_, where the window finds it; -1 for the rest
    const char16_t* name;
    const char16_t* caption;
    const char16_t* accessibleName;  // what a screen reader calls the control
    bool inFrame;                    // placed relative to Frame1, else to the window
    QRect twips;                     // left, top, width, height
};

// The controls as drawn, top to bottom: kind, index in buttons_, name, caption, accessible
// name, whether inside Frame1, and the place in twips. A button is called by its caption, the
// "..." button by what it does; the list by its header, the field by its frame.
using enum Kind;
// clang-format off
constexpr Placement kLayout[] = {
    {Button,  7, u"PushButton7",  u"Help",                           u"Help",                           false, {120,  120,  7800, 405}},
    {List,   -1, u"ListView1",    u"",                               u"TIFF File(s)",                   false, {120,  630,  7800, 2535}},
    {Button,  1, u"PushButton1",  u"Add TIFF File(s)",               u"Add TIFF File(s)",               false, {120,  3250, 3840, 405}},
    {Button,  3, u"PushButton3",  u"Add All TIFF File(s) In Folder", u"Add All TIFF File(s) In Folder", false, {4080, 3250, 3840, 405}},
    {Button,  4, u"PushButton4",  u"Clear List",                     u"Clear List",                     false, {120,  3760, 3840, 405}},
    {Button,  5, u"PushButton5",  u"Load Sample/Example Files",      u"Load Sample/Example Files",      false, {4080, 3760, 3840, 405}},
    {Frame,  -1, u"Frame1",       u"Save Results To This Folder",    u"Save Results To This Folder",    false, {120,  4230, 7800, 810}},
    {Field,  -1, u"Text1",        u"",                               u"Save Results To This Folder",    true,  {240,  300,  6495, 345}},
    {Button,  6, u"PushButton6",  u"...",                            u"Choose Output Folder",           true,  {6840, 300,  720,  345}},
    {Button,  2, u"PushButton2",  u"Start Splitting",                u"Start Splitting",                false, {120,  5160, 7800, 405}},
    {Bar,    -1, u"ProgressBar1", u"",                               u"Progress",                       false, {120,  5685, 7800, 405}},
};
// clang-format on

// Every button has a place of its own in buttons_.
constexpr bool ButtonPlacesDistinct() {
    for (const Placement& a : kLayout) {
        if (a.kind != Button) continue;
        if (a.button < 0) return false;
        for (const Placement& b : kLayout) {
            if (&a != &b && b.kind == Button && b.button == a.button) return false;
        }
    }
    return true;
}
static_assert(ButtonPlacesDistinct());

const QString kListTooltip = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.");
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

}  // namespace

// Follows a run on the window: the bar, its caption and the busy pointer, the progress on
// the program's desktop entry, and the counts the end announces.
class WindowObserver : public SplitObserver {
  public:
    WindowObserver(CaptionBar* bar, Form1* window, DesktopNotices* notices)
        : bar_(bar), window_(window), notices_(notices) {}
    void FileStarted(double percent, const QString& fileName) override {
        bar_->SetCaption(QStringLiteral("Processing: "), ShownFileName(fileName));
        bar_->setValue(static_cast<int>(std::lround(percent)));
        window_->SetMousePointer(pointer::kBusy);
        notices_->ShowProgress(percent / 100.0);
    }
    void FileFinished(const FileOutcome& outcome) override {
        ++files;
        pages += outcome.saved;
        if (outcome.partial || outcome.withoutPages || !outcome.unsaved.isEmpty()) ++shortFiles;
        // Separator sheets, blank pages and pages not looked at, for the final message.
        if (const QString line = PageFindingsLine(outcome); !line.isEmpty()) findings << line;
    }
    QStringList findings;
    int files = 0;
    int pages = 0;
    int shortFiles = 0;

  private:
    CaptionBar* bar_;
    Form1* window_;
    DesktopNotices* notices_;
};

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      services_(std::move(services)),
      appFolder_(ResolveAppFolder(services_.appFolder)) {
    InstallAccessibleWindowParts();
    if (services_.reporter) {
        reporter_ = services_.reporter;
    } else {
        ownReporter_ = std::make_unique<WindowFaultReporter>(this);
        reporter_ = ownReporter_.get();
    }
    notices_ = std::make_unique<DesktopNotices>();
    if (!services_.drawNumber) services_.drawNumber = DrawFromTimeOfDay;
    if (!services_.openUrl) {
        services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    BuildControls();
    appearance_ = std::make_unique<Appearance>(this, frame_, text1_, list_, appFolder_);
    intake_ = std::make_unique<Intake>(*this, *model_, *reporter_, appFolder_, services_.openUrl);
    outputFolder_ = std::make_unique<OutputFolder>(this, text1_, *reporter_);
    WireControls();
    Form_Load();
    // Centred on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - rect().center());
    }
}

Form1::~Form1() {
    // A run still going stops with its window: it reads the window's list.
    if (run_) {
        run_->disconnect(this);
        run_->Abort();
        delete run_;
    }
}

void Form1::BuildControls() {
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(Px(8040), Px(6210));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont font(QStringLiteral("Arial"), 9, QFont::Bold);
    setFont(font);
    QFont buttonFont(QStringLiteral("Arial"));
    buttonFont.setPointSizeF(11.25);
    buttonFont.setBold(true);

    model_ = new FileListModel(this);
    const auto make = [&](const Placement& place) -> QWidget* {
        QWidget* owner = place.inFrame ? static_cast<QWidget*>(frame_) : this;
        const QString caption = QString::fromUtf16(place.caption);
        switch (place.kind) {
            case Kind::Button: {
                auto* button = new QPushButton(caption, owner);
                button->setFont(buttonFont);
                // Enter presses the focused button, as Space does; outside a dialog a
                // button takes Enter only when it is marked so.
                button->setAutoDefault(true);
                buttons_[place.button] = button;
                return button;
            }
            case Kind::List:
                return list_ = new FileListView(model_, owner);
            case Kind::Frame:
                return frame_ = new QGroupBox(caption, owner);
            case Kind::Field:
                return text1_ = new QLineEdit(owner);
            case Kind::Bar:
                return progress_ = new CaptionBar(owner);
        }
        return nullptr;
    };
    for (const Placement& place : kLayout) {
        QWidget* control = make(place);
        control->setObjectName(QString::fromUtf16(place.name));
        control->setAccessibleName(QString::fromUtf16(place.accessibleName));
        const QRect& twips = place.twips;
        control->setGeometry(Px(twips.left()), Px(twips.top()), Px(twips.width()),
                             Px(twips.height()));
    }

    list_->setToolTip(kListTooltip);
    // A screen reader reads the list's usage hint as its description.
    list_->setAccessibleDescription(kListTooltip);
    buttons_[6]->setAccessibleDescription(QStringLiteral("Choose the folder for the results"));
    list_->setFont(font);
    list_->setDragIconPath(appFolder_ + QStringLiteral("/drag.ico"));
    frame_->setAutoFillBackground(true);
    frame_->setPalette(white);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(true);
    progress_->setAlignment(Qt::AlignCenter);
    progress_->SetCaption(kProgressIdle);

    // Tab order as laid out: the list first, the output folder's browse button last.
    QWidget* order[] = {list_,       progress_,   buttons_[1], buttons_[3],
                        buttons_[2], buttons_[7], buttons_[4], buttons_[5],
                        frame_,      text1_,      buttons_[6]};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void Form1::WireControls() {
    for (QPushButton* button : buttons_) {
        if (button) appearance_->Watch(button);
    }
    list_->setBusyTest([this] { return mousePointer() == pointer::kBusy; });
    connect(list_, &FileListView::pathsDropped, this, &Form1::ListView1_OLEDragDrop);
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
    // The split options live in the window's context menu (a right click anywhere but in the
    // output folder's field, which has its own; or the Menu key) and on a shortcut: a menu bar
    // or another button would move the controls.
    splitOptionsAction_ = new QAction(QStringLiteral("Split &Options..."), this);
    splitOptionsAction_->setObjectName(QStringLiteral("SplitOptionsAction"));
    splitOptionsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    splitOptionsAction_->setShortcutContext(Qt::WindowShortcut);
    connect(splitOptionsAction_, &QAction::triggered, this, &Form1::SplitOptions_Click);
    defaultOptionsAction_ =
        new QAction(QStringLiteral("Split &Every Page, One a File, Usual Names"), this);
    defaultOptionsAction_->setObjectName(QStringLiteral("DefaultSplitOptionsAction"));
    connect(defaultOptionsAction_, &QAction::triggered, this, &Form1::DefaultSplitOptions_Click);
    checkPagesAction_ = new QAction(QStringLiteral("Check &Pages..."), this);
    checkPagesAction_->setObjectName(QStringLiteral("CheckPagesAction"));
    checkPagesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    checkPagesAction_->setShortcutContext(Qt::WindowShortcut);
    connect(checkPagesAction_, &QAction::triggered, this, &Form1::CheckPages_Click);
    addAction(splitOptionsAction_);
    addAction(defaultOptionsAction_);
    addAction(checkPagesAction_);
    // The bar at rest names the listed files whose pages were checked: it follows the list.
    const auto listChanged = [this] {
        if (!busy_ && !reviewed_.empty()) ShowIdleCaption();
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, listChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, listChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, listChanged);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void Form1::Form_Load() {
    Guard guard(*reporter_, location::kFormLoad);
    guard.Run(102, [&] {
        setWindowTitle(kProductName);
        setWindowIcon(ApplicationIcon(appFolder_));
        SetAppTitle();
    });
    guard.Run(104, [&] { appearance_->ApplySkin(); });
    if (appearance_->HandCursorFileExists()) {
        guard.Run(108, [&] { appearance_->LoadHandCursor(); });
    }
    guard.Run(110, [&] { ShowWebSiteAtRandom(services_.drawNumber, services_.openUrl); });
    guard.Run(110, [&] {
        // A record that another installation took (the build folder before the package
        // was installed) is taken again here, as on a first start.
        if (ReadSetting(settingkey::kSnapshot, QString()).isEmpty() ||
            SampleRecordOfAnotherInstallation(appFolder_)) {
            RecordSampleFiles(appFolder_);
        }
    });
    guard.Run(128, [&] { model_->AddColumn(QStringLiteral("TIFF File(s)")); });
    guard.Run(130, [&] { list_->header()->resizeSection(0, Px(7000)); });
    guard.Run(132, [&] { outputFolder_->ShowStored(); });
    // The split options of the last session; the defaults when none are stored.
    splitOptions_ = ReadSplitOptions();
    ShowIdleCaption();
}

void Form1::ShowIdleCaption() {
    const QString line = SplitOptionsLine(splitOptions_, CheckedPages());
    defaultOptionsAction_->setEnabled(!SplitOptionsLine(splitOptions_).isEmpty());
    if (line.isEmpty()) {
        progress_->SetCaption(kProgressIdle);
        progress_->setToolTip(QString());
        return;
    }
    // Seen below "Start Splitting" before a run begins; the bar's description tells a screen
    // reader, and the tip shows what a narrow bar shortens.
    progress_->SetCaption(kSplitOptionsLead, line.mid(kSplitOptionsLead.size()));
    progress_->setToolTip(line);
}

QString Form1::outputFolderText() const {
    return text1_ ? text1_->text() : QString();
}

int Form1::mousePointer() const {
    return appearance_->pointer();
}

void Form1::SetMousePointer(int value) {
    appearance_->SetPointer(value);
}

bool Form1::hasHandCursor() const {
    return appearance_->hasHandCursor();
}

bool Form1::skinApplied() const {
    return appearance_->skinApplied();
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    appearance_->MovedOver(this, event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void Form1::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    QWidget* focused = focusWidget();
    if (!(menuKey || shiftF10) || !focused) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QPoint at = focused->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at));
    QCoreApplication::sendEvent(focused, &menu);
    event->accept();
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing ends the program at once; a run in progress stops and cleans up after itself.
    // A folder scan or drop in progress stops at its next folder.
    closing_.Cancel();
    event->accept();
    if (run_ && !run_->isFinished()) {
        // The window goes at once; the program ends when the run has stopped its children
        // and removed its folder, a moment later. Nothing waits on the window's thread.
        connect(run_, &SplitRun::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        run_->Abort();
        return;
    }
    QCoreApplication::quit();
}

// ---- handlers ----

void Form1::PushButton1_Click() {
    intake_->AddFromDialog();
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
        // The run goes on after this handler returns: it advances on its children's
        // signals, so a box or dialog opened meanwhile never holds it up. It ends in
        // SplitFinished.
        runGuard_ = std::make_unique<Guard>(*reporter_, location::kPushButton2);
        runObserver_ = std::make_unique<WindowObserver>(progress_, this, notices_.get());
        // Owned by the window: one that closes before the run's end takes the run along.
        run_ = new SplitRun(
            *model_, [this] { return text1_->text(); }, runObserver_.get());
        run_->setParent(this);
        // The end comes as an event of its own, so the final box never stands inside a step of
        // the run.
        connect(run_, &SplitRun::finished, this, &Form1::SplitFinished, Qt::QueuedConnection);
        // The run takes the choices in force now; choosing others meanwhile is for the next.
        runOptions_ = splitOptions_;
        run_->SetDocumentOptions(runOptions_);
        // The pages the user checked, for the files still listed.
        for (const auto& [path, roles] : reviewed_) {
            if (model_->IsInList(path)) run_->SetReviewedRoles(path, roles);
        }
        runChecked_ = CheckedPages();
        run_->Start(*runGuard_);
        return;
    }
    guard.Run(226, [&] { busy_ = false; });
}

void Form1::SplitFinished() {
    SplitRun* run = run_;
    run_ = nullptr;
    // The run is still sending its signal: it goes once that is over.
    run->deleteLater();
    const SplitSummary summary = run->summary();
    notices_->ClearProgress();
    if (summary.aborted) {
        busy_ = false;
        return;
    }
    // A run that ends behind other windows is announced on the desktop; the box follows as
    // always.
    if (!summary.couldNotStart && !isActiveWindow()) {
        notices_->Notify(kProductName, RunEndedText(runObserver_->files, runObserver_->pages,
                                                    runObserver_->shortFiles));
        QApplication::alert(this);
    }
    Guard& guard = *runGuard_;
    guard.Run(210, [&] { SetMousePointer(pointer::kDefault); });
    guard.Run(212, [&] { progress_->setValue(0); });
    guard.Run(214, [&] { ShowIdleCaption(); });
    // A run that could not begin has reported why; there is nothing done to announce. While
    // the user works in another program the box waits without taking their focus (their
    // Enter would answer it); the notice and the window's call for attention tell them.
    if (!summary.couldNotStart) {
        const bool takeFocus = QApplication::activeWindow() != nullptr;
        guard.Run(220, [&] {
            ShowFinalMessage(this,
                             ShownFileName(WithSplitOptions(
                                 WithPageFindings(DoneMessage(summary), runObserver_->findings),
                                 runOptions_, runChecked_)),
                             takeFocus);
        });
    }
    guard.Run(226, [&] { busy_ = false; });
}

void Form1::PushButton3_Click() {
    intake_->AddFolder();
}

void Form1::PushButton4_Click() {
    Guard guard(*reporter_, location::kPushButton4);
    guard.Run(100, [&] { list_->ClearRows(); });
}

void Form1::PushButton5_Click() {
    intake_->AddSamples();
}

void Form1::PushButton6_Click() {
    outputFolder_->Browse();
}

void Form1::PushButton7_Click() {
    Guard guard(*reporter_, location::kPushButton7);
    guard.Run(100, [&] { ShowMessage(this, kHelpHint); });
}

void Form1::ListView1_OLEDragDrop(const QStringList& paths) {
    intake_->AddDropped(paths);
}

void Form1::SplitOptions_Click() {
    Guard guard(*reporter_, location::kSplitOptions);
    // The example is made from the first listed file.
    SplitOptionsDialog dialog(splitOptions_,
                              model_->RowCount() > 0 ? model_->RowText(1) : QString(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    TakeSplitOptions(guard, dialog.choices());
}

void Form1::DefaultSplitOptions_Click() {
    Guard guard(*reporter_, location::kSplitOptions);
    TakeSplitOptions(guard, plan::DocumentOptions{});
}

void Form1::CheckPages_Click() {
    Guard guard(*reporter_, location::kCheckPages);
    guard.Mark(100);
    if (model_->RowCount() == 0) {
        guard.Run(102, [&] { ShowMessage(this, QStringLiteral("No files added.")); });
        return;
    }
    const QModelIndex current = list_->currentIndex();
    const QString path = model_->RowText(current.isValid() ? current.row() + 1 : 1);
    const auto known = reviewed_.find(path);
    CheckPagesDialog dialog(
        path, splitOptions_,
        known == reviewed_.end() ? std::vector<detect::PageRole>{} : known->second, this);
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<detect::PageRole> roles = dialog.roles();
    guard.Run(104, [&] {
        // Roles as found need no review: the run finds them itself.
        if (roles.empty() || roles == dialog.foundRoles()) {
            reviewed_.erase(path);
        } else {
            reviewed_[path] = std::move(roles);
        }
        // Seen before "Start Splitting", as the split options are, unless a run is under way.
        if (!busy_) ShowIdleCaption();
    });
}

QString Form1::CheckedPages() const {
    QStringList names;
    for (const auto& [path, roles] : reviewed_) {
        if (model_->IsInList(path)) names << ShownFileName(FileNameOfPath(path));
    }
    return CheckedPagesWords(names);
}

void Form1::TakeSplitOptions(Guard& guard, const plan::DocumentOptions& options) {
    // Only sound choices come here (the dialog takes no other); the check holds the door.
    if (!plan::CheckDocumentOptions(options).isEmpty()) return;
    guard.Run(102, [&] {
        splitOptions_ = options;
        ShowIdleCaption();
    });
    // A store that refuses the write is reported; the choices still hold for this session.
    guard.Run(104, [&] { WriteSplitOptions(options); });
}

void Form1::Text1_Change(const QString& text) {
    outputFolder_->Store(text);
}

}  // namespace folioshear
