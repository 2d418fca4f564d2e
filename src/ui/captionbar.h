#pragma once

#include <QProgressBar>
#include <QString>

namespace folioshear {

// The progress bar and its caption. The caption is the bar's format, kept whole (the bar never
// reads codes such as %p in it: a file name may hold them). What the bar draws is the caption
// fitted to the bar: a name too long for it loses characters from its middle, so that the lead
// ("Processing: ") and the end of the name, with its extension, stay readable. A screen reader
// finds the whole caption as the bar's description.
class CaptionBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit CaptionBar(QWidget* parent = nullptr);

    // The caption: a lead that always shows whole, and a name that may be shortened.
    void SetCaption(const QString& lead, const QString& name = QString());
    // The caption as drawn on the bar.
    QString text() const override;

  private:
    QString lead_;
};

// Lets a screen reader follow the window: the bar reads as a bar that shows progress and
// cannot be changed, and the main window as an application's window. Installed once.
void InstallAccessibleWindowParts();

}  // namespace folioshear
