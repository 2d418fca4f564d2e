#pragma once

// Placing one page file into a folder: the rules for what may be replaced, and a move or copy
// that never shows a half-written page under any name.

#include <QString>
#include <QStringList>
#include <functional>

struct stat;

#include "core/eventloop.h"
#include "core/platform/posixfs.h"

namespace folioshear {

class CancelToken;

enum class PlaceOutcome {
    Placed,        // the target now holds the page
    KeptReadOnly,  // a read-only file of that name stays as it was
    Spared,        // the target is a file the caller protects; it stays as it was
    KeptExisting,  // nothing may be replaced, and a file of that name exists
    Failed,        // nothing changed at the target
};

// What a placing did, and the system's reason when it failed (0 when it told none).
struct PlaceResult {
    PlaceOutcome outcome = PlaceOutcome::Failed;
    int error = 0;
};

// The one rule of what a page may do to an existing file of its name, for the run and for
// the dry run alike: existing is the name's own status (a link not followed), followed the
// status of what a link leads to (existing itself for anything else, or a link that leads
// nowhere). Placed where the page may replace it.
PlaceResult MayReplace(const struct stat& existing, const struct stat& followed,
                       const std::function<bool(const posix::FileId&)>& isProtected,
                       bool noClobber);

// Puts a page file the program made into a folder (open as targetFolderFd, with its path
// for messages and fallbacks) under targetName: a rename where sameDevice, else a copy into
// an unnamed file (O_TMPFILE) that gets its name only when whole, so that no partly written
// page is ever seen under any name; where the file system has no unnamed files, a hidden
// temporary name and a rename. An existing read-only target is kept; an existing target for
// which isProtected (given its identity, links followed) holds is never replaced. With
// noClobber no existing name is replaced at all, also one that appears while the page is
// placed (the name is given only where none exists, in one step). On success the source is
// gone.
PlaceResult PlacePageFile(const QString& source, const QString& targetFolder, int targetFolderFd,
                          bool sameDevice, const QString& targetName,
                          const std::function<bool(const posix::FileId&)>& isProtected,
                          const CancelToken* cancel, const Yield& yield = {},
                          bool noClobber = false);

// Opens the folder at folders (its parts in order) inside the folder open as parentFd, making
// each part that does not exist yet. No part is ever taken through a link, so the folder
// opened is inside the parent whatever the parts name; a part that is empty, "." or ".."
// is refused (EINVAL). Not open, with errno set, when it cannot be.
posix::FileDescriptor OpenFolderInside(int parentFd, const QStringList& folders);

}  // namespace folioshear
