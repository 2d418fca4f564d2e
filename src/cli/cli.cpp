#include "cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <unordered_map>

#include "cli/names.h"
#include "cli/report.h"
#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/plan/documentoptions.h"
#include "core/plan/outputplan.h"
#include "core/platform/posixfs.h"
#include "core/platform/termination.h"
#include "core/run/dryrun.h"
#include "core/run/runfolder.h"
#include "core/run/splitrun.h"
#include "core/tiff/pages.h"

namespace folioshear {
namespace {

using cli::Channel;
using cli::JsonLine;
using cli::kInsideOutputReason;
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
    "           was held back for a listed file, met a kept read-only file or, with\n"
    "           --no-clobber, any existing file, a file's pages replaced an earlier file's,\n"
    "           or a file or folder named or found was left out\n"
    "  2        cannot start (options, output folder, no files, no tiffsplit)\n"
    "  3        standard output could not be written\n"
    "  128+N    ended by signal N; 141 when standard output was closed\n"
    "\n"
    "See folioshear-cli(1) for more.\n");

// The program's name in its messages and its help.
const QString kProgramName = QStringLiteral("folioshear-cli");

// --version as GNU programs give it: the name and version, the copyright, the licence and
// that there is no warranty.
const char kVersionText[] = "folioshear-cli " FOLIOSHEAR_VERSION
                            "\n"
                            "Copyright (C) 2026 Quorvane\n"
                            "License MIT: <https://opensource.org/license/mit>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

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

// Long options given by a prefix that only one of them begins with, as getopt takes them:
// each such word in its whole form ("--out=DIR" becomes "--output=DIR"). A value of an option
// that takes one, and every word after "--", stays as it is. A prefix that several options
// begin with is a usage error, in getopt's words; an option no one begins with is left to
// the parser, which names it.
std::optional<QString> ExpandLongOptions(QStringList& arguments,
                                         const QList<QCommandLineOption>& options) {
    QStringList longNames;
    QStringList takesValue;
    QString shortTakesValue;
    for (const QCommandLineOption& option : options) {
        for (const QString& name : option.names()) {
            if (name.size() > 1) {
                longNames.append(name);
                if (!option.valueName().isEmpty()) takesValue.append(name);
            } else if (!option.valueName().isEmpty()) {
                shortTakesValue.append(name);
            }
        }
    }
    bool valueNext = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString& word = arguments[i];
        if (valueNext) {
            valueNext = false;
            continue;
        }
        if (word == u"--") break;
        if (word.startsWith(QStringLiteral("--"))) {
            const qsizetype equals = word.indexOf(u'=');
            const QString given = word.mid(2, equals < 0 ? -1 : equals - 2);
            QString whole = given;
            if (!given.isEmpty() && !longNames.contains(given)) {
                const QStringList matches = longNames.filter(
                    QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(given)));
                if (matches.size() > 1) {
                    QString possibilities;
                    for (const QString& match : matches)
                        possibilities += QStringLiteral(" '--%1'").arg(match);
                    return QStringLiteral("option '--%1' is ambiguous; possibilities:%2")
                        .arg(given, possibilities);
                }
                if (matches.size() == 1) {
                    whole = matches.first();
                    word =
                        QStringLiteral("--") + whole + (equals < 0 ? QString() : word.mid(equals));
                }
            }
            valueNext = equals < 0 && takesValue.contains(whole);
        } else if (word.startsWith(u'-') && word.size() > 1) {
            // Short options run together ("-qo DIR"): the first that takes a value takes the
            // rest of the word, or the next word when it ends the word.
            for (qsizetype j = 1; j < word.size(); ++j) {
                if (shortTakesValue.contains(word[j])) {
                    valueNext = j == word.size() - 1;
                    break;
                }
            }
        }
    }
    return std::nullopt;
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
        const QByteArray current = posix::CurrentFolder();
        if (current.isEmpty()) {
            error = errno;
            return QString();
        }
        full = DecodeArgument(current) + u'/' + folder;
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
    for (QByteArray& entry : bytes.split(nul ? '\0' : '\n')) {
        // A list written on Windows ends its lines with CR LF: the CR is no part of a name.
        if (!nul && entry.endsWith('\r')) entry.chop(1);
        if (!entry.isEmpty()) names.append(DecodeArgument(entry));
    }
    return 0;
}

// Why no working folder can be made in the temporary folder (the system's reason); empty
// when one can. A folder and as many bytes as the run puts there before its first file (its
// copy of the tool, a page for its own files) are made and removed: a full file system may
// still take the folder, and one with a little room may not take the tool.
QString TempProblem(const QString& temp) {
    QByteArray pattern = EncodeArgument(temp) + "/.folioshear-check-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return posix::ErrnoText(errno);
    const QByteArray file = pattern + "/check";
    int error = 0;
    {
        const posix::FileDescriptor fd(
            ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        struct stat tool;
        const QString toolPath = FindSplitTool();
        const qsizetype toolBytes =
            !toolPath.isEmpty() && ::stat(EncodeArgument(toolPath).constData(), &tool) == 0
                ? qsizetype(tool.st_size)
                : 0;
        const QByteArray bytes(toolBytes + 4096, '\0');
        if (!fd.isOpen()) {
            error = errno;
        } else {
            for (qsizetype done = 0; done < bytes.size() && error == 0;) {
                errno = 0;
                const ssize_t written =
                    ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) error = errno == 0 ? ENOSPC : errno;
                done += std::max<ssize_t>(written, 0);
            }
        }
    }
    ::unlink(file.constData());
    ::rmdir(pattern.constData());
    return error == 0 ? QString() : posix::ErrnoText(error);
}

// The run's faults on standard error. The run's private folder is never named: it is gone
// when the user reads the line. A run that cannot make its folder or put the tool into it
// says so as the check before the run does: "TEMP: cannot make a working folder in TEMP:
// the system's reason".
class RunFaultReporter : public FaultReporter {
  public:
    explicit RunFaultReporter(Channel& err) : err_(err) {}
    void Report(const QString& description, const QString& location, int statement) override {
        Q_UNUSED(location);
        constexpr int kMakeRunFolder = 112;
        constexpr int kStageTool = 114;
        if (statement == kMakeRunFolder || statement == kStageTool) {
            Say(err_, TempFolder(),
                QStringLiteral("cannot make a working folder in TEMP: ") +
                    description.section(QStringLiteral(": "), -1));
            return;
        }
        static const QRegularExpression runFolder(QRegularExpression::escape(TempFolder()) +
                                                  QStringLiteral("/+folioshear-[^/]{6}(/[^:]*)?"));
        QString text = description;
        text.replace(runFolder, QStringLiteral("the temporary folder"));
        Say(err_, text);
    }

  private:
    Channel& err_;
};

// What the command line asks for, once its words are read.
struct Request {
    QString givenOutput;
    bool extensionGiven = false;
    QString extension;
    bool dryRun = false;
    bool noClobber = false;
    bool nul = false;
    ReportOptions options;
    int jobs = 0;
    // The pages chosen, grouped and named; today's run unless an option says otherwise.
    plan::DocumentOptions document;
    QStringList lists;
    // The files and folders named, those of the --files-from lists after the arguments.
    QStringList items;
    // The output folder as a full path; empty for a dry run without one.
    QString output;
};

// The options the command line knows, in the order --help lists them.
struct Options {
    const QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The folder for the pages."),
                                    QStringLiteral("DIR")};
    const QCommandLineOption extension{
        {QStringLiteral("e"), QStringLiteral("extension")},
        QStringLiteral("In folders, only files with this extension (* for all)."),
        QStringLiteral("EXT")};
    const QCommandLineOption filesFrom{
        QStringLiteral("files-from"),
        QStringLiteral("Also split the files named in LIST, one a line (- for standard input)."),
        QStringLiteral("LIST")};
    const QCommandLineOption null{
        {QStringLiteral("0"), QStringLiteral("null")},
        QStringLiteral("Names in LIST end with NUL, not a newline (find -print0).")};
    const QCommandLineOption dryRun{{QStringLiteral("n"), QStringLiteral("dry-run")},
                                    QStringLiteral("List what would be split; split nothing.")};
    const QCommandLineOption jobs{
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Split up to N files side by side (default: one per core)."),
        QStringLiteral("N")};
    const QCommandLineOption pages{
        QStringLiteral("pages"),
        QStringLiteral("Only these pages, in this order: N, N-M, N-, -M, last, odd, even, joined "
                       "by commas (M-N with M > N runs backwards)."),
        QStringLiteral("PAGES")};
    const QCommandLineOption pagesPerFile{
        QStringLiteral("pages-per-file"),
        QStringLiteral("Put N consecutive pages into each output file, or all of them (default: "
                       "1)."),
        QStringLiteral("N|all")};
    const QCommandLineOption name{
        QStringLiteral("name"),
        QStringLiteral(
            "Name the output files PATTERN.tiff: {base}, {page}, {first}, {last}, {n}, "
            "{count}, {barcode}, {page:3} for 3 digits, {page:0} for the digits of the page "
            "count, / for folders (default: {base}_{page}, for groups "
            "{base}_{first}-{last})."),
        QStringLiteral("PATTERN")};
    const QCommandLineOption splitAt{
        QStringLiteral("split-at"),
        QStringLiteral("Where a document starts: at every page (or group of --pages-per-file), at "
                       "a separator sheet's barcode, or at a blank page (default: page)."),
        QStringLiteral("page|barcode|blank")};
    const QCommandLineOption barcode{
        QStringLiteral("barcode"),
        QStringLiteral("A separator sheet's code, without case or blanks around (default: "
                       "PATCHT)."),
        QStringLiteral("TEXT")};
    const QCommandLineOption barcodeRegex{
        QStringLiteral("barcode-regex"),
        QStringLiteral("A code that matches RE also makes a separator sheet."),
        QStringLiteral("RE")};
    const QCommandLineOption barcodeFormats{
        QStringLiteral("barcode-formats"),
        QStringLiteral("The codes looked for, joined by commas (default: "
                       "code39,code128,qr,datamatrix)."),
        QStringLiteral("LIST")};
    const QCommandLineOption separator{
        QStringLiteral("separator"),
        QStringLiteral("A separator page is in no document, opens the next or closes the one "
                       "before (default: drop)."),
        QStringLiteral("drop|first|last")};
    const QCommandLineOption duplex{
        QStringLiteral("duplex"),
        QStringLiteral("Sheets scanned on both sides: a blank page after a separator is its "
                       "back.")};
    const QCommandLineOption blankMargin{
        QStringLiteral("blank-margin"),
        QStringLiteral("Leave out MM on each side when looking for ink (default: 15)."),
        QStringLiteral("MM")};
    const QCommandLineOption blankWhite{
        QStringLiteral("blank-white"),
        QStringLiteral("A pixel darker than N of 255 is ink (default: 179)."), QStringLiteral("N")};
    const QCommandLineOption blankInk{
        QStringLiteral("blank-ink"),
        QStringLiteral("A page with less ink than PERCENT is blank (default: 0.15)."),
        QStringLiteral("PERCENT")};
    const QCommandLineOption blankPages{
        QStringLiteral("blank-pages"),
        QStringLiteral("Blank pages inside documents are kept, listed, or set aside into the "
                       "folder blank (default: keep)."),
        QStringLiteral("keep|list|set-aside")};
    const QCommandLineOption noClobber{
        QStringLiteral("no-clobber"),
        QStringLiteral("Never replace an existing file; name each page not written.")};
    const QCommandLineOption json{
        QStringLiteral("json"),
        QStringLiteral("One JSON object per file and a summary, one a line, for scripts.")};
    const QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Print only errors.")};
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help.")};
    const QCommandLineOption version{QStringLiteral("version"),
                                     QStringLiteral("Show the name and version.")};

    QList<QCommandLineOption> All() const {
        return {output,         extension,    filesFrom, null,        dryRun,     jobs,
                pages,          pagesPerFile, name,      splitAt,     barcode,    barcodeRegex,
                barcodeFormats, separator,    duplex,    blankMargin, blankWhite, blankInk,
                blankPages,     noClobber,    json,      quiet,       help,       version};
    }

    void AddTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QStringLiteral(
            "Splits multi-page TIFF files into single pages named base_1.tiff, base_2.tiff, ..."));
        parser.addOptions(All());
        parser.addPositionalArgument(
            QStringLiteral("FILE|FOLDER"),
            QStringLiteral("Files to split; a folder stands for its tree."),
            QStringLiteral("[--] FILE|FOLDER..."));
    }
};

// The options that cannot go together, or lack what they need: a usage error, or nothing.
std::optional<int> CheckRequest(const Request& request, Channel& err) {
    // The folder command stops at an empty answer; so does the command line.
    if (request.extensionGiven && request.extension.isEmpty())
        return UsageError(err, QStringLiteral("--extension needs an extension"));
    if (request.nul && request.lists.isEmpty() && !request.dryRun)
        return UsageError(err, QStringLiteral("--null needs --files-from or --dry-run"));
    if (request.options.json && request.dryRun)
        return UsageError(err, QStringLiteral("--json and --dry-run do not go together"));
    if (!request.dryRun && request.givenOutput.isEmpty())
        return UsageError(err, QStringLiteral("no output folder given (--output DIR)"));
    return std::nullopt;
}

// One of a few words: its index, or none.
std::optional<int> OneOf(const QString& given, std::initializer_list<const char16_t*> words) {
    int index = 0;
    for (const char16_t* word : words) {
        if (given == QStringView(word)) return index;
        ++index;
    }
    return std::nullopt;
}

// Reads the choices of documents at separator sheets and of blank pages into request. The
// exit status of a usage error, or nothing.
template <typename Last>
std::optional<int> ParseDocumentChoices(const QCommandLineParser& parser, const Options& option,
                                        const Last& last, Channel& err, Request& request) {
    plan::DocumentOptions& document = request.document;
    const auto word = [&](const QCommandLineOption& given,
                          std::initializer_list<const char16_t*> words,
                          const QString& list) -> std::optional<int> {
        const std::optional<int> index = OneOf(last(given), words);
        if (!index) {
            UsageError(err, QStringLiteral("--%1 needs one of %2, not '%3'")
                                .arg(given.names().constLast(), list, last(given)));
        }
        return index;
    };
    if (parser.isSet(option.splitAt)) {
        const std::optional<int> at = word(option.splitAt, {u"page", u"barcode", u"blank"},
                                           QStringLiteral("page, barcode, blank"));
        if (!at) return kExitCannotStart;
        document.splitAt = plan::SplitAt(*at);
    }
    if (parser.isSet(option.separator)) {
        const std::optional<int> placing = word(option.separator, {u"drop", u"first", u"last"},
                                                QStringLiteral("drop, first, last"));
        if (!placing) return kExitCannotStart;
        document.separator = plan::SeparatorPage(*placing);
    }
    if (parser.isSet(option.blankPages)) {
        const std::optional<int> blank = word(option.blankPages, {u"keep", u"list", u"set-aside"},
                                              QStringLiteral("keep, list, set-aside"));
        if (!blank) return kExitCannotStart;
        document.blankPages = plan::BlankPages(*blank);
    }
    if (parser.isSet(option.barcode)) document.barcodeText = last(option.barcode);
    if (parser.isSet(option.barcodeRegex)) {
        document.barcodeRegex = last(option.barcodeRegex);
        if (document.barcodeRegex.isEmpty())
            return UsageError(err, QStringLiteral("invalid barcode pattern '': it is empty"));
    }
    if (parser.isSet(option.barcodeFormats)) {
        document.barcodeFormats = last(option.barcodeFormats);
        QString error;
        if (!plan::ParseBarcodeFormats(document.barcodeFormats, &error))
            return UsageError(err, error);
    }
    document.duplex = parser.isSet(option.duplex);
    const auto number = [&](const QCommandLineOption& given, double& into) {
        bool ok = false;
        const double value = last(given).toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < 0) {
            UsageError(err, QStringLiteral("--%1 needs a number of 0 or more, not '%2'")
                                .arg(given.names().constLast(), last(given)));
            return false;
        }
        into = value;
        return true;
    };
    if (parser.isSet(option.blankMargin) && !number(option.blankMargin, document.blankMarginMm))
        return kExitCannotStart;
    if (parser.isSet(option.blankInk) && !number(option.blankInk, document.blankInkPercent))
        return kExitCannotStart;
    if (parser.isSet(option.blankWhite)) {
        bool ok = false;
        document.blankWhite = last(option.blankWhite).toInt(&ok);
        if (!ok || document.blankWhite < 1 || document.blankWhite > 255) {
            return UsageError(err, QStringLiteral("--blank-white needs a number from 1 to 255, "
                                                  "not '%1'")
                                       .arg(last(option.blankWhite)));
        }
    }
    if (document.splitAt != plan::SplitAt::Page && parser.isSet(option.pagesPerFile)) {
        return UsageError(err, QStringLiteral("--split-at %1 and --pages-per-file do not go "
                                              "together")
                                   .arg(last(option.splitAt)));
    }
    return std::nullopt;
}

// Reads the words of the command line into request. The exit status when the program ends
// here: help or the version printed, or a usage error said.
std::optional<int> Parse(const QStringList& arguments, Channel& out, Channel& err,
                         Request& request) {
    QCommandLineParser parser;
    const Options option;
    option.AddTo(parser);
    QStringList words = arguments;
    if (const std::optional<QString> ambiguous = ExpandLongOptions(words, option.All()))
        return UsageError(err, *ambiguous);
    if (!parser.parse(words)) return UsageError(err, UsageText(parser, words));
    if (parser.isSet(option.help)) {
        // The program by the name it is called by in every message, not the path it was
        // started from.
        QString help = parser.helpText();
        const qsizetype usageEnd = help.indexOf(u'\n');
        const QString usageHead = QStringLiteral("Usage: ");
        if (help.startsWith(usageHead) && usageEnd > 0) {
            const qsizetype nameEnd = help.indexOf(QStringLiteral(" ["), usageHead.size());
            if (nameEnd > 0 && nameEnd < usageEnd)
                help.replace(usageHead.size(), nameEnd - usageHead.size(), kProgramName);
        }
        out.Write((help + kHelpEpilogue).toUtf8());
        return out.error() == 0 ? kExitAllSplit : OutputFailed(out, err);
    }
    if (parser.isSet(option.version)) {
        out.Write(kVersionText);
        return out.error() == 0 ? kExitAllSplit : OutputFailed(out, err);
    }
    // A value given twice: the last one counts, as with most tools.
    const auto last = [&parser](const QCommandLineOption& given) {
        const QStringList values = parser.values(given);
        return values.value(values.size() - 1);
    };
    request.givenOutput = last(option.output);
    request.extensionGiven = parser.isSet(option.extension);
    request.extension = last(option.extension);
    request.dryRun = parser.isSet(option.dryRun);
    request.noClobber = parser.isSet(option.noClobber);
    request.nul = parser.isSet(option.null);
    request.options.quiet = parser.isSet(option.quiet);
    request.options.json = parser.isSet(option.json);
    // Only where both are the terminal can the program keep the line apart from the results;
    // a pipe or a file on either side would get it mixed into lines it cannot clear.
    request.options.progress = !request.options.quiet && out.IsTerminal() && err.IsTerminal();
    if (parser.isSet(option.jobs)) {
        bool number = false;
        request.jobs = parser.value(option.jobs).toInt(&number);
        if (!number || request.jobs < 1) {
            return UsageError(err, QStringLiteral("--jobs needs a number of 1 or more, not '%1'")
                                       .arg(parser.value(option.jobs)));
        }
    }
    if (parser.isSet(option.pages)) {
        request.document.pages = last(option.pages);
        // An empty selection names no page; every page is the option left out.
        if (request.document.pages.isEmpty())
            return UsageError(err, QStringLiteral("invalid page selection '': an empty item"));
    }
    if (parser.isSet(option.pagesPerFile)) {
        const QString given = last(option.pagesPerFile);
        bool number = false;
        const int perFile = given.toInt(&number);
        if (given == u"all") {
            request.document.pagesPerFile = 0;
        } else if (number && perFile >= 1 && !given.startsWith(u'+')) {
            request.document.pagesPerFile = perFile;
        } else {
            return UsageError(
                err, QStringLiteral("--pages-per-file needs a number of 1 or more or 'all', not "
                                    "'%1'")
                         .arg(given));
        }
    }
    if (parser.isSet(option.name)) {
        request.document.namePattern = last(option.name);
        if (request.document.namePattern.isEmpty())
            return UsageError(err, QStringLiteral("invalid name pattern '': it is empty"));
    }
    if (const std::optional<int> refused = ParseDocumentChoices(parser, option, last, err, request))
        return refused;
    if (const QString problem = plan::CheckDocumentOptions(request.document); !problem.isEmpty())
        return UsageError(err, problem);
    request.lists = parser.values(option.filesFrom);
    request.items = parser.positionalArguments();
    return CheckRequest(request, err);
}

// What must hold before anything is split: an output folder the pages can go into, the
// --files-from lists read, something to split, the tool, and room for a working folder. The
// exit status when something does not.
std::optional<int> Preflight(Request& request, Channel& err) {
    // A dry run with an output folder checks what the run would check before it starts.
    const bool checkStart = !request.dryRun || !request.givenOutput.isEmpty();
    if (checkStart) {
        int error = 0;
        request.output = FullFolderPath(request.givenOutput, error);
        const QString problem = request.output.isEmpty() ? posix::ErrnoText(error)
                                                         : OutputFolderProblem(request.output);
        if (!problem.isEmpty()) {
            Say(err, request.givenOutput, problem);
            return kExitCannotStart;
        }
    }
    for (const QString& list : std::as_const(request.lists)) {
        if (const int error = ReadNameList(list, request.nul, request.items); error != 0) {
            Say(err, list, posix::ErrnoText(error));
            return kExitCannotStart;
        }
    }
    if (request.items.isEmpty()) return UsageError(err, QStringLiteral("no files given"));
    if (checkStart && FindSplitTool().isEmpty()) {
        Say(err, kToolMissingText);
        return kExitCannotStart;
    }
    if (checkStart) {
        if (const QString problem = TempProblem(TempFolder()); !problem.isEmpty()) {
            Say(err, TempFolder(),
                QStringLiteral("cannot make a working folder in TEMP: ") + problem);
            return kExitCannotStart;
        }
    }
    return std::nullopt;
}

// The files to split, in the order named, each with the reason it is refused (empty when it
// is not).
struct Gathered {
    QStringList inputs;
    QStringList refusals;
    // A file or folder named or found was left out, and said so.
    bool anyLeftOut = false;
    // What was left out, each with its reason in the words standard error says it in.
    QList<std::pair<QString, QString>> leftOut;

    QStringList Rows() const {
        QStringList rows;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            if (refusals[i].isEmpty()) rows.append(inputs[i]);
        }
        return rows;
    }
};

// A file is taken as given; a folder stands for the files of its tree, as the window gathers
// them for a drop (every file) or for the folder command (the extension). What a folder's
// gathering leaves out for another reason than those rules is named, and the output folder is
// never entered: its pages would be split again at the next run. The exit status when a
// signal ends the gathering.
std::optional<int> GatherInputs(const Request& request, const TerminationWatch& watch,
                                const CancelToken& scanCancel, Channel& err, Gathered& gathered) {
    StderrReporter reporter(err);
    const QString pattern =
        request.extensionGiven ? PatternForExtension(request.extension) : kEveryFilePattern;
    const std::optional<posix::FileId> outputId =
        request.output.isEmpty() ? std::nullopt : posix::FileIdOf(request.output);
    for (const QString& item : std::as_const(request.items)) {
        if (HoldsUndecodedBytes(item) || !IsFolder(item)) {
            gathered.inputs.append(item);
            continue;
        }
        Guard scanGuard(reporter, location::kFolderScan);
        Guard listGuard(reporter, location::kPushButton3);
        const qsizetype faultsBefore = reporter.said().size();
        GatherReport report;
        report.notEntered = outputId;
        gathered.inputs += GatherFiles(item, pattern, scanGuard, &listGuard, kListFilesStatement,
                                       &scanCancel, &report);
        if (watch.received() != 0) return kExitSignalBase + watch.received();
        for (const LeftOut& entry : std::as_const(report.leftOut)) {
            const QString path = DecodeArgument(entry.path);
            // A reason that names the entry (a folder that could not be listed) names it as
            // the line's head does.
            QString reason = entry.reason;
            reason.replace(path, QuotedName(path));
            Say(err, path, reason);
            gathered.leftOut.append({path, reason});
        }
        gathered.anyLeftOut = gathered.anyLeftOut || !report.leftOut.isEmpty();
        if (report.metNotEntered) {
            const QString reason = QStringLiteral("holds the output folder %1, which is not read")
                                       .arg(QuotedName(request.givenOutput));
            Say(err, item, reason);
            gathered.leftOut.append({item, reason});
        }
        // A fault of the scan names its folder in its own words.
        for (qsizetype i = faultsBefore; i < reporter.said().size(); ++i)
            gathered.leftOut.append({item, reporter.said()[i]});
    }
    gathered.anyLeftOut = gathered.anyLeftOut || reporter.reported() > 0;
    return std::nullopt;
}

// Each file once, however it was named; and never a file of the output folder. A name that
// is not UTF-8 stays in its place in the list and is never opened: the nearest Unicode name
// would be another file.
void SortOutInputs(const QString& output, Channel& err, Gathered& gathered) {
    const QByteArray outputReal =
        output.isEmpty() ? QByteArray() : posix::RealPath(EncodeArgument(output));
    QStringList& refusals = gathered.refusals;
    refusals.reserve(gathered.inputs.size());
    std::unordered_map<posix::FileId, QString, posix::FileIdHash> seen;
    QStringList kept;
    kept.reserve(gathered.inputs.size());
    for (const QString& input : std::as_const(gathered.inputs)) {
        if (HoldsUndecodedBytes(input)) {
            kept.append(input);
            refusals.append(kNotUtf8Reason);
            continue;
        }
        const QByteArray native = EncodeArgument(input);
        struct stat info;
        if (::stat(native.constData(), &info) == 0) {
            const posix::FileId id{quint64(info.st_dev), quint64(info.st_ino)};
            const auto earlier = seen.find(id);
            if (earlier != seen.end()) {
                Say(err, input,
                    earlier->second == input ? QStringLiteral("named more than once, split once")
                                             : QStringLiteral("the same file as %1, split once")
                                                   .arg(QuotedName(earlier->second)));
                continue;
            }
            seen.emplace(id, input);
            if (!outputReal.isEmpty() && S_ISREG(info.st_mode)) {
                const QByteArray real = posix::RealPath(native);
                if (real.startsWith(outputReal + '/')) {
                    kept.append(input);
                    refusals.append(kInsideOutputReason);
                    continue;
                }
            }
        }
        kept.append(input);
        refusals.append(QString());
    }
    gathered.inputs = std::move(kept);
}

// The run's verdicts without cutting, through the run's own report: each input the run would
// cut on standard output, one a line, its name quoted as on a terminal (or as it is, ended by
// NUL, with --null); every problem the run would name, in its words, on standard error; and
// the run's exit status.
int RunDry(const Request& request, const Gathered& gathered, TerminationWatch& watch,
           const CancelToken& cancel, Channel& out, Channel& err) {
    ReportOptions options = request.options;
    options.progress = false;
    options.dryRun = true;
    options.nul = request.nul;
    options.listOutputs = !request.document.isDefault();
    ResultPrinter printer(out, err, gathered.inputs, gathered.refusals, options);
    // An interruption ends it as it ends a run: the file in hand is not told.
    DryRun dry(request.output, request.noClobber, &printer, &cancel, Yielder());
    dry.SetPlan(*plan::OutputPlan::Make(request.document, nullptr));
    printer.Follow(&dry.summary());
    dry.Run(gathered.Rows());
    if (const int signalNumber = watch.Take(); signalNumber != 0)
        return kExitSignalBase + signalNumber;
    printer.FinishList();
    if (out.error() != 0) return OutputFailed(out, err);
    return dry.summary().HasShortfall() || printer.anyRefused() || gathered.anyLeftOut
               ? kExitSomeWithoutPages
               : kExitAllSplit;
}

// With --json, an object for each file or folder the gathering left out, before the files'.
void PrintLeftOut(const Gathered& gathered, Channel& out) {
    for (const auto& [path, reason] : gathered.leftOut) {
        out.Write(JsonLine()
                      .Add("type", QStringLiteral("left_out"))
                      .Add("path", path)
                      .Add("reason", reason)
                      .Line());
    }
}

// The exit status of a run that went to its end, and with --json the summary line.
int Summarise(const SplitSummary& summary, ResultPrinter& printer, const Gathered& gathered,
              bool json, Channel& out, Channel& err) {
    const bool anyLeftOut = gathered.anyLeftOut;
    printer.FinishList();
    printer.ClearProgress();

    const int status = summary.HasShortfall() || printer.anyRefused() || anyLeftOut
                           ? kExitSomeWithoutPages
                           : kExitAllSplit;
    if (json) {
        out.Write(JsonLine()
                      .Add("type", QStringLiteral("summary"))
                      .Add("files", printer.files())
                      .Add("pages_saved", printer.pagesSaved())
                      .Add("files_short", printer.filesShort())
                      .Add("left_out", qint64(gathered.leftOut.size()))
                      .Add("exit_status", status)
                      .Line());
    }
    if (out.error() != 0) return OutputFailed(out, err);
    return status;
}

// Splits the files, each line said as its file ends, and answers the exit status.
int RunSplit(const Request& request, const Gathered& gathered, TerminationWatch& watch,
             Channel& out, Channel& err) {
    RunFaultReporter runReporter(err);
    Guard guard(runReporter, location::kPushButton2);
    ResultPrinter printer(out, err, gathered.inputs, gathered.refusals, request.options);
    SplitSummary summary;
    int stoppedBy = 0;
    if (const QStringList rows = gathered.Rows(); !rows.isEmpty()) {
        const FixedRows rowSource(rows);
        const QString& output = request.output;
        SplitRun run(
            rowSource, [&output] { return output; }, &printer, request.jobs);
        printer.Follow(&run.summary());
        run.SetNoClobber(request.noClobber);
        run.SetDocumentOptions(request.document);
        // An interruption, or a reader that went away, ends the run as closing the window
        // does.
        const auto stop = [&](int signalNumber) {
            if (stoppedBy == 0) stoppedBy = signalNumber;
            run.Abort();
        };
        QObject::connect(&watch, &TerminationWatch::terminationRequested, &run, stop);
        printer.onOutputFailed = [&] { run.Abort(); };
        summary = run.Run(guard);
        // A signal that came as the run's last page landed is no less a stop.
        watch.Take();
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
    return Summarise(summary, printer, gathered, request.options.json, out, err);
}

}  // namespace

int RunCommandLine(const QStringList& arguments) {
    Channel out(STDOUT_FILENO);
    Channel err(STDERR_FILENO);
    // A reader that goes away is noticed as a failed write, so that a run ends cleanly.
    ::signal(SIGPIPE, SIG_IGN);

    Request request;
    if (const std::optional<int> status = Parse(arguments, out, err, request)) return *status;
    if (const std::optional<int> status = Preflight(request, err)) return *status;

    // From here on an interruption ends the program cleanly; a closed standard output is
    // noticed when a line cannot be written.
    // A signal ignored when the program started (nohup, a background job) stays ignored.
    TerminationWatch watch(TerminationWatch::Ignored::Keep);
    CancelToken scanCancel;
    QObject::connect(&watch, &TerminationWatch::terminationRequested, &scanCancel,
                     &CancelToken::Cancel);

    Gathered gathered;
    if (const std::optional<int> status = GatherInputs(request, watch, scanCancel, err, gathered)) {
        return *status;
    }
    SortOutInputs(request.output, err, gathered);
    if (gathered.inputs.isEmpty()) {
        Say(err, QStringLiteral("no files found in the given folders"));
        return kExitCannotStart;
    }
    if (request.dryRun) return RunDry(request, gathered, watch, scanCancel, out, err);
    if (request.options.json) {
        PrintLeftOut(gathered, out);
        if (out.error() != 0) return OutputFailed(out, err);
    }
    if (watch.received() != 0) return kExitSignalBase + watch.received();
    return RunSplit(request, gathered, watch, out, err);
}

}  // namespace folioshear
