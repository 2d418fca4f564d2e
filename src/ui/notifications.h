#pragma once

// Word on the desktop about a run: its progress on the program's dock or task-bar entry,
// and a notification when it ends while the window is behind others. Both speak the
// freedesktop conventions on the session bus; without a session bus nothing happens and
// nothing is reported.

#include <QString>

namespace folioshear {

// The desktop entry the program is installed under (io.github.quorvane.Folioshear.desktop).
inline const QString kDesktopEntryId = QStringLiteral("io.github.quorvane.Folioshear");

class DesktopNotices {
  public:
    // The run's progress, 0 to 1, shown on the program's entry (the LauncherEntry signal
    // that KDE Plasma's task manager and docks show).
    void ShowProgress(double fraction);
    // The run has ended: the entry shows no progress any more.
    void ClearProgress();
    // A notification through the freedesktop notification service, which the bus starts when
    // it is not running yet; sent without waiting for its answer, so the window never waits
    // for the desktop.
    void Notify(const QString& summary, const QString& body);

  private:
    void SendLauncherUpdate(double fraction, bool visible);
    // Whether a session bus answers; asked at the first notice, not at start-up.
    bool Connected();
    int connected_ = -1;  // -1: not asked yet
};

// "Done." and the counts of a run: files, pages and how many files fell short.
QString RunEndedText(int files, int pages, int shortFiles);

}  // namespace folioshear
