/*
 * Runs folioshear-cli from its arguments: the options give an output folder, an optional extension
 * and a dry run, and every other argument is a file or folder to split. Bad or missing options end
 * at once with the usage text and kExitCannotStart. Folders are widened into the files of their
 * tree through GatherFiles. A dry run only prints that list; otherwise a SplitRun prints each
 * file's page count on standard output. The run's summary then puts its problems on standard error
 * and chooses the exit status.
 */
#include "core/cli.h"

#include <QTextStream>
#include <cstdio>

#include "core/fault.h"
#include "core/paths.h"
#include "core/scan.h"
#include "core/split.h"
#include "core/staging.h"

namespace folioshear {
namespace {

const QString kUsage = QStringLiteral(
    "Usage: folioshear-cli [--extension EXT] [--dry-run] --output DIR [--] FILE|FOLDER...");

// The statement of the folder command whose faults are those of a folder's file listing.
constexpr int kListFilesStatement = 124;

// Says only the fault's description; its location and statement are dropped.
class StderrReporter : public FaultReporter {
  public:
    explicit StderrReporter(QTextStream& err) : err_(err) {}
    void Report(const QString& description, const QString& location, int statement) override {
        Q_UNUSED(location);
        Q_UNUSED(statement);
        err_ << "folioshear-cli: " << description << Qt::endl;
    }

  private:
    QTextStream& err_;
};

class PrintingObserver : public SplitObserver {
  public:
    explicit PrintingObserver(QTextStream& out) : out_(out) {}
    // The noun follows the count: 1 gives "1 page", 0 or 3 give "0 pages" or "3 pages".
    void FileFinished(const QString& path, int pages) override {
        out_ << path << ": " << pages << (pages == 1 ? " page" : " pages") << Qt::endl;
    }

  private:
    QTextStream& out_;
};

// Returns kExitCannotStart so that each refusal is a single return statement.
int CannotStart(QTextStream& err, const QString& message) {
    err << "folioshear-cli: " << message << Qt::endl;
    return kExitCannotStart;
}

}  // namespace

int RunCommandLine(const QStringList& arguments) {
    QTextStream out(stdout);
    QTextStream err(stderr);

    QString output;
    QString extension;
    bool extensionGiven = false;
    bool dryRun = false;
    QStringList items;
    bool optionsEnded = false;
    // Starts at 1 because arguments[0] is the program name. After "--", anything is an item, so a
    // file named "-o" can be given there; a lone "-" is always an item.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            items.append(argument);
        } else if (argument == u"--") {
            optionsEnded = true;
        } else if (argument == u"--output" || argument == u"-o") {
            if (++i >= arguments.size())
                return CannotStart(err, QStringLiteral("--output needs a folder.\n") + kUsage);
            output = arguments[i];
        } else if (argument.startsWith(QStringLiteral("--output="))) {
            // 9 is the length of "--output=". An empty value counts as no folder and is refused
            // below unless this is a dry run.
            output = argument.mid(9);
        } else if (argument == u"--extension" || argument == u"-e") {
            if (++i >= arguments.size())
                return CannotStart(err,
                                   QStringLiteral("--extension needs an extension.\n") + kUsage);
            extension = arguments[i];
            extensionGiven = true;
        } else if (argument.startsWith(QStringLiteral("--extension="))) {
            // 12 is the length of "--extension=".
            extension = argument.mid(12);
            extensionGiven = true;
        } else if (argument == u"--dry-run" || argument == u"-n") {
            dryRun = true;
        } else if (argument == u"--help" || argument == u"-h") {
            out << kUsage << Qt::endl;
            // Help ends the run with success before any other argument is checked.
            return kExitAllSplit;
        } else {
            return CannotStart(err, QStringLiteral("unknown option %1\n").arg(argument) + kUsage);
        }
    }
    // The folder command stops at an empty answer; so does the command line.
    if (extensionGiven && extension.isEmpty())
        return CannotStart(err, QStringLiteral("--extension needs an extension.\n") + kUsage);
    // A dry run writes nothing, so it needs neither an output folder nor the split tool.
    if (!dryRun) {
        if (output.isEmpty())
            return CannotStart(err, QStringLiteral("no output folder given.\n") + kUsage);
        if (!IsFolder(output))
            return CannotStart(err, QStringLiteral("%1 is not a folder.").arg(output));
    }
    if (items.isEmpty()) return CannotStart(err, QStringLiteral("no files given.\n") + kUsage);
    if (!dryRun && FindSplitTool().isEmpty()) return CannotStart(err, kToolMissingText);

    // A file is taken as given; a folder stands for the files of its tree, as the window
    // gathers them for a drop (every file) or for the folder command (the extension).
    StderrReporter reporter(err);
    const QString pattern = extensionGiven ? PatternForExtension(extension) : kEveryFilePattern;
    QStringList files;
    for (const QString& item : std::as_const(items)) {
        // A path that is not a folder, even one that does not exist, is passed on as a file
        // unchecked.
        if (!IsFolder(item)) {
            files.append(item);
            continue;
        }
        // The scan guard and the listing guard report to the same reporter; the listing's faults
        // are those of kListFilesStatement.
        Guard scanGuard(reporter, location::kFolderScan);
        Guard listGuard(reporter, location::kPushButton3);
        files += GatherFiles(item, pattern, scanGuard, &listGuard, kListFilesStatement);
    }
    if (dryRun) {
        // Ends each line with '\n' rather than Qt::endl, so the list is flushed once after the
        // loop.
        for (const QString& file : std::as_const(files)) out << file << '\n';
        out.flush();
        return kExitAllSplit;
    }
    if (files.isEmpty())
        return CannotStart(err, QStringLiteral("no files found in the given folders."));

    Guard guard(reporter, location::kPushButton2);
    PrintingObserver observer(out);
    const FixedRows rows(files);
    SplitRun run(
        rows, [&output] { return output; }, &observer);
    const SplitSummary summary = run.Run(guard);
    for (const QString& file : summary.withoutPages) {
        err << "folioshear-cli: no pages in " << file << Qt::endl;
    }
    for (const QString& page : summary.unsavedPages) {
        err << "folioshear-cli: could not save " << page << Qt::endl;
    }
    for (const QString& page : summary.sparedInputs) {
        err << "folioshear-cli: not saved, a listed file of that name is kept: " << page
            << Qt::endl;
    }
    // Any file without pages, any page not saved or any page spared gives kExitSomeWithoutPages,
    // even if every other file split.
    return summary.withoutPages.isEmpty() && summary.unsavedPages.isEmpty() &&
                   summary.sparedInputs.isEmpty()
               ? kExitAllSplit
               : kExitSomeWithoutPages;
}

}  // namespace folioshear
