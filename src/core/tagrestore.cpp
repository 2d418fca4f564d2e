/*
 * Reads every directory entry of an input TIFF page, including those in the EXIF and GPS
 * sub-directories, straight from the file's bytes, and later writes back onto a split page file
 * the tags that page lacks. TakePageTags reads through the libtiff handle's own I/O procedures,
 * using a bounded parser (ReadRawDirectory). Large values are shared with the previous page of the
 * same handle through a thread-local cache. RestorePageTags compares the page's layout with the
 * input page's and chooses the tags that may go back. It then calls RewritePage, which snapshots
 * the file, lets libtiff append a rewritten directory, reads the result back to check it, and puts
 * the snapshot back on any failure. Up to three rounds drop the tags libtiff refused or altered.
 */
#include "core/tagrestore.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

#include "core/quiettiff.h"

namespace folioshear {

namespace {

// The largest single value read or written; beyond it a tag is recorded as lost.
constexpr uint64_t kMaxValueBytes = 256ull * 1024 * 1024;
// Values at least this big are shared between consecutive pages of a walk.
constexpr qsizetype kShareFromBytes = 1024;

// The values of these pointer tags are offsets of sub-directories. The interoperability pointer
// lives inside the EXIF directory and is never followed here.
constexpr uint16_t kExifIfdTag = 34665;
constexpr uint16_t kGpsIfdTag = 34853;
constexpr uint16_t kInteroperabilityIfdTag = 40965;

// The numeric values double as indexes into subOffsets, as the high half of a share key, and as
// the first half of a TagKey.
enum class DirKind { Main = 0, Exif = 1, Gps = 2 };

// ---------------------------------------------------------------------------------------------
// Reading directories straight from the file

// Bytes in one element of a TIFF type, 0 for a type this program does not know.
int TypeSize(uint16_t type) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_ASCII:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED:
            return 1;
        case TIFF_SHORT:
        case TIFF_SSHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_FLOAT:
        case TIFF_IFD:
            return 4;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_DOUBLE:
        case TIFF_LONG8:
        case TIFF_SLONG8:
        case TIFF_IFD8:
            return 8;
        // A size of 0 marks an entry as unreadable in ReadRawDirectory and stops
        // RegisterUnknownTag from registering the tag.
        default:
            return 0;
    }
}

// The size of the words that byte order applies to: a RATIONAL is two LONGs.
int WordSize(uint16_t type) {
    // A RATIONAL's numerator and denominator are swapped as separate 4-byte words, never as a
    // single 8-byte unit.
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) return 4;
    return TypeSize(type);
}

bool IsPointerType(uint16_t type) {
    return type == TIFF_IFD || type == TIFF_IFD8;
}
bool IsRealType(uint16_t type) {
    return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
           type == TIFF_DOUBLE;
}
bool IsSignedType(uint16_t type) {
    return type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8 ||
           type == TIFF_SRATIONAL;
}

// Each complete word is reversed in place, and trailing bytes shorter than a word are left as they
// are. A word size of 0 or 1 changes nothing.
void SwapWords(char* data, qsizetype size, int word) {
    if (word <= 1) return;
    for (qsizetype at = 0; at + word <= size; at += word) std::reverse(data + at, data + at + word);
}

// A file seen as bytes at offsets, with the form its header declares.
struct FileView {
    bool bigTiff = false;
    bool bigEndian = false;
    bool swapped = false;  // the file's byte order is not this machine's
    uint64_t size = 0;
    // Returns false when fewer than `size` bytes could be read at `offset`.
    std::function<bool(uint64_t, void*, uint64_t)> readAt;

    template <typename T>
    bool ReadNumber(uint64_t offset, T& out) const {
        // The offset is compared first so that the subtraction cannot wrap. An offset near 2^64
        // plus the size of T would overflow if the two were added.
        if (offset > size || sizeof(T) > size - offset) return false;
        if (!readAt(offset, &out, sizeof(T))) return false;
        // The raw bytes are in file order. Swapping them gives the number in this machine's order.
        if (swapped) out = qbswap(out);
        return true;
    }
};

// When `read` is false, `entry` holds the tag, type and count but no value.
struct RawEntry {
    TagEntry entry;
    bool read = false;     // the value was read
    bool readable = true;  // the value could be read (known type, inside the file)
    // Set only when the value is too long to fit in the entry's own value field.
    uint64_t valueOffset = 0;
};

struct RawDirectory {
    bool ok = false;
    QString error;
    QList<RawEntry> entries;
    // 0 when there is no next directory, and also when the next pointer could not be read.
    uint64_t next = 0;
};

// Reads the directory at `offset`; the values of entries `wanted` accepts are read too.
RawDirectory ReadRawDirectory(const FileView& file, uint64_t offset,
                              const std::function<bool(uint16_t)>& wanted) {
    RawDirectory dir;
    uint64_t count = 0;
    uint64_t at = offset;
    // A BigTIFF directory begins with an 8-byte entry count; a classic one begins with a 2-byte
    // count.
    if (file.bigTiff) {
        if (!file.ReadNumber(at, count)) {
            dir.error =
                QStringLiteral("the directory at offset %1 is outside the file").arg(offset);
            return dir;
        }
        at += 8;
    } else {
        uint16_t shortCount = 0;
        if (!file.ReadNumber(at, shortCount)) {
            dir.error =
                QStringLiteral("the directory at offset %1 is outside the file").arg(offset);
            return dir;
        }
        count = shortCount;
        at += 2;
    }
    const uint64_t entrySize = file.bigTiff ? 20 : 12;
    const uint64_t inlineSize = file.bigTiff ? 8 : 4;
    // With the count capped at 65535, count × 20 cannot overflow, and `at` is checked before the
    // subtraction. For example, a classic directory of 10 entries needs 120 bytes after its count.
    if (count > 65535 || at > file.size || count * entrySize > file.size - at) {
        dir.error = QStringLiteral("the directory at offset %1 is damaged").arg(offset);
        return dir;
    }
    // The whole entry table is fetched with a single read and then decoded from memory.
    QByteArray table(qsizetype(count * entrySize), Qt::Uninitialized);
    if (!file.readAt(at, table.data(), uint64_t(table.size()))) {
        dir.error = QStringLiteral("the directory at offset %1 cannot be read").arg(offset);
        return dir;
    }
    // A number of `size` bytes in the file's byte order.
    auto number = [&](const char* p, int size) -> uint64_t {
        uint64_t value = 0;
        for (int k = 0; k < size; ++k) {
            const int shift = 8 * (file.bigEndian ? size - 1 - k : k);
            value |= uint64_t(uint8_t(p[k])) << shift;
        }
        return value;
    };
    for (uint64_t i = 0; i < count; ++i) {
        const char* p = table.constData() + i * entrySize;
        RawEntry raw;
        raw.entry.tag = uint16_t(number(p, 2));
        raw.entry.type = uint16_t(number(p + 2, 2));
        raw.entry.count = file.bigTiff ? number(p + 4, 8) : number(p + 4, 4);
        const char* valueField = p + (file.bigTiff ? 12 : 8);
        const int size = TypeSize(raw.entry.type);
        // The guard on the count keeps count × size from overflowing and caps a value at 256 MiB.
        // The maximum uint64 serves as the marker for "unreadable". For example, a SHORT with
        // count 3 takes 6 bytes.
        const uint64_t bytes = size > 0 && raw.entry.count <= kMaxValueBytes / uint64_t(size)
                                   ? raw.entry.count * uint64_t(size)
                                   : std::numeric_limits<uint64_t>::max();
        if (bytes == std::numeric_limits<uint64_t>::max()) {
            raw.readable = false;
        } else if (bytes > inlineSize) {
            raw.valueOffset = number(valueField, int(inlineSize));
            if (raw.valueOffset > file.size || bytes > file.size - raw.valueOffset)
                raw.readable = false;
        }
        // Entries whose values `wanted` rejects are still listed, with their type and count but an
        // empty value.
        if (raw.readable && wanted(raw.entry.tag)) {
            QByteArray value(qsizetype(bytes), Qt::Uninitialized);
            if (bytes <= inlineSize) {
                std::memcpy(value.data(), valueField, size_t(bytes));
            } else if (!file.readAt(raw.valueOffset, value.data(), bytes)) {
                raw.readable = false;
            }
            if (raw.readable) {
                // Values are kept in machine order, so that UnsignedAt and the other accessors can
                // copy elements directly.
                if (file.swapped) SwapWords(value.data(), value.size(), WordSize(raw.entry.type));
                raw.entry.value = value;
                raw.read = true;
            }
        }
        dir.entries.append(raw);
    }
    at += count * entrySize;
    if (file.bigTiff) {
        // A next pointer past the end of the file ends the chain; it is not treated as an error.
        if (!file.ReadNumber(at, dir.next)) dir.next = 0;
    } else {
        uint32_t next = 0;
        dir.next = file.ReadNumber(at, next) ? next : 0;
    }
    dir.ok = true;
    return dir;
}

// A view of a file on disk; reads the header to learn the form.
struct DiskFile {
    // A non-empty `error` means the view must not be used.
    QFile file;
    FileView view;
    uint64_t firstDirectory = 0;
    QString error;

    explicit DiskFile(const QString& path) : file(path) {
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return;
        }
        view.size = uint64_t(file.size());
        // The lambda refers to this object's `file`, so the view is only usable while this
        // DiskFile exists.
        view.readAt = [this](uint64_t offset, void* data, uint64_t size) {
            if (!file.seek(qint64(offset))) return false;
            return file.read(static_cast<char*>(data), qint64(size)) == qint64(size);
        };
        char order[2] = {0, 0};
        if (!view.readAt(0, order, 2) ||
            (std::memcmp(order, "II", 2) != 0 && std::memcmp(order, "MM", 2) != 0)) {
            error = QStringLiteral("not a TIFF file");
            return;
        }
        view.bigEndian = order[0] == 'M';
        // True when the file's order ("MM" is big-endian) differs from this machine's order.
        view.swapped = view.bigEndian != (QSysInfo::ByteOrder == QSysInfo::BigEndian);
        uint16_t version = 0;
        // 42 marks a classic TIFF and 43 a BigTIFF. The number is read after `swapped` is set, so
        // it comes out in machine order.
        if (!view.ReadNumber(2, version) || (version != 42 && version != 43)) {
            error = QStringLiteral("not a TIFF file");
            return;
        }
        view.bigTiff = version == 43;
        if (view.bigTiff) {
            // The first directory's offset is at byte 8 in a BigTIFF header and at byte 4 in a
            // classic one.
            if (!view.ReadNumber(8, firstDirectory)) error = QStringLiteral("truncated header");
        } else {
            uint32_t first = 0;
            if (!view.ReadNumber(4, first)) error = QStringLiteral("truncated header");
            firstDirectory = first;
        }
        // An offset of 0 means the file has no directory.
        if (error.isEmpty() && firstDirectory == 0) error = QStringLiteral("no directory");
    }
};

// ---------------------------------------------------------------------------------------------
// What may be put back

// Tags that describe how the strips or tiles are laid out and coded, or that point into the
// input file. The tool's page has its own; an input's value is never copied.
bool IsStructureTag(uint16_t tag) {
    switch (tag) {
        case 256:    // ImageWidth
        case 257:    // ImageLength
        case 258:    // BitsPerSample
        case 259:    // Compression
        case 262:    // Photometric
        case 266:    // FillOrder
        case 273:    // StripOffsets
        case 277:    // SamplesPerPixel
        case 278:    // RowsPerStrip
        case 279:    // StripByteCounts
        case 284:    // PlanarConfig
        case 288:    // FreeOffsets
        case 289:    // FreeByteCounts
        case 292:    // T4Options
        case 293:    // T6Options
        case 317:    // Predictor
        case 322:    // TileWidth
        case 323:    // TileLength
        case 324:    // TileOffsets
        case 325:    // TileByteCounts
        case 330:    // SubIFDs
        case 338:    // ExtraSamples
        case 339:    // SampleFormat
        case 347:    // JPEGTables
        case 400:    // GlobalParametersIFD
        case 32995:  // Matteing
        case 32996:  // DataType
        case 32997:  // ImageDepth
        case 32998:  // TileDepth
            return true;
        default:
            // Tags 512 to 521 are the old-style JPEG tags named at the right.
            return tag >= 512 && tag <= 521;  // old-style JPEG: process, offsets and tables
    }
}

// Tags whose meaning depends on the page's structure: put back only when the page has the
// structure the input page had.
bool DependsOnStructure(uint16_t tag) {
    switch (tag) {
        case 280:  // MinSampleValue
        case 281:  // MaxSampleValue
        case 301:  // TransferFunction
        case 320:  // ColorMap
        case 321:  // HalftoneHints
        case 332:  // InkSet
        case 333:  // InkNames
        case 334:  // NumberOfInks
        case 336:  // DotRange
        case 340:  // SMinSampleValue
        case 341:  // SMaxSampleValue
        case 342:  // TransferRange
        case 529:  // YCbCrCoefficients
        case 530:  // YCbCrSubsampling
        case 531:  // YCbCrPositioning
        case 532:  // ReferenceBlackWhite
            return true;
        default:
            return false;
    }
}

// The tags compared to decide whether the page has the input page's structure.
constexpr uint16_t kStructureShape[] = {256, 257, 258, 259, 262, 277, 284, 322, 323, 338, 339};

// Tags whose values are not needed from the input: they point into it.
bool SkipInputValue(uint16_t tag) {
    // All of these are also structure tags, so they are never put back. Their entries still count
    // for "the page has this tag".
    return tag == 273 || tag == 279 || tag == 288 || tag == 289 || tag == 324 || tag == 325;
}

// `tif` may be null, and then the name is "Tag" plus the number. SubIFDs is named here without
// asking libtiff.
QString TagName(TIFF* tif, uint16_t tag) {
    if (tag == 330) return QStringLiteral("SubIFDs");
    if (tif) {
        if (const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY)) {
            if (const char* name = TIFFFieldName(field); name && *name)
                return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("Tag %1").arg(tag);
}

QString Prefixed(DirKind kind, const QString& name) {
    switch (kind) {
        case DirKind::Exif:
            return QStringLiteral("EXIF ") + name;
        case DirKind::Gps:
            return QStringLiteral("GPS ") + name;
        case DirKind::Main:
            break;
    }
    return name;
}

// ---------------------------------------------------------------------------------------------
// Numbers inside a value

uint64_t UnsignedAt(const TagEntry& e, uint64_t i) {
    // The value must be in machine order and `i` must be below the count. Signed and real types
    // give 0 here.
    const char* p = e.value.constData();
    switch (e.type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
        case TIFF_ASCII:
            return uint8_t(p[i]);
        case TIFF_SHORT: {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            return v;
        }
        case TIFF_LONG:
        case TIFF_IFD: {
            uint32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            return v;
        }
        case TIFF_LONG8:
        case TIFF_IFD8: {
            uint64_t v;
            std::memcpy(&v, p + 8 * i, 8);
            return v;
        }
        default:
            return 0;
    }
}

// Unsigned types are cast from UnsignedAt. A LONG8 above 2^63 − 1 therefore comes out negative.
int64_t SignedAt(const TagEntry& e, uint64_t i) {
    const char* p = e.value.constData();
    switch (e.type) {
        case TIFF_SBYTE:
            return int8_t(p[i]);
        case TIFF_SSHORT: {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            return v;
        }
        case TIFF_SLONG: {
            int32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            return v;
        }
        case TIFF_SLONG8: {
            int64_t v;
            std::memcpy(&v, p + 8 * i, 8);
            return v;
        }
        default:
            return int64_t(UnsignedAt(e, i));
    }
}

// A zero denominator gives 0.0 for 0/0 and HUGE_VAL for any other numerator.
double RealAt(const TagEntry& e, uint64_t i) {
    const char* p = e.value.constData();
    switch (e.type) {
        case TIFF_RATIONAL: {
            uint32_t v[2];
            std::memcpy(v, p + 8 * i, 8);
            return v[1] == 0 ? (v[0] == 0 ? 0.0 : HUGE_VAL) : double(v[0]) / double(v[1]);
        }
        case TIFF_SRATIONAL: {
            int32_t v[2];
            std::memcpy(v, p + 8 * i, 8);
            return v[1] == 0 ? (v[0] == 0 ? 0.0 : HUGE_VAL) : double(v[0]) / double(v[1]);
        }
        case TIFF_FLOAT: {
            float v;
            std::memcpy(&v, p + 4 * i, 4);
            return v;
        }
        case TIFF_DOUBLE: {
            double v;
            std::memcpy(&v, p + 8 * i, 8);
            return v;
        }
        default:
            // Integer types are converted. For example, a SHORT of 300 gives 300.0.
            return IsSignedType(e.type) ? double(SignedAt(e, i)) : double(UnsignedAt(e, i));
    }
}

// The text of an ASCII value without the trailing NULs.
QByteArray TextOf(const TagEntry& e) {
    // Only trailing NULs are removed; a NUL inside the text stays part of it.
    QByteArray text = e.value;
    while (!text.isEmpty() && text.back() == '\0') text.chop(1);
    return text;
}

// Whether two values are the same: integers exactly, RATIONALs as libtiff keeps them (single
// precision), text without its trailing NULs.
bool SameValue(const TagEntry& a, const TagEntry& b) {
    // ASCII only matches ASCII, and the two counts may differ by trailing NULs.
    if (a.type == TIFF_ASCII || b.type == TIFF_ASCII)
        return a.type == b.type && TextOf(a) == TextOf(b);
    if (a.count != b.count) return false;
    // The same integer type compares byte for byte, which is also the fastest path.
    if (a.type == b.type && !IsRealType(a.type)) return a.value == b.value;
    const bool realA = IsRealType(a.type), realB = IsRealType(b.type);
    for (uint64_t i = 0; i < a.count; ++i) {
        if (realA || realB) {
            // Single precision is used when either side is stored that way. For example, RATIONAL
            // 1/3 and FLOAT 0.33333334 compare equal.
            const bool single = a.type == TIFF_RATIONAL || a.type == TIFF_SRATIONAL ||
                                b.type == TIFF_RATIONAL || b.type == TIFF_SRATIONAL ||
                                a.type == TIFF_FLOAT || b.type == TIFF_FLOAT;
            const double x = RealAt(a, i), y = RealAt(b, i);
            if (single ? float(x) != float(y) : x != y) return false;
        } else if (IsSignedType(a.type) || IsSignedType(b.type)) {
            if (SignedAt(a, i) != SignedAt(b, i)) return false;
            if ((SignedAt(a, i) < 0) != (SignedAt(b, i) < 0)) return false;
        } else if (UnsignedAt(a, i) != UnsignedAt(b, i)) {
            return false;
        }
    }
    return true;
}

// The numbers of an integer value, for comparing the page's structure with the input's.
QList<uint64_t> Numbers(const TagEntry* e) {
    // A missing entry and a real-typed entry both give an empty list. Only presence and integer
    // values decide the shape: SHORT 8 equals LONG 8, but an input TileWidth against a page
    // without one compares [256] with [], so the shapes differ.
    QList<uint64_t> numbers;
    if (!e) return numbers;
    for (uint64_t i = 0; i < e->count && !IsRealType(e->type); ++i)
        numbers.append(uint64_t(SignedAt(*e, i)));
    return numbers;
}

// Returns the first match. The pointer stays valid only while the list is left unchanged.
const TagEntry* FindIn(const QList<TagEntry>& entries, uint16_t tag) {
    for (const TagEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sharing big values between the pages of one walk

struct RecentValues {
    // `handle` identifies the walk the cache belongs to. `byTag` holds the previous page's large
    // values, keyed by kind << 16 | tag.
    TIFF* handle = nullptr;
    QHash<uint32_t, QByteArray> byTag;
};
// Each thread keeps its own cache, so walks on different threads do not mix values.
thread_local RecentValues recentValues;

// ---------------------------------------------------------------------------------------------
// libtiff messages, kept per handle

// ---------------------------------------------------------------------------------------------
// Setting one value through libtiff

// Stores the low `size` bytes of `v` as one integer of that size, in this machine's order.
bool PutInteger(char* p, int size, uint64_t v) {
    // Only the low bytes are kept, so callers check the range before calling. A size other than 1,
    // 2, 4 or 8 fails.
    switch (size) {
        case 1: {
            const uint8_t x = uint8_t(v);
            std::memcpy(p, &x, 1);
            return true;
        }
        case 2: {
            const uint16_t x = uint16_t(v);
            std::memcpy(p, &x, 2);
            return true;
        }
        case 4: {
            const uint32_t x = uint32_t(v);
            std::memcpy(p, &x, 4);
            return true;
        }
        case 8:
            std::memcpy(p, &v, 8);
            return true;
        default:
            return false;
    }
}

// Converts a value to the elements libtiff's setter takes for `field`: `size` bytes each,
// integers or (for RATIONAL, FLOAT, DOUBLE fields) floating point. False when a number does
// not fit or the kinds do not match.
bool ToSetterElements(const TagEntry& e, TIFFDataType fieldType, int size, QByteArray& out) {
    // Text has its own setter path in SetValue, so ASCII on either side is refused here.
    if (e.type == TIFF_ASCII || fieldType == TIFF_ASCII) return false;
    // The buffer starts zero-filled with `size` bytes per element.
    out = QByteArray(qsizetype(e.count) * size, '\0');
    char* p = out.data();
    const bool realField = IsRealType(fieldType);
    // A real value is never narrowed into an integer field, but integers may go into real fields
    // through RealAt.
    if (!realField && IsRealType(e.type)) return false;
    for (uint64_t i = 0; i < e.count; ++i, p += size) {
        if (realField) {
            const double v = RealAt(e, i);
            if (size == 4) {
                const float f = float(v);
                std::memcpy(p, &f, 4);
            } else if (size == 8) {
                std::memcpy(p, &v, 8);
            } else {
                return false;
            }
            continue;
        }
        const bool sourceSigned = IsSignedType(e.type);
        const int64_t s = SignedAt(e, i);
        const uint64_t u = UnsignedAt(e, i);
        const int bits = 8 * size;
        if (IsSignedType(fieldType)) {
            // An unsigned number above 2^63 − 1 cannot be held by any signed field.
            if (!sourceSigned && u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
            const int64_t v = sourceSigned ? s : int64_t(u);
            // Range check for signed fields. For example, 40000 into a 2-byte field fails, because
            // 40000 ≥ 32768.
            if (bits < 64 && (v < -(int64_t(1) << (bits - 1)) || v >= (int64_t(1) << (bits - 1))))
                return false;
            if (!PutInteger(p, size, uint64_t(v))) return false;
        } else {
            // Negative numbers never go into unsigned fields.
            if (sourceSigned && s < 0) return false;
            const uint64_t v = sourceSigned ? uint64_t(s) : u;
            // Range check for unsigned fields. For example, 300 into a 1-byte field fails, because
            // 300 >> 8 = 1.
            if (bits < 64 && (v >> bits) != 0) return false;
            if (!PutInteger(p, size, v)) return false;
        }
    }
    return true;
}

// Reads element `i` of `size` bytes into a zeroed T, copying at most sizeof(T) bytes.
template <typename T>
T ElementAs(const QByteArray& elements, int size, int i) {
    T value{};
    std::memcpy(&value, elements.constData() + i * size, std::min<size_t>(sizeof(T), size_t(size)));
    return value;
}

// The elements of an integer value as 16-bit numbers; false when one does not fit.
bool AsShorts(const TagEntry& e, QList<uint16_t>& out) {
    // Numbers are appended to `out`, so callers pass an empty list. Any element below 0 or above
    // 65535 fails.
    if (IsRealType(e.type) || e.type == TIFF_ASCII) return false;
    for (uint64_t i = 0; i < e.count; ++i) {
        const int64_t v = SignedAt(e, i);
        if (v < 0 || v > 65535) return false;
        out.append(uint16_t(v));
    }
    return true;
}

// A LONG value as the bytes a file of the given byte order holds: some writers store a byte
// block (IPTC) as LONGs, where libtiff knows the tag as UNDEFINED.
QByteArray FileOrderBytes(const TagEntry& e, bool bigEndian) {
    QByteArray bytes = e.value;
    if (bigEndian != (QSysInfo::ByteOrder == QSysInfo::BigEndian))
        SwapWords(bytes.data(), bytes.size(), WordSize(e.type));
    return bytes;
}

// True for a LONG or SLONG value that is going into a byte-typed field.
bool IsLongBlock(const TagEntry& e, TIFFDataType fieldType) {
    return (e.type == TIFF_LONG || e.type == TIFF_SLONG) &&
           (fieldType == TIFF_UNDEFINED || fieldType == TIFF_BYTE);
}

// The defaults only seed the fields; RewritePageInPlace fills them from the page through
// TIFFGetFieldDefaulted.
struct PageShape {
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t extraSamples = 0;
    bool bigEndian = false;
};

// Hands one value to TIFFSetField the way libtiff's definition of the tag wants it. The
// handle must know the tag (unknown tags are registered first).
bool SetValue(TIFF* tif, DirKind kind, const TagEntry& e, const PageShape& shape) {
    const TIFFField* field = TIFFFindField(tif, e.tag, TIFF_ANY);
    // An empty value, or one too long to count in an int, is refused before any setter is tried.
    if (!field || e.count == 0 || e.count > uint64_t(std::numeric_limits<int>::max())) return false;
    const int count = int(e.count);
    const TIFFDataType fieldType = TIFFFieldDataType(field);
    const int size = TIFFFieldSetGetSize(field);
    const int countSize = TIFFFieldSetGetCountSize(field);
    const bool passCount = TIFFFieldPassCount(field) != 0;
    const int writeCount = TIFFFieldWriteCount(field);

    // libtiff's own directory fields with setters of their own.
    if (kind == DirKind::Main) {
        QList<uint16_t> shorts;
        switch (e.tag) {
            case 297:  // PageNumber
            case 321:  // HalftoneHints
            case 336:  // DotRange
            case 530:  // YCbCrSubsampling
                // Both halves go through varargs as ints. For example, PageNumber 3 of 10 is
                // handed over as (3, 10).
                if (count != 2 || !AsShorts(e, shorts)) return false;
                return TIFFSetField(tif, e.tag, int(shorts[0]), int(shorts[1]));
            case 280:    // MinSampleValue
            case 281: {  // MaxSampleValue: libtiff keeps one value for every sample
                // Every element must equal the first, because only that single number is handed to
                // libtiff.
                if (!AsShorts(e, shorts) || shorts.count(shorts.front()) != shorts.size())
                    return false;
                return TIFFSetField(tif, e.tag, int(shorts.front()));
            }
            case 320: {  // ColorMap: three tables of 2^BitsPerSample entries
                // The count must be three tables of 2^BitsPerSample entries. For example, 8 bits
                // needs 768 values, handed over as pointers at 0, 256 and 512.
                if (!AsShorts(e, shorts) || shape.bitsPerSample > 16 ||
                    count != 3 * (1 << shape.bitsPerSample))
                    return false;
                const qsizetype length = count / 3;
                const uint16_t* red = shorts.constData();
                return TIFFSetField(tif, e.tag, red, red + length, red + 2 * length);
            }
            case 301: {  // TransferFunction: one table for all channels, or one each
                if (!AsShorts(e, shorts)) return false;
                // The page counts as colour when it has more than one sample besides the extra
                // ones.
                const bool colour = shape.samplesPerPixel - shape.extraSamples > 1;
                // For colour, a count divisible by 3 means three tables; any other count is one
                // table used for all three. For example, RGB at 8 bits with 768 values gives three
                // tables of 256, while 256 values gives one table passed three times.
                const qsizetype length = colour && count % 3 == 0 ? count / 3 : count;
                // libtiff reads 2^BitsPerSample entries from each table it is handed.
                if (shape.bitsPerSample > 16 || length != qsizetype(1) << shape.bitsPerSample)
                    return false;
                const uint16_t* table = shorts.constData();
                if (!colour) return TIFFSetField(tif, e.tag, table);
                const uint16_t* g = length == count ? table : table + length;
                const uint16_t* b = length == count ? table : table + 2 * length;
                return TIFFSetField(tif, e.tag, table, g, b);
            }
            case 340:    // SMinSampleValue
            case 341: {  // SMaxSampleValue
                // There must be one value per sample. Equal values are set as a single double;
                // differing ones are set as an array while PERSAMPLE_MULTI is on, and the merged
                // mode is switched back afterwards.
                if (count != shape.samplesPerPixel || e.type == TIFF_ASCII) return false;
                QList<double> values;
                for (int i = 0; i < count; ++i) values.append(RealAt(e, uint64_t(i)));
                if (values.count(values.front()) == values.size())
                    return TIFFSetField(tif, e.tag, values.front());
                TIFFSetField(tif, TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI);
                const int ok = TIFFSetField(tif, e.tag, values.constData());
                TIFFSetField(tif, TIFFTAG_PERSAMPLE, PERSAMPLE_MERGED);
                return ok;
            }
            default:
                break;
        }
    }

    if (fieldType == TIFF_ASCII) {
        if (e.type != TIFF_ASCII) return false;
        // With a passed count, the count's width follows the field: uint32 when it is 4 bytes,
        // otherwise an int of at most 65535.
        if (passCount) {
            if (countSize == 4)
                return TIFFSetField(tif, e.tag, uint32_t(e.count), e.value.constData());
            return count <= 65535 && TIFFSetField(tif, e.tag, count, e.value.constData());
        }
        // Without a count the text is handed over as a NUL-terminated string, so it ends at its
        // first NUL.
        QByteArray text = e.value;
        text.append('\0');
        return TIFFSetField(tif, e.tag, text.constData());
    }

    QByteArray elements;
    int elementCount = count;
    // A LONG byte block goes over as raw bytes in the page's order, and its count becomes the byte
    // count. For example, 10 LONGs are handed over as 40 bytes.
    if (IsLongBlock(e, fieldType) && passCount) {
        elements = FileOrderBytes(e, shape.bigEndian);
        elementCount = int(elements.size());
    } else if (!ToSetterElements(e, fieldType, size, elements)) {
        return false;
    }

    if (passCount) {
        if (countSize == 4)
            return TIFFSetField(tif, e.tag, uint32_t(elementCount), elements.constData());
        return elementCount <= 65535 &&
               TIFFSetField(tif, e.tag, elementCount, elements.constData());
    }
    // A per-sample field needs exactly one value per sample, and a field with a fixed count needs
    // exactly that many values.
    if (writeCount == TIFF_SPP && count != shape.samplesPerPixel) return false;
    if (writeCount > 0 && count != writeCount) return false;
    // libtiff copies from a pointer unless the tag holds exactly one value.
    if (count > 1 || writeCount != 1) return TIFFSetField(tif, e.tag, elements.constData());
    // One value, handed over by value.
    if (IsRealType(fieldType)) {
        // A single real value is passed as a double, the type varargs promote floats to.
        const double v = size == 4 ? double(ElementAs<float>(elements, 4, 0))
                                   : ElementAs<double>(elements, 8, 0);
        return TIFFSetField(tif, e.tag, v);
    }
    // 8-byte integers go over as uint64. Smaller signed ones go as int32, and smaller unsigned
    // ones as uint32.
    if (size == 8) return TIFFSetField(tif, e.tag, ElementAs<uint64_t>(elements, 8, 0));
    if (IsSignedType(fieldType)) {
        int32_t v = 0;
        if (size == 1) v = ElementAs<int8_t>(elements, 1, 0);
        if (size == 2) v = ElementAs<int16_t>(elements, 2, 0);
        if (size == 4) v = ElementAs<int32_t>(elements, 4, 0);
        return TIFFSetField(tif, e.tag, v);
    }
    uint32_t v = 0;
    if (size == 1) v = ElementAs<uint8_t>(elements, 1, 0);
    if (size == 2) v = ElementAs<uint16_t>(elements, 2, 0);
    if (size == 4) v = ElementAs<uint32_t>(elements, 4, 0);
    return TIFFSetField(tif, e.tag, v);
}

// Registers a tag libtiff does not know on the handle, with the input's type, a count passed
// with the value, so that the value is written as it came.
bool RegisterUnknownTag(TIFF* tif, const TagEntry& e, std::deque<QByteArray>& names) {
    // A tag libtiff already knows keeps its definition, and its value then goes through that
    // definition in SetValue.
    if (TIFFFindField(tif, e.tag, TIFF_ANY)) return true;
    // Tags of unknown type and pointer-typed tags are never registered.
    if (TypeSize(e.type) == 0 || IsPointerType(e.type)) return false;
    // A deque keeps the addresses of existing elements when new ones are pushed, so earlier field
    // names stay valid.
    names.push_back(QStringLiteral("Tag %1").arg(e.tag).toLatin1());
    TIFFFieldInfo info{};
    info.field_tag = e.tag;
    // A variable count passed with the value, so the value is written with its own count and the
    // input's type.
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = TIFFDataType(e.type);
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = names.back().data();
    // TIFFMergeFieldInfo returns 0 on success.
    return TIFFMergeFieldInfo(tif, &info, 1) == 0;
}

// ---------------------------------------------------------------------------------------------
// The rewrite of one page

struct Wanted {
    // `entry` points into a PageTags list, which must outlive every Wanted.
    DirKind kind;
    const TagEntry* entry;
};

using TagKey = QPair<int, int>;  // directory kind, tag
TagKey KeyOf(const Wanted& w) {
    return {int(w.kind), int(w.entry->tag)};
}

// `written` becomes true only after the read-back check has passed.
struct Attempt {
    bool written = false;
    QString error;
    QList<TagKey> refused;            // libtiff would not take the value
    QList<TagKey> changed;            // written, but read back different
    QHash<TagKey, uint16_t> retyped;  // read back equal, in the type libtiff keeps for the tag
    QHash<TagKey, QString> names;     // libtiff's names of the EXIF and GPS tags
    int restoredTags = 0;
};

// The first libtiff error recorded since `from`, or the fallback when there is none.
QString FirstError(const LibtiffMessages& messages, qsizetype from, const QString& fallback) {
    return messages.errors.size() > from ? messages.errors.at(from) : fallback;
}

// Reads a page file's first directory with every value.
struct PageDirectory {
    QString error;
    bool bigTiff = false;
    bool bigEndian = false;
    bool swapped = false;
    uint64_t offset = 0;
    uint64_t next = 0;
    QList<TagEntry> entries;
    QList<TagEntry> exif;
    QList<TagEntry> gps;
};

QList<TagEntry> EntriesOf(const RawDirectory& dir) {
    QList<TagEntry> entries;
    for (const RawEntry& raw : dir.entries) entries.append(raw.entry);
    return entries;
}

// Only a single LONG, IFD, LONG8 or IFD8 counts as a pointer; anything else gives 0, meaning none.
uint64_t PointerValue(const TagEntry* e) {
    if (!e || e->count != 1) return 0;
    if (e->type == TIFF_LONG || e->type == TIFF_IFD || e->type == TIFF_LONG8 ||
        e->type == TIFF_IFD8)
        return UnsignedAt(*e, 0);
    return 0;
}

// Only the first directory is read, with every value. A sub-directory that cannot be read leaves
// its list empty.
PageDirectory ReadPage(const QString& path, bool withSubDirectories) {
    PageDirectory page;
    DiskFile disk(path);
    if (!disk.error.isEmpty()) {
        page.error = disk.error;
        return page;
    }
    page.bigTiff = disk.view.bigTiff;
    page.bigEndian = disk.view.bigEndian;
    page.swapped = disk.view.swapped;
    page.offset = disk.firstDirectory;
    const RawDirectory dir =
        ReadRawDirectory(disk.view, disk.firstDirectory, [](uint16_t) { return true; });
    if (!dir.ok) {
        page.error = dir.error;
        return page;
    }
    page.next = dir.next;
    page.entries = EntriesOf(dir);
    if (withSubDirectories) {
        const auto all = [](uint16_t) { return true; };
        if (uint64_t at = PointerValue(FindIn(page.entries, kExifIfdTag)))
            page.exif = EntriesOf(ReadRawDirectory(disk.view, at, all));
        if (uint64_t at = PointerValue(FindIn(page.entries, kGpsIfdTag)))
            page.gps = EntriesOf(ReadRawDirectory(disk.view, at, all));
    }
    return page;
}

// The page as it was before a rewrite: libtiff's rewrite only appends to the file and
// points the header at the new directory, so the first bytes and the length bring it back.
class PageSnapshot {
  public:
    // The first 16 bytes hold the header of either form. The snapshot is usable when the header
    // was read completely, or the whole file when it is shorter than that.
    explicit PageSnapshot(const QString& path) : path_(path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        size_ = file.size();
        header_ = file.read(16);
        ok_ = header_.size() == std::min<qint64>(size_, 16);
    }
    bool ok() const { return ok_; }
    // Puts the page back byte for byte. Returns whether that worked.
    bool Restore() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadWrite)) return false;
        // Writing the old header back first makes it point at the original directory again, and
        // the resize then cuts off anything appended.
        return file.write(header_) == header_.size() && file.resize(size_) && file.flush();
    }

  private:
    QString path_;
    qint64 size_ = 0;
    QByteArray header_;
    bool ok_ = false;
};

Attempt RewritePageInPlace(const QString& pagePath, const PageDirectory& before,
                           const QList<Wanted>& wanted);

// Rewrites the page in place (no copy of its image data) and puts it back exactly as it was
// when anything fails.
Attempt RewritePage(const QString& pagePath, const PageDirectory& before,
                    const QList<Wanted>& wanted) {
    const PageSnapshot snapshot(pagePath);
    if (!snapshot.ok()) {
        Attempt attempt;
        attempt.error = QStringLiteral("cannot read %1").arg(QFileInfo(pagePath).fileName());
        return attempt;
    }
    Attempt attempt = RewritePageInPlace(pagePath, before, wanted);
    // The snapshot is put back only when the rewrite was not confirmed. A confirmed rewrite is
    // kept even if it refused some tags.
    if (!attempt.written && !snapshot.Restore()) {
        attempt.error += QStringLiteral(" (and the page could not be put back as it was)");
    }
    return attempt;
}

Attempt RewritePageInPlace(const QString& pagePath, const PageDirectory& before,
                           const QList<Wanted>& wanted) {
    Attempt attempt;
    const QFileInfo info(pagePath);
    // The wanted tags are split by the directory they belong to.
    QList<const TagEntry*> mainTags, exifTags, gpsTags;
    for (const Wanted& w : wanted) {
        (w.kind == DirKind::Main   ? mainTags
         : w.kind == DirKind::Exif ? exifTags
                                   : gpsTags)
            .append(w.entry);
    }

    LibtiffMessages messages;
    std::deque<QByteArray> names;  // field names must outlive the handle
    {
        // The handle is closed inside this scope, so the read-back below sees the finished file.
        TiffHandle tif(OpenQuietly(pagePath, "r+", &messages));
        if (!tif) {
            attempt.error = FirstError(messages, 0, QStringLiteral("libtiff cannot open the page"));
            return attempt;
        }
        PageShape shape;
        shape.bigEndian = before.bigEndian;
        // The shape comes from the page being rewritten, not from the input page.
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &shape.bitsPerSample);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &shape.samplesPerPixel);
        uint16_t* extraTypes = nullptr;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &shape.extraSamples, &extraTypes);

        // The EXIF and GPS directories are written first, each as a directory of its own
        // (this leaves the page's directory), then the page's directory is read again.
        uint64_t subOffsets[3] = {0, 0, 0};
        for (DirKind kind : {DirKind::Exif, DirKind::Gps}) {
            const QList<const TagEntry*>& tags = kind == DirKind::Exif ? exifTags : gpsTags;
            if (tags.isEmpty()) continue;
            // Errors are counted from here, so that only errors raised by this sub-directory are
            // reported.
            const qsizetype mark = messages.errors.size();
            // Both return 0 on success in libtiff 4.5, like TIFFCreateDirectory.
            if (kind == DirKind::Exif)
                TIFFCreateEXIFDirectory(tif.get());
            else
                TIFFCreateGPSDirectory(tif.get());
            if (messages.errors.size() > mark) {
                attempt.error = messages.errors.at(mark);
                return attempt;
            }
            // A sub-directory is written only when at least one of its values was set. Otherwise
            // its offset stays 0 and no pointer to it is added.
            int set = 0;
            for (const TagEntry* e : tags) {
                attempt.names.insert({int(kind), int(e->tag)}, TagName(tif.get(), e->tag));
                if (RegisterUnknownTag(tif.get(), *e, names) &&
                    SetValue(tif.get(), kind, *e, shape))
                    ++set;
                else
                    attempt.refused.append({int(kind), int(e->tag)});
            }
            uint64_t offset = 0;
            if (set > 0 && !TIFFWriteCustomDirectory(tif.get(), &offset)) {
                attempt.error = FirstError(messages, mark,
                                           QStringLiteral("libtiff cannot write a sub-directory"));
                return attempt;
            }
            subOffsets[int(kind)] = offset;
            // Setting values and writing the custom directory leave the page's directory, so the
            // handle returns to it at its original offset.
            if (!TIFFSetSubDirectory(tif.get(), before.offset)) {
                attempt.error =
                    FirstError(messages, mark, QStringLiteral("libtiff cannot return to the page"));
                return attempt;
            }
        }

        for (const TagEntry* e : mainTags) {
            if (!RegisterUnknownTag(tif.get(), *e, names) ||
                !SetValue(tif.get(), DirKind::Main, *e, shape))
                attempt.refused.append({int(DirKind::Main), int(e->tag)});
        }
        // The pointer tags receive the offsets of the sub-directories just written, and replace
        // any pointer values the page already had.
        if (subOffsets[int(DirKind::Exif)])
            TIFFSetField(tif.get(), TIFFTAG_EXIFIFD, subOffsets[int(DirKind::Exif)]);
        if (subOffsets[int(DirKind::Gps)])
            TIFFSetField(tif.get(), TIFFTAG_GPSIFD, subOffsets[int(DirKind::Gps)]);

        const qsizetype mark = messages.errors.size();
        // The rewritten directory is appended to the end of the file, which is why PageSnapshot
        // can undo it.
        if (!TIFFRewriteDirectory(tif.get())) {
            attempt.error =
                FirstError(messages, mark, QStringLiteral("libtiff cannot rewrite the directory"));
            return attempt;
        }
        // The handle is taken and closed here, so that errors libtiff reports while closing are
        // caught by the check that follows.
        TIFF* raw = tif.release();
        TIFFClose(raw);
        if (messages.errors.size() > mark) {
            attempt.error = messages.errors.at(mark);
            return attempt;
        }
    }

    // Read the page back: one page, the same strips and structure, and every tag as it came.
    const PageDirectory after = ReadPage(pagePath, true);
    // The result must still be a single page in the same form and byte order, or the rewrite
    // counts as failed.
    if (!after.error.isEmpty() || after.next != 0 || after.bigTiff != before.bigTiff ||
        after.swapped != before.swapped) {
        attempt.error =
            QStringLiteral("the rewritten page does not read back as one page%1")
                .arg(after.error.isEmpty() ? QString() : QStringLiteral(": ") + after.error);
        return attempt;
    }
    // Every tag the page had before must still be there. Structure tags must keep their type and
    // exact bytes; other tags must keep the same value.
    for (const TagEntry& e : before.entries) {
        const TagEntry* now = FindIn(after.entries, e.tag);
        const bool same =
            now && (IsStructureTag(e.tag) ? now->type == e.type && now->value == e.value
                                          : SameValue(*now, e));
        if (!same) {
            attempt.error = QStringLiteral("the rewrite changed the page's own tag %1").arg(e.tag);
            return attempt;
        }
    }
    for (const Wanted& w : wanted) {
        // Refused tags were never set, so they are not checked.
        if (attempt.refused.contains(KeyOf(w))) continue;
        const QList<TagEntry>& entries = w.kind == DirKind::Main   ? after.entries
                                         : w.kind == DirKind::Exif ? after.exif
                                                                   : after.gps;
        const TagEntry* now = FindIn(entries, w.entry->tag);
        // A LONG block that libtiff stores as bytes is compared with the file-order bytes it was
        // given.
        const bool block = now && IsLongBlock(*w.entry, TIFFDataType(now->type));
        if (!now || (block ? now->value != FileOrderBytes(*w.entry, before.bigEndian)
                           : !SameValue(*now, *w.entry))) {
            attempt.changed.append(KeyOf(w));
            continue;
        }
        // A value that reads back equal but in another type is recorded as retyped.
        if (now->type != w.entry->type) attempt.retyped.insert(KeyOf(w), now->type);
        if (w.kind == DirKind::Main) ++attempt.restoredTags;
    }
    // Any value that came back changed leaves `written` false, so RewritePage puts the snapshot
    // back.
    if (!attempt.changed.isEmpty()) return attempt;
    // Each sub-directory that exists after the rewrite adds one to the count of restored tags.
    if (!after.exif.isEmpty()) ++attempt.restoredTags;
    if (!after.gps.isEmpty()) ++attempt.restoredTags;

    attempt.written = true;
    return attempt;
}

}  // namespace

const TagEntry* PageTags::Find(uint16_t tag) const {
    return FindIn(entries_, tag);
}

PageTags TakePageTags(TIFF* input) {
    PageTags tags;
    // Without a handle the whole directory counts as lost.
    if (!input) {
        tags.lost_.append(QStringLiteral("Directory"));
        return tags;
    }
    // Reads go through the handle's own client procedures, so the input file is not opened again.
    const thandle_t client = TIFFClientdata(input);
    const TIFFReadWriteProc readProc = TIFFGetReadProc(input);
    const TIFFSeekProc seekProc = TIFFGetSeekProc(input);
    const TIFFSizeProc sizeProc = TIFFGetSizeProc(input);
    FileView view;
    view.bigTiff = TIFFIsBigTIFF(input) != 0;
    view.swapped = TIFFIsByteSwapped(input) != 0;
    view.bigEndian = TIFFIsBigEndian(input) != 0;
    // Without a size procedure the size is 0, so every read fails its bounds check.
    view.size = sizeProc ? uint64_t(sizeProc(client)) : 0;
    view.readAt = [=](uint64_t offset, void* data, uint64_t size) {
        if (seekProc(client, toff_t(offset), SEEK_SET) != toff_t(offset)) return false;
        return readProc(client, data, tmsize_t(size)) == tmsize_t(size);
    };

    // A different handle starts a new walk and empties the cache.
    if (recentValues.handle != input) {
        recentValues.handle = input;
        recentValues.byTag.clear();
    }
    // Only this page's large values go into the new cache, so the cache never holds more than the
    // previous page's values.
    QHash<uint32_t, QByteArray> shared;
    auto take = [&](DirKind kind, const RawDirectory& dir, QList<TagEntry>& into) {
        for (const RawEntry& raw : dir.entries) {
            TagEntry entry = raw.entry;
            // Only main-directory tags are named here. EXIF and GPS names stay empty and become
            // "Tag" plus the number when reported.
            if (kind == DirKind::Main) entry.name = TagName(input, entry.tag);
            if (!raw.readable) {
                tags.lost_.append(Prefixed(kind, entry.name.isEmpty()
                                                     ? QStringLiteral("Tag %1").arg(entry.tag)
                                                     : entry.name));
                continue;
            }
            // An equal value is taken from the cache, so both pages share one copy of its bytes.
            // For example, a 4 KiB value repeated on 100 pages is held once.
            if (entry.value.size() >= kShareFromBytes) {
                const uint32_t key = uint32_t(kind) << 16 | entry.tag;
                const auto previous = recentValues.byTag.constFind(key);
                if (previous != recentValues.byTag.constEnd() && *previous == entry.value)
                    entry.value = *previous;
                shared.insert(key, entry.value);
            }
            into.append(entry);
        }
    };

    // The main directory is read at the handle's current directory offset. Offset and byte-count
    // values are not read.
    const RawDirectory main = ReadRawDirectory(view, TIFFCurrentDirOffset(input),
                                               [](uint16_t tag) { return !SkipInputValue(tag); });
    if (!main.ok) {
        tags.lost_.append(QStringLiteral("Directory"));
        return tags;
    }
    take(DirKind::Main, main, tags.entries_);
    const auto all = [](uint16_t) { return true; };
    for (DirKind kind : {DirKind::Exif, DirKind::Gps}) {
        const uint16_t pointer = kind == DirKind::Exif ? kExifIfdTag : kGpsIfdTag;
        const TagEntry* entry = FindIn(tags.entries_, pointer);
        if (!entry) continue;
        const uint64_t offset = PointerValue(entry);
        // An offset of 0 gives a directory that is not ok, so that sub-directory is reported as
        // lost.
        const RawDirectory dir = offset ? ReadRawDirectory(view, offset, all) : RawDirectory{};
        if (!dir.ok) {
            tags.lost_.append(kind == DirKind::Exif ? QStringLiteral("EXIFIFD")
                                                    : QStringLiteral("GPSIFD"));
            continue;
        }
        (kind == DirKind::Exif ? tags.hasExif_ : tags.hasGps_) = true;
        take(kind, dir, kind == DirKind::Exif ? tags.exif_ : tags.gps_);
    }
    // The cache now holds this page's large values, ready for the next page of the walk.
    recentValues.byTag = shared;
    return tags;
}

RestoreOutcome RestorePageTags(const PageTags& original, const QString& pagePath) {
    RestoreOutcome outcome;
    // Only the tags the page already has matter here, so its sub-directories are not read.
    PageDirectory page = ReadPage(pagePath, false);
    if (!page.error.isEmpty()) {
        outcome.error = QStringLiteral("%1: %2").arg(QFileInfo(pagePath).fileName(), page.error);
        return outcome;
    }
    bool sameShape = true;
    for (uint16_t tag : kStructureShape) {
        // A difference in any one shape tag means the page's layout differs from the input page's.
        if (Numbers(original.Find(tag)) != Numbers(FindIn(page.entries, tag))) sameShape = false;
    }

    for (const QString& name : original.Lost()) outcome.notKept.append(name);

    QList<Wanted> wanted;
    for (const TagEntry& e : original.Entries()) {
        // A tag the page already has keeps the page's own value.
        if (FindIn(page.entries, e.tag)) continue;
        // EXIF and GPS pointers are rebuilt from their sub-directories, never copied over.
        if (e.tag == kExifIfdTag || e.tag == kGpsIfdTag) continue;  // below
        if (IsStructureTag(e.tag) || IsPointerType(e.type) ||
            (DependsOnStructure(e.tag) && !sameShape)) {
            outcome.notKept.append(e.name);
            continue;
        }
        wanted.append({DirKind::Main, &e});
    }
    for (DirKind kind : {DirKind::Exif, DirKind::Gps}) {
        // A sub-directory goes back only when the page has no pointer of that kind of its own.
        if (FindIn(page.entries, kind == DirKind::Exif ? kExifIfdTag : kGpsIfdTag)) continue;
        for (const TagEntry& e :
             kind == DirKind::Exif ? original.ExifEntries() : original.GpsEntries()) {
            if (IsPointerType(e.type) ||
                (kind == DirKind::Exif && e.tag == kInteroperabilityIfdTag)) {
                outcome.notKept.append(Prefixed(kind, e.tag == kInteroperabilityIfdTag
                                                          ? QStringLiteral("InteroperabilityIFD")
                                                          : QStringLiteral("Tag %1").arg(e.tag)));
                continue;
            }
            wanted.append({kind, &e});
        }
    }
    // With nothing to put back, the page file is never opened for writing.
    if (wanted.isEmpty()) return outcome;

    // libtiff decides how it stores the tags it knows; a value it would change is left out
    // and named, and the page is written again from the tool's page without it.
    QStringList refused;
    // Each round that is not confirmed drops the refused and changed tags and tries again with the
    // rest. For example, round 1 refuses A and changes B but keeps C and D, so round 2 writes only
    // C and D.
    for (int round = 0; round < 3; ++round) {
        const Attempt attempt = RewritePage(pagePath, page, wanted);
        // An error ends the whole restore. The snapshot has already been put back, or the error
        // says it could not be.
        if (!attempt.error.isEmpty()) {
            outcome.error =
                QStringLiteral("%1: %2").arg(QFileInfo(pagePath).fileName(), attempt.error);
            return outcome;
        }
        auto nameOf = [&](const Wanted& w) {
            const QString name =
                w.kind == DirKind::Main ? w.entry->name : attempt.names.value(KeyOf(w), QString());
            return Prefixed(w.kind,
                            name.isEmpty() ? QStringLiteral("Tag %1").arg(w.entry->tag) : name);
        };
        QList<Wanted> kept;
        for (const Wanted& w : wanted) {
            // Refused tags are gathered across rounds and added after any retyped ones. Changed
            // tags are named as not kept at once.
            if (attempt.refused.contains(KeyOf(w))) {
                refused.append(nameOf(w));
            } else if (attempt.changed.contains(KeyOf(w))) {
                outcome.notKept.append(nameOf(w));
            } else {
                kept.append(w);
            }
        }
        // A confirmed round ends the loop, and the kept tags whose type was changed are named with
        // both type numbers.
        if (attempt.written) {
            outcome.rewritten = true;
            outcome.restoredTags = attempt.restoredTags;
            for (const Wanted& w : kept) {
                if (!attempt.retyped.contains(KeyOf(w))) continue;
                outcome.notKept.append(QStringLiteral("%1 (type %2 kept as %3)")
                                           .arg(nameOf(w))
                                           .arg(w.entry->type)
                                           .arg(attempt.retyped.value(KeyOf(w))));
            }
            outcome.notKept += refused;
            return outcome;
        }
        wanted = kept;
        if (wanted.isEmpty()) break;
    }
    outcome.notKept += refused;
    // Tags still wanted after three rounds mean libtiff kept changing values.
    if (!wanted.isEmpty())
        outcome.error = QStringLiteral("%1: libtiff does not write the tags back unchanged")
                            .arg(QFileInfo(pagePath).fileName());
    return outcome;
}

std::vector<PageTags> TakeAllPageTags(const QString& path) {
    std::vector<PageTags> pages;
    LibtiffMessages messages;
    // A file libtiff cannot open gives no pages at all.
    TiffHandle tif(OpenQuietly(path, "r", &messages));
    if (!tif) return pages;
    // The first page is taken before TIFFReadDirectory advances, and the walk ends when there is
    // no further directory.
    do {
        pages.push_back(TakePageTags(tif.get()));
    } while (TIFFReadDirectory(tif.get()));
    return pages;
}

}  // namespace folioshear
