#pragma once

#include <QCursor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "ui/pointer.h"

class QGroupBox;
class QLineEdit;
class QWidget;

namespace folioshear {

class FileListView;

inline const QString kHomePage = QStringLiteral("https://folioshear.quorvane.example/");

// The sizes of the window's icon. The 256-pixel image stays with the desktop entry: on X11,
// Qt sends every image of the set in one request and, when the set is larger than a request
// may be (256 x 256 alone is), sends no icon at all.
inline constexpr int kWindowIconSizes[] = {128, 48, 32};

// The window's icon from the program's PNG files, else the icon theme's.
QIcon ApplicationIcon(const QString& appFolder);

// A number from 1 to 100 drawn from a generator seeded with the time of day.
int DrawFromTimeOfDay();
// Opens the home page when the draw gives 7: on about one start in a hundred.
void ShowWebSiteAtRandom(const std::function<int()>& draw,
                         const std::function<bool(const QUrl&)>& openUrl);

// True when a plain directory lookup finds the path: an existing regular file, read-only or
// not, whose name is not hidden. The skin is looked up this way, so a hidden skin is missing.
bool FoundByPlainLookup(const QString& path);

// The window's looks: the skin, the pointer with its hand cursor, and the hover rules that
// show the hand over the buttons and the default pointer elsewhere.
class Appearance : public QObject {
    Q_OBJECT
  public:
    // The rules watch the window, its frame, the output field and the list.
    Appearance(QWidget* window, QGroupBox* frame, QLineEdit* field, FileListView* list,
               QString appFolder);

    // A control whose moves show the hand (the buttons).
    void Watch(QWidget* control);
    // A move over widget at point (widget coordinates).
    void MovedOver(QWidget* widget, QPoint point);

    // Start-up steps; each throws Fault.
    void ApplySkin();
    bool HandCursorFileExists() const;
    void LoadHandCursor();

    int pointer() const { return pointer_; }
    void SetPointer(int value);
    bool hasHandCursor() const { return hasHandCursor_; }
    bool skinApplied() const { return skinApplied_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString HandCursorPath() const;
    void PointerRule(QWidget* target);
    void HoverIn();
    void HoverOut();

    QWidget* window_;
    QGroupBox* frame_;
    QLineEdit* field_;
    FileListView* list_;
    QString appFolder_;
    int pointer_ = pointer::kDefault;
    QCursor handCursor_;
    bool hasHandCursor_ = false;
    bool skinApplied_ = false;
};

}  // namespace folioshear
