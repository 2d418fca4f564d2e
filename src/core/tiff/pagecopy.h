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
#include <functional>
#include <memory>

#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"
#include "core/tiff/tagpolicy.h"

namespace folioshear {
class CancelToken;
}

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
// Makes a new TIFF file at native (never through a link, never over an existing file)
// holding only its header: 0, or the system's reason it could not (the file is then gone).
int CreateWithHeader(const QByteArray& native, bool bigEndian, bool bigTiff);

PageCopyOutcome CopyPageWhole(InputDoor& input, uint64_t directoryOffset, const QString& pagePath);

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

// A page copied whole and checked, as far as it came.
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
