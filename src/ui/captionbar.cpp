#include "ui/captionbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QStyle>

namespace folioshear {

CaptionBar::CaptionBar(QWidget* parent) : QProgressBar(parent) {}

void CaptionBar::SetCaption(const QString& lead, const QString& name) {
    lead_ = lead;
    const QString caption = lead + name;
    setFormat(caption);
    // Tells a listening screen reader of the change.
    setAccessibleDescription(caption);
    update();
}

QString CaptionBar::text() const {
    const QString caption = format();
    const QFontMetrics metrics = fontMetrics();
    // The room the style leaves for the text: the bar less its frame and a little air.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int room = contentsRect().width() - 2 * frame - metrics.averageCharWidth();
    if (metrics.horizontalAdvance(caption) <= room) return caption;
    if (lead_.isEmpty() || !caption.startsWith(lead_)) {
        return metrics.elidedText(caption, Qt::ElideMiddle, room);
    }
    const QString name = caption.mid(lead_.size());
    return lead_ +
           metrics.elidedText(name, Qt::ElideMiddle, room - metrics.horizontalAdvance(lead_));
}

namespace {

// The bar for a screen reader: a progress bar, named, with its caption as description and
// as its value's text. It offers no value to set, and so no actions: a screen reader's
// "increase" and "decrease" would do nothing here.
class AccessibleCaptionBar : public QAccessibleWidget {
  public:
    explicit AccessibleCaptionBar(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return Bar()->format();
        if (kind == QAccessible::Description) return Bar()->format();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }
    QStringList actionNames() const override { return {}; }

  private:
    CaptionBar* Bar() const { return static_cast<CaptionBar*>(widget()); }
};

// The main window as an application's window (a frame), not a plain panel.
class AccessibleMainWindow : public QAccessibleWidget {
  public:
    explicit AccessibleMainWindow(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Window) {}
};

QAccessibleInterface* WindowPartsFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (className == QLatin1String("folioshear::CaptionBar")) {
        return new AccessibleCaptionBar(widget);
    }
    if (className == QLatin1String("folioshear::Form1")) return new AccessibleMainWindow(widget);
    return nullptr;
}

}  // namespace

void InstallAccessibleWindowParts() {
    static const bool installed = [] {
        QAccessible::installFactory(WindowPartsFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace folioshear
