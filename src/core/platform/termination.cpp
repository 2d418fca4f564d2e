/*
 * Turns SIGINT, SIGTERM and SIGHUP into a Qt signal. The handler writes the signal number as one
 * byte to a non-blocking pipe, a socket notifier wakes the event loop, and Read drains the pipe,
 * keeping and announcing only the first number. The pipe, earlier handlers and installed flags are
 * shared across the file, so only one watch may live at a time.
 */
#include "core/platform/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace folioshear {
namespace {

// The handler may only write to a pipe; the event loop reads it.
int wakePipe[2] = {-1, -1};
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kWatched)];
bool installed[std::size(kWatched)] = {};

void OnSignal(int number) {
    // The handler's write may change errno under the code the signal interrupted, so errno is
    // saved and put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationWatch::TerminationWatch(Ignored ignored, QObject* parent) : QObject(parent) {
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(wakePipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationWatch::Read);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kWatched); ++i) {
        installed[i] = false;
        if (::sigaction(kWatched[i], nullptr, &previous[i]) != 0) continue;
        // Under Keep an ignored signal is left alone; installed stays false, so the destructor
        // restores nothing for it.
        if (ignored == Ignored::Keep && previous[i].sa_handler == SIG_IGN) continue;
        installed[i] = ::sigaction(kWatched[i], &action, nullptr) == 0;
    }
}

TerminationWatch::~TerminationWatch() {
    if (!notifier_) return;
    for (size_t i = 0; i < std::size(kWatched); ++i) {
        if (installed[i]) ::sigaction(kWatched[i], &previous[i], nullptr);
    }
    notifier_.reset();
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

int TerminationWatch::Take() {
    Read();
    return received_;
}

void TerminationWatch::Read() {
    unsigned char byte = 0;
    // The pipe never blocks, so the loop ends once it is empty; later signals are drained but
    // never announced.
    while (::read(wakePipe[0], &byte, 1) == 1) {
        if (received_ == 0) {
            received_ = byte;
            emit terminationRequested(byte);
        }
    }
}

}  // namespace folioshear
