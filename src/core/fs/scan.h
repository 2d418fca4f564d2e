#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/platform/posixfs.h"

namespace folioshear {

class CancelToken;
class Guard;

// -- folder tree gathering --

// Gathers every folder beneath the entries of folders, level by level: on return the list
// holds its surviving entries in their order, then their subfolders, then the subfolders of
// those, and so on. Every entry is a folder path ending with "/" (callers put their start
// folders in that form). Under one parent, subfolders come in ascending name order, letter
// case ignored. Left out, with everything beneath: names that HasBadCharacters refuses or
// that hold "?", names of kNameMax characters or more, folders whose entry has kPathMax
// characters or more, hidden system folders (attribute value exactly 22 or 1046, a drive
// root excepted), a folder already entered in this scan (however many links lead to it: the
// first path that reaches it in scan order keeps it), and a folder that a symbolic link found
// by the scan leads to from beneath it (one of its own ancestors).
// An entry whose folder cannot be listed because access is denied or its path is not found
// is removed (its first exact occurrence) without a report. Other faults are reported
// through the guard, whose location is location::kFolderScan, with the statement number,
// and the scan goes on. Lets the window handle its events while it works (at most every
// couple of milliseconds, and at once when it starts). recurse is true for every caller.
// A cancelled token ends the scan at its next folder.
void GetSubDirectories2016(QStringList& folders, bool recurse, Guard& guard,
                           const CancelToken* cancel = nullptr);

// True when the name holds a character the scan refuses in a folder name: a code below 32,
// from 127 to 159, "?", or a character that has no UTF-8 form (a lone surrogate).
bool HasBadCharacters(const QString& name);
// The same for a name as the file system stores it: bytes that are not valid UTF-8 are bad.
bool HasBadCharacters(QByteArrayView nativeName);

// -- file listing --

// Names (not paths) of the folder's files whose names match the wildcard pattern, in
// ascending order, letter case ignored. Only names for which IsExistingFile holds: regular
// files (links followed), hidden ones too, never folders. No access right is asked, so a
// file this process may not read is listed too (its split names it among the files that gave
// no page). Names that are not valid UTF-8 are left out, as are names whose whole path would
// reach kPathMax.
// Matching:
// "*" any run, "?" one character, letter case ignored; a trailing ".*" also matches names
// without a dot ("*.*" matches every name); a pattern whose extension has exactly three
// characters also matches extensions that begin with them ("*.tif" finds "a.tiff"). The
// folder may end with "/" or not. Throws Fault when the folder cannot be listed.
QStringList GetFilesInFolder(const QString& folder, const QString& pattern);

// -- adding a folder's files (the folder command and the drop of a folder) --

// The pattern of the folder command for the user's extension answer, used unchanged.
inline QString PatternForExtension(const QString& answer) {
    return QStringLiteral("*.") + answer;
}
// The pattern of a dropped folder: every file.
inline const QString kEveryFilePattern = QStringLiteral("*.*");

// The paths to add for one entry of the folder list, in order: each name GetFilesInFolder
// gives for the pattern, except names beginning with "~" and hidden regular files
// (attribute value exactly 34), joined to the folder and normalised. Throws Fault when the
// folder cannot be listed.
QStringList FilesToAdd(const QString& folderEntry, const QString& pattern);

// What a gathering left out that a caller may want to name, with the reason: a folder that
// could not be read or had gone, a folder or file name the scan does not enter or take
// (control characters or "?", not valid UTF-8, too long), a path too long, an entry that is
// not a regular file, a link that leads nowhere. Never among them: names the pattern does
// not match, names beginning with "~", hidden regular files and hidden system folders (the
// rules a user chose or is told of), and a folder entered already or leading back to one of
// its ancestors (its files are gathered through the other path).
struct LeftOut {
    QByteArray path;  // as the file system names it: not always UTF-8
    QString reason;
};

// What a caller learns of a gathering beyond the paths, and the one folder it keeps out.
struct GatherReport {
    QList<LeftOut> leftOut;
    // A folder the gathering never enters, by identity, wherever it lies in the tree (the
    // output folder of a run: its pages are never input). Set by the caller.
    std::optional<posix::FileId> notEntered;
    // Set when the gathering met that folder and kept out of it.
    bool metNotEntered = false;
    // Set by a caller that wants a folder whose files cannot be listed reported through its
    // listGuard, as without a report, rather than named in leftOut.
    bool listingFaultsToGuard = false;
    // Set by a caller that lists file names that are not UTF-8 (in DecodeFileName's text) in
    // their folder's place, under the rules of every name (pattern, "~", hidden), so that a
    // run names them; folders of such names are still not entered, and named in leftOut.
    bool keepNotUtf8 = false;
};

// The reasons the scan gives.
inline const QString kNotRegularReason = QStringLiteral("not a regular file");
inline const QString kNotUtf8NameReason =
    QStringLiteral("names that are not valid UTF-8 are not split");
inline const QString kNotUtf8FolderReason =
    QStringLiteral("folder names that are not valid UTF-8 are not entered");
inline const QString kBadFolderNameReason =
    QStringLiteral("folder names with control characters or ? are not entered");
inline const QString kNameTooLongReason = QStringLiteral("name too long");
inline const QString kPathTooLongReason = QStringLiteral("path too long");

// What the drop of a folder (pattern kEveryFilePattern) and the folder command (the pattern
// for its answer) add: a folder list holding folder + "/", gathered by GetSubDirectories2016
// through scanGuard, then FilesToAdd for every entry of the list, in order. A folder whose
// files cannot be listed adds nothing; its fault is reported through listGuard with
// listStatement when a guard is given, and dropped otherwise. Each folder is read once: the
// scan keeps the file names of the folders it lists.
// A cancelled token ends the gathering at once, with nothing gathered.
// When report is given, everything the gathering leaves out for another reason than its
// rules (see LeftOut) is appended to its leftOut, each once, in the order met; a folder whose
// files cannot be listed is one of them and is then not reported through listGuard (unless
// the report's listingFaultsToGuard is set). Its notEntered folder is kept out. Otherwise what is
// gathered is the same either way.
QStringList GatherFiles(const QString& folder, const QString& pattern, Guard& scanGuard,
                        Guard* listGuard = nullptr, int listStatement = 0,
                        const CancelToken* cancel = nullptr, GatherReport* report = nullptr);

}  // namespace folioshear
