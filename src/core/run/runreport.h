#pragma once

// What a split run reports: one outcome per file, and the summary that the window's final
// message and the command line's report are made of.

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

#include "core/fs/placefile.h"
#include "core/plan/outputplan.h"
#include "core/tiff/tagpolicy.h"

namespace folioshear {

// Pages the program copied whole itself, because the splitting tool could not cut them, and
// why in a few words.
struct CopiedPages {
    QList<int> pages;  // ascending
    QString reason;
    bool operator==(const CopiedPages&) const = default;
};

// Pages of a file that are not in the output folder, and their own reason: a damage libtiff
// or the tool met on them (damaged), or a bound or a failure of the program's copy.
struct MissingPages {
    QList<int> pages;  // ascending
    QString reason;
    bool damaged = false;
    bool operator==(const MissingPages&) const = default;
};

// "page 3 is damaged: REASON", "pages 4 to 9: REASON", a clause for each group joined by "; ";
// empty when no page is missing.
QString MissingPagesText(const QList<MissingPages>& missing);

// Puts page into the group of missing with the same reason and damage, or a new one. A page
// is named once.
void AddMissingPage(QList<MissingPages>& missing, int page, const QString& reason, bool damaged);

// Names every page from 1 to holds that is neither in saved nor in missing yet with reason
// (damaged as given), so that the pages saved and the pages missing make the file's count;
// then orders the groups by their first page, each group's pages ascending.
void CompleteMissingPages(QList<MissingPages>& missing, const QList<int>& saved, int holds,
                          const QString& reason, bool damaged = false);

// Why a page is not in the output folder though the file gave it, in the same words wherever
// the page is named (standard error, JSON, the window).
inline const QString kSparedPageReason =
    QStringLiteral("page not saved, a listed file of that name is kept");
inline const QString kKeptReadOnlyPageReason =
    QStringLiteral("page not written, a read-only file of that name is kept");
inline const QString kKeptExistingPageReason =
    QStringLiteral("page not written, a file of that name exists");

// One file the run wrote for an input: its full path, and the input pages it holds in order.
struct OutputFile {
    QString path;
    QList<int> pages;
    bool operator==(const OutputFile&) const = default;
};

// What one listed file gave.
struct FileOutcome {
    QString path;
    // Pages now in the output folder, written by this run.
    int saved = 0;
    // Pages the file holds, counted with libtiff; 0 when it is no TIFF file.
    int holds = 0;
    // Pages whose tags were put back after the tool had dropped them.
    int tagsRestored = 0;
    // Fewer pages saved than the file holds, the tool reported an error, or a page was held
    // back: the file was split only in part.
    bool partial = false;
    // Why, in a few words: the tool's first error line, or the run's own reason; for a file
    // that gave no page, why not (missing, unreadable, not a TIFF file, damaged).
    QString reason;
    // The file gave no page to the output folder.
    bool withoutPages = false;
    // Its pages were found and, its name beginning with "~", deliberately not saved.
    bool tildeName = false;
    // Every page file this run wrote for the file, full paths in page order.
    QStringList pageFiles;
    // The same files with the input pages each holds, in the order they were written.
    QList<OutputFile> outputs;
    // The pages the run was to give of the file: those chosen that it holds, and those
    // chosen that it lacks; -1: every page it holds.
    int wanted = -1;
    int Wanted() const { return wanted < 0 ? holds : wanted; }
    // Pages held back: damaged, or kept from replacing a listed file.
    int heldBack = 0;
    // Every page the file holds that is not in the output folder, each with its own reason:
    // the pages saved and these make the file's count.
    QList<MissingPages> missing;
    // Pages the output folder could not take, each with the system's reason.
    QStringList unsaved;
    // Tags that could not be put back on its pages.
    QStringList tagsNotKept;
    // The same as data, every one (a note that is no tag is marked as one, its words the
    // reason).
    QList<tiff::TagNotKept> tags;
    // The earlier file of the list whose pages these replaced; empty when none.
    QString replacedPagesOf;
    // Its pages that landed as the program's own whole copies, by reason: a note, not a
    // shortfall.
    QList<CopiedPages> copiedWhole;
    // When the run looked at the pages (separator sheets, blank pages): what it found. Every
    // separator page (in no document, or opening or closing one), the blank pages inside
    // documents it listed or set aside, the pages it could not look at with the reason, and
    // how many documents the file gave.
    bool looked = false;
    std::vector<plan::SeparatorFound> separators;
    std::vector<int> blankPages;
    bool blankSetAside = false;
    std::vector<std::pair<int, QString>> notChecked;
    int documents = 0;
};

// "separators on pages 3 and 7; blank pages 5 set aside; page 9 not looked at: REASON; 2
// documents", the words of what the run found on the file's pages; empty when it looked at
// none.
QString FindingsNote(const FileOutcome& outcome);

// "pages 1 to 3 and 5 copied whole by the program: REASON", a clause for each reason joined by
// "; "; empty when the program copied none.
QString CopiedWholeNote(const QList<CopiedPages>& copied);

struct SplitSummary {
    int files = 0;
    QStringList withoutPages;     // "path (reason)" of inputs that gave no page, in row order
    QStringList tildeNames;       // inputs whose pages were not saved for their "~" name
    QStringList unsavedPages;     // "path (reason)" of pages the output folder did not take
    QStringList sparedInputs;     // listed inputs a page would have replaced; kept as they are
    QStringList keptReadOnly;     // read-only files of a page's name, kept unchanged
    QStringList keptExisting;     // files of a page's name kept when nothing may be replaced
    QStringList splitInPart;      // "path: K of N pages saved (reason)", in row order
    QStringList replacedEarlier;  // files whose pages replaced an earlier file's
    QStringList tagsNotKept;      // "name: page P: tag, tag", tags that could not be put back
    // "path: pages 1 to 3 copied whole by the program: REASON", notes on files some of whose
    // pages the program wrote itself; no shortfall
    QStringList copiedWhole;
    bool aborted = false;
    // The run could not begin (no working folder, no tool): nothing was split.
    bool couldNotStart = false;

    // Anything a script must know about: every case but a plain success.
    bool HasShortfall() const {
        return !withoutPages.isEmpty() || !tildeNames.isEmpty() || !unsavedPages.isEmpty() ||
               !sparedInputs.isEmpty() || !keptReadOnly.isEmpty() || !splitInPart.isEmpty() ||
               !replacedEarlier.isEmpty() || !keptExisting.isEmpty();
    }
};

// Why a file whose pages were landing when the run was stopped holds fewer of them.
inline const QString kInterruptedReason = QStringLiteral("the run was interrupted");
// The file the tool read changed before every page of it had landed: no page read after the
// change lands.
inline const QString kChangedReason = QStringLiteral("changed while it was being split");

inline const QString kTildeReason = QStringLiteral("names beginning with ~ are not saved");

inline const QString kHelpHint = QStringLiteral(
    "Make sure TIFF files are TIFF files and, for example, not JPG files with a TIFF file "
    "extension.");

// The line that names a file split only in part: its path, K of N pages saved, and the
// reason on one line, whole.
QString SplitInPartLine(const FileOutcome& outcome);

// What is known of one file once its pages have been walked; the facts the verdict on the
// file is made of.
struct FileFacts {
    bool tildeName = false;        // its pages were found and skipped for a "~" name
    int holds = 0;                 // pages the file holds
    int saved = 0;                 // pages now in the output folder
    int keptReadOnly = 0;          // pages whose read-only namesake was kept
    bool countIncomplete = false;  // the count could not finish (memory)
    QString countError;            // libtiff's first error while counting
    QString toolError;             // the tool's first error line, or the run's word for it
    int toolStatus = 0;            // the tool's exit status; -1 when it did not end by itself
    QString firstHeldBack;         // why the first page held back was
    int unsaved = 0;               // pages the output folder did not take
    QString firstUnsaved;          // why the first of those was not taken
    int copiedWhole = 0;           // pages the program copied whole where the tool could not
    // The tool stopped before the file's last page, and the program made a whole copy of every
    // page after it (placed or not): the tool's error explains no missing page.
    bool restCopiedWhole = false;
    bool inputChanged = false;  // the file changed before every page of it had landed
    // The first page not delivered that the input itself holds damaged (its directory cannot
    // be read, or its image data lies beyond the file's end), worded by DamagedPageReason;
    // empty when none.
    QString damagedPage;
    // The pages chosen that the file lacks, in words ("pages 11-12 are past its 10 pages");
    // empty when none.
    QString lacking;
    // Every page chosen is a separator sheet: the file gives no document, and that is no
    // shortfall.
    bool onlySeparators = false;
};

// "page N is damaged: PROBLEM": the one wording of a page the input holds damaged, whether
// the run met it or the dry run foresaw it.
QString DamagedPageReason(int page, const QString& problem);
// A page the program could not copy whole, for the copy's error; the run and the dry run alike.
QString NotCopiedReason(const QString& error);

enum class FileVerdict {
    Whole,         // every page the file holds is in the output folder (or kept read-only)
    InPart,        // fewer: the reason says why
    WithoutPages,  // none: the caller names why (the file system knows: missing, no TIFF)
    TildeName,     // its pages were kept back on purpose
};

struct Judgement {
    FileVerdict verdict = FileVerdict::Whole;
    QString reason;
};

// The verdict on one file, and the one reason that explains a shortfall, in this order of
// precedence: a "~" name; no page at all; the file changed while it was being split, when
// pages are missing; a count that could not finish; a page the input holds damaged, when
// pages are missing; the tool's own error (only when it ended badly or gave fewer pages: an
// error line of a tool that gave every page is no shortfall, and neither is one whose pages
// the program copied whole, every page saved); a page held back; pages the output folder did
// not take; more pages than the tool can name, when nothing else is known; fewer pages from
// the tool; pages chosen that the file lacks.
Judgement JudgeFile(const FileFacts& facts);

// What one page's placing under target (its page number page) means for its file, in the
// run and in the dry run alike: a page placed counts as saved and is listed among the file's
// page files; a kept or spared namesake, or a failure (why: the system's reason), goes into
// the facts, the summary and the file's missing pages. A read-only namesake and one kept by
// the rule that nothing is replaced are told alike: the page is missing, and the file's
// reason names the first such page. listUnsaved: false when a failure is not to be named (the run
// was stopped meanwhile).
void NotePagePlacement(PlaceOutcome placed, int page, const QString& target, const QString& why,
                       bool listUnsaved, FileOutcome& outcome, FileFacts& facts,
                       SplitSummary& summary);

// What the verdict on one file means for its outcome and the run's summary, in the run and in
// the dry run alike: reason is the judgement's reason, or for a file without pages why it
// gave none. The outcome's path names the file.
void NoteVerdict(FileVerdict verdict, const QString& reason, FileOutcome& outcome,
                 SplitSummary& summary);

// Pages from a map's key to last, whose names one file's pages hold.
struct PageOwnerRun {
    int last = 0;
    QString owner;
};

// The run's summary, filled file by file, with the notes on files whose pages replaced an
// earlier file's of the same base name in the same folder.
class RunReport {
  public:
    SplitSummary& summary() { return summary_; }
    const SplitSummary& summary() const { return summary_; }
    // Notes a file whose pages landed in outputFolder under base; sets replacedPagesOf.
    void NoteSameBase(FileOutcome& outcome, const QString& outputFolder, const QString& base);
    // The same for a run whose outputs are named by a pattern: a file whose outputs took the
    // names of an earlier file's outputs (the same paths); sets replacedPagesOf.
    void NoteSameNames(FileOutcome& outcome);

  private:
    SplitSummary summary_;
    // Per output folder and base: which file's page holds each page number's name, by runs
    // of consecutive pages (a file of a million pages is one run, not a million entries).
    std::map<std::pair<QString, QString>, std::map<int, PageOwnerRun>> delivered_;
    // Per output path: the file whose output holds that name.
    std::map<QString, QString> deliveredPaths_;
};

// A reason on one line, whole: its first line, without blanks around it.
QString ReasonLine(const QString& text);

// A file's reason as every front end words it, beside the file's own name: libtiff names the
// file it read ("FUNCTION: PATH: text", a long PATH cut to libtiff's length), and that name
// goes, since the line names the file already; then on one line, whole.
QString FileReasonText(const QString& path, const QString& text);

// "Done.", or "Done." followed by a section for each kind of shortfall: the files split only
// in part, the files whose pages replaced an earlier file's, the pages held back for listed
// files, the read-only files kept in place of a page, the pages that could not be saved, the
// tags that could not be kept, the files whose "~" name kept their pages from being saved, and
// the inputs that gave no page with the hint; and, last, a section of notes on the pages the
// program copied whole itself.
QString DoneMessage(const SplitSummary& summary);

}  // namespace folioshear
