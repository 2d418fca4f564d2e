#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace folioshear {

// Turns SIGINT, SIGTERM and SIGHUP into a signal of the event loop for as long as it lives,
// so that an interrupted program ends as closing its window does: children stopped, the run
// folder and every partial copy removed. A signal that is ignored when the watch begins stays
// ignored. The handlers before it are put back when it ends.
// One at a time.
class TerminationWatch : public QObject {
    Q_OBJECT
  public:
    explicit TerminationWatch(QObject* parent = nullptr);
    ~TerminationWatch() override;

    // The signal that arrived first; 0 while none has.
    int received() const { return received_; }

  signals:
    void terminationRequested(int signalNumber);

  private:
    void Read();

    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace folioshear
