#include "ui/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "core/apptitle.h"

namespace folioshear {
namespace {

// Kept here, not as Qt's application display name: on X11 Qt appends the display name to
// the title of every window whose title does not already end with it, and this program's
// dialogs carry exactly their own titles ("Please select folder:", "Application Error").
QString& StoredAppTitle() {
    static QString title = kProductName;
    return title;
}

// Plain text, and at least kMinimumBoxWidth wide: the box sizes itself to its layout, so the
// width goes in as a spacer across the layout's bottom.
void Prepare(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(
            new QSpacerItem(kMinimumBoxWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    } else {
        box.setMinimumWidth(kMinimumBoxWidth);
    }
}

// Room left around a box for the window manager's frame and title bar, so that the frame too
// stays on the screen.
constexpr int kFrameAllowance = 64;
// The widest a final box's text grows before it wraps: a line of a path or two reads well.
constexpr int kPreferredTextWidth = 600;

// A message box that keeps the size its text was measured for. QMessageBox sizes itself again
// when shown, with limits of its own that know nothing of a text that scrolls.
class FinalBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;
    void KeepSize(QSize size) {
        kept_ = size;
        setFixedSize(size);
    }

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (kept_.isValid()) setFixedSize(kept_);
    }

  private:
    QSize kept_;
};

// Puts the box's text into a read-only view that wraps a long name at any character and
// scrolls when the text is taller than the screen allows, and sizes the box to fit the
// available area of the screen its parent is on. The box's own text stays as it was set.
void FitTextToScreen(FinalBox& box, const QString& text) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!label || !grid) return;  // a box built otherwise keeps its own label
    auto* view = new QTextEdit(&box);
    view->setObjectName(QStringLiteral("FinalText"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // It reads as the box's text, not as a field to type in.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, box.palette().color(QPalette::Window));
    view->setPalette(palette);
    view->setPlainText(text);
    view->setAccessibleName(AppTitle());
    if (!grid->replaceWidget(label, view)) {
        delete view;
        return;
    }
    label->hide();

    const QWidget* anchor = box.parentWidget() ? box.parentWidget() : &box;
    const QScreen* screen = anchor->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QMargins margins = grid->contentsMargins();
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    const int widest = std::min(kPreferredTextWidth, available.width() - kFrameAllowance -
                                                         margins.left() - margins.right());

    // The text laid out as the view lays it out: the widest line, then the height at the
    // width the box will have.
    QTextDocument measure;
    measure.setDefaultFont(view->font());
    measure.setDocumentMargin(view->document()->documentMargin());
    QTextOption wrap = measure.defaultTextOption();
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(wrap);
    measure.setPlainText(text);
    const int natural = static_cast<int>(std::ceil(measure.idealWidth())) + 1;
    int width = std::clamp(natural, 1, std::max(1, widest - scrollBar));
    measure.setTextWidth(width);
    const int textHeight = static_cast<int>(std::ceil(measure.size().height())) + 1;

    int buttonsHeight = 0;
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
        buttonsHeight = buttons->sizeHint().height();
    }
    const int spacing = std::max(0, grid->verticalSpacing());
    const int tallest = std::max(3 * view->fontMetrics().lineSpacing(),
                                 available.height() - kFrameAllowance - margins.top() -
                                     margins.bottom() - buttonsHeight - 2 * spacing);
    int height = textHeight;
    if (textHeight > tallest) {
        // Scrolls: the bar takes its width beside the text, which keeps its own.
        height = tallest;
        width += scrollBar;
    }
    view->setFixedSize(width, height);
    grid->activate();
    QSize size = grid->totalMinimumSize();
    size.setWidth(std::min(size.width(), available.width() - kFrameAllowance));
    size.setHeight(std::min(size.height(), available.height() - kFrameAllowance));
    box.KeepSize(size);
}

// Holds the window that a final box belongs to while the box waits for a user who works in
// another program: the window takes no input, as under a modal box, and the user's return to it
// hands the focus to the box. A modal box is not used for this wait: the window system would be
// asked to give it the focus the moment it is shown.
class HoldForBox : public QObject {
  public:
    HoldForBox(QWidget* window, QWidget* box) : window_(window), box_(box) {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (focus && window_ && focus == window_->windowHandle()) TurnToBox();
        });
    }
    ~HoldForBox() override { qApp->removeEventFilter(this); }
    HoldForBox(const HoldForBox&) = delete;
    HoldForBox& operator=(const HoldForBox&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !window_ || widget->window() != window_) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                TurnToBox();
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            default:
                return false;
        }
    }

  private:
    void TurnToBox() {
        if (!box_) return;
        box_->raise();
        box_->activateWindow();
    }

    QPointer<QWidget> window_;
    QPointer<QWidget> box_;
};

}  // namespace

QString AppTitle() {
    return StoredAppTitle();
}

void SetAppTitle() {
    StoredAppTitle() = ShortenTitle(kProductName);
}

QString DisplayText(const QString& text) {
    QString display = text;
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    display.replace(u'\r', u'\n');
    return display;
}

void ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), DisplayText(text), QMessageBox::Ok, parent);
    Prepare(box);
    box.exec();
}

void ShowFinalMessage(QWidget* parent, const QString& text, bool takeFocus) {
    FinalBox box(QMessageBox::NoIcon, AppTitle(), DisplayText(text), QMessageBox::Ok, parent);
    Prepare(box);
    FitTextToScreen(box, DisplayText(text));
    box.setDefaultButton(QMessageBox::Ok);
    // Enter answers the box once the user turns to it; the text view is reached with Tab.
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setFocus();
    if (takeFocus || !parent) {
        box.exec();
        return;
    }
    // Shown beside the program the user works in, without the focus; the window waits for
    // the box as under a modal one.
    box.setWindowModality(Qt::NonModal);
    box.setAttribute(Qt::WA_ShowWithoutActivating);
    HoldForBox hold(parent->window(), &box);
    QEventLoop wait;
    QObject::connect(&box, &QDialog::finished, &wait, &QEventLoop::quit);
    box.show();
    wait.exec();
}

bool AskYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), DisplayText(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    Prepare(box);
    return box.exec() == QMessageBox::Yes;
}

void WindowFaultReporter::Report(const QString& description, const QString& location,
                                 int statement) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Application Error"),
                    DisplayText(FaultMessage(description, location, statement)), QMessageBox::Ok,
                    parent_);
    Prepare(box);
    box.exec();
}

}  // namespace folioshear
