#include "core/run/childprocess.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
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
    // Its own process group, so that stopping it also stops the tool it runs; and it dies
    // with the program, also when the program is killed outright.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the program died before the line above
    });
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
