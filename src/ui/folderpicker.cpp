/*
 * Shows Qt's own modal folder dialog, limited to folders, and returns the chosen folder.
 */
#include "ui/folderpicker.h"

#include <QDir>
#include <QFileDialog>

#include "core/fs/paths.h"

namespace folioshear {

QString BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder,
                        const QString& fallbackFolder) {
    QFileDialog dialog(owner, title);
    dialog.setObjectName(QStringLiteral("BrowseForFolder"));
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // startFolder comes first, then fallbackFolder, then home; an empty or missing folder falls
    // through to the next.
    if (!startFolder.isEmpty() && IsFolder(startFolder)) {
        dialog.setDirectory(startFolder);
    } else if (!fallbackFolder.isEmpty() && IsFolder(fallbackFolder)) {
        dialog.setDirectory(fallbackFolder);
    } else {
        dialog.setDirectory(QDir::homePath());
    }
    // Cancel gives the empty text. cleanPath drops a final separator and any . or .. parts.
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QString chosen = dialog.selectedFiles().value(0);
    return chosen.isEmpty() ? QString() : QDir::cleanPath(chosen);
}

}  // namespace folioshear
