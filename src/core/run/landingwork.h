#pragma once

// The run's work inside the TIFF room, away from the window's thread: a file's pages counted
// while the tool cuts it, then, once the tool has ended, every page it wrote given its tags
// back and checked. One thread does it for the whole run, one piece after the other in the
// order they were given. The landing then moves the checked pages into the output folder, on
// the window's thread, in list order. Whatever else the landing needs of the input is made
// here too, one file at a time as the landing asks for it: a page the tool did not give
// soundly copied whole and checked (so the temporary folder never holds more than that page
// of the program's copies), a group's pages joined and checked, the input page's own damage.
// The input's door never leaves this thread.

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/detect/pageroles.h"
#include "core/plan/documentoptions.h"
#include "core/platform/posixfs.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/pagejoin.h"
#include "core/tiff/pages.h"
#include "core/tiff/tagrestore.h"

namespace folioshear {

class CancelToken;

// Everything done to one page beyond a page that came whole with its tags back: only such
// pages keep it, so that a file of many thousand sound pages costs little memory.
struct PageWorkDetail {
    bool restoreTried = false;  // restored (a page the input holds), or only checked
    RestoreOutcome restored;
    PageCheck check;           // the page as it stands, restored or not
    std::exception_ptr error;  // the work on the page faulted: reported where it lands
};

struct PageWork {
    bool done = false;                       // false: the run was stopped before the page's turn
    bool rewritten = false;                  // its tags came back
    std::unique_ptr<PageWorkDetail> detail;  // none: a whole page with nothing to report
};

// One file of a lane, from the count to the end of its pages' work. The lane's thread fills
// in what it reads before the work is given out and reads the results only once `ready`
// says so; the work's thread writes the results before it says so.
struct LaneWork {
    // What the file is (set before any work is given out, never changed afterwards).
    QString path;    // the user's file
    QString copy;    // the scratch copy the tool read
    QString folder;  // the lane's folder, where the tool wrote its pages
    QString base;
    bool copyFailed = false;  // the tool never had a copy: the user's file is read in place
    const CancelToken* cancel = nullptr;
    // Set when the run looks at the pages (separator sheets, blank pages): its choices, and
    // the roles the user gave the file's pages in a review (index page - 1), if any.
    std::optional<plan::DocumentOptions> look;
    std::optional<std::vector<detect::PageRole>> reviewed;

    // Results.
    InputInventory inventory;
    std::exception_ptr countError;  // the count faulted (172)
    tiff::InputDoor door;           // the input, open for the worker's reads only
    bool opened = false;            // the door was opened (by the count, or the landing)
    // The same open file, for the landing's look at whether it has changed since its turn
    // came (open only where the door is).
    posix::FileDescriptor inputFd;
    QStringList toolPages;         // the tool's page files, in page order
    std::exception_ptr listError;  // the listing faulted (178)
    std::vector<PageWork> pages;   // index page - 1: the tool's pages
    // What was found on each page the file holds (when the run looks at them).
    std::vector<detect::PageFinding> findings;

    // Whether the pages' work is over; also once the run was stopped part way.
    bool ready() const;
    void MarkReady();

  private:
    mutable std::mutex mutex_;
    bool ready_ = false;
};

// Counts the file's pages (while the tool cuts it).
void CountLanePages(LaneWork& work);
// Does every page's work of a file whose tool has ended.
void PrepareLanding(LaneWork& work);

// A page of the input copied whole for the landing, at copyPath.
struct WholeCopyRecord {
    bool inRange = false;  // the input holds the page, and its door is open
    QString inputError;    // why the door is not open
    CheckedPageCopy checked;
};
// Copies the page whole from the input, checks the copy and decodes it against the input page
// (CopyPageChecked). The copy stays at copyPath whatever came of it, for the landing to place
// or remove.
WholeCopyRecord CopyLanePage(LaneWork& work, int page, const QString& copyPath);

// What the input holds damaged on page (libtiff's words), empty when its data is whole or the
// file holds no such page.
QString LanePageDamage(LaneWork& work, int page);

// A group's page files joined into one file at joinedPath, and that file checked.
struct JoinRecord {
    tiff::JoinOutcome joined;
    bool checked = false;  // written, and checked (not stopped before)
    tiff::JoinCheck check;
};
JoinRecord JoinLanePages(LaneWork& work, const std::vector<tiff::JoinSource>& sources,
                         const QString& joinedPath);

// The run's one thread for its work in the TIFF room. Each piece given runs after the ones
// before it; `done` is called on this thread after each, and must only hand the news to the
// run's own thread.
class LandingWorker {
  public:
    explicit LandingWorker(std::function<void()> done);
    ~LandingWorker();  // waits for the piece in hand; the pieces not begun are dropped
    LandingWorker(const LandingWorker&) = delete;
    LandingWorker& operator=(const LandingWorker&) = delete;

    void Give(std::function<void()> piece);
    // Ahead of every piece waiting: the landing waits for it.
    void GiveFirst(std::function<void()> piece);
    // Nothing in hand and nothing waiting.
    bool idle() const;

  private:
    void Loop();

    std::function<void()> done_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pieces_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace folioshear
