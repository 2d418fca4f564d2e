/*
 * Works out, for each input file, which input pages go into which output file and what each file
 * is named. Make checks the options once and keeps the page selection and name pattern. ForFile
 * then resolves the selection against the file's page count and either cuts the pages into
 * fixed-size groups or, when the options look at the pages, hands them to CutAtSeparators, which
 * splits at separator pages found beforehand. Blank pages inside documents are then kept, listed
 * or moved into outputs of their own, named by a separate pattern; every name comes from filling a
 * pattern with one output's facts.
 */
#include "core/plan/outputplan.h"

#include <algorithm>

namespace folioshear::plan {

namespace {

// Names each blank page set aside as its own file in the folder "blank", by its input page.
const QString kSetAsideNames = QStringLiteral("blank/{base}_{page}");

}  // namespace

std::vector<CutDocument> CutAtSeparators(const std::vector<int>& pages,
                                         const std::vector<PageMark>& marks, SeparatorPage placing,
                                         bool duplex, std::vector<SeparatorFound>* separators) {
    // Marks are indexed by page - 1; a page past the end of marks has none and is treated as an
    // ordinary page.
    const auto mark = [&](int page) -> const PageMark* {
        return page >= 1 && size_t(page) <= marks.size() ? &marks[size_t(page) - 1] : nullptr;
    };
    std::vector<CutDocument> documents;
    CutDocument current;       // the document being filled
    bool holdsPage = false;    // current holds a page that is no separator
    bool boundary = false;     // a separator came since the last ordinary page
    std::vector<int> opening;  // separators since the last ordinary page that open the next
    QString opener;            // the latest code among them
    bool afterFront = false;   // the page before was a separator (the front of its sheet)
    for (const int page : pages) {
        const PageMark* m = mark(page);
        // A page that could not be looked at is never a separator, even if it is marked as one.
        const bool checked = m && m->notChecked.isEmpty();
        // With duplex, a checked blank page right after a front separator is that sheet's back.
        // afterFront is false after a back, so only one page goes with each front. Example: page 3
        // a separator, page 4 blank: page 4 is a separator too, and page 5, even if blank, is not.
        const bool back = duplex && afterFront && checked && m->blank && !m->separator;
        const bool separator = checked && (m->separator || back);
        afterFront = separator && !back;
        if (separator) {
            if (separators) separators->push_back({page, m->text, !m->text.isEmpty()});
            // The first separator of a run clears the code left from the last run; later ones keep
            // it, and only a separator with a code replaces it, so a run of "A" then a blank
            // separator still opens with "A".
            if (!boundary) opener.clear();
            boundary = true;
            if (!m->text.isEmpty()) opener = m->text;
            // holdsPage stays true through a run, so every separator of the run closes the
            // document before it; a run before any ordinary page has nothing to close and is in no
            // document.
            if (placing == SeparatorPage::Last && holdsPage) current.pages.push_back(page);
            // Collected separators are only placed when an ordinary page follows, so separators at
            // the very end are in no document.
            if (placing == SeparatorPage::First) opening.push_back(page);
            continue;
        }
        // The first ordinary page after a run ends the current document, if it held a page, and
        // opens the next with the run's code and, for First, the run's separator pages in front.
        // Example, pages 1-5 with page 3 a separator "A": First gives [1,2] and [3,4,5] opened by
        // "A"; Drop gives [1,2] and [4,5].
        if (boundary) {
            if (holdsPage) documents.push_back(std::move(current));
            current = CutDocument{};
            current.opener = opener;
            if (placing == SeparatorPage::First) current.pages = std::move(opening);
            opening.clear();
            holdsPage = false;
            boundary = false;
        }
        current.pages.push_back(page);
        holdsPage = true;
    }
    if (holdsPage) documents.push_back(std::move(current));
    return documents;
}

// Both constant patterns pass ParseNamePattern's checks, so their results are taken without a
// test.
OutputPlan::OutputPlan() {
    pattern_ = *ParseNamePattern(kSinglePageNames, nullptr);
    blankPattern_ = *ParseNamePattern(kSetAsideNames, nullptr);
}

std::optional<OutputPlan> OutputPlan::Make(const DocumentOptions& options, QString* error) {
    // CheckDocumentOptions runs first, so the page selection and name pattern below are taken as
    // parsed without testing them again.
    if (const QString problem = CheckDocumentOptions(options); !problem.isEmpty()) {
        if (error) *error = problem;
        return std::nullopt;
    }
    OutputPlan plan;
    plan.default_ = options.isDefault();
    plan.selection_ = *ParsePageSelection(options.pages, nullptr);
    plan.pagesPerFile_ = options.pagesPerFile;
    plan.options_ = options;
    // An explicit --name wins; otherwise single pages split at every page keep "{base}_{page}",
    // and any grouping or separator split takes "{base}_{first}-{last}".
    const QString pattern = !options.namePattern.isEmpty() ? options.namePattern
                            : options.pagesPerFile == 1 && options.splitAt == SplitAt::Page
                                ? kSinglePageNames
                                : kGroupNames;
    plan.pattern_ = *ParseNamePattern(pattern, nullptr);
    return plan;
}

FilePlan OutputPlan::ForFile(const QString& base, int pageCount) const {
    FilePlan plan;
    ResolvedPages resolved = ResolvePages(selection_, pageCount);
    plan.missing = std::move(resolved.missing);
    const std::size_t size = resolved.pages.size();
    // pagesPerFile_ 0 puts all chosen pages in one file; the max with 1 keeps the step above zero
    // when the selection leaves no page, so the loop ends at once with no outputs. Example: 7
    // pages, 3 a file give pages 1-3, 4-6 and 7, named base_1-3, base_4-6 and base_7-7 with group
    // names.
    const std::size_t step =
        pagesPerFile_ == 0 ? std::max<std::size_t>(size, 1) : std::size_t(pagesPerFile_);
    // Rounds the division up: 7 pages at 3 a file reserve 3 outputs.
    plan.outputs.reserve((size + step - 1) / step);
    for (std::size_t at = 0; at < size; at += step) {
        PlannedOutput output;
        output.pages.assign(resolved.pages.begin() + std::ptrdiff_t(at),
                            resolved.pages.begin() + std::ptrdiff_t(std::min(size, at + step)));
        OutputFacts facts;
        facts.base = base;
        facts.first = output.pages.front();
        facts.last = output.pages.back();
        facts.number = int(plan.outputs.size()) + 1;
        facts.count = pageCount;
        output.name = pattern_.Fill(facts);
        plan.outputs.push_back(std::move(output));
    }
    return plan;
}

}  // namespace folioshear::plan

namespace folioshear::plan {

FilePlan OutputPlan::ForFile(const QString& base, int pageCount,
                             const std::vector<PageMark>& marks) const {
    // Options that look at no page give exactly the plan made without marks.
    if (!options_.looksAtPages()) return ForFile(base, pageCount);
    FilePlan plan;
    ResolvedPages resolved = ResolvePages(selection_, pageCount);
    plan.missing = std::move(resolved.missing);
    const auto mark = [&](int page) -> const PageMark* {
        return page >= 1 && size_t(page) <= marks.size() ? &marks[size_t(page) - 1] : nullptr;
    };
    // Only pages in the selection are reported as not looked at.
    for (const int page : resolved.pages) {
        if (const PageMark* m = mark(page); m && !m->notChecked.isEmpty())
            plan.notChecked.emplace_back(page, m->notChecked);
    }
    std::vector<CutDocument> documents;
    // Splitting at every page never calls CutAtSeparators, so plan.separators stays empty and
    // every checked blank page counts as blank below.
    if (options_.splitAt == SplitAt::Page) {
        const std::size_t size = resolved.pages.size();
        const std::size_t step =
            pagesPerFile_ == 0 ? std::max<std::size_t>(size, 1) : std::size_t(pagesPerFile_);
        for (std::size_t at = 0; at < size; at += step) {
            CutDocument group;
            group.pages.assign(resolved.pages.begin() + std::ptrdiff_t(at),
                               resolved.pages.begin() + std::ptrdiff_t(std::min(size, at + step)));
            documents.push_back(std::move(group));
        }
    } else {
        documents = CutAtSeparators(resolved.pages, marks, options_.separator, options_.duplex,
                                    &plan.separators);
    }
    // Sorted for binary_search. A page met as a separator is never a blank page below, even a
    // blank separator or a sheet's back.
    std::vector<int> separatorPages;
    for (const SeparatorFound& found : plan.separators) separatorPages.push_back(found.page);
    std::sort(separatorPages.begin(), separatorPages.end());
    const auto isSeparator = [&](int page) {
        return std::binary_search(separatorPages.begin(), separatorPages.end(), page);
    };
    const auto isBlank = [&](int page) {
        const PageMark* m = mark(page);
        return m && m->notChecked.isEmpty() && m->blank && !isSeparator(page);
    };
    std::vector<PlannedOutput> setAside;
    for (CutDocument& document : documents) {
        std::vector<int> kept;
        bool holdsPage = false;
        for (const int page : document.pages) {
            // Listed blank pages stay in their document; set-aside ones leave it and each becomes
            // its own output, numbered in a sequence of their own.
            if (isBlank(page) && options_.blankPages != BlankPages::Keep) {
                plan.blankPages.push_back(page);
                if (options_.blankPages == BlankPages::SetAside) {
                    OutputFacts facts;
                    facts.base = base;
                    facts.first = facts.last = page;
                    facts.number = int(setAside.size()) + 1;
                    facts.count = pageCount;
                    setAside.push_back({blankPattern_.Fill(facts), {page}, true});
                    continue;
                }
            }
            kept.push_back(page);
            // Separators do not count as content, so a document left with only separators, such as
            // First-mode openers followed only by blank pages set aside, gives no output, and its
            // separators are in none.
            holdsPage = holdsPage || !isSeparator(page);
        }
        // A document of nothing but blank pages set aside and separators is none.
        if (!holdsPage) continue;
        PlannedOutput output;
        output.pages = std::move(kept);
        OutputFacts facts;
        facts.base = base;
        // kept is not empty here, since holdsPage was only set by a page pushed into it.
        facts.first = output.pages.front();
        facts.last = output.pages.back();
        // Counts only documents that made an output, so numbers stay in a row when one is dropped.
        facts.number = int(plan.outputs.size()) + 1;
        facts.count = pageCount;
        facts.barcode = document.opener;
        output.name = pattern_.Fill(facts);
        plan.outputs.push_back(std::move(output));
    }
    // documents counts the document outputs before the set-aside blanks are appended, so set-aside
    // files always come after them.
    plan.documents = int(plan.outputs.size());
    for (PlannedOutput& output : setAside) plan.outputs.push_back(std::move(output));
    return plan;
}

}  // namespace folioshear::plan
