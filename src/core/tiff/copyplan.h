#pragma once

// The plan of a whole-page copy: what the copy reads and checks of the input page's entries,
// the stretches of the input it copies, and the form of the page it makes. Shared by the
// whole-page copy, the page carried into a file of several, and the checked copy.

#include <QString>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/tiff/byteranges.h"
#include "core/tiff/directorywriter.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/subimages.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/wholecopy.h"

namespace folioshear::tiff {

// Where a classic file's offsets end.
constexpr uint64_t kClassicLimit = UINT32_MAX;

// Stretches of the input the page refers to. Overlapping and touching ones become one block,
// copied once: entries that share bytes in the input share them on the page too, in the same
// places relative to each other (old-style JPEG writers point the strip into the interchange
// stream, or both at one stream).
class Stretches {
  public:
    // An empty run counts too: its offset must still name a place on the page. A run named
    // again right after itself (a list of a million strips at one offset) is kept once.
    void Add(uint64_t from, uint64_t bytes) { blocks_.Add(from, from + bytes); }
    void Merge() {
        blocks_.Merge();
        placed_.assign(blocks_.size(), 0);
    }
    uint64_t Total() const {
        return blocks_.Covered() + blocks_.size();  // and each block's word alignment
    }
    size_t count() const { return blocks_.size(); }
    bool Copy(const RawFile& input, PageAppender& page) {
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const ByteRanges::Range& b = blocks_[i];
            if (!page.CopyBytes(input, b.from, b.to - b.from, placed_[i])) return false;
        }
        return true;
    }
    // Where input offset `at`, inside a stretch added before, lies on the page.
    uint64_t Map(uint64_t at) const {
        const size_t i = blocks_.IndexAt(at);
        if (i == ByteRanges::npos) return 0;
        return placed_[i] + (at - blocks_[i].from);
    }

  private:
    ByteRanges blocks_;             // once merged, the blocks in order
    std::vector<uint64_t> placed_;  // where each block lies on the page
};

// How one entry goes onto the page.
struct Item {
    enum class Kind {
        Value,      // its value, copied
        Offsets,    // offsets of data runs or tables: written as their copies' offsets
        Counts,     // byte counts written as numbers (a classic page cannot hold LONG8)
        Directory,  // a pointer to a sub-directory copied with the page
        SubImages,  // the page's sub-images
    };
    const RawEntry* entry = nullptr;
    Kind kind = Kind::Value;
    std::vector<uint64_t> numbers;  // Offsets: the input's offsets; Counts: the counts
    // The numbers are not held: read again from the input, piece by piece, when the entry is
    // written (Offsets: beside the byte counts of partner; Counts: the entry's own).
    bool streamed = false;
    const RawEntry* partner = nullptr;
    // Offsets: the byte counts the page holds in place of the input's (a run cut to what
    // libtiff reads of it); empty when they are the input's.
    std::vector<uint64_t> counts;
    bool countsChanged = false;  // Counts: numbers are not the input's value
    int directory = -1;
};

struct DirPlan {
    DirKind kind = DirKind::Main;
    RawDirectory dir;
    std::vector<Item> items;  // by tag
    uint64_t writtenAt = 0;
};

struct CopyPlan {
    const RawFile* input = nullptr;
    const InputDoor* door = nullptr;
    int page = 0;  // the page's number in its file, 0 when not known
    // What the page may take beyond its image data (values, lists, tables, directories); a
    // range of the input counted once.
    uint64_t budget = kPageGrowth;
    std::set<std::pair<uint64_t, uint64_t>> charged;
    bool spent = false;  // something was left out for want of room
    Spans spans;
    std::vector<DirPlan> dirs;  // the page's own first
    Stretches stretches;
    QList<TagNotKept> notKept;
    bool oldJpeg = false;
    bool needsBigTiff = false;  // a value only BigTIFF holds
    uint64_t extraBytes = 0;    // directories, offset lists and values placed one by one
    uint64_t entries = 0;       // in all its directories
    const RawEntry* subIfds = nullptr;
    std::vector<SubImagePlan> images;
    QString imagesWhy;  // why the sub-images cannot come, in a few words
};

// The page's form and size: classic unless a value, its size or its sub-images need BigTIFF;
// the sub-images dropped where neither form holds them.
struct PageForm {
    bool bigTiff = false;
    uint64_t known = 0;       // all but the sub-images
    uint64_t imageBytes = 0;  // the sub-images
};

// Plans the directory at offset (kind, depth below the page's own) into plan.dirs: its index,
// or -1 when nothing of it can come.
int PlanDirectory(CopyPlan& plan, DirKind kind, uint64_t offset, int depth);

// Plans the page's sub-images for a page of the given form; false when they cannot come.
bool PlanImages(CopyPlan& plan, bool bigTiff, uint64_t& bytes);

// The image data comes whole, or there is no copy: libtiff mends some damage of it (byte
// counts it estimates, a stream it takes for the strip) that a page without those entries
// would decode differently. False, with the reason, when the plan leaves some of it out.
bool ImageDataCarried(const CopyPlan& plan, PageCopyOutcome& outcome);

// Merges the planned stretches and chooses the page's form, its sub-images planned for it.
PageForm ChooseForm(CopyPlan& plan);

// Why the splitting tool cannot give the page the plan copies, in a few words; empty when the
// page has no such trait.
QString ToolCannotCut(const CopyPlan& plan, const PageForm& form);

// What the copy of the page would be, and whether the input's account takes it: read from the
// page's directory and lists, nothing decoded and no piece of image data read. False, with the
// reason, when there is no copy to make.
bool PlanCopy(InputDoor& door, uint64_t directoryOffset, CopyPlan& plan, PageForm& form,
              PageCopyOutcome& outcome);

}  // namespace folioshear::tiff
