#pragma once

#include <QElapsedTimer>
#include <QObject>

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

// The program-wide yielder that the small file routines (copies, deletes, writes) share: a
// run of many small steps yields by the same rule as one long loop.
void YieldAtRate();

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

// The one way to stop long work: whoever owns the work cancels the token, every loop and
// copy looks at it between steps, and waits on a child end at once through the signal.
class CancelToken : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    bool cancelled() const { return cancelled_; }
    void Cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        emit cancelRequested();
    }

  signals:
    void cancelRequested();

  private:
    bool cancelled_ = false;
};

}  // namespace folioshear
