#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <utility>

#include "core/paths.h"
#include "core/posixfs.h"
#include "core/runner.h"
#include "core/yield.h"

namespace folioshear {

class Guard;
class RunFolder;

// The list a run reads: the row count once, each row's text when its turn comes.
// Positions count from 1.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual int RowCount() const = 0;
    virtual QString RowText(int position) const = 0;
};

class FixedRows : public RowSource {
  public:
    explicit FixedRows(QStringList rows) : rows_(std::move(rows)) {}
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    QString RowText(int position) const override { return rows_.value(position - 1); }

  private:
    QStringList rows_;
};

// Follows a run: the window moves its bar, the command line prints.
class SplitObserver {
  public:
    virtual ~SplitObserver() = default;
    // percent: rows begun ÷ rows listed × 100.
    virtual void FileStarted(double percent, const QString& fileName) {
        Q_UNUSED(percent);
        Q_UNUSED(fileName);
    }
    virtual void FileFinished(const QString& path, int pages) {
        Q_UNUSED(path);
        Q_UNUSED(pages);
    }
};

struct SplitSummary {
    int files = 0;
    QStringList withoutPages;  // inputs that gave no page, in row order
    QStringList unsavedPages;  // output files that could not be written (not read-only ones)
    QStringList sparedInputs;  // listed inputs a page would have replaced; kept as they are
    bool aborted = false;
};

inline const QString kHelpHint = QStringLiteral(
    "Make sure TIFF files are TIFF files and, for example, not JPG files with a TIFF file "
    "extension.");

// base, "_", page number, ".tiff", inside the folder (a separator added when missing).
QString OutputPathFor(const QString& folder, const QString& base, int page);

// True for a page file the tool writes for this base: base, lower-case letters, ".tif".
bool IsPageFileName(const QString& name, const QString& base);

// "Done.", or "Done." with the inputs that gave no page and the hint, and the pages that
// could not be saved.
QString DoneMessage(const SplitSummary& summary);

// Splits every listed file: stages the tool once, then for each row copies the input into
// the run's private folder, runs the tool on it and moves the pages into the output folder
// as base_1.tiff, base_2.tiff, ... Faults are reported through the guard with the numbers of
// the "Start Splitting" command; the run then goes on.
class SplitRun {
  public:
    SplitRun(const RowSource& rows, std::function<QString()> outputFolder,
             SplitObserver* observer = nullptr);
    ~SplitRun();
    SplitRun(const SplitRun&) = delete;
    SplitRun& operator=(const SplitRun&) = delete;

    SplitSummary Run(Guard& guard);
    // Stops the run at its next step: the tool is stopped and nothing partial stays behind.
    void Abort();
    bool aborted() const { return cancel_.cancelled(); }

  private:
    int SplitOne(Guard& guard, RunFolder* folder, int i, const QString& path,
                 SplitSummary& summary);
    // Remembers which files the list names, so that no page ever replaces one of them.
    void RememberInputs(int rowCount);
    bool IsListedInput(const QString& path) const;

    const RowSource& rows_;
    std::function<QString()> outputFolder_;
    SplitObserver* observer_;
    CancelToken cancel_;
    std::set<posix::FileId> inputs_;  // each listed input
};

}  // namespace folioshear
