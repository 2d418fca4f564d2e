#pragma once

#include <QElapsedTimer>
#include <functional>

// The event loop is the program's only scheduler; these are its rules for long work.

namespace folioshear {

// Lets the window handle its events (the program's one thread does all the work).
void YieldToEvents();

// The one rate rule for long work: yield at most every couple of milliseconds, often
// enough that the window keeps answering, rarely enough that a long loop does not spend
// itself on empty turns. The first call always yields.
class Yielder {
  public:
    Yielder() = default;
    // A yielder for work that runs between turns of the event loop already: it yields only
    // once the work has gone on for the interval, then at most once per interval.
    static Yielder AfterInterval(qint64 intervalMs) {
        Yielder yielder;
        yielder.intervalNs_ = intervalMs * 1'000'000;
        yielder.clock_.start();
        return yielder;
    }

    void operator()() {
        if (clock_.isValid() && clock_.nsecsElapsed() < intervalNs_) return;
        YieldToEvents();
        clock_.start();
    }

  private:
    qint64 intervalNs_ = 2'000'000;
    QElapsedTimer clock_;
};

// What a caller whose loop is long hands down to the routines it calls, as it hands down
// the cancel token: they call it between pieces of their work. Leaf routines never yield
// on their own.
using Yield = std::function<void()>;

// While one lives, a yield runs timers, repaints and child processes' signals but holds the
// user's input back until the event loop is at rest: a command started from inside a step
// of a run (a box, a dialog) would otherwise hold that step up until it is closed.
class HoldUserInput {
  public:
    HoldUserInput();
    ~HoldUserInput();
    HoldUserInput(const HoldUserInput&) = delete;
    HoldUserInput& operator=(const HoldUserInput&) = delete;
};

}  // namespace folioshear
