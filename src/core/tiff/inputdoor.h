#pragma once

// The one way into a user's file while its pages land. Every read of it and every page
// written from it (the tag restore, the sub-images, the whole-page copy and its decode check)
// passes through the door of that input, which holds the bounds that make a hostile file cost
// no more than a sound one:
//
//  - the file read raw (RawFile), and libtiff reading it screened (ScreenedTiff), never by a
//    handle of its own;
//  - the output account: a range of the input is written at most once per page (the callers
//    merge their ranges before they ask), one page grows by at most kPageGrowth beyond its
//    own image data, and every page of the input together by at most the input's own size
//    plus kFileAllowance; a page writer made by the door refuses any byte past its share;
//  - the bound on decoded bytes: a bounded multiple of the input bytes a page really stores,
//    with a floor for ordinary pages;
//  - the run's stop: every loop over a page's data asks the door between pieces, and the
//    door lets the event loop have its turns, so a stop is seen within a second.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/tiff/byteranges.h"
#include "core/tiff/rawfile.h"

namespace folioshear {

class CancelToken;

namespace tiff {

class ScreenedTiff;
struct LibtiffMessages;

class PageAppender;

// The most bytes one page grows by beyond its own image data (values, tables, lists of
// offsets, directories, sub-images).
inline constexpr uint64_t kPageGrowth = 256ull * 1024 * 1024;
// What the pages of one input may take beyond the input's own size, all together.
inline constexpr uint64_t kFileAllowance = 64ull * 1024 * 1024;
// Decoded bytes a page may give per input byte it stores: above the most any of libtiff's
// codecs gives for ordinary images (Deflate tops out near 1,032).
inline constexpr uint64_t kDecodeFactor = 1024;
// Decoded bytes any page may give, however little it stores (a blank fax page of a few
// hundred bytes is megabytes of pixels).
inline constexpr uint64_t kDecodeFloor = 256ull * 1024 * 1024;

// The most stored bytes of one compressed strip or tile the program decodes: libtiff holds
// the piece whole to decode it (the tool's own default bound on one allocation).
inline constexpr uint64_t kMaxStoredPiece = 256ull * 1024 * 1024;

// A byte range [from, to) of the input, and the page whose directory or image data it is.
struct PageRange {
    uint64_t from = 0;
    uint64_t to = 0;
    int page = 0;  // 1-based
};

class InputDoor {
  public:
    InputDoor() = default;
    // Opens the user's file for reading. cancel and yield are the run's (both may be empty).
    static InputDoor Open(const QString& path, const CancelToken* cancel = nullptr,
                          std::function<void()> yield = {});
    InputDoor(InputDoor&&) = default;
    InputDoor& operator=(InputDoor&&) = default;

    bool ok() const { return file_.ok(); }
    const QString& error() const { return file_.error(); }
    const QString& path() const { return path_; }
    // The file read raw: every offset checked against its size.
    const RawFile& file() const { return file_; }

    // libtiff reading the file through the door, screened (see ScreenedTiff), with the
    // directory at directoryOffset read (0: the file's first), and opened straight at it;
    // null when it cannot be opened (messages says why, in libtiff's words where the file
    // opens but is no TIFF file). mode is libtiff's ("r" and its further letters); the file
    // is never mapped. The one way the program's own code opens a user's file with libtiff.
    std::unique_ptr<ScreenedTiff> OpenLibtiff(uint64_t directoryOffset, LibtiffMessages* messages,
                                              const char* mode = "r") const;

    // The output account. What the pages of this input may still take in all.
    uint64_t Left() const;
    // The bytes the pages have taken so far.
    uint64_t taken() const { return taken_; }
    // Takes bytes written from the input elsewhere from the account.
    void TakeFromAccount(uint64_t bytes) { taken_ += bytes; }
    // A writer that appends to page (open for writing), taking at most maxGrowth bytes and
    // never more than Left(); what the page has grown by when the writer goes is taken from
    // the account.
    PageAppender AppendTo(RawFile& page, uint64_t maxGrowth);
    // The same for a file that takes in bytes already written from this input once (pages
    // that landed before, moved into one file of several pages): the first `carried` bytes it
    // grows by are not taken from the account again; what it grows by beyond them is, and
    // never more than Left().
    PageAppender AppendCarried(RawFile& file, uint64_t carried, uint64_t maxGrowth);

    // The most decoded bytes a page that stores `storedBytes` of the input may give.
    static uint64_t DecodeBound(uint64_t storedBytes);

    // Between two pieces of work on the input: the run's yield is called (it lets the event
    // loop have its turn every few milliseconds), and false once the run is stopped.
    bool Step() const;
    bool stopped() const;
    // A door handed to another thread takes that thread's yield (a worker has none; the
    // window's thread must let its event loop, and with it a stop, have a turn).
    void SetYield(std::function<void()> yield) { yield_ = std::move(yield); }

    // The byte ranges each page's directory and image data take (pages 1-based in order of
    // directories). Set once the pages are known; no range is read of a page past the
    // file's end. Steps between pages and through long lists; false when the run was
    // stopped part way, and then no byte counts as any page's own.
    bool SetPages(const std::vector<uint64_t>& directories);
    // Where page's directory lies (as given to SetPages), 0 when the door knows no such page.
    uint64_t DirectoryOf(int page) const {
        return page >= 1 && size_t(page) <= directories_.size() ? directories_[size_t(page) - 1]
                                                                : 0;
    }
    // The number of the page whose directory lies at offset, 0 when none does.
    int PageOf(uint64_t directoryOffset) const;
    // The bytes of the page's directory and image data, each once.
    uint64_t OwnBytes(int page) const;
    // Whether every byte of [from, to) is the directory or image data of page.
    bool IsOwn(int page, uint64_t from, uint64_t to) const;
    // The first byte in [from, to) that belongs to another page than `page` (its directory,
    // or image data that is not also this page's own), or `to` when none does.
    uint64_t FirstForeignByte(int page, uint64_t from, uint64_t to) const;

  private:
    friend class PageAppender;
    void Take(uint64_t bytes) { taken_ += bytes; }

    RawFile file_;
    QString path_;
    const CancelToken* cancel_ = nullptr;
    std::function<void()> yield_;
    uint64_t taken_ = 0;
    std::vector<uint64_t> directories_;             // each page's directory, in page order
    bool rangesCut_ = false;                        // SetPages was stopped part way
    std::vector<PageRange> ranges_;                 // sorted by from
    std::vector<uint64_t> reach_;                   // the furthest end among ranges_ up to each
    std::vector<std::pair<uint64_t, int>> pageAt_;  // directories and their pages, sorted
    // Each page's own ranges, merged (index page - 1).
    std::vector<ByteRanges> own_;
};

}  // namespace tiff
}  // namespace folioshear
