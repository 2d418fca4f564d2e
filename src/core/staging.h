#pragma once

#include <QString>
#include <memory>

class QTemporaryDir;

namespace folioshear {

inline const QString kToolMissingText = QStringLiteral(
    "The splitting tool tiffsplit was not found. Install libtiff's tools (the Debian package "
    "libtiff-tools).");

// The temporary folder: TEMP when set and not empty, else the system's.
QString TempFolder();

// The platform's tiffsplit, or the empty text when it is not installed.
QString FindSplitTool();

// The private folder of one split run, inside the temporary folder (unique name, mode 0700).
// The tool, its script, the marker, the scratch copies and the page files all live here,
// so the run never touches a file it did not make. Removed with everything in it when the
// owner ends, also after a fault.
class RunFolder {
  public:
    // Throws Fault when the folder cannot be made.
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    QString path() const;
    QString ToolPath() const;
    QString ScriptPath() const;
    QString MarkerPath() const;
    // Scratch copies live in a subfolder, so that an input named like the tool, the script
    // or the marker can never collide with them.
    QString InputFolder() const;

    // Puts a copy of the platform's tool into the folder unless a file or folder of that
    // name is there already. Throws Fault (the tool missing, the copy failing).
    void StageToolFiles();
    void RemoveToolFiles();

  private:
    std::unique_ptr<QTemporaryDir> folder_;
};

}  // namespace folioshear
