#pragma once

// A TIFF file read as bytes at offsets, without libtiff: the header, directories entry by
// entry, and values streamed in bounded pieces. Every offset and count is checked against
// the file before it is used, so a hostile file costs at most its own size in reading.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/platform/posixfs.h"
#include "core/tiff/byteranges.h"

namespace folioshear::tiff {

// libtiff refuses to read a directory with more entries than this.
inline constexpr uint64_t kMaxLibtiffEntries = 4096;
// The most entries this reader takes from one directory (a classic directory cannot hold
// more); a BigTIFF directory that claims more is damaged.
inline constexpr uint64_t kMaxRawEntries = 65535;

class RawFile {
  public:
    // Opens the file (for reading, or for reading and appending) and reads its header.
    static RawFile Open(const QString& path, bool writable = false);
    RawFile() = default;
    RawFile(RawFile&&) = default;
    RawFile& operator=(RawFile&&) = default;

    bool ok() const { return error_.isEmpty() && fd_.isOpen(); }
    const QString& error() const { return error_; }
    int fd() const { return fd_.get(); }
    bool bigTiff() const { return bigTiff_; }
    bool bigEndian() const { return bigEndian_; }
    // The file's byte order is not this machine's.
    bool swapped() const { return swapped_; }
    uint64_t size() const { return size_; }
    uint64_t firstDirectory() const { return firstDirectory_; }
    int inlineBytes() const { return bigTiff_ ? 8 : 4; }
    int entryBytes() const { return bigTiff_ ? 20 : 12; }
    // Where the header keeps the first directory's offset.
    uint64_t headerPointerAt() const { return bigTiff_ ? 8 : 4; }
    // The smallest offset a directory can have: right after the header.
    uint64_t headerBytes() const { return bigTiff_ ? 16 : 8; }

    // Reads exactly n bytes at offset; false when they are not all inside the file.
    bool ReadAt(uint64_t offset, void* data, uint64_t n) const;
    // Writes exactly n bytes at offset; the file grows when they pass its end.
    bool WriteAt(uint64_t offset, const void* data, uint64_t n);
    // An unsigned number of `bytes` bytes (1 to 8) in the file's byte order.
    uint64_t Number(const unsigned char* p, int bytes) const;
    void PutNumber(unsigned char* p, int bytes, uint64_t value) const;
    // Cuts the file back to `size` bytes.
    bool Truncate(uint64_t size);

    // The same file under a descriptor of its own (for reading), its header as read.
    RawFile Duplicate() const;

  private:
    posix::FileDescriptor fd_;
    QString error_ = QStringLiteral("not open");
    bool bigTiff_ = false;
    bool bigEndian_ = false;
    bool swapped_ = false;
    uint64_t size_ = 0;
    uint64_t firstDirectory_ = 0;
};

// One directory entry as the file holds it.
struct RawEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t bytes = 0;           // count × the type's width, when sized
    bool sized = false;           // the type has a width and the value a size one can read
    bool inside = false;          // the value lies inside the file (inline or at its offset)
    bool isInline = false;        // the value is in the entry's own value field
    uint64_t valueAt = 0;         // where the value lies: the field itself when inline
    unsigned char field[8] = {};  // the value field exactly as stored

    bool readable() const { return sized && inside; }
};

struct RawDirectory {
    bool ok = false;
    QString error;
    uint64_t offset = 0;
    uint64_t end = 0;  // the first byte after the directory (its next pointer included)
    // The next directory; 0 also when the file ends before the pointer, which libtiff reads
    // as the last directory.
    uint64_t next = 0;
    std::vector<RawEntry> entries;  // in the file's order
};

// Reads the directory at offset: its entries and where each value lies (values are not read).
RawDirectory ReadDirectory(const RawFile& file, uint64_t offset);

// Calls sink with the value's bytes, piece by piece, each element in the byte order of a
// file that is (or is not) big-endian. False when a read fails or sink says stop.
bool StreamValue(const RawFile& file, const RawEntry& entry, bool toBigEndian,
                 const std::function<bool(const char*, size_t)>& sink);

// Reads a value of at most maxBytes in this machine's byte order; false when it is larger or
// cannot be read.
bool ReadSmallValue(const RawFile& file, const RawEntry& entry, std::vector<char>& out,
                    uint64_t maxBytes);

// Whether two values are identical: the same type, count and every element, whatever the
// byte order of their files. Streamed, so a value of any size costs two small buffers.
bool SameValue(const RawFile& a, const RawEntry& x, const RawFile& b, const RawEntry& y);

// The entries of a directory sorted by tag; of two entries with one number the first in the
// file counts, as when libtiff reads it. The pointers are into dir, which must outlive them.
std::vector<const RawEntry*> EntriesByTag(const RawDirectory& dir);

// The entry with this tag in a list sorted by EntriesByTag, or null.
const RawEntry* FindEntry(const std::vector<const RawEntry*>& sorted, uint16_t tag);

// The numbers of an integer value: at most maxCount of them, read only when the value takes
// at most maxBytes.
std::optional<std::vector<uint64_t>> ReadNumbers(const RawFile& file, const RawEntry& e,
                                                 uint64_t maxCount, uint64_t maxBytes);
inline std::optional<std::vector<uint64_t>> ReadNumbers(const RawFile& file, const RawEntry& e,
                                                        uint64_t maxCount) {
    return ReadNumbers(file, e, maxCount, maxCount * 8);
}

// The most numbers of one list held in memory at a time by StreamNumberPairs.
inline constexpr size_t kNumbersPiece = 8192;

// Reads two integer lists of one count side by side (offsets and their byte counts), piece by
// piece: sink gets the next n numbers of each; memory stays a few pieces whatever the lists'
// length. False when either list is not integers, their counts differ, they are empty or
// longer than maxCount, a read fails, or sink says stop.
bool StreamNumberPairs(const RawFile& file, const RawEntry& a, const RawEntry& b, uint64_t maxCount,
                       const std::function<bool(const uint64_t*, const uint64_t*, size_t)>& sink);

// The offset a sub-directory pointer holds: one integer, stored in the entry itself.
std::optional<uint64_t> PointerValue(const RawFile& file, const RawEntry& e);

// The header of an empty TIFF file of this byte order and form, its first directory at 0; its
// first headerBytes (8 or 16) bytes are the header.
struct EmptyHeader {
    EmptyHeader(bool bigEndian, bool bigTiff);
    unsigned char bytes[16] = {};
    size_t size = 8;
};

// Byte ranges of a file's directories already read for one page: a directory that overlaps
// one of them points back into what was read (a loop) and is never followed.
class Spans {
  public:
    // False, and nothing kept, when [from, to) overlaps a range taken before.
    bool Take(uint64_t from, uint64_t to);

  private:
    ByteRanges taken_;
};

}  // namespace folioshear::tiff
