#include "cli/cli.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <csignal>
#include <cstdlib>

#include "cli/names.h"
#include "core/cancel.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/platform/posixfs.h"
#include "core/fs/scan.h"
#include "core/run/splitrun.h"
#include "core/run/runfolder.h"
#include "core/platform/termination.h"

namespace folioshear {
namespace {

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

const QString kProgram = QStringLiteral("folioshear-cli");

// Why a name that is not UTF-8 is not split: the program's paths are Unicode, and the nearest
// Unicode name would be another file's.
const QString kNotUtf8Reason = QStringLiteral("names that are not valid UTF-8 are not split");

// The statement of the folder command whose faults are those of a folder's file listing.
constexpr int kListFilesStatement = 124;

// Standard output or standard error, written with write(2): bytes as they are, nothing held
// back between the program and a terminal or a pipe, and the first failure kept.
class Channel {
  public:
    explicit Channel(int fd) : fd_(fd) {}

    bool Write(QByteArrayView bytes) {
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0 && error_ == 0) {
            const ssize_t written = ::write(fd_, data, size_t(left));
            if (written < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            data += written;
            left -= written;
        }
        return error_ == 0;
    }
    bool IsTerminal() const { return ::isatty(fd_) == 1; }
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
};

// "folioshear-cli: TEXT" on a line of its own; names in TEXT keep their bytes.
void Say(Channel& err, const QString& text) {
    err.Write(EncodeArgument(QString(kProgram + QStringLiteral(": ") + text + u'\n')));
}

// "folioshear-cli: PATH: REASON", the form of the GNU tools and of libtiff's own messages.
void Say(Channel& err, const QString& path, const QString& reason) {
    Say(err, path + QStringLiteral(": ") + reason);
}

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

class StderrReporter : public FaultReporter {
  public:
    explicit StderrReporter(Channel& err) : err_(err) {}
    void Report(const QString& description, const QString& location, int statement) override {
        Q_UNUSED(location);
        Q_UNUSED(statement);
        Say(err_, description);
    }

  private:
    Channel& err_;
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

// One JSON object on one line, its keys in the order they are added.
class JsonLine {
  public:
    JsonLine& Add(const char* key, const QString& text) { return Raw(key, JsonString(text)); }
    JsonLine& Add(const char* key, qint64 number) { return Raw(key, QByteArray::number(number)); }
    // null for an empty text: "none".
    JsonLine& AddOrNull(const char* key, const QString& text) {
        return Raw(key, text.isEmpty() ? QByteArray("null") : JsonString(text));
    }
    JsonLine& Add(const char* key, const QStringList& texts) {
        QByteArray array("[");
        for (const QString& text : texts) {
            if (array.size() > 1) array.append(',');
            array.append(JsonString(text));
        }
        return Raw(key, array.append(']'));
    }
    JsonLine& Raw(const char* key, const QByteArray& json) {
        bytes_.append(bytes_.isEmpty() ? "{" : ",").append(JsonString(QString::fromLatin1(key)));
        bytes_.append(':').append(json);
        return *this;
    }
    QByteArray Line() const { return bytes_ + "}\n"; }

  private:
    QByteArray bytes_;
};

struct Options {
    bool quiet = false;
    bool json = false;
    bool progress = false;
};

// Follows the run: for each input, in list order, its line on standard output (or its JSON
// object) and its problems on standard error, and, where both are the terminal, a progress
// line on standard error that is redrawn in place and cleared before each result line.
// Inputs whose names are not UTF-8 never reach the run; they are named in their places.
class ResultPrinter : public SplitObserver {
  public:
    ResultPrinter(Channel& out, Channel& err, const QStringList& inputs, Options options)
        : out_(out), err_(err), inputs_(inputs), options_(options) {}
    ~ResultPrinter() override { ClearProgress(); }

    // The run's summary, read as each file ends for the pages named only there.
    void Follow(const SplitSummary* summary) { summary_ = summary; }
    // Called when standard output would not take a line.
    std::function<void()> onOutputFailed;

    void FileStarted(double, const QString& fileName) override {
        current_ = fileName;
        DrawProgress();
    }
    void FileFinished(const FileOutcome& outcome) override {
        PrintRefused();
        ++next_;  // the run's file: the next input that is UTF-8
        Print(outcome, NewEntries());
    }
    // The inputs after the run's last file, which the run never saw.
    void FinishList() { PrintRefused(); }

    void ClearProgress() {
        if (!drawn_) return;
        err_.Write("\r\x1b[K");
        drawn_ = false;
    }

    int files() const { return done_; }
    int pagesSaved() const { return pages_; }
    int filesShort() const { return short_; }
    bool anyRefused() const { return refused_; }

  private:
    // What the summary gained while a file ended: its pages held back for listed files or
    // kept read-only, its replacing of an earlier file's pages, its tags not kept.
    struct Entries {
        QStringList spared;
        QStringList keptReadOnly;
        QStringList replaced;
        QStringList tags;
    };

    Entries NewEntries() {
        Entries entries;
        if (!summary_) return entries;
        const auto take = [](const QStringList& list, qsizetype& seen) {
            const QStringList added = list.mid(seen);
            seen = list.size();
            return added;
        };
        entries.spared = take(summary_->sparedInputs, seenSpared_);
        entries.keptReadOnly = take(summary_->keptReadOnly, seenKept_);
        entries.replaced = take(summary_->replacedEarlier, seenReplaced_);
        entries.tags = take(summary_->tagsNotKept, seenTags_);
        return entries;
    }

    void PrintRefused() {
        while (next_ < inputs_.size() && HoldsUndecodedBytes(inputs_[next_])) {
            FileOutcome outcome;
            outcome.path = inputs_[next_];
            outcome.withoutPages = true;
            outcome.reason = kNotUtf8Reason;
            refused_ = true;
            ++next_;
            Print(outcome, Entries());
        }
    }

    void Print(const FileOutcome& outcome, const Entries& entries) {
        ++done_;
        pages_ += outcome.saved;
        if (!outcome.reason.isEmpty()) ++short_;
        ClearProgress();
        if (options_.json) {
            out_.Write(JsonFor(outcome, entries));
        } else if (!options_.quiet) {
            out_.Write(EncodeArgument(ResultLine(outcome)));
        }
        PrintProblems(outcome, entries);
        DrawProgress();
        if (out_.error() != 0 && onOutputFailed) onOutputFailed();
    }

    static QString ResultLine(const FileOutcome& outcome) {
        QString line = outcome.path + QStringLiteral(": ");
        if (outcome.saved < outcome.holds) line += QStringLiteral("%1 of ").arg(outcome.saved);
        const int shown = std::max(outcome.saved, outcome.holds);
        line += QString::number(shown) +
                (shown == 1 ? QStringLiteral(" page") : QStringLiteral(" pages"));
        if (outcome.tagsRestored > 0) {
            line += QStringLiteral(", tags restored on %1").arg(outcome.tagsRestored);
        }
        return line + u'\n';
    }

    // Each problem as "folioshear-cli: PATH: reason": the file's own first, then its pages',
    // then what its pages did to an earlier file's, then its tags.
    void PrintProblems(const FileOutcome& outcome, const Entries& entries) {
        // The reason whole (the window cuts it to fit a box), on one line.
        const QString reason = outcome.reason.section(u'\n', 0, 0).trimmed();
        if (outcome.partial) {
            Say(err_, outcome.path,
                QStringLiteral("%1 of %2 pages saved (%3)")
                    .arg(outcome.saved)
                    .arg(outcome.holds)
                    .arg(reason));
        } else if (outcome.withoutPages || outcome.tildeName) {
            Say(err_, outcome.path, reason);
        }
        // "TARGET: the system's reason"
        for (const QString& line : outcome.unsaved) Say(err_, line);
        for (const QString& target : entries.spared) {
            Say(err_, target, QStringLiteral("page not saved, a listed file of that name is kept"));
        }
        for (const QString& target : entries.keptReadOnly) {
            Say(err_, target,
                QStringLiteral("page not written, a read-only file of that name is kept"));
        }
        // "PATH replaced pages of EARLIER[; pages K to N of EARLIER remain beside them ...]"
        const QString replacer = outcome.path + u' ';
        for (const QString& line : entries.replaced) {
            Say(err_, line.startsWith(replacer)
                          ? outcome.path + QStringLiteral(": ") + line.mid(replacer.size())
                          : line);
        }
        // "NAME: tag, tag (on N of its pages)", NAME the file's name without its folder
        const QString name = FileNameOfPath(outcome.path) + QStringLiteral(": ");
        for (const QString& line : entries.tags) {
            Say(err_, outcome.path,
                QStringLiteral("tags not kept: ") +
                    (line.startsWith(name) ? line.mid(name.size()) : line));
        }
    }

    static QByteArray JsonFor(const FileOutcome& outcome, const Entries& entries) {
        QByteArray notSaved("[");
        for (const QString& line : outcome.unsaved) {
            // "TARGET: reason": the system's reason holds no ": ", a page's path may.
            const qsizetype split = line.lastIndexOf(QStringLiteral(": "));
            if (notSaved.size() > 1) notSaved.append(',');
            notSaved.append(JsonLine()
                                .Add("page", line.left(split))
                                .Add("reason", line.mid(split + 2))
                                .Line()
                                .chopped(1));
        }
        notSaved.append(']');
        return JsonLine()
            .Add("type", QStringLiteral("file"))
            .Add("input", outcome.path)
            .Add("pages", outcome.holds)
            .Add("page_files", outcome.pageFiles)
            .Add("held_back", outcome.heldBack)
            .Raw("not_saved", notSaved)
            .Add("kept_read_only", entries.keptReadOnly)
            .AddOrNull("reason", outcome.reason)
            .Add("tags_restored", outcome.tagsRestored)
            .Add("tags_not_kept", outcome.tagsNotKept)
            .AddOrNull("replaced_pages_of", outcome.replacedPagesOf)
            .Line();
    }

    void DrawProgress() {
        if (!options_.progress) return;
        err_.Write(QByteArray("\r\x1b[K") +
                   EncodeArgument(ProgressLine(done_, int(inputs_.size()), pages_, current_,
                                               TerminalColumns())));
        drawn_ = true;
    }

    Channel& out_;
    Channel& err_;
    const QStringList& inputs_;
    Options options_;
    const SplitSummary* summary_ = nullptr;
    qsizetype next_ = 0;  // the input whose result comes next
    qsizetype seenSpared_ = 0;
    qsizetype seenKept_ = 0;
    qsizetype seenReplaced_ = 0;
    qsizetype seenTags_ = 0;
    bool drawn_ = false;
    bool refused_ = false;
    int done_ = 0;
    int pages_ = 0;
    int short_ = 0;
    QString current_;
};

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
    Options options;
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
