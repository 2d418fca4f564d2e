/*
 * Reads a TIFF or BigTIFF file through a raw descriptor, without libtiff. Open checks the header
 * and records byte order, variant, size and first directory offset. ReadDirectory parses one
 * directory into entries with the location and size of each value. The value helpers then read,
 * compare or decode values in 64 KiB pieces, converted to this machine's byte order, so a large
 * value never sits whole in memory. Number and PutNumber decode and encode integers in the file's
 * byte order for all of them. ReadAt refuses any range past the cached size, which WriteAt and
 * Truncate keep current.
 */
#include "core/tiff/rawfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSysInfo>
#include <algorithm>
#include <cerrno>

#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// Values are read and compared in pieces of this size: a value of hundreds of MB costs no
// more memory than a small one.
constexpr uint64_t kPieceBytes = 64 * 1024;

// StreamValue swaps only when the file's order differs from the requested one; the readers here
// all request this order.
constexpr bool kMachineBigEndian = QSysInfo::ByteOrder == QSysInfo::BigEndian;

}  // namespace

RawFile RawFile::Open(const QString& path, bool writable) {
    RawFile file;
    // A page is written only through its own name, never through a link; the open never
    // waits (a pipe put in a file's place).
    posix::OpenedFile opened =
        posix::OpenRegularFile(posix::Native(path), writable ? O_RDWR | O_NOFOLLOW : O_RDONLY);
    if (opened.notRegular) {
        file.error_ = QStringLiteral("not a regular file");
        return file;
    }
    if (!opened.isOpen()) {
        file.error_ = posix::ErrnoText(opened.error);
        return file;
    }
    file.fd_ = std::move(opened.fd);
    file.size_ = uint64_t(opened.size);
    // 16 bytes cover a BigTIFF header, while a classic header needs only 8, so a file of 8 to 15
    // bytes can still open as classic TIFF.
    unsigned char header[16] = {};
    const uint64_t got = std::min<uint64_t>(file.size_, sizeof header);
    if (got < 8 || !file.ReadAt(0, header, got)) {
        file.error_ = QStringLiteral("not a TIFF file");
        return file;
    }
    if (header[0] == 'I' && header[1] == 'I') {
        file.bigEndian_ = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        file.bigEndian_ = true;
    } else {
        file.error_ = QStringLiteral("not a TIFF file");
        return file;
    }
    // Records whether the file's byte order differs from this machine's.
    file.swapped_ = file.bigEndian_ != kMachineBigEndian;
    const uint64_t version = file.Number(header + 2, 2);
    if (version == 42) {
        file.firstDirectory_ = file.Number(header + 4, 4);
    } else if (version == 43 && got == 16 && file.Number(header + 4, 2) == 8) {
        file.bigTiff_ = true;
        file.firstDirectory_ = file.Number(header + 8, 8);
    } else {
        file.error_ = QStringLiteral("not a TIFF file");
        return file;
    }
    file.error_.clear();
    return file;
}

// The copy gets a close-on-exec descriptor of its own on the same open file. A source with no
// descriptor yields a default RawFile.
RawFile RawFile::Duplicate() const {
    RawFile copy;
    if (!fd_.isOpen()) return copy;
    copy.fd_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.fd_.isOpen()) {
        copy.error_ = posix::ErrnoText(errno);
        return copy;
    }
    // The error text is carried over, so a copy reports whatever the source reported.
    copy.error_ = error_;
    copy.bigTiff_ = bigTiff_;
    copy.bigEndian_ = bigEndian_;
    copy.swapped_ = swapped_;
    copy.size_ = size_;
    copy.firstDirectory_ = firstDirectory_;
    return copy;
}

// All or nothing: the range must lie inside the cached size, and a read that ends early fails the
// call. Reads go in pieces of at most 1 GiB; EINTR retries.
bool RawFile::ReadAt(uint64_t offset, void* data, uint64_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t got =
            ::pread(fd_.get(), p, size_t(std::min<uint64_t>(n, 1u << 30)), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        offset += uint64_t(got);
        n -= uint64_t(got);
    }
    return true;
}

// There is no bounds check, so writing past the end extends the file. size_ grows to offset + n
// only once every byte is written; a failure leaves it unchanged even if some bytes landed.
bool RawFile::WriteAt(uint64_t offset, const void* data, uint64_t n) {
    const auto* p = static_cast<const char*>(data);
    uint64_t at = offset;
    uint64_t left = n;
    while (left > 0) {
        const ssize_t put =
            ::pwrite(fd_.get(), p, size_t(std::min<uint64_t>(left, 1u << 30)), off_t(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        at += uint64_t(put);
        left -= uint64_t(put);
    }
    size_ = std::max(size_, offset + n);
    return true;
}

// size_ changes only when ftruncate succeeds.
bool RawFile::Truncate(uint64_t size) {
    if (::ftruncate(fd_.get(), off_t(size)) != 0) return false;
    size_ = size;
    return true;
}

// Decodes 1 to 8 bytes in the file's order. For example, bytes 0x2A 0x00 give 42 little-endian and
// 10752 big-endian.
uint64_t RawFile::Number(const unsigned char* p, int bytes) const {
    uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) {
        const int shift = 8 * (bigEndian_ ? bytes - 1 - k : k);
        value |= uint64_t(p[k]) << shift;
    }
    return value;
}

// The inverse of Number; bits of value above the given bytes are dropped.
void RawFile::PutNumber(unsigned char* p, int bytes, uint64_t value) const {
    for (int k = 0; k < bytes; ++k) {
        const int shift = 8 * (bigEndian_ ? bytes - 1 - k : k);
        p[k] = static_cast<unsigned char>(value >> shift);
    }
}

// dir.ok is set only at the very end; every failure returns early with dir.error set and no
// entries.
RawDirectory ReadDirectory(const RawFile& file, uint64_t offset) {
    RawDirectory dir;
    dir.offset = offset;
    const int countBytes = file.bigTiff() ? 8 : 2;
    unsigned char head[8] = {};
    // libtiff reads a directory wherever it lies, in the header too; only 0 means none.
    if (offset == 0 || !file.ReadAt(offset, head, uint64_t(countBytes))) {
        dir.error = QStringLiteral("the directory at offset %1 is outside the file").arg(offset);
        return dir;
    }
    const uint64_t count = file.Number(head, countBytes);
    const uint64_t entryBytes = uint64_t(file.entryBytes());
    const uint64_t tableAt = offset + uint64_t(countBytes);
    const uint64_t pointerBytes = uint64_t(file.inlineBytes());
    if (count == 0 || count > kMaxRawEntries || tableAt > file.size() ||
        count * entryBytes > file.size() - tableAt) {
        dir.error = QStringLiteral("the directory at offset %1 is damaged").arg(offset);
        return dir;
    }
    // libtiff reads a directory whose next pointer the file's end cuts off as the last one.
    const bool hasNext = count * entryBytes + pointerBytes <= file.size() - tableAt;
    std::vector<unsigned char> table(size_t(count * entryBytes + pointerBytes), 0);
    const uint64_t tableBytes = count * entryBytes + (hasNext ? pointerBytes : 0);
    if (!file.ReadAt(tableAt, table.data(), tableBytes)) {
        dir.error = QStringLiteral("the directory at offset %1 cannot be read").arg(offset);
        return dir;
    }
    dir.entries.resize(size_t(count));
    const int inlineBytes = file.inlineBytes();
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* p = table.data() + i * entryBytes;
        RawEntry& e = dir.entries[size_t(i)];
        e.tag = uint16_t(file.Number(p, 2));
        e.type = uint16_t(file.Number(p + 2, 2));
        e.count = file.Number(p + 4, file.bigTiff() ? 8 : 4);
        const unsigned char* field = p + (file.bigTiff() ? 12 : 8);
        std::copy(field, field + inlineBytes, e.field);
        // A type of unknown width, or a count whose byte size would overflow, leaves the entry
        // unsized, with bytes, isInline and valueAt untouched.
        const int width = TypeWidth(e.type);
        e.sized = width > 0 && e.count <= UINT64_MAX / uint64_t(width);
        if (!e.sized) continue;
        e.bytes = e.count * uint64_t(width);
        // A value that fits the field (4 bytes classic, 8 BigTIFF) lies in the entry itself.
        // valueAt then names the field's own position in the file, so every sized value has a file
        // range.
        e.isInline = e.bytes <= uint64_t(inlineBytes);
        if (e.isInline) {
            e.valueAt = tableAt + i * entryBytes + (file.bigTiff() ? 12 : 8);
            e.inside = true;
        } else {
            e.valueAt = file.Number(field, inlineBytes);
            // Written so that neither test can overflow.
            e.inside = e.valueAt <= file.size() && e.bytes <= file.size() - e.valueAt;
        }
    }
    dir.next = file.Number(table.data() + count * entryBytes, inlineBytes);
    dir.end = tableAt + tableBytes;
    dir.ok = true;
    return dir;
}

// Hands the value to sink in order, converted to toBigEndian order when its elements are wider
// than one byte. A failed read or a false from sink stops the stream with false.
bool StreamValue(const RawFile& file, const RawEntry& entry, bool toBigEndian,
                 const std::function<bool(const char*, size_t)>& sink) {
    if (!entry.readable()) return false;
    const bool swap = file.bigEndian() != toBigEndian && SwapWidth(entry.type) > 1;
    if (entry.isInline) {
        char value[8];
        // An inline value is at most 8 bytes; it is copied out first so swapping never touches
        // entry.field.
        std::copy(entry.field, entry.field + entry.bytes, value);
        if (swap) SwapElements(value, size_t(entry.bytes), entry.type);
        return sink(value, size_t(entry.bytes));
    }
    // Pieces hold whole elements: 64 KiB is a multiple of every width.
    std::vector<char> piece(size_t(std::min(entry.bytes, kPieceBytes)));
    for (uint64_t done = 0; done < entry.bytes;) {
        const uint64_t n = std::min(entry.bytes - done, kPieceBytes);
        if (!file.ReadAt(entry.valueAt + done, piece.data(), n)) return false;
        if (swap) SwapElements(piece.data(), size_t(n), entry.type);
        if (!sink(piece.data(), size_t(n))) return false;
        done += n;
    }
    return true;
}

// out is cleared first and may be left partly filled on failure. maxBytes caps the whole value
// before anything is read.
bool ReadSmallValue(const RawFile& file, const RawEntry& entry, std::vector<char>& out,
                    uint64_t maxBytes) {
    out.clear();
    if (!entry.readable() || entry.bytes > maxBytes) return false;
    out.reserve(size_t(entry.bytes));
    return StreamValue(file, entry, kMachineBigEndian, [&](const char* data, size_t n) {
        out.insert(out.end(), data, data + n);
        return true;
    });
}

// Compares type, count and content, not where the values lie. Both sides are put in this machine's
// order, so files of opposite byte orders match when their numbers match.
bool SameValue(const RawFile& a, const RawEntry& x, const RawFile& b, const RawEntry& y) {
    if (x.type != y.type || x.count != y.count || !x.readable() || !y.readable()) return false;
    // y is read piece by piece alongside x's stream, both in this machine's byte order.
    std::vector<char> other(size_t(std::min(y.bytes, kPieceBytes)));
    uint64_t at = 0;
    return StreamValue(a, x, kMachineBigEndian, [&](const char* data, size_t n) {
        size_t compared = 0;
        while (compared < n) {
            // Equal type and count make the byte sizes equal, so at follows in y the same offset
            // x's stream has reached.
            const uint64_t chunk = std::min<uint64_t>(n - compared, other.size());
            if (y.isInline) {
                std::copy(y.field + at, y.field + at + chunk, other.data());
            } else if (!b.ReadAt(y.valueAt + at, other.data(), chunk)) {
                return false;
            }
            if (b.bigEndian() != kMachineBigEndian)
                SwapElements(other.data(), size_t(chunk), y.type);
            if (!std::equal(data + compared, data + compared + chunk, other.data())) return false;
            compared += size_t(chunk);
            at += chunk;
        }
        return true;
    });
}

// The pointers point into dir and stay valid only while dir lives unchanged. stable_sort then
// unique keeps, of entries with the same tag, the first in directory order.
std::vector<const RawEntry*> EntriesByTag(const RawDirectory& dir) {
    std::vector<const RawEntry*> sorted;
    sorted.reserve(dir.entries.size());
    for (const RawEntry& e : dir.entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RawEntry* a, const RawEntry* b) { return a->tag < b->tag; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const RawEntry* a, const RawEntry* b) { return a->tag == b->tag; }),
                 sorted.end());
    return sorted;
}

// sorted must come from EntriesByTag; an absent tag gives nullptr.
const RawEntry* FindEntry(const std::vector<const RawEntry*>& sorted, uint16_t tag) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), tag,
                                     [](const RawEntry* e, uint16_t t) { return e->tag < t; });
    return it != sorted.end() && (*it)->tag == tag ? *it : nullptr;
}

// Integer types only, with a count from 1 to maxCount and a total within maxBytes; each element is
// converted to uint64_t.
std::optional<std::vector<uint64_t>> ReadNumbers(const RawFile& file, const RawEntry& e,
                                                 uint64_t maxCount, uint64_t maxBytes) {
    if (!IsIntegerType(e.type) || e.count == 0 || e.count > maxCount) return std::nullopt;
    std::vector<char> bytes;
    if (!ReadSmallValue(file, e, bytes, maxBytes)) return std::nullopt;
    std::vector<uint64_t> numbers(size_t(e.count));
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = uint64_t(IntegerAt(bytes.data(), e.type, i));
    return numbers;
}

namespace {

// Numbers [first, first + n) of an integer list that can be read, in this machine's terms.
bool ReadNumberPiece(const RawFile& file, const RawEntry& e, uint64_t first, size_t n,
                     std::vector<char>& bytes, uint64_t* out) {
    // The caller keeps first + n within the count. The bytes buffer is reused across calls and
    // resized to this piece.
    const uint64_t width = uint64_t(TypeWidth(e.type));
    const uint64_t length = uint64_t(n) * width;
    bytes.resize(size_t(length));
    if (e.isInline) {
        std::copy(e.field + first * width, e.field + first * width + length, bytes.data());
    } else if (!file.ReadAt(e.valueAt + first * width, bytes.data(), length)) {
        return false;
    }
    if (file.bigEndian() != kMachineBigEndian) SwapElements(bytes.data(), bytes.size(), e.type);
    for (size_t i = 0; i < n; ++i) out[i] = uint64_t(IntegerAt(bytes.data(), e.type, i));
    return true;
}

}  // namespace

// Walks two integer lists of equal length side by side, kNumbersPiece elements at a time, giving
// sink matching elements. One byte buffer serves both lists, because each piece is decoded before
// the next read.
bool StreamNumberPairs(const RawFile& file, const RawEntry& a, const RawEntry& b, uint64_t maxCount,
                       const std::function<bool(const uint64_t*, const uint64_t*, size_t)>& sink) {
    if (!IsIntegerType(a.type) || !IsIntegerType(b.type) || a.count != b.count || a.count == 0 ||
        a.count > maxCount || !a.readable() || !b.readable())
        return false;
    std::vector<char> bytes;
    std::vector<uint64_t> x(size_t(std::min<uint64_t>(a.count, kNumbersPiece)));
    std::vector<uint64_t> y(x.size());
    for (uint64_t first = 0; first < a.count;) {
        const size_t n = size_t(std::min<uint64_t>(a.count - first, kNumbersPiece));
        if (!ReadNumberPiece(file, a, first, n, bytes, x.data()) ||
            !ReadNumberPiece(file, b, first, n, bytes, y.data()) || !sink(x.data(), y.data(), n))
            return false;
        first += n;
    }
    return true;
}

// Only a single LONG, IFD, LONG8 or IFD8 held inline yields a value. A classic file cannot hold 8
// bytes inline, so LONG8 and IFD8 yield a value only in BigTIFF.
std::optional<uint64_t> PointerValue(const RawFile& file, const RawEntry& e) {
    const bool integer =
        e.type == TIFF_LONG || e.type == TIFF_IFD || e.type == TIFF_LONG8 || e.type == TIFF_IFD8;
    if (!integer || e.count != 1 || !e.readable() || !e.isInline) return std::nullopt;
    return file.Number(e.field, TypeWidth(e.type));
}

// Writes only the byte-order mark, the version and, for BigTIFF, the offset size 8; the
// first-directory bytes are not written here. size is 8 or 16.
EmptyHeader::EmptyHeader(bool bigEndian, bool bigTiff) {
    bytes[0] = bytes[1] = bigEndian ? 'M' : 'I';
    const auto put16 = [&](int at, unsigned value) {
        bytes[at + (bigEndian ? 0 : 1)] = static_cast<unsigned char>(value >> 8);
        bytes[at + (bigEndian ? 1 : 0)] = static_cast<unsigned char>(value);
    };
    put16(2, bigTiff ? 43 : 42);
    if (bigTiff) put16(4, 8);
    size = bigTiff ? 16 : 8;
}

bool Spans::Take(uint64_t from, uint64_t to) {
    return taken_.AddApart(from, to);
}

}  // namespace folioshear::tiff
