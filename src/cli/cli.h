#pragma once

#include <QStringList>

namespace folioshear {

// Exit statuses of folioshear-cli.
inline constexpr int kExitAllSplit = 0;
// Some file gave no page or was split only in part, some page could not be saved, would
// have replaced a listed file, or met a read-only file of its name, or a file's pages
// replaced an earlier file's.
inline constexpr int kExitSomeWithoutPages = 1;
// Nothing was split: a usage error, an output folder that is missing or cannot be written,
// no files, no tool, no working folder.
inline constexpr int kExitCannotStart = 2;
// Standard output would not take a line (a full disk, an I/O error); a run stops there.
inline constexpr int kExitOutputFailed = 3;
// Ended by a signal (or a closed standard output): 128 + the signal's number, after the run
// has stopped its children and removed its folder.
inline constexpr int kExitSignalBase = 128;

// folioshear-cli [--extension EXT] [--jobs N] [--quiet] [--json] [--dry-run]
// [--files-from LIST [--null]] --output DIR [--] FILE|FOLDER...; also --help and --version.
// Splits each FILE as the window splits a row. A FOLDER stands for the files of its whole
// tree, gathered as a drop of the folder gathers them, or with --extension as the folder
// command gathers them for the answer EXT. --files-from adds the names in LIST ("-":
// standard input), one a line, or ended by NUL with --null. --jobs splits up to N files side
// by side (default: one per core); pages still land in list order.
// Prints one line per file with its page count on standard output (with --json one JSON
// object per file and a summary object instead), each problem as "folioshear-cli: PATH:
// reason" on standard error, and a progress line on the terminal only when standard output
// and standard error both are it. --quiet leaves out the page-count lines and the progress
// line, never a problem. --dry-run prints the paths that would be split, one per line in
// order, and splits nothing; it needs no output folder.
// Returns the exit status: 0, 1, 2, 3 or 128+N as the constants above say.
// arguments[0] is the program name; every argument as DecodeArgument (cli/names.h) gives
// it, so that a name that is not UTF-8 keeps its bytes.
int RunCommandLine(const QStringList& arguments);

}  // namespace folioshear
