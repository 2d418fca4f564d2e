#include "cli/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QTextStream>
#include <csignal>
#include <cstdio>

#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/run/splitrun.h"
#include "core/run/runfolder.h"
#include "core/platform/termination.h"

namespace folioshear {
namespace {

const QString kUsage = QStringLiteral(
    "Usage: folioshear-cli [--extension EXT] [--jobs N] [--quiet] [--dry-run] --output DIR "
    "[--] FILE|FOLDER...");

// After the options in --help: what is printed where, and the exit statuses, in short; the
// manual page folioshear-cli(1) says the same at length.
const QString kHelpEpilogue = QStringLiteral(
    "\n"
    "Output:\n"
    "  Standard output gets one line per file: \"PATH: N pages\", or \"PATH: K of N pages\"\n"
    "  when fewer were saved than the file holds. Standard error gets each problem after\n"
    "  \"folioshear-cli: \" and, on a terminal, a progress line redrawn in place.\n"
    "\n"
    "Exit status:\n"
    "  0        every file split\n"
    "  1        a file gave no pages or was split only in part, a page could not be saved,\n"
    "           was held back for a listed file or met a kept read-only file, or a file's\n"
    "           pages replaced an earlier file's\n"
    "  2        cannot start (options, output folder, no files, no tiffsplit)\n"
    "  128+N    ended by signal N; 141 when standard output was closed\n"
    "\n"
    "See folioshear-cli(1) for more.\n");

// The statement of the folder command whose faults are those of a folder's file listing.
constexpr int kListFilesStatement = 124;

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

// The width of the terminal on standard error, read at each drawing so that a resized
// window is followed; 80 when it does not tell.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// "D of N files, P pages: NAME" within the terminal's width less one column: a line that
// wrapped could not be redrawn in place. A long name loses its middle, so its end stays
// readable; a terminal too narrow even for the counts gets them cut.
QString ProgressLine(int done, int files, int pages, const QString& name, int columns) {
    const QString head =
        QStringLiteral("%1 of %2 files, %3 pages: ").arg(done).arg(files).arg(pages);
    const qsizetype width = std::max(columns - 1, 1);
    const QString dots = QStringLiteral("...");
    const qsizetype room = width - head.size();
    if (head.size() + name.size() <= width) return head + name;
    if (room <= dots.size() + 1) return (head + name).left(width);
    qsizetype front = (room - dots.size()) / 2;
    qsizetype back = room - dots.size() - front;
    // Never half a character: a surrogate pair stays whole or goes.
    if (front > 0 && name.at(front - 1).isHighSurrogate()) --front;
    if (back > 0 && name.at(name.size() - back).isLowSurrogate()) --back;
    return head + name.left(front) + dots + name.right(back);
}

// Prints one line per file on standard output and, on a terminal, a progress line on
// standard error that is redrawn in place and removed at the end.
class PrintingObserver : public SplitObserver {
  public:
    PrintingObserver(QTextStream& out, QTextStream& err, int files, bool quiet)
        : out_(out),
          err_(err),
          files_(files),
          quiet_(quiet),
          progress_(!quiet && ::isatty(STDERR_FILENO) == 1) {}
    ~PrintingObserver() override { ClearProgress(); }

    void FileStarted(double, const QString& fileName) override {
        ++begun_;
        current_ = fileName;
        DrawProgress();
    }
    void FileFinished(const FileOutcome& outcome) override {
        ++done_;
        pages_ += outcome.saved;
        if (!quiet_) {
            ClearProgress();
            out_ << outcome.path << ": ";
            if (outcome.saved < outcome.holds) out_ << outcome.saved << " of ";
            const int shown = std::max(outcome.saved, outcome.holds);
            out_ << shown << (shown == 1 ? " page" : " pages");
            if (outcome.tagsRestored > 0) out_ << ", tags restored on " << outcome.tagsRestored;
            out_ << Qt::endl;
            DrawProgress();
        }
        if (out_.status() != QTextStream::Ok && onOutputClosed) onOutputClosed();
    }
    std::function<void()> onOutputClosed;

    void ClearProgress() {
        if (!drawn_) return;
        err_ << "\r\x1b[K" << Qt::flush;
        drawn_ = false;
    }

  private:
    void DrawProgress() {
        if (!progress_) return;
        err_ << "\r\x1b[K" << ProgressLine(done_, files_, pages_, current_, TerminalColumns())
             << Qt::flush;
        drawn_ = true;
    }

    QTextStream& out_;
    QTextStream& err_;
    int files_;
    bool quiet_;
    bool progress_;
    bool drawn_ = false;
    int begun_ = 0;
    int done_ = 0;
    int pages_ = 0;
    QString current_;
};

int CannotStart(QTextStream& err, const QString& message) {
    err << "folioshear-cli: " << message << Qt::endl;
    return kExitCannotStart;
}

}  // namespace

int RunCommandLine(const QStringList& arguments) {
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Splits multi-page TIFF files into single pages named base_1.tiff, base_2.tiff, ..."));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("The folder for the pages."),
                                          QStringLiteral("DIR"));
    const QCommandLineOption extensionOption(
        {QStringLiteral("e"), QStringLiteral("extension")},
        QStringLiteral("In folders, only files with this extension (* for all)."),
        QStringLiteral("EXT"));
    const QCommandLineOption dryRunOption(
        {QStringLiteral("n"), QStringLiteral("dry-run")},
        QStringLiteral("List what would be split; split nothing."));
    const QCommandLineOption jobsOption(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Split up to N files side by side (default: one per core)."),
        QStringLiteral("N"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Print only errors."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the name and version."));
    parser.addOptions({outputOption, extensionOption, dryRunOption, jobsOption, quietOption,
                       helpOption, versionOption});
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                 QStringLiteral("Files to split; a folder stands for its tree."),
                                 QStringLiteral("[--] FILE|FOLDER..."));
    if (!parser.parse(arguments)) {
        return CannotStart(err, parser.errorText() + u'\n' + kUsage);
    }
    if (parser.isSet(helpOption)) {
        out << parser.helpText() << kHelpEpilogue;
        out.flush();
        return kExitAllSplit;
    }
    if (parser.isSet(versionOption)) {
        out << "folioshear-cli " << FOLIOSHEAR_VERSION << Qt::endl;
        return kExitAllSplit;
    }
    // A value given twice: the last one counts, as with most tools.
    const QString output =
        parser.values(outputOption).value(parser.values(outputOption).size() - 1);
    const bool extensionGiven = parser.isSet(extensionOption);
    const QString extension =
        parser.values(extensionOption).value(parser.values(extensionOption).size() - 1);
    const bool dryRun = parser.isSet(dryRunOption);
    const bool quiet = parser.isSet(quietOption);
    int jobs = 0;
    if (parser.isSet(jobsOption)) {
        bool number = false;
        jobs = parser.value(jobsOption).toInt(&number);
        if (!number || jobs < 1)
            return CannotStart(err,
                               QStringLiteral("--jobs needs a number of 1 or more.\n") + kUsage);
    }
    const QStringList items = parser.positionalArguments();

    // The folder command stops at an empty answer; so does the command line.
    if (extensionGiven && extension.isEmpty())
        return CannotStart(err, QStringLiteral("--extension needs an extension.\n") + kUsage);
    if (!dryRun) {
        if (output.isEmpty())
            return CannotStart(err, QStringLiteral("no output folder given.\n") + kUsage);
        if (!IsFolder(output))
            return CannotStart(err, QStringLiteral("%1 is not a folder.").arg(output));
    }
    if (items.isEmpty()) return CannotStart(err, QStringLiteral("no files given.\n") + kUsage);
    if (!dryRun && FindSplitTool().isEmpty()) return CannotStart(err, kToolMissingText);

    // From here on an interruption ends the program cleanly; a closed standard output is
    // noticed when a line cannot be written.
    TerminationWatch watch;
    CancelToken scanCancel;
    QObject::connect(&watch, &TerminationWatch::terminationRequested, &scanCancel,
                     &CancelToken::Cancel);
    ::signal(SIGPIPE, SIG_IGN);

    // A file is taken as given; a folder stands for the files of its tree, as the window
    // gathers them for a drop (every file) or for the folder command (the extension).
    StderrReporter reporter(err);
    const QString pattern = extensionGiven ? PatternForExtension(extension) : kEveryFilePattern;
    QStringList files;
    for (const QString& item : std::as_const(items)) {
        if (!IsFolder(item)) {
            files.append(item);
            continue;
        }
        Guard scanGuard(reporter, location::kFolderScan);
        Guard listGuard(reporter, location::kPushButton3);
        files +=
            GatherFiles(item, pattern, scanGuard, &listGuard, kListFilesStatement, &scanCancel);
        if (watch.received() != 0) return kExitSignalBase + watch.received();
    }
    if (dryRun) {
        for (const QString& file : std::as_const(files)) out << file << '\n';
        out.flush();
        return out.status() == QTextStream::Ok ? kExitAllSplit : kExitSignalBase + SIGPIPE;
    }
    if (files.isEmpty())
        return CannotStart(err, QStringLiteral("no files found in the given folders."));

    if (watch.received() != 0) return kExitSignalBase + watch.received();

    Guard guard(reporter, location::kPushButton2);
    PrintingObserver observer(out, err, static_cast<int>(files.size()), quiet);
    const FixedRows rows(files);
    SplitRun run(
        rows, [&output] { return output; }, &observer, jobs);
    // An interruption, or a reader that went away, ends the run as closing the window does.
    int stoppedBy = 0;
    const auto stop = [&](int signalNumber) {
        if (stoppedBy == 0) stoppedBy = signalNumber;
        run.Abort();
    };
    QObject::connect(&watch, &TerminationWatch::terminationRequested, &run, stop);
    observer.onOutputClosed = [&] { stop(SIGPIPE); };
    const SplitSummary summary = run.Run(guard);
    observer.ClearProgress();
    if (stoppedBy != 0) return kExitSignalBase + stoppedBy;
    if (summary.couldNotStart) return kExitCannotStart;

    const auto name = [&err](const QString& what, const QStringList& lines) {
        for (const QString& line : lines) err << "folioshear-cli: " << what << line << Qt::endl;
    };
    name(QStringLiteral("split only in part: "), summary.splitInPart);
    name(QString(), summary.replacedEarlier);
    name(QStringLiteral("no pages in "), summary.withoutPages);
    name(QStringLiteral("could not save "), summary.unsavedPages);
    name(QStringLiteral("not saved, a listed file of that name is kept: "), summary.sparedInputs);
    name(QStringLiteral("not written, a read-only file of that name is kept: "),
         summary.keptReadOnly);
    name(QStringLiteral("tags not kept: "), summary.tagsNotKept);
    return summary.HasShortfall() ? kExitSomeWithoutPages : kExitAllSplit;
}

}  // namespace folioshear
