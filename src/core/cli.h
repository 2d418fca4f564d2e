#pragma once

#include <QStringList>

namespace folioshear {

// Exit statuses of folioshear-cli.
inline constexpr int kExitAllSplit = 0;
inline constexpr int kExitSomeWithoutPages = 1;
inline constexpr int kExitCannotStart = 2;

// folioshear-cli --output DIR [--] FILE...: splits each FILE as the window splits a row.
// Prints one line per file with its page count on standard output, problems on standard
// error. arguments[0] is the program name.
int RunCommandLine(const QStringList& arguments);

}  // namespace folioshear
