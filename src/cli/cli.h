#pragma once

#include <QStringList>

namespace folioshear {

// Exit statuses of folioshear-cli.
inline constexpr int kExitAllSplit = 0;
// Some file gave no page, or some page could not be saved or would have replaced a listed
// file.
inline constexpr int kExitSomeWithoutPages = 1;
inline constexpr int kExitCannotStart = 2;

// folioshear-cli [--extension EXT] [--dry-run] --output DIR [--] FILE|FOLDER...: splits each
// FILE as the window splits a row. A FOLDER stands for the files of its whole tree, gathered
// as a drop of the folder gathers them, or with --extension as the folder command gathers
// them for the answer EXT. Prints one line per file with its page count on standard output,
// problems (scan faults too) on standard error. --dry-run prints the paths that would be
// split, one per line in order, and splits nothing; it needs no output folder.
// arguments[0] is the program name.
int RunCommandLine(const QStringList& arguments);

}  // namespace folioshear
