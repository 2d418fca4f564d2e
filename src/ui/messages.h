#pragma once

#include <QString>

#include "core/fault.h"

class QMessageBox;
class QWidget;

namespace folioshear {

// The application title: the product name as SetAppTitle shortened it (the whole name until
// then). Every box without a title of its own carries it.
QString AppTitle();
// Sets the application title from the product name.
void SetAppTitle();

// Boxes show "\r" line breaks as line breaks.
QString DisplayText(const QString& text);

// A box is never narrower than this, so that a window manager shows its title whole beside
// its buttons even when the text is a few words.
inline constexpr int kMinimumBoxWidth = 260;

// A box with the text, a single OK button, no icon and the application title.
void ShowMessage(QWidget* parent, const QString& text);
// The box that ends a run. Its text may be long: a name without blanks wraps at any character,
// a long list scrolls inside the box, and the box is never wider or taller than the screen its
// parent is on. With takeFocus false the box is shown without taking the focus from the
// program the user is working in; it waits there until they come back to it.
void ShowFinalMessage(QWidget* parent, const QString& text, bool takeFocus);
// The same with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

// Shows each fault in the "Application Error" box with the warning icon.
class WindowFaultReporter : public FaultReporter {
  public:
    explicit WindowFaultReporter(QWidget* parent) : parent_(parent) {}
    void Report(const QString& description, const QString& location, int statement) override;

  private:
    QWidget* parent_;
};

}  // namespace folioshear
