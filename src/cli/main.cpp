// folioshear-cli: the split run without a window.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>

#include "cli/cli.h"
#include "cli/names.h"
#include "core/run/runfolder.h"

namespace {

// A standard stream the caller closed stays closed for the program: its number is taken by
// /dev/null opened the other way round, so that a read or write there fails with EBADF, as
// on a closed descriptor, and nothing Qt opens later lands on it and gets written by mistake.
void HoldClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        // open takes the lowest free number: this one, since the lower ones are taken.
        if (held >= 0 && held != fd) ::close(held);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    HoldClosedStandardStreams();
    // A limit on a file's size (ulimit -f) makes the write that meets it fail with EFBIG,
    // which the run names like a full disk, instead of killing the program with its run
    // folder left behind; the tool, its child, inherits this.
    ::signal(SIGXFSZ, SIG_IGN);
    // Before anything else runs, threads included: the environment changes only here.
    folioshear::MakeTempAbsolute();
    // Names are quoted for the user's locale as it is set, before Qt makes a C locale UTF-8.
    folioshear::ReadNameLocaleFromEnvironment();
    // Qt reads options of its own from the arguments it is given (-qmljsdebugger=..., even
    // after "--"): it gets only the program's name, and every argument is the program's.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    // The arguments byte for byte: QCoreApplication::arguments() would turn a name that is
    // not UTF-8 into another name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(folioshear::DecodeArgument(argv[i]));
    return folioshear::RunCommandLine(arguments);
}
