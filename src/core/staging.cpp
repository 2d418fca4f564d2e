/*
 * Makes the private working folder of one split run and stages the tiffsplit tool in it. The
 * tool's location comes from the search path, and every other path is derived from the
 * QTemporaryDir's path. That folder is removed with its contents when the RunFolder is destroyed.
 */
#include "core/staging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/fault.h"
#include "core/paths.h"

namespace folioshear {

QString TempFolder() {
    // The TEMP environment variable is checked first, and an empty value falls back to Qt's
    // temporary path.
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::tempPath() : temp;
}

QString FindSplitTool() {
    return QStandardPaths::findExecutable(QStringLiteral("tiffsplit"));
}

RunFolder::RunFolder()
    : folder_(
          std::make_unique<QTemporaryDir>(TempFolder() + QStringLiteral("/folioshear-XXXXXX"))) {
    // Any failure to create the folder, or its "input" subfolder, throws Fault out of the
    // constructor.
    if (!folder_->isValid()) {
        throw Fault(QStringLiteral("Cannot create a working folder in %1: %2")
                        .arg(TempFolder(), folder_->errorString()));
    }
    if (!QDir(folder_->path()).mkdir(QStringLiteral("input"))) {
        throw Fault(QStringLiteral("Cannot create a working folder in %1.").arg(folder_->path()));
    }
}

RunFolder::~RunFolder() = default;

QString RunFolder::path() const {
    return folder_->path();
}
QString RunFolder::ToolPath() const {
    return path() + QStringLiteral("/tiffsplit");
}
QString RunFolder::ScriptPath() const {
    return path() + QStringLiteral("/tiffsplit.sh");
}
QString RunFolder::MarkerPath() const {
    return path() + QStringLiteral("/tiff_to_jpg_quorvane.tmp");
}
QString RunFolder::InputFolder() const {
    return path() + QStringLiteral("/input");
}

void RunFolder::StageToolFiles() {
    const QString tool = FindSplitTool();
    if (tool.isEmpty()) throw Fault(kToolMissingText);
    // The tool's absence is checked first, even when a copy is already staged. A second call then
    // finds the existing copy and leaves it as it is.
    if (PathExists(ToolPath())) return;
    QFile source(tool);
    if (!source.copy(ToolPath())) {
        throw Fault(
            QStringLiteral("Cannot copy %1 to %2: %3").arg(tool, ToolPath(), source.errorString()));
    }
    // These permissions replace all others: the owner may read and run the copy, but not change
    // it.
    QFile::setPermissions(ToolPath(), QFile::ReadOwner | QFile::ExeOwner);
}

void RunFolder::RemoveToolFiles() {
    DeleteFileQuietly(ToolPath());
}

}  // namespace folioshear
