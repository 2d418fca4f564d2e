#pragma once

// The page copied whole and checked, as the run lands it; with the whole-page copy
// (wholecopy.h) and the decode check (decodecheck.h) it is built from.

#include <QString>
#include <cstdint>
#include <functional>

#include "core/tiff/decodecheck.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/wholecopy.h"

namespace folioshear {
class CancelToken;
}

namespace folioshear::tiff {

// A page copied whole and checked, as far as it came.
struct CheckedPageCopy {
    enum class Stage {
        InputNotDecoded,   // libtiff does not decode the input page: no copy was made
        NotWritten,        // the copy could not be written (the input page is sound, or
                           // was never decoded: the account refused the copy first)
        CopyDamaged,       // the copy was written, but does not pass a page's check
        DecodesOtherwise,  // the copy is whole, but does not decode as the input page does
        Copied,            // the copy is whole and decodes as the input page does
    };
    Stage stage = Stage::InputNotDecoded;
    PageCheck inputCheck;  // the input page's decoding
    PageCopyOutcome copy;  // the copy as written: its tags left out, its reason, or its failure
    PageCheck copyCheck;   // the copy's check and decoding, once written
};

// The whole-copy gate in one call: a copy the input's account refuses is refused first, from
// the page's directory and lists alone (NotWritten, overBound); only a page libtiff decodes
// from the input is copied
// (CheckPageDecodes), then written to copyPath (CopyPageWhole), given the same check as a
// tool's page (CheckPage), reopened through a door of its own (with cancel and yield) and
// decoded: it must decode to what the input page did. A copy that DecodesAlike is not decoded
// a second time: its byte counts and stored bytes must be the input page's. A copy written stays at
// copyPath whatever the stage (copy.written), for the caller to place or remove.
CheckedPageCopy CopyPageChecked(InputDoor& input, uint64_t directoryOffset, const QString& copyPath,
                                const CancelToken* cancel, std::function<void()> yield);

// What CopyPageChecked would make of the page, by the same rules and in the same order, told
// without writing it and without reading a piece of its image data: the account's refusal
// (NotWritten, overBound), libtiff's refusal of the input page or its decode bound
// (InputNotDecoded, inputCheck; overBound for the bound), a copy that cannot be planned
// (NotWritten), or else Copied, with the copy's reason (why the tool cannot give the page)
// and in bytes what the copy would take from the account. Whether the image data then decodes
// is known only once it is decoded. Nothing is taken from the account here. largestPiece gets
// the most bytes a reader of the page's raw pieces holds at once (a strip or tile as stored,
// or as decoded), 0 when libtiff does not read the page.
CheckedPageCopy ForeseePageCopy(InputDoor& input, uint64_t directoryOffset, uint64_t& bytes,
                                uint64_t& largestPiece);

}  // namespace folioshear::tiff

// The run names these as its own.
namespace folioshear {
using tiff::CheckedPageCopy;
using tiff::CheckPageDecodes;
using tiff::CopyPageChecked;
using tiff::CopyPageWhole;
using tiff::ForeseePageCopy;
using tiff::PageCopyOutcome;
}  // namespace folioshear
