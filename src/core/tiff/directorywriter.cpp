/*
 * Appends values, copied byte runs, number lists and directory tables to the end of an output
 * page, keeping a running end offset within a growth limit and the 4 GiB reach of classic TIFF.
 * Each piece starts on an even offset. Out-of-line values are remembered by source range, so a
 * value named twice is written once. The header read at construction lets Undo restore the page,
 * and RewindTo drops pieces written past a mark. On destruction, the growth beyond the carried
 * bytes is charged to the door unless the page was discarded.
 */
#include "core/tiff/directorywriter.h"

#include <algorithm>

#include "core/tiff/inputdoor.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

PageAppender::PageAppender(RawFile& page, InputDoor& door, uint64_t maxGrowth, uint64_t carried)
    : page_(page), door_(door), carried_(carried) {
    originalSize_ = page.size();
    end_ = originalSize_;
    // The limit saturates rather than wraps: with maxGrowth near UINT64_MAX the limit is
    // UINT64_MAX.
    limit_ = maxGrowth > UINT64_MAX - originalSize_ ? UINT64_MAX : originalSize_ + maxGrowth;
    ok_ = page.ok() && page.ReadAt(0, header_, page.headerBytes());
}

PageAppender::~PageAppender() {
    // Only growth beyond what the caller already carried is charged: an original size of 1000,
    // carried 200 and a final size of 1500 take 300.
    if (!discarded_ && page_.size() > originalSize_ + carried_)
        door_.Take(page_.size() - originalSize_ - carried_);
}

bool PageAppender::Fits(uint64_t end) const {
    // The door's share, and a classic TIFF file addresses 4 GiB.
    return end <= limit_ && (page_.bigTiff() || end <= UINT32_MAX);
}

bool PageAppender::AlignEnd() {
    // Values and directories begin on a word boundary.
    if (end_ % 2 == 0) return true;
    const char zero = 0;
    // The pad byte is written so the file really reaches the aligned end; a failed write leaves
    // end_ odd.
    if (!Fits(end_ + 1) || !page_.WriteAt(end_, &zero, 1)) return false;
    ++end_;
    return true;
}

OutEntry PageAppender::Own(const RawEntry& entry) const {
    OutEntry out;
    out.tag = entry.tag;
    out.type = entry.type;
    out.count = entry.count;
    std::copy(entry.field, entry.field + sizeof entry.field, out.field);
    return out;
}

bool PageAppender::Place(const RawFile& source, const RawEntry& entry, OutEntry& out) {
    out = OutEntry();
    out.tag = entry.tag;
    out.type = entry.type;
    out.count = entry.count;
    // A classic page writes counts in four bytes, so a larger count cannot be placed.
    if (!entry.readable() || (!page_.bigTiff() && entry.count > UINT32_MAX)) return false;
    // Values that fit the entry's own field (4 bytes classic, 8 BigTIFF) go there, converted to
    // the page's byte order; two SHORTs fit a classic field, three do not.
    if (entry.bytes <= uint64_t(page_.inlineBytes())) {
        uint64_t at = 0;
        return StreamValue(source, entry, page_.bigEndian(), [&](const char* data, size_t n) {
            std::copy(data, data + n, out.field + at);
            at += n;
            return true;
        });
    }
    // The swap width is part of the key when byte orders differ, because the same input bytes
    // converted as different types give different output; with one byte order, any type shares
    // them.
    const auto key =
        std::make_tuple(&source, entry.valueAt, entry.bytes,
                        source.bigEndian() != page_.bigEndian() ? SwapWidth(entry.type) : 1);
    if (const auto it = placed_.find(key); it != placed_.end()) {
        // A value already placed is pointed at again, not copied.
        page_.PutNumber(out.field, page_.inlineBytes(), it->second);
        return true;
    }
    if (!AlignEnd() || entry.bytes > UINT64_MAX - end_ || !Fits(end_ + entry.bytes)) return false;
    const uint64_t start = end_;
    const bool copied =
        StreamValue(source, entry, page_.bigEndian(), [&](const char* data, size_t n) {
            if (!door_.Step() || !page_.WriteAt(end_, data, n)) return false;
            end_ += n;
            return true;
        });
    if (!copied) return false;
    // Recorded only after the whole value was written, so a failed copy is never reused.
    placed_.emplace(key, start);
    page_.PutNumber(out.field, page_.inlineBytes(), start);
    return true;
}

bool PageAppender::CopyBytes(const RawFile& source, uint64_t at, uint64_t n, uint64_t& placedAt) {
    if (!AlignEnd() || n > UINT64_MAX - end_ || !Fits(end_ + n)) return false;
    placedAt = end_;
    constexpr uint64_t kPiece = 64 * 1024;
    // The buffer holds at most 64 KiB; each piece also checks the door, so a stop ends the copy
    // between pieces.
    std::vector<char> piece(size_t(std::min(n, kPiece)));
    for (uint64_t done = 0; done < n;) {
        const uint64_t step = std::min(n - done, kPiece);
        if (!door_.Step() || !source.ReadAt(at + done, piece.data(), step) ||
            !page_.WriteAt(end_, piece.data(), step))
            return false;
        end_ += step;
        done += step;
    }
    return true;
}

bool PageAppender::PlaceNumbers(uint16_t tag, const std::vector<uint64_t>& values, OutEntry& out,
                                uint16_t type) {
    const int width = page_.bigTiff() ? 8 : 4;
    out = OutEntry();
    out.tag = tag;
    out.type = type ? type : page_.bigTiff() ? uint16_t(TIFF_LONG8) : uint16_t(TIFF_LONG);
    out.count = values.size();
    if (TypeWidth(out.type) != width || values.empty()) return false;
    std::vector<unsigned char> bytes(values.size() * size_t(width));
    for (size_t i = 0; i < values.size(); ++i) {
        // A classic page's numbers are four bytes; any value over UINT32_MAX fails the whole list
        // rather than being cut.
        if (width == 4 && values[i] > UINT32_MAX) return false;
        page_.PutNumber(bytes.data() + i * size_t(width), width, values[i]);
    }
    if (bytes.size() <= size_t(page_.inlineBytes())) {
        std::copy(bytes.begin(), bytes.end(), out.field);
        return true;
    }
    if (!AlignEnd() || !Fits(end_ + bytes.size())) return false;
    const uint64_t start = end_;
    if (!page_.WriteAt(end_, bytes.data(), bytes.size())) return false;
    end_ += bytes.size();
    page_.PutNumber(out.field, page_.inlineBytes(), start);
    return true;
}

bool PageAppender::ReserveNumbers(uint16_t tag, uint64_t count, OutEntry& out, NumberRoom& room,
                                  uint16_t type) {
    const int width = page_.bigTiff() ? 8 : 4;
    out = OutEntry();
    out.tag = tag;
    out.type = type ? type : page_.bigTiff() ? uint16_t(TIFF_LONG8) : uint16_t(TIFF_LONG);
    out.count = count;
    room = NumberRoom();
    room.count = count;
    room.width = width;
    // The type given must have the page's word width, and the byte size must not overflow.
    if (TypeWidth(out.type) != width || count == 0 || count > UINT64_MAX / uint64_t(width))
        return false;
    const uint64_t bytes = count * uint64_t(width);
    // An inline list leaves room.at at 0, which FillNumbers takes as the sign to write into
    // out.field.
    if (bytes <= uint64_t(page_.inlineBytes())) return true;
    if (!AlignEnd() || bytes > UINT64_MAX - end_ || !Fits(end_ + bytes)) return false;
    room.at = end_;
    // The room is the file's: a piece written after it lands past it, and a list left unfilled
    // (the page then fails) reads as zeros.
    if (!page_.Truncate(end_ + bytes)) return false;
    end_ += bytes;
    page_.PutNumber(out.field, page_.inlineBytes(), room.at);
    return true;
}

bool PageAppender::FillNumbers(const NumberRoom& room, uint64_t first, const uint64_t* values,
                               size_t n, OutEntry& out) {
    // The range must lie inside the room: with count 5, first 3 and n 2 are accepted, n 3 is
    // refused.
    if (first > room.count || n > room.count - first) return false;
    const size_t width = size_t(room.width);
    std::vector<unsigned char> bytes(n * width);
    for (size_t i = 0; i < n; ++i) {
        if (width == 4 && values[i] > UINT32_MAX) return false;
        page_.PutNumber(bytes.data() + i * width, int(width), values[i]);
    }
    if (room.at == 0) {
        std::copy(bytes.begin(), bytes.end(), out.field + first * width);
        return true;
    }
    // With width 4 and room.at 5000, first 3 lands at 5012.
    return page_.WriteAt(room.at + first * width, bytes.data(), bytes.size());
}

OutEntry PageAppender::Pointer(uint16_t tag, uint64_t offset) const {
    OutEntry out;
    out.tag = tag;
    // LONG in a classic file, as EXIF writers store it; IFD8 in a BigTIFF file, as libtiff.
    out.type = page_.bigTiff() ? TIFF_IFD8 : TIFF_LONG;
    out.count = 1;
    page_.PutNumber(out.field, page_.inlineBytes(), offset);
    return out;
}

uint64_t PageAppender::WriteDirectory(const std::vector<OutEntry>& entries, uint64_t next) {
    const int countBytes = page_.bigTiff() ? 8 : 2;
    const int numberBytes = page_.inlineBytes();
    const size_t entryBytes = size_t(page_.entryBytes());
    // Count word, entries and next-directory pointer: a classic directory of 10 entries takes 2 +
    // 120 + 4 = 126 bytes.
    std::vector<unsigned char> table(size_t(countBytes) + entries.size() * entryBytes +
                                     size_t(numberBytes));
    page_.PutNumber(table.data(), countBytes, entries.size());
    unsigned char* p = table.data() + countBytes;
    for (const OutEntry& e : entries) {
        page_.PutNumber(p, 2, e.tag);
        page_.PutNumber(p + 2, 2, e.type);
        page_.PutNumber(p + 4, numberBytes, e.count);
        std::copy(e.field, e.field + numberBytes, p + 4 + numberBytes);
        p += entryBytes;
    }
    page_.PutNumber(p, numberBytes, next);
    // A return of 0 means failure; a table is never placed at offset 0, which the header holds.
    if (!AlignEnd() || !Fits(end_ + table.size())) return 0;
    const uint64_t at = end_;
    if (!page_.WriteAt(at, table.data(), table.size())) return 0;
    end_ += table.size();
    return at;
}

bool PageAppender::PointHeaderAt(uint64_t offset) {
    unsigned char pointer[8];
    page_.PutNumber(pointer, page_.inlineBytes(), offset);
    // Rewrites only the header's first-directory pointer, leaving the rest of the header.
    return page_.WriteAt(page_.headerPointerAt(), pointer, uint64_t(page_.inlineBytes()));
}

bool PageAppender::Undo() {
    if (!ok_) return false;
    const bool headerBack = page_.WriteAt(0, header_, page_.headerBytes());
    // Both steps are tried even if the first fails; the state is reset either way, and false
    // reports any failure.
    const bool lengthBack = page_.Truncate(originalSize_);
    end_ = originalSize_;
    placed_.clear();
    return headerBack && lengthBack;
}

bool PageAppender::RewindTo(uint64_t mark) {
    // A mark below the original size would cut the input page's own bytes, so it is refused.
    if (mark < originalSize_ || mark > end_) return false;
    if (mark == end_) return true;
    if (!page_.Truncate(mark)) return false;
    end_ = mark;
    for (auto it = placed_.begin(); it != placed_.end();) {
        // Values placed at or past the mark no longer exist, so later calls must not point at
        // them.
        it = it->second >= mark ? placed_.erase(it) : std::next(it);
    }
    return true;
}

}  // namespace folioshear::tiff
