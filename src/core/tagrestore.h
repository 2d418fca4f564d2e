#pragma once

#include <tiffio.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace folioshear {

// One directory entry as the input file holds it: the tag, its TIFF type and count, and the
// value with every element in this machine's byte order (a RATIONAL is two 32-bit words).
// The value of a tag that points into the input (strip offsets, sub-directories) is not read.
struct TagEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    QByteArray value;
    QString name;  // libtiff's name for the tag, "Tag 65000" for one it does not know
};

// The tags of one page of an input that a page file must carry, taken while the input's
// directories are walked once, front to back. Values are held by content; a big value that
// the previous page of the same walk held too (an ICC profile on every page) is shared with
// it, so a thousand pages with one 3 MB profile hold one copy.
class PageTags {
  public:
    // The page's own directory, in the order of the file.
    const QList<TagEntry>& Entries() const { return entries_; }
    // The EXIF and GPS directories the page points to; empty when it has none.
    const QList<TagEntry>& ExifEntries() const { return exif_; }
    const QList<TagEntry>& GpsEntries() const { return gps_; }
    bool HasExif() const { return hasExif_; }
    bool HasGps() const { return hasGps_; }
    // Tags present in the input whose value could not be read; "EXIF " or "GPS " leads the
    // name of one inside a sub-directory.
    const QStringList& Lost() const { return lost_; }

    const TagEntry* Find(uint16_t tag) const;

  private:
    friend PageTags TakePageTags(TIFF* input);
    QList<TagEntry> entries_;
    QList<TagEntry> exif_;
    QList<TagEntry> gps_;
    bool hasExif_ = false;
    bool hasGps_ = false;
    QStringList lost_;
};

// Takes the tags of the input's current directory. The entries are read straight from the
// file through the handle's own read and seek procedures, so libtiff never leaves the page:
// when it returns, the next TIFFReadDirectory(input) moves to the next page. libtiff is not
// asked to parse anything, so it prints nothing. Never throws; a tag that cannot be read is
// recorded in Lost().
PageTags TakePageTags(TIFF* input);

struct RestoreOutcome {
    bool rewritten = false;  // the page's directory was rewritten with tags put back
    int restoredTags = 0;    // how many tags (a sub-directory counts as one) were put back
    QStringList notKept;     // names of tags that could not be kept, for the report
    QString error;  // the page could not be read or rewritten; the page file is then as before
};

// Puts back on the page file (a single-page TIFF the tool just wrote, in a private folder)
// every tag of `original` that the page lacks, with the same type, count and value; the EXIF
// and GPS directories come back as directories of their own. Tags that describe the image
// structure or point into the input are never copied: a missing one is named in notKept, and
// so is a tag libtiff cannot write back unchanged.
//
// A page that lacks nothing is not opened for writing and stays byte for byte as it was.
// Otherwise the work happens on a copy in the page's folder: libtiff appends a new directory
// to it (the strips and tiles are not touched), the copy is read back and checked, and only
// then renamed over the page. libtiff's messages go to the outcome, never to stderr.
RestoreOutcome RestorePageTags(const PageTags& original, const QString& pagePath);

// Convenience for tests and tools: opens a file and takes the tags of every directory in
// order. Empty when the file cannot be opened.
std::vector<PageTags> TakeAllPageTags(const QString& path);

}  // namespace folioshear
