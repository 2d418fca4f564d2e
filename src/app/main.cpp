// folioshear: the desktop program.
#include <QApplication>
#include <QFileInfo>

#include "core/platform/termination.h"
#include "core/run/runfolder.h"
#include "ui/mainwindow.h"

int main(int argc, char* argv[]) {
    // Before anything else runs, threads included: the environment changes only here.
    folioshear::MakeTempAbsolute();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    // The application name is also the class of the window (WM_CLASS), which the desktop
    // entry names as its StartupWMClass; the desktop file name lets docks and task
    // switchers find the entry, its icon and its name (on Wayland it is the window's app id).
    QApplication::setApplicationName(QStringLiteral("Folioshear"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvane.Folioshear"));
    folioshear::Form1 window;
    window.show();
    // An interrupted program ends as closing its window does: a run stops its children and
    // removes its folder first.
    folioshear::TerminationWatch termination;
    QObject::connect(&termination, &folioshear::TerminationWatch::terminationRequested, &window,
                     &QWidget::close);
    // Files handed over by the desktop ("Open with Folioshear") join the list as if they
    // had been dropped onto it.
    QStringList handedOver;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        handedOver.append(QFileInfo(argument).absoluteFilePath());
    }
    if (!handedOver.isEmpty()) window.ListView1_OLEDragDrop(handedOver);
    return app.exec();
}
