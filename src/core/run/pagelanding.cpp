#include "core/run/pagelanding.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/placefile.h"
#include "core/run/dryrun.h"
#include "core/run/lane.h"
#include "core/run/splittool.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/tagrestore.h"

namespace folioshear {

using posix::FileId;
using posix::Native;

namespace {

// A message of libtiff or the tool as the user can read it: the scratch copy named by the
// user's own path, and no other path inside the run's private folder, which is gone when the
// user reads it (its other files are named by their names alone).
QString UsersText(const Lane& lane, const QString& text) {
    QString shown = text;
    shown.replace(lane.copy, lane.path);
    // libtiff cuts a long name: "FUNCTION: CUT NAME: text".
    const QString cut = LibtiffNameOf(lane.copy);
    if (cut != lane.copy)
        shown.replace(cut + QStringLiteral(": "), lane.path + QStringLiteral(": "));
    shown.replace(lane.folder + kSeparator + kInputFolderName + kSeparator, QString());
    shown.replace(lane.folder + kSeparator, QString());
    return shown;
}

// The reason of a tool that ran out of room where it writes its pages.
QString TempFullText() {
    return QStringLiteral("the temporary folder is full");
}

// The reason the temporary folder gives for a failed write: full, or the system's words.
QString TempReason(int error, const QString& what) {
    if (error == ENOSPC || error == EDQUOT) return TempFullText();
    return error == 0 ? what : what + QStringLiteral(": ") + posix::ErrnoText(error);
}

// True when a file in folder has reached the limit on a file's size the program runs under
// (ulimit -f): a write there ended with EFBIG (the program ignores SIGXFSZ, and so does the
// tool, its child).
bool FileSizeLimitMet(const QString& folder) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    bool met = false;
    posix::FolderReader reader(Native(folder));
    if (!reader.isOpen()) return false;
    reader.ForEach([&](const char* name, qsizetype, unsigned char) {
        struct stat info;
        if (!met && ::fstatat(reader.fd(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && rlim_t(info.st_size) >= limit.rlim_cur) {
            met = true;
        }
    });
    return met;
}

// True when the file system of folder has no free block left.
bool FolderIsFull(const QString& folder) {
    struct statvfs fileSystem;
    return ::statvfs(Native(folder).constData(), &fileSystem) == 0 &&
           (fileSystem.f_bavail == 0 || fileSystem.f_bfree == 0);
}

}  // namespace

PageLanding::PageLanding(const LandingRun& run, Lane& lane) : run_(run), lane_(lane) {}

PageLanding::~PageLanding() = default;

bool PageLanding::aborted() const {
    return run_.cancel.cancelled();
}

PageLanding::Result PageLanding::Land() {
    Lane& lane = lane_;
    outcome_.path = lane.path;
    outcome_.holds = lane.inventory.pages;
    if (lane.state == Lane::State::Failed) return LandFailedLane();
    // A marker still there means the script did not run to its end.
    run_.guard.Mark(174);
    // The worker opened the copy for the tags of its pages and is done with it: it stays
    // open for the pages the program copies whole; its name goes now. Every read of it and
    // every page written from it passes its door, with the run's stop.
    lane.input = std::move(lane.work->door);
    lane.input.SetYield([yielder = Yielder::AfterInterval(kStepMs)]() mutable { yielder(); });
    run_.guard.Run(176, [&] { ::unlink(Native(lane.copy).constData()); });

    GatherToolFacts();
    const int lastToolPage = LandToolPages();
    LandUncutPages(lastToolPage);
    NoteDamagedInput();
    Clear();
    if (aborted()) {
        // Pages of this file are in the output folder: the caller hears of the file, split in
        // part, so that no page there is left without its record.
        if (outcome_.saved == 0) return Result{};
        outcome_.partial = true;
        outcome_.reason = kInterruptedReason;
        NoteMissingPages(kInterruptedReason);
        return Result{outcome_, false};
    }
    Judge();
    return Result{outcome_, true};
}

PageLanding::Result PageLanding::LandFailedLane() {
    SplitSummary& summary = run_.report.summary();
    ++summary.files;
    outcome_.withoutPages = true;
    outcome_.reason =
        !lane_.failure.isEmpty()
            ? lane_.failure
            : TempReason(lane_.tempError,
                         QStringLiteral("no working folder for it in the temporary folder"));
    summary.withoutPages.append(QStringLiteral("%1 (%2)").arg(lane_.path, outcome_.reason));
    CompleteMissingPages(outcome_.missing, {}, outcome_.holds, outcome_.reason);
    lane_.Free();
    return Result{outcome_, false};
}

void PageLanding::GatherToolFacts() {
    const Lane& lane = lane_;
    FileFacts& facts = facts_;
    facts.holds = outcome_.holds;
    facts.toolStatus = lane.toolStatus;
    facts.countIncomplete = lane.inventory.incomplete;
    // libtiff names the scratch copy it read; the user knows the file by its own path.
    facts.countError = UsersText(lane, lane.inventory.error);
    logLine_ = UsersText(lane, FirstErrorLine(lane.folder + kSeparator + kLogName));
    facts.toolError = logLine_;
    if (lane.copyFailed) {
        facts.toolError = QStringLiteral("the file could not be copied into the temporary folder");
        if (lane.copyError != 0)
            facts.toolError += QStringLiteral(": ") + posix::ErrnoText(lane.copyError);
    }
    if (lane.tempError != 0) {
        // The tool never ran: the temporary folder would not take its files.
        facts.toolError = TempReason(
            lane.tempError, QStringLiteral("the temporary folder could not take the tool's files"));
    } else if (!lane.shellError.isEmpty()) {
        // The tool never ran: the shell that runs it could not start.
        facts.toolError =
            QStringLiteral("the splitting tool could not be started: %1").arg(lane.shellError);
    } else if (!lane.copyFailed && lane.toolStatus > 0 && outcome_.holds > 0 &&
               FolderIsFull(lane.folder)) {
        // The tool's write failed where it writes its pages (and often its log too).
        facts.toolError = TempFullText();
    } else if (!lane.copyFailed && lane.toolStatus > 0 && outcome_.holds > 0 &&
               FileSizeLimitMet(lane.folder)) {
        // A page met the limit on a file's size (ulimit -f) where the tool writes it.
        facts.toolError = QStringLiteral("the temporary folder could not take its pages: ") +
                          posix::ErrnoText(EFBIG);
    } else if (facts.toolError.isEmpty() && lane.toolStatus == -1) {
        facts.toolError = QStringLiteral("the splitting tool stopped before its end");
    } else if (facts.toolError.isEmpty() && lane.toolStatus != 0 && outcome_.holds > 0) {
        facts.toolError =
            QStringLiteral("the splitting tool ended with status %1").arg(lane.toolStatus);
    }
}

int PageLanding::LandToolPages() {
    const LaneWork& work = *lane_.work;
    QStringList pages;
    run_.guard.Run(178, [&] {
        if (work.listError) std::rethrow_exception(work.listError);
        pages = work.toolPages;
    });
    foundPages_ = !pages.isEmpty();
    int page = 0;
    Yielder yield = Yielder::AfterInterval(kStepMs);
    for (const QString& pageName : pages) {
        ++page;
        yield();
        // A page the worker never got to: the run was stopped.
        if (aborted() || size_t(page) > work.pages.size() || !work.pages[size_t(page - 1)].done)
            break;
        run_.guard.Mark(184);
        // Names beginning with "~" are left alone, as everywhere in the program; the file
        // then counts as one whose pages were kept back.
        const QString pagePath = lane_.folder + kSeparator + pageName;
        leftovers_.append(pagePath);
        if (lane_.base.startsWith(u'~')) continue;
        run_.guard.Run(186, [&] { LandPage(pagePath, page); });
        // 196: a page that did not move is removed with the lane's other files below.
    }
    return page;
}

void PageLanding::LandUncutPages(int lastToolPage) {
    // The pages the tool never wrote (it stops at the first page it cannot cut), each copied
    // whole by the program where the input holds it soundly. Not for a "~" name, whose pages
    // are never saved.
    const int known = static_cast<int>(lane_.inventory.directories.size());
    const int stoppedAt = lastToolPage + 1;  // the page the tool did not get past
    Yielder yield = Yielder::AfterInterval(kStepMs);
    for (int page = stoppedAt; page <= known && !lane_.base.startsWith(u'~'); ++page) {
        yield();
        if (aborted()) break;
        run_.guard.Run(186, [&] {
            PageCheck failure;
            if (LandWholeCopy(page, false, &failure) || aborted()) return;
            // Not in the output folder: named by its number, with its own reason (libtiff's
            // words on the page, the tool's on the page it stopped at, or the bound).
            QString reason = UsersText(lane_, failure.problem);
            const bool damaged = !failure.overBound && !failure.whole;
            const QString own = damaged ? InputPageDamage(page) : QString();
            if (!own.isEmpty())
                reason = own;
            else if (damaged && page == stoppedAt && !failure.fromLibtiff && !logLine_.isEmpty())
                reason = logLine_;
            if (reason.isEmpty()) reason = QStringLiteral("the page cannot be read");
            AddMissing(page, reason, damaged);
            ++outcome_.heldBack;
        });
    }
}

void PageLanding::NoteDamagedInput() {
    if (aborted() || lane_.base.startsWith(u'~') ||
        outcome_.saved + facts_.keptReadOnly >= outcome_.holds) {
        return;
    }
    // A missing page the input itself holds damaged is named by its number, in the words
    // the dry run foresees it in, whatever the tool made of it.
    if (!lane_.input.ok()) return;
    const QString damaged = FirstDamagedInputPage(
        lane_.input, lane_.inventory, [&](int missing) { return !reached_.contains(missing); });
    facts_.damagedPage = UsersText(lane_, damaged);
}

void PageLanding::Judge() {
    SplitSummary& summary = run_.report.summary();
    ++summary.files;
    FileOutcome& outcome = outcome_;
    facts_.saved = outcome.saved;
    for (const CopiedPages& group : copiedWhole_) facts_.copiedWhole += group.pages.size();
    facts_.tildeName = lane_.base.startsWith(u'~') && foundPages_;
    const Judgement judgement = JudgeFile(facts_);
    QString reason = judgement.reason;
    if (judgement.verdict == FileVerdict::WithoutPages)
        reason = UsersText(lane_, NoPagesReason(lane_.path, lane_.inventory));
    else if (judgement.verdict == FileVerdict::InPart)
        reason = InPartReason(judgement);
    NoteVerdict(judgement.verdict, reason, outcome, summary);
    NoteMissingPages(judgement.verdict == FileVerdict::InPart ? judgement.reason : reason);
    if (!notKept_.isEmpty()) {
        QStringList names(notKept_.begin(), notKept_.end());
        names.sort();
        outcome.tagsNotKept = names;
        outcome.tags = tags_;
        summary.tagsNotKept.append(QStringLiteral("%1: %2 (on %3 of its pages)")
                                       .arg(lane_.name, names.join(QStringLiteral(", ")))
                                       .arg(pagesNotKept_));
    }
    if (!copiedWhole_.isEmpty()) {
        outcome.copiedWhole = copiedWhole_;
        summary.copiedWhole.append(
            QStringLiteral("%1: %2").arg(lane_.path, CopiedWholeNote(outcome.copiedWhole)));
    }
    run_.report.NoteSameBase(outcome, folderText_, lane_.base);
}

QString PageLanding::InPartReason(const Judgement& judgement) {
    const InputInventory& inventory = lane_.inventory;
    const int read = int(inventory.directories.size());
    const bool chainBroken = inventory.damaged && !inventory.incomplete && inventory.pages > read;
    // A file whose later directory is broken holds what libtiff could read: the tool saw the
    // same break, and its error line says so.
    QString reason = judgement.reason;
    // libtiff's words on a directory it could not read: the page is told by its number (the
    // one after the last page read).
    if (chainBroken && !judgement.reason.isEmpty() &&
        (judgement.reason == facts_.countError || judgement.reason == logLine_)) {
        reason = QStringLiteral("page %1 is damaged: %2").arg(read + 1).arg(judgement.reason);
    }
    if (missing_.isEmpty()) return reason;
    // Every page not in the output folder by its number, with its own reason; the page after
    // the last one read, when the chain names one that cannot be, in libtiff's words on it.
    QList<MissingPages> missing = missing_;
    if (chainBroken) {
        missing.append(MissingPages{
            {read + 1}, facts_.countError.isEmpty() ? judgement.reason : facts_.countError, true});
    }
    std::sort(missing.begin(), missing.end(), [](const MissingPages& a, const MissingPages& b) {
        return a.pages.front() < b.pages.front();
    });
    return MissingPagesText(missing);
}

void PageLanding::NoteMissingPages(const QString& rest) {
    // The output folder's refusals are in the outcome already.
    QList<MissingPages>& missing = outcome_.missing;
    for (const MissingPages& group : std::as_const(missing_)) {
        for (const int page : group.pages)
            AddMissingPage(missing, page, group.reason, group.damaged);
    }
    const InputInventory& inventory = lane_.inventory;
    const int read = int(inventory.directories.size());
    const bool named = std::any_of(missing.begin(), missing.end(), [&](const MissingPages& g) {
        return g.pages.contains(read + 1);
    });
    if (inventory.damaged && !inventory.incomplete && inventory.pages > read && !named &&
        !lane_.base.startsWith(u'~')) {
        // The page whose directory libtiff could not read, in its words on it.
        AddMissingPage(missing, read + 1, facts_.countError.isEmpty() ? rest : facts_.countError,
                       true);
    }
    CompleteMissingPages(
        missing, savedPages_, outcome_.holds,
        rest.isEmpty() ? QStringLiteral("the splitting tool gave fewer pages") : rest);
}

void PageLanding::LandPage(const QString& pagePath, int page) {
    // The tool keeps only the tags it knows, some of them changed; every page is compared
    // with its own input page and gets the others back before it is checked. The restore
    // never holds a page back: whatever fails, the page stays as the tool wrote it and the
    // tags are named.
    // The worker put the tags back and checked the page: its results are taken in here, as
    // the page's turn comes.
    const PageWork& work = lane_.work->pages[size_t(page - 1)];
    if (!work.detail) {
        PlacePage(pagePath, page, work.rewritten);
        return;
    }
    const PageWorkDetail& detail = *work.detail;
    if (detail.error) std::rethrow_exception(detail.error);
    const PageCheck check = detail.check;
    bool rewritten = false;
    if (detail.restoreTried) {
        const RestoreOutcome& restored = detail.restored;
        // A page held back is named as damaged; its tags are no news.
        if (check.whole) {
            rewritten = restored.rewritten;
            if (!restored.error.isEmpty()) {
                notKept_.insert(QStringLiteral("the tags the tool dropped (%1)")
                                    .arg(ReasonLine(restored.error)));
                AddTags({tiff::TagNotKept{
                    tiff::DirKind::Main, 0,
                    QStringLiteral("the tags the tool dropped: %1").arg(restored.error), true}});
            }
            for (const QString& tag : restored.notKept) notKept_.insert(tag);
            AddTags(restored.tags);
            if (!restored.error.isEmpty() || !restored.notKept.isEmpty()) ++pagesNotKept_;
        }
    }
    if (!check.whole) {
        // A page the input holds soundly comes whole from the program instead.
        PageCheck failure;
        if (LandWholeCopy(page, true, &failure)) return;
        if (aborted()) return;
        // Nothing empty or cut short ever lands in the output folder.
        if (facts_.firstHeldBack.isEmpty()) {
            facts_.firstHeldBack =
                QStringLiteral("page %1 is damaged: %2").arg(page).arg(check.problem);
        }
        // A bound that kept the program's copy back is the page's reason, and so is the
        // copy's failure on a sound input page; else the damage of the tool's page.
        if (failure.overBound || failure.whole) {
            AddMissing(page, failure.problem, false);
        } else {
            const QString own = InputPageDamage(page);
            AddMissing(page, own.isEmpty() ? UsersText(lane_, check.problem) : own, true);
        }
        ++outcome_.heldBack;
        return;
    }
    PlacePage(pagePath, page, rewritten);
}

QString PageLanding::InputPageDamage(int page) const {
    if (page < 1 || page > int(lane_.inventory.directories.size())) return QString();
    if (!lane_.input.ok()) return QString();
    const PageCheck check =
        CheckInputPageData(lane_.input, lane_.inventory.directories[size_t(page - 1)]);
    if (check.whole) return QString();
    return UsersText(lane_, check.problem);
}

bool PageLanding::LandWholeCopy(int page, bool toolGavePage, PageCheck* failure) {
    PageCheck ignored;
    PageCheck& why = failure ? *failure : ignored;
    if (page < 1 || page > static_cast<int>(lane_.inventory.directories.size()) ||
        !lane_.input.ok() || aborted()) {
        why.problem = lane_.input.ok() ? QString() : lane_.input.error();
        return false;
    }
    // A name no page of the tool can have: the tool's end in ".tif".
    const QString copyPath = lane_.folder + kSeparator + QStringLiteral("whole-%1.tiff").arg(page);
    const CheckedPageCopy checked = CopyPageChecked(
        lane_.input, lane_.inventory.directories[size_t(page - 1)], copyPath, &run_.cancel,
        [yielder = Yielder::AfterInterval(kStepMs)]() mutable { yielder(); });
    const PageCopyOutcome& copied = checked.copy;
    // Only a page libtiff decodes from the input is copied: one the input cannot give whole
    // is named as before.
    if (checked.stage == CheckedPageCopy::Stage::InputNotDecoded) {
        why = checked.inputCheck;
        return false;
    }
    // From here on the input page is sound: what fails is the program's copy of it.
    why = PageCheck();
    why.whole = true;
    if (checked.stage == CheckedPageCopy::Stage::NotWritten) {
        why.overBound = copied.overBound;
        // The copy is made in the lane's folder: a temporary folder without room, or a page
        // past the limit on a file's size, is named as the tool's would be.
        if (!copied.overBound && (copied.systemError == ENOSPC || copied.systemError == EDQUOT))
            why.problem = TempFullText();
        else if (!copied.overBound && copied.systemError == EFBIG)
            why.problem = QStringLiteral("the temporary folder could not take its pages: ") +
                          posix::ErrnoText(EFBIG);
        else
            why.problem = QStringLiteral("the program could not copy it: %1").arg(copied.error);
        return false;
    }
    leftovers_.append(copyPath);
    // The same check as a tool's page, and the copy must decode to what the input page did.
    if (checked.stage != CheckedPageCopy::Stage::Copied) {
        why.problem = checked.stage == CheckedPageCopy::Stage::CopyDamaged
                          ? QStringLiteral("the program's copy of it is damaged: %1")
                                .arg(checked.copyCheck.problem)
                          : QStringLiteral(
                                "the program's copy of it does not decode "
                                "as the input page does");
        why.overBound = checked.copyCheck.overBound;
        return false;
    }
    for (const QString& tag : copied.notKept) notKept_.insert(tag);
    AddTags(copied.tags);
    if (!copied.notKept.isEmpty()) ++pagesNotKept_;
    const QString reason = CopiedWholeReason(copied.reason, page, toolGavePage);
    const int savedBefore = outcome_.saved;
    PlacePage(copyPath, page, false);
    if (outcome_.saved == savedBefore) return true;  // named where it failed
    auto group = std::find_if(copiedWhole_.begin(), copiedWhole_.end(),
                              [&](const CopiedPages& g) { return g.reason == reason; });
    if (group == copiedWhole_.end()) {
        copiedWhole_.append(CopiedPages{{}, reason});
        group = copiedWhole_.end() - 1;
    }
    group->pages.append(page);
    return true;
}

QString PageLanding::CopiedWholeReason(const QString& copyReason, int page,
                                       bool toolGavePage) const {
    if (!copyReason.isEmpty()) return copyReason;
    if (lane_.copyFailed || facts_.toolError == TempFullText() || !lane_.shellError.isEmpty()) {
        // The tool could not work here at all, or lost its room (its last page half-written):
        // the temporary folder's reason is the one the user can act on.
        if (!facts_.toolError.isEmpty()) return facts_.toolError;
    }
    if (page > kMaxToolPages)
        return QStringLiteral("past the %1 pages the splitting tool can name").arg(kMaxToolPages);
    return toolGavePage ? QStringLiteral("the splitting tool's page of it was damaged")
                        : QStringLiteral("the splitting tool ended before it");
}

void PageLanding::PlacePage(const QString& pagePath, int page, bool rewritten) {
    FileOutcome& outcome = outcome_;
    FileFacts& facts = facts_;
    const QString folderText = run_.outputFolder();
    if (!folderFd_.isOpen() || folderText_ != folderText) OpenFolder(folderText);
    const QString target = OutputPathFor(folderText, lane_.base, page);
    Yielder yield = Yielder::AfterInterval(kStepMs);
    const PlaceOutcome placed =
        folderFd_.isOpen() ? PlacePageFile(
                                 pagePath, folderText_, folderFd_.get(),
                                 folderDevice_ == run_.laneDevice, FileNameOfPath(target),
                                 run_.isListedInput, &run_.cancel, [&] { yield(); }, run_.noClobber)
                           : PlaceOutcome::Failed;
    const int placeError = folderFd_.isOpen() ? errno : folderError_;
    reached_.insert(page);
    QString why;
    if (placed == PlaceOutcome::Failed) {
        why = placeError != 0 ? posix::ErrnoText(placeError)
                              : QStringLiteral("it could not be written");
    }
    NotePagePlacement(placed, page, target, why, !aborted(), outcome, facts, run_.report.summary());
    if (placed == PlaceOutcome::Placed) {
        // Pages whose tags came back count once they have landed.
        if (rewritten) ++outcome.tagsRestored;
        savedPages_.append(page);
        leftovers_.removeAll(pagePath);  // moved, or copied and removed
    }
}

void PageLanding::OpenFolder(const QString& folder) {
    folderText_ = folder;
    folderError_ = 0;
    folderFd_.reset(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!folderFd_.isOpen() || ::fstat(folderFd_.get(), &info) != 0) {
        folderError_ = errno;
        folderFd_.reset();
        return;
    }
    folderDevice_ = info.st_dev;
}

void PageLanding::AddTags(const QList<tiff::TagNotKept>& more) {
    for (const tiff::TagNotKept& tag : more) {
        if (!tags_.contains(tag)) tags_.append(tag);
    }
}

void PageLanding::AddMissing(int page, const QString& reason, bool damaged) {
    AddMissingPage(missing_, page, reason, damaged);
}

void PageLanding::Clear() {
    // The script, its log and the marker are written afresh for the next file; the pages
    // that did not move go now (the scratch copy went at 176), so the lane holds nothing of
    // this file.
    for (const QString& path : leftovers_) ::unlink(Native(path).constData());
    lane_.Free();
}

}  // namespace folioshear
