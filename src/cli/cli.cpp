#include "cli/cli.h"

#include <QCommandLineParser>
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
    void FileFinished(const QString& path, int pages) override {
        out_ << path << ": " << pages << (pages == 1 ? " page" : " pages") << Qt::endl;
    }

  private:
    QTextStream& out_;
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
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the name and version."));
    parser.addOptions({outputOption, extensionOption, dryRunOption, helpOption, versionOption});
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                 QStringLiteral("Files to split; a folder stands for its tree."),
                                 QStringLiteral("[--] FILE|FOLDER..."));
    if (!parser.parse(arguments)) {
        return CannotStart(err, parser.errorText() + u'\n' + kUsage);
    }
    if (parser.isSet(helpOption)) {
        out << parser.helpText();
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
        files += GatherFiles(item, pattern, scanGuard, &listGuard, kListFilesStatement);
    }
    if (dryRun) {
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
    return summary.withoutPages.isEmpty() && summary.unsavedPages.isEmpty() &&
                   summary.sparedInputs.isEmpty()
               ? kExitAllSplit
               : kExitSomeWithoutPages;
}

}  // namespace folioshear
