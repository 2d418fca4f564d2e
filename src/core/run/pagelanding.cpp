#include "core/run/pagelanding.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/placefile.h"
#include "core/run/dryrun.h"
#include "core/run/landingwork.h"
#include "core/run/lane.h"
#include "core/run/splittool.h"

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

PageLanding::PageLanding(const LandingRun& run, Lane& lane)
    : run_(run), lane_(lane), work_(lane.work ? lane.work : std::make_shared<LaneWork>()) {}

PageLanding::~PageLanding() = default;

bool PageLanding::aborted() const {
    return run_.cancel.cancelled();
}

template <class Made>
std::optional<Made> PageLanding::OnWorker(std::function<Made(LaneWork&)> piece) {
    // What the piece leaves: shared with it, so that a landing that stops first leaves it
    // somewhere to write.
    struct Call {
        std::mutex mutex;
        bool done = false;
        std::optional<Made> result;
        std::exception_ptr error;
    };
    const auto call = std::make_shared<Call>();
    run_.worker->GiveFirst([call, work = work_, piece = std::move(piece)] {
        std::optional<Made> result;
        std::exception_ptr error;
        try {
            result = piece(*work);
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(call->mutex);
        call->result = std::move(result);
        call->error = error;
        call->done = true;
    });
    // The worker tells the run's thread after each piece: an event that ends the wait.
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(call->mutex);
            if (call->done) {
                if (call->error) std::rethrow_exception(call->error);
                return std::move(call->result);
            }
        }
        if (aborted()) return std::nullopt;
        // The landing runs inside a step of the run, which holds the user's input back.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                            QEventLoop::ExcludeUserInputEvents);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PageLanding::Result PageLanding::Land() {
    Lane& lane = lane_;
    outcome_.path = lane.path;
    outcome_.holds = work_->inventory.pages;
    if (lane.state == Lane::State::Failed) return LandFailedLane();
    // A marker still there means the script did not run to its end.
    run_.guard.Mark(174);
    // The worker opened the copy for the tags of its pages: it stays open there for the pages
    // the program copies whole and the groups it joins; its name goes now. Every read of it
    // and every file made from it passes its door, with the run's stop, on the worker.
    // The second name's removal changes the file's times itself: the file is looked at just
    // before, and taken as it is just after.
    const bool changedBefore = InputChanged();
    run_.guard.Run(176, [&] { ::unlink(Native(lane.copy).constData()); });
    struct stat now;
    if (!changedBefore && work_->inputFd.isOpen() && lane.inputState.known &&
        ::fstat(work_->inputFd.get(), &now) == 0)
        lane.inputState = InputState::Of(now);

    GatherToolFacts();
    PlanOutputs();
    const int lastToolPage = LandToolPages();
    LandUncutPages(lastToolPage);
    if (planned_) JoinOutputs();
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
    CompleteMissingPages(outcome_.missing, {}, outcome_.wanted < 0 ? outcome_.holds : 0,
                         outcome_.reason);
    lane_.Free();
    return Result{outcome_, false};
}

void PageLanding::GatherToolFacts() {
    const Lane& lane = lane_;
    FileFacts& facts = facts_;
    facts.holds = outcome_.holds;
    facts.toolStatus = lane.toolStatus;
    facts.countIncomplete = work_->inventory.incomplete;
    // libtiff names the scratch copy it read; the user knows the file by its own path.
    facts.countError = UsersText(lane, work_->inventory.error);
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
    const LaneWork& work = *work_;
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
        if (lane_.base.startsWith(u'~') || !Chosen(page)) continue;
        if (changed_) {
            AddMissing(page, kChangedReason, false);
            continue;
        }
        run_.guard.Run(186, [&] { LandPage(pagePath, page); });
        // An output whose every page has come is joined and placed at once.
        JoinReady();
        // 196: a page that did not move is removed with the lane's other files below.
    }
    return page;
}

void PageLanding::LandUncutPages(int lastToolPage) {
    // The pages the tool never wrote (it stops at the first page it cannot cut), each copied
    // whole by the program where the input holds it soundly. Not for a "~" name, whose pages
    // are never saved.
    const int known = static_cast<int>(work_->inventory.directories.size());
    const int stoppedAt = lastToolPage + 1;  // the page the tool did not get past
    Yielder yield = Yielder::AfterInterval(kStepMs);
    bool allCopied = stoppedAt <= known && !lane_.base.startsWith(u'~');
    for (int page = stoppedAt; page <= known && !lane_.base.startsWith(u'~'); ++page) {
        yield();
        if (aborted()) break;
        if (!Chosen(page)) continue;
        if (changed_) {
            AddMissing(page, kChangedReason, false);
            allCopied = false;
            continue;
        }
        bool copied = false;
        run_.guard.Run(186, [&] {
            PageCheck failure;
            copied = LandWholeCopy(page, false, &failure);
            if (copied || aborted()) return;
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
        allCopied = allCopied && copied;
        JoinReady();
    }
    facts_.restCopiedWhole = allCopied && !aborted();
}

void PageLanding::NoteDamagedInput() {
    if (aborted() || lane_.base.startsWith(u'~') ||
        outcome_.saved + facts_.keptReadOnly >= facts_.holds) {
        return;
    }
    // A missing page the input itself holds damaged is named by its number, in the words
    // the dry run foresees it in, whatever the tool made of it.
    // Read on the worker: which pages are missing goes there with the question.
    const std::optional<QString> damaged = OnWorker<QString>(
        [planned = planned_, outputOf = outputOf_, reached = reached_](LaneWork& work) {
            if (!work.door.ok()) return QString();
            return FirstDamagedInputPage(work.door, work.inventory, [&](int missing) {
                const bool chosen =
                    !planned || (missing >= 1 && size_t(missing) < outputOf.size() &&
                                 outputOf[size_t(missing)] >= 0);
                const bool came =
                    missing >= 0 && size_t(missing) < reached.size() && reached[size_t(missing)];
                return chosen && !came;
            });
        });
    if (damaged) facts_.damagedPage = UsersText(lane_, *damaged);
}

void PageLanding::Judge() {
    SplitSummary& summary = run_.report.summary();
    ++summary.files;
    FileOutcome& outcome = outcome_;
    facts_.saved = outcome.saved;
    facts_.inputChanged = changed_;
    for (const CopiedPages& group : copiedWhole_) facts_.copiedWhole += group.pages.size();
    facts_.tildeName = lane_.base.startsWith(u'~') && foundPages_;
    const Judgement judgement = JudgeFile(facts_);
    QString reason = judgement.reason;
    if (judgement.verdict == FileVerdict::WithoutPages && changed_)
        // Caught half rewritten at its turn: no TIFF file then, another file now.
        reason = kChangedReason;
    else if (judgement.verdict == FileVerdict::WithoutPages)
        reason = UsersText(lane_, OnWorker<QString>([path = lane_.path](LaneWork& work) {
                                      return NoPagesReason(path, work.inventory);
                                  }).value_or(QString()));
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
    if (planned_) {
        // The files in the plan's order, whatever order their pages came in.
        std::vector<size_t> order(placedOrder_.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return placedOrder_[a] < placedOrder_[b]; });
        QList<OutputFile> outputs;
        QStringList pageFiles;
        for (size_t k : order) {
            outputs.append(outcome.outputs[qsizetype(k)]);
            pageFiles.append(outcome.pageFiles[qsizetype(k)]);
        }
        outcome.outputs = outputs;
        outcome.pageFiles = pageFiles;
        run_.report.NoteSameNames(outcome);
    } else {
        run_.report.NoteSameBase(outcome, folderText_, lane_.base);
    }
}

QString PageLanding::InPartReason(const Judgement& judgement) {
    const InputInventory& inventory = work_->inventory;
    const int read = int(inventory.directories.size());
    // A count made while the file changed tells nothing of the file's chain.
    const bool chainBroken =
        !changed_ && inventory.damaged && !inventory.incomplete && inventory.pages > read;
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
    const InputInventory& inventory = work_->inventory;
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
    // With a choice of pages, the pages not chosen are no shortfall: only those named stay.
    CompleteMissingPages(
        missing, savedPages_, outcome_.wanted < 0 ? outcome_.holds : 0,
        rest.isEmpty() ? QStringLiteral("the splitting tool gave fewer pages") : rest);
}

void PageLanding::LandPage(const QString& pagePath, int page) {
    // The tool keeps only the tags it knows, some of them changed; every page is compared
    // with its own input page and gets the others back before it is checked. The restore
    // never holds a page back: whatever fails, the page stays as the tool wrote it and the
    // tags are named.
    // The worker put the tags back and checked the page: its results are taken in here, as
    // the page's turn comes.
    const PageWork& work = work_->pages[size_t(page - 1)];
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

QString PageLanding::InputPageDamage(int page) {
    const std::optional<QString> problem =
        OnWorker<QString>([page](LaneWork& work) { return LanePageDamage(work, page); });
    return problem ? UsersText(lane_, *problem) : QString();
}

bool PageLanding::LandWholeCopy(int page, bool toolGavePage, PageCheck* failure) {
    PageCheck ignored;
    PageCheck& why = failure ? *failure : ignored;
    // A name no page of the tool can have: the tool's end in ".tif".
    const QString copyPath = lane_.folder + kSeparator + QStringLiteral("whole-%1.tiff").arg(page);
    // Made on the worker, one page at a time: the next is asked for once this one is placed.
    std::optional<WholeCopyRecord> record;
    if (!aborted()) {
        record = OnWorker<WholeCopyRecord>(
            [page, copyPath](LaneWork& work) { return CopyLanePage(work, page, copyPath); });
    }
    if (!record || !record->inRange) {
        why.problem = record ? record->inputError : QString();
        return false;
    }
    const CheckedPageCopy& checked = record->checked;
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
            why.problem = NotCopiedReason(copied.error);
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
    // Named where it failed; a page that waits for the other pages of its output is noted,
    // and forgotten again should the output not land.
    if (outcome_.saved == savedBefore && !lastWaits_) return true;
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
    lastWaits_ = false;
    // A page read after the file changed would mix two files in one set.
    if (InputChanged()) {
        AddMissing(page, kChangedReason, false);
        return;
    }
    if (planned_) {
        DeliverPage(pagePath, page, rewritten);
        return;
    }
    FileOutcome& outcome = outcome_;
    FileFacts& facts = facts_;
    const QString folderText = run_.outputFolder();
    if (!folderFd_.isOpen() || folderText_ != folderText) OpenFolder(folderText);
    const QString target = OutputPathFor(folderText, lane_.base, page);
    Yielder yield = Yielder::AfterInterval(kStepMs);
    const PlaceResult result =
        folderFd_.isOpen() ? PlacePageFile(
                                 pagePath, folderText_, folderFd_.get(),
                                 folderDevice_ == run_.laneDevice, FileNameOfPath(target),
                                 run_.isListedInput, &run_.cancel, [&] { yield(); }, run_.noClobber)
                           : PlaceResult{PlaceOutcome::Failed, folderError_};
    const PlaceOutcome placed = result.outcome;
    const int placeError = result.error;
    Reach(page);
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

bool PageLanding::InputChanged() {
    if (!changed_ && work_->inputFd.isOpen() && !lane_.inputState.SameAs(work_->inputFd.get()))
        changed_ = true;
    return changed_;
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
    auto group = std::find_if(missing_.begin(), missing_.end(), [&](const MissingPages& g) {
        return g.reason == reason && g.damaged == damaged;
    });
    if (group == missing_.end()) {
        missing_.append(MissingPages{{}, reason, damaged});
        group = missing_.end() - 1;
    }
    // In ascending order, whatever order the pages came in.
    group->pages.insert(std::lower_bound(group->pages.begin(), group->pages.end(), page), page);
    if (planned_) Settle(page);
}

void PageLanding::Reach(int page) {
    if (page < 0) return;
    if (size_t(page) >= reached_.size())
        reached_.resize(std::max(size_t(page) + 1, size_t(std::max(outcome_.holds, 0)) + 1));
    reached_[size_t(page)] = true;
}

void PageLanding::Clear() {
    // The script, its log and the marker are written afresh for the next file; the pages
    // that did not move go now (the scratch copy went at 176), so the lane holds nothing of
    // this file.
    for (const QString& path : leftovers_) ::unlink(Native(path).constData());
    lane_.Free();
}

bool PageLanding::Chosen(int page) const {
    if (!planned_) return true;
    return page >= 1 && size_t(page) < outputOf_.size() && outputOf_[size_t(page)] >= 0;
}

void PageLanding::PlanOutputs() {
    if (!run_.plan || run_.plan->isDefault()) return;
    planned_ = true;
    const int holds = std::max(outcome_.holds, 0);
    if (run_.plan->looksAtPages()) {
        const std::vector<detect::PageFinding> none;
        const std::vector<detect::PageFinding>& findings = lane_.work ? lane_.work->findings : none;
        filePlan_ = run_.plan->ForFile(lane_.base, holds, detect::MarksOf(findings));
        outcome_.looked = true;
        outcome_.separators = filePlan_.separators;
        outcome_.blankPages = filePlan_.blankPages;
        outcome_.blankSetAside = run_.plan->options().blankPages == plan::BlankPages::SetAside;
        outcome_.notChecked = filePlan_.notChecked;
        outcome_.documents = filePlan_.documents;
        facts_.onlySeparators = filePlan_.outputs.empty() && !filePlan_.separators.empty();
    } else {
        filePlan_ = run_.plan->ForFile(lane_.base, holds);
    }
    outputOf_.assign(size_t(holds) + 1, -1);
    waiting_.resize(filePlan_.outputs.size());
    waitingRewritten_.assign(filePlan_.outputs.size(), 0);
    unsettled_.assign(filePlan_.outputs.size(), 0);
    joined_.assign(filePlan_.outputs.size(), false);
    settled_.assign(size_t(holds) + 1, false);
    int chosen = 0;
    for (size_t i = 0; i < filePlan_.outputs.size(); ++i) {
        const plan::PlannedOutput& output = filePlan_.outputs[i];
        for (int page : output.pages) outputOf_[size_t(page)] = int(i);
        chosen += int(output.pages.size());
        if (output.pages.size() > 1) {
            waiting_[i].resize(output.pages.size());
            unsettled_[i] = int(output.pages.size());
        }
    }
    // The pages chosen that the file lacks: named by number, the file split in part.
    qint64 lacking = 0;
    for (const plan::PageSpan& span : filePlan_.missing) {
        for (int page = span.from; page <= span.to; ++page) {
            AddMissing(page,
                       QStringLiteral("the file has %1 %2")
                           .arg(holds)
                           .arg(holds == 1 ? QStringLiteral("page") : QStringLiteral("pages")),
                       false);
            ++lacking;
            if (page == std::numeric_limits<int>::max()) break;
        }
    }
    facts_.holds = chosen;
    outcome_.wanted = int(std::min<qint64>(chosen + lacking, std::numeric_limits<int>::max()));
    if (lacking > 0) {
        facts_.lacking = QStringLiteral("%1 not in the file, which has %2 %3")
                             .arg(plan::WordPages(filePlan_.missing))
                             .arg(holds)
                             .arg(holds == 1 ? QStringLiteral("page") : QStringLiteral("pages"));
    }
}

void PageLanding::DeliverPage(const QString& pagePath, int page, bool rewritten) {
    const int index = outputOf_[size_t(page)];
    const plan::PlannedOutput& output = filePlan_.outputs[size_t(index)];
    if (output.pages.size() == 1) {
        PlaceOutput(pagePath, output, {page}, rewritten ? 1 : 0);
        return;
    }
    const auto at = std::find(output.pages.begin(), output.pages.end(), page);
    waiting_[size_t(index)][size_t(at - output.pages.begin())] = pagePath;
    if (rewritten) ++waitingRewritten_[size_t(index)];
    lastWaits_ = true;
    Settle(page);
}

void PageLanding::JoinOutputs() {
    for (size_t i = 0; i < filePlan_.outputs.size() && !aborted(); ++i) {
        if (filePlan_.outputs[i].pages.size() > 1 && !joined_[i])
            run_.guard.Run(186, [&] { JoinOne(i); });
    }
}

void PageLanding::Settle(int page) {
    if (!Chosen(page) || settled_[size_t(page)]) return;
    settled_[size_t(page)] = true;
    const size_t index = size_t(outputOf_[size_t(page)]);
    if (filePlan_.outputs[index].pages.size() > 1 && !joined_[index] && --unsettled_[index] == 0)
        readyToJoin_.push_back(index);
}

void PageLanding::JoinReady() {
    while (!readyToJoin_.empty() && !aborted()) {
        const size_t index = readyToJoin_.front();
        readyToJoin_.erase(readyToJoin_.begin());
        run_.guard.Run(186, [&] { JoinOne(index); });
    }
}

void PageLanding::JoinOne(size_t i) {
    joined_[i] = true;
    const plan::PlannedOutput& output = filePlan_.outputs[i];
    std::vector<tiff::JoinSource> sources;
    QList<int> pages;
    for (size_t at = 0; at < output.pages.size(); ++at) {
        const QString& path = waiting_[i][at];
        if (path.isEmpty()) continue;  // named with its reason where it failed
        sources.push_back(tiff::JoinSource{path, output.pages[at]});
        pages.append(output.pages[at]);
    }
    if (sources.empty() || aborted()) return;
    // A name no page of the tool can have, nor a whole copy.
    const QString joinedPath =
        lane_.folder + kSeparator + QStringLiteral("joined-%1.tiff").arg(i + 1);
    leftovers_.append(joinedPath);
    // Joined and checked on the worker; placed here once it is done.
    const std::optional<JoinRecord> record = OnWorker<JoinRecord>(
        [sources, joinedPath](LaneWork& work) { return JoinLanePages(work, sources, joinedPath); });
    if (!record || aborted()) return;
    const tiff::JoinOutcome& joined = record->joined;
    QString problem;
    if (!joined.written) {
        if (!joined.overBound && (joined.systemError == ENOSPC || joined.systemError == EDQUOT))
            problem = TempFullText();
        else
            problem = QStringLiteral("the program could not join them: %1").arg(joined.error);
    } else if (record->checked && !record->check.sound) {
        problem =
            QStringLiteral("the program's file of them is damaged: %1").arg(record->check.problem);
    }
    if (!problem.isEmpty()) {
        for (int page : pages) {
            AddMissing(page, problem, false);
            ForgetCopiedWhole(page);
        }
        outcome_.heldBack += int(pages.size());
        if (facts_.firstHeldBack.isEmpty())
            facts_.firstHeldBack = MissingPagesText({MissingPages{pages, problem, false}});
        return;
    }
    PlaceOutput(joinedPath, output, pages, waitingRewritten_[i]);
    // The pages are in the joined file now: the run's folder lets them go at once, so that
    // it holds no more than one output's pages beyond the tool's (the lane's clearing finds
    // them gone).
    for (const tiff::JoinSource& source : sources) ::unlink(Native(source.pagePath).constData());
}

void PageLanding::PlaceOutput(const QString& filePath, const plan::PlannedOutput& output,
                              const QList<int>& pages, int rewritten) {
    FileOutcome& outcome = outcome_;
    FileFacts& facts = facts_;
    const QString folderText = run_.outputFolder();
    if (!folderFd_.isOpen() || folderText_ != folderText) {
        OpenFolder(folderText);
        subfolderText_.clear();
        subfolderFd_.reset();
    }
    QString root = folderText_;
    if (!root.endsWith(kSeparator)) root += kSeparator;
    const QString target = root + output.name + QStringLiteral(".tiff");
    // The folders of the name, made inside the output folder, never through a link.
    const qsizetype slash = output.name.lastIndexOf(u'/');
    const QString folders = slash < 0 ? QString() : output.name.left(slash);
    const QString leaf = output.name.mid(slash + 1) + QStringLiteral(".tiff");
    int error = folderFd_.isOpen() ? 0 : folderError_;
    int fd = folderFd_.get();
    bool sameDevice = folderDevice_ == run_.laneDevice;
    if (!plan::IsSoundOutputName(output.name)) {
        fd = -1;
        error = EINVAL;
    } else if (fd >= 0 && !folders.isEmpty()) {
        if (folders != subfolderText_) {
            subfolderText_ = folders;
            subfolderFd_ = OpenFolderInside(folderFd_.get(), folders.split(u'/'));
            subfolderError_ = subfolderFd_.isOpen() ? 0 : errno;
        }
        fd = subfolderFd_.get();
        error = subfolderError_;
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0) sameDevice = info.st_dev == run_.laneDevice;
    }
    Yielder yield = Yielder::AfterInterval(kStepMs);
    const PlaceResult result =
        fd >= 0 ? PlacePageFile(
                      filePath, FolderOfPath(target), fd, sameDevice, leaf, run_.isListedInput,
                      &run_.cancel, [&] { yield(); }, run_.noClobber)
                : PlaceResult{PlaceOutcome::Failed, error};
    const PlaceOutcome placed = result.outcome;
    error = result.error;
    for (int page : pages) Reach(page);
    QString why;
    if (placed == PlaceOutcome::Failed) {
        why = error != 0 ? posix::ErrnoText(error) : QStringLiteral("it could not be written");
    }
    NotePagePlacement(placed, pages.front(), target, why, !aborted(), outcome, facts,
                      run_.report.summary());
    // A file of several pages counts each of them.
    const int more = int(pages.size()) - 1;
    switch (placed) {
        case PlaceOutcome::Placed:
            outcome.saved += more;
            outcome.outputs.back().pages = pages;
            placedOrder_.push_back(size_t(&output - filePlan_.outputs.data()));
            outcome.tagsRestored += rewritten;
            leftovers_.removeAll(filePath);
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
    if (placed != PlaceOutcome::Placed) {
        for (int page : pages) ForgetCopiedWhole(page);
    }
}

void PageLanding::ForgetCopiedWhole(int page) {
    for (CopiedPages& group : copiedWhole_) group.pages.removeAll(page);
    copiedWhole_.removeIf([](const CopiedPages& group) { return group.pages.isEmpty(); });
}

}  // namespace folioshear
