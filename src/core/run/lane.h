#pragma once

// One file in flight of a split run: the lane's folder inside the run folder, the row it
// works on, and where that row is.

#include <sys/stat.h>

#include <QString>
#include <memory>

#include "core/run/childprocess.h"
#include "core/run/landingwork.h"

namespace folioshear {

// The files of a lane's folder: the tool's script, the marker it removes at its end, its log,
// and the folder of the scratch copy (a folder of its own, so that an input named like the
// script, the marker or the log can never collide with them).
inline const QString kScriptName = QStringLiteral("tiffsplit.sh");
inline const QString kMarkerName = QStringLiteral("tiff_to_jpg_quorvane.tmp");
inline const QString kLogName = QStringLiteral("tiffsplit.log");
inline const QString kInputFolderName = QStringLiteral("input");
// The scratch copy's name in the input folder: short and of the program's own making, like
// the prefix of the tool's page names (kToolPagePrefix, splittool.h), so that a name the
// user's file system holds never makes a scratch name too long, and a message of the tool is
// never cut by a line break in a name.
inline const QString kInputCopyName = QStringLiteral("input.tif");

// A step of the run whose loop is long (a file's pages counted, its pages landed) lets the
// window have its turns after this long, then at most once per interval.
inline constexpr qint64 kStepMs = 20;

// What the file the tool reads was when its turn came: a change after that (the user's file
// rewritten in place while the tool reads it through a second name) shows in its size, its
// times or its identity, and no page of it lands from then on.
struct InputState {
    bool known = false;
    struct stat info {};

    static InputState Of(const struct stat& info) { return InputState{true, info}; }
    // Whether the file open at fd is still the file this state was taken of, unchanged.
    bool SameAs(int fd) const {
        struct stat now;
        if (!known) return true;
        if (::fstat(fd, &now) != 0) return false;
        return now.st_dev == info.st_dev && now.st_ino == info.st_ino &&
               now.st_size == info.st_size && now.st_mtim.tv_sec == info.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == info.st_mtim.tv_nsec &&
               now.st_ctim.tv_sec == info.st_ctim.tv_sec &&
               now.st_ctim.tv_nsec == info.st_ctim.tv_nsec;
    }
};

struct Lane {
    enum class State {
        Idle,     // no row
        Cutting,  // the tool runs on the row's file
        Cut,      // the tool has ended (by itself, or stopped): the pages may land
        Failed,   // the row could not begin (no working folder, a name that is not UTF-8): it
                  // lands as a file without pages, for the reason in failure
    };

    int index = 0;
    State state = State::Idle;
    QString folder;  // made on the lane's first row, emptied after each
    int row = 0;
    QString path;  // the row's file
    QString name;
    QString base;
    QString copy;     // the scratch copy (a second name where the file system allows)
    QString failure;  // why a row that could not begin gave nothing
    // The lane's shell, started with its first file's script and kept for the next files:
    // it runs each file's script, written afresh, in turn.
    std::unique_ptr<LaneShell> shell;
    int toolStatus = 0;  // the tool's exit status; -1 when it did not end by itself
    bool copyFailed = false;
    int copyError = 0;  // the system's reason the copy failed, when it told one
    // The system's reason the temporary folder could not take the lane's folder, marker or
    // script (0: it took them): the tool never ran on the file.
    int tempError = 0;
    // Why the lane's shell could not start or take the script (empty: it ran the script):
    // the tool never ran on the file.
    QString shellError;
    InputState inputState;  // the file the tool reads, as it was when the tool was given it
    // The file's work in the TIFF room (its count, its pages' tags and checks, and whatever
    // its landing makes of the input), done by the run's worker thread; the lane reads its
    // results once workDone. The one record of what the file holds.
    std::shared_ptr<LaneWork> work;
    bool workDone = false;

    bool ready() const { return (state == State::Cut && workDone) || state == State::Failed; }

    // Takes a row: everything of the previous one is forgotten.
    void TakeRow(int newRow) {
        state = State::Cutting;
        row = newRow;
        path.clear();
        name.clear();
        base.clear();
        copy.clear();
        failure.clear();
        toolStatus = 0;
        copyFailed = false;
        copyError = 0;
        tempError = 0;
        shellError.clear();
        inputState = InputState();
        work.reset();
        workDone = false;
    }
    // The tool has ended with this status (-1: it did not end by itself).
    void ToolEnded(int status) {
        state = State::Cut;
        toolStatus = status;
    }
    void Free() {
        state = State::Idle;
        row = 0;
        work.reset();
        workDone = false;
    }
};

}  // namespace folioshear
