#pragma once

// What folioshear-cli prints while it runs: the result lines or JSON objects on standard
// output, the problems on standard error and the progress line on the terminal. The options,
// the gathering of inputs and the run itself are cli.cpp's.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/fault.h"
#include "core/run/runreport.h"
#include "core/run/splitrun.h"

namespace folioshear::cli {

// Why a name that is not UTF-8 is not split: the program's paths are Unicode, and the nearest
// Unicode name would be another file's.
inline const QString kNotUtf8Reason =
    QStringLiteral("names that are not valid UTF-8 are not split");

// Why a file inside the output folder is not split: its pages would land beside it, and the
// next run would split those again.
inline const QString kInsideOutputReason = QStringLiteral("inside the output folder, not split");

// Standard output or standard error, written with write(2): bytes as they are, nothing held
// back between the program and a terminal or a pipe, and the first failure kept.
class Channel {
  public:
    explicit Channel(int fd) : fd_(fd) {}

    bool Write(QByteArrayView bytes);
    bool IsTerminal() const;
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
};

// "folioshear-cli: TEXT" on a line of its own; a control character or a byte that is not
// UTF-8 in TEXT is shown as "?" (see Printable): nothing printed can act on a terminal.
void Say(Channel& err, const QString& text);

// "folioshear-cli: PATH: REASON", the form of the GNU tools and of libtiff's own messages;
// PATH quoted as QuotedName quotes it.
void Say(Channel& err, const QString& path, const QString& reason);

// Faults of the folder scan, said on standard error.
class StderrReporter : public FaultReporter {
  public:
    explicit StderrReporter(Channel& err) : err_(err) {}
    void Report(const QString& description, const QString& location, int statement) override;
    // How many faults were said.
    int reported() const { return int(said_.size()); }
    // What was said, in order.
    const QStringList& said() const { return said_; }

  private:
    Channel& err_;
    QStringList said_;
};

// One JSON object on one line, its keys in the order they are added.
class JsonLine {
  public:
    JsonLine& Add(const char* key, const QString& text);
    JsonLine& Add(const char* key, qint64 number);
    // null for an empty text: "none".
    JsonLine& AddOrNull(const char* key, const QString& text);
    JsonLine& Add(const char* key, const QStringList& texts);
    JsonLine& Raw(const char* key, const QByteArray& json);
    QByteArray Line() const { return bytes_ + "}\n"; }

  private:
    QByteArray bytes_;
};

struct ReportOptions {
    bool quiet = false;
    bool json = false;
    bool progress = false;
    // A dry run: standard output gets the name of each input that would give pages, one a
    // line (ended by NUL with nul), instead of its result line; the problems are the run's.
    bool dryRun = false;
    bool nul = false;
    // A dry run with pages chosen, grouped or named: each input's line is followed by a line
    // for each file it would write, "  OUTPUT: pages 1-3" (not with nul).
    bool listOutputs = false;
};

// Follows the run: for each input, in list order, its line on standard output (or its JSON
// object) and its problems on standard error, and, where both are the terminal, a progress
// line on standard error that is redrawn in place and cleared before each result line.
// Inputs refused before the run (refusals holds their reasons, an empty text for every input
// the run gets) never reach it; they are named in their places.
class ResultPrinter : public SplitObserver {
  public:
    ResultPrinter(Channel& out, Channel& err, const QStringList& inputs,
                  const QStringList& refusals, ReportOptions options)
        : out_(out), err_(err), inputs_(inputs), refusals_(refusals), options_(options) {}
    ~ResultPrinter() override { ClearProgress(); }

    // The run's summary, read as each file ends for the pages named only there.
    void Follow(const SplitSummary* summary) { summary_ = summary; }
    // Called when standard output would not take a line.
    std::function<void()> onOutputFailed;

    void FileStarted(double, const QString& fileName) override;
    void FileFinished(const FileOutcome& outcome) override;
    // The inputs after the run's last file, which the run never saw.
    void FinishList() { PrintRefused(); }

    void ClearProgress();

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
        QStringList keptExisting;
        QStringList replaced;
        QStringList tags;
    };

    Entries NewEntries();
    void PrintRefused();
    void Print(const FileOutcome& outcome, const Entries& entries);
    static QString ResultLine(const FileOutcome& outcome);
    void PrintProblems(const FileOutcome& outcome, const Entries& entries);
    QString WithEarlierQuoted(const QString& text) const;
    static QByteArray JsonFor(const FileOutcome& outcome, const Entries& entries);
    void DrawProgress();

    Channel& out_;
    Channel& err_;
    const QStringList& inputs_;
    const QStringList& refusals_;
    ReportOptions options_;
    const SplitSummary* summary_ = nullptr;
    qsizetype next_ = 0;  // the input whose result comes next
    qsizetype seenSpared_ = 0;
    qsizetype seenKept_ = 0;
    qsizetype seenExisting_ = 0;
    qsizetype seenReplaced_ = 0;
    qsizetype seenTags_ = 0;
    bool drawn_ = false;
    bool refused_ = false;
    int done_ = 0;
    int pages_ = 0;
    int short_ = 0;
    QString current_;
};

}  // namespace folioshear::cli
