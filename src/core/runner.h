#pragma once

#include <QString>

namespace folioshear {

class CancelToken;

// Quotes a value for sh: the value reaches the program as one argument, unchanged.
QString ShellQuote(const QString& value);

// The two-line tool script: the tool with its two arguments (after "--", so that a name
// that begins with "-" is never read as an option), then the removal of the marker.
// The final line end is added by WriteTextToFile.
QString ToolScriptText(const QString& toolPath, const QString& inputPath, const QString& prefix,
                       const QString& markerPath);

// Runs a script through ShellOpen's "open" and waits for the process to end, keeping the
// event loop running. A show mode outside 0 to 6 becomes 6. Returns the exit status; after
// a failed start the failure number plus the object-error base (0 when that overflows).
int RunAndWait(const QString& path, int& showMode, const QString& workingFolder,
               const CancelToken* cancel = nullptr);

// Waits while the marker exists and the process that should remove it still runs. The
// runner has already waited for that process, so the wait ends at once; it can never hang
// on a marker that nobody removes. Returns whether the marker is gone.
bool WaitForMarker(const QString& markerPath);

}  // namespace folioshear
