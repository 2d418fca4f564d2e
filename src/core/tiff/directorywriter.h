#pragma once

// Writes new directories onto the end of a page file, in the page's own form and byte
// order, and points the header at one; or puts the page back as it was.

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "core/tiff/rawfile.h"

namespace folioshear::tiff {

// One entry of a directory to write, its value already in place: in `field` when it fits
// there, else at the offset `field` holds. Everything in the page's byte order.
struct OutEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    unsigned char field[8] = {};
};

class InputDoor;

// Made by the door of the input whose bytes go onto the page (InputDoor::AppendTo), and only
// there: the page grows by at most the share the door gave it, and what it grew by is taken
// from the input's account when the appender goes.
class PageAppender {
  public:
    PageAppender(const PageAppender&) = delete;
    PageAppender& operator=(const PageAppender&) = delete;
    ~PageAppender();

    bool ok() const { return ok_; }
    const RawFile& file() const { return page_; }

    // The page's own entry, unchanged: its value stays where it is.
    OutEntry Own(const RawEntry& entry) const;
    // Copies a value of another file (any form, any byte order) into the page. A range of the
    // source placed before with the same element width is not copied again: the entry points
    // at the first copy, so that a thousand entries naming one value cost the page one copy.
    bool Place(const RawFile& source, const RawEntry& entry, OutEntry& out);
    // Copies n bytes of another file to the page as they are; placedAt says where they went.
    bool CopyBytes(const RawFile& source, uint64_t at, uint64_t n, uint64_t& placedAt);
    // An entry of unsigned numbers (offsets of the page): LONG in a classic page, LONG8 in a
    // BigTIFF page, unless a type of the same width is given.
    bool PlaceNumbers(uint16_t tag, const std::vector<uint64_t>& values, OutEntry& out,
                      uint16_t type = 0);
    // Room for a list of `count` numbers of the page's width (typed as PlaceNumbers types
    // them), filled piece by piece with FillNumbers while other bytes go onto the page after
    // it: a list of a million offsets never lies whole in memory. out points at the room (or
    // holds the list, when it fits the entry), once every number is filled in.
    struct NumberRoom {
        uint64_t at = 0;  // where the list lies on the page; 0 when it is in the entry
        uint64_t count = 0;
        int width = 0;
    };
    bool ReserveNumbers(uint16_t tag, uint64_t count, OutEntry& out, NumberRoom& room,
                        uint16_t type = 0);
    // Numbers [first, first + n) of a list reserved before; false when one does not fit the
    // width or lies past the list.
    bool FillNumbers(const NumberRoom& room, uint64_t first, const uint64_t* values, size_t n,
                     OutEntry& out);
    // An entry that points to a directory written at offset.
    OutEntry Pointer(uint16_t tag, uint64_t offset) const;
    // Writes a directory of entries sorted by tag, with the given next directory (0: none);
    // its offset, or 0 on failure.
    uint64_t WriteDirectory(const std::vector<OutEntry>& entries, uint64_t next = 0);
    bool PointHeaderAt(uint64_t offset);
    // Puts the page back byte for byte as it was when the appender was made.
    bool Undo();
    // Where the next bytes go; RewindTo cuts the page back to such a mark and forgets what
    // was placed after it (a directory written again goes where the last one was).
    uint64_t end() const { return end_; }
    bool RewindTo(uint64_t mark);
    // The bytes the page may still take.
    uint64_t room() const { return limit_ > end_ ? limit_ - end_ : 0; }
    // The page file is gone: nothing of it is taken from the account.
    void Discard() { discarded_ = true; }

  private:
    friend class InputDoor;
    // Remembers the page's length and header, so that Undo can bring it back. The first
    // `carried` bytes the page grows by were taken from the account before.
    PageAppender(RawFile& page, InputDoor& door, uint64_t maxGrowth, uint64_t carried = 0);
    bool AlignEnd();
    bool Fits(uint64_t end) const;

    RawFile& page_;
    InputDoor& door_;
    uint64_t limit_ = 0;  // the page's end may not pass this
    bool discarded_ = false;
    uint64_t originalSize_ = 0;
    uint64_t carried_ = 0;
    unsigned char header_[16] = {};
    uint64_t end_ = 0;
    bool ok_ = false;
    // Source ranges already placed: (source, offset, bytes, element width) to where they went.
    std::map<std::tuple<const RawFile*, uint64_t, uint64_t, int>, uint64_t> placed_;
};

}  // namespace folioshear::tiff
