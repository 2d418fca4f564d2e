#pragma once

// Puts back on a page file the tags the tool dropped. The tool copies only the tags it
// knows, and some of those through a float; the input's page holds the truth, and every tag
// of it that does not describe the image structure comes back bit for bit in its own type,
// or is named.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/tagpolicy.h"

namespace folioshear::tiff {

struct RestoreOutcome {
    bool rewritten = false;  // the page's directory was rewritten with tags put back
    // The page already held every tag that could come back, with the input's values: it was
    // compared and checked, and never written to.
    bool leftAlone = false;
    int restoredTags = 0;    // how many tags (a sub-directory counts as one) were put back
    QStringList notKept;     // names of tags that could not be kept, for the report
    QList<TagNotKept> tags;  // every tag not kept, each once, as data
    QString error;           // the restore could not be done; the page is as the tool wrote it
    PageCheck check;         // the page as it stands now
    bool everyTagCompared = true;  // false: memory ran out before the page was compared whole
};

// Compares the page file (a single-page TIFF the tool just wrote, in a private folder) with
// the input's page whose directory lies at directoryOffset, and puts back every tag of the
// input page that the page lacks or holds with another type, count or value: the EXIF and
// GPS directories and any Interoperability directory (in the page's own directory, in EXIF
// or in GPS) as directories of the page's own, and the sub-images (SubIFDs, with the levels
// each links through its next-directory pointer) with their strips or tiles copied.
//
// Every entry that points into the file is looked up in one table (pointertags.h), in every
// directory alike: it is rebuilt as the page's own or left out and named, never copied as
// it stands. Never put back, and named: tags that describe the image structure, other
// offsets, sub-directories that point back into a directory already read, values that lie
// outside the input, tags beyond the 4,096 a directory that libtiff reads may hold, and
// values libtiff refuses when it reads the page (found by halves, each try written where
// the last one was).
//
// After the restore the page is read again, apart from what the restore meant to write, and
// every tag of the input page whose value the page does not hold bit for bit (structure
// tags: as libtiff takes them, an absent PlanarConfiguration being 1 and one BitsPerSample
// standing for every sample) is named, whatever the reason.
//
// Bounded output. A range of the input that many entries name is copied onto a page once.
// The bytes a page grows by (values, directories, sub-images, alignment) are at most 256 MiB,
// and the pages of one input together grow by at most the input's own size plus 64 MiB
// (the account of the input's door, inputdoor.h). Past either bound the remaining tags are
// named. A real file, whose pages each carry their own values, never reaches the file's
// bound: what its pages get back is part of its own size.
//
// The page's strips and tiles are never touched: the new directories are appended and the
// header pointed at them, so the old directory stays as dead bytes. A page is never more
// than the tool's page plus the bytes put back plus one directory. The page is checked with
// libtiff afterwards; whenever anything fails (a full disk, a refused value, memory), the
// page is put back byte for byte as the tool wrote it, and the tags are named. Time is
// linear in the size of the page's tags, and values are copied in pieces, so memory stays
// small whatever the input holds.
RestoreOutcome RestorePageTags(InputDoor& input, uint64_t directoryOffset, const QString& pagePath);

}  // namespace folioshear::tiff

// The run names these as its own.
namespace folioshear {
using tiff::RestoreOutcome;
using tiff::RestorePageTags;
}  // namespace folioshear
