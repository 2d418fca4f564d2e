#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"
#include "core/run/runreport.h"
#include "core/eventloop.h"

namespace folioshear {

class Guard;
class RunFolder;

// The list a run reads: the row count once, each row's text when its turn comes.
// Positions count from 1.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual int RowCount() const = 0;
    virtual QString RowText(int position) const = 0;
};

class FixedRows : public RowSource {
  public:
    explicit FixedRows(QStringList rows) : rows_(std::move(rows)) {}
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    QString RowText(int position) const override { return rows_.value(position - 1); }

  private:
    QStringList rows_;
};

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
    // A file's pages have landed (files end in list order).
    virtual void FileFinished(const FileOutcome& outcome) { Q_UNUSED(outcome); }
};

// base, "_", page number, ".tiff", inside the folder (a separator added when missing).
QString OutputPathFor(const QString& folder, const QString& base, int page);

// True for a page file the tool writes for this base: base, lower-case letters, ".tif".
bool IsPageFileName(const QString& name, const QString& base);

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

    // Stops the run: every child's processes end, nothing partial stays behind, and the run
    // finishes as soon as the step it is in allows.
    void Abort();
    bool aborted() const { return cancel_.cancelled(); }
    bool isFinished() const { return finished_; }
    const SplitSummary& summary() const { return summary_; }

  signals:
    void finished();

  private:
    struct Slot;
    void Pump();
    void StartFile(Slot& slot, int row);
    // Moves the bar to the row whose pages land next, once that row has begun.
    void ShowLandingRow();
    void LaunchTool(Slot& slot);
    void DeliverFile(Slot& slot);
    void ClearSlot(Slot& slot, const QStringList& leftovers);
    void DropProcess(Slot& slot);
    void StopChildren();
    void Finish();
    // Remembers which files the list names, so that no page ever replaces one of them.
    void RememberInputs(int rowCount);
    bool IsListedInput(const posix::FileId& id) const;
    void NoteSameBase(FileOutcome& outcome, const QString& outputFolder, const QString& base);

    const RowSource& rows_;
    std::function<QString()> outputFolder_;
    SplitObserver* observer_;
    int jobs_;
    Guard* guard_ = nullptr;
    CancelToken cancel_;
    std::unique_ptr<RunFolder> folder_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::set<posix::FileId> inputs_;  // each listed input
    // Per output folder and base: the row that last delivered there and its page count.
    std::map<std::pair<QString, QString>, std::pair<QString, int>> delivered_;
    SplitSummary summary_;
    int rowCount_ = 0;
    int nextRow_ = 1;         // the next row to begin
    int nextLanding_ = 1;     // the row whose pages land next
    int shownRow_ = 0;        // the row the bar shows
    quint64 slotDevice_ = 0;  // the file system of the run folder
    bool pumping_ = false;
    bool pumpAgain_ = false;
    bool finished_ = false;
    bool started_ = false;
};

}  // namespace folioshear
