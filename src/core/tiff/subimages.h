#pragma once

// The reduced-resolution images (SubIFDs) of an input page: pyramids of microscopy and map
// files, thumbnails of camera files. They come onto the page as directories of its own with
// their strips or tiles copied raw, byte for byte, like the page's own image; a set that
// cannot be carried soundly is left out whole.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/tiff/directorywriter.h"
#include "core/tiff/rawfile.h"

namespace folioshear::tiff {

struct SubImagePlan {
    RawDirectory dir;
    std::vector<const RawEntry*> entries;  // sorted by tag, the image data's offsets among them
    uint16_t offsetsTag = 0;               // StripOffsets or TileOffsets
    uint16_t countsTag = 0;                // StripByteCounts or TileByteCounts
    // The lists of where each strip or tile lies in the input and its bytes (into dir): read
    // again piece by piece when the level is written, never held whole.
    const RawEntry* offsets = nullptr;
    const RawEntry* counts = nullptr;
    uint64_t pieces = 0;
    // The next level its next-directory pointer links (an index into the plans), or -1.
    int next = -1;
    int rank = -1;  // its place in the SubIFDs entry, or -1 when it is only linked
    uint64_t writtenAt = 0;
};

// The most sub-images one page carries, and the most strips or tiles one of them has.
inline constexpr uint64_t kMaxSubImages = 64;
inline constexpr uint64_t kMaxPieces = 1u << 20;

// Reads the sub-images the SubIFDs entry names, and the further levels each links through its
// next-directory pointer (as pyramid writers chain them). claim(from, to) reserves the bytes
// of a directory and says no when they overlap one read before (a loop); budget is what is
// left of the bytes the page may get back, and shrinks by what the images take. Nothing when
// any of them cannot be carried soundly, with why saying so in a few words: a level that
// cannot be read, data outside the file or beyond what a classic page addresses, offsets the
// program cannot rebuild (sub-directories of their own, old-style JPEG, free lists), more
// levels than kMaxSubImages, a value own(from, to) refuses (one in another page's bytes, when
// given). Byte counts and offsets (of any integer type) are written anew
// in the page's own width.
std::optional<std::vector<SubImagePlan>> PlanSubImages(
    const RawFile& input, const RawEntry& subIfds, bool pageBigTiff,
    const std::function<bool(uint64_t, uint64_t)>& claim, uint64_t& budget, QString* why,
    const std::function<bool(uint64_t, uint64_t)>& own = {});

// Writes the sub-images into the page (each level linked to the next as in the input) and
// gives the SubIFDs entry that points to the first ones.
bool WriteSubImages(const RawFile& input, std::vector<SubImagePlan>& images, PageAppender& page,
                    uint16_t pointerType, OutEntry& out);

}  // namespace folioshear::tiff
