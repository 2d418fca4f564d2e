// folioshear: the desktop program.
#include <QApplication>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/platform/termination.h"
#include "core/run/runfolder.h"
#include "ui/mainwindow.h"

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

// --help and --version are answered before anything needs a display, as every desktop program
// does: a terminal without a window system gets its answer too. The exit status, when one of
// them was asked.
std::optional<int> AnswerInformationOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return Print(kHelp);
        }
        if (std::strcmp(argv[i], "--version") == 0)
            return Print("folioshear " FOLIOSHEAR_VERSION "\n");
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = AnswerInformationOptions(argc, argv)) return *status;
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
    // had been dropped onto it; a first "--" only marks the end of the options.
    QStringList handedOver;
    bool optionsEnded = false;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        handedOver.append(QFileInfo(argument).absoluteFilePath());
    }
    if (!handedOver.isEmpty()) window.ListView1_OLEDragDrop(handedOver);
    return app.exec();
}
