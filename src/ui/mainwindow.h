#pragma once

#include <QCursor>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/fault.h"
#include "ui/messages.h"

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace folioshear {

class FileListModel;
class FileListView;
class SplitRun;

// The main window's pointer values.
namespace pointer {
inline constexpr int kDefault = 0;
inline constexpr int kArrow = 1;
inline constexpr int kBusy = 11;
inline constexpr int kCustom = 99;
}  // namespace pointer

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

inline const QString kHomePage = QStringLiteral("https://folioshear.quorvane.example/");
inline const QString kListTooltip = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.");
inline const QString kSampleQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");
inline const QString kTooManyFiles = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
// The open-file dialog's result must fit this many characters.
inline constexpr int kDialogResultLimit = 30000;

// The length of the dialog's result for these picks: the path of a single file, or the
// folder and each name separated by one NUL.
qsizetype DialogResultLength(const QStringList& pickedPaths);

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

    int mousePointer() const { return pointer_; }
    void SetMousePointer(int value);
    bool busy() const { return busy_; }
    bool hasHandCursor() const { return hasHandCursor_; }
    bool skinApplied() const { return skinApplied_; }
    const QString& appFolder() const { return appFolder_; }
    FileListModel* fileList() const { return model_; }
    FileListView* listView() const { return list_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void Form_Load();
    void ApplySkin();
    void ShowWebSiteAtRandom();
    void Text1_Change(const QString& text);
    void PointerRule(QWidget* target);
    void HoverIn();
    void HoverOut();
    // Appends the files of a folder tree, as the drop and the folder command gather them.
    void AppendFolderFiles(const QString& folder, const QString& pattern, Guard* guard);

    Form1Services services_;
    QString appFolder_;
    std::unique_ptr<FaultReporter> ownReporter_;
    FaultReporter* reporter_ = nullptr;

    FileListModel* model_ = nullptr;
    FileListView* list_ = nullptr;
    QPushButton* buttons_[8] = {};
    QGroupBox* frame_ = nullptr;
    QLineEdit* text1_ = nullptr;
    QProgressBar* progress_ = nullptr;

    int pointer_ = pointer::kDefault;
    QCursor handCursor_;
    bool hasHandCursor_ = false;
    bool skinApplied_ = false;
    bool busy_ = false;
    SplitRun* run_ = nullptr;
    QString lastFolder_;
};

}  // namespace folioshear
