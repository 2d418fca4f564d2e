#pragma once

// What a split run would make of its files, told without cutting them: every file's verdict
// as the run would give it, from what can be known beforehand (the file itself, its
// directory chain, where each page's image data lies, the output folder's names and
// limits), worded by the run's own report.

#include <QString>
#include <QStringList>
#include <functional>
#include <set>

#include "core/plan/outputplan.h"
#include "core/platform/posixfs.h"
#include "core/run/runreport.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"

namespace folioshear {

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
    DryRun(QString outputFolder, bool noClobber, SplitObserver* observer)
        : output_(std::move(outputFolder)), noClobber_(noClobber), observer_(observer) {}

    // Set before Run: the outputs of each file, as the run's (SplitRun::SetDocumentOptions).
    void SetPlan(const plan::OutputPlan& plan) { plan_ = plan; }
    // Foresees every row in list order; the observer hears of each file as the run's would.
    void Run(const QStringList& rows);
    const SplitSummary& summary() const { return report_.summary(); }

  private:
    void Foresee(const QString& path);
    // A page's landing under target, as the placing would decide it.
    PlaceOutcome Foresee(const QString& target, int& error) const;
    // The pages of a file of the plan's outputs: each output's placing foreseen, its pages
    // the input holds damaged held back, the pages chosen that the file lacks named. The
    // pages of the input held damaged go into missing.
    void ForeseeOutputs(const QString& base, const tiff::InputDoor& input,
                        const InputInventory& inventory, FileOutcome& outcome, FileFacts& facts,
                        QList<int>& missing);
    // The folders of a planned name inside the output folder: the reason the run could not
    // go through them (a file or a link where a folder would be); 0 when it could.
    int ForeseeFolders(const QString& name) const;

    QString output_;
    bool noClobber_;
    SplitObserver* observer_;
    RunReport report_;
    std::set<posix::FileId> inputs_;  // every listed input: never replaced
    std::set<QString> madeNames_;     // page names this run would have made already
    long nameMax_ = 0;                // the longest name the output folder takes
    plan::OutputPlan plan_;
};

}  // namespace folioshear
