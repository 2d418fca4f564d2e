#pragma once

// Files that are not regular files, for tests of code that must name them without ever
// waiting on them: a named pipe that nobody writes to, a socket, a link to a device.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace folioshear::test {

// A socket's file, left behind by a socket bound to it and closed. Bound through the open
// folder (/proc/self/fd/N/name): a socket's address holds at most 107 bytes, and a test's
// folder may be deeper than that.
inline bool MakeSocketFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? native.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    const QByteArray short_ =
        "/proc/self/fd/" + QByteArray::number(folderFd) + '/' + native.mid(slash + 1);
    sockaddr_un address{};
    bool bound = false;
    if (size_t(short_.size()) < sizeof address.sun_path) {
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, short_.constData(), size_t(short_.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
        }
    }
    ::close(folderFd);
    return bound;
}

// A named pipe that nobody writes to. A call that opens it the blocking way waits for a
// writer for ever; the watch plays that writer once its patience is over (it opens the pipe
// for writing and closes it again, so that the call reads an empty pipe and goes on), and
// remembers that it had to. A test that fails this way fails, instead of hanging.
class UnansweredPipe {
  public:
    explicit UnansweredPipe(const QString& path)
        : native_(QFile::encodeName(path)), made_(::mkfifo(native_.constData(), 0644) == 0) {}
    UnansweredPipe(const UnansweredPipe&) = delete;
    UnansweredPipe& operator=(const UnansweredPipe&) = delete;

    bool made() const { return made_; }

    // Runs call; true when it ended by itself, false when the watch had to answer the pipe.
    bool EndsWithoutWaiting(const std::function<void()>& call,
                            std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        std::atomic<bool> answered{false};
        bool over = false;
        std::mutex mutex;
        std::condition_variable ended;
        std::thread watch([&] {
            std::unique_lock lock(mutex);
            if (ended.wait_for(lock, patience, [&] { return over; })) return;
            // Until the call ends: a writer that comes and goes wakes every blocked open.
            while (!ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return over; })) {
                const int fd = ::open(native_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    answered = true;
                    ::close(fd);
                }
            }
        });
        call();
        {
            const std::lock_guard lock(mutex);
            over = true;
        }
        ended.notify_all();
        watch.join();
        return !answered;
    }

  private:
    QByteArray native_;
    bool made_;
};

}  // namespace folioshear::test
