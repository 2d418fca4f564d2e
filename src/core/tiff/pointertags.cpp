/*
 * Maps each entry of a directory to its pointer role. A switch over the known pointer tags builds
 * a PointerTag through three small makers, one per shape of role. Every other tag is None, or
 * Unknown when its type is an offset type. PointsIntoFile folds that role into a single yes or no
 * for callers that only need to know whether the value holds a file offset.
 */
#include "core/tiff/pointertags.h"

#include <tiffio.h>

#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// Only role, target, list and expected are set here; partner and tableBytes keep their zero
// defaults.
PointerTag SubDirectory(DirKind target, bool list, bool expected) {
    PointerTag p;
    p.role = PointerRole::SubDirectory;
    p.target = target;
    p.list = list;
    p.expected = expected;
    return p;
}

PointerTag Pair(PointerRole role, uint16_t partner, bool expected) {
    PointerTag p;
    p.role = role;
    p.partner = partner;
    p.expected = expected;
    return p;
}

PointerTag Tables(uint32_t bytes, bool expected) {
    PointerTag p;
    p.role = PointerRole::TableOffsets;
    p.tableBytes = bytes;
    p.expected = expected;
    return p;
}

}  // namespace

// Every known pointer tag is expected in a Main directory. In any other kind, only the
// Interoperability pointer inside an EXIF directory is expected, yet the same tags still get their
// roles there.
PointerTag PointerTagIn(DirKind kind, uint16_t tag, uint16_t type) {
    const bool main = kind == DirKind::Main;
    switch (tag) {
        case TIFFTAG_SUBIFD:
            return SubDirectory(DirKind::Main, true, main);
        case TIFFTAG_EXIFIFD:
            return SubDirectory(DirKind::Exif, false, main);
        case TIFFTAG_GPSIFD:
            return SubDirectory(DirKind::Gps, false, main);
        case kInteroperabilityIfdTag:
            // EXIF's, and libtiff defines it in the page's own directory too.
            return SubDirectory(DirKind::Interoperability, false, main || kind == DirKind::Exif);
        case kGlobalParametersIfdTag:
            // A single offset, not a list, read as a Main-kind directory.
            return SubDirectory(DirKind::Main, false, main);
        case TIFFTAG_STRIPOFFSETS:
            return Pair(PointerRole::DataOffsets, TIFFTAG_STRIPBYTECOUNTS, main);
        case TIFFTAG_STRIPBYTECOUNTS:
            return Pair(PointerRole::ByteCounts, TIFFTAG_STRIPOFFSETS, main);
        case TIFFTAG_TILEOFFSETS:
            return Pair(PointerRole::DataOffsets, TIFFTAG_TILEBYTECOUNTS, main);
        case TIFFTAG_TILEBYTECOUNTS:
            return Pair(PointerRole::ByteCounts, TIFFTAG_TILEOFFSETS, main);
        case TIFFTAG_FREEOFFSETS:
            return Pair(PointerRole::DataOffsets, TIFFTAG_FREEBYTECOUNTS, main);
        case TIFFTAG_FREEBYTECOUNTS:
            return Pair(PointerRole::ByteCounts, TIFFTAG_FREEOFFSETS, main);
        case TIFFTAG_JPEGIFOFFSET:
            return Pair(PointerRole::DataOffsets, TIFFTAG_JPEGIFBYTECOUNT, main);
        case TIFFTAG_JPEGIFBYTECOUNT:
            return Pair(PointerRole::ByteCounts, TIFFTAG_JPEGIFOFFSET, main);
        case TIFFTAG_JPEGQTABLES:
            // Quantization tables are taken at a fixed 64 bytes each; DC and AC tables get 16,
            // their least size.
            return Tables(64, main);
        case TIFFTAG_JPEGDCTABLES:
        case TIFFTAG_JPEGACTABLES:
            return Tables(16, main);
        default:
            break;
    }
    PointerTag none;
    // A default PointerTag is None with expected false; only an offset-typed value of an unlisted
    // tag becomes Unknown.
    if (IsOffsetType(type)) none.role = PointerRole::Unknown;
    return none;
}

bool PointsIntoFile(DirKind kind, uint16_t tag, uint16_t type) {
    // A None entry is never offset-typed, since that case is returned as Unknown, so it answers
    // false. A ByteCounts entry answers true only when its counts are offset-typed. Every other
    // role points into the file.
    switch (PointerTagIn(kind, tag, type).role) {
        case PointerRole::None:
        case PointerRole::ByteCounts:
            // A byte count of type IFD is still an offset-typed value.
            return IsOffsetType(type);
        default:
            return true;
    }
}

}  // namespace folioshear::tiff
