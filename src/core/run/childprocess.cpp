#include "core/run/childprocess.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <cerrno>
#include <csignal>

#include "core/platform/posixfs.h"

namespace folioshear {
namespace {

// Shell codes above 32 mean "started"; this is the value a successful start returns.
constexpr int kStarted = 42;

QString FailureSource() {
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QStringLiteral("folioshear");
    return QFileInfo(program).completeBaseName() + QStringLiteral(".GShell");
}

ShellOpenResult Failed(int code, int showMode) {
    ShellOpenResult result;
    result.code = code;
    result.showMode = showMode;
    result.failure = ShellFailureFor(code);
    return result;
}

}  // namespace

namespace {

// The failure table: shell code, error number (0: the default number for the code) and text.
struct FailureRow {
    int code;
    qint32 number;
    const char16_t* description;
};
constexpr qint32 kDefaultNumber = 0;
constexpr FailureRow kFailureTable[] = {
    {0, 7, u"Out of memory"},
    {8, 7, u"Out of memory"},
    {2, 53, u"File not found"},
    {3, 76, u"Path not found"},
    {5, 75, u"Path/file access error"},
    {11, kDefaultNumber, u"The executable file is invalid or corrupt"},
    {26, 75, u"A sharing violation occurred."},
    {27, kDefaultNumber, u"This file type does not have a valid file association."},
    {28, 286, u"The file could not be opened due to time out. Please try again in a moment."},
    {29, 285,
     u"The file could not be opened because the DDE transaction failed. Please try again in a "
     u"moment."},
    {30, 285,
     u"The file could not be opened because the target application is busy. Please try again "
     u"in a moment."},
    {31, kDefaultNumber, u"No application is associated with this file type."},
    {32, 48, u"The specified dynamic-link library was not found."},
};
constexpr const char16_t* kOtherFailure =
    u"An error occurred occurred whilst trying to open or print the selected file.";

}  // namespace

ShellFailure ShellFailureFor(int code) {
    // Codes without a number of their own carry the object-error base plus 1048 plus the code.
    const qint32 defaultNumber = static_cast<qint32>(0x80040418u + static_cast<quint32>(code));
    ShellFailure failure{defaultNumber, FailureSource(), QString::fromUtf16(kOtherFailure)};
    for (const FailureRow& row : kFailureTable) {
        if (row.code != code) continue;
        if (row.number != kDefaultNumber) failure.number = row.number;
        failure.description = QString::fromUtf16(row.description);
        break;
    }
    return failure;
}

namespace {

// How long the group has to end after SIGTERM before SIGKILL, how often the run looks, and
// how long it waits at most for processes that even SIGKILL does not end at once (one in
// uninterruptible sleep on a slow disk).
constexpr int kGraceMs = 500;
constexpr int kPollMs = 10;
constexpr int kGiveUpMs = 10000;

}  // namespace

GroupStop::GroupStop(std::unique_ptr<QProcess> process, QObject* parent)
    : QObject(parent), process_(std::move(process)), poll_(new QTimer(this)) {
    process_->disconnect();
    group_ = process_->state() == QProcess::NotRunning ? 0 : process_->processId();
    if (group_ > 0) ::kill(static_cast<pid_t>(-group_), SIGTERM);
    clock_.start();
    connect(poll_, &QTimer::timeout, this, &GroupStop::Check);
    poll_->start(kPollMs);
}

GroupStop::~GroupStop() {
    if (!done_) KillNow();
}

void GroupStop::KillNow() {
    if (group_ > 0) ::kill(static_cast<pid_t>(-group_), SIGKILL);
    if (process_->state() != QProcess::NotRunning) process_->kill();
    killed_ = true;
}

void GroupStop::Check() {
    if (done_) return;
    if (!killed_ && clock_.elapsed() >= kGraceMs) KillNow();
    // The script has ended (Qt has reaped it) and nothing it started runs any more: only
    // now may the owner remove the files they write.
    const bool scriptEnded = process_->state() == QProcess::NotRunning;
    const bool groupEnded = group_ <= 0 || !posix::GroupRuns(static_cast<pid_t>(group_));
    if ((scriptEnded && groupEnded) || clock_.elapsed() >= kGiveUpMs) {
        done_ = true;
        poll_->stop();
        emit ended();
    }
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

namespace {

// Sets up a child between fork and exec: its own process group, so that stopping it also
// stops what it starts; and a signal when the program dies, also when it is killed outright.
void TieToProgram(QProcess& process, int signal) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, signal] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, signal);
        if (::getppid() != parent) ::_exit(127);  // the program died before the line above
    });
}

// The lane's shell: at each line on its input it runs the script ($1) in a subshell of its
// own (so that the script's "exit" ends only that), in the background so that its wait can
// be cut short by the trap, and answers with the script's status. Its input is never the
// script's. SIGTERM (the program's end, or a stop) kills the shell's whole group.
constexpr char kLaneShellProgram[] =
    "trap 'kill -KILL 0' TERM\n"
    "while read -r _; do\n"
    "  (. \"$1\") </dev/null >/dev/null 2>&1 &\n"
    "  wait $!\n"
    "  echo $?\n"
    "done\n";

// Debian's bash-builtins: bash's loadable "rm", which removes a file without starting a
// process. With it the lane's shell is bash, which enables it once for every script it runs:
// the marker's removal, a process of its own per file under sh, costs a system call. Without
// it the shell is sh and "rm" the program, as the script's POSIX text says.
constexpr char kBash[] = "/bin/bash";
constexpr char kLoadableRm[] = "/usr/lib/bash/rm";

// The lane's shell program and its first argument: bash with the loadable rm where both are
// installed, else sh.
QStringList LaneShellCommand() {
    static const bool builtinRm = ::access(kBash, X_OK) == 0 && ::access(kLoadableRm, R_OK) == 0;
    if (!builtinRm) {
        return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QString::fromLatin1(kLaneShellProgram)};
    }
    // A loadable that will not load leaves the program rm in its place.
    return {QString::fromLatin1(kBash), QStringLiteral("-c"),
            QStringLiteral("enable -f %1 rm 2>/dev/null\n").arg(QString::fromLatin1(kLoadableRm)) +
                QString::fromLatin1(kLaneShellProgram)};
}

}  // namespace

std::unique_ptr<LaneShell> LaneShell::Start(const QString& scriptPath, QString* why) {
    const QString folder = QFileInfo(scriptPath).absolutePath();
    struct stat info;
    const auto fail = [why](int error, const QString& text) {
        if (why) *why = text;
        errno = error;
        return nullptr;
    };
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        const int error = errno;
        return fail(error, posix::ErrnoText(error));
    }
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR, posix::ErrnoText(ENOTDIR));
    auto process = std::make_unique<QProcess>();
    const QStringList command = LaneShellCommand();
    process->setProgram(command.first());
    process->setArguments(command.mid(1) + QStringList{QStringLiteral("sh"), scriptPath});
    // Neither shell reads a start-up file of the user's for the lane: the scripts run the
    // same for everyone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("BASH_ENV"));
    environment.remove(QStringLiteral("ENV"));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->setStandardErrorFile(QProcess::nullDevice());
    TieToProgram(*process, SIGTERM);
    process->start();
    if (!process->waitForStarted(-1)) {
        // The toolkit's words name the system's reason (a fork refused, say).
        return fail(process->error() == QProcess::FailedToStart ? ENOENT : EIO,
                    process->errorString());
    }
    return std::unique_ptr<LaneShell>(new LaneShell(std::move(process)));
}

LaneShell::LaneShell(std::unique_ptr<QProcess> process) : process_(std::move(process)) {
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &LaneShell::ReadStatus);
    connect(process_.get(), &QProcess::finished, this, &LaneShell::ShellEnded);
}

LaneShell::~LaneShell() {
    if (process_) Close();
}

bool LaneShell::Run() {
    if (!process_ || busy_ || process_->state() != QProcess::Running) return false;
    busy_ = true;
    if (process_->write("\n", 1) != 1) {
        busy_ = false;
        return false;
    }
    return true;
}

qint64 LaneShell::processId() const {
    return process_ ? process_->processId() : 0;
}

void LaneShell::ReadStatus() {
    if (!process_) return;
    pending_ += process_->readAllStandardOutput();
    // One status per script; the receiver may start the next script, or let this shell go,
    // so nothing of it is touched after the signal.
    const qsizetype end = pending_.indexOf('\n');
    if (end < 0 || !busy_) return;
    bool number = false;
    const int status = pending_.left(end).toInt(&number);
    pending_.remove(0, end + 1);
    busy_ = false;
    emit ended(number ? status : -1);
}

void LaneShell::ShellEnded() {
    const QPointer<LaneShell> self(this);
    ReadStatus();
    if (!self || !busy_) return;
    busy_ = false;
    emit ended(-1);
}

std::unique_ptr<QProcess> LaneShell::TakeProcess() {
    if (process_) process_->disconnect(this);
    busy_ = false;
    return std::move(process_);
}

void LaneShell::Close() {
    std::unique_ptr<QProcess> process = TakeProcess();
    if (!process) return;
    // This may run inside one of the process's own signals: the process is deleted from the
    // event loop, once Qt has reaped it.
    QProcess* ending = process.release();
    if (ending->state() == QProcess::NotRunning) {
        ending->deleteLater();
        return;
    }
    QObject::connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
    const qint64 group = ending->processId();
    if (group > 0) ::kill(static_cast<pid_t>(-group), SIGKILL);
}

void LaneShell::CloseAndWait() {
    std::unique_ptr<QProcess> process = TakeProcess();
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        const qint64 group = process->processId();
        if (group > 0) ::kill(static_cast<pid_t>(-group), SIGKILL);
        process->waitForFinished(1000);
    }
    // This may run inside one of the process's own signals: it is deleted from the event loop.
    process.release()->deleteLater();
}

ShellOpenResult ShellOpen(const QString& file, int showMode, const QString& parameters,
                          const QString& directory, const QString& verb) {
    if (file.toUpper().contains(QStringLiteral(".EXE"))) showMode = showmode::kHide;
    if (parameters.isEmpty() && directory.isEmpty()) showMode = showmode::kShowNormal;

    if (!verb.isEmpty() && verb.compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0) {
        return Failed(31, showMode);
    }
    struct stat info;
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &info) != 0) {
        return Failed(file.isEmpty() ? 2 : ShellCodeForErrno(errno), showMode);
    }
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
    process->setArguments(QStringList{file} + QProcess::splitCommand(parameters));
    if (!directory.isEmpty()) process->setWorkingDirectory(directory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    TieToProgram(*process, SIGKILL);
    process->start();
    if (!process->waitForStarted(-1)) {
        return Failed(process->error() == QProcess::FailedToStart ? 2 : 0, showMode);
    }
    ShellOpenResult result;
    result.code = kStarted;
    result.showMode = showMode;
    result.process = std::move(process);
    return result;
}

}  // namespace folioshear
