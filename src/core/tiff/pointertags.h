#pragma once

// Which entries of a directory point into the file, in one table for every kind of
// directory. An offset into the input means nothing on a page (or in any other file): a
// routine that copies a directory from one file to another looks each entry up here, and
// rebuilds what it points to as the new file's own, or leaves the entry out and names it.
// Never copy an entry the table calls a pointer as it stands.
//
// How to use it, for each entry (tag, type) of a directory of kind `kind`:
//
//   const tiff::PointerRole role = tiff::PointerTagIn(kind, tag, type).role;
//
//   None          an ordinary value: copy it.
//   SubDirectory  the value is the offset of one directory (SubIFDs: of several) of kind
//                 `target`: copy that directory too and point at the copy.
//   DataOffsets   the value is a list of offsets of data runs (strips, tiles, free space, a
//                 JPEG stream); entry `partner` of the same directory holds their byte
//                 counts, element for element. Copy the runs and write their new offsets.
//   ByteCounts    the byte counts of the DataOffsets entry `partner`: values, not offsets,
//                 but they belong to that entry (copy them with it, or leave both out).
//   TableOffsets  old-style JPEG tables: each element is the offset of one table of
//                 `tableBytes` bytes (DC and AC tables: at least `tableBytes`, their length
//                 is given by their first 16 bytes).
//   Unknown       an entry of type IFD or IFD8 whose tag is none of the above: an offset of
//                 something this program cannot know the size of. Leave it out.
//
// The tag numbers of the sub-directory kinds (EXIF, GPS, Interoperability) do not overlap
// the numbers of the pointer tags, so the table is the same in every kind of directory: a
// StripOffsets or a GPS pointer inside an EXIF directory is still a pointer. Which pointers a
// kind of directory may really carry is the caller's decision; `expected` says whether the
// tag belongs in that kind (an EXIF pointer in EXIF, a SubIFDs in GPS are not expected).

#include <cstdint>

#include "core/tiff/tagpolicy.h"

namespace folioshear::tiff {

enum class PointerRole { None, SubDirectory, DataOffsets, ByteCounts, TableOffsets, Unknown };

struct PointerTag {
    PointerRole role = PointerRole::None;
    // SubDirectory: the kind of the directory pointed to (SubIFDs: Main, each of them an
    // image of its own).
    DirKind target = DirKind::Main;
    // SubDirectory: more than one offset may be given (SubIFDs).
    bool list = false;
    // DataOffsets and ByteCounts: the tag of the other half of the pair.
    uint16_t partner = 0;
    // TableOffsets: the bytes of one table (its least, for DC and AC tables).
    uint32_t tableBytes = 0;
    // The tag is defined for this kind of directory.
    bool expected = false;
};

inline constexpr uint16_t kInteroperabilityIfdTag = 40965;
inline constexpr uint16_t kGlobalParametersIfdTag = 400;

// The role of entry (tag, type) in a directory of the given kind.
PointerTag PointerTagIn(DirKind kind, uint16_t tag, uint16_t type);

// Whether the value of entry (tag, type) holds an offset into the file: a sub-directory, a
// data offset or table offset, or an IFD-typed value. Byte counts are no offsets.
bool PointsIntoFile(DirKind kind, uint16_t tag, uint16_t type);

}  // namespace folioshear::tiff
