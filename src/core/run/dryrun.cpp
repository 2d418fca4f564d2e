#include "core/run/dryrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/paths.h"
#include "core/run/splitrun.h"

namespace folioshear {

using posix::Native;

QString FirstDamagedInputPage(const tiff::InputDoor& input, const InputInventory& inventory,
                              const std::function<bool(int)>& missing) {
    const int read = static_cast<int>(inventory.directories.size());
    for (int page = 1; page <= read; ++page) {
        if (!missing(page)) continue;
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
    for (const QString& row : rows) Foresee(row);
}

DryRun::Landing DryRun::Foresee(const QString& target, int& error) const {
    error = 0;
    const QString name = FileNameOfPath(target);
    if (nameMax_ > 0 && Native(name).size() > nameMax_) {
        error = ENAMETOOLONG;
        return Landing::Failed;
    }
    struct stat existing;
    if (::lstat(Native(target).constData(), &existing) != 0) {
        if (errno != ENOENT) {
            error = errno;
            return Landing::Failed;
        }
        // A page of an earlier file of this run would be there by then.
        if (madeNames_.count(target) > 0 && noClobber_) return Landing::KeptExisting;
        return Landing::Placed;
    }
    if (noClobber_) return Landing::KeptExisting;
    if (S_ISDIR(existing.st_mode)) {
        error = EISDIR;
        return Landing::Failed;
    }
    struct stat followed = existing;
    if (S_ISLNK(existing.st_mode) && ::stat(Native(target).constData(), &followed) != 0)
        followed = existing;
    if (inputs_.count(posix::FileId{quint64(followed.st_dev), quint64(followed.st_ino)}) > 0)
        return Landing::Spared;
    if (!S_ISLNK(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)
        return Landing::KeptReadOnly;
    return Landing::Placed;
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
        input = tiff::InputDoor::Open(path);
        inventory = CountInputPages(input);
    }
    outcome.holds = inventory.pages;

    FileFacts facts;
    facts.holds = inventory.pages;
    facts.countIncomplete = inventory.incomplete;
    facts.countError = inventory.error;
    facts.tildeName = base.startsWith(u'~') && inventory.pages > 0;

    // Each page read: held back when the input holds its data beyond the end, else placed
    // as the placing would decide.
    QList<int> missing;
    const int read = static_cast<int>(inventory.directories.size());
    for (int page = 1; page <= read && !facts.tildeName; ++page) {
        if (!CheckInputPageData(input, inventory.directories[size_t(page - 1)]).whole) {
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
        switch (Foresee(target, error)) {
            case Landing::Placed:
                ++outcome.saved;
                outcome.pageFiles.append(target);
                madeNames_.insert(target);
                break;
            case Landing::KeptReadOnly:
                ++facts.keptReadOnly;
                summary.keptReadOnly.append(target);
                break;
            case Landing::Spared:
                summary.sparedInputs.append(target);
                ++outcome.heldBack;
                if (facts.firstHeldBack.isEmpty()) {
                    facts.firstHeldBack =
                        QStringLiteral("page %1 would have replaced a listed file").arg(page);
                }
                break;
            case Landing::KeptExisting:
                summary.keptExisting.append(target);
                if (facts.firstHeldBack.isEmpty()) {
                    facts.firstHeldBack =
                        QStringLiteral("page %1 not written, a file of that name exists").arg(page);
                }
                break;
            case Landing::Failed: {
                const QString why = posix::ErrnoText(error);
                summary.unsavedPages.append(QStringLiteral("%1 (%2)").arg(target, why));
                outcome.unsaved.append(QStringLiteral("%1: %2").arg(target, why));
                if (facts.firstUnsaved.isEmpty()) facts.firstUnsaved = why;
                ++facts.unsaved;
                break;
            }
        }
    }
    facts.saved = outcome.saved;
    facts.damagedPage = FirstDamagedInputPage(
        input, inventory, [&](int page) { return page > read || missing.contains(page); });

    const Judgement judgement = JudgeFile(facts);
    switch (judgement.verdict) {
        case FileVerdict::TildeName:
            outcome.tildeName = true;
            outcome.withoutPages = true;
            outcome.reason = judgement.reason;
            summary.tildeNames.append(path);
            break;
        case FileVerdict::WithoutPages:
            outcome.withoutPages = true;
            outcome.reason = NoPagesReason(path, inventory);
            summary.withoutPages.append(QStringLiteral("%1 (%2)").arg(path, outcome.reason));
            break;
        case FileVerdict::InPart:
            outcome.reason = judgement.reason;
            outcome.partial = true;
            summary.splitInPart.append(SplitInPartLine(outcome));
            break;
        case FileVerdict::Whole:
            break;
    }
    report_.NoteSameBase(outcome, output_, base);
    if (observer_) observer_->FileFinished(outcome);
}

}  // namespace folioshear
