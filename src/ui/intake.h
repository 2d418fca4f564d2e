#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace folioshear {

class FaultReporter;
class FileListModel;
class Form1;
class Guard;

inline const QString kSampleQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");
inline const QString kTooManyFiles = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
// The heading of the box that names what adding a folder left out, each with its reason.
inline const QString kLeftOutHeading = QStringLiteral("These files and folders were not added:");
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
// The open-file dialog's result must fit this many characters, its terminating NUL included.
inline constexpr int kDialogResultLimit = 30000;

// The length of the dialog's result for these picks: the path of a single file, or the
// folder and each name separated by one NUL.
qsizetype DialogResultLength(const QStringList& pickedPaths);

// Everything that fills the list: the open-file dialog, files dropped onto the list, the
// folder command and the sample files. Each command guards its own statements.
class Intake {
  public:
    Intake(Form1& window, FileListModel& model, FaultReporter& reporter, QString appFolder,
           std::function<bool(const QUrl&)> openUrl);

    void AddFromDialog();                       // Add TIFF File(s)
    void AddFolder();                           // Add All TIFF File(s) In Folder
    void AddSamples();                          // Load Sample/Example Files
    void AddDropped(const QStringList& paths);  // files and folders dropped on the list

  private:
    // Appends the files of a folder tree, as the drop and the folder command gather them;
    // what the gathering left out for another reason than the rules goes into leftOut as
    // "PATH (reason)".
    void AppendFolderFiles(const QString& folder, const QString& pattern, Guard* guard,
                           QStringList& leftOut);
    // One box naming what was left out, when anything was.
    void NameLeftOut(const QStringList& leftOut);

    Form1& window_;
    FileListModel& model_;
    FaultReporter& reporter_;
    QString appFolder_;
    std::function<bool(const QUrl&)> openUrl_;
    QString lastFolder_;
    // The folder of the files last picked in the open-file dialog; not stored.
    QString dialogFolder_;
};

}  // namespace folioshear
