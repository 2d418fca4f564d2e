#include "core/run/dryrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/cancel.h"
#include "core/detect/pageroles.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/plan/pageselection.h"
#include "core/run/splitrun.h"
#include "core/run/splittool.h"
#include "core/tiff/pagecopy.h"

namespace folioshear {

using posix::Native;

QString FirstDamagedInputPage(const tiff::InputDoor& input, const InputInventory& inventory,
                              const std::function<bool(int)>& missing) {
    const int read = static_cast<int>(inventory.directories.size());
    for (int page = 1; page <= read; ++page) {
        if (!missing(page)) continue;
        if (!input.Step()) return QString();
        const PageCheck check = CheckInputPageData(input, inventory.directories[size_t(page - 1)]);
        if (!check.whole) return DamagedPageReason(page, check.problem);
    }
    // The page after the last one read, when the chain names one that cannot be read.
    if (inventory.damaged && !inventory.incomplete && inventory.pages > read && missing(read + 1))
        return DamagedPageReason(read + 1, inventory.error);
    return QString();
}

void DryRun::Run(const QStringList& rows) {
    for (const QString& row : rows) {
        if (const auto id = posix::FileIdOf(row)) inputs_.insert(*id);
    }
    if (!output_.isEmpty()) nameMax_ = ::pathconf(Native(output_).constData(), _PC_NAME_MAX);
    for (const QString& row : rows) {
        if (stopped()) return;
        Foresee(row);
    }
}

bool DryRun::stopped() const {
    return cancel_ && cancel_->cancelled();
}

PlaceOutcome DryRun::Foresee(const QString& target, int& error) const {
    error = 0;
    const QString name = FileNameOfPath(target);
    if (nameMax_ > 0 && Native(name).size() > nameMax_) {
        error = ENAMETOOLONG;
        return PlaceOutcome::Failed;
    }
    struct stat existing;
    if (::lstat(Native(target).constData(), &existing) != 0) {
        if (errno != ENOENT) {
            error = errno;
            return PlaceOutcome::Failed;
        }
        // A page of an earlier file of this run would be there by then.
        if (madeNames_.count(target) > 0 && noClobber_) return PlaceOutcome::KeptExisting;
        return PlaceOutcome::Placed;
    }
    struct stat followed = existing;
    if (S_ISLNK(existing.st_mode) && ::stat(Native(target).constData(), &followed) != 0)
        followed = existing;
    // The placing's own rule.
    const PlaceResult rule = MayReplace(
        existing, followed, [this](const posix::FileId& id) { return inputs_.count(id) > 0; },
        noClobber_);
    error = rule.error;
    return rule.outcome;
}

void DryRun::TakeCopy(tiff::InputDoor& input, uint64_t directory, uint64_t planned) {
    if (!scratchTried_) {
        scratchTried_ = true;
        try {
            scratch_ = std::make_unique<RunFolder>();
        } catch (const Fault&) {
            // No folder to copy into: the plan's count stands in.
        }
    }
    if (scratch_) {
        const QString path = scratch_->path() + kSeparator + QStringLiteral("whole.tiff");
        const PageCopyOutcome copy = CopyPageWhole(input, directory, path);
        ::unlink(Native(path).constData());
        if (copy.written || input.stopped()) return;
    }
    input.TakeFromAccount(planned);
}

bool DryRun::ForeseeFates(tiff::InputDoor& input, const InputInventory& inventory,
                          const std::function<bool(int)>& chosen, Fates& fates) {
    const int read = static_cast<int>(inventory.directories.size());
    fates.of.assign(size_t(read) + 1, Fate::Lands);
    fates.refused.clear();
    bool pagesSet = false;
    bool toolCuts = true;  // the tool has cut every page before this one
    for (int page = 1; page <= read; ++page) {
        if (!input.Step()) return false;
        const uint64_t directory = inventory.directories[size_t(page - 1)];
        toolCuts = toolCuts && page <= kMaxToolPages;
        if (toolCuts && !CheckInputPageData(input, directory).whole) {
            // Held back whoever cuts it; the tool stops at it.
            fates.of[size_t(page)] = Fate::Damaged;
            toolCuts = false;
            continue;
        }
        if (!toolCuts && !chosen(page)) continue;
        // The run's door knows each page's own bytes before its first copy: so does this one.
        if (!pagesSet && !input.SetPages(inventory.directories)) return false;
        pagesSet = true;
        uint64_t bytes = 0, largestPiece = 0;
        const CheckedPageCopy copy = ForeseePageCopy(input, directory, bytes, largestPiece);
        if (toolCuts) {
            // The tool cuts the page, unless it is one the tool cannot write or hold: it stops
            // there, and the program copies that page and every one after it.
            if (copy.copy.reason.isEmpty() && ToolHoldsPiece(largestPiece, toolLimitMiB_)) continue;
            toolCuts = false;
            if (!chosen(page)) continue;
        }
        // The landing's words on a copy kept back (LandWholeCopy).
        switch (copy.stage) {
            case CheckedPageCopy::Stage::Copied:
                TakeCopy(input, directory, bytes);
                if (input.stopped()) return false;
                continue;
            case CheckedPageCopy::Stage::NotWritten:
                AddMissingPage(fates.refused, page, NotCopiedReason(copy.copy.error), false);
                break;
            default: {
                const PageCheck& check = copy.inputCheck;
                // An input page libtiff does not read is named by its damage where its data
                // shows it, as the landing names it.
                if (!check.overBound && !CheckInputPageData(input, directory).whole) {
                    fates.of[size_t(page)] = Fate::Damaged;
                    continue;
                }
                AddMissingPage(fates.refused, page,
                               check.problem.isEmpty() ? QStringLiteral("the page cannot be read")
                                                       : check.problem,
                               !check.overBound);
                break;
            }
        }
        fates.of[size_t(page)] = Fate::Refused;
    }
    return true;
}

void DryRun::Foresee(const QString& path) {
    SplitSummary& summary = report_.summary();
    ++summary.files;
    FileOutcome outcome;
    outcome.path = path;
    const QString base = StripExtension(FileNameOfPath(path));

    // What the run's copy and count would see: only a regular file is ever opened, and read
    // through its door.
    InputInventory inventory;
    tiff::InputDoor input;
    struct stat info;
    if (::stat(Native(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        input = tiff::InputDoor::Open(path, cancel_, yield_);
        inventory = CountInputPages(input);
        // The run's limit for the tool, whatever the file holds.
        toolLimitMiB_ = kToolMemoryLimitMiB;
    }
    if (stopped()) return;
    outcome.holds = inventory.pages;

    FileFacts facts;
    facts.holds = inventory.pages;
    facts.countIncomplete = inventory.incomplete;
    facts.countError = inventory.error;
    facts.tildeName = base.startsWith(u'~') && inventory.pages > 0;

    // Each page read: held back when the input holds its data beyond the end, else placed
    // as the placing would decide.
    const int read = static_cast<int>(inventory.directories.size());
    // The pages are looked at as the run would look at them, through the door.
    if (plan_.looksAtPages() && !facts.tildeName) input.SetPages(inventory.directories);
    // Kept by number as well as in order: the look for the first damaged page asks of each.
    QList<int> missing;
    std::vector<bool> isMissing(size_t(read) + 1, false);
    Fates fates;
    if (!plan_.isDefault() && !facts.tildeName) {
        ForeseeOutputs(base, input, inventory, outcome, facts, missing, fates);
    } else if (!facts.tildeName && !ForeseeFates(
                                       input, inventory, [](int) { return true; }, fates)) {
        return;
    }
    for (int page = 1; page <= read && !facts.tildeName && plan_.isDefault(); ++page) {
        if (!input.Step()) return;
        if (fates.of[size_t(page)] != Fate::Lands) {
            missing.append(page);
            ++outcome.heldBack;
            continue;
        }
        if (output_.isEmpty()) {
            // Nothing is known of the output folder: the page lands.
            ++outcome.saved;
            continue;
        }
        const QString target = OutputPathFor(output_, base, page);
        int error = 0;
        const PlaceOutcome placed = Foresee(target, error);
        NotePagePlacement(placed, page, target,
                          placed == PlaceOutcome::Failed ? posix::ErrnoText(error) : QString(),
                          true, outcome, facts, summary);
        if (placed == PlaceOutcome::Placed) madeNames_.insert(target);
    }
    facts.saved = outcome.saved;
    if (stopped()) return;
    std::set<int> chosen;
    if (!plan_.isDefault()) {
        for (const OutputFile& file : std::as_const(outcome.outputs))
            chosen.insert(file.pages.begin(), file.pages.end());
        for (int page : std::as_const(missing)) chosen.insert(page);
    }
    for (int page : std::as_const(missing)) {
        if (page >= 1 && page <= read) isMissing[size_t(page)] = true;
    }
    facts.damagedPage = FirstDamagedInputPage(input, inventory, [&](int page) {
        if (!plan_.isDefault() && chosen.count(page) == 0) return false;
        return page > read || isMissing[size_t(page)];
    });
    if (stopped()) return;

    const Judgement judgement = JudgeFile(facts);
    QString reason = judgement.verdict == FileVerdict::WithoutPages ? NoPagesReason(path, inventory)
                                                                    : judgement.reason;
    if (judgement.verdict == FileVerdict::InPart && !fates.refused.isEmpty()) {
        // Copies a bound keeps back: every page not delivered by its number, with its own
        // reason, as the landing names them.
        QList<MissingPages> named = fates.refused;
        for (int page : std::as_const(missing)) {
            if (page < 1 || page > read || fates.of[size_t(page)] != Fate::Damaged) continue;
            if (!input.Step()) return;
            AddMissingPage(
                named, page,
                CheckInputPageData(input, inventory.directories[size_t(page - 1)]).problem, true);
        }
        if (inventory.damaged && !inventory.incomplete && inventory.pages > read)
            named.append(MissingPages{{read + 1}, inventory.error, true});
        for (MissingPages& group : named) std::sort(group.pages.begin(), group.pages.end());
        std::sort(named.begin(), named.end(), [](const MissingPages& a, const MissingPages& b) {
            return a.pages.front() < b.pages.front();
        });
        reason = MissingPagesText(named);
    }
    NoteVerdict(judgement.verdict, reason, outcome, summary);
    if (plan_.isDefault())
        report_.NoteSameBase(outcome, output_, base);
    else if (!output_.isEmpty())
        report_.NoteSameNames(outcome);
    if (observer_) observer_->FileFinished(outcome);
}

int DryRun::ForeseeFolders(const QString& name) const {
    const QStringList parts = name.split(u'/');
    QString path = output_;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += kSeparator + parts[i];
        struct stat info;
        if (::lstat(Native(path).constData(), &info) != 0) {
            if (errno == ENOENT) return 0;  // made by the run
            return errno;
        }
        // The run never goes through a link, nor into anything but a folder.
        if (S_ISLNK(info.st_mode)) return ELOOP;
        if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    }
    return 0;
}

void DryRun::ForeseeOutputs(const QString& base, tiff::InputDoor& input,
                            const InputInventory& inventory, FileOutcome& outcome, FileFacts& facts,
                            QList<int>& missing, Fates& fates) {
    SplitSummary& summary = report_.summary();
    const int holds = std::max(inventory.pages, 0);
    const int read = static_cast<int>(inventory.directories.size());
    plan::FilePlan filePlan;
    if (plan_.looksAtPages()) {
        const std::vector<detect::PageFinding> findings =
            detect::FindPageRoles(input, read, plan_.options());
        filePlan = plan_.ForFile(base, holds, detect::MarksOf(findings));
        outcome.looked = true;
        outcome.separators = filePlan.separators;
        outcome.blankPages = filePlan.blankPages;
        outcome.blankSetAside = plan_.options().blankPages == plan::BlankPages::SetAside;
        outcome.notChecked = filePlan.notChecked;
        outcome.documents = filePlan.documents;
        facts.onlySeparators = filePlan.outputs.empty() && !filePlan.separators.empty();
    } else {
        filePlan = plan_.ForFile(base, holds);
    }
    // What the landing makes of the pages chosen, in page order.
    std::vector<bool> isChosen(size_t(read) + 1, false);
    for (const plan::PlannedOutput& output : filePlan.outputs) {
        if (!input.Step()) return;
        for (int page : output.pages) {
            if (page >= 1 && page <= read) isChosen[size_t(page)] = true;
        }
    }
    if (!ForeseeFates(
            input, inventory, [&](int page) { return isChosen[size_t(page)]; }, fates))
        return;
    int chosen = 0;
    for (const plan::PlannedOutput& output : filePlan.outputs) {
        if (!input.Step()) return;
        chosen += int(output.pages.size());
        // Pages the input holds damaged, or whose copy a bound refuses, are held back; the
        // others go into the output.
        QList<int> pages;
        for (int page : output.pages) {
            if (page > read || fates.of[size_t(page)] != Fate::Lands) {
                missing.append(page);
                ++outcome.heldBack;
                continue;
            }
            pages.append(page);
        }
        if (pages.isEmpty()) continue;
        QString target = output.name + QStringLiteral(".tiff");
        if (output_.isEmpty()) {
            // Nothing is known of the output folder: the file lands.
            outcome.saved += int(pages.size());
            outcome.outputs.append(OutputFile{target, pages});
            continue;
        }
        target = output_ + kSeparator + target;
        int error = plan::IsSoundOutputName(output.name) ? ForeseeFolders(output.name) : EINVAL;
        const PlaceOutcome placed = error != 0 ? PlaceOutcome::Failed : Foresee(target, error);
        NotePagePlacement(placed, pages.front(), target,
                          placed == PlaceOutcome::Failed ? posix::ErrnoText(error) : QString(),
                          true, outcome, facts, summary);
        const int more = int(pages.size()) - 1;
        switch (placed) {
            case PlaceOutcome::Placed:
                outcome.saved += more;
                outcome.outputs.back().pages = pages;
                madeNames_.insert(target);
                break;
            case PlaceOutcome::KeptReadOnly:
                facts.keptReadOnly += more;
                break;
            case PlaceOutcome::Spared:
                outcome.heldBack += more;
                break;
            case PlaceOutcome::KeptExisting:
                break;
            case PlaceOutcome::Failed:
                facts.unsaved += more;
                break;
        }
    }
    qint64 lacking = 0;
    for (const plan::PageSpan& span : filePlan.missing) lacking += qint64(span.to) - span.from + 1;
    facts.holds = chosen;
    outcome.wanted = int(std::min<qint64>(chosen + lacking, std::numeric_limits<int>::max()));
    if (lacking > 0) {
        facts.lacking = QStringLiteral("%1 not in the file, which has %2 %3")
                            .arg(plan::WordPages(filePlan.missing))
                            .arg(holds)
                            .arg(holds == 1 ? QStringLiteral("page") : QStringLiteral("pages"));
    }
}

}  // namespace folioshear
