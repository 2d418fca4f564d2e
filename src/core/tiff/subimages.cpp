#include "core/tiff/subimages.h"

#include <algorithm>
#include <map>

#include "core/tiff/pointertags.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

std::optional<SubImagePlan> PlanOne(const RawFile& input, uint64_t offset, bool pageBigTiff,
                                    const std::function<bool(uint64_t, uint64_t)>& claim,
                                    uint64_t& budget, QString* why,
                                    const std::function<bool(uint64_t, uint64_t)>& own) {
    auto fail = [why](const char* text) {
        if (why) *why = QString::fromLatin1(text);
        return std::nullopt;
    };
    SubImagePlan image;
    image.dir = ReadDirectory(input, offset);
    if (!image.dir.ok) return fail("a level that cannot be read");
    if (!claim(image.dir.offset, image.dir.end)) return fail("levels that loop");
    for (const RawEntry& e : image.dir.entries) image.entries.push_back(&e);
    std::stable_sort(image.entries.begin(), image.entries.end(),
                     [](const RawEntry* a, const RawEntry* b) { return a->tag < b->tag; });
    for (size_t i = 1; i < image.entries.size(); ++i) {
        if (image.entries[i]->tag == image.entries[i - 1]->tag)
            return fail("a level with a tag twice");
    }
    const bool tiled = FindEntry(image.entries, TIFFTAG_TILEOFFSETS) != nullptr;
    image.offsetsTag = tiled ? uint16_t(TIFFTAG_TILEOFFSETS) : uint16_t(TIFFTAG_STRIPOFFSETS);
    image.countsTag = tiled ? uint16_t(TIFFTAG_TILEBYTECOUNTS) : uint16_t(TIFFTAG_STRIPBYTECOUNTS);
    const RawEntry* offsets = FindEntry(image.entries, image.offsetsTag);
    const RawEntry* counts = FindEntry(image.entries, image.countsTag);
    if (!offsets || !counts || offsets->count != counts->count)
        return fail("a level without its image data");
    // Its lists of offsets and byte counts are written anew, in the page's width: they take
    // their room as values do, before they are read.
    const uint64_t lists =
        offsets->count <= kMaxPieces ? offsets->count * (pageBigTiff ? 16u : 8u) + 2 : UINT64_MAX;
    if (lists > budget) return fail("more than a page may take back");
    budget -= lists;
    // The lists are read piece by piece, here and again when the level is written: a plan
    // holds none of them, however many levels of a million strips a page names.
    uint64_t total = 0;
    const char* problem = nullptr;
    const bool read =
        StreamNumberPairs(input, *offsets, *counts, kMaxPieces,
                          [&](const uint64_t* at, const uint64_t* bytes, size_t n) {
                              for (size_t i = 0; i < n; ++i) {
                                  if (at[i] > input.size() || bytes[i] > input.size() - at[i]) {
                                      problem = "a level whose data lies outside the file";
                                      return false;
                                  }
                                  if (bytes[i] > budget) {
                                      problem = "more than a page may take back";
                                      return false;
                                  }
                                  budget -= bytes[i];
                                  total += bytes[i];
                              }
                              return true;
                          });
    if (!read) return fail(problem ? problem : "a level without its image data");
    if (!pageBigTiff && total > UINT32_MAX) return fail("a level larger than 4 GiB");
    image.offsets = offsets;
    image.counts = counts;
    image.pieces = offsets->count;
    for (const RawEntry* e : image.entries) {
        if (e == offsets || e == counts) continue;
        // Every other pointer is one the program does not rebuild in a sub-image.
        if (PointsIntoFile(DirKind::Main, e->tag, e->type) ||
            PointerTagIn(DirKind::Main, e->tag, e->type).role == PointerRole::ByteCounts)
            return fail("a level with offsets of its own");
        if (!e->readable()) return fail("a level with a value outside the file");
        if (own && !e->isInline && !own(e->valueAt, e->valueAt + e->bytes))
            return fail("a level with a value in another page");
        if (!pageBigTiff && IsBigTiffOnlyType(e->type))
            return fail("a level with values only BigTIFF holds");
        if (e->bytes > budget) return fail("more than a page may take back");
        budget -= e->bytes;
    }
    return image;
}

}  // namespace

std::optional<std::vector<SubImagePlan>> PlanSubImages(
    const RawFile& input, const RawEntry& subIfds, bool pageBigTiff,
    const std::function<bool(uint64_t, uint64_t)>& claim, uint64_t& budget, QString* why,
    const std::function<bool(uint64_t, uint64_t)>& own) {
    const auto offsets = ReadNumbers(input, subIfds, kMaxSubImages);
    if (!offsets) {
        if (why) *why = QStringLiteral("more levels than a page carries");
        return std::nullopt;
    }
    std::vector<SubImagePlan> images;
    std::map<uint64_t, int> planned;  // a level's offset in the input, to its plan
    auto fail = [why](const char* text) {
        if (why) *why = QString::fromLatin1(text);
        return std::nullopt;
    };
    for (size_t rank = 0; rank < offsets->size(); ++rank) {
        const uint64_t offset = (*offsets)[rank];
        // A level the chain of an earlier one reached already (the SubIFDs entry may name
        // every level of a chain, as pyramid writers do).
        if (const auto it = planned.find(offset); it != planned.end()) {
            SubImagePlan& known = images[size_t(it->second)];
            if (known.rank >= 0) return fail("levels that loop");
            known.rank = int(rank);
            continue;
        }
        // A level and the levels it links, as far as the chain goes.
        const int chainStart = int(images.size());
        for (uint64_t at = offset; at != 0;) {
            if (const auto it = planned.find(at); it != planned.end()) {
                // The chain joins a level planned before: linked to it, unless it is a level
                // of this same chain (a loop).
                if (it->second >= chainStart) return fail("levels that loop");
                images.back().next = it->second;
                break;
            }
            if (images.size() == kMaxSubImages) return fail("more levels than a page carries");
            std::optional<SubImagePlan> image =
                PlanOne(input, at, pageBigTiff, claim, budget, why, own);
            if (!image) return std::nullopt;
            if (int(images.size()) == chainStart)
                image->rank = int(rank);
            else
                images.back().next = int(images.size());
            planned.emplace(at, int(images.size()));
            at = image->dir.next;
            images.push_back(std::move(*image));
        }
    }
    return images;
}

namespace {

// Writes level k after the level it links (at most kMaxSubImages deep, and loop-free as
// planned); false on failure.
bool WriteLevel(const RawFile& input, std::vector<SubImagePlan>& images, size_t k,
                PageAppender& page) {
    SubImagePlan& image = images[k];
    if (image.writtenAt != 0) return true;
    if (image.next >= 0 && !WriteLevel(input, images, size_t(image.next), page)) return false;
    // The lists' room first, then the strips or tiles, their new offsets and counts filled in
    // piece by piece as they go.
    OutEntry offsetsOut, countsOut;
    PageAppender::NumberRoom offsetsRoom, countsRoom;
    if (!page.ReserveNumbers(image.offsetsTag, image.pieces, offsetsOut, offsetsRoom) ||
        !page.ReserveNumbers(image.countsTag, image.pieces, countsOut, countsRoom))
        return false;
    std::vector<uint64_t> placed;
    uint64_t first = 0;
    const bool copied = StreamNumberPairs(
        input, *image.offsets, *image.counts, kMaxPieces,
        [&](const uint64_t* at, const uint64_t* bytes, size_t n) {
            placed.resize(n);
            for (size_t i = 0; i < n; ++i) {
                if (!page.CopyBytes(input, at[i], bytes[i], placed[i])) return false;
            }
            if (!page.FillNumbers(offsetsRoom, first, placed.data(), n, offsetsOut) ||
                !page.FillNumbers(countsRoom, first, bytes, n, countsOut))
                return false;
            first += n;
            return true;
        });
    if (!copied || first != image.pieces) return false;
    std::vector<OutEntry> entries;
    for (const RawEntry* e : image.entries) {
        OutEntry entry;
        if (e == image.offsets) {
            entry = offsetsOut;
        } else if (e == image.counts) {
            entry = countsOut;
        } else if (!page.Place(input, *e, entry)) {
            return false;
        }
        entries.push_back(entry);
    }
    const uint64_t next = image.next >= 0 ? images[size_t(image.next)].writtenAt : 0;
    image.writtenAt = page.WriteDirectory(entries, next);
    return image.writtenAt != 0;
}

}  // namespace

bool WriteSubImages(const RawFile& input, std::vector<SubImagePlan>& images, PageAppender& page,
                    uint16_t pointerType, OutEntry& out) {
    for (SubImagePlan& image : images) image.writtenAt = 0;
    for (size_t k = 0; k < images.size(); ++k) {
        if (!WriteLevel(input, images, k, page)) return false;
    }
    std::vector<uint64_t> written;
    for (const SubImagePlan& image : images) {
        if (image.rank < 0) continue;
        if (written.size() <= size_t(image.rank)) written.resize(size_t(image.rank) + 1, 0);
        written[size_t(image.rank)] = image.writtenAt;
    }
    return page.PlaceNumbers(TIFFTAG_SUBIFD, written, out, pointerType);
}

}  // namespace folioshear::tiff
