#pragma once

// A set of byte ranges [from, to) of a file: the bytes a page, a value or a directory takes.
// Ranges are added in any order at a constant cost each and put in order once (Seal, or Merge,
// which also joins them); the questions are then answered in logarithmic time. A set kept
// apart as it grows (AddApart) stays in order all the while. Nothing overflows at the top of
// the offsets: a range ends at UINT64_MAX at the furthest.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folioshear::tiff {

class ByteRanges {
  public:
    struct Range {
        uint64_t from = 0;
        uint64_t to = 0;
        bool operator==(const Range&) const = default;
    };
    static constexpr size_t npos = SIZE_MAX;

    // Adds [from, to), from <= to; an empty range too: it holds no byte, but names a place.
    // The range added last, added again at once, is kept once (a list of a million strips at
    // one offset). The questions wait for Seal or Merge.
    void Add(uint64_t from, uint64_t to);
    // Puts the ranges in order of their start; ranges that overlap stay as they were added.
    void Seal();
    // Puts the ranges in order and joins those that overlap or touch: each range then lies
    // apart from the next, with a byte between them.
    void Merge();
    // For a set whose ranges do not overlap (new, cleared, merged, or grown by AddApart
    // alone): adds [from, to) in its place, unless a range held overlaps it, one of them
    // beginning before the other ends; then false, and nothing added.
    bool AddApart(uint64_t from, uint64_t to);
    void Clear();
    void Reserve(size_t n) { ranges_.reserve(n); }

    // The questions, on a set in order. Whether one range holds every byte of [from, to).
    bool HeldByOne(uint64_t from, uint64_t to) const;
    // Whether every byte of [from, to) lies in some range.
    bool Holds(uint64_t from, uint64_t to) const;
    // Where the bytes held from `at` on end: the first byte from `at` on that no range holds.
    uint64_t HeldUntil(uint64_t at) const;
    // Whether some range holds a byte of [from, to).
    bool Touches(uint64_t from, uint64_t to) const;
    // The bytes the ranges hold, each once.
    uint64_t Covered() const;
    // The last range in order that begins at or before `at`, npos when none does.
    size_t IndexAt(uint64_t at) const;

    size_t size() const { return ranges_.size(); }
    bool empty() const { return ranges_.empty(); }
    const Range& operator[](size_t i) const { return ranges_[i]; }
    std::vector<Range>::const_iterator begin() const { return ranges_.begin(); }
    std::vector<Range>::const_iterator end() const { return ranges_.end(); }

  private:
    // After the ranges were put in order: whether they lie apart, and the reach if not.
    void Index();
    // The furthest end among the ranges that hold a byte, up to range i.
    uint64_t Reach(size_t i) const { return reach_.empty() ? ranges_[i].to : reach_[i]; }

    std::vector<Range> ranges_;
    // Empty where each range begins at or past the end of the one before and none is empty
    // (each range's end is then the furthest so far); else the reach up to each range.
    std::vector<uint64_t> reach_;
    bool ordered_ = true;
    bool apart_ = true;  // no two ranges overlap
};

}  // namespace folioshear::tiff
