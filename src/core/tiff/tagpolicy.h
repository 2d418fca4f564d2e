#pragma once

// Which of an input page's tags a page file gets back, which are named as not kept, and the
// names the report uses for them.

#include <tiffio.h>

#include <QString>
#include <cstdint>

namespace folioshear::tiff {

// The directories a page carries: its own, and the sub-directories its tags point to.
enum class DirKind { Main, Exif, Gps, Interoperability };

// Tags that say how the image's strips or tiles are laid out, sampled and coded: the size,
// the samples, the coding, the strips and tiles and their byte counts.
bool IsImageLayoutTag(uint16_t tag);

// Tags that describe how the strips or tiles are laid out and coded, or that point into the
// input file. The tool's page has its own; an input's value is never copied.
bool IsStructureTag(uint16_t tag);

// Tags whose meaning depends on the page's structure: put back only when the page has the
// structure the input page had.
bool DependsOnStructure(uint16_t tag);

// The tags compared to decide whether the page has the input page's structure.
inline constexpr uint16_t kStructureShape[] = {
    TIFFTAG_IMAGEWIDTH,  TIFFTAG_IMAGELENGTH,     TIFFTAG_BITSPERSAMPLE, TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG,  TIFFTAG_TILEWIDTH,
    TIFFTAG_TILELENGTH,  TIFFTAG_EXTRASAMPLES,    TIFFTAG_SAMPLEFORMAT,
};

// The tag through which a directory points to a sub-directory of the given kind.
uint16_t PointerTagOf(DirKind kind);

// libtiff's name for a tag of that directory ("Tag 65000" for one it does not know), with
// "EXIF ", "GPS " or "Interoperability " before the name of a tag in a sub-directory.
QString TagName(DirKind kind, uint16_t tag);

// A tag of an input page that a page file does not hold as the input does: which
// directory, its number, and why in a few words (empty when the reason is only that the
// program cannot carry it). Kept as data until the report words it.
struct TagNotKept {
    DirKind directory = DirKind::Main;
    uint16_t tag = 0;
    QString reason;
    // No tag but a note on the page's tags as a whole (its words are the reason); tag is
    // then no number, while tag 0 of a directory (GPS VersionID) is a tag like any other.
    bool note = false;
    bool operator==(const TagNotKept&) const = default;
};

// "NAME" or "NAME (reason)", as the report names the tag.
QString TagNotKeptText(const TagNotKept& tag);

// The name of the kind of directory for machines: "main", "exif", "gps", "interoperability".
QString DirKindKey(DirKind kind);

// Whether libtiff has a definition of its own for a tag of the page's directory: only those
// can make it refuse a value when it reads the page.
bool LibtiffDefines(uint16_t tag);

}  // namespace folioshear::tiff
