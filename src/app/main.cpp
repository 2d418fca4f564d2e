// folioshear: the desktop program.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/platform/termination.h"
#include "core/run/runfolder.h"
#include "ui/mainwindow.h"
#include "ui/startarguments.h"

namespace {

const char kHelp[] =
    "Usage: folioshear [--] [FILE...]\n"
    "Opens the Folioshear window, which splits multi-page TIFF files into one file per page.\n"
    "Each FILE given joins the window's list, as if it had been dropped onto it.\n"
    "\n"
    "Options:\n"
    "  -h, --help  Show this help and exit.\n"
    "  --version   Show the name and version and exit.\n"
    "  --          Take every later argument as a file, also one that begins with \"-\".\n"
    "\n"
    "The same work without a window: folioshear-cli. See folioshear(1) for more.\n";

// Prints text to standard output; a failure to write is said on standard error and makes the
// exit status 1, so that a script learns of it.
int Print(const char* text) {
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    if (written) return 0;
    std::fprintf(stderr, "folioshear: standard output could not be written: %s\n",
                 std::strerror(errno));
    return 1;
}

// Says a usage error as every GNU program does; the exit status is 2.
int UsageError(const QString& text) {
    std::fprintf(stderr, "folioshear: %s\nTry 'folioshear --help' for more information.\n",
                 text.toUtf8().constData());
    return 2;
}

// The window cannot open: the reason on standard error, with the program that needs no
// window, and exit status 2, as for a start that cannot be made.
[[noreturn]] void NoWindow(const QByteArray& reason) {
    std::fprintf(stderr,
                 "folioshear: cannot open a window: %s\n"
                 "folioshear-cli splits files without one; see folioshear-cli --help.\n",
                 reason.constData());
    std::fflush(stderr);
    ::_exit(2);
}

// The toolkit's platform for this start: -platform NAME among its words, else
// QT_QPA_PLATFORM (its first choice), else its default (a window system); without the
// plugin's options after ":".
QByteArray PlatformName(const QList<QByteArray>& toolkitWords) {
    QByteArray name = qgetenv("QT_QPA_PLATFORM").split(';').value(0);
    for (qsizetype i = 1; i + 1 < toolkitWords.size(); ++i) {
        if (toolkitWords[i] == "-platform" || toolkitWords[i] == "--platform")
            name = toolkitWords[i + 1];
    }
    const qsizetype colon = name.indexOf(':');
    return colon < 0 ? name : name.left(colon);
}

// Where the platform needs a display and none is named, the window cannot open; the
// toolkit itself would end the program with an abort.
void RequireDisplay(const QList<QByteArray>& toolkitWords) {
    const QByteArray platform = PlatformName(toolkitWords);
    const bool needsDisplay = platform.isEmpty() || platform == "xcb" || platform == "wayland";
    const bool displayGiven = !qgetenv("DISPLAY").isEmpty() ||
                              !qgetenv("WAYLAND_DISPLAY").isEmpty() ||
                              toolkitWords.contains("-display");
    if (needsDisplay && !displayGiven)
        NoWindow("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

// While the toolkit starts, a fatal message of its (a display that does not answer, a
// platform it cannot load) ends the program with the reason and status 2, not an abort.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) NoWindow(message.section(u'\n', 0, 0).toLocal8Bit());
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help, --version and a usage error are answered before anything needs a display, as
    // every desktop program does: a terminal without a window system gets its answer too.
    const folioshear::WindowArguments arguments = folioshear::ReadWindowArguments(argc, argv);
    switch (arguments.action) {
        case folioshear::WindowArguments::Action::Help:
            return Print(kHelp);
        case folioshear::WindowArguments::Action::Version:
            return Print("folioshear " FOLIOSHEAR_VERSION "\n");
        case folioshear::WindowArguments::Action::UsageError:
            return UsageError(arguments.usageError);
        case folioshear::WindowArguments::Action::Open:
            break;
    }
    // Before anything else runs, threads included: the environment changes only here.
    folioshear::MakeTempAbsolute();
    // The toolkit is shown only its own options: a file named like one of them (after "--")
    // stays a file.
    QList<QByteArray> toolkitWords = arguments.forToolkit;
    std::vector<char*> toolkitArgv;
    for (QByteArray& word : toolkitWords) toolkitArgv.push_back(word.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = static_cast<int>(toolkitWords.size());
    RequireDisplay(toolkitWords);
    const QtMessageHandler usual = qInstallMessageHandler(StartupMessages);
    QApplication app(toolkitArgc, toolkitArgv.data());
    qInstallMessageHandler(usual);
    // What the toolkit left is an option this platform does not take (-display without X11).
    if (toolkitArgc > 1) {
        return UsageError(
            QStringLiteral("unrecognized option '%1'").arg(QString::fromLocal8Bit(toolkitArgv[1])));
    }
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
    const QStringList handedOver = folioshear::FileRows(arguments.files);
    if (!handedOver.isEmpty()) window.ListView1_OLEDragDrop(handedOver);
    return app.exec();
}
