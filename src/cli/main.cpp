// folioshear-cli: the split run without a window.
#include "core/cli.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return folioshear::RunCommandLine(QCoreApplication::arguments());
}
