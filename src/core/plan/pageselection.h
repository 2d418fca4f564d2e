#pragma once

// Which pages of a file a run takes, and in which order: the page selection's text
// ("1-3,last,odd"), read once for the run and then laid against each file's page count.

#include <QString>
#include <optional>
#include <vector>

namespace folioshear::plan {

// The largest page number a selection names: every page a file lacks is named by its number,
// so a selection's numbers are kept to what a list of them can hold.
inline constexpr int kMaxPageNumber = 1000000;

// One item of a selection. Page numbers are 1-based.
struct SelectionItem {
    enum class Kind {
        Range,  // first to last (a single page: first == last; reversed when first > last)
        From,   // first to the file's last page ("N-")
        Last,   // the file's last page
        Odd,
        Even,
    };
    Kind kind = Kind::Range;
    int first = 0;
    int last = 0;
    QString text;  // as the user wrote it
};

struct PageSelection {
    std::vector<SelectionItem> items;  // none: every page, in order
    bool everyPage() const { return items.empty(); }
    // The most pages the selection can give any file; empty when that depends on the file
    // (an open range, odd or even, or every page).
    std::optional<qint64> boundedSize() const;
};

// Reads a selection: items joined by commas, each N, N-M, N-, -M, last, odd or even. Empty
// text is every page. A malformed item, or two items that name the same page whatever the
// file's page count, is refused: error gets the reason, naming the offending text.
std::optional<PageSelection> ParsePageSelection(const QString& text, QString* error);

// Pages from..to, both included.
struct PageSpan {
    int from = 0;
    int to = 0;
    bool operator==(const PageSpan&) const = default;
};

// A selection laid against a file of pageCount pages.
struct ResolvedPages {
    std::vector<int> pages;         // the pages the file holds, in the order given
    std::vector<PageSpan> missing;  // the pages named that the file lacks, ascending
};

// Linear in the file's page count and the selection's items; a page that only "last" names
// a second time (the last page is also named by number) is taken once, where it first came.
ResolvedPages ResolvePages(const PageSelection& selection, int pageCount);

// "page 12", "pages 11-13", "pages 4, 11-13"; empty for none.
QString WordPages(const std::vector<PageSpan>& spans);
// Sorted, overlapping and touching spans joined.
std::vector<PageSpan> JoinSpans(std::vector<PageSpan> spans);

}  // namespace folioshear::plan
