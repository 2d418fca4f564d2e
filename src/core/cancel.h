#pragma once

#include <QObject>

namespace folioshear {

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
