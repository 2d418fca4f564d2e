#pragma once

// A run's plan of the output files of each input: which input pages each file holds, in
// which order, and its name; made from the document options, read once for the run.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/plan/documentoptions.h"
#include "core/plan/outputnames.h"
#include "core/plan/pageselection.h"

namespace folioshear::plan {

// One output file: its name without ".tiff" (may hold '/' for folders inside the output
// folder) and the input pages it holds, in order.
struct PlannedOutput {
    QString name;
    std::vector<int> pages;
    bool setAside = false;  // a blank page set aside into the folder "blank"
};

// What was found on one input page (when the run looks at the pages).
struct PageMark {
    bool separator = false;  // a separator sheet (its barcode, or a blank page)
    bool blank = false;      // a blank page
    QString text;            // the separator's code; empty for a blank separator
    QString notChecked;      // why the page could not be looked at (never a separator then)
};

// A separator page met in the pages chosen.
struct SeparatorFound {
    int page = 0;
    QString text;          // its code
    bool barcode = false;  // false: a blank page (or a blank back of a separator sheet)
};

struct FilePlan {
    std::vector<PlannedOutput> outputs;
    std::vector<PageSpan> missing;  // pages selected that the input lacks
    // When the run looks at the pages: the separators met, the blank pages inside documents
    // (listed or set aside), the pages not looked at and why, and how many documents.
    std::vector<SeparatorFound> separators;
    std::vector<int> blankPages;
    std::vector<std::pair<int, QString>> notChecked;
    int documents = 0;
};

// A document cut from the pages chosen: its pages in order and the code on the separator
// sheet that opens it (empty for the first document, or after a blank separator).
struct CutDocument {
    std::vector<int> pages;
    QString opener;
};

// Cuts the pages chosen (in order) at their separator pages (marks: index page - 1; a page
// without a mark is an ordinary page). A separator page is in no document (Drop), opens the
// next (First) or closes the one before (Last); with duplex, a blank page right after a
// separator is the back of its sheet and goes with it. Separators in a row, or first or
// last, make no empty document: every document holds a page that is no separator, and a
// separator that has no document to go with is in none. separators gets each separator met.
std::vector<CutDocument> CutAtSeparators(const std::vector<int>& pages,
                                         const std::vector<PageMark>& marks, SeparatorPage placing,
                                         bool duplex, std::vector<SeparatorFound>* separators);

class OutputPlan {
  public:
    // The plan of these options; none when they are not sound (error: the usage error).
    static std::optional<OutputPlan> Make(const DocumentOptions& options, QString* error);
    // Today's plan: every page, one a file, today's names.
    OutputPlan();

    // Today's run exactly.
    bool isDefault() const { return default_; }
    // More than one page may go into an output file.
    bool groups() const { return pagesPerFile_ != 1 || options_.splitAt != SplitAt::Page; }
    // The outputs of an input with this base name (its file name without its extension)
    // and page count.
    FilePlan ForFile(const QString& base, int pageCount) const;
    // The run looks at the pages (separator sheets, blank pages): ForFile with what was
    // found (marks: index page - 1).
    bool looksAtPages() const { return options_.looksAtPages(); }
    const DocumentOptions& options() const { return options_; }
    FilePlan ForFile(const QString& base, int pageCount, const std::vector<PageMark>& marks) const;

  private:
    bool default_ = true;
    PageSelection selection_;
    int pagesPerFile_ = 1;  // 0: all
    NamePattern pattern_;
    NamePattern blankPattern_;
    DocumentOptions options_;
};

}  // namespace folioshear::plan
