#pragma once

#include <QString>

#include "core/fault.h"

class QWidget;

namespace folioshear {

// The title of every box that has none of its own is Qt's application display name (it also
// names the program's task); the start-up sets it from the product name.
void SetAppTitle();

// Boxes show "\r" line breaks as line breaks.
QString DisplayText(const QString& text);

// A box with the text, a single OK button, no icon and the application display name.
void ShowMessage(QWidget* parent, const QString& text);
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
