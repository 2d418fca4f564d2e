#pragma once

#include <QString>

namespace folioshear {

class CancelToken;

// Quotes a value for sh: the value reaches the program as one argument, unchanged.
QString ShellQuote(const QString& value);

// One run of the tool, as the script calls it.
struct ToolCall {
    QString toolPath;
    QString inputPath;
    QString prefix;
    // The tool's error lines go here.
    QString logPath;
    QString markerPath;
    // The tool's memory limit in MiB (its -M option); 0 leaves the tool's default.
    int memoryLimitMiB = 0;
    // A program that ties the tool's life to the script's (setpriv --pdeathsig), so that the
    // tool never writes on when the program is killed outright; empty: none.
    QString lifeTie;
};

// The two-line tool script: the tool with its two arguments (after "--", so that a name
// that begins with "-" is never read as an option), its error lines kept in the log and its
// exit status kept, then the removal of the marker and the tool's status as the script's.
// The final line end is added by WriteTextToFile.
QString ToolScriptText(const ToolCall& call);

// setpriv where the system has it (it ties the tool's life to the script's), else empty.
QString FindLifeTie();

// Runs a script through ShellOpen's "open" and waits for the process to end, keeping the
// event loop running. A show mode outside 0 to 6 becomes 6. Returns the exit status; after
// a failed start the failure number plus the object-error base (0 when that overflows).
// Kept for the documented contract and its tests; no program path uses it.
int RunAndWait(const QString& path, int& showMode, const QString& workingFolder,
               const CancelToken* cancel = nullptr);

// Waits while the marker exists and the process that should remove it still runs. The
// runner has already waited for that process, so the wait ends at once; it can never hang
// on a marker that nobody removes. Returns whether the marker is gone.
// Kept for the documented contract and its tests; no program path uses it.
bool WaitForMarker(const QString& markerPath);

}  // namespace folioshear
