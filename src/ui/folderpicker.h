#pragma once

#include <QString>

class QWidget;

namespace folioshear {

// Lets the user choose a folder, starting at startFolder when it exists; otherwise at the
// picker's own default place: fallbackFolder (the output folder) when it exists, else the
// home folder, never the program's working folder. Returns the folder without a final
// separator ("/" for the root), or the empty text on Cancel.
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder,
                        const QString& fallbackFolder = QString());

}  // namespace folioshear
