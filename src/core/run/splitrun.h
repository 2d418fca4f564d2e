#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/cancel.h"
#include "core/detect/pageroles.h"
#include "core/plan/documentoptions.h"
#include "core/plan/outputplan.h"
#include "core/platform/posixfs.h"
#include "core/run/rowsource.h"
#include "core/run/runreport.h"
#include "core/tiff/pages.h"

namespace folioshear {

class GroupStop;
class Guard;
class LandingWorker;
class RunFolder;
struct Lane;

// Follows a run: the window moves its bar, the command line prints.
class SplitObserver {
  public:
    virtual ~SplitObserver() = default;
    // percent: the row whose pages land next ÷ rows listed × 100; fileName: that row's file.
    // Called once for each row, in list order.
    virtual void FileStarted(double percent, const QString& fileName) {
        Q_UNUSED(percent);
        Q_UNUSED(fileName);
    }
    // A file's pages have landed (files end in list order). Also for the file whose pages
    // were landing when the run was stopped, with those that landed, as split in part
    // (kInterruptedReason).
    virtual void FileFinished(const FileOutcome& outcome) { Q_UNUSED(outcome); }
};

// Writes a small file of the run's own (a script, a marker) whole: 0, or the system's reason
// it could not be (a full temporary folder: ENOSPC).
int WriteSmallFile(const QString& path, const QByteArray& bytes);

// How many files a run splits side by side when the caller does not say: one per core.
int DefaultJobs();

// Splits every listed file: stages the tool once, then, with up to `jobs` files in flight,
// for each row links or copies the input into a slot folder of the run's private folder,
// runs the tool on it as a child process, and moves the whole pages into the output folder
// as base_1.tiff, base_2.tiff, ... Pages land in list order: a file's pages only after
// every earlier row's. The run advances on its children's `finished` signals, so a dialog
// opened meanwhile never holds it up. Faults are reported through the guard with the
// numbers of the "Start Splitting" command; the run then goes on.
class SplitRun : public QObject {
    Q_OBJECT
  public:
    SplitRun(const RowSource& rows, std::function<QString()> outputFolder,
             SplitObserver* observer = nullptr, int jobs = 0);
    ~SplitRun() override;
    SplitRun(const SplitRun&) = delete;
    SplitRun& operator=(const SplitRun&) = delete;

    // Starts the run and returns; `finished` follows, also after Abort or when the run cannot
    // start. The guard must live until then.
    void Start(Guard& guard);
    // Starts the run and waits for its end, letting events run meanwhile.
    SplitSummary Run(Guard& guard);

    // Stops the run: every child's process group is stopped (SIGTERM, then SIGKILL), nothing
    // partial stays behind, and the run finishes once the last child has ended; the caller's
    // thread never waits for it.
    void Abort();
    bool aborted() const { return cancel_.cancelled(); }
    // Set before the run starts: no page replaces any existing file of its name (a run on
    // another machine may be writing the same names); such a page is not written and its
    // file counts as split in part. Off unless set: an existing output is replaced.
    void SetNoClobber(bool noClobber) { noClobber_ = noClobber; }
    // Set before the run starts: the pages chosen of each file, how many go into one output
    // file and the names of the output files. Unless set, today's run: every page, one a
    // file, base_N.tiff. Options that are not sound (CheckDocumentOptions) let nothing start:
    // the run finishes at once, as one that could not start.
    void SetDocumentOptions(const plan::DocumentOptions& options);
    // Set before the run starts: for the input at path, the run takes these roles (index
    // page - 1; a reviewed page the list lacks is an ordinary page) instead of looking at
    // the pages itself when it cuts the file into documents.
    void SetReviewedRoles(const QString& path, std::vector<detect::PageRole> roles);
    bool isFinished() const { return finished_; }
    const SplitSummary& summary() const { return report_.summary(); }

  signals:
    void finished();

  private:
    void Pump();
    // Moves the bar to the row whose pages land next, once that row has begun.
    void ShowLandingRow();
    // A row's turn in a lane: its working folder, marker, copy and script (130 to 168),
    // then the tool (170) and the page count (172).
    void Begin(Lane& lane, int row);
    void Launch(Lane& lane);
    // The lane's tool has ended (status -1: not by itself): its pages' work is given to the
    // worker, and the pages land once it is done.
    void ToolEnded(Lane& lane, int status);
    // News from the worker: a lane whose work is done may land; a stopped run may finish.
    void WorkDone();
    // The lane's file is cut: its pages land in the output folder (174 to 200, PageLanding).
    void Land(Lane& lane);
    // Stops every child without waiting; the run finishes once the last has ended. A lane's
    // idle shell ends at once.
    void StopChildren();
    // Ends the lane's shell (if any) and lets it go.
    void DropShell(Lane& lane);
    void FinishWhenChildrenEnd();
    void Finish();
    // Remembers which files the list names, so that no page ever replaces one of them.
    void RememberInputs(int rowCount);
    bool IsListedInput(const posix::FileId& id) const;

    const RowSource& rows_;
    std::function<QString()> outputFolder_;
    SplitObserver* observer_;
    int jobs_;
    Guard* guard_ = nullptr;
    CancelToken cancel_;
    std::unique_ptr<RunFolder> folder_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    // The run's work in the TIFF room, on a thread of its own (made after the lanes' work
    // can be given, gone before the lanes and the folder).
    std::unique_ptr<LandingWorker> worker_;
    std::vector<std::unique_ptr<GroupStop>> stopping_;  // children being stopped
    std::set<posix::FileId> inputs_;                    // each listed input
    RunReport report_;
    int rowCount_ = 0;
    int nextRow_ = 1;         // the next row to begin
    int nextLanding_ = 1;     // the row whose pages land next
    int shownRow_ = 0;        // the row the bar shows
    quint64 laneDevice_ = 0;  // the file system of the run folder
    bool pumping_ = false;
    bool pumpAgain_ = false;
    bool finished_ = false;
    bool started_ = false;
    bool noClobber_ = false;
    plan::OutputPlan plan_;
    plan::DocumentOptions options_;
    bool planSound_ = true;
    std::map<QString, std::vector<detect::PageRole>> reviewed_;
};

}  // namespace folioshear
