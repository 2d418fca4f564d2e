#include "core/tiff/inputdoor.h"

#include <tiffio.h>

#include <algorithm>

#include "core/cancel.h"
#include "core/tiff/directorywriter.h"
#include "core/tiff/quietopen.h"
#include "core/tiff/subimages.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// The most ranges kept of all pages together: past this, a file's further pages are not
// told apart (a sound file has a few per page: its directory and its strips, which lie
// side by side).
constexpr size_t kMaxRanges = 4u << 20;

// Entries of a list of offsets read between two steps of the run.
constexpr size_t kEntriesPerStep = 64 * 1024;

// The pieces of a page's image data: offsets and byte counts of one kind, each inside the
// file; empty when the lists cannot be read. False once the run is stopped part way.
bool AddImageRanges(const InputDoor& door, const std::vector<const RawEntry*>& sorted, int page,
                    std::vector<PageRange>& ranges) {
    const RawFile& file = door.file();
    for (const auto& [offsetsTag, countsTag] :
         {std::pair<uint16_t, uint16_t>{TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS},
          std::pair<uint16_t, uint16_t>{TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}}) {
        const RawEntry* offsets = FindEntry(sorted, offsetsTag);
        const RawEntry* counts = FindEntry(sorted, countsTag);
        if (!offsets || !counts || offsets->count != counts->count || offsets->count == 0 ||
            offsets->count > kMaxPieces || !IsIntegerType(offsets->type) ||
            !IsIntegerType(counts->type))
            continue;
        std::vector<char> at, bytes;
        if (!ReadSmallValue(file, *offsets, at, kMaxPieces * 8) ||
            !ReadSmallValue(file, *counts, bytes, kMaxPieces * 8))
            continue;
        for (size_t i = 0; i < size_t(offsets->count) && ranges.size() < kMaxRanges; ++i) {
            if (i % kEntriesPerStep == kEntriesPerStep - 1 && !door.Step()) return false;
            const uint64_t from = uint64_t(IntegerAt(at.data(), offsets->type, i));
            const uint64_t n = uint64_t(IntegerAt(bytes.data(), counts->type, i));
            if (n == 0 || from >= file.size()) continue;
            const uint64_t to = from + std::min(n, file.size() - from);
            // Strips side by side are one range.
            if (!ranges.empty() && ranges.back().page == page && ranges.back().to >= from &&
                ranges.back().from <= from) {
                ranges.back().to = std::max(ranges.back().to, to);
                continue;
            }
            ranges.push_back({from, to, page});
        }
    }
    return true;
}

}  // namespace

InputDoor InputDoor::Open(const QString& path, const CancelToken* cancel,
                          std::function<void()> yield) {
    InputDoor door;
    door.file_ = RawFile::Open(path);
    door.path_ = path;
    door.cancel_ = cancel;
    door.yield_ = std::move(yield);
    return door;
}

std::unique_ptr<ScreenedTiff> InputDoor::OpenLibtiff(uint64_t directoryOffset,
                                                     LibtiffMessages* messages,
                                                     const char* mode) const {
    std::unique_ptr<ScreenedTiff> tif;
    if (file_.ok()) {
        // Opened at the page itself: the pages before it are never read.
        tif = std::make_unique<ScreenedTiff>(file_, path_, mode, messages, directoryOffset);
    } else if (directoryOffset == 0) {
        // A file that is missing, no regular file or no TIFF file: libtiff's own words on it
        // (the screened open by name says why as libtiff would).
        tif = std::make_unique<ScreenedTiff>(path_, mode, messages);
    }
    if (!tif || !*tif) return nullptr;
    if (directoryOffset != 0 && TIFFCurrentDirOffset(tif->get()) != directoryOffset) return nullptr;
    return tif;
}

uint64_t InputDoor::Left() const {
    const uint64_t account = file_.size() + kFileAllowance;
    return account > taken_ ? account - taken_ : 0;
}

PageAppender InputDoor::AppendTo(RawFile& page, uint64_t maxGrowth) {
    return PageAppender(page, *this, std::min(maxGrowth, Left()));
}

PageAppender InputDoor::AppendCarried(RawFile& file, uint64_t carried, uint64_t maxGrowth) {
    const uint64_t left = Left();
    const uint64_t reach = carried > UINT64_MAX - left ? UINT64_MAX : carried + left;
    return PageAppender(file, *this, std::min(maxGrowth, reach), carried);
}

uint64_t InputDoor::DecodeBound(uint64_t storedBytes) {
    const uint64_t scaled =
        storedBytes > UINT64_MAX / kDecodeFactor ? UINT64_MAX : storedBytes * kDecodeFactor;
    return std::max(kDecodeFloor, scaled);
}

bool InputDoor::stopped() const {
    return cancel_ && cancel_->cancelled();
}

bool InputDoor::Step() const {
    if (yield_) yield_();
    return !stopped();
}

bool InputDoor::SetPages(const std::vector<uint64_t>& directories) {
    rangesCut_ = false;
    ranges_.clear();
    reach_.clear();
    directories_ = directories;
    own_.assign(directories.size(), {});
    pageAt_.clear();
    for (size_t k = 0; k < directories.size(); ++k)
        pageAt_.emplace_back(directories[k], int(k + 1));
    std::sort(pageAt_.begin(), pageAt_.end());
    if (!file_.ok()) return true;
    for (size_t k = 0; k < directories.size() && ranges_.size() < kMaxRanges; ++k) {
        const int page = int(k + 1);
        // A stopped run knows no page's own bytes: nothing is taken for any page's own.
        if (!Step()) {
            rangesCut_ = true;
            break;
        }
        const RawDirectory dir = ReadDirectory(file_, directories[k]);
        if (!dir.ok) continue;
        const size_t first = ranges_.size();
        ranges_.push_back({dir.offset, dir.end, page});
        if (!AddImageRanges(*this, EntriesByTag(dir), page, ranges_)) {
            rangesCut_ = true;
            break;
        }
        ByteRanges& own = own_[k];
        for (size_t i = first; i < ranges_.size(); ++i) own.Add(ranges_[i].from, ranges_[i].to);
        own.Merge();
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const PageRange& a, const PageRange& b) { return a.from < b.from; });
    reach_.resize(ranges_.size());
    uint64_t furthest = 0;
    for (size_t i = 0; i < ranges_.size(); ++i)
        reach_[i] = furthest = std::max(furthest, ranges_[i].to);
    if (rangesCut_) {
        own_.assign(directories.size(), {});
        ranges_.clear();
        reach_.clear();
    }
    return !rangesCut_;
}

int InputDoor::PageOf(uint64_t directoryOffset) const {
    const auto it = std::lower_bound(pageAt_.begin(), pageAt_.end(),
                                     std::pair<uint64_t, int>(directoryOffset, 0));
    return it != pageAt_.end() && it->first == directoryOffset ? it->second : 0;
}

uint64_t InputDoor::OwnBytes(int page) const {
    if (page < 1 || size_t(page) > own_.size()) return 0;
    return own_[size_t(page - 1)].Covered();
}

bool InputDoor::IsOwn(int page, uint64_t from, uint64_t to) const {
    if (rangesCut_) return from >= to;
    if (page < 1 || size_t(page) > own_.size()) return from >= to;
    return own_[size_t(page - 1)].Holds(from, to);
}

uint64_t InputDoor::FirstForeignByte(int page, uint64_t from, uint64_t to) const {
    if (rangesCut_) return from;
    const ByteRanges* own =
        page >= 1 && size_t(page) <= own_.size() ? &own_[size_t(page - 1)] : nullptr;
    // Where an own range holding `at` ends, or `at` when none holds it.
    const auto ownEnd = [own](uint64_t at) { return own ? own->HeldUntil(at) : at; };
    size_t i = size_t(std::partition_point(reach_.begin(), reach_.end(),
                                           [from](uint64_t r) { return r <= from; }) -
                      reach_.begin());
    uint64_t first = to;
    for (; i < ranges_.size() && ranges_[i].from < first; ++i) {
        const PageRange& r = ranges_[i];
        if (r.to <= from || r.page == page) continue;
        uint64_t at = std::max(from, r.from);
        const uint64_t end = std::min(first, r.to);
        while (at < end) {
            const uint64_t next = ownEnd(at);
            if (next == at) {
                first = at;
                break;
            }
            at = next;
        }
    }
    return first;
}

}  // namespace folioshear::tiff
