#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class QProcess;

namespace folioshear {

// Show modes of a started document, kept as numbers: no window exists to act on here.
namespace showmode {
inline constexpr int kHide = 0;
inline constexpr int kShowNormal = 1;
inline constexpr int kMinimize = 6;
}  // namespace showmode

// Added to a failure number to make an object error.
inline constexpr qint32 kObjectErrorBase = static_cast<qint32>(0x80040000u);

struct ShellFailure {
    qint32 number = 0;
    QString source;
    QString description;
};

struct ShellOpenResult {
    // Above 32: started; 0 to 32: a failure code of the table.
    int code = 0;
    // The show mode the start used after the rules were applied.
    int showMode = 0;
    std::optional<ShellFailure> failure;
    // The started process, owned by the caller; null when nothing started.
    std::unique_ptr<QProcess> process;
};

// The error number and description of a shell failure code from 0 to 32.
ShellFailure ShellFailureFor(int code);

// Carries out a verb ("open" or the default) on a file. A script is run with /bin/sh in
// the given directory; parameters are split into separate arguments, never handed to a
// shell as a command line. Never throws.
// The show-mode rules are kept for the documented contract and its tests; no program path
// uses them (the split run always starts hidden, with a directory).
ShellOpenResult ShellOpen(const QString& file, int showMode, const QString& parameters,
                          const QString& directory, const QString& verb);

// Stops a process that ShellOpen started, together with everything it started in turn,
// without waiting on the caller's thread: SIGTERM to its process group at once, SIGKILL
// after a grace period, and `ended` once no process of the group runs any more, found on a
// timer of the event loop. Owns the process from then on.
class GroupStop : public QObject {
    Q_OBJECT
  public:
    explicit GroupStop(std::unique_ptr<QProcess> process, QObject* parent = nullptr);
    ~GroupStop() override;
    bool done() const { return done_; }
    // Sends SIGKILL to whatever of the group still runs, now; for an owner that cannot wait.
    void KillNow();

  signals:
    void ended();

  private:
    void Check();

    std::unique_ptr<QProcess> process_;
    qint64 group_ = 0;
    QTimer* poll_ = nullptr;
    QElapsedTimer clock_;
    bool killed_ = false;
    bool done_ = false;
};

// The shell code for an errno value of a failed start.
int ShellCodeForErrno(int error);

// A POSIX shell that lives as long as a lane of the split run and runs that lane's script,
// written afresh for each file, once for each call of Run: no call starts a new shell, and
// the script is read anew from its file every time. The shell works in the script's folder, leads a
// process group of its own (so that a stop reaches everything the script starts) and dies
// with the program, taking that group with it, also when the program is killed outright:
// the kernel sends the shell SIGTERM when the program ends, and its trap sends SIGKILL to
// the whole group. So no process of a script, the tool above all, ever outlives the program.
class LaneShell : public QObject {
    Q_OBJECT
  public:
    // Starts the shell for the script at scriptPath, working in that file's folder. Null
    // when it cannot start; errno then tells why, and why (when given) gets it in words.
    static std::unique_ptr<LaneShell> Start(const QString& scriptPath, QString* why = nullptr);
    ~LaneShell() override;

    // Runs the script once; `ended` follows. False when the shell is gone or still runs the
    // script of the last call.
    bool Run();
    bool busy() const { return busy_; }
    qint64 processId() const;
    // Gives up the shell process, for a stop of its group (GroupStop); the object is
    // useless afterwards.
    std::unique_ptr<QProcess> TakeProcess();
    // Ends the shell and its whole group now (SIGKILL; an idle shell runs nothing); the
    // process is reaped once control is back in the event loop.
    void Close();
    // The same, and waits (at most a second) until the shell has gone: at the end of a run,
    // so that no process of the run is left when the program goes on or ends.
    void CloseAndWait();

  signals:
    // The script has ended with this status (128 + n when signal n ended it); -1 when the
    // shell itself died while the script ran.
    void ended(int status);

  private:
    explicit LaneShell(std::unique_ptr<QProcess> process);
    void ReadStatus();
    void ShellEnded();

    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    bool busy_ = false;
};

}  // namespace folioshear
