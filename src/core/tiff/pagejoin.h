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
    bool bigTiff = false;    // written as BigTIFF: the pages need more than 4 GiB
    QString error;           // why nothing was written (outPath is then gone)
    int systemError = 0;     // the system's reason a write failed, if it told one
    bool overBound = false;  // not written: it would pass the input's account
};

// Joins the sources, in order, into a new multi-page file at outPath (made, never opened
// through a link; on failure removed). Every page's directory with every tag and value,
// its sub-images and EXIF/GPS/Interoperability directories, its image data byte for byte;
// only offsets are new. Reads and writes pass the door of the user's input (`input`:
// its account, its decode bound, its stop).
JoinOutcome JoinPages(InputDoor& input, const std::vector<JoinSource>& pages,
                      const QString& outPath);

// The joined file's check before it lands: libtiff (through a door) reads every
// directory, and each page decodes as its source page does. Empty when sound, else the
// problem, with the 1-based position of the first page that is not.
struct JoinCheck {
    bool sound = false;
    int badPosition = 0;
    QString problem;
};
JoinCheck CheckJoinedFile(const QString& joinedPath, const std::vector<JoinSource>& pages,
                          const CancelToken* cancel, std::function<void()> yield);

}  // namespace folioshear::tiff
