/*
 * Reads a --pages selection into a list of items (single pages, ranges, open ranges, last, odd,
 * even), refuses any two items that could name the same page, and turns a selection into one
 * file's page list for a given page count. Parsing sees only text, so overlap is judged for every
 * possible file: FirstOverlap sorts each item's span of reachable pages and compares it with the
 * furthest-reaching earlier span of each parity. ResolvePages then walks the items in their typed
 * order, keeps each page once, and gathers the selected pages the file lacks, which JoinSpans
 * merges and WordPages puts into words.
 */
#include "core/plan/pageselection.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace folioshear::plan {
namespace {

// The open end of N-, odd and even, which reach every page however long the file.
constexpr qint64 kEndless = std::numeric_limits<qint64>::max();

// A page number of the selection: digits only, 1 or more, within int's range.
std::optional<int> PageNumber(QStringView text) {
    // At most 10 digits keeps toLongLong within qint64 before the range check; signs, spaces and 0
    // are refused, while leading zeros pass, so "007" is page 7.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > kMaxPageNumber) return std::nullopt;
    return int(value);
}

std::optional<SelectionItem> ParseItem(const QString& text) {
    SelectionItem item;
    // The item's text is kept as typed for error messages that name it.
    item.text = text;
    if (text == u"last") {
        item.kind = SelectionItem::Kind::Last;
        return item;
    }
    if (text == u"odd" || text == u"even") {
        item.kind = text == u"odd" ? SelectionItem::Kind::Odd : SelectionItem::Kind::Even;
        return item;
    }
    // The first '-' splits the item, so "1-2-3" fails because its right side "2-3" is no number.
    const qsizetype dash = text.indexOf(u'-');
    if (dash < 0) {
        const std::optional<int> page = PageNumber(text);
        if (!page) return std::nullopt;
        // A single page is stored with first equal to last.
        item.first = item.last = *page;
        return item;
    }
    const QStringView left = QStringView(text).left(dash);
    const QStringView right = QStringView(text).mid(dash + 1);
    if (left.isEmpty() && right.isEmpty()) return std::nullopt;
    // "N-" runs from N to the end of each file.
    if (right.isEmpty()) {
        const std::optional<int> page = PageNumber(left);
        if (!page) return std::nullopt;
        item.kind = SelectionItem::Kind::From;
        item.first = *page;
        return item;
    }
    // "-M" is 1 to M; "5-2" is kept as typed and later resolves in falling order.
    const std::optional<int> to = PageNumber(right);
    const std::optional<int> from = left.isEmpty() ? std::optional<int>(1) : PageNumber(left);
    if (!from || !to) return std::nullopt;
    item.first = *from;
    item.last = *to;
    return item;
}

// The pages an item can name, as a span of numbers (to endless for open items) and the
// parity they keep (0: any, 1: odd, 2: even). "last" names no fixed page.
struct Reach {
    qint64 from = 0;
    qint64 to = 0;
    int parity = 0;
    std::size_t item = 0;
};

// A range gives its span with the ends in rising order. Last has no reach since its page depends
// on the file, so it never takes part in the span overlap check.
std::optional<Reach> ReachOf(const SelectionItem& item, std::size_t index) {
    switch (item.kind) {
        case SelectionItem::Kind::Range:
            return Reach{std::min(item.first, item.last), std::max(item.first, item.last), 0,
                         index};
        case SelectionItem::Kind::From:
            return Reach{item.first, kEndless, 0, index};
        case SelectionItem::Kind::Odd:
            return Reach{1, kEndless, 1, index};
        case SelectionItem::Kind::Even:
            return Reach{2, kEndless, 2, index};
        case SelectionItem::Kind::Last:
            break;
    }
    return std::nullopt;
}

// Whether from..to holds a number of both parities' kinds.
bool HoldsPage(qint64 from, qint64 to, int parityA, int parityB) {
    // Parity 0 takes any number; if both are set they must agree, and max picks whichever is set.
    // A span of two or more numbers holds one of each parity; a single number must match. Example:
    // 4..4 holds no odd page, so "odd,4" is accepted, while 4..6 holds 5, so "odd,4-6" is refused.
    if (from > to) return false;
    if (parityA != 0 && parityB != 0 && parityA != parityB) return false;
    const int parity = std::max(parityA, parityB);
    if (parity == 0 || to > from) return true;
    return (from % 2 == 1) == (parity == 1);
}

// The first two items that name a page in common for every file long enough to hold it:
// sorted by their first page, each meets the furthest-reaching earlier one of each parity.
std::optional<std::pair<std::size_t, std::size_t>> FirstOverlap(
    const std::vector<SelectionItem>& items) {
    std::vector<Reach> reaches;
    std::optional<std::size_t> lastItem;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // "last" is only compared with another "last"; "last" beside a page number is accepted and
        // resolved once.
        if (items[i].kind == SelectionItem::Kind::Last) {
            if (lastItem) return std::make_pair(*lastItem, i);
            lastItem = i;
        }
        if (const std::optional<Reach> reach = ReachOf(items[i], i)) reaches.push_back(*reach);
    }
    // stable_sort keeps the typed order of items with the same first page.
    std::stable_sort(reaches.begin(), reaches.end(),
                     [](const Reach& a, const Reach& b) { return a.from < b.from; });
    std::optional<Reach> furthest[3];
    for (const Reach& reach : reaches) {
        // Every earlier reach starts at or before this one, so shared pages run from reach.from to
        // the smaller end; the furthest-reaching earlier reach of a parity holds the largest such
        // span, so testing it alone finds any overlap with that parity. Example "odd,4-6": 4..6
        // meets odd's 1..endless and holds 5, giving the pair (0, 1).
        for (int parity = 0; parity < 3; ++parity) {
            const std::optional<Reach>& earlier = furthest[parity];
            if (earlier &&
                HoldsPage(reach.from, std::min(reach.to, earlier->to), reach.parity, parity)) {
                // The pair is in typed order, so the error names the earlier item first.
                return std::make_pair(std::min(earlier->item, reach.item),
                                      std::max(earlier->item, reach.item));
            }
        }
        // Only the reach's own parity slot is updated, keeping the furthest end of each parity.
        std::optional<Reach>& mine = furthest[reach.parity];
        if (!mine || mine->to < reach.to) mine = reach;
    }
    return std::nullopt;
}

}  // namespace

// The number of pages named when every item is closed: "3-1" counts 3 and "last" 1. An empty
// selection (every page), an open range, odd or even gives none.
std::optional<qint64> PageSelection::boundedSize() const {
    if (items.empty()) return std::nullopt;
    qint64 size = 0;
    for (const SelectionItem& item : items) {
        switch (item.kind) {
            case SelectionItem::Kind::Range:
                size += qint64(std::abs(qint64(item.last) - item.first)) + 1;
                break;
            case SelectionItem::Kind::Last:
                size += 1;
                break;
            default:
                return std::nullopt;
        }
    }
    return size;
}

std::optional<PageSelection> ParsePageSelection(const QString& text, QString* error) {
    PageSelection selection;
    // Empty text is the empty selection: every page.
    if (text.isEmpty()) return selection;
    // Items are split on ',' without trimming, so "1,,2", a trailing comma and " 2" are refused.
    const QStringList parts = text.split(u',');
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            if (error) {
                *error = QStringLiteral("invalid page selection '%1': an empty item").arg(text);
            }
            return std::nullopt;
        }
        const std::optional<SelectionItem> item = ParseItem(part);
        if (!item) {
            if (error) {
                *error = QStringLiteral(
                             "invalid page selection '%1': '%2' is not a page (1 to %3), a "
                             "range N-M, N- or -M, last, odd or even")
                             .arg(text, part)
                             .arg(kMaxPageNumber);
            }
            return std::nullopt;
        }
        selection.items.push_back(*item);
    }
    // Overlap is tested after all items are read, and the error names the first pair FirstOverlap
    // finds; two identical items such as "3,3" get the "named twice" wording.
    if (const auto overlap = FirstOverlap(selection.items)) {
        if (error) {
            const QString& a = selection.items[overlap->first].text;
            const QString& b = selection.items[overlap->second].text;
            *error = a == b ? QStringLiteral("invalid page selection '%1': '%2' is named twice")
                                  .arg(text, a)
                            : QStringLiteral(
                                  "invalid page selection '%1': '%2' and '%3' name the same page")
                                  .arg(text, a, b);
        }
        return std::nullopt;
    }
    return selection;
}

ResolvedPages ResolvePages(const PageSelection& selection, int pageCount) {
    ResolvedPages resolved;
    // A negative page count is taken as 0, giving no pages.
    const int count = std::max(pageCount, 0);
    if (selection.everyPage()) {
        resolved.pages.reserve(std::size_t(count));
        for (int page = 1; page <= count; ++page) resolved.pages.push_back(page);
        return resolved;
    }
    // taken is indexed by page number, 1 to count, and take is only called within that range; it
    // skips a page already chosen, so "last" repeating a numbered page gives it once, at its first
    // place.
    std::vector<bool> taken(std::size_t(count) + 1, false);
    const auto take = [&](int page) {
        if (taken[std::size_t(page)]) return;
        taken[std::size_t(page)] = true;
        resolved.pages.push_back(page);
    };
    for (const SelectionItem& item : selection.items) {
        switch (item.kind) {
            case SelectionItem::Kind::Range: {
                const int low = std::min(item.first, item.last);
                const int high = std::max(item.first, item.last);
                // A range typed high to low is walked downward, so "5-2" gives 5, 4, 3, 2.
                if (item.first <= item.last) {
                    for (int page = low; page <= std::min(high, count); ++page) take(page);
                } else {
                    for (int page = std::min(high, count); page >= low; --page) take(page);
                }
                // The part of a range past the file's end is missing: with count 10, "8-12" takes
                // 8, 9, 10 and reports 11-12, while "15-20" reports 15-20 whole.
                if (high > count) resolved.missing.push_back({std::max(low, count + 1), high});
                break;
            }
            case SelectionItem::Kind::From:
                for (int page = item.first; page <= count; ++page) take(page);
                // An open range past the end reports only its first page as missing.
                if (item.first > count) resolved.missing.push_back({item.first, item.first});
                break;
            case SelectionItem::Kind::Last:
                // An empty file has no last page, and nothing is reported missing for it.
                if (count > 0) take(count);
                break;
            case SelectionItem::Kind::Odd:
            case SelectionItem::Kind::Even:
                for (int page = item.kind == SelectionItem::Kind::Odd ? 1 : 2; page <= count;
                     page += 2) {
                    take(page);
                }
                break;
        }
    }
    // Missing spans from several items are merged into one sorted list.
    resolved.missing = JoinSpans(std::move(resolved.missing));
    return resolved;
}

std::vector<PageSpan> JoinSpans(std::vector<PageSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const PageSpan& a, const PageSpan& b) { return a.from < b.from; });
    std::vector<PageSpan> joined;
    for (const PageSpan& span : spans) {
        // Spans that overlap or touch merge; the + 1 is done in qint64 so a span ending at int's
        // maximum cannot overflow. Example: 11-12, 13-15 and 20 give 11-15 and 20.
        if (!joined.empty() && qint64(span.from) <= qint64(joined.back().to) + 1) {
            joined.back().to = std::max(joined.back().to, span.to);
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

QString WordPages(const std::vector<PageSpan>& spans) {
    if (spans.empty()) return QString();
    QStringList words;
    for (const PageSpan& span : spans) {
        words.append(span.from == span.to ? QString::number(span.from)
                                          : QStringLiteral("%1-%2").arg(span.from).arg(span.to));
    }
    // "page" only for one single page; otherwise "pages 3-5" or "pages 2, 9". An empty list gives
    // empty text.
    const bool one = spans.size() == 1 && spans.front().from == spans.front().to;
    return (one ? QStringLiteral("page ") : QStringLiteral("pages ")) +
           words.join(QStringLiteral(", "));
}

}  // namespace folioshear::plan
