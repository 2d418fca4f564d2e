#pragma once

// Runs folioshear-cli the way a shell does: arguments as bytes (QProcess would re-encode
// them, and a name that is not UTF-8 would become another name), standard input fed from the
// test, and standard output and standard error each either a pipe or one new pseudo-terminal
// that both may share.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <cerrno>
#include <csignal>
#include <vector>

namespace folioshear::test {

enum class Sink { Pipe, Terminal };

struct RawRun {
    int exitCode = -1;    // -1 when the program did not end normally
    QByteArray out;       // what came through the pipe of standard output
    QByteArray err;       // what came through the pipe of standard error
    QByteArray terminal;  // what the terminal received
};

// How the shell starts the program, beyond its arguments.
struct RawStart {
    bool asNobody = false;     // through setpriv, as the user nobody
    QList<int> closed;         // standard descriptors closed (">&-", "<&-")
    QList<int> ignored;        // signals ignored at start (nohup, a background job)
    QByteArray workingFolder;  // empty: the test's own
};

inline RawRun RunRaw(const QList<QByteArray>& arguments, const QString& temp,
                     const QByteArray& input = QByteArray(), Sink out = Sink::Pipe,
                     Sink err = Sink::Pipe, int columns = 80, const RawStart& start = {}) {
    RawRun run;
    // Everything the child needs is made before the fork: after it, only exec's calls.
    std::vector<QByteArray> argumentBytes;
    if (start.asNobody) {
        argumentBytes = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         "--"};
    }
    argumentBytes.push_back(QFile::encodeName(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/folioshear-cli")));
    for (const QByteArray& argument : arguments) argumentBytes.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (!entry.startsWith(QStringLiteral("TEMP=")))
            environmentBytes.push_back(entry.toLocal8Bit());
    }
    environmentBytes.push_back("TEMP=" + QFile::encodeName(temp));
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes) envp.push_back(bytes.data());
    envp.push_back(nullptr);

    int inPipe[2];
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return run;
    }
    const bool terminal = out == Sink::Terminal || err == Sink::Terminal;
    int master = -1;
    pid_t child = -1;
    if (terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        child = ::forkpty(&master, nullptr, nullptr, &size);
    } else {
        child = ::fork();
    }
    if (child == 0) {
        // dup2 clears close-on-exec on the copy; the originals close at exec.
        if (::dup2(inPipe[0], STDIN_FILENO) < 0 ||
            (out == Sink::Pipe && ::dup2(outPipe[1], STDOUT_FILENO) < 0) ||
            (err == Sink::Pipe && ::dup2(errPipe[1], STDERR_FILENO) < 0)) {
            ::_exit(126);
        }
        for (const int fd : start.closed) ::close(fd);
        for (const int signal : start.ignored) ::signal(signal, SIG_IGN);
        if (!start.workingFolder.isEmpty() && ::chdir(start.workingFolder.constData()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (child < 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }

    // Feeds standard input and reads every output until each has ended; the terminal ends
    // (EIO) once the program and its children have closed their side.
    int feed = inPipe[1];
    ::fcntl(feed, F_SETFL, O_NONBLOCK);
    qsizetype fed = 0;
    if (input.isEmpty()) {
        ::close(feed);
        feed = -1;
    }
    int sources[3] = {outPipe[0], errPipe[0], master};
    QByteArray* targets[3] = {&run.out, &run.err, &run.terminal};
    for (;;) {
        std::vector<pollfd> watched;
        if (feed >= 0) watched.push_back({feed, POLLOUT, 0});
        for (int source : sources) {
            if (source >= 0) watched.push_back({source, POLLIN, 0});
        }
        if (watched.empty()) break;
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const pollfd& ready : watched) {
            if (ready.revents == 0) continue;
            if (ready.fd == feed) {
                const ssize_t written =
                    ::write(feed, input.constData() + fed, size_t(input.size() - fed));
                if (written > 0) fed += written;
                if ((written < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) {
                    ::close(feed);
                    feed = -1;
                }
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                if (ready.fd != sources[i]) continue;
                char buffer[4096];
                const ssize_t got = ::read(sources[i], buffer, sizeof buffer);
                if (got > 0) {
                    targets[i]->append(buffer, got);
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(sources[i]);
                    sources[i] = -1;
                }
            }
        }
    }
    if (feed >= 0) ::close(feed);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace folioshear::test
