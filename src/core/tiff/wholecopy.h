#pragma once

// A page copied whole by the program itself, for the pages the splitting tool cannot cut:
// old-style JPEG pages (the tool cannot write their JPEG stream and tables), and pages larger
// than the classic TIFF file the tool writes can hold.
//
// The copy is the input page's directory with every tag, its strips or tiles, its old-style
// JPEG stream and tables, its EXIF, GPS and Interoperability directories and its sub-images,
// all byte for byte in the input's byte order. Every entry that points into the input is
// looked up in the pointer table and rebuilt as the page's own, or left out and named. Each
// stretch of the input the page refers to is copied once, however many entries point into
// it: a page holds at most the input's own size, plus its sub-images' data (at most the
// input's size again), plus its directories and lists of offsets.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/tagpolicy.h"

namespace folioshear::tiff {

struct PageCopyOutcome {
    bool written = false;    // the page file holds the input page
    bool bigTiff = false;    // written as BigTIFF: the page does not fit a classic file
    QList<TagNotKept> tags;  // tags left out
    QStringList notKept;     // the same, named as the report names them
    QString error;           // why nothing was written (the page file is then gone)
    int systemError = 0;     // the system's reason a write of the page failed, if it told one
    bool overBound = false;  // not written: the page would pass the input's account
    // Why the tool cannot give this page, in a few words ("old-style JPEG, which the
    // splitting tool cannot write"); empty when the page has no such trait.
    QString reason;
};

// Makes a new TIFF file at native (never through a link, never over an existing file)
// holding only its header: 0, or the system's reason it could not (the file is then gone).
int CreateWithHeader(const QByteArray& native, bool bigEndian, bool bigTiff);

// Writes the input page whose directory lies at directoryOffset into a new file at pagePath,
// which must not exist (it is made, never opened through a link). Classic TIFF when the page
// fits one and holds no value only BigTIFF can hold, BigTIFF otherwise. No copy is made when
// the page's strip or tile offsets cannot be carried as they are (their counts do not match,
// a run lies outside the file). On failure the file is removed. Time and memory are linear in the
// size of the page's directories and its list of strips or tiles; data is copied in pieces.
//
// Everything goes through the input's door: the page takes its share of the input's account
// (beyond its image data at most 256 MiB of values, lists, tables and directories, each range
// of the input once; in all no more than the account has left, or no copy is made), holds no
// byte of another page of the input (a value that reaches into one is left out and named; an
// old-style JPEG stream comes as far as libtiff reads it, its tables), and stops when the run
// does.
PageCopyOutcome CopyPageWhole(InputDoor& input, uint64_t directoryOffset, const QString& pagePath);

class PageAppender;

// A page of a file the program made itself (a page as it landed: every byte of the file is
// the page's), planned to be copied whole into a file of several pages that the caller makes
// and chains. Planned as CopyPageWhole plans a page, but nothing may be left out: a page with
// an entry that cannot come is not ok. Memory is that of one page's plan.
class CarriedPage {
  public:
    // Plans the page whose directory is the source's first.
    explicit CarriedPage(const RawFile& source);
    ~CarriedPage();
    CarriedPage(const CarriedPage&) = delete;
    CarriedPage& operator=(const CarriedPage&) = delete;

    bool ok() const;
    // Why the page cannot be carried whole, in a few words.
    const QString& error() const;
    // Only a BigTIFF file holds it (a value only BigTIFF holds, more than 4 GiB of it, or
    // sub-images that need it).
    bool needsBigTiff() const;
    // The most bytes the page adds to a file of either form: its data, values, lists and
    // directories, and a byte of alignment for each.
    uint64_t bytes() const;
    // Appends the page to the file the appender writes (in that file's form), its
    // sub-directories first; where its own directory went (its next pointer 0), or 0 when
    // it could not be written. Once only.
    uint64_t AppendTo(PageAppender& file);

  private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace folioshear::tiff
