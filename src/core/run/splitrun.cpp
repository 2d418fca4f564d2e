#include "core/run/splitrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <system_error>

#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/run/childprocess.h"
#include "core/run/landingwork.h"
#include "core/run/lane.h"
#include "core/run/pagelanding.h"
#include "core/run/runfolder.h"
#include "core/run/splittool.h"
#include "core/run/toolscript.h"
#include "core/tiff/pages.h"

namespace folioshear {

using posix::FileId;
using posix::Native;

int WriteSmallFile(const QString& path, const QByteArray& bytes) {
    const posix::FileDescriptor fd(
        ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.isOpen()) return errno;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : ENOSPC;
        done += written;
    }
    return 0;
}

namespace {

// A file of its own the run could not put into the temporary folder (error: the system's
// reason; 0, nothing to report), reported at its statement in words that name the temporary
// folder, never the run's own folder inside it.
void ReportTempFault(Guard& guard, int statement, const QString& what, int error) {
    if (error == 0) return;
    guard.Run(statement, [&] {
        throw Fault(QStringLiteral("The temporary folder would not take %1: %2")
                        .arg(what, posix::ErrnoText(error)));
    });
}

}  // namespace

int DefaultJobs() {
    return std::max(1, QThread::idealThreadCount());
}

SplitRun::SplitRun(const RowSource& rows, std::function<QString()> outputFolder,
                   SplitObserver* observer, int jobs)
    : rows_(rows),
      outputFolder_(std::move(outputFolder)),
      observer_(observer),
      jobs_(jobs > 0 ? jobs : DefaultJobs()) {}

SplitRun::~SplitRun() {
    // An owner that goes before the run has finished cannot wait: whatever still runs is
    // killed now (the tool also dies with the program, through its life tie). The worker
    // stops at its next page (the token), and is waited for.
    cancel_.Cancel();
    worker_.reset();
    StopChildren();
    for (const auto& stop : stopping_) stop->KillNow();
}

void SplitRun::Abort() {
    cancel_.Cancel();
    // Stopped at once: the tool must not write on while the run winds down.
    StopChildren();
    if (started_ && !pumping_) FinishWhenChildrenEnd();
}

SplitSummary SplitRun::Run(Guard& guard) {
    Start(guard);
    if (!finished_) {
        QEventLoop loop;
        connect(this, &SplitRun::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return report_.summary();
}

void SplitRun::SetDocumentOptions(const plan::DocumentOptions& options) {
    const std::optional<plan::OutputPlan> plan = plan::OutputPlan::Make(options, nullptr);
    planSound_ = plan.has_value();
    plan_ = plan ? *plan : plan::OutputPlan();
    options_ = options;
}

void SplitRun::SetReviewedRoles(const QString& path, std::vector<detect::PageRole> roles) {
    reviewed_[path] = std::move(roles);
}

void SplitRun::Start(Guard& guard) {
    const HoldUserInput hold;
    guard_ = &guard;
    pumping_ = true;  // nothing finishes the run before its start is done
    started_ = true;
    if (!planSound_) {
        // The caller checks the options first; a run never guesses at what was meant.
        report_.summary().couldNotStart = true;
        pumping_ = false;
        Finish();
        return;
    }
    // Staging is numbered 112 to 126, two statements for each of four files elsewhere. Here
    // there is one tool and no libraries: 112 makes the run's private folder (after removing
    // what dead runs left behind), 114 puts the tool into it, 116 starts the run's worker
    // thread; 118 to 126 have nothing left.
    guard.Run(112, [&] {
        RunFolder::RemoveDeadRunFolders(TempFolder());
        folder_ = std::make_unique<RunFolder>();
    });
    if (folder_ && !guard.Run(114, [&] { folder_->StageToolFiles(); })) folder_.reset();
    if (folder_ && !guard.Run(116, [&] {
            // The worker's news comes to this thread as an event of its own. A system that
            // gives the program no more threads is a run that cannot start.
            try {
                worker_ = std::make_unique<LandingWorker>([this] {
                    QMetaObject::invokeMethod(this, &SplitRun::WorkDone, Qt::QueuedConnection);
                });
            } catch (const std::system_error& error) {
                throw Fault(QStringLiteral("the run's worker thread could not start: %1")
                                .arg(posix::ErrnoText(error.code().value())));
            }
        })) {
        folder_.reset();
    }
    if (folder_) {
        struct stat info;
        if (::stat(Native(folder_->path()).constData(), &info) == 0) laneDevice_ = info.st_dev;
    }
    if (!folder_) {
        // Without its folder or its tool the run cannot split anything: it ends at once,
        // after the report, instead of naming every file as one without pages.
        report_.summary().couldNotStart = true;
        pumping_ = false;
        Finish();
        return;
    }
    rowCount_ = rows_.RowCount();
    guard.Run(128, [&] { RememberInputs(rowCount_); });
    for (int i = 0; i < std::min(jobs_, std::max(rowCount_, 1)); ++i) {
        auto lane = std::make_unique<Lane>();
        lane->index = i + 1;
        lanes_.push_back(std::move(lane));
    }
    pumping_ = false;
    Pump();
}

void SplitRun::Pump() {
    if (finished_) return;
    if (pumping_) {
        // A child ended during a long step of this pass: one more pass follows it.
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    pumpAgain_ = false;
    {
        const HoldUserInput hold;
        // Pages land in list order: the head row's, once its tool has ended. One file per
        // pass, so the user's input gets its turn between files.
        const auto head = std::find_if(lanes_.begin(), lanes_.end(),
                                       [&](const auto& lane) { return lane->row == nextLanding_; });
        if (!aborted() && head != lanes_.end() && (*head)->ready()) {
            ShowLandingRow();
            Land(**head);
            ++nextLanding_;
            pumpAgain_ = true;
        }
        // Begin rows while lanes are free.
        while (!aborted() && nextRow_ <= rowCount_) {
            const auto idle = std::find_if(lanes_.begin(), lanes_.end(), [](const auto& lane) {
                return lane->state == Lane::State::Idle;
            });
            if (idle == lanes_.end()) break;
            Begin(**idle, nextRow_++);
            pumpAgain_ = pumpAgain_ || (*idle)->ready();
        }
        ShowLandingRow();
    }
    pumping_ = false;
    if (aborted()) {
        FinishWhenChildrenEnd();
    } else if (nextLanding_ > rowCount_) {
        Finish();
    } else if (pumpAgain_) {
        // The next pass comes as an event of its own, after whatever the user did meanwhile.
        QMetaObject::invokeMethod(this, &SplitRun::Pump, Qt::QueuedConnection);
    }
}

void SplitRun::ShowLandingRow() {
    if (aborted() || nextLanding_ > rowCount_ || shownRow_ == nextLanding_) return;
    const auto head = std::find_if(lanes_.begin(), lanes_.end(),
                                   [&](const auto& lane) { return lane->row == nextLanding_; });
    if (head == lanes_.end()) return;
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

void SplitRun::Begin(Lane& lane, int row) {
    Guard& guard = *guard_;
    lane.TakeRow(row);
    guard.Run(130, [&] { lane.path = rows_.RowText(row); });
    lane.name = FileNameOfPath(lane.path);
    // 134 sets the caption when the row's pages are next to land (ShowLandingRow); 136 and
    // 138 have nothing to do: the event loop gets its turn as soon as this step is over.
    lane.base = StripExtension(lane.name);
    lane.work = std::make_shared<LaneWork>();
    lane.work->cancel = &cancel_;
    if (HoldsBytesNotUtf8(lane.path)) {
        // Never opened: the nearest Unicode name would be another file.
        lane.failure = kNotUtf8NameReason;
        lane.state = Lane::State::Failed;
        return;
    }
    // A temporary folder that fills up is the file's reason, and a fault reported at its
    // statement that never names the run's own folder (it is gone when the user reads it):
    // 140 makes the lane's folder, 144 its marker.
    guard.Mark(140);
    if (lane.folder.isEmpty()) {
        const QString folder = folder_->path() + QStringLiteral("/%1").arg(lane.index);
        if ((::mkdir(Native(folder).constData(), 0700) != 0 && errno != EEXIST) ||
            ::mkdir(Native(folder + kSeparator + kInputFolderName).constData(), 0700) != 0) {
            lane.tempError = errno;
            lane.state = Lane::State::Failed;
            ReportTempFault(guard, 140, QStringLiteral("a working folder"), lane.tempError);
            return;
        }
        lane.folder = folder;
    }
    const QString marker = lane.folder + kSeparator + kMarkerName;
    lane.copy = lane.folder + kSeparator + kInputFolderName + kSeparator + kInputCopyName;
    guard.Mark(144);
    // The marker is a second name of one file written once per run: a new file made and
    // removed for every input costs the file system more than the name does.
    if (::link(Native(folder_->MarkerTemplatePath()).constData(), Native(marker).constData()) !=
            0 &&
        errno != EEXIST) {
        lane.tempError = WriteSmallFile(marker, "Folioshear\n");
        ReportTempFault(guard, 144, QStringLiteral("the marker file"), lane.tempError);
    }
    // 146 to 154 clear stale pages of the base: a lane's folder is emptied after each file,
    // so it never holds any.
    // The tool only reads its input: a second name for the file serves where the file
    // system allows one, and saves the copy. A big copy lets the window have its turns.
    bool copied = false;
    Yielder yield = Yielder::AfterInterval(kStepMs);
    guard.Run(156, [&] {
        copied = LinkOrCopyQuietly(lane.path, lane.copy, &cancel_, [&] { yield(); });
        if (!copied) lane.copyError = errno;
    });
    if (aborted()) return;
    // A file that could not be copied (a full temporary folder) is counted where it lies, so
    // that it is named as split in part, not as a file without pages.
    lane.copyFailed = !copied && IsExistingFile(lane.path);
    // The file the tool is given, as it is now: its pages land only while it stays so. The
    // second name itself changed the file's times (its link count), so it is looked at after.
    struct stat given;
    if ((copied || lane.copyFailed) &&
        ::stat(Native(copied ? lane.copy : lane.path).constData(), &given) == 0)
        lane.inputState = InputState::Of(given);
    // What the worker reads of the file; fixed from here on.
    lane.work->path = lane.path;
    lane.work->copy = lane.copy;
    lane.work->folder = lane.folder;
    lane.work->base = lane.base;
    lane.work->copyFailed = lane.copyFailed;
    if (plan_.looksAtPages()) {
        lane.work->look = plan_.options();
        if (const auto reviewed = reviewed_.find(lane.path); reviewed != reviewed_.end())
            lane.work->reviewed = reviewed->second;
    }
    if (!copied && !lane.copyFailed) {
        // Nothing the tool could read is there: the file is missing, or a folder, a pipe, a
        // socket or a device, which is never opened (a pipe would wait for a writer for
        // ever). The landing names why.
        ToolEnded(lane, 0);
        return;
    }
    Launch(lane);
}

void SplitRun::Launch(Lane& lane) {
    Guard& guard = *guard_;
    const QString script = lane.folder + kSeparator + kScriptName;
    ToolCall call;
    call.toolPath = folder_->ToolPath();
    call.inputPath = lane.copy;
    call.prefix = kToolPagePrefix;
    call.logPath = lane.folder + kSeparator + kLogName;
    call.markerPath = lane.folder + kSeparator + kMarkerName;
    // No life tie in the script: the lane's shell ties its whole process group, the tool
    // with it, to the program's life.
    call.memoryLimitMiB = kToolMemoryLimitMiB;
    // 160 to 166 build the script's text; 168 writes it, as a new file: ext4 writes a file
    // that is cut to nothing and written again out to the disk at once.
    guard.Mark(168);
    if (lane.tempError == 0) {
        ::unlink(Native(script).constData());
        lane.tempError = WriteSmallFile(script, (ToolScriptText(call) + u'\n').toUtf8());
        ReportTempFault(guard, 168, QStringLiteral("the tool's script"), lane.tempError);
    }
    if (lane.tempError == 0) {
        guard.Run(170, [&] {
            // The lane's shell runs the script; a shell that has died since its last file (or
            // never started) is started afresh, once.
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (!lane.shell) {
                    lane.shell = LaneShell::Start(script, &lane.shellError);
                    if (!lane.shell) return;
                    connect(lane.shell.get(), &LaneShell::ended, this, [this, &lane](int status) {
                        // A shell that died itself is let go; the next file starts another.
                        if (status == -1) DropShell(lane);
                        ToolEnded(lane, status);
                        Pump();
                    });
                }
                if (lane.shell->Run()) return;
                DropShell(lane);
            }
        });
    }
    const bool cutting = lane.tempError == 0 && lane.shell && lane.shell->busy();
    if (lane.tempError == 0 && !cutting && lane.shellError.isEmpty()) {
        lane.shellError = QStringLiteral("the shell would not take its script");
    }
    // While the tool cuts, the worker counts the pages the file holds (172).
    guard.Mark(172);
    const std::shared_ptr<LaneWork> work = lane.work;
    worker_->Give([work] { CountLanePages(*work); });
    // Without room for its files, or without its shell, the tool never ran; the pages it
    // would have cut are known, and the program copies them whole.
    if (!cutting) ToolEnded(lane, -1);
}

void SplitRun::ToolEnded(Lane& lane, int status) {
    lane.ToolEnded(status);
    if (aborted() || !worker_) return;
    // Every page's tags and check, away from this thread; the pages land once it is done.
    const std::shared_ptr<LaneWork> work = lane.work;
    worker_->Give([work] {
        try {
            PrepareLanding(*work);
        } catch (...) {
            // Memory, mostly: reported where the pages are listed; what was done stands.
            if (!work->listError) work->listError = std::current_exception();
        }
        work->MarkReady();
    });
}

void SplitRun::WorkDone() {
    for (const auto& lane : lanes_) {
        if (lane->state == Lane::State::Cut && lane->work && !lane->workDone &&
            lane->work->ready()) {
            lane->workDone = true;
        }
    }
    if (aborted())
        FinishWhenChildrenEnd();
    else
        Pump();
}

void SplitRun::Land(Lane& lane) {
    const LandingRun run{*guard_,
                         report_,
                         cancel_,
                         outputFolder_,
                         [this](const FileId& id) { return IsListedInput(id); },
                         laneDevice_,
                         noClobber_,
                         &plan_,
                         worker_.get()};
    // The worker is done with the file's pages: their results are this thread's to read now.
    if (!lane.work) lane.work = std::make_shared<LaneWork>();
    LaneWork& work = *lane.work;
    if (work.countError) guard_->Run(172, [&] { std::rethrow_exception(work.countError); });
    const PageLanding::Result landed = PageLanding(run, lane).Land();
    if (landed.outcome && observer_) observer_->FileFinished(*landed.outcome);
    if (landed.judged) guard_->Mark(200);
}

void SplitRun::DropShell(Lane& lane) {
    if (!lane.shell) return;
    lane.shell->disconnect(this);
    lane.shell->Close();
    // This may run inside the shell's own signal: it goes once that is over.
    lane.shell.release()->deleteLater();
}

void SplitRun::StopChildren() {
    for (const auto& lane : lanes_) {
        if (!lane->shell) continue;
        lane->shell->disconnect(this);
        if (lane->state == Lane::State::Cutting) lane->ToolEnded(-1);
        if (!lane->shell->busy()) {
            // An idle shell runs nothing: it ends at once, and is waited for, so that no
            // process of the run outlives its folder.
            lane->shell->CloseAndWait();
            DropShell(*lane);
            continue;
        }
        std::unique_ptr<QProcess> process = lane->shell->TakeProcess();
        DropShell(*lane);
        auto stop = std::make_unique<GroupStop>(std::move(process));
        connect(stop.get(), &GroupStop::ended, this, [this] {
            if (aborted()) FinishWhenChildrenEnd();
        });
        stopping_.push_back(std::move(stop));
    }
}

void SplitRun::FinishWhenChildrenEnd() {
    // The run's folder goes only when nothing runs in it any more: no child, and no work of
    // the worker (it stops at its next page).
    const bool running = std::any_of(stopping_.begin(), stopping_.end(),
                                     [](const auto& stop) { return !stop->done(); }) ||
                         (worker_ && !worker_->idle());
    if (!running && !pumping_) Finish();
}

void SplitRun::Finish() {
    if (finished_) return;
    finished_ = true;
    // Idle by now (every file landed, or the run waited for it): nothing it holds is in use.
    worker_.reset();
    StopChildren();
    lanes_.clear();
    if (folder_ && guard_) guard_->Run(202, [&] { folder_->RemoveToolFiles(); });
    // Every child has ended: the folder goes with everything in it.
    folder_.reset();
    report_.summary().aborted = aborted();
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
