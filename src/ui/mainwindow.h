#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/cancel.h"
#include "core/detect/pageroles.h"
#include "core/fault.h"
#include "core/plan/documentoptions.h"
#include "ui/pointer.h"

class QAction;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace folioshear {

class Appearance;
class CaptionBar;
class FileListModel;
class FileListView;
class Intake;
class OutputFolder;
class SplitRun;
class WindowObserver;
class DesktopNotices;

// What the window asks of the desktop; tests put their own in.
struct Form1Services {
    // The folder of the program's files; empty: beside the executable, else the installed
    // data folder.
    QString appFolder;
    // A number from 1 to 100 drawn at start-up; 7 opens the home page.
    std::function<int()> drawNumber;
    // Opens an address or a folder on the desktop.
    std::function<bool(const QUrl&)> openUrl;
    // Shows fault reports; empty: the "Application Error" box.
    FaultReporter* reporter = nullptr;
};

// The main window: it lays out its controls, runs the start-up, and wires each control to
// its handler. The handlers forward to the part of the window they concern: Intake fills the
// list, Appearance owns the looks and the pointer, OutputFolder the field and its picker.
// The split run is handled here.
class Form1 : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(Form1Services services = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // Command handlers, named after their buttons.
    void PushButton1_Click();  // Add TIFF File(s)
    void PushButton2_Click();  // Start Splitting
    void PushButton3_Click();  // Add All TIFF File(s) In Folder
    void PushButton4_Click();  // Clear List
    void PushButton5_Click();  // Load Sample/Example Files
    void PushButton6_Click();  // ... (output folder)
    void PushButton7_Click();  // Help
    void ListView1_OLEDragDrop(const QStringList& paths);
    // "Split Options...": the dialog of the pages, pages per file and names a run makes.
    // Reached by Ctrl+Shift+O and by the window's context menu, so that no control of the
    // window moves for it.
    void SplitOptions_Click();
    // "Split Every Page, One a File": the defaults back at once, from the context menu.
    void DefaultSplitOptions_Click();
    // "Check Pages...": the pages of the list's current file (the first when none is
    // current) with the roles the run gives them, to be changed before splitting. Reached by
    // Ctrl+Shift+P and by the context menu.
    void CheckPages_Click();

    // The split options the next run takes.
    const plan::DocumentOptions& splitOptions() const { return splitOptions_; }
    // The pages' roles the user has checked, by the listed file they belong to (index
    // page - 1); the next run takes them for each file still listed.
    const std::map<QString, std::vector<detect::PageRole>>& reviewedRoles() const {
        return reviewed_;
    }

    int mousePointer() const;
    void SetMousePointer(int value);
    bool busy() const { return busy_; }
    // Cancelled once the window closes.
    const CancelToken& closing() const { return closing_; }
    bool hasHandCursor() const;
    bool skinApplied() const;
    const QString& appFolder() const { return appFolder_; }
    FileListModel* fileList() const { return model_; }
    FileListView* listView() const { return list_; }
    // The text of the output folder field (Text1).
    QString outputFolderText() const;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    // The Menu key and Shift+F10 open the context menu of the focused control, as a right
    // click on it does (the window's, with the split options, where the control has none).
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void WireControls();
    void Form_Load();
    void Text1_Change(const QString& text);
    // The end of a split run: the bar and the pointer back, the final message.
    void SplitFinished();
    // Takes the choices for the next runs, shows them and stores them.
    void TakeSplitOptions(Guard& guard, const plan::DocumentOptions& options);
    // The bar at rest: "Progress Bar", or the split options while any is not the default
    // and the listed files whose pages the user has checked.
    void ShowIdleCaption();
    // The words for the listed files whose pages' roles the user has checked; empty: none.
    QString CheckedPages() const;

    Form1Services services_;
    QString appFolder_;
    std::unique_ptr<FaultReporter> ownReporter_;
    FaultReporter* reporter_ = nullptr;

    FileListModel* model_ = nullptr;
    FileListView* list_ = nullptr;
    QPushButton* buttons_[8] = {};
    QGroupBox* frame_ = nullptr;
    QLineEdit* text1_ = nullptr;
    CaptionBar* progress_ = nullptr;
    QAction* splitOptionsAction_ = nullptr;
    QAction* defaultOptionsAction_ = nullptr;
    QAction* checkPagesAction_ = nullptr;
    std::map<QString, std::vector<detect::PageRole>> reviewed_;
    QString runChecked_;  // the checked files of the run in progress, for its final message
    // The choices in force, and those of the run in progress (its final message names them).
    plan::DocumentOptions splitOptions_;
    plan::DocumentOptions runOptions_;

    std::unique_ptr<Appearance> appearance_;
    std::unique_ptr<Intake> intake_;
    std::unique_ptr<OutputFolder> outputFolder_;

    bool busy_ = false;
    // The run in progress, and what it reports through while it lasts.
    SplitRun* run_ = nullptr;
    std::unique_ptr<Guard> runGuard_;
    std::unique_ptr<WindowObserver> runObserver_;
    std::unique_ptr<DesktopNotices> notices_;
    // Cancelled when the window closes: a folder scan stops at once.
    CancelToken closing_;
};

}  // namespace folioshear
