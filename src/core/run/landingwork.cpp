#include "core/run/landingwork.h"

#include <fcntl.h>

#include "core/cancel.h"
#include "core/fs/paths.h"
#include "core/run/splittool.h"

namespace folioshear {

namespace {

bool Stopped(const LaneWork& work) {
    return work.cancel && work.cancel->cancelled();
}

// The copy stays open from the count to the landing, for the tags of its pages; every read of
// it and every page written from it passes its door, with the run's stop.
void OpenInput(LaneWork& work) {
    if (work.opened) return;
    const QString read = work.copyFailed ? work.path : work.copy;
    work.door = tiff::InputDoor::Open(read, work.cancel, {});
    work.opened = true;
    // A descriptor of the file for the landing's look at whether it changed since its turn,
    // also where the door cannot read it: a file caught half rewritten is no TIFF file when
    // it is opened, and is named for the change, not as damaged.
    if (work.door.ok())
        work.inputFd.reset(::fcntl(work.door.file().fd(), F_DUPFD_CLOEXEC, 0));
    else
        work.inputFd.reset(
            ::open(posix::Native(read).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// What each page is, before the pages land: detection reads the input through its door; the
// roles the user reviewed take the place of those found (a separator keeps the code found on
// it, if any).
void LookAtPages(LaneWork& work, int pages) {
    work.findings = detect::FindPageRoles(work.door, pages, *work.look);
    if (!work.reviewed) return;
    const std::vector<detect::PageRole>& roles = *work.reviewed;
    for (detect::PageFinding& finding : work.findings) {
        const size_t at = size_t(finding.page - 1);
        const detect::PageRole role = at < roles.size() ? roles[at] : detect::PageRole::Page;
        finding.notChecked.clear();
        finding.role = role;
        finding.blank =
            role == detect::PageRole::Blank ||
            (role == detect::PageRole::Separator && work.look->splitAt == plan::SplitAt::Blank);
        if (role != detect::PageRole::Separator) finding.barcodeText.clear();
    }
}

}  // namespace

bool LaneWork::ready() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
}

void LaneWork::MarkReady() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
}

void CountLanePages(LaneWork& work) {
    try {
        OpenInput(work);
        work.inventory = CountInputPages(work.door);
    } catch (...) {
        work.countError = std::current_exception();
    }
}

void PrepareLanding(LaneWork& work) {
    OpenInput(work);
    work.door.SetPages(work.inventory.directories);
    try {
        work.toolPages = PageFiles(work.folder, kToolPagePrefix);
    } catch (...) {
        work.listError = std::current_exception();
    }
    const int known = int(work.inventory.directories.size());
    if (work.look) LookAtPages(work, known);
    const int toolPages = int(work.toolPages.size());
    work.pages.resize(size_t(toolPages));
    // Pages of a "~" name are never saved: nothing to do for them.
    if (work.base.startsWith(u'~')) {
        for (PageWork& page : work.pages) page.done = true;
        return;
    }
    for (int page = 1; page <= toolPages && !Stopped(work); ++page) {
        PageWork& out = work.pages[size_t(page - 1)];
        auto detail = std::make_unique<PageWorkDetail>();
        try {
            const QString pagePath = work.folder + kSeparator + work.toolPages.at(page - 1);
            if (page <= known) {
                detail->restoreTried = true;
                detail->restored = RestorePageTags(
                    work.door, work.inventory.directories[size_t(page - 1)], pagePath);
                detail->check = detail->restored.check;
            } else {
                detail->check = CheckPage(pagePath);
            }
            const RestoreOutcome& r = detail->restored;
            out.rewritten = detail->check.whole && r.rewritten;
            const bool plain =
                detail->check.whole && r.error.isEmpty() && r.notKept.isEmpty() && r.tags.isEmpty();
            if (!plain) out.detail = std::move(detail);
        } catch (...) {
            detail->error = std::current_exception();
            out.detail = std::move(detail);
        }
        out.done = true;
    }
}

WholeCopyRecord CopyLanePage(LaneWork& work, int page, const QString& copyPath) {
    WholeCopyRecord record;
    record.inRange = page >= 1 && page <= int(work.inventory.directories.size()) && work.door.ok();
    if (!work.door.ok()) record.inputError = work.door.error();
    if (!record.inRange || Stopped(work)) return record;
    record.checked = CopyPageChecked(work.door, work.inventory.directories[size_t(page - 1)],
                                     copyPath, work.cancel, [] {});
    return record;
}

QString LanePageDamage(LaneWork& work, int page) {
    if (page < 1 || page > int(work.inventory.directories.size())) return QString();
    if (!work.door.ok()) return QString();
    const PageCheck check =
        CheckInputPageData(work.door, work.inventory.directories[size_t(page - 1)]);
    return check.whole ? QString() : check.problem;
}

JoinRecord JoinLanePages(LaneWork& work, const std::vector<tiff::JoinSource>& sources,
                         const QString& joinedPath) {
    JoinRecord record;
    record.joined = tiff::JoinPages(work.door, sources, joinedPath);
    if (record.joined.written && !Stopped(work)) {
        record.checked = true;
        record.check = tiff::CheckJoinedFile(joinedPath, sources, work.cancel, [] {});
    }
    return record;
}

LandingWorker::LandingWorker(std::function<void()> done)
    : done_(std::move(done)), thread_([this] { Loop(); }) {}

LandingWorker::~LandingWorker() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pieces_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void LandingWorker::Give(std::function<void()> piece) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back(std::move(piece));
    }
    wake_.notify_all();
}

void LandingWorker::GiveFirst(std::function<void()> piece) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_front(std::move(piece));
    }
    wake_.notify_all();
}

bool LandingWorker::idle() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !busy_ && pieces_.empty();
}

void LandingWorker::Loop() {
    for (;;) {
        std::function<void()> piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pieces_.empty(); });
            if (stopping_) return;
            piece = std::move(pieces_.front());
            pieces_.pop_front();
            busy_ = true;
        }
        try {
            piece();
        } catch (...) {
            // Each piece keeps its own faults for the landing to report; nothing else may end
            // the thread.
        }
        piece = nullptr;  // what the piece holds goes on this thread, before the news
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        done_();
    }
}

}  // namespace folioshear
