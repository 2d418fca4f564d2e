#pragma once

// What the splitting tool is and does, as the run relies on it: the names it gives the pages
// it writes and their order, the names those pages land under, how many pages the tool's
// names reach, what its log says when it fails, and the memory it is allowed for an input.

#include <QString>
#include <QStringList>

namespace folioshear {

// The prefix the run gives the tool's page names: short and of the program's own making, so
// that a name the user's file system holds never makes a scratch name too long, and a message
// of the tool is never cut by a line break in a name.
inline const QString kToolPagePrefix = QStringLiteral("page-");

// The most pages one prefix gives the tool's page names (aaa to zzz).
inline constexpr int kMaxToolPages = 26 * 26 * 26;

// True for a page file the tool writes for this base: base, lower-case letters, ".tif".
bool IsPageFileName(const QString& name, const QString& base);

// The page files of one base in a folder, in page order, from one listing.
QStringList PageFiles(const QString& folder, const QString& base);

// The tool's first error line in its log: libtiff's warnings (unknown tags and the like) are
// no error. Empty when there is none.
QString FirstErrorLine(const QString& logPath);

// Where page N of a file with this base lands: base, "_", page number, ".tiff", inside the
// output folder (a separator added when missing). The tool's pages, in their order, are
// pages 1, 2, ...
QString OutputPathFor(const QString& folder, const QString& base, int page);

// The tool's memory limit (its -M, in MiB): 0, libtiff's own bound on one allocation, whatever
// the input. A value past it the tool leaves out, and the tag restore puts it back or names
// it within the door's bounds; a strip or table past it the tool cannot cut, and the page
// comes through the program's whole-page copy. A limit that grew with the file let the tool
// hold a large value three times over, where the tool run alone refuses it.
inline constexpr int kToolMemoryLimitMiB = 0;
// The tool's own bound on one allocation when it is given none (tiffsplit's default).
inline constexpr int kToolDefaultMemoryMiB = 256;
// Whether the tool, given that limit (0: its own default), cuts a page whose largest piece of
// image data (a strip or tile as stored, or as decoded) is pieceBytes: it holds one piece
// whole to copy it.
bool ToolHoldsPiece(uint64_t pieceBytes, int limitMiB);

}  // namespace folioshear
