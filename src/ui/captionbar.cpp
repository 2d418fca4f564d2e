#include "ui/captionbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QStyle>

namespace folioshear {

CaptionBar::CaptionBar(QWidget* parent) : QProgressBar(parent) {
    descriptionPause_.setSingleShot(true);
    descriptionPause_.setInterval(kDescriptionIntervalMs);
    connect(&descriptionPause_, &QTimer::timeout, this, [this] {
        if (!descriptionPending_) return;
        descriptionPending_ = false;
        TellDescription();
    });
}

void CaptionBar::SetCaption(const QString& lead, const QString& name) {
    lead_ = lead;
    const QString caption = lead + name;
    if (caption == format()) return;
    setFormat(caption);
    update();
    // A screen reader reads the caption as the description whenever it asks; a change is
    // told at once, or at the end of the pause after the last one told.
    if (descriptionPause_.isActive()) {
        descriptionPending_ = true;
    } else {
        TellDescription();
    }
}

void CaptionBar::TellDescription() {
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    descriptionPause_.start();
    emit descriptionTold(format());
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
// as its value's text, and its value (the share it shows, 0 to 100) through the value
// interface. The value cannot be set: "increase" and "decrease", which the toolkit offers for
// any value, change nothing.
class AccessibleCaptionBar : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit AccessibleCaptionBar(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return Bar()->value(); }
    void setCurrentValue(const QVariant& value) override { Q_UNUSED(value); }
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }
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
