// folioshear-cli: the split run without a window.
#include <QCoreApplication>

#include "cli/cli.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return folioshear::RunCommandLine(QCoreApplication::arguments());
}
