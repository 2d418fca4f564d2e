#pragma once

#include <QProgressBar>
#include <QString>
#include <QTimer>

namespace folioshear {

// The progress bar and its caption. The caption is the bar's format, kept whole (the bar never
// reads codes such as %p in it: a file name may hold them). What the bar draws is the caption
// fitted to the bar: a name too long for it loses characters from its middle, so that the lead
// ("Processing: ") and the end of the name, with its extension, stay readable. A screen reader
// finds the whole caption as the bar's description, and the bar's value as its value.
// A run of thousands of small files changes the caption many times a second: a screen reader
// is told of a change at once, then at most once per kDescriptionIntervalMs, and always of
// the last caption.
class CaptionBar : public QProgressBar {
    Q_OBJECT
  public:
    static constexpr int kDescriptionIntervalMs = 250;

    explicit CaptionBar(QWidget* parent = nullptr);

    // The caption: a lead that always shows whole, and a name that may be shortened.
    void SetCaption(const QString& lead, const QString& name = QString());
    // The caption as drawn on the bar.
    QString text() const override;

  signals:
    // A screen reader was told of a new caption (the accessibility event has been sent).
    void descriptionTold(const QString& caption);

  private:
    void TellDescription();

    QString lead_;
    QTimer descriptionPause_;
    bool descriptionPending_ = false;
};

// Lets a screen reader follow the window: the bar reads as a bar that shows progress, its
// value read-only, and the main window as an application's window. Installed once.
void InstallAccessibleWindowParts();

}  // namespace folioshear
