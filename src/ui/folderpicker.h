#pragma once

#include <QString>

class QWidget;

namespace folioshear {

// Lets the user choose a folder, starting at startFolder when it exists. Returns the
// folder without a final separator ("/" for the root), or the empty text on Cancel.
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder);

}  // namespace folioshear
