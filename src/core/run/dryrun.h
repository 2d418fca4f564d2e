#pragma once

// What a split run would make of its files, told without cutting them: every file's verdict
// as the run would give it, from what can be known beforehand (the file itself, its
// directory chain, where each page's image data lies, the output folder's names and
// limits), worded by the run's own report.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>

#include "core/plan/outputplan.h"
#include "core/platform/posixfs.h"
#include "core/run/runfolder.h"
#include "core/run/runreport.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"

namespace folioshear {

class CancelToken;
class SplitObserver;

// The first page among those for which missing(page) holds that the input holds damaged: its
// image data lies beyond the file's end, or it is the page of the directory chain that cannot
// be read. Worded by DamagedPageReason; empty when there is none. input is the door of the
// file the pages were counted in.
QString FirstDamagedInputPage(const tiff::InputDoor& input, const InputInventory& inventory,
                              const std::function<bool(int)>& missing);

class DryRun {
  public:
    // outputFolder: empty when none was given (nothing is foreseen of the output folder).
    // cancel and yield are the caller's, as a run's (both may be empty).
    DryRun(QString outputFolder, bool noClobber, SplitObserver* observer,
           const CancelToken* cancel = nullptr, std::function<void()> yield = {})
        : output_(std::move(outputFolder)),
          noClobber_(noClobber),
          observer_(observer),
          cancel_(cancel),
          yield_(std::move(yield)) {}

    // Set before Run: the outputs of each file, as the run's (SplitRun::SetDocumentOptions).
    void SetPlan(const plan::OutputPlan& plan) { plan_ = plan; }
    // Foresees every row in list order; the observer hears of each file as the run's would.
    // A stop ends it between two pieces of work on a file: the file in hand is not told.
    void Run(const QStringList& rows);
    bool stopped() const;
    const SplitSummary& summary() const { return report_.summary(); }

  private:
    // What the landing would make of each page read (index page; 0 unused): whether it
    // lands, or is held back, and why. Found in page order, as the run lands them.
    enum class Fate : char {
        Lands,    // cut by the tool, or copied whole by the program
        Damaged,  // the input holds its image data damaged (CheckInputPageData)
        Refused,  // copied whole, but a bound of the door or libtiff keeps the copy back
    };
    struct Fates {
        std::vector<Fate> of;
        QList<MissingPages> refused;  // the pages Refused, by reason
    };
    // The tool cuts the pages up to its last name and up to the first page it cannot give
    // (its data damaged, a trait the tool cannot write, or a piece of image data past its
    // memory limit); the pages after it that chosen
    // holds are copied whole, in page order, through the input's door, whose account each
    // copy takes from as the run's would. False when the run was stopped part way.
    bool ForeseeFates(tiff::InputDoor& input, const InputInventory& inventory,
                      const std::function<bool(int)>& chosen, Fates& fates);

    // Takes from the input's account what the run's copy of the page would: the very copy,
    // made in the dry run's own folder and removed at once (the plan counts every list of
    // numbers at its widest, a copy writes less); the plan's count, planned, where it cannot be
    // made there.
    void TakeCopy(tiff::InputDoor& input, uint64_t directory, uint64_t planned);

    void Foresee(const QString& path);
    // A page's landing under target, as the placing would decide it.
    PlaceOutcome Foresee(const QString& target, int& error) const;
    // The pages of a file of the plan's outputs: each output's placing foreseen, its pages
    // the input holds damaged or whose copy a bound refuses held back, the pages chosen that
    // the file lacks named. The pages held back go into missing; fates gets what the landing
    // would make of each page.
    void ForeseeOutputs(const QString& base, tiff::InputDoor& input,
                        const InputInventory& inventory, FileOutcome& outcome, FileFacts& facts,
                        QList<int>& missing, Fates& fates);
    // The folders of a planned name inside the output folder: the reason the run could not
    // go through them (a file or a link where a folder would be); 0 when it could.
    int ForeseeFolders(const QString& name) const;

    QString output_;
    bool noClobber_;
    SplitObserver* observer_;
    const CancelToken* cancel_;
    std::function<void()> yield_;
    RunReport report_;
    std::set<posix::FileId> inputs_;  // every listed input: never replaced
    std::set<QString> madeNames_;     // page names this run would have made already
    long nameMax_ = 0;                // the longest name the output folder takes
    plan::OutputPlan plan_;
    int toolLimitMiB_ = 0;  // the tool's memory limit on the file in hand
    // Where the copies TakeCopy makes go, made at the first.
    std::unique_ptr<RunFolder> scratch_;
    bool scratchTried_ = false;
};

}  // namespace folioshear
