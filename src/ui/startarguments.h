#pragma once

// The window program's command line: its own options, the toolkit's, and the files.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace folioshear {

// What the command line asks for, read as a GNU program reads its options: --help, -h and
// --version; the toolkit's own options (-platform NAME, -reverse, -style=NAME, ... with one
// dash or two), which only the toolkit acts on; and files. Everything after the first "--" is
// a file, and the toolkit never sees it. Any other word that begins with "-" (a lone "-"
// excepted, which names a file) is a usage error. The first of help, version or a usage
// error, in the order given, decides.
struct WindowArguments {
    enum class Action {
        Open,        // open the window with the files
        Help,        // print the help and end
        Version,     // print the version and end
        UsageError,  // say usageError and end with the status 2
    };
    Action action = Action::Open;
    QString usageError;  // in getopt's words: "unrecognized option '--verbose'"
    // The program's name and the toolkit's options with their values, in order: all that the
    // toolkit is given.
    QList<QByteArray> forToolkit;
    QList<QByteArray> files;  // as given, in order
};

WindowArguments ReadWindowArguments(int argc, const char* const argv[]);

// The files as list rows: full paths, a relative one taken from the current folder, every
// byte of a name that is not UTF-8 kept (see DecodeFileName).
QStringList FileRows(const QList<QByteArray>& files);

}  // namespace folioshear
