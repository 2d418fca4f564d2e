#include "ui/messages.h"

#include <QApplication>
#include <QMessageBox>

#include "core/apptitle.h"

namespace folioshear {

void SetAppTitle() {
    QGuiApplication::setApplicationDisplayName(ShortenTitle(kProductName));
}

QString DisplayText(const QString& text) {
    QString display = text;
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    display.replace(u'\r', u'\n');
    return display;
}

void ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                    DisplayText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                    DisplayText(text), QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void WindowFaultReporter::Report(const QString& description, const QString& location,
                                 int statement) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Application Error"),
                    DisplayText(FaultMessage(description, location, statement)), QMessageBox::Ok,
                    parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace folioshear
