#pragma once

// The decode check of a page: whether libtiff reads a page of a file through its door and
// decodes it, its fingerprint, and whether two pages decode alike. The whole-page copy is
// checked with it against its input page.

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/quietopen.h"
#include "core/tiff/rawfile.h"

namespace folioshear::tiff {

// Whether libtiff reads the directory at directoryOffset of the input and decodes every strip
// or tile of it (uncompressed data: lies inside the file). A strip or tile that decodes to more
// than 64 MiB is read line by line; a tiled page with tiles that large counts as not decoded.
// digest, when given, gets a fingerprint of what libtiff gives (the byte counts as it takes them,
// the decoded data, or the bytes of uncompressed strips): two pages that decode alike have the
// same.
//
// Read through the door: libtiff reads the directory screened, and no more is decoded than
// the door's bound on the bytes the page really stores (each range of the input counted once,
// however many strips point at it); a page over it is not decoded, and the problem says so.
// A stop of the run ends the decoding between two pieces.
PageCheck CheckPageDecodes(const InputDoor& input, uint64_t directoryOffset,
                           uint64_t* digest = nullptr);

// Whether libtiff, reading the copy's first directory screened as the check reads it, gets
// everything it decodes by exactly as from the input's page at inputDirectory: every entry the
// same tag, type, count and value (read from both files), but the offsets and byte counts of
// the strips or tiles (compared through the fingerprint of their counts and bytes) and the
// pointers to sub-directories, which no decoding reads. A page whose decoding reads anything
// else at an offset (old-style JPEG's tables and stream) is never alike: it is decoded.
bool DecodesAlike(const RawFile& input, uint64_t inputDirectory, const RawFile& copy);
// The same for the copy's directory at copyDirectory (a page of a file of several).
bool DecodesAlike(const RawFile& input, uint64_t inputDirectory, const RawFile& copy,
                  uint64_t copyDirectory);

// Whether libtiff gets the same from the copy's page at copyDirectory as from the input's page
// at inputDirectory, each read through its own door. Pages that DecodesAlike are compared by
// their byte counts and stored bytes, undecoded; any other pair (or one whose stored bytes
// would pass the decode bound) is decoded, both, and compared. The check returned is the
// copy's, or says that the input's page could not be read (inputWhole, when given, tells the
// two apart); same is set only when both were read whole.
PageCheck SameDecoding(const InputDoor& input, uint64_t inputDirectory, const InputDoor& copy,
                       uint64_t copyDirectory, bool& same, bool* inputWhole = nullptr);

// The page's directory read by libtiff, ready for its image data to be read: its compression
// and pieces, and whether it stays within the decode bound (WithinDecodeBound). Nothing of the
// image data is read.
struct PageToDecode {
    std::unique_ptr<ScreenedTiff> screened;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t pieces = 0;
    bool rawWithinBound = false;
};
// False, with the problem, when the page is not to be read further.
bool ReadyToDecode(const InputDoor& input, uint64_t directoryOffset, LibtiffMessages& messages,
                   PageToDecode& page, PageCheck& check);

// Whether the compressed page's pieces can be decoded within the decoding's own bounds, from
// its directory alone: the buffer one piece (or line of a large strip) decodes into, and no
// stored piece larger than libtiff then holds whole.
bool PiecesDecodable(const InputDoor& input, TIFF* t, uint32_t pieces, PageCheck& check);

// The check of CheckPageDecodes. stored gets the fingerprint of the byte counts and the stored
// bytes of every piece (left empty where reading them as often as named would pass the decode
// bound); digest that of CheckPageDecodes. Without decode, compressed data is not decoded
// (digest then holds the byte counts only).
PageCheck CheckDigests(const InputDoor& input, uint64_t directoryOffset, bool decode,
                       std::optional<uint64_t>* stored, uint64_t* digest);

}  // namespace folioshear::tiff
