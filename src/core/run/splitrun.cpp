#include "core/run/splitrun.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <optional>

#include "core/fault.h"
#include "core/run/toolscript.h"
#include "core/run/childprocess.h"
#include "core/run/runfolder.h"
#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagrestore.h"

namespace folioshear {

using posix::FileDescriptor;
using posix::FileId;
using posix::Native;

QString OutputPathFor(const QString& folder, const QString& base, int page) {
    QString path = folder;
    if (!path.endsWith(kSeparator)) path += kSeparator;
    return path + base + u'_' + QString::number(page) + QStringLiteral(".tiff");
}

bool IsPageFileName(const QString& name, const QString& base) {
    static const QString kSuffix = QStringLiteral(".tif");
    if (!name.startsWith(base) || !name.endsWith(kSuffix)) return false;
    const QStringView letters = QStringView(name).mid(base.size()).chopped(kSuffix.size());
    if (letters.size() < 3) return false;
    for (QChar c : letters) {
        if (c < u'a' || c > u'z') return false;
    }
    return true;
}

int DefaultJobs() {
    return std::max(1, QThread::idealThreadCount());
}

namespace {

// A step of the run (a file begun, a file's pages landed) that takes longer than this lets
// the window have its turns; most steps end well before.
constexpr qint64 kStepMs = 20;

const QString kScriptName = QStringLiteral("tiffsplit.sh");
const QString kMarkerName = QStringLiteral("tiff_to_jpg_quorvane.tmp");
const QString kLogName = QStringLiteral("tiffsplit.log");
// Scratch copies live in a subfolder of the slot, so that an input named like the script,
// the marker or the log can never collide with them.
const QString kInputFolderName = QStringLiteral("input");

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

// The page files of one base in a slot folder, in page order, from one listing.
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

// The output folder of one file's pages, opened once for all of them.
struct OutputFolder {
    QString text;
    FileDescriptor fd;
    quint64 device = 0;

    bool Open(const QString& folder) {
        text = folder;
        fd.reset(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0) return false;
        device = info.st_dev;
        return true;
    }
};

}  // namespace

// One file in flight: its folder inside the run folder and what is known of it.
struct SplitRun::Slot {
    int index = 0;
    QString folder;
    int row = 0;  // 0: free
    QString path;
    QString name;
    QString base;
    QString copy;
    std::unique_ptr<QProcess> process;
    bool toolEnded = false;
    int toolStatus = 0;  // -1: the tool did not end by itself
    bool copyFailed = false;
    InputInventory inventory;
    // The input as the tool read it, open while its pages land: each page's tags are taken
    // from it when that page is compared, so only the pages in flight cost memory.
    tiff::RawFile input;
};

SplitRun::SplitRun(const RowSource& rows, std::function<QString()> outputFolder,
                   SplitObserver* observer, int jobs)
    : rows_(rows),
      outputFolder_(std::move(outputFolder)),
      observer_(observer),
      jobs_(jobs > 0 ? jobs : DefaultJobs()) {}

SplitRun::~SplitRun() {
    StopChildren();
}

void SplitRun::Abort() {
    cancel_.Cancel();
    // Stopped at once: the tool must not write on while the run winds down.
    StopChildren();
    if (started_ && !pumping_) Finish();
}

SplitSummary SplitRun::Run(Guard& guard) {
    Start(guard);
    if (!finished_) {
        QEventLoop loop;
        connect(this, &SplitRun::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return summary_;
}

void SplitRun::Start(Guard& guard) {
    const HoldUserInput hold;
    guard_ = &guard;
    pumping_ = true;  // nothing finishes the run before its start is done
    started_ = true;
    // Staging is numbered 112 to 126, two statements for each of four files elsewhere. Here
    // there is one tool and no libraries: 112 makes the run's private folder (after removing
    // what dead runs left behind), 114 puts the tool into it; 116 to 126 have nothing left.
    guard.Run(112, [&] {
        RunFolder::RemoveDeadRunFolders(TempFolder());
        folder_ = std::make_unique<RunFolder>();
    });
    if (folder_ && !guard.Run(114, [&] { folder_->StageToolFiles(); })) folder_.reset();
    if (folder_) {
        struct stat info;
        if (::stat(Native(folder_->path()).constData(), &info) == 0) slotDevice_ = info.st_dev;
    }
    if (!folder_) {
        // Without its folder or its tool the run cannot split anything: it ends at once,
        // after the report, instead of naming every file as one without pages.
        summary_.couldNotStart = true;
        pumping_ = false;
        Finish();
        return;
    }
    rowCount_ = rows_.RowCount();
    guard.Run(128, [&] { RememberInputs(rowCount_); });
    for (int i = 0; i < std::min(jobs_, std::max(rowCount_, 1)); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->index = i + 1;
        slots_.push_back(std::move(slot));
    }
    pumping_ = false;
    Pump();
}

void SplitRun::Pump() {
    if (finished_) return;
    if (pumping_) {
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    const HoldUserInput hold;
    do {
        pumpAgain_ = false;
        // Pages land in list order: the head row's, once its tool has ended.
        for (;;) {
            if (aborted()) break;
            const auto head = std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) {
                return slot->row == nextLanding_;
            });
            if (head == slots_.end() || !(*head)->toolEnded) break;
            ShowLandingRow();
            DeliverFile(**head);
            ++nextLanding_;
        }
        // Begin rows while slots are free.
        while (!aborted() && nextRow_ <= rowCount_) {
            const auto free = std::find_if(slots_.begin(), slots_.end(),
                                           [](const auto& slot) { return slot->row == 0; });
            if (free == slots_.end()) break;
            StartFile(**free, nextRow_++);
            pumpAgain_ = pumpAgain_ || (*free)->toolEnded;
        }
        ShowLandingRow();
    } while (pumpAgain_ && !aborted());
    pumping_ = false;
    if (aborted() || nextLanding_ > rowCount_) Finish();
}

void SplitRun::ShowLandingRow() {
    if (aborted() || nextLanding_ > rowCount_ || shownRow_ == nextLanding_) return;
    const auto head = std::find_if(slots_.begin(), slots_.end(),
                                   [&](const auto& slot) { return slot->row == nextLanding_; });
    if (head == slots_.end()) return;
    shownRow_ = nextLanding_;
    guard_->Run(132, [&] {
        // The bar follows the pages: the row whose pages land next, out of the rows listed
        // now, and its file's name, however many files are cut ahead of it.
        const int m = rows_.RowCount();
        if (observer_) {
            observer_->FileStarted(m > 0 ? double(shownRow_) / m * 100.0 : 100.0, (*head)->name);
        }
    });
}

void SplitRun::StartFile(Slot& slot, int row) {
    Guard& guard = *guard_;
    slot.row = row;
    slot.toolEnded = false;
    slot.toolStatus = 0;
    slot.copyFailed = false;
    slot.inventory = InputInventory();
    slot.input = tiff::RawFile();
    slot.path.clear();
    guard.Run(130, [&] { slot.path = rows_.RowText(row); });
    slot.name = FileNameOfPath(slot.path);
    // 136: the event loop gets its turn as soon as this step is over; a yield here would
    // let a timer open a dialog on top of the run's own step.
    guard.Mark(138);
    guard.Mark(142);
    slot.base = StripExtension(slot.name);
    const auto toolEnded = [&slot] {
        slot.toolEnded = true;
        slot.toolStatus = -1;
    };
    if (slot.folder.isEmpty() && !guard.Run(140, [&] {
            slot.folder = folder_->SlotFolder(slot.index);
            if (::mkdir(Native(slot.folder + kSeparator + kInputFolderName).constData(), 0700) !=
                0) {
                throw Fault(QStringLiteral("Cannot create a working folder in %1: %2")
                                .arg(slot.folder, posix::ErrnoText(errno)));
            }
        })) {
        slot.folder.clear();
        toolEnded();
        return;
    }
    const QString marker = slot.folder + kSeparator + kMarkerName;
    const QString script = slot.folder + kSeparator + kScriptName;
    slot.copy = slot.folder + kSeparator + kInputFolderName + kSeparator + slot.name;

    guard.Run(144, [&] {
        // The marker is a second name of one file written once per run: a new file made and
        // removed for every input costs the file system more than the name does.
        if (::link(Native(folder_->MarkerTemplatePath()).constData(), Native(marker).constData()) !=
                0 &&
            errno != EEXIST) {
            WriteTextToFile(QStringLiteral("Folioshear"), marker);
        }
    });
    // 146 to 154 clear stale pages of the base: a slot folder is emptied after each file, so
    // it never holds any.
    // The tool only reads its input: a second name for the file serves where the file
    // system allows one, and saves the copy.
    bool copied = false;
    guard.Run(156, [&] { copied = LinkOrCopyQuietly(slot.path, slot.copy, &cancel_); });
    if (aborted()) return;
    // A file that could not be copied (a full temporary folder) is counted where it lies, so
    // that it is named as split in part, not as a file without pages.
    slot.copyFailed = !copied && IsExistingFile(slot.path);

    ToolCall call;
    call.toolPath = folder_->ToolPath();
    call.inputPath = slot.copy;
    call.prefix = slot.base;
    call.logPath = slot.folder + kSeparator + kLogName;
    call.markerPath = marker;
    call.lifeTie = FindLifeTie();
    struct stat input;
    if (::stat(Native(slot.copy).constData(), &input) == 0) {
        call.memoryLimitMiB = ToolMemoryLimitMiB(input.st_size);
    }
    // 160 to 166 build the script's text; 168 writes it.
    guard.Run(168, [&] { WriteTextToFile(ToolScriptText(call), script); });
    guard.Run(170, [&] {
        ShellOpenResult started =
            ShellOpen(script, showmode::kHide, QString(), slot.folder, QStringLiteral("open"));
        if (!started.process) return;
        slot.process = std::move(started.process);
        QProcess* process = slot.process.get();
        connect(process, &QProcess::finished, this,
                [this, &slot](int code, QProcess::ExitStatus status) {
                    slot.toolEnded = true;
                    slot.toolStatus = status == QProcess::NormalExit ? code : -1;
                    Pump();
                });
    });
    if (!slot.process) {
        toolEnded();
        return;
    }
    // While the tool cuts, the run counts the pages the file holds.
    guard.Run(172, [&] {
        // A file of thousands of pages takes a while: the window gets its turns meanwhile.
        Yielder yield = Yielder::AfterInterval(kStepMs);
        slot.inventory = CountInputPages(slot.copyFailed ? slot.path : slot.copy, [&] { yield(); });
    });
}

void SplitRun::DeliverFile(Slot& slot) {
    Guard& guard = *guard_;
    FileOutcome outcome;
    outcome.path = slot.path;
    outcome.holds = slot.inventory.pages;
    DropProcess(slot);
    if (slot.folder.isEmpty()) {
        ++summary_.files;
        outcome.withoutPages = true;
        outcome.reason = QStringLiteral("no working folder for it in the temporary folder");
        summary_.withoutPages.append(QStringLiteral("%1 (%2)").arg(slot.path, outcome.reason));
        if (observer_) observer_->FileFinished(outcome);
        slot.row = 0;
        return;
    }
    // A marker still there means the script did not run to its end.
    guard.Mark(174);
    // The copy stays open for the tags of its pages; its name goes now.
    slot.input = tiff::RawFile::Open(slot.copyFailed ? slot.path : slot.copy);
    guard.Run(176, [&] { ::unlink(Native(slot.copy).constData()); });

    QString toolError =
        slot.copyFailed ? QStringLiteral("the file could not be copied into the temporary folder")
                        : FirstErrorLine(slot.folder + kSeparator + kLogName);
    if (toolError.isEmpty() && slot.toolStatus == -1) {
        toolError = QStringLiteral("the splitting tool stopped before its end");
    } else if (toolError.isEmpty() && slot.toolStatus != 0 && outcome.holds > 0) {
        toolError = QStringLiteral("the splitting tool ended with status %1").arg(slot.toolStatus);
    }

    QStringList pages;
    guard.Run(178, [&] { pages = PageFiles(slot.folder, slot.base); });
    OutputFolder output;
    QStringList leftovers;  // page files that did not move into the output folder
    int page = 0;
    int keptReadOnly = 0;
    int unsaved = 0;
    QSet<QString> notKept;
    int pagesNotKept = 0;
    QString heldBack;      // why the first page held back was
    QString firstUnsaved;  // why the first page the output folder did not take was
    Yielder yield = Yielder::AfterInterval(kStepMs);
    for (const QString& pageName : pages) {
        ++page;
        yield();
        if (aborted()) break;
        guard.Mark(184);
        // Names beginning with "~" are left alone, as everywhere in the program; the file
        // then counts as one that gave no page, so the final message names it.
        const QString pagePath = slot.folder + kSeparator + pageName;
        if (pageName.startsWith(u'~')) {
            leftovers.append(pagePath);
            continue;
        }
        leftovers.append(pagePath);
        guard.Run(186, [&] {
            // The tool keeps only the tags it knows, some of them changed; every page is
            // compared with its own input page and gets the others back before it is
            // checked. The restore never holds a page back: whatever fails, the page stays as
            // the tool wrote it and the tags are named.
            PageCheck check;
            bool rewritten = false;
            if (page <= static_cast<int>(slot.inventory.directories.size())) {
                const RestoreOutcome restored = RestorePageTags(
                    slot.input, slot.inventory.directories[size_t(page - 1)], pagePath);
                check = restored.check;
                // A page held back is named as damaged; its tags are no news.
                if (check.whole) {
                    rewritten = restored.rewritten;
                    if (!restored.error.isEmpty()) {
                        notKept.insert(QStringLiteral("the tags the tool dropped (%1)")
                                           .arg(ShortReason(restored.error)));
                    }
                    for (const QString& tag : restored.notKept) notKept.insert(tag);
                    if (!restored.error.isEmpty() || !restored.notKept.isEmpty()) ++pagesNotKept;
                }
            } else {
                check = CheckPage(pagePath);
            }
            if (!check.whole) {
                // Nothing empty or cut short ever lands in the output folder.
                if (heldBack.isEmpty()) {
                    heldBack =
                        QStringLiteral("page %1 is damaged: %2").arg(page).arg(check.problem);
                }
                ++outcome.heldBack;
                return;
            }
            const QString folderText = outputFolder_();
            int openError = 0;
            if (!output.fd.isOpen() || output.text != folderText) {
                if (!output.Open(folderText)) openError = errno;
            }
            const QString target = OutputPathFor(folderText, slot.base, page);
            const QString targetName = FileNameOfPath(target);
            const PlaceOutcome placed =
                output.fd.isOpen()
                    ? PlacePageFile(
                          pagePath, output.text, output.fd.get(), output.device == slotDevice_,
                          targetName, [this](const FileId& id) { return IsListedInput(id); },
                          &cancel_)
                    : PlaceOutcome::Failed;
            const int placeError = output.fd.isOpen() ? errno : openError;
            switch (placed) {
                case PlaceOutcome::Placed:
                    ++outcome.saved;
                    outcome.pageFiles.append(target);
                    // Pages whose tags came back count once they have landed.
                    if (rewritten) ++outcome.tagsRestored;
                    leftovers.removeLast();  // moved, or copied and removed
                    break;
                case PlaceOutcome::KeptReadOnly:
                    // A read-only file of the page's name stays as it is, silently in the
                    // window; the command line names it.
                    ++keptReadOnly;
                    summary_.keptReadOnly.append(target);
                    break;
                case PlaceOutcome::Spared:
                    // An existing output is replaced, but never a file the list names: that
                    // would lose the user's own file of that name.
                    summary_.sparedInputs.append(target);
                    ++outcome.heldBack;
                    if (heldBack.isEmpty()) {
                        heldBack =
                            QStringLiteral("page %1 would have replaced a listed file").arg(page);
                    }
                    break;
                case PlaceOutcome::Failed: {
                    const QString why = placeError != 0 ? posix::ErrnoText(placeError)
                                                        : QStringLiteral("it could not be written");
                    if (!aborted()) {
                        summary_.unsavedPages.append(QStringLiteral("%1 (%2)").arg(target, why));
                        outcome.unsaved.append(QStringLiteral("%1: %2").arg(target, why));
                    }
                    if (firstUnsaved.isEmpty()) firstUnsaved = why;
                    ++unsaved;
                    break;
                }
            }
        });
        // 196: a page that did not move is removed with the slot's other files below.
    }
    ClearSlot(slot, leftovers);
    slot.input = tiff::RawFile();
    if (aborted()) return;

    ++summary_.files;
    const bool skippedAll = slot.base.startsWith(u'~') && !pages.isEmpty();
    if (skippedAll) {
        // Its pages were found and, as for every "~" name, deliberately not saved.
        outcome.tildeName = true;
        outcome.withoutPages = true;
        outcome.reason = kTildeReason;
        summary_.tildeNames.append(slot.path);
    } else if (outcome.saved == 0 && outcome.holds == 0 && keptReadOnly == 0) {
        outcome.withoutPages = true;
        outcome.reason = NoPagesReason(slot.path, slot.inventory);
        summary_.withoutPages.append(QStringLiteral("%1 (%2)").arg(slot.path, outcome.reason));
    } else {
        if (slot.inventory.incomplete) {
            // The count could not finish: how many pages the file holds is unknown, so the
            // file is never taken for complete.
            outcome.reason = slot.inventory.error;
        } else if (outcome.holds > kMaxToolPages) {
            outcome.reason = QStringLiteral("the file has %1 pages; one name gives at most %2")
                                 .arg(outcome.holds)
                                 .arg(kMaxToolPages);
        } else if (!toolError.isEmpty() &&
                   (slot.toolStatus != 0 || outcome.saved + keptReadOnly < outcome.holds)) {
            // An error line of a tool that ended well and gave every page (a tag value libtiff
            // refused) is no shortfall: the pages are all there.
            outcome.reason = toolError;
        } else if (!heldBack.isEmpty()) {
            outcome.reason = heldBack;
        } else if (outcome.saved + keptReadOnly < outcome.holds) {
            outcome.reason =
                unsaved > 0
                    ? QStringLiteral("the output folder could not take them: %1").arg(firstUnsaved)
                : slot.inventory.error.isEmpty()
                    ? QStringLiteral("the splitting tool gave fewer pages")
                    : slot.inventory.error;
        }
        outcome.partial = !outcome.reason.isEmpty();
        // A file whose later directory is broken holds what libtiff could read: the tool
        // saw the same break, and its error line says so.
        if (outcome.partial) summary_.splitInPart.append(SplitInPartLine(outcome));
    }
    if (!notKept.isEmpty()) {
        QStringList names(notKept.begin(), notKept.end());
        names.sort();
        outcome.tagsNotKept = names;
        summary_.tagsNotKept.append(QStringLiteral("%1: %2 (on %3 of its pages)")
                                        .arg(slot.name, names.join(QStringLiteral(", ")))
                                        .arg(pagesNotKept));
    }
    NoteSameBase(outcome, output.text, slot.base);
    if (observer_) observer_->FileFinished(outcome);
    guard.Mark(200);
}

void SplitRun::NoteSameBase(FileOutcome& outcome, const QString& outputFolder,
                            const QString& base) {
    if (outcome.saved == 0 || outputFolder.isEmpty()) return;
    const auto key = std::make_pair(NormalizePath(outputFolder + kSeparator), base);
    const auto earlier = delivered_.find(key);
    if (earlier != delivered_.end()) {
        const auto& [earlierPath, earlierPages] = earlier->second;
        outcome.replacedPagesOf = earlierPath;
        QString line = QStringLiteral("%1 replaced pages of %2").arg(outcome.path, earlierPath);
        if (earlierPages > outcome.saved) {
            line += QStringLiteral("; pages %1 to %2 of %3 remain beside them (a mixed set)")
                        .arg(outcome.saved + 1)
                        .arg(earlierPages)
                        .arg(earlierPath);
        }
        summary_.replacedEarlier.append(line);
    }
    const int highest = earlier != delivered_.end()
                            ? std::max(earlier->second.second, outcome.saved)
                            : outcome.saved;
    delivered_[key] = {outcome.path, highest};
}

void SplitRun::ClearSlot(Slot& slot, const QStringList& leftovers) {
    // The script, its log and the marker are written afresh for the next file; the pages
    // that did not move go now (the scratch copy went at 176), so the slot holds nothing of
    // this file.
    for (const QString& path : leftovers) ::unlink(Native(path).constData());
    slot.row = 0;
}

void SplitRun::DropProcess(Slot& slot) {
    // The process may be the one whose signal is being handled: it goes once that is over.
    if (slot.process) {
        slot.process->disconnect(this);
        slot.process.release()->deleteLater();
    }
}

void SplitRun::StopChildren() {
    for (const auto& slot : slots_) {
        if (!slot->process) continue;
        slot->process->disconnect(this);
        StopProcessTree(*slot->process);
        slot->toolEnded = true;
        slot->toolStatus = -1;
        DropProcess(*slot);
    }
}

void SplitRun::Finish() {
    if (finished_) return;
    finished_ = true;
    StopChildren();
    slots_.clear();
    if (folder_ && guard_) guard_->Run(202, [&] { folder_->RemoveToolFiles(); });
    // Every child has ended: the folder goes with everything in it.
    folder_.reset();
    summary_.aborted = aborted();
    emit finished();
}

void SplitRun::RememberInputs(int rowCount) {
    Yielder yield;
    for (int i = 1; i <= rowCount && !aborted(); ++i) {
        if (const auto id = posix::FileIdOf(rows_.RowText(i))) inputs_.insert(*id);
        yield();
    }
}

bool SplitRun::IsListedInput(const FileId& id) const {
    return inputs_.count(id) > 0;
}

}  // namespace folioshear
