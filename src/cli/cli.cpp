#include "cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <csignal>
#include <cstdlib>

#include "cli/names.h"
#include "cli/report.h"
#include "core/cancel.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/platform/posixfs.h"
#include "core/platform/termination.h"
#include "core/run/runfolder.h"
#include "core/run/splitrun.h"

namespace folioshear {
namespace {

using cli::Channel;
using cli::JsonLine;
using cli::kNotUtf8Reason;
using cli::ReportOptions;
using cli::ResultPrinter;
using cli::Say;
using cli::StderrReporter;

// After the options in --help: what is printed where, and the exit statuses, in short; the
// manual page folioshear-cli(1) says the same at length.
const QString kHelpEpilogue = QStringLiteral(
    "\n"
    "Output:\n"
    "  Standard output gets one line per file: \"PATH: N pages\", or \"PATH: K of N pages\"\n"
    "  when fewer were saved than the file holds; with --json one JSON object per file and\n"
    "  a summary object instead. Standard error gets each problem as\n"
    "  \"folioshear-cli: PATH: reason\". A progress line is drawn on the terminal only when\n"
    "  standard output and standard error both are the terminal.\n"
    "\n"
    "Exit status:\n"
    "  0        every file split\n"
    "  1        a file gave no pages or was split only in part, a page could not be saved,\n"
    "           was held back for a listed file or met a kept read-only file, or a file's\n"
    "           pages replaced an earlier file's\n"
    "  2        cannot start (options, output folder, no files, no tiffsplit)\n"
    "  3        standard output could not be written\n"
    "  128+N    ended by signal N; 141 when standard output was closed\n"
    "\n"
    "See folioshear-cli(1) for more.\n");

// The statement of the folder command whose faults are those of a folder's file listing.
constexpr int kListFilesStatement = 124;

int UsageError(Channel& err, const QString& text) {
    Say(err, text);
    err.Write("Try 'folioshear-cli --help' for more information.\n");
    return kExitCannotStart;
}

// The parser's own complaint in the words of getopt, which every GNU tool speaks.
QString UsageText(const QCommandLineParser& parser, const QStringList& arguments) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.first();
        // The parser drops the dashes: an option given with two was a long one, even of one
        // letter (--x).
        const auto givenLong = [&] {
            for (const QString& argument : arguments.mid(1)) {
                if (argument == u"--") break;
                if (argument.startsWith(QStringLiteral("--")) &&
                    argument.mid(2).section(u'=', 0, 0) == name) {
                    return true;
                }
            }
            return false;
        };
        if (name.size() > 1 || givenLong()) {
            return QStringLiteral("unrecognized option '--%1'").arg(name);
        }
        return QStringLiteral("invalid option -- '%1'").arg(name);
    }
    // "Missing value after '--output'." and "Unexpected value after '--quiet'.": the option
    // is the quoted part.
    const QString text = parser.errorText();
    const qsizetype open = text.indexOf(u'\'');
    const qsizetype close = text.lastIndexOf(u'\'');
    const QString option =
        open >= 0 && close > open ? text.mid(open + 1, close - open - 1) : QString();
    if (!option.isEmpty() && text.startsWith(QStringLiteral("Missing value"))) {
        if (option.startsWith(QStringLiteral("--")))
            return QStringLiteral("option '%1' requires an argument").arg(option);
        return QStringLiteral("option requires an argument -- '%1'").arg(option.right(1));
    }
    if (!option.isEmpty() && text.startsWith(QStringLiteral("Unexpected value"))) {
        return QStringLiteral("option '%1' doesn't allow an argument").arg(option);
    }
    QString plain = text;
    if (plain.endsWith(u'.')) plain.chop(1);
    return plain;
}

// What ends the program when standard output would not take a line: a reader that went away
// is the broken pipe the program would have died of; any other failure is said.
int OutputFailed(const Channel& out, Channel& err) {
    if (out.error() == EPIPE) return kExitSignalBase + SIGPIPE;
    Say(err, QStringLiteral("write error: ") + posix::ErrnoText(out.error()));
    return kExitOutputFailed;
}

// The output folder as a full path, so that every page file the program names is one: a
// relative folder is taken from the current folder. "." steps and doubled separators mean
// nothing and go; ".." stays, since through a link it is not the link's parent. Empty when
// the current folder cannot be told, with the reason in error.
QString FullFolderPath(const QString& folder, int& error) {
    QString full = folder;
    if (!folder.startsWith(u'/')) {
        char* current = ::getcwd(nullptr, 0);
        if (current == nullptr) {
            error = errno;
            return QString();
        }
        full = DecodeArgument(current) + u'/' + folder;
        std::free(current);
    }
    QStringList steps;
    for (const QString& step : full.split(u'/', Qt::SkipEmptyParts)) {
        if (step != u".") steps.append(step);
    }
    return u'/' + steps.join(u'/');
}

// Why pages cannot be written into folder by the user who runs the program; empty when they
// can. Asked before anything is split, so that a run never ends with every page unsaved.
QString OutputFolderProblem(const QString& folder) {
    const QByteArray native = EncodeArgument(folder);
    struct stat info;
    if (::stat(native.constData(), &info) != 0) return posix::ErrnoText(errno);
    if (!S_ISDIR(info.st_mode)) return posix::ErrnoText(ENOTDIR);
    // As the user who runs it: access(2) answers for the real user, and knows read-only
    // file systems.
    if (::access(native.constData(), W_OK | X_OK) != 0) return posix::ErrnoText(errno);
    if (HoldsUndecodedBytes(folder)) return QStringLiteral("the name is not valid UTF-8");
    return QString();
}

// Appends the names of a --files-from list ("-": standard input), each ended by a newline or
// by NUL; an empty entry names nothing and is skipped. 0, or the errno of the failed read.
int ReadNameList(const QString& list, bool nul, QStringList& names) {
    const bool standardInput = list == u"-";
    const posix::FileDescriptor file(
        standardInput ? -1 : ::open(EncodeArgument(list).constData(), O_RDONLY | O_CLOEXEC));
    const int fd = standardInput ? STDIN_FILENO : file.get();
    if (fd < 0) return errno;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    for (const QByteArray& entry : bytes.split(nul ? '\0' : '\n')) {
        if (!entry.isEmpty()) names.append(DecodeArgument(entry));
    }
    return 0;
}

}  // namespace

int RunCommandLine(const QStringList& arguments) {
    Channel out(STDOUT_FILENO);
    Channel err(STDERR_FILENO);
    // A reader that goes away is noticed as a failed write, so that a run ends cleanly.
    ::signal(SIGPIPE, SIG_IGN);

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
    const QCommandLineOption filesFromOption(
        QStringLiteral("files-from"),
        QStringLiteral("Also split the files named in LIST, one a line (- for standard input)."),
        QStringLiteral("LIST"));
    const QCommandLineOption nullOption(
        {QStringLiteral("0"), QStringLiteral("null")},
        QStringLiteral("Names in LIST end with NUL, not a newline (find -print0)."));
    const QCommandLineOption dryRunOption(
        {QStringLiteral("n"), QStringLiteral("dry-run")},
        QStringLiteral("List what would be split; split nothing."));
    const QCommandLineOption jobsOption(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Split up to N files side by side (default: one per core)."),
        QStringLiteral("N"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("One JSON object per file and a summary, one a line, for scripts."));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Print only errors."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the name and version."));
    parser.addOptions({outputOption, extensionOption, filesFromOption, nullOption, dryRunOption,
                       jobsOption, jsonOption, quietOption, helpOption, versionOption});
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                 QStringLiteral("Files to split; a folder stands for its tree."),
                                 QStringLiteral("[--] FILE|FOLDER..."));
    if (!parser.parse(arguments)) return UsageError(err, UsageText(parser, arguments));
    if (parser.isSet(helpOption)) {
        out.Write((parser.helpText() + kHelpEpilogue).toUtf8());
        return out.error() == 0 ? kExitAllSplit : OutputFailed(out, err);
    }
    if (parser.isSet(versionOption)) {
        out.Write("folioshear-cli " FOLIOSHEAR_VERSION "\n");
        return out.error() == 0 ? kExitAllSplit : OutputFailed(out, err);
    }
    // A value given twice: the last one counts, as with most tools.
    const auto last = [&parser](const QCommandLineOption& option) {
        const QStringList values = parser.values(option);
        return values.value(values.size() - 1);
    };
    const QString givenOutput = last(outputOption);
    const bool extensionGiven = parser.isSet(extensionOption);
    const QString extension = last(extensionOption);
    const bool dryRun = parser.isSet(dryRunOption);
    ReportOptions options;
    options.quiet = parser.isSet(quietOption);
    options.json = parser.isSet(jsonOption);
    // Only where both are the terminal can the program keep the line apart from the results;
    // a pipe or a file on either side would get it mixed into lines it cannot clear.
    options.progress = !options.quiet && out.IsTerminal() && err.IsTerminal();
    int jobs = 0;
    if (parser.isSet(jobsOption)) {
        bool number = false;
        jobs = parser.value(jobsOption).toInt(&number);
        if (!number || jobs < 1) {
            return UsageError(err, QStringLiteral("--jobs needs a number of 1 or more, not '%1'")
                                       .arg(parser.value(jobsOption)));
        }
    }
    const QStringList lists = parser.values(filesFromOption);
    // The folder command stops at an empty answer; so does the command line.
    if (extensionGiven && extension.isEmpty())
        return UsageError(err, QStringLiteral("--extension needs an extension"));
    if (parser.isSet(nullOption) && lists.isEmpty())
        return UsageError(err, QStringLiteral("--null needs --files-from"));
    if (options.json && dryRun)
        return UsageError(err, QStringLiteral("--json and --dry-run do not go together"));
    QString output;
    if (!dryRun) {
        if (givenOutput.isEmpty())
            return UsageError(err, QStringLiteral("no output folder given (--output DIR)"));
        int error = 0;
        output = FullFolderPath(givenOutput, error);
        const QString problem =
            output.isEmpty() ? posix::ErrnoText(error) : OutputFolderProblem(output);
        if (!problem.isEmpty()) {
            Say(err, givenOutput, problem);
            return kExitCannotStart;
        }
    }
    QStringList items = parser.positionalArguments();
    for (const QString& list : lists) {
        if (const int error = ReadNameList(list, parser.isSet(nullOption), items); error != 0) {
            Say(err, list, posix::ErrnoText(error));
            return kExitCannotStart;
        }
    }
    if (items.isEmpty()) return UsageError(err, QStringLiteral("no files given"));
    if (!dryRun && FindSplitTool().isEmpty()) {
        Say(err, kToolMissingText);
        return kExitCannotStart;
    }

    // From here on an interruption ends the program cleanly; a closed standard output is
    // noticed when a line cannot be written.
    TerminationWatch watch;
    CancelToken scanCancel;
    QObject::connect(&watch, &TerminationWatch::terminationRequested, &scanCancel,
                     &CancelToken::Cancel);

    // A file is taken as given; a folder stands for the files of its tree, as the window
    // gathers them for a drop (every file) or for the folder command (the extension). A
    // name that is not UTF-8 stays in its place in the list and is never opened: the
    // nearest Unicode name would be another file.
    StderrReporter reporter(err);
    const QString pattern = extensionGiven ? PatternForExtension(extension) : kEveryFilePattern;
    QStringList inputs;
    for (const QString& item : std::as_const(items)) {
        if (HoldsUndecodedBytes(item) || !IsFolder(item)) {
            inputs.append(item);
            continue;
        }
        Guard scanGuard(reporter, location::kFolderScan);
        Guard listGuard(reporter, location::kPushButton3);
        inputs +=
            GatherFiles(item, pattern, scanGuard, &listGuard, kListFilesStatement, &scanCancel);
        if (watch.received() != 0) return kExitSignalBase + watch.received();
    }
    QStringList rows;
    for (const QString& input : std::as_const(inputs)) {
        if (!HoldsUndecodedBytes(input)) rows.append(input);
    }
    if (dryRun) {
        QByteArray lines;
        for (const QString& input : std::as_const(inputs)) {
            if (HoldsUndecodedBytes(input)) {
                Say(err, input, kNotUtf8Reason);
                continue;
            }
            lines.append(EncodeArgument(input)).append('\n');
            if (lines.size() >= 65536) {
                out.Write(lines);
                lines.clear();
            }
        }
        out.Write(lines);
        return out.error() == 0 ? kExitAllSplit : OutputFailed(out, err);
    }
    if (inputs.isEmpty()) {
        Say(err, QStringLiteral("no files found in the given folders"));
        return kExitCannotStart;
    }

    if (watch.received() != 0) return kExitSignalBase + watch.received();

    Guard guard(reporter, location::kPushButton2);
    ResultPrinter printer(out, err, inputs, options);
    SplitSummary summary;
    int stoppedBy = 0;
    if (!rows.isEmpty()) {
        const FixedRows rowSource(rows);
        SplitRun run(
            rowSource, [&output] { return output; }, &printer, jobs);
        printer.Follow(&run.summary());
        // An interruption, or a reader that went away, ends the run as closing the window
        // does.
        const auto stop = [&](int signalNumber) {
            if (stoppedBy == 0) stoppedBy = signalNumber;
            run.Abort();
        };
        QObject::connect(&watch, &TerminationWatch::terminationRequested, &run, stop);
        printer.onOutputFailed = [&] { run.Abort(); };
        summary = run.Run(guard);
        printer.onOutputFailed = nullptr;
    }
    if (stoppedBy != 0) {
        printer.ClearProgress();
        return kExitSignalBase + stoppedBy;
    }
    if (out.error() != 0) {
        printer.ClearProgress();
        return OutputFailed(out, err);
    }
    if (summary.couldNotStart) return kExitCannotStart;
    printer.FinishList();
    printer.ClearProgress();

    const int status =
        summary.HasShortfall() || printer.anyRefused() ? kExitSomeWithoutPages : kExitAllSplit;
    if (options.json) {
        out.Write(JsonLine()
                      .Add("type", QStringLiteral("summary"))
                      .Add("files", printer.files())
                      .Add("pages_saved", printer.pagesSaved())
                      .Add("files_short", printer.filesShort())
                      .Add("exit_status", status)
                      .Line());
    }
    if (out.error() != 0) return OutputFailed(out, err);
    return status;
}

}  // namespace folioshear
