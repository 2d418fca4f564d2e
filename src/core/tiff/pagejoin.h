#pragma once

// Pages joined into one multi-page file by the program itself.
//
// Each source is a single-page file exactly as a single-page run lands it (the tool's page
// with its tags back, or the program's whole-page copy). The joined file holds every source
// page in order: its directory with every tag and value, its sub-images and its EXIF, GPS and
// Interoperability directories, its strips or tiles byte for byte, in the byte order the
// joined file is written in. Only offsets are new. Nothing is decoded to be written.

#include <QString>
#include <functional>
#include <vector>

#include "core/tiff/inputdoor.h"

namespace folioshear {
class CancelToken;
}

namespace folioshear::tiff {

// One page of a joined file: a single-page TIFF file exactly as a single-page run would
// land it (the tool's page with its tags back, or the program's whole-page copy), and the
// input page it is.
struct JoinSource {
    QString pagePath;
    int inputPage = 0;
};

struct JoinOutcome {
    bool written = false;    // the file at outPath holds every source page, in order
    bool bigTiff = false;    // written as BigTIFF: the pages need more than 4 GiB (or one of
                             // them holds a value only BigTIFF holds)
    QString error;           // why nothing was written (outPath is then gone)
    int systemError = 0;     // the system's reason a write failed, if it told one
    bool overBound = false;  // not written: it would pass the input's account
};

// Joins the sources, in order, into a new multi-page file at outPath (made, never opened
// through a link; on failure removed). Every page's directory with every tag and value,
// its sub-images and EXIF/GPS/Interoperability directories, its image data byte for byte;
// only offsets are new. Reads and writes pass the door of the user's input (`input`:
// its account, its decode bound, its stop). The pages' own bytes landed from that input once
// and are not taken from its account a second time; what the joined file adds to them (its
// header, directories and lists in its own form) is. A page that cannot come whole (an entry
// the program cannot rebuild, another byte order than the first page's) is refused with its
// input page named, and nothing is written. Memory is that of one page's plan: the pages are
// read twice, one at a time (once for the file's form, once to write them).
JoinOutcome JoinPages(InputDoor& input, const std::vector<JoinSource>& pages,
                      const QString& outPath);

// The joined file's check before it lands: libtiff (through a door) reads every
// directory, and each page decodes as its source page does. Empty when sound, else the
// problem, with the 1-based position of the first page that is not.
// The chain holds one directory a page and ends at the last; each page has its source page's
// tags; a page whose entries give libtiff what its source page's give is compared by its byte
// counts and stored bytes, any other is decoded beside its source page (SameDecoding).
struct JoinCheck {
    bool sound = false;
    int badPosition = 0;
    QString problem;
};
JoinCheck CheckJoinedFile(const QString& joinedPath, const std::vector<JoinSource>& pages,
                          const CancelToken* cancel, std::function<void()> yield);

}  // namespace folioshear::tiff
