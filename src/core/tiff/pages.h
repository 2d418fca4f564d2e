#pragma once

// What a TIFF file holds, read with libtiff without decoding any image data: the page count
// of an input (its directory chain walked once) and the check that a page file the tool
// wrote is whole before it may land in the output folder. Both read the file screened
// (ScreenedTiff, quietopen.h): libtiff never loads a large value of a tag that does not shape
// the image, so a value of hundreds of MB costs the program nothing.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace folioshear::tiff {

struct InputInventory {
    // The pages the directory chain names, front to back: those read without error, and a
    // last one that cannot be read; 0 when the file is no TIFF file.
    int pages = 0;
    // Where each page read lies in the file, in page order, so that the tags of page k can be
    // taken later without walking the chain again; also for the pages past those the tool
    // can name, which the program copies whole.
    std::vector<uint64_t> directories;
    // The chain broke part way (a directory that cannot be read, a loop back).
    bool damaged = false;
    // The count itself could not finish (memory ran out): pages is only a lower bound.
    bool incomplete = false;
    // libtiff's first error text, when there was one.
    QString error;
};

// Walks the input's directory chain once, and never follows a loop; between directories it
// takes the door's step (the run's yield), and a stopped run ends the walk with the count
// marked incomplete. Silent: libtiff's messages are kept, not printed. An error libtiff
// reports about one tag's value while the directory still reads (an Orientation of 9) is no
// damage: the page is there, and the tool cuts it.
InputInventory CountInputPages(const QString& path);
class InputDoor;
// The same through the input's door (opened by path above).
InputInventory CountInputPages(const InputDoor& input);

// A path as libtiff's messages name it: cut to its first 100 bytes ("%.100s").
QString LibtiffNameOf(const QString& path);

// Why a file gave no page, in a few words: it is missing, cannot be read (the system's
// reason), is a folder, is a pipe, socket or device ("not a regular file", never opened), is
// not a TIFF file, or is damaged (libtiff's first error).
QString NoPagesReason(const QString& path, const InputInventory& inventory);

struct PageCheck {
    bool whole = false;
    // Why the page is not whole (empty when it is).
    QString problem;
    // Not read to its end: it would pass a bound of the input's door.
    bool overBound = false;
    // The problem is libtiff's own message.
    bool fromLibtiff = false;
};

class RawFile;

// A page is whole when libtiff reads its directory without an error (its warnings do not
// count), it has its strips or tiles, and each one has bytes that lie inside the file.
// Given the page opened raw, its private tags are announced to libtiff in one call first:
// a page the restore gave thousands of them is checked in linear time.
PageCheck CheckPage(const QString& path, const RawFile* raw = nullptr);

// Whether the input's page whose directory lies at this offset holds its image data inside
// the file: every strip or tile has an offset and bytes, all before the file's end. Read, not
// decoded; libtiff's complaints about a tag's value are no damage here (the tool cuts such a
// page). The problem is worded as CheckPage words it.
PageCheck CheckInputPageData(const InputDoor& input, uint64_t directory);

// The same check for the page's sub-images (its SubIFDs), at these offsets.
PageCheck CheckSubImages(const QString& path, const std::vector<uint64_t>& offsets);

}  // namespace folioshear::tiff

// The run and the command line name these as their own.
namespace folioshear {
using tiff::CheckInputPageData;
using tiff::CheckPage;
using tiff::CountInputPages;
using tiff::InputInventory;
using tiff::LibtiffNameOf;
using tiff::NoPagesReason;
using tiff::PageCheck;
}  // namespace folioshear
