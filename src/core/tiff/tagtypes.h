#pragma once

// The TIFF field types as they lie in a file: element widths, byte order, and one accessor
// for the numbers inside a value.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace folioshear::tiff {

// Bytes of one element of a type; 0 for a type that has no size (0, 14, 15, 19 and up).
inline int TypeWidth(uint16_t type) {
    // libtiff gives type 0 the width of a BYTE; a value without a type has no size here.
    return type == TIFF_NOTYPE || type > TIFF_IFD8 ? 0 : TIFFDataWidth(TIFFDataType(type));
}

// The width byte order applies to: a RATIONAL is two LONGs.
inline int SwapWidth(uint16_t type) {
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) return 4;
    return TypeWidth(type);
}

inline bool IsOffsetType(uint16_t type) {
    return type == TIFF_IFD || type == TIFF_IFD8;
}

// 64-bit types exist only in BigTIFF files.
inline bool IsBigTiffOnlyType(uint16_t type) {
    return type == TIFF_LONG8 || type == TIFF_SLONG8 || type == TIFF_IFD8;
}

// Reverses the byte order of every element of `type` in bytes (its length a multiple of the
// swap width; a trailing rest is left alone).
inline void SwapElements(void* data, size_t bytes, uint16_t type) {
    switch (SwapWidth(type)) {
        case 2:
            TIFFSwabArrayOfShort(static_cast<uint16_t*>(data), tmsize_t(bytes / 2));
            break;
        case 4:
            TIFFSwabArrayOfLong(static_cast<uint32_t*>(data), tmsize_t(bytes / 4));
            break;
        case 8:
            TIFFSwabArrayOfLong8(static_cast<uint64_t*>(data), tmsize_t(bytes / 8));
            break;
        default:
            break;
    }
}

// Element i of a value already in this machine's byte order, read as T (no alignment
// needed). The caller has checked that the value holds it.
template <typename T>
T ElementAt(const void* value, size_t i) {
    T out;
    std::memcpy(&out, static_cast<const char*>(value) + i * sizeof(T), sizeof(T));
    return out;
}

// Element i of an integer value as a 64-bit number: unsigned types widened, signed types
// sign-extended. Real types give 0: they never describe a page's structure.
inline int64_t IntegerAt(const void* value, uint16_t type, size_t i) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
        case TIFF_ASCII:
            return ElementAt<uint8_t>(value, i);
        case TIFF_SBYTE:
            return ElementAt<int8_t>(value, i);
        case TIFF_SHORT:
            return ElementAt<uint16_t>(value, i);
        case TIFF_SSHORT:
            return ElementAt<int16_t>(value, i);
        case TIFF_LONG:
        case TIFF_IFD:
            return ElementAt<uint32_t>(value, i);
        case TIFF_SLONG:
            return ElementAt<int32_t>(value, i);
        case TIFF_LONG8:
        case TIFF_IFD8:
        case TIFF_SLONG8:
            return ElementAt<int64_t>(value, i);
        default:
            return 0;
    }
}

inline bool IsIntegerType(uint16_t type) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_SHORT:
        case TIFF_SSHORT:
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_LONG8:
        case TIFF_SLONG8:
        case TIFF_IFD:
        case TIFF_IFD8:
            return true;
        default:
            return false;
    }
}

// An offset list's input type where it has the width of the page's offsets (LONG or IFD in a
// classic page, LONG8 or IFD8 in a BigTIFF page), else 0.
inline uint16_t TypeOfPageWidth(uint16_t type, bool pageBigTiff) {
    return TypeWidth(type) == (pageBigTiff ? 8 : 4) && IsIntegerType(type) ? type : 0;
}

// The type of a list of sub-directory pointers on the page: the input's where it has the
// page's width, else IFD or IFD8.
inline uint16_t PointerListType(uint16_t type, bool pageBigTiff) {
    if (const uint16_t kept = TypeOfPageWidth(type, pageBigTiff)) return kept;
    return pageBigTiff ? uint16_t(TIFF_IFD8) : uint16_t(TIFF_IFD);
}

}  // namespace folioshear::tiff
