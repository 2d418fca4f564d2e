// folioshear-cli: the split run without a window.
#include <QCoreApplication>

#include "cli/cli.h"
#include "cli/names.h"
#include "core/run/runfolder.h"

int main(int argc, char* argv[]) {
    // Before anything else runs, threads included: the environment changes only here.
    folioshear::MakeTempAbsolute();
    QCoreApplication app(argc, argv);
    // The arguments byte for byte: QCoreApplication::arguments() would turn a name that is
    // not UTF-8 into another name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(folioshear::DecodeArgument(argv[i]));
    return folioshear::RunCommandLine(arguments);
}
