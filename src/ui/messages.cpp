#include "ui/messages.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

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
