#include "ui/appearance.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTime>

#include "core/fault.h"
#include "core/fs/paths.h"
#include "ui/filelist.h"

namespace folioshear {
namespace {

// Under the program's folder.
const QString kSkinFile = QStringLiteral("/x/o.cjs");
const QString kHandCursorFile = QStringLiteral("/HAND-M.CUR");
// The pixel of the hand's image that points: the tip of its finger.
constexpr QPoint kHandHotSpot(7, 1);

}  // namespace

QIcon ApplicationIcon(const QString& appFolder) {
    QIcon icon;
    for (int size : kWindowIconSizes) {
        const QString png = appFolder + QStringLiteral("/icons/folioshear-%1.png").arg(size);
        if (PathExists(png)) icon.addFile(png, QSize(size, size));
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("io.github.quorvane.Folioshear"));
    return icon;
}

int DrawFromTimeOfDay() {
    // Seeded from the time of day, as the draw always was.
    QRandomGenerator generator(static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay()));
    return static_cast<int>(generator.bounded(100)) + 1;
}

void ShowWebSiteAtRandom(const std::function<int()>& draw,
                         const std::function<bool(const QUrl&)>& openUrl) {
    if (draw() == 7) openUrl(QUrl(kHomePage));
}

bool FoundByPlainLookup(const QString& path) {
    return IsExistingFile(path) && !(AttributesOf(path) & attribute::kHidden);
}

Appearance::Appearance(QWidget* window, QGroupBox* frame, QLineEdit* field, FileListView* list,
                       QString appFolder)
    : window_(window), frame_(frame), field_(field), list_(list), appFolder_(std::move(appFolder)) {
    // The rules run on every move, not only when the pointer enters.
    window_->setMouseTracking(true);
    Watch(frame_);
    Watch(field_);
    connect(list_, &FileListView::mouseMoved, this, &Appearance::HoverOut);
}

void Appearance::Watch(QWidget* control) {
    control->setMouseTracking(true);
    control->installEventFilter(this);
}

void Appearance::ApplySkin() {
    const QString skin = appFolder_ + kSkinFile;
    if (!FoundByPlainLookup(skin)) return;
    const QColor face = QApplication::palette().color(QPalette::Button);
    QPalette facePalette = window_->palette();
    facePalette.setColor(QPalette::Window, face);
    window_->setPalette(facePalette);
    QPalette framePalette = frame_->palette();
    framePalette.setColor(QPalette::Window, face);
    frame_->setPalette(framePalette);
    QFile file(skin);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Fault(QStringLiteral("Cannot read the skin %1: %2").arg(skin, file.errorString()));
    }
    window_->setStyleSheet(QString::fromUtf8(file.readAll()));
    skinApplied_ = true;
}

QString Appearance::HandCursorPath() const {
    return appFolder_ + kHandCursorFile;
}

bool Appearance::HandCursorFileExists() const {
    return PathExists(HandCursorPath());
}

void Appearance::LoadHandCursor() {
    const QString path = HandCursorPath();
    const QPixmap image(path);
    if (image.isNull()) throw Fault(QStringLiteral("Cannot load %1").arg(path));
    handCursor_ = QCursor(image, kHandHotSpot.x(), kHandHotSpot.y());
    hasHandCursor_ = true;
}

void Appearance::SetPointer(int value) {
    pointer_ = value;
    switch (value) {
        case pointer::kBusy:
            window_->setCursor(Qt::WaitCursor);
            break;
        case pointer::kCustom:
            if (hasHandCursor_) {
                window_->setCursor(handCursor_);
            } else {
                window_->setCursor(Qt::ArrowCursor);
            }
            break;
        case pointer::kArrow:
            window_->setCursor(Qt::ArrowCursor);
            break;
        default:
            window_->unsetCursor();
            break;
    }
}

void Appearance::HoverIn() {
    if (pointer_ != pointer::kBusy) SetPointer(pointer::kCustom);
}

void Appearance::HoverOut() {
    if (pointer_ != pointer::kBusy) SetPointer(pointer::kDefault);
}

void Appearance::PointerRule(QWidget* target) {
    // Buttons show the hand; the background, the frame, the field and the list the
    // default pointer; the progress bar has no rule of its own.
    if (qobject_cast<QPushButton*>(target)) {
        HoverIn();
    } else if (target == window_ || target == frame_ || target == field_ || target == list_ ||
               list_->isAncestorOf(target)) {
        HoverOut();
    }
}

void Appearance::MovedOver(QWidget* widget, QPoint point) {
    // A move the child under the pointer does not take reaches its parents too; the rule
    // follows the widget really under the pointer.
    QWidget* under = widget->childAt(point);
    PointerRule(under ? under : widget);
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        MovedOver(static_cast<QWidget*>(watched),
                  static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace folioshear
