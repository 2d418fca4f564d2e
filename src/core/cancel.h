#pragma once

#include <QObject>
#include <atomic>

namespace folioshear {

// The one way to stop long work: whoever owns the work cancels the token, every loop and
// copy looks at it between steps, and waits on a child end at once through the signal.
class CancelToken : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Read from any thread (a run's worker looks at it between pages); cancelled on the
    // token's own thread.
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void Cancel() {
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        emit cancelRequested();
    }

  signals:
    void cancelRequested();

  private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace folioshear
