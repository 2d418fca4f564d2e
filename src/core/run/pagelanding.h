#pragma once

// The end of a lane's file: its pages land in the output folder, in page order, each with
// its tags put back and checked first (a page the tool did not give soundly copied whole by
// the program where the input holds it soundly), and the file's verdict goes into the report.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/plan/outputplan.h"
#include "core/platform/posixfs.h"
#include "core/run/runreport.h"
#include "core/tiff/pages.h"
#include "core/tiff/tagpolicy.h"

namespace folioshear {

class CancelToken;
class Guard;
class LandingWorker;
struct Lane;
struct LaneWork;

// What the landing of one file needs of its run.
struct LandingRun {
    Guard& guard;
    RunReport& report;
    const CancelToken& cancel;
    const std::function<QString()>& outputFolder;
    // True for a file the list names: no page ever replaces one.
    std::function<bool(const posix::FileId&)> isListedInput;
    quint64 laneDevice = 0;  // the file system of the run folder
    bool noClobber = false;
    // The outputs of each file: none for today's run (every page, one a file, today's
    // names).
    const plan::OutputPlan* plan = nullptr;
    // The run's worker: every read of the input, and every file made from it, is its work.
    LandingWorker* worker = nullptr;
};

// Lands the pages of one lane whose tool has ended (or of a lane that could not begin), and
// answers the file's outcome. Afterwards the lane holds nothing of the file and is free.
class PageLanding {
  public:
    PageLanding(const LandingRun& run, Lane& lane);
    PageLanding(const PageLanding&) = delete;
    PageLanding& operator=(const PageLanding&) = delete;
    ~PageLanding();

    struct Result {
        // The file's outcome for the run's observer; none when the run was stopped before
        // any of its pages landed.
        std::optional<FileOutcome> outcome;
        // The file was judged and counted (not stopped part way).
        bool judged = false;
    };
    Result Land();

  private:
    bool aborted() const;
    // Runs piece on the run's worker, ahead of the work waiting there, and lets the event loop
    // have its turns until it is done: its result, or none when the run was stopped first
    // (the piece then ends at its own next step; nothing waits for it). A fault of the piece
    // is thrown here.
    template <class Made>
    std::optional<Made> OnWorker(std::function<Made(LaneWork&)> piece);
    // A lane that could not begin: a file without pages.
    Result LandFailedLane();
    // What the tool's run tells of the file: its status, its log, the temporary folder.
    void GatherToolFacts();
    // The pages the tool wrote, in page order; the number of the last one.
    int LandToolPages();
    // The pages the tool never wrote, after page lastToolPage, each copied whole where the
    // input holds it soundly.
    void LandUncutPages(int lastToolPage);
    // A missing page the input itself holds damaged, in the dry run's words.
    void NoteDamagedInput();
    // The file's verdict into the outcome and the report.
    void Judge();
    // The reason of a file split in part: the pages the landing could not give, by number.
    QString InPartReason(const Judgement& judgement);
    // Every page of the file not in the output folder into the outcome, with its own reason:
    // those the landing could not give, those the output folder did not take, the page of a
    // directory that cannot be read, and any other with rest.
    void NoteMissingPages(const QString& rest);

    // One page: tags put back, checked, moved into place (186).
    void LandPage(const QString& pagePath, int page);
    // What the input holds damaged on this page (its image data beyond the end, say), in the
    // words the dry run foresees it in; empty when the input's page is sound.
    QString InputPageDamage(int page);
    // A page the tool did not give soundly, copied whole by the program from the input when
    // the input page decodes, then checked and moved into place like a tool's page. False
    // when it cannot be (the input page is not sound, or the copy fails): the caller names
    // the page as before. toolGavePage: the tool wrote a file for it (that failed the check).
    // failure, when given, gets why the page could not come (problem, and overBound when a
    // bound of the input's door kept it back; whole when the input page is sound and the
    // program's copy of it failed).
    bool LandWholeCopy(int page, bool toolGavePage, PageCheck* failure = nullptr);
    // Why the tool could not give a page the program copied whole.
    QString CopiedWholeReason(const QString& copyReason, int page, bool toolGavePage) const;
    // A checked page into the output folder.
    void PlacePage(const QString& pagePath, int page, bool rewritten);
    // Whether the file the tool read has changed since its turn came; once it has, no page
    // of it lands.
    bool InputChanged();
    void OpenFolder(const QString& folder);
    // With a plan of the outputs: whether the page is one of them.
    bool Chosen(int page) const;
    // With a plan: the file's outputs, and the pages chosen that it lacks, named.
    void PlanOutputs();
    // With a plan: a checked page goes under its output's name, or waits for the other pages
    // of its output.
    void DeliverPage(const QString& pagePath, int page, bool rewritten);
    // With a plan: each output of more than one page not joined yet (some of its pages never
    // came), its pages joined, checked and placed.
    void JoinOutputs();
    // With a plan: the page has come to its output's door or is named missing; an output
    // whose every page has is ready to be joined.
    void Settle(int page);
    // Joins and places the outputs that are ready.
    void JoinReady();
    // One output's pages joined, checked and placed; named missing when they cannot be.
    void JoinOne(size_t index);
    // A checked file of pages into the output folder under the plan's name (folders made
    // inside the output folder as needed).
    void PlaceOutput(const QString& filePath, const plan::PlannedOutput& output,
                     const QList<int>& pages, int rewritten);
    // A page counted among those copied whole that did not land after all.
    void ForgetCopiedWhole(int page);
    void AddTags(const QList<tiff::TagNotKept>& more);
    void AddMissing(int page, const QString& reason, bool damaged);
    void Reach(int page);
    // The pages that did not move go now (the scratch copy went at 176), so the lane holds
    // nothing of this file.
    void Clear();

    const LandingRun& run_;
    Lane& lane_;
    // The worker's record of the file: its count, its pages' work, its open input (only the
    // worker reads through that).
    std::shared_ptr<LaneWork> work_;
    FileOutcome outcome_;
    FileFacts facts_;
    QString logLine_;          // the tool's first error line, in the user's words
    bool foundPages_ = false;  // the tool wrote pages
    QStringList leftovers_;    // page files that did not move into the output folder
    QSet<QString> notKept_;
    QList<tiff::TagNotKept> tags_;  // every tag not kept, each once
    int pagesNotKept_ = 0;
    // Pages the program copied whole, by reason, in the order the reasons first came.
    QList<CopiedPages> copiedWhole_;
    // Pages that came sound to the output folder's door, whatever it then did with them
    // (index page: one bit a page).
    std::vector<bool> reached_;
    bool changed_ = false;  // the input changed since its turn came
    // Pages not in the output folder, by reason, in the order the reasons first came.
    QList<MissingPages> missing_;
    // Pages now in the output folder, by number.
    QList<int> savedPages_;
    // The output folder of the file's pages, opened once for all of them.
    QString folderText_;
    posix::FileDescriptor folderFd_;
    quint64 folderDevice_ = 0;
    int folderError_ = 0;
    // With a plan of the outputs: this file's, the output each page goes into (index page; -1:
    // not chosen), and for each output the checked page files waiting to be joined (empty
    // where a page is not ready) and how many of them had their tags put back.
    bool planned_ = false;
    plan::FilePlan filePlan_;
    std::vector<int> outputOf_;
    std::vector<std::vector<QString>> waiting_;
    std::vector<int> waitingRewritten_;
    bool lastWaits_ = false;           // the last page delivered waits for its output's others
    std::vector<int> unsettled_;       // per output: its pages not yet come or named missing
    std::vector<bool> joined_;         // per output: joined (or given up) already
    std::vector<bool> settled_;        // index page: come or named missing
    std::vector<size_t> readyToJoin_;  // outputs whose every page has come, in that order
    std::vector<size_t> placedOrder_;  // per file placed, in order: its output's index
    // The folder inside the output folder the last named output went into.
    QString subfolderText_;
    posix::FileDescriptor subfolderFd_;
    int subfolderError_ = 0;
};

}  // namespace folioshear
