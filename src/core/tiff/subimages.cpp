#include "core/tiff/subimages.h"

#include <algorithm>

#include "core/tiff/pointertags.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// The numbers of an integer array value, at most maxCount of them.
std::optional<std::vector<uint64_t>> Numbers(const RawFile& file, const RawEntry& e,
                                             uint64_t maxCount) {
    if (!IsIntegerType(e.type) || e.count == 0 || e.count > maxCount) return std::nullopt;
    std::vector<char> bytes;
    if (!ReadSmallValue(file, e, bytes, maxCount * 8)) return std::nullopt;
    std::vector<uint64_t> numbers(size_t(e.count));
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = uint64_t(IntegerAt(bytes.data(), e.type, i));
    return numbers;
}

const RawEntry* FindIn(const std::vector<const RawEntry*>& sorted, uint16_t tag) {
    for (const RawEntry* e : sorted)
        if (e->tag == tag) return e;
    return nullptr;
}

std::optional<SubImagePlan> PlanOne(const RawFile& input, uint64_t offset, bool pageBigTiff,
                                    const std::function<bool(uint64_t, uint64_t)>& claim,
                                    uint64_t& budget) {
    SubImagePlan image;
    image.dir = ReadDirectory(input, offset);
    // A sub-image that chains to more would need them all: not carried.
    if (!image.dir.ok || image.dir.next != 0 || !claim(image.dir.offset, image.dir.end))
        return std::nullopt;
    for (const RawEntry& e : image.dir.entries) image.entries.push_back(&e);
    std::stable_sort(image.entries.begin(), image.entries.end(),
                     [](const RawEntry* a, const RawEntry* b) { return a->tag < b->tag; });
    for (size_t i = 1; i < image.entries.size(); ++i) {
        if (image.entries[i]->tag == image.entries[i - 1]->tag) return std::nullopt;
    }
    const bool tiled = FindIn(image.entries, TIFFTAG_TILEOFFSETS) != nullptr;
    image.offsetsTag = tiled ? uint16_t(TIFFTAG_TILEOFFSETS) : uint16_t(TIFFTAG_STRIPOFFSETS);
    const RawEntry* offsets = FindIn(image.entries, image.offsetsTag);
    const RawEntry* counts =
        FindIn(image.entries, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
    if (!offsets || !counts || offsets->count != counts->count) return std::nullopt;
    auto at = Numbers(input, *offsets, kMaxPieces);
    auto bytes = Numbers(input, *counts, kMaxPieces);
    if (!at || !bytes) return std::nullopt;
    for (size_t i = 0; i < at->size(); ++i) {
        const uint64_t from = (*at)[i], n = (*bytes)[i];
        if (from > input.size() || n > input.size() - from || n > budget) return std::nullopt;
        budget -= n;
    }
    image.pieceAt = std::move(*at);
    image.pieceBytes = std::move(*bytes);
    for (const RawEntry* e : image.entries) {
        if (e == offsets) continue;
        // The byte counts of the image data go with its new offsets; every other pointer
        // is one the program does not rebuild in a sub-image.
        const PointerTag role = PointerTagIn(DirKind::Main, e->tag, e->type);
        const bool dataCounts = e == counts && role.role == PointerRole::ByteCounts;
        if ((!dataCounts && PointsIntoFile(DirKind::Main, e->tag, e->type)) ||
            (!dataCounts && role.role == PointerRole::ByteCounts) || !e->readable() ||
            (!pageBigTiff && IsBigTiffOnlyType(e->type)) || e->bytes > budget)
            return std::nullopt;
        budget -= e->bytes;
    }
    return image;
}

}  // namespace

std::optional<std::vector<SubImagePlan>> PlanSubImages(
    const RawFile& input, const RawEntry& subIfds, bool pageBigTiff,
    const std::function<bool(uint64_t, uint64_t)>& claim, uint64_t& budget) {
    const auto offsets = Numbers(input, subIfds, kMaxSubImages);
    if (!offsets) return std::nullopt;
    std::vector<SubImagePlan> images;
    for (uint64_t offset : *offsets) {
        std::optional<SubImagePlan> image = PlanOne(input, offset, pageBigTiff, claim, budget);
        if (!image) return std::nullopt;
        images.push_back(std::move(*image));
    }
    return images;
}

bool WriteSubImages(const RawFile& input, std::vector<SubImagePlan>& images, PageAppender& page,
                    uint16_t pointerType, OutEntry& out) {
    std::vector<uint64_t> written;
    for (SubImagePlan& image : images) {
        std::vector<uint64_t> placed(image.pieceAt.size());
        for (size_t i = 0; i < placed.size(); ++i) {
            if (!page.CopyBytes(input, image.pieceAt[i], image.pieceBytes[i], placed[i]))
                return false;
        }
        std::vector<OutEntry> entries;
        for (const RawEntry* e : image.entries) {
            OutEntry entry;
            const bool ok = e->tag == image.offsetsTag ? page.PlaceNumbers(e->tag, placed, entry)
                                                       : page.Place(input, *e, entry);
            if (!ok) return false;
            entries.push_back(entry);
        }
        image.writtenAt = page.WriteDirectory(entries);
        if (image.writtenAt == 0) return false;
        written.push_back(image.writtenAt);
    }
    return page.PlaceNumbers(TIFFTAG_SUBIFD, written, out, pointerType);
}

}  // namespace folioshear::tiff
