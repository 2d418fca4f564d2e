#pragma once

// Puts back on a page file the tags the tool dropped. The tool copies only the tags it
// knows, and some of those through a float; the input's page holds the truth, and every tag
// of it that does not describe the image structure comes back bit for bit in its own type,
// or is named.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"

namespace folioshear {

struct RestoreOutcome {
    bool rewritten = false;  // the page's directory was rewritten with tags put back
    int restoredTags = 0;    // how many tags (a sub-directory counts as one) were put back
    QStringList notKept;     // names of tags that could not be kept, for the report
    QString error;           // the restore could not be done; the page is as the tool wrote it
    PageCheck check;         // the page as it stands now
};

// Compares the page file (a single-page TIFF the tool just wrote, in a private folder) with
// the input's page whose directory lies at directoryOffset, and puts back every tag of the
// input page that the page lacks or holds with another type, count or value: the EXIF and
// GPS directories (with EXIF's Interoperability directory) as directories of the page's own.
//
// Never put back, and named: tags that describe the image structure, tags that point into
// the input (offset types, SubIFDs, a sub-directory that points back into a directory
// already read), values that lie outside the input, tags beyond the 4,096 a directory that
// libtiff reads may hold, and values libtiff refuses when it reads the page.
//
// The page's strips and tiles are never touched: the new directories are appended and the
// header pointed at them, so the old directory stays as dead bytes. The page is checked
// with libtiff afterwards; whenever anything fails (a full disk, a refused value, memory),
// the page is put back byte for byte as the tool wrote it, and the tags are named. Time is
// linear in the size of the page's tags, and values are copied in pieces, so memory stays
// small whatever the input holds.
RestoreOutcome RestorePageTags(const tiff::RawFile& input, uint64_t directoryOffset,
                               const QString& pagePath);

}  // namespace folioshear
