#include "core/run/dryrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cancel.h"
#include "core/fs/paths.h"
#include "core/run/splitrun.h"
#include "core/run/splittool.h"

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
    if (noClobber_) return PlaceOutcome::KeptExisting;
    if (S_ISDIR(existing.st_mode)) {
        error = EISDIR;
        return PlaceOutcome::Failed;
    }
    struct stat followed = existing;
    if (S_ISLNK(existing.st_mode) && ::stat(Native(target).constData(), &followed) != 0)
        followed = existing;
    if (inputs_.count(posix::FileId{quint64(followed.st_dev), quint64(followed.st_ino)}) > 0)
        return PlaceOutcome::Spared;
    if (!S_ISLNK(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)
        return PlaceOutcome::KeptReadOnly;
    return PlaceOutcome::Placed;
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
    std::vector<bool> missing(size_t(read) + 1, false);
    for (int page = 1; page <= read && !facts.tildeName; ++page) {
        if (!input.Step()) return;
        if (!CheckInputPageData(input, inventory.directories[size_t(page - 1)]).whole) {
            missing[size_t(page)] = true;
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
    facts.damagedPage = FirstDamagedInputPage(
        input, inventory, [&](int page) { return page > read || missing[size_t(page)]; });
    if (stopped()) return;

    const Judgement judgement = JudgeFile(facts);
    NoteVerdict(judgement.verdict,
                judgement.verdict == FileVerdict::WithoutPages ? NoPagesReason(path, inventory)
                                                               : judgement.reason,
                outcome, summary);
    report_.NoteSameBase(outcome, output_, base);
    if (observer_) observer_->FileFinished(outcome);
}

}  // namespace folioshear
