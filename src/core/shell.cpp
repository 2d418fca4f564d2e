/*
 * Starts a file through /bin/sh the way a shell "open" would and reports failures as numbered
 * codes with fixed messages. ShellOpen checks the verb, the file and the folder before it starts
 * anything, and each check that fails returns through Failed, which fills the message from
 * ShellFailureFor. Errors from stat are first turned into those codes by ShellCodeForErrno. A
 * started process is put in its own process group, so that StopProcessTree can signal the script
 * together with everything it launched.
 */
#include "core/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <csignal>

namespace folioshear {
namespace {

// Shell codes above 32 mean "started"; this is the value a successful start returns.
constexpr int kStarted = 42;

// The application's file name without its last suffix, plus ".GShell". Without a QCoreApplication
// instance the name "folioshear" is used instead.
QString FailureSource() {
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QStringLiteral("folioshear");
    return QFileInfo(program).completeBaseName() + QStringLiteral(".GShell");
}

// A result with no process attached, carrying the code, the show mode and the failure text for
// that code.
ShellOpenResult Failed(int code, int showMode) {
    ShellOpenResult result;
    result.code = code;
    result.showMode = showMode;
    result.failure = ShellFailureFor(code);
    return result;
}

}  // namespace

ShellFailure ShellFailureFor(int code) {
    // The number computed for the cases that have no fixed number of their own. The sum is done in
    // unsigned arithmetic, so a negative code wraps around instead of overflowing.
    const qint32 defaultNumber = static_cast<qint32>(0x80040418u + static_cast<quint32>(code));
    ShellFailure failure;
    failure.source = FailureSource();
    switch (code) {
        // Code 0 shares the out-of-memory text. ShellCodeForErrno returns 0 for any errno it does
        // not map, so such an error is reported this way.
        case 0:
        case 8:
            failure = {7, failure.source, QStringLiteral("Out of memory")};
            break;
        case 2:
            failure = {53, failure.source, QStringLiteral("File not found")};
            break;
        case 3:
            failure = {76, failure.source, QStringLiteral("Path not found")};
            break;
        case 5:
            failure = {75, failure.source, QStringLiteral("Path/file access error")};
            break;
        case 11:
            failure = {defaultNumber, failure.source,
                       QStringLiteral("The executable file is invalid or corrupt")};
            break;
        case 26:
            failure = {75, failure.source, QStringLiteral("A sharing violation occurred.")};
            break;
        case 27:
            failure = {defaultNumber, failure.source,
                       QStringLiteral("This file type does not have a valid file association.")};
            break;
        case 28:
            failure = {286, failure.source,
                       QStringLiteral("The file could not be opened due to time out. Please try "
                                      "again in a moment.")};
            break;
        case 29:
            failure = {285, failure.source,
                       QStringLiteral("The file could not be opened because the DDE transaction "
                                      "failed. Please try again in a moment.")};
            break;
        case 30:
            failure = {285, failure.source,
                       QStringLiteral("The file could not be opened because the target "
                                      "application is busy. Please try again in a moment.")};
            break;
        case 31:
            failure = {defaultNumber, failure.source,
                       QStringLiteral("No application is associated with this file type.")};
            break;
        case 32:
            failure = {48, failure.source,
                       QStringLiteral("The specified dynamic-link library was not found.")};
            break;
        default:
            failure = {defaultNumber, failure.source,
                       QStringLiteral("An error occurred occurred whilst trying to open or print "
                                      "the selected file.")};
            break;
    }
    return failure;
}

void StopProcessTree(QProcess& process) {
    // There is nothing to signal once the process has ended.
    if (process.state() == QProcess::NotRunning) return;
    const qint64 group = process.processId();
    // The negative pid addresses the whole group that the child modifier created. The guard
    // matters because kill with 0 would signal this program's own group.
    if (group > 0) ::kill(static_cast<pid_t>(-group), SIGTERM);
    // The group gets half a second to exit on SIGTERM before it is killed.
    if (process.waitForFinished(500)) return;
    if (group > 0) ::kill(static_cast<pid_t>(-group), SIGKILL);
    // The leader is killed directly as well, and the wait without a limit ensures the QProcess is
    // no longer running on return.
    process.kill();
    process.waitForFinished(-1);
}

int ShellCodeForErrno(int error) {
    switch (error) {
        case ENOENT:
            return 2;
        case EACCES:
        case EPERM:
            return 5;
        case ENOMEM:
            return 8;
        case ENOEXEC:
            return 11;
        default:
            return 0;
    }
}

ShellOpenResult ShellOpen(const QString& file, int showMode, const QString& parameters,
                          const QString& directory, const QString& verb) {
    // Any name containing ".EXE", in any case and at any position, asks for a hidden window.
    if (file.toUpper().contains(QStringLiteral(".EXE"))) showMode = showmode::kHide;
    // This runs second, so with no parameters and no folder it overrides the hidden mode. The mode
    // is only recorded in the result.
    if (parameters.isEmpty() && directory.isEmpty()) showMode = showmode::kShowNormal;

    // An empty verb counts as "open"; any other verb fails with code 31.
    if (!verb.isEmpty() && verb.compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0) {
        return Failed(31, showMode);
    }
    struct stat info;
    // For an empty name no stat is attempted and code 2 is used.
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &info) != 0) {
        return Failed(file.isEmpty() ? 2 : ShellCodeForErrno(errno), showMode);
    }
    // Folders and devices are refused with the access code 5.
    if (!S_ISREG(info.st_mode)) return Failed(5, showMode);
    if (!directory.isEmpty()) {
        struct stat folder;
        if (::stat(QFile::encodeName(directory).constData(), &folder) != 0 ||
            !S_ISDIR(folder.st_mode)) {
            return Failed(3, showMode);
        }
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral("/bin/sh"));
    // The file is passed to /bin/sh as a script. The parameters are split as a command line, so
    // quoted words stay together.
    process->setArguments(QStringList{file} + QProcess::splitCommand(parameters));
    if (!directory.isEmpty()) process->setWorkingDirectory(directory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // Its own process group, so that stopping it also stops the tool it runs.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start();
    // This blocks until the start succeeds or fails. Only FailedToStart maps to "file not found";
    // every other error maps to 0.
    if (!process->waitForStarted(-1)) {
        return Failed(process->error() == QProcess::FailedToStart ? 2 : 0, showMode);
    }
    ShellOpenResult result;
    result.code = kStarted;
    result.showMode = showMode;
    // The caller owns the running process from here on.
    result.process = std::move(process);
    return result;
}

}  // namespace folioshear
