// folioshear: the desktop program.
#include <QApplication>

#include "ui/mainwindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Folioshear"));
    folioshear::Form1 window;
    window.show();
    return app.exec();
}
