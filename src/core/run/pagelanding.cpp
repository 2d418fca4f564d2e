// The end of a lane's file: its pages land in the output folder, in page order, each with
// its tags put back and checked first, and the file's verdict goes into the report.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <algorithm>

#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/placefile.h"
#include "core/run/dryrun.h"
#include "core/run/lane.h"
#include "core/run/splitrun.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/tagrestore.h"

namespace folioshear {

using posix::FileDescriptor;
using posix::FileId;
using posix::Native;

namespace {

// The tool's first error line: libtiff's warnings (unknown tags and the like) are no error.
QString FirstErrorLine(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return QString();
    const QByteArray head = log.read(64 * 1024);
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.contains("Warning, ")) continue;
        return QString::fromLocal8Bit(trimmed);
    }
    return QString();
}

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

// The page files of one base in a lane's folder, in page order, from one listing.
QStringList PageFiles(const QString& folder, const QString& base) {
    QStringList pages;
    posix::FolderReader reader(Native(folder));
    if (!reader.isOpen()) return pages;
    reader.ForEach([&](const char* name, qsizetype length, unsigned char) {
        const QString text = QFile::decodeName(QByteArray(name, length));
        if (IsPageFileName(text, base)) pages.append(text);
    });
    // The tool's letters run aaa, aab, ...: byte order is page order.
    std::sort(pages.begin(), pages.end());
    return pages;
}

}  // namespace

// What one file's landing gathers, page by page.
class SplitRun::FileLanding {
  public:
    FileOutcome outcome;
    FileFacts facts;
    QStringList leftovers;  // page files that did not move into the output folder
    QSet<QString> notKept;
    QList<tiff::TagNotKept> tags;  // every tag not kept, each once
    int pagesNotKept = 0;

    void AddTags(const QList<tiff::TagNotKept>& more) {
        for (const tiff::TagNotKept& tag : more) {
            if (!tags.contains(tag)) tags.append(tag);
        }
    }
    // Pages the program copied whole, by reason, in the order the reasons first came.
    QList<CopiedPages> copiedWhole;
    // Pages that came sound to the output folder's door, whatever it then did with them.
    QSet<int> reached;
    // Pages not in the output folder, by reason, in the order the reasons first came.
    QList<MissingPages> missing;

    void AddMissing(int page, const QString& reason, bool damaged) {
        auto group = std::find_if(missing.begin(), missing.end(), [&](const MissingPages& g) {
            return g.reason == reason && g.damaged == damaged;
        });
        if (group == missing.end()) {
            missing.append(MissingPages{{}, reason, damaged});
            group = missing.end() - 1;
        }
        group->pages.append(page);
    }

    // The output folder of the file's pages, opened once for all of them.
    QString folderText;
    FileDescriptor folderFd;
    quint64 folderDevice = 0;
    int folderError = 0;

    void OpenFolder(const QString& folder) {
        folderText = folder;
        folderError = 0;
        folderFd.reset(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (!folderFd.isOpen() || ::fstat(folderFd.get(), &info) != 0) {
            folderError = errno;
            folderFd.reset();
            return;
        }
        folderDevice = info.st_dev;
    }
};

void SplitRun::Land(Lane& lane) {
    Guard& guard = *guard_;
    FileLanding landing;
    FileOutcome& outcome = landing.outcome;
    outcome.path = lane.path;
    outcome.holds = lane.inventory.pages;
    if (lane.process) {
        // The process may be the one whose signal is being handled: it goes once that is over.
        lane.process->disconnect(this);
        lane.process.release()->deleteLater();
    }
    if (lane.state == Lane::State::Failed) {
        ++report_.summary().files;
        outcome.withoutPages = true;
        outcome.reason =
            !lane.failure.isEmpty()
                ? lane.failure
                : TempReason(lane.tempError,
                             QStringLiteral("no working folder for it in the temporary folder"));
        report_.summary().withoutPages.append(
            QStringLiteral("%1 (%2)").arg(lane.path, outcome.reason));
        if (observer_) observer_->FileFinished(outcome);
        lane.Free();
        return;
    }
    // A marker still there means the script did not run to its end.
    guard.Mark(174);
    // The copy stays open for the tags of its pages; its name goes now. Every read of it and
    // every page written from it passes its door, with the run's stop.
    lane.input =
        tiff::InputDoor::Open(lane.copyFailed ? lane.path : lane.copy, &cancel_,
                              [yielder = Yielder::AfterInterval(kStepMs)]() mutable { yielder(); });
    lane.input.SetPages(lane.inventory.directories);
    guard.Run(176, [&] { ::unlink(Native(lane.copy).constData()); });

    FileFacts& facts = landing.facts;
    facts.holds = outcome.holds;
    facts.toolStatus = lane.toolStatus;
    facts.countIncomplete = lane.inventory.incomplete;
    // libtiff names the scratch copy it read; the user knows the file by its own path.
    facts.countError = UsersText(lane, lane.inventory.error);
    const QString logLine = UsersText(lane, FirstErrorLine(lane.folder + kSeparator + kLogName));
    facts.toolError = logLine;
    if (lane.copyFailed) {
        facts.toolError = QStringLiteral("the file could not be copied into the temporary folder");
        if (lane.copyError != 0)
            facts.toolError += QStringLiteral(": ") + posix::ErrnoText(lane.copyError);
    }
    if (lane.tempError != 0) {
        // The tool never ran: the temporary folder would not take its files.
        facts.toolError = TempReason(
            lane.tempError, QStringLiteral("the temporary folder could not take the tool's files"));
    } else if (!lane.copyFailed && lane.toolStatus > 0 && outcome.holds > 0 &&
               FolderIsFull(lane.folder)) {
        // The tool's write failed where it writes its pages (and often its log too).
        facts.toolError = TempFullText();
    } else if (!lane.copyFailed && lane.toolStatus > 0 && outcome.holds > 0 &&
               FileSizeLimitMet(lane.folder)) {
        // A page met the limit on a file's size (ulimit -f) where the tool writes it.
        facts.toolError = QStringLiteral("the temporary folder could not take its pages: ") +
                          posix::ErrnoText(EFBIG);
    } else if (facts.toolError.isEmpty() && lane.toolStatus == -1) {
        facts.toolError = QStringLiteral("the splitting tool stopped before its end");
    } else if (facts.toolError.isEmpty() && lane.toolStatus != 0 && outcome.holds > 0) {
        facts.toolError =
            QStringLiteral("the splitting tool ended with status %1").arg(lane.toolStatus);
    }

    QStringList pages;
    guard.Run(178, [&] { pages = PageFiles(lane.folder, kToolPagePrefix); });
    int page = 0;
    Yielder yield = Yielder::AfterInterval(kStepMs);
    for (const QString& pageName : pages) {
        ++page;
        yield();
        if (aborted()) break;
        guard.Mark(184);
        // Names beginning with "~" are left alone, as everywhere in the program; the file
        // then counts as one whose pages were kept back.
        const QString pagePath = lane.folder + kSeparator + pageName;
        landing.leftovers.append(pagePath);
        if (lane.base.startsWith(u'~')) continue;
        guard.Run(186, [&] { LandPage(lane, landing, pagePath, page); });
        // 196: a page that did not move is removed with the lane's other files below.
    }
    // The pages the tool never wrote (it stops at the first page it cannot cut), each copied
    // whole by the program where the input holds it soundly. Not for a "~" name, whose pages
    // are never saved.
    const int known = static_cast<int>(lane.inventory.directories.size());
    const int stoppedAt = page + 1;  // the page the tool did not get past
    for (++page; page <= known && !lane.base.startsWith(u'~'); ++page) {
        yield();
        if (aborted()) break;
        guard.Run(186, [&] {
            PageCheck failure;
            if (LandWholeCopy(lane, landing, page, false, &failure) || aborted()) return;
            // Not in the output folder: named by its number, with its own reason (libtiff's
            // words on the page, the tool's on the page it stopped at, or the bound).
            QString reason = UsersText(lane, failure.problem);
            const bool damaged = !failure.overBound && !failure.whole;
            const QString own = damaged ? InputPageDamage(lane, page) : QString();
            if (!own.isEmpty())
                reason = own;
            else if (damaged && page == stoppedAt && !failure.fromLibtiff && !logLine.isEmpty())
                reason = logLine;
            if (reason.isEmpty()) reason = QStringLiteral("the page cannot be read");
            landing.AddMissing(page, reason, damaged);
            ++outcome.heldBack;
        });
    }
    if (!aborted() && !lane.base.startsWith(u'~') &&
        outcome.saved + facts.keptReadOnly < outcome.holds) {
        // A missing page the input itself holds damaged is named by its number, in the words
        // the dry run foresees it in, whatever the tool made of it.
        const QString input = lane.copyFailed ? lane.path
                              : lane.input.ok()
                                  ? QStringLiteral("/proc/self/fd/%1").arg(lane.input.file().fd())
                                  : QString();
        if (!input.isEmpty()) {
            QString damaged = FirstDamagedInputPage(input, lane.inventory, [&](int missing) {
                return !landing.reached.contains(missing);
            });
            damaged.replace(input, lane.path);
            facts.damagedPage = UsersText(lane, damaged);
        }
    }
    Clear(lane, landing.leftovers);
    if (aborted()) {
        // Pages of this file are in the output folder: the caller hears of the file, split in
        // part, so that no page there is left without its record.
        if (outcome.saved > 0 && observer_) {
            outcome.partial = true;
            outcome.reason = kInterruptedReason;
            observer_->FileFinished(outcome);
        }
        return;
    }

    ++report_.summary().files;
    SplitSummary& summary = report_.summary();
    facts.saved = outcome.saved;
    for (const CopiedPages& group : landing.copiedWhole) facts.copiedWhole += group.pages.size();
    facts.tildeName = lane.base.startsWith(u'~') && !pages.isEmpty();
    const Judgement judgement = JudgeFile(facts);
    switch (judgement.verdict) {
        case FileVerdict::TildeName:
            // Its pages were found and, as for every "~" name, deliberately not saved.
            outcome.tildeName = true;
            outcome.withoutPages = true;
            outcome.reason = judgement.reason;
            summary.tildeNames.append(lane.path);
            break;
        case FileVerdict::WithoutPages:
            outcome.withoutPages = true;
            outcome.reason = UsersText(lane, NoPagesReason(lane.path, lane.inventory));
            summary.withoutPages.append(QStringLiteral("%1 (%2)").arg(lane.path, outcome.reason));
            break;
        case FileVerdict::InPart:
            // A file whose later directory is broken holds what libtiff could read: the tool
            // saw the same break, and its error line says so.
            outcome.reason = judgement.reason;
            // libtiff's words on a directory it could not read: the page is told by its
            // number (the one after the last page read).
            if (lane.inventory.damaged && !lane.inventory.incomplete &&
                lane.inventory.pages > int(lane.inventory.directories.size()) &&
                !judgement.reason.isEmpty() &&
                (judgement.reason == facts.countError || judgement.reason == logLine)) {
                outcome.reason = QStringLiteral("page %1 is damaged: %2")
                                     .arg(lane.inventory.directories.size() + 1)
                                     .arg(judgement.reason);
            }
            if (!landing.missing.isEmpty()) {
                // Every page not in the output folder by its number, with its own reason; the
                // page after the last one read, when the chain names one that cannot be, in
                // libtiff's words on it.
                QList<MissingPages> missing = landing.missing;
                const int read = int(lane.inventory.directories.size());
                if (lane.inventory.damaged && !lane.inventory.incomplete &&
                    lane.inventory.pages > read) {
                    missing.append(MissingPages{
                        {read + 1},
                        facts.countError.isEmpty() ? judgement.reason : facts.countError,
                        true});
                }
                std::sort(missing.begin(), missing.end(),
                          [](const MissingPages& a, const MissingPages& b) {
                              return a.pages.front() < b.pages.front();
                          });
                outcome.missing = missing;
                outcome.reason = MissingPagesText(missing);
            }
            outcome.partial = true;
            summary.splitInPart.append(SplitInPartLine(outcome));
            break;
        case FileVerdict::Whole:
            break;
    }
    if (!landing.notKept.isEmpty()) {
        QStringList names(landing.notKept.begin(), landing.notKept.end());
        names.sort();
        outcome.tagsNotKept = names;
        outcome.tags = landing.tags;
        summary.tagsNotKept.append(QStringLiteral("%1: %2 (on %3 of its pages)")
                                       .arg(lane.name, names.join(QStringLiteral(", ")))
                                       .arg(landing.pagesNotKept));
    }
    if (!landing.copiedWhole.isEmpty()) {
        outcome.copiedWhole = landing.copiedWhole;
        summary.copiedWhole.append(
            QStringLiteral("%1: %2").arg(lane.path, CopiedWholeNote(outcome.copiedWhole)));
    }
    report_.NoteSameBase(outcome, landing.folderText, lane.base);
    if (observer_) observer_->FileFinished(outcome);
    guard.Mark(200);
}

void SplitRun::LandPage(Lane& lane, FileLanding& landing, const QString& pagePath, int page) {
    FileOutcome& outcome = landing.outcome;
    FileFacts& facts = landing.facts;
    // The tool keeps only the tags it knows, some of them changed; every page is compared
    // with its own input page and gets the others back before it is checked. The restore
    // never holds a page back: whatever fails, the page stays as the tool wrote it and the
    // tags are named.
    PageCheck check;
    bool rewritten = false;
    if (page <= static_cast<int>(lane.inventory.directories.size())) {
        const RestoreOutcome restored =
            RestorePageTags(lane.input, lane.inventory.directories[size_t(page - 1)], pagePath);
        check = restored.check;
        // A page held back is named as damaged; its tags are no news.
        if (check.whole) {
            rewritten = restored.rewritten;
            if (!restored.error.isEmpty()) {
                landing.notKept.insert(QStringLiteral("the tags the tool dropped (%1)")
                                           .arg(ShortReason(restored.error)));
                landing.AddTags({tiff::TagNotKept{
                    tiff::DirKind::Main, 0,
                    QStringLiteral("the tags the tool dropped: %1").arg(restored.error)}});
            }
            for (const QString& tag : restored.notKept) landing.notKept.insert(tag);
            landing.AddTags(restored.tags);
            if (!restored.error.isEmpty() || !restored.notKept.isEmpty()) ++landing.pagesNotKept;
        }
    } else {
        check = CheckPage(pagePath);
    }
    if (!check.whole) {
        // A page the input holds soundly comes whole from the program instead.
        PageCheck failure;
        if (LandWholeCopy(lane, landing, page, true, &failure)) return;
        if (aborted()) return;
        // Nothing empty or cut short ever lands in the output folder.
        if (facts.firstHeldBack.isEmpty()) {
            facts.firstHeldBack =
                QStringLiteral("page %1 is damaged: %2").arg(page).arg(check.problem);
        }
        // A bound that kept the program's copy back is the page's reason, and so is the
        // copy's failure on a sound input page; else the damage of the tool's page.
        if (failure.overBound || failure.whole) {
            landing.AddMissing(page, failure.problem, false);
        } else {
            const QString own = InputPageDamage(lane, page);
            landing.AddMissing(page, own.isEmpty() ? UsersText(lane, check.problem) : own, true);
        }
        ++outcome.heldBack;
        return;
    }
    PlacePage(lane, landing, pagePath, page, rewritten);
}

QString SplitRun::InputPageDamage(const Lane& lane, int page) const {
    if (page < 1 || page > int(lane.inventory.directories.size())) return QString();
    // The scratch copy's name is gone; the door's descriptor still reads it.
    const QString input = lane.copyFailed ? lane.path
                          : lane.input.ok()
                              ? QStringLiteral("/proc/self/fd/%1").arg(lane.input.file().fd())
                              : QString();
    if (input.isEmpty()) return QString();
    const PageCheck check = CheckInputPageData(input, lane.inventory.directories[size_t(page - 1)]);
    if (check.whole) return QString();
    return UsersText(lane, QString(check.problem).replace(input, lane.path));
}

bool SplitRun::LandWholeCopy(Lane& lane, FileLanding& landing, int page, bool toolGavePage,
                             PageCheck* failure) {
    PageCheck ignored;
    PageCheck& why = failure ? *failure : ignored;
    if (page < 1 || page > static_cast<int>(lane.inventory.directories.size()) ||
        !lane.input.ok() || aborted()) {
        why.problem = lane.input.ok() ? QString() : lane.input.error();
        return false;
    }
    const uint64_t directory = lane.inventory.directories[size_t(page - 1)];
    // Only a page libtiff decodes from the input is copied: one the input cannot give whole
    // is named as before.
    uint64_t inputDigest = 0;
    why = CheckPageDecodes(lane.input, directory, &inputDigest);
    if (!why.whole) return false;
    why = PageCheck();
    // A name no page of the tool can have: the tool's end in ".tif".
    const QString copyPath = lane.folder + kSeparator + QStringLiteral("whole-%1.tiff").arg(page);
    const PageCopyOutcome copied = CopyPageWhole(lane.input, directory, copyPath);
    // From here on the input page is sound: what fails is the program's copy of it.
    why.whole = true;
    if (!copied.written) {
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
    landing.leftovers.append(copyPath);
    // The same check as a tool's page, and the copy must decode to what the input page did.
    PageCheck check = CheckPage(copyPath);
    uint64_t copyDigest = 0;
    if (check.whole) {
        const tiff::InputDoor copy = tiff::InputDoor::Open(
            copyPath, &cancel_,
            [yielder = Yielder::AfterInterval(kStepMs)]() mutable { yielder(); });
        check = copy.ok() ? CheckPageDecodes(copy, copy.file().firstDirectory(), &copyDigest)
                          : PageCheck{false, copy.error()};
    }
    if (!check.whole || copyDigest != inputDigest) {
        why.problem =
            !check.whole
                ? QStringLiteral("the program's copy of it is damaged: %1").arg(check.problem)
                : QStringLiteral(
                      "the program's copy of it does not decode "
                      "as the input page does");
        why.overBound = check.overBound;
        return false;
    }
    for (const QString& tag : copied.notKept) landing.notKept.insert(tag);
    landing.AddTags(copied.tags);
    if (!copied.notKept.isEmpty()) ++landing.pagesNotKept;
    QString reason = copied.reason;
    if (reason.isEmpty() && (lane.copyFailed || landing.facts.toolError == TempFullText())) {
        // The tool could not work here at all, or lost its room (its last page half-written):
        // the temporary folder's reason is the one the user can act on.
        reason = landing.facts.toolError;
    }
    if (reason.isEmpty() && page > kMaxToolPages) {
        reason = QStringLiteral("past the %1 pages the splitting tool can name").arg(kMaxToolPages);
    }
    if (reason.isEmpty()) {
        reason = toolGavePage ? QStringLiteral("the splitting tool's page of it was damaged")
                              : QStringLiteral("the splitting tool ended before it");
    }
    const int savedBefore = landing.outcome.saved;
    PlacePage(lane, landing, copyPath, page, false);
    if (landing.outcome.saved == savedBefore) return true;  // named where it failed
    auto group = std::find_if(landing.copiedWhole.begin(), landing.copiedWhole.end(),
                              [&](const CopiedPages& g) { return g.reason == reason; });
    if (group == landing.copiedWhole.end()) {
        landing.copiedWhole.append(CopiedPages{{}, reason});
        group = landing.copiedWhole.end() - 1;
    }
    group->pages.append(page);
    return true;
}

void SplitRun::PlacePage(Lane& lane, FileLanding& landing, const QString& pagePath, int page,
                         bool rewritten) {
    FileOutcome& outcome = landing.outcome;
    FileFacts& facts = landing.facts;
    const QString folderText = outputFolder_();
    if (!landing.folderFd.isOpen() || landing.folderText != folderText) {
        landing.OpenFolder(folderText);
    }
    const QString target = OutputPathFor(folderText, lane.base, page);
    Yielder yield = Yielder::AfterInterval(kStepMs);
    const PlaceOutcome placed =
        landing.folderFd.isOpen() ? PlacePageFile(
                                        pagePath, landing.folderText, landing.folderFd.get(),
                                        landing.folderDevice == laneDevice_, FileNameOfPath(target),
                                        [this](const FileId& id) { return IsListedInput(id); },
                                        &cancel_, [&] { yield(); }, noClobber_)
                                  : PlaceOutcome::Failed;
    const int placeError = landing.folderFd.isOpen() ? errno : landing.folderError;
    SplitSummary& summary = report_.summary();
    landing.reached.insert(page);
    switch (placed) {
        case PlaceOutcome::Placed:
            ++outcome.saved;
            outcome.pageFiles.append(target);
            // Pages whose tags came back count once they have landed.
            if (rewritten) ++outcome.tagsRestored;
            landing.leftovers.removeAll(pagePath);  // moved, or copied and removed
            break;
        case PlaceOutcome::KeptReadOnly:
            // A read-only file of the page's name stays as it is; the window's final box and
            // the command line name it.
            ++facts.keptReadOnly;
            summary.keptReadOnly.append(target);
            break;
        case PlaceOutcome::Spared:
            // An existing output is replaced, but never a file the list names: that would
            // lose the user's own file of that name.
            summary.sparedInputs.append(target);
            ++outcome.heldBack;
            if (facts.firstHeldBack.isEmpty()) {
                facts.firstHeldBack =
                    QStringLiteral("page %1 would have replaced a listed file").arg(page);
            }
            break;
        case PlaceOutcome::KeptExisting:
            // Nothing may be replaced: the file of that name stays, and the page is named (among
            // the pages not replaced, not those held back).
            summary.keptExisting.append(target);
            if (facts.firstHeldBack.isEmpty()) {
                facts.firstHeldBack =
                    QStringLiteral("page %1 not written, a file of that name exists").arg(page);
            }
            break;
        case PlaceOutcome::Failed: {
            const QString why = placeError != 0 ? posix::ErrnoText(placeError)
                                                : QStringLiteral("it could not be written");
            if (!aborted()) {
                summary.unsavedPages.append(QStringLiteral("%1 (%2)").arg(target, why));
                outcome.unsaved.append(QStringLiteral("%1: %2").arg(target, why));
            }
            if (facts.firstUnsaved.isEmpty()) facts.firstUnsaved = why;
            ++facts.unsaved;
            break;
        }
    }
}

}  // namespace folioshear
