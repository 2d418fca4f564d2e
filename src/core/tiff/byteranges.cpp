/*
 * Keeps byte ranges in a vector sorted by start, so that each question is a binary search. Add
 * appends cheaply and leaves the set unordered until Seal or Merge sorts it. Index then records
 * whether the ranges lie apart and, if not, a running furthest end (the reach), so that a lookup
 * also sees earlier ranges that end later. AddApart inserts in place and keeps the set apart.
 */
#include "core/tiff/byteranges.h"

#include <QtGlobal>
#include <algorithm>

namespace folioshear::tiff {

namespace {

// Orders by start, then by end, so that of two ranges with one start the shorter comes first.
bool InOrder(const ByteRanges::Range& a, const ByteRanges::Range& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
}

}  // namespace

void ByteRanges::Add(uint64_t from, uint64_t to) {
    Q_ASSERT(from <= to);
    // Only the last range is compared: adding [10,20), [30,40), [10,20) keeps three until Merge.
    if (!ranges_.empty() && ranges_.back() == Range{from, to}) return;
    ranges_.push_back({from, to});
    ordered_ = false;
}

void ByteRanges::Seal() {
    std::sort(ranges_.begin(), ranges_.end(), InOrder);
    Index();
}

void ByteRanges::Merge() {
    std::sort(ranges_.begin(), ranges_.end(), InOrder);
    size_t kept = 0;
    for (const Range& r : ranges_) {
        // `<=` joins touching ranges too: [0,5) and [5,9) become [0,9).
        if (kept > 0 && r.from <= ranges_[kept - 1].to) {
            ranges_[kept - 1].to = std::max(ranges_[kept - 1].to, r.to);
        } else {
            ranges_[kept++] = r;
        }
    }
    ranges_.resize(kept);
    ranges_.shrink_to_fit();
    Index();
}

void ByteRanges::Index() {
    ordered_ = true;
    apart_ = true;
    bool plain = true;
    for (size_t i = 0; i < ranges_.size(); ++i) {
        if (ranges_[i].from == ranges_[i].to) plain = false;
        // An empty range overlaps a range it lies strictly inside.
        if (i > 0 && ranges_[i].from < ranges_[i - 1].to) apart_ = plain = false;
    }
    reach_.clear();
    if (!plain) {
        reach_.resize(ranges_.size());
        uint64_t furthest = 0;
        for (size_t i = 0; i < ranges_.size(); ++i) {
            // An empty range's end is skipped: after [2,8), an empty [20,20) keeps reach 8, so
            // bytes 8 to 20 are not counted as held.
            if (ranges_[i].to > ranges_[i].from) furthest = std::max(furthest, ranges_[i].to);
            reach_[i] = furthest;
        }
    }
    reach_.shrink_to_fit();
}

bool ByteRanges::AddApart(uint64_t from, uint64_t to) {
    Q_ASSERT(from <= to && ordered_ && apart_);
    // Ranges that do not overlap, in order, end in order too: of those that begin before `to`,
    // the last ends furthest.
    const auto before = std::partition_point(ranges_.begin(), ranges_.end(),
                                             [to](const Range& r) { return r.from < to; });
    // With [0,10) and [20,30), adding [10,20) checks [0,10): its end 10 is not past 10, so the
    // range goes in; adding [5,15) fails.
    if (before != ranges_.begin() && std::prev(before)->to > from) return false;
    const auto at = std::lower_bound(ranges_.begin(), ranges_.end(), Range{from, to}, InOrder);
    ranges_.insert(at, Range{from, to});
    // An empty range, or a set that holds one, keeps its reach up to date.
    if (from == to || !reach_.empty()) Index();
    return true;
}

void ByteRanges::Clear() {
    ranges_ = {};
    reach_ = {};
    ordered_ = true;
    apart_ = true;
}

size_t ByteRanges::IndexAt(uint64_t at) const {
    Q_ASSERT(ordered_);
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                                     [](uint64_t x, const Range& r) { return x < r.from; });
    // upper_bound finds the first range starting past `at`; the one before it is the answer.
    return it == ranges_.begin() ? npos : size_t(it - ranges_.begin()) - 1;
}

bool ByteRanges::HeldByOne(uint64_t from, uint64_t to) const {
    if (from >= to) return true;
    const size_t i = IndexAt(from);
    return i != npos && Reach(i) >= to;
}

uint64_t ByteRanges::HeldUntil(uint64_t at) const {
    // Each step goes on to the furthest end among the ranges that begin at or before `at`.
    for (;;) {
        const size_t i = IndexAt(at);
        // With [0,10), [10,20) and [25,30), HeldUntil(3) steps to 10, then 20, and stops, since no
        // range reaches past 20.
        if (i == npos || Reach(i) <= at) return at;
        at = Reach(i);
    }
}

bool ByteRanges::Holds(uint64_t from, uint64_t to) const {
    return from >= to || HeldUntil(from) >= to;
}

bool ByteRanges::Touches(uint64_t from, uint64_t to) const {
    if (from >= to) return false;
    // The last range starting before `to` carries the furthest end of all earlier ones.
    const size_t i = IndexAt(to - 1);
    return i != npos && Reach(i) > from;
}

uint64_t ByteRanges::Covered() const {
    Q_ASSERT(ordered_);
    uint64_t covered = 0, furthest = 0;
    for (const Range& r : ranges_) {
        // Overlap counts once: [0,10) and [5,15) give 10 + 5 = 15.
        const uint64_t start = std::max(r.from, furthest);
        if (r.to > start) covered += r.to - start;
        furthest = std::max(furthest, r.to);
    }
    return covered;
}

}  // namespace folioshear::tiff
