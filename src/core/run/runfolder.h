#pragma once

#include <QString>

#include "core/platform/posixfs.h"

namespace folioshear {

inline const QString kToolMissingText = QStringLiteral(
    "The splitting tool tiffsplit was not found. Install libtiff's tools (the Debian package "
    "libtiff-tools).");

// The temporary folder: TEMP when set and not empty, else the system's.
QString TempFolder();

// Makes a relative TEMP absolute, taken from the current folder, once at start: the tool
// runs in the run's folder, and every path the run hands it must name the same file there.
// An unset, empty or absolute TEMP stays as it is, and so does one when the current folder
// cannot be told.
void MakeTempAbsolute();

// The platform's tiffsplit, or the empty text when it is not installed.
QString FindSplitTool();

// The private folder of one split run, inside the temporary folder (unique name, mode 0700).
// The tool, the scripts, the markers, the scratch copies and the page files all live here,
// so the run never touches a file it did not make. The run holds a lock on the folder for as
// long as it lives; a folder whose lock nobody holds was left by a run that died, and the
// next run removes it. Removed with everything in it when the owner ends, also after a fault.
class RunFolder {
  public:
    // Throws Fault, naming the temporary folder and the reason, when the folder cannot be
    // made.
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    QString path() const { return path_; }
    // The tool the run starts: the copy in the folder, or the installed tool where the
    // temporary folder's file system does not let programs run (mounted noexec).
    QString ToolPath() const;
    // The marker's content, written once per run; each file's marker is a second name of it.
    QString MarkerTemplatePath() const;

    // The folder of one file in flight: its scratch copy, script, marker, log and pages.
    // Made on first use; throws Fault when it cannot be.
    QString SlotFolder(int slot);

    // Puts a copy of the platform's tool into the folder unless a file or folder of that
    // name is there already; on a file system that runs no programs, the run uses the
    // installed tool instead. Throws Fault (the tool missing, the copy failing).
    void StageToolFiles();
    void RemoveToolFiles();

    // Removes every run folder in the temporary folder that a dead run of this user left
    // behind; a live run's folder and anything else are never touched. Returns how many.
    static int RemoveDeadRunFolders(const QString& tempFolder);

  private:
    QString StagedToolPath() const;

    QString path_;
    QString installedTool_;  // set when the folder's file system runs no programs
    posix::FileDescriptor lock_;
};

}  // namespace folioshear
