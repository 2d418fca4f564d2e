/*
 * Builds the sh script that runs the splitting tool and then removes its marker, with every path
 * passed through ShellQuote. It also runs a script through ShellOpen and waits for it on a nested
 * event loop rather than a sleep. A cancel token or a process error can leave that wait early.
 * Whatever of the script still runs is then handed to GroupStop, and the call returns only after
 * GroupStop reports its end.
 */
#include "core/run/toolscript.h"

#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <limits>

#include "core/cancel.h"
#include "core/fs/paths.h"
#include "core/run/childprocess.h"

namespace folioshear {

// Each quote becomes close-quote, escaped quote, reopen: O'Brien becomes 'O'\''Brien', which sh
// reads as one word.
QString ShellQuote(const QString& value) {
    QString quoted = value;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString ToolScriptText(const ToolCall& call) {
    // With setpriv found, the line starts with setpriv --pdeathsig KILL --, so the tool is run by
    // setpriv.
    QString line = call.lifeTie.isEmpty()
                       ? QString()
                       : ShellQuote(call.lifeTie) + QStringLiteral(" --pdeathsig KILL -- ");
    line += ShellQuote(call.toolPath);
    if (call.memoryLimitMiB > 0) line += QStringLiteral(" -M %1").arg(call.memoryLimitMiB);
    line += QStringLiteral(" -- ") + ShellQuote(call.inputPath) + u' ' + ShellQuote(call.prefix);
    if (!call.logPath.isEmpty()) line += QStringLiteral(" 2>") + ShellQuote(call.logPath);
    // s=$? must come right after the tool: rm would replace $?. The marker is removed whatever the
    // tool's status, so a gone marker only shows that the script reached its last line.
    return line + QStringLiteral("; s=$?\nrm -f -- ") + ShellQuote(call.markerPath) +
           QStringLiteral("; exit $s");
}

QString FindLifeTie() {
    // Looked up once per process; a later change to PATH is not seen.
    static const QString found = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    return found;
}

int RunAndWait(const QString& path, int& showMode, const QString& workingFolder,
               const CancelToken* cancel) {
    if (showMode < 0 || showMode > 6) showMode = showmode::kMinimize;
    ShellOpenResult started =
        ShellOpen(path, showMode, QString(), workingFolder, QStringLiteral("open"));
    if (started.failure) {
        // The sum is formed in 64 bits so it cannot overflow; a value outside the 32-bit range
        // gives 0.
        const qint64 sum = static_cast<qint64>(started.failure->number) + kObjectErrorBase;
        if (sum < std::numeric_limits<qint32>::min() || sum > std::numeric_limits<qint32>::max()) {
            return 0;
        }
        return static_cast<qint32>(sum);
    }

    QProcess& process = *started.process;
    // A process that has already ended skips the wait; an already cancelled token skips it as
    // well.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QMetaObject::Connection stop;
        if (cancel) {
            stop =
                QObject::connect(cancel, &CancelToken::cancelRequested, &loop, &QEventLoop::quit);
        }
        // The event loop may also be left early when the application quits; either way
        // a process that still runs afterwards is stopped below.
        if (!(cancel && cancel->cancelled())) loop.exec();
        QObject::disconnect(stop);
    }
    // A process still running after the wait, or one that crashed, gives -1.
    const int result =
        process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            ? process.exitCode()
            : -1;
    // Whatever of the script still runs is stopped; the wait is the event loop's, never a
    // sleep.
    GroupStop stop(std::move(started.process));
    if (!stop.done()) {
        QEventLoop wait;
        QObject::connect(&stop, &GroupStop::ended, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return result;
}

bool WaitForMarker(const QString& markerPath) {
    // The runner returns only when the process has ended, so one look decides.
    return !PathExists(markerPath);
}

}  // namespace folioshear
