#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace folioshear {

// Turns SIGINT, SIGTERM and SIGHUP into a signal of the event loop for as long as it lives,
// so that an interrupted program ends as closing its window does: children stopped, the run
// folder and every partial copy removed. The handlers before it are put back when it ends.
// One at a time.
class TerminationWatch : public QObject {
    Q_OBJECT
  public:
    // What becomes of a signal that is ignored when the watch begins (nohup, a background job
    // of a shell without job control).
    enum class Ignored {
        Watch,  // it is watched all the same (the window: any of the three ends it)
        Keep,   // it stays ignored, as command-line tools leave it
    };
    explicit TerminationWatch(Ignored ignored = Ignored::Watch, QObject* parent = nullptr);
    ~TerminationWatch() override;

    // The signal that arrived first; 0 while none has.
    int received() const { return received_; }
    // Takes in a signal that has arrived but that the event loop has not seen yet (the
    // program's last work may end before it has its turn): terminationRequested follows as
    // ever. The signal that arrived first, or 0.
    int Take();

  signals:
    void terminationRequested(int signalNumber);

  private:
    void Read();

    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace folioshear
