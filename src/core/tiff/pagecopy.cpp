#include "core/tiff/pagecopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <set>

#include "core/platform/posixfs.h"
#include "core/tiff/directorywriter.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pointertags.h"
#include "core/tiff/quietopen.h"
#include "core/tiff/subimages.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// Directories below the page's own: EXIF, and its Interoperability directory.
constexpr int kMaxDepth = 3;
// The most tables one old-style JPEG entry names (one per sample).
constexpr uint64_t kMaxTables = 16;
// A strip or tile is decoded whole up to this size; a larger strip line by line.
constexpr uint64_t kDecodePieceBytes = 64ull * 1024 * 1024;
// Where a classic file's offsets end.
constexpr uint64_t kClassicLimit = UINT32_MAX;
// Room a page may take beyond what its plan counted (a byte of alignment here and there).
constexpr uint64_t kAlignmentRoom = 64 * 1024;

// Stretches of the input the page refers to. Overlapping and touching ones become one block,
// copied once: entries that share bytes in the input share them on the page too, in the same
// places relative to each other (old-style JPEG writers point the strip into the interchange
// stream, or both at one stream).
class Stretches {
  public:
    // An empty run counts too: its offset must still name a place on the page.
    void Add(uint64_t from, uint64_t bytes) {
        // A run named again right after itself (a list of a million strips at one offset)
        // is kept once.
        if (!runs_.empty() && runs_.back() == std::make_pair(from, from + bytes)) return;
        runs_.emplace_back(from, from + bytes);
    }
    void Merge() {
        std::sort(runs_.begin(), runs_.end());
        blocks_.clear();
        for (const auto& [from, to] : runs_) {
            if (!blocks_.empty() && from <= blocks_.back().to) {
                blocks_.back().to = std::max(blocks_.back().to, to);
            } else {
                blocks_.push_back({from, to, 0});
            }
        }
        runs_.clear();
        runs_.shrink_to_fit();
    }
    uint64_t Total() const {
        uint64_t total = 0;
        for (const Block& b : blocks_) total += b.to - b.from + 1;  // and its word alignment
        return total;
    }
    size_t count() const { return blocks_.size(); }
    bool Copy(const RawFile& input, PageAppender& page) {
        for (Block& b : blocks_) {
            if (!page.CopyBytes(input, b.from, b.to - b.from, b.placed)) return false;
        }
        return true;
    }
    // Where input offset `at`, inside a stretch added before, lies on the page.
    uint64_t Map(uint64_t at) const {
        auto it = std::upper_bound(blocks_.begin(), blocks_.end(), at,
                                   [](uint64_t x, const Block& b) { return x < b.from; });
        if (it == blocks_.begin()) return 0;
        --it;
        return it->placed + (at - it->from);
    }

  private:
    struct Block {
        uint64_t from = 0, to = 0, placed = 0;
    };
    std::vector<std::pair<uint64_t, uint64_t>> runs_;
    std::vector<Block> blocks_;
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

int PlanDirectory(CopyPlan& plan, DirKind kind, uint64_t offset, int depth);

// Takes room for bytes the page holds beyond its image data: false, and nothing taken, when
// the page's share is spent. A value range of the input counts once.
bool Charge(CopyPlan& plan, uint64_t bytes, uint64_t from = UINT64_MAX) {
    if (from != UINT64_MAX && plan.charged.count({from, bytes})) return true;
    if (bytes > plan.budget) {
        plan.spent = true;
        return false;
    }
    plan.budget -= bytes;
    if (from != UINT64_MAX) plan.charged.insert({from, bytes});
    return true;
}

// Whether [from, from + n) holds no byte of another page of the file.
bool OwnBytes(const CopyPlan& plan, uint64_t from, uint64_t n) {
    return !plan.door || n == 0 ||
           plan.door->FirstForeignByte(plan.page, from, from + n) == from + n;
}

// The bytes of a JPEG interchange stream at `from` that libtiff reads for its tables: from
// its start marker to the end of its start-of-scan header; 0 when there is no such stream
// within `limit` bytes.
uint64_t JpegHeaderBytes(const RawFile& file, uint64_t from, uint64_t limit) {
    unsigned char m[4];
    if (limit < 2 || !file.ReadAt(from, m, 2) || m[0] != 0xFF || m[1] != 0xD8) return 0;
    for (uint64_t at = 2; at + 4 <= limit;) {
        if (!file.ReadAt(from + at, m, 4) || m[0] != 0xFF) return 0;
        if (m[1] == 0xFF) {  // fill bytes
            ++at;
            continue;
        }
        const uint64_t length = uint64_t(m[2]) << 8 | m[3];
        if (length < 2 || at + 2 + length > limit) return 0;
        at += 2 + length;
        if (m[1] == 0xDA) return at;
    }
    return 0;
}

// The bytes libtiff decodes of a JPEG interchange stream at `from`, within `limit`: to the
// end of its end-of-image marker, where the scan follows the header inside the stream; else
// to the end of the header (the scan then comes from the strips); 0 when there is no header.
uint64_t JpegStreamBytes(const RawFile& file, uint64_t from, uint64_t limit) {
    const uint64_t header = JpegHeaderBytes(file, from, limit);
    if (header == 0) return 0;
    constexpr uint64_t kPiece = 64 * 1024;
    std::vector<unsigned char> piece;
    bool marker = false;  // the byte before was 0xFF
    for (uint64_t at = header; at < limit;) {
        const uint64_t n = std::min(kPiece, limit - at);
        piece.resize(size_t(n));
        if (!file.ReadAt(from + at, piece.data(), n)) return header;
        for (uint64_t i = 0; i < n; ++i) {
            const unsigned char c = piece[size_t(i)];
            if (marker && c == 0xD9) return at + i + 1;
            // Inside the scan only stuffed zeros, restart markers and fill bytes follow 0xFF.
            if (marker && c != 0x00 && c != 0xFF && (c < 0xD0 || c > 0xD7)) return header;
            marker = c == 0xFF;
        }
        at += n;
    }
    return header;
}

// Data runs: the offsets entry and its byte counts, each run inside the file.
bool PlanRuns(CopyPlan& plan, const std::vector<const RawEntry*>& sorted, const RawEntry& e,
              uint16_t partner, Item& item) {
    const RawEntry* counts = FindEntry(sorted, partner);
    if (!counts || counts->count != e.count) return false;
    // The lists are written anew: they take their room before they are read.
    if (e.count > kMaxPieces || !Charge(plan, e.count * 16 + 2)) return false;
    if (e.tag == TIFFTAG_JPEGIFOFFSET && e.count == 1) {
        auto at = ReadNumbers(*plan.input, e, 1);
        auto bytes = ReadNumbers(*plan.input, *counts, 1);
        if (!at || !bytes) return false;
        // What libtiff reads of the stream comes (its tables, and the scan to its end where
        // the scan lies inside the stream), where the stream as given holds more than the
        // page's own image data: a length of 0 (libtiff reads on to the file's end), or one
        // that runs on over other pages or a tail of the file, is cut to that, and the page's
        // length says so.
        const uint64_t from = (*at)[0], given = (*bytes)[0];
        if (from > plan.input->size()) return false;
        const uint64_t room = plan.input->size() - from;
        const uint64_t own =
            plan.door ? plan.door->FirstForeignByte(plan.page, from, from + room) - from : room;
        const uint64_t header =
            JpegStreamBytes(*plan.input, from, given == 0 ? own : std::min(given, own));
        uint64_t n = given;
        const bool more =
            given == 0 || given > own ||
            (plan.door && plan.door->PageOf(plan.dirs[0].dir.offset) > 0 && header > 0 &&
             given > header && !plan.door->IsOwn(plan.page, from + header, from + given));
        if (header > 0 && more) {
            n = header;
            if (given != 0) item.counts = {header};
        } else if (given > room || !OwnBytes(plan, from, given)) {
            return false;
        }
        if (!Charge(plan, n, from)) return false;
        plan.stretches.Add(from, n);
        item.kind = Item::Kind::Offsets;
        item.numbers = std::move(*at);
        return true;
    }
    const bool image = e.tag == TIFFTAG_STRIPOFFSETS || e.tag == TIFFTAG_TILEOFFSETS;
    // The lists are read piece by piece, here and again when they are written.
    const bool read = StreamNumberPairs(
        *plan.input, e, *counts, kMaxPieces,
        [&plan, image](const uint64_t* at, const uint64_t* bytes, size_t pieces) {
            for (size_t i = 0; i < pieces; ++i) {
                const uint64_t from = at[i], n = bytes[i];
                if (from > plan.input->size() || n > plan.input->size() - from) return false;
                // Runs that are not the page's image data are values of its own: no byte of
                // another page, and room taken as values take it.
                if (!image && (!OwnBytes(plan, from, n) || !Charge(plan, n, from))) return false;
                plan.stretches.Add(from, n);
            }
            return true;
        });
    if (!read) return false;
    item.kind = Item::Kind::Offsets;
    item.streamed = true;
    item.partner = counts;
    return true;
}

// Old-style JPEG tables: each offset names a table of a fixed size, or 16 counts followed by
// as many values as they add up to.
bool PlanTables(CopyPlan& plan, const RawEntry& e, uint32_t tableBytes, bool huffman, Item& item) {
    auto at = ReadNumbers(*plan.input, e, kMaxTables);
    if (!at || !Charge(plan, at->size() * 8 + 2)) return false;
    for (uint64_t from : *at) {
        uint64_t n = tableBytes;
        if (huffman) {
            unsigned char counts[16];
            if (!plan.input->ReadAt(from, counts, sizeof counts)) return false;
            for (unsigned char c : counts) n += c;
        }
        if (from > plan.input->size() || n > plan.input->size() - from) return false;
        if (!OwnBytes(plan, from, n) || !Charge(plan, n, from)) return false;
        plan.stretches.Add(from, n);
    }
    item.kind = Item::Kind::Offsets;
    item.numbers = std::move(*at);
    return true;
}

// Byte counts: as numbers when their offsets are not on the page, the new lengths of runs cut
// to what libtiff reads, or the input's list (written anew where it lies in another page's
// bytes).
bool PlanCounts(CopyPlan& plan, int index, const std::vector<const RawEntry*>& sorted,
                const RawEntry& e, uint16_t partner, const std::vector<uint16_t>& runsPlanned,
                const std::function<bool()>& ownValue, Item& item) {
    bool ok = false;
    const bool partnerHere = FindEntry(sorted, partner) != nullptr;
    if (!partnerHere) {
        // Counts without their offsets are only numbers.
        ok = e.readable() && ownValue();
        if (ok && !e.isInline) plan.stretches.Add(e.valueAt, e.bytes);
        if (ok && IsBigTiffOnlyType(e.type)) plan.needsBigTiff = true;
    } else if (std::find(runsPlanned.begin(), runsPlanned.end(), partner) != runsPlanned.end()) {
        const DirPlan& here = plan.dirs[size_t(index)];
        const auto runs = std::find_if(
            here.items.begin(), here.items.end(),
            [partner](const Item& i) { return i.entry->tag == partner && !i.counts.empty(); });
        if (runs != here.items.end()) {
            // The runs were cut to what libtiff reads: their new lengths.
            item.kind = Item::Kind::Counts;
            item.numbers = runs->counts;
            item.countsChanged = true;
            plan.extraBytes += item.numbers.size() * 8;
            return Charge(plan, item.numbers.size() * 8);
        }
        // A list of numbers this reader takes (read again when written, never held).
        ok = IsIntegerType(e.type) && e.count > 0 && e.count <= kMaxPieces && e.readable() &&
             e.bytes <= kMaxPieces * 8;
        if (ok && !e.isInline && !OwnBytes(plan, e.valueAt, e.bytes)) {
            // The list lies in another page's bytes: written anew, number for number.
            item.countsChanged = true;
            ok = Charge(plan, e.count * 8 + 2);
        } else if (ok) {
            ok = ownValue();
            if (ok && !e.isInline) plan.stretches.Add(e.valueAt, e.bytes);
        }
        if (ok) {
            item.kind = Item::Kind::Counts;
            item.streamed = true;
            plan.extraBytes += e.count * 8;
        }
    }
    return ok;
}

void PlanEntry(CopyPlan& plan, int index, const std::vector<const RawEntry*>& sorted,
               const RawEntry& e, int depth, std::vector<uint16_t>& runsPlanned) {
    DirPlan& dir = plan.dirs[size_t(index)];
    const DirKind kind = dir.kind;
    const PointerTag role = PointerTagIn(kind, e.tag, e.type);
    Item item;
    item.entry = &e;
    bool ok = false;
    QString why;
    // A value of its own: no byte of another page, and room taken for it.
    const auto ownValue = [&plan, &e, &why] {
        if (e.isInline) return true;
        if (!OwnBytes(plan, e.valueAt, e.bytes)) {
            why = QStringLiteral("it reaches into another page");
            return false;
        }
        if (!Charge(plan, e.bytes, e.valueAt)) {
            why = QStringLiteral("more than a page may take");
            return false;
        }
        return true;
    };
    switch (role.role) {
        case PointerRole::None:
            ok = e.readable() && ownValue();
            if (ok && !e.isInline) plan.stretches.Add(e.valueAt, e.bytes);
            if (ok && (IsBigTiffOnlyType(e.type) || e.count > UINT32_MAX)) plan.needsBigTiff = true;
            break;
        case PointerRole::ByteCounts:
            ok = PlanCounts(plan, index, sorted, e, role.partner, runsPlanned, ownValue, item);
            break;
        case PointerRole::DataOffsets:
            ok = PlanRuns(plan, sorted, e, role.partner, item);
            if (ok) {
                runsPlanned.push_back(e.tag);
                plan.extraBytes += e.count * 8;
            }
            break;
        case PointerRole::TableOffsets:
            ok = PlanTables(plan, e, role.tableBytes, e.tag != TIFFTAG_JPEGQTABLES, item);
            if (ok) plan.extraBytes += item.numbers.size() * 8;
            break;
        case PointerRole::SubDirectory:
            if (kind == DirKind::Main && e.tag == TIFFTAG_SUBIFD) {
                // Planned once the page's form is known.
                plan.subIfds = &e;
                item.kind = Item::Kind::SubImages;
                ok = true;
            } else if (!role.list && role.target != DirKind::Main && depth < kMaxDepth) {
                const std::optional<uint64_t> at = PointerValue(*plan.input, e);
                const int sub = at ? PlanDirectory(plan, role.target, *at, depth + 1) : -1;
                ok = sub >= 0;
                item.kind = Item::Kind::Directory;
                item.directory = sub;
            }
            break;
        case PointerRole::Unknown:
            break;
    }
    DirPlan& again = plan.dirs[size_t(index)];  // the vector may have grown
    if (!ok) {
        plan.notKept.append(TagNotKept{kind, e.tag, why});
        return;
    }
    again.items.push_back(std::move(item));
}

int PlanDirectory(CopyPlan& plan, DirKind kind, uint64_t offset, int depth) {
    // A directory starts after the file's header at the earliest: one that overlaps it is
    // the header's bytes read as entries, never carried.
    if (depth > 0 && offset < plan.input->headerBytes()) return -1;
    RawDirectory dir = ReadDirectory(*plan.input, offset);
    if (!dir.ok || !plan.spans.Take(dir.offset, dir.end)) return -1;
    // A directory below the page's own that is another page's is none of this page's.
    if (depth > 0 && !OwnBytes(plan, dir.offset, dir.end - dir.offset)) return -1;
    const int index = int(plan.dirs.size());
    plan.dirs.emplace_back();
    plan.dirs.back().kind = kind;
    plan.dirs.back().dir = std::move(dir);
    const std::vector<const RawEntry*> sorted = EntriesByTag(plan.dirs[size_t(index)].dir);
    plan.extraBytes += 16 + sorted.size() * 20;
    plan.entries += sorted.size();
    std::vector<uint16_t> runsPlanned;
    for (const RawEntry* e : sorted) {
        if (kind == DirKind::Main && e->tag == TIFFTAG_COMPRESSION && e->readable() &&
            IsIntegerType(e->type)) {
            std::vector<char> value;
            if (ReadSmallValue(*plan.input, *e, value, 8) && !value.empty() &&
                IntegerAt(value.data(), e->type, 0) == COMPRESSION_OJPEG)
                plan.oldJpeg = plan.oldJpeg || index == 0;
        }
        PlanEntry(plan, index, sorted, *e, depth, runsPlanned);
    }
    if (plan.dirs[size_t(index)].items.empty()) {
        // Nothing of it could be kept: no empty directory is written.
        if (index == int(plan.dirs.size()) - 1) plan.dirs.pop_back();
        return -1;
    }
    return index;
}

// The field of an entry whose value is the list of numbers, as the page holds it.
bool PutNumbers(PageAppender& page, const RawEntry& e, const std::vector<uint64_t>& values,
                OutEntry& out) {
    // The input's type where it has the page's width (LONG, IFD), else LONG or LONG8.
    return page.PlaceNumbers(e.tag, values, out, TypeOfPageWidth(e.type, page.file().bigTiff()));
}

// A list of numbers written piece by piece, each piece of the input's list (numbers of e,
// beside those of partner when given) turned into the page's by make.
bool PutStreamedNumbers(
    const CopyPlan& plan, PageAppender& page, const RawEntry& e, const RawEntry* partner,
    uint16_t type, OutEntry& out,
    const std::function<void(const uint64_t*, const uint64_t*, size_t, uint64_t*)>& make) {
    PageAppender::NumberRoom room;
    if (!page.ReserveNumbers(e.tag, e.count, out, room, type)) return false;
    std::vector<uint64_t> numbers;
    uint64_t first = 0;
    const bool written =
        StreamNumberPairs(*plan.input, e, partner ? *partner : e, kMaxPieces,
                          [&](const uint64_t* a, const uint64_t* b, size_t n) {
                              numbers.resize(n);
                              make(a, b, n, numbers.data());
                              if (!page.FillNumbers(room, first, numbers.data(), n, out))
                                  return false;
                              first += n;
                              return true;
                          });
    return written && first == e.count;
}

bool WriteValue(CopyPlan& plan, PageAppender& page, const RawEntry& e, OutEntry& out) {
    const RawFile& input = *plan.input;
    const uint64_t inlineBytes = uint64_t(page.file().inlineBytes());
    out = OutEntry();
    out.tag = e.tag;
    out.type = e.type;
    out.count = e.count;
    if (e.bytes <= inlineBytes) {
        // Both files have one byte order: the bytes are the value.
        if (e.isInline) {
            std::copy(e.field, e.field + e.bytes, out.field);
            return true;
        }
        return input.ReadAt(e.valueAt, out.field, e.bytes);
    }
    if (!e.isInline) {
        page.file().PutNumber(out.field, page.file().inlineBytes(), plan.stretches.Map(e.valueAt));
        return true;
    }
    // A BigTIFF input holds up to 8 bytes in the entry; a classic page cannot.
    return page.Place(input, e, out);
}

bool WriteDirectory(CopyPlan& plan, PageAppender& page, int index) {
    DirPlan& dir = plan.dirs[size_t(index)];
    for (const Item& item : dir.items) {
        if (item.kind == Item::Kind::Directory && !WriteDirectory(plan, page, item.directory))
            return false;
    }
    std::vector<OutEntry> out;
    out.reserve(dir.items.size());
    for (const Item& item : dir.items) {
        const RawEntry& e = *item.entry;
        OutEntry entry;
        bool ok = false;
        switch (item.kind) {
            case Item::Kind::Value:
                ok = WriteValue(plan, page, e, entry);
                break;
            case Item::Kind::Offsets: {
                if (item.streamed) {
                    // Where each run landed on the page.
                    ok = PutStreamedNumbers(
                        plan, page, e, item.partner, TypeOfPageWidth(e.type, page.file().bigTiff()),
                        entry,
                        [&plan](const uint64_t* at, const uint64_t*, size_t n, uint64_t* to) {
                            for (size_t i = 0; i < n; ++i) to[i] = plan.stretches.Map(at[i]);
                        });
                    break;
                }
                std::vector<uint64_t> placed(item.numbers.size());
                for (size_t i = 0; i < placed.size(); ++i)
                    placed[i] = plan.stretches.Map(item.numbers[i]);
                ok = PutNumbers(page, e, placed, entry);
                break;
            }
            case Item::Kind::Counts: {
                // The input's own numbers, as they are.
                const auto same = [](const uint64_t* a, const uint64_t*, size_t n, uint64_t* to) {
                    std::copy(a, a + n, to);
                };
                const uint16_t pageType = TypeOfPageWidth(e.type, page.file().bigTiff());
                if (item.countsChanged) {
                    ok = item.streamed
                             ? PutStreamedNumbers(plan, page, e, nullptr, pageType, entry, same)
                             : PutNumbers(page, e, item.numbers, entry);
                    break;
                }
                if (!page.file().bigTiff() && IsBigTiffOnlyType(e.type)) {
                    ok = item.streamed
                             ? PutStreamedNumbers(plan, page, e, nullptr, TIFF_LONG, entry, same)
                             : page.PlaceNumbers(e.tag, item.numbers, entry, TIFF_LONG);
                    break;
                }
                ok = WriteValue(plan, page, e, entry);
                break;
            }
            case Item::Kind::Directory:
                entry = page.Pointer(e.tag, plan.dirs[size_t(item.directory)].writtenAt);
                if (const uint16_t kept = TypeOfPageWidth(e.type, page.file().bigTiff()))
                    entry.type = kept;
                ok = true;
                break;
            case Item::Kind::SubImages: {
                const uint16_t type = PointerListType(e.type, page.file().bigTiff());
                ok = WriteSubImages(*plan.input, plan.images, page, type, entry);
                break;
            }
        }
        if (!ok) return false;
        out.push_back(entry);
    }
    dir.writtenAt = page.WriteDirectory(out);
    return dir.writtenAt != 0;
}

// Plans the page's sub-images for a page of the given form; false when they cannot come.
bool PlanImages(CopyPlan& plan, bool bigTiff, uint64_t& bytes) {
    plan.images.clear();
    bytes = 0;
    if (!plan.subIfds) return true;
    Spans spans = plan.spans;  // a second try claims the same directories again
    // What is left of the page's share, for the levels' data, lists and values.
    uint64_t budget = plan.budget;
    plan.imagesWhy.clear();
    auto images = PlanSubImages(
        *plan.input, *plan.subIfds, bigTiff,
        [&plan, &spans](uint64_t from, uint64_t to) {
            return OwnBytes(plan, from, to - from) && spans.Take(from, to);
        },
        budget, &plan.imagesWhy,
        [&plan](uint64_t from, uint64_t to) { return OwnBytes(plan, from, to - from); });
    if (!images || images->empty()) return false;
    // Beyond what the levels took of the share (their data, lists and values): each level's
    // directory, and a byte of alignment for each of its pieces and values.
    bytes = plan.budget - budget;
    for (const SubImagePlan& image : *images) {
        const uint64_t more = 16 + image.entries.size() * 21 + image.pieces;
        if (more > budget) {
            plan.imagesWhy = QStringLiteral("more than a page may take back");
            return false;
        }
        budget -= more;
        bytes += more;
    }
    plan.images = std::move(*images);
    return true;
}

void DropSubImages(CopyPlan& plan) {
    for (DirPlan& dir : plan.dirs) {
        auto it = std::find_if(dir.items.begin(), dir.items.end(),
                               [](const Item& i) { return i.kind == Item::Kind::SubImages; });
        if (it == dir.items.end()) continue;
        dir.items.erase(it);
        plan.notKept.append(TagNotKept{DirKind::Main, TIFFTAG_SUBIFD, plan.imagesWhy});
    }
    plan.subIfds = nullptr;
}

// FNV-1a (by words) over what libtiff gives of a page: the byte counts, then the data.
struct PageDigest {
    uint64_t value = 14695981039346656037ull;
    // Eight bytes a step: a page of gigabytes is hashed at the speed of reading it.
    void Mix(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            value = (value ^ word) * 1099511628211ull;
        }
        for (; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
};

bool Stopped(PageCheck& check) {
    check.problem = QStringLiteral("the run was stopped");
    return false;
}

// Whether what the check would decode (or, uncompressed, read) stays within what the page's
// stored bytes may give; false, with the problem, when a piece lies outside the file or the
// page would decode to more.
bool WithinDecodeBound(const InputDoor& input, TIFF* t, uint32_t pieces, uint16_t compression,
                       PageCheck& check, bool* rawWithinBound = nullptr) {
    const bool tiled = TIFFIsTiled(t);
    const uint64_t size = input.file().size();
    // The input bytes the page stores: each range once, however many pieces name it.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    runs.reserve(pieces);
    uint64_t named = 0;  // the bytes of every piece, as often as named
    const bool inside = EachPieceInside(t, pieces, size, [&](uint64_t from, uint64_t to) {
        runs.emplace_back(from, to);
        named += to - from;
    });
    if (!inside) {
        check.problem = QStringLiteral("the page's image data is cut short");
        return false;
    }
    std::sort(runs.begin(), runs.end());
    uint64_t stored = 0, reach = 0;
    for (const auto& [from, to] : runs) {
        const uint64_t start = std::max(from, reach);
        if (to > start) stored += to - start;
        reach = std::max(reach, to);
    }
    runs.clear();
    runs.shrink_to_fit();
    const uint64_t pieceBytes = tiled ? TIFFTileSize64(t) : TIFFStripSize64(t);
    uint64_t wouldDecode = named;
    if (compression != COMPRESSION_NONE) {
        wouldDecode = pieceBytes > 0 && pieces > UINT64_MAX / pieceBytes
                          ? UINT64_MAX
                          : uint64_t(pieces) * pieceBytes;
    }
    // Reading every piece's stored bytes as often as named is bounded alike.
    if (rawWithinBound) *rawWithinBound = named <= InputDoor::DecodeBound(stored);
    if (wouldDecode > InputDoor::DecodeBound(stored)) {
        check.problem = QStringLiteral(
                            "its image data decodes to %1 MiB, more than the %2 MiB its "
                            "%3 stored bytes may give")
                            .arg(wouldDecode / (1024 * 1024))
                            .arg(InputDoor::DecodeBound(stored) / (1024 * 1024))
                            .arg(stored);
        check.overBound = true;
        return false;
    }
    return true;
}

// Hashes every piece's byte count, and with bytes its stored bytes (for uncompressed data
// what libtiff gives), read in pieces.
bool HashCountsAndStoredBytes(const InputDoor& input, TIFF* t, uint32_t pieces, bool bytes,
                              PageDigest& hash, PageCheck& check) {
    const int fd = input.file().fd();
    for (uint32_t i = 0; i < pieces; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(t, i, &error);
        const uint64_t count = TIFFGetStrileByteCountWithErr(t, i, &error);
        hash.Mix(&count, sizeof count);
        if (!bytes) continue;
        char piece[64 * 1024];
        for (uint64_t done = 0; done < count;) {
            if (!input.Step()) return Stopped(check);
            const size_t n = size_t(std::min<uint64_t>(count - done, sizeof piece));
            const ssize_t got = ::pread(fd, piece, n, off_t(offset + done));
            if (got <= 0) {
                check.problem = QStringLiteral("the page's image data cannot be read");
                return false;
            }
            hash.Mix(piece, size_t(got));
            done += uint64_t(got);
        }
    }
    return true;
}

// Decodes the compressed page piece by piece (a large strip line by line) into one buffer,
// hashing what libtiff gives.
// Whether the compressed page's pieces can be decoded within the decoding's own bounds, from
// its directory alone: the buffer one piece (or line of a large strip) decodes into, and no
// stored piece larger than libtiff then holds whole.
bool PiecesDecodable(const InputDoor& input, TIFF* t, uint32_t pieces, PageCheck& check) {
    const bool tiled = TIFFIsTiled(t);
    const uint64_t pieceBytes = tiled ? TIFFTileSize64(t) : TIFFStripSize64(t);
    const bool byLine = !tiled && pieceBytes > kDecodePieceBytes;
    const uint64_t bufferBytes = byLine ? TIFFScanlineSize64(t) : pieceBytes;
    if (bufferBytes == 0 || bufferBytes > kDecodePieceBytes) {
        check.problem = QStringLiteral("a strip or tile of the page is too large to decode");
        return false;
    }
    // libtiff reads a compressed piece whole before it decodes a line of it.
    for (uint32_t i = 0; i < pieces; ++i) {
        if (i % 65536 == 65535 && !input.Step()) return Stopped(check);
        if (TIFFGetStrileByteCount(t, i) > kMaxStoredPiece) {
            check.problem = QStringLiteral("a strip or tile of the page is too large to decode");
            check.overBound = true;
            return false;
        }
    }
    return true;
}

bool HashDecodedData(const InputDoor& input, TIFF* t, uint32_t pieces,
                     const LibtiffMessages& messages, PageDigest& hash, PageCheck& check) {
    if (!PiecesDecodable(input, t, pieces, check)) return false;
    const bool tiled = TIFFIsTiled(t);
    const uint64_t pieceBytes = tiled ? TIFFTileSize64(t) : TIFFStripSize64(t);
    const bool byLine = !tiled && pieceBytes > kDecodePieceBytes;
    const uint64_t bufferBytes = byLine ? TIFFScanlineSize64(t) : pieceBytes;
    std::vector<char> buffer(static_cast<size_t>(bufferBytes));
    bool decoded = true;
    if (byLine) {
        uint32_t rows = 0;
        uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        for (uint16_t s = 0; s < planes && decoded; ++s) {
            for (uint32_t row = 0; row < rows && decoded; ++row) {
                if (!input.Step()) return Stopped(check);
                decoded = TIFFReadScanline(t, buffer.data(), row, s) >= 0;
                hash.Mix(buffer.data(), buffer.size());
            }
        }
    } else {
        for (uint32_t i = 0; i < pieces && decoded; ++i) {
            if (!input.Step()) return Stopped(check);
            const tmsize_t got =
                tiled ? TIFFReadEncodedTile(t, i, buffer.data(), tmsize_t(bufferBytes))
                      : TIFFReadEncodedStrip(t, i, buffer.data(), tmsize_t(bufferBytes));
            decoded = got >= 0;
            if (decoded) hash.Mix(buffer.data(), size_t(got));
        }
    }
    if (!decoded || messages.errorCount > 0) {
        check.fromLibtiff = !messages.errors.isEmpty();
        check.problem = messages.errors.isEmpty()
                            ? QStringLiteral("the page's image data cannot be decoded")
                            : messages.First();
        return false;
    }
    return true;
}

// The image data comes whole, or there is no copy: libtiff mends some damage of it (byte
// counts it estimates, a stream it takes for the strip) that a page without those entries
// would decode differently. False, with the reason, when the plan leaves some of it out.
bool ImageDataCarried(const CopyPlan& plan, PageCopyOutcome& outcome) {
    for (const auto& [tag, countsTag] :
         {std::pair<uint16_t, uint16_t>{TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS},
          std::pair<uint16_t, uint16_t>{TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}}) {
        const DirPlan& main = plan.dirs[0];
        const bool inInput = std::any_of(main.dir.entries.begin(), main.dir.entries.end(),
                                         [tag](const RawEntry& e) { return e.tag == tag; });
        const auto carries = [&main](uint16_t t, Item::Kind kind) {
            return std::any_of(main.items.begin(), main.items.end(),
                               [&](const Item& i) { return i.entry->tag == t && i.kind == kind; });
        };
        // The offsets, and their byte counts with them.
        const bool carried =
            carries(tag, Item::Kind::Offsets) &&
            (carries(countsTag, Item::Kind::Counts) || carries(countsTag, Item::Kind::Value));
        if (inInput && !carried) {
            // For want of room in the input's account, or as the data lies.
            outcome.overBound = plan.spent;
            outcome.error =
                plan.spent ? QStringLiteral("more than the file's own size allows its pages")
                           : QStringLiteral("the page's image data cannot be carried as it is");
            return false;
        }
    }
    return true;
}

// The page's form and size: classic unless a value, its size or its sub-images need BigTIFF;
// the sub-images dropped where neither form holds them.
struct PageForm {
    bool bigTiff = false;
    uint64_t known = 0;       // all but the sub-images
    uint64_t imageBytes = 0;  // the sub-images
};

PageForm ChooseForm(CopyPlan& plan) {
    plan.stretches.Merge();
    // Every entry, every placement and every block may cost a byte of alignment.
    const uint64_t known = 16 + plan.stretches.Total() + plan.extraBytes;
    uint64_t imageBytes = 0;
    bool bigTiff = plan.needsBigTiff || known > kClassicLimit;
    bool imagesFit = PlanImages(plan, bigTiff, imageBytes);
    if (!bigTiff && (!imagesFit || known + imageBytes > kClassicLimit)) {
        // The sub-images need the larger form (a level past 4 GiB, or LONG8 values).
        uint64_t bigBytes = 0;
        if (PlanImages(plan, true, bigBytes)) {
            bigTiff = true;
            imagesFit = true;
        } else {
            imagesFit = PlanImages(plan, false, imageBytes);
        }
    }
    if (!imagesFit) DropSubImages(plan);
    return {bigTiff, known, imageBytes};
}

}  // namespace

int CreateWithHeader(const QByteArray& native, bool bigEndian, bool bigTiff) {
    const posix::FileDescriptor fd(
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.isOpen()) return errno;
    const EmptyHeader header(bigEndian, bigTiff);
    if (::write(fd.get(), header.bytes, header.size) != ssize_t(header.size)) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(native.constData());
        return error;
    }
    return 0;
}

namespace {

// Why the splitting tool cannot give the page the plan copies, in a few words; empty when the
// page has no such trait.
QString ToolCannotCut(const CopyPlan& plan, const PageForm& form) {
    if (plan.oldJpeg)
        return QStringLiteral("old-style JPEG, which the splitting tool cannot write");
    if (form.bigTiff && form.known + form.imageBytes > kClassicLimit)
        return QStringLiteral("larger than the 4 GiB a page of the splitting tool can hold");
    return QString();
}

// What the copy of the page would be, and whether the input's account takes it: read from the
// page's directory and lists, nothing decoded and no piece of image data read. False, with the
// reason, when there is no copy to make.
bool PlanCopy(InputDoor& door, uint64_t directoryOffset, CopyPlan& plan, PageForm& form,
              PageCopyOutcome& outcome) {
    plan.input = &door.file();
    plan.door = &door;
    plan.page = door.PageOf(directoryOffset);
    // Values give way before the page's own image data does: what the account has left
    // beyond that data, at most the page's share.
    const uint64_t own = door.OwnBytes(plan.page);
    plan.budget = std::min(kPageGrowth, door.Left() > own ? door.Left() - own : 0);
    if (PlanDirectory(plan, DirKind::Main, directoryOffset, 0) != 0) {
        outcome.error = QStringLiteral("the page's directory cannot be read");
        return false;
    }
    if (!ImageDataCarried(plan, outcome)) return false;
    form = ChooseForm(plan);
    outcome.bigTiff = form.bigTiff;
    // The input's account: every page copied from it together stays within its own size and
    // a small allowance.
    if (form.known + form.imageBytes > door.Left()) {
        outcome.error = QStringLiteral("more than the file's own size allows its pages");
        outcome.overBound = true;
        return false;
    }
    return true;
}

PageCopyOutcome Copy(InputDoor& door, uint64_t directoryOffset, const QString& pagePath) {
    const RawFile& input = door.file();
    PageCopyOutcome outcome;
    CopyPlan plan;
    PageForm form;
    if (!PlanCopy(door, directoryOffset, plan, form, outcome)) return outcome;
    const bool bigTiff = form.bigTiff;
    const uint64_t known = form.known, imageBytes = form.imageBytes;
    const uint64_t total = known + imageBytes;

    // A new file of the page's own, made here and never through a link.
    const QByteArray native = posix::Native(pagePath);
    if (const int error = CreateWithHeader(native, input.bigEndian(), bigTiff); error != 0) {
        outcome.systemError = error;
        outcome.error = posix::ErrnoText(error);
        return outcome;
    }
    // The header was written before the page's writer takes over: the account takes it too.
    door.TakeFromAccount(bigTiff ? 16 : 8);
    RawFile pageFile = RawFile::Open(pagePath, true);
    // What the plan counted, and room for a byte of alignment per entry besides.
    PageAppender page = door.AppendTo(pageFile, total + kAlignmentRoom + plan.entries * 16);
    const bool written = page.ok() && plan.stretches.Copy(input, page) &&
                         WriteDirectory(plan, page, 0) &&
                         page.PointHeaderAt(plan.dirs[0].writtenAt);
    if (!written) {
        // A write that failed left its reason: a full file system, or the limit on a file's
        // size, is what the user can act on.
        if (!door.stopped() && pageFile.ok()) outcome.systemError = errno;
        outcome.error = door.stopped()  ? QStringLiteral("the run was stopped")
                        : pageFile.ok() ? QStringLiteral("the page could not be written")
                                        : pageFile.error();
        page.Discard();
        ::unlink(native.constData());
        return outcome;
    }
    outcome.written = true;
    outcome.tags = plan.notKept;
    for (const TagNotKept& tag : plan.notKept) outcome.notKept.append(TagNotKeptText(tag));
    outcome.reason = ToolCannotCut(plan, form);
    return outcome;
}

}  // namespace

PageCopyOutcome CopyPageWhole(InputDoor& input, uint64_t directoryOffset, const QString& pagePath) {
    if (!input.ok()) {
        PageCopyOutcome outcome;
        outcome.error = input.error();
        return outcome;
    }
    try {
        return Copy(input, directoryOffset, pagePath);
    } catch (const std::bad_alloc&) {
        ::unlink(posix::Native(pagePath).constData());
        PageCopyOutcome outcome;
        outcome.error = QStringLiteral("not enough memory");
        return outcome;
    }
}

struct CarriedPage::Plan {
    CopyPlan copy;
    PageForm form;
    QString error;
    bool appended = false;
};

CarriedPage::CarriedPage(const RawFile& source) : plan_(std::make_unique<Plan>()) {
    CopyPlan& plan = plan_->copy;
    plan.input = &source;
    // The file is the page's own: no other page's bytes to keep apart, and no account but
    // the page's share of values.
    plan.door = nullptr;
    plan.budget = kPageGrowth;
    if (!source.ok()) {
        plan_->error = source.error();
        return;
    }
    if (PlanDirectory(plan, DirKind::Main, source.firstDirectory(), 0) != 0) {
        plan_->error = QStringLiteral("the page's directory cannot be read");
        return;
    }
    PageCopyOutcome outcome;
    if (!ImageDataCarried(plan, outcome)) {
        plan_->error = outcome.error;
        return;
    }
    plan_->form = ChooseForm(plan);
    if (!plan.notKept.isEmpty()) {
        plan_->error =
            QStringLiteral("its tag %1 cannot be carried").arg(TagNotKeptText(plan.notKept[0]));
    }
}

CarriedPage::~CarriedPage() = default;

bool CarriedPage::ok() const {
    return plan_->error.isEmpty();
}

const QString& CarriedPage::error() const {
    return plan_->error;
}

bool CarriedPage::needsBigTiff() const {
    return plan_->form.bigTiff;
}

uint64_t CarriedPage::bytes() const {
    return plan_->form.known + plan_->form.imageBytes + plan_->copy.entries * 16;
}

uint64_t CarriedPage::AppendTo(PageAppender& file) {
    CopyPlan& plan = plan_->copy;
    if (!ok() || plan_->appended || !file.ok()) return 0;
    plan_->appended = true;
    const bool bigTiff = file.file().bigTiff();
    // Both files have one byte order: values and image data are copied as they lie.
    if (file.file().bigEndian() != plan.input->bigEndian()) return 0;
    if (bigTiff != plan_->form.bigTiff) {
        // A page planned for the other form: its sub-images planned again for this one.
        uint64_t imageBytes = 0;
        if (plan_->form.bigTiff || !PlanImages(plan, bigTiff, imageBytes)) return 0;
    }
    if (!plan.stretches.Copy(*plan.input, file) || !WriteDirectory(plan, file, 0)) return 0;
    return plan.dirs[0].writtenAt;
}

bool DecodesAlike(const RawFile& input, uint64_t inputDirectory, const RawFile& copy) {
    return DecodesAlike(input, inputDirectory, copy, copy.firstDirectory());
}

bool DecodesAlike(const RawFile& input, uint64_t inputDirectory, const RawFile& copy,
                  uint64_t copyDirectory) {
    if (input.bigEndian() != copy.bigEndian()) return false;
    const RawDirectory a = ReadDirectory(input, inputDirectory);
    const RawDirectory b = ReadDirectory(copy, copyDirectory);
    if (!a.ok || !b.ok) return false;
    // What the screened read gives libtiff of a directory: not the large values of tags that
    // do not shape the image.
    const auto read = [](const RawDirectory& dir) {
        std::vector<const RawEntry*> kept;
        for (const RawEntry* e : EntriesByTag(dir)) {
            if (e->sized && !e->isInline && e->bytes > kScreenAbove && !ShapesTheImage(e->tag))
                continue;
            kept.push_back(e);
        }
        return kept;
    };
    const std::vector<const RawEntry*> x = read(a), y = read(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const RawEntry& e = *x[i];
        const RawEntry& f = *y[i];
        if (e.tag != f.tag) return false;
        switch (e.tag) {
            case TIFFTAG_STRIPOFFSETS:
            case TIFFTAG_STRIPBYTECOUNTS:
            case TIFFTAG_TILEOFFSETS:
            case TIFFTAG_TILEBYTECOUNTS:
                if (e.count != f.count) return false;
                continue;
            case TIFFTAG_SUBIFD:
            case TIFFTAG_EXIFIFD:
            case TIFFTAG_GPSIFD:
                continue;
            default:
                break;
        }
        if (PointsIntoFile(DirKind::Main, e.tag, e.type) || !SameValue(input, e, copy, f))
            return false;
    }
    return true;
}

namespace {

// The check of CheckPageDecodes. stored gets the fingerprint of the byte counts and the stored
// bytes of every piece (left empty where reading them as often as named would pass the decode
// bound); digest that of CheckPageDecodes. Without decode, compressed data is not decoded
// (digest then holds the byte counts only).
// The page's directory read by libtiff, ready for its image data to be read: its compression
// and pieces, and whether it stays within the decode bound (WithinDecodeBound). Nothing of the
// image data is read. Null, with the problem, when the page is not to be read further.
struct PageToDecode {
    std::unique_ptr<ScreenedTiff> screened;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t pieces = 0;
    bool rawWithinBound = false;
};
bool ReadyToDecode(const InputDoor& input, uint64_t directoryOffset, LibtiffMessages& messages,
                   PageToDecode& page, PageCheck& check) {
    page.screened = input.ok() ? input.OpenLibtiff(directoryOffset, &messages, "rm") : nullptr;
    if (!page.screened || messages.errorCount > 0) {
        check.fromLibtiff = !messages.errors.isEmpty();
        check.problem = messages.errors.isEmpty()
                            ? input.ok() ? QStringLiteral("the page cannot be read") : input.error()
                            : messages.First();
        return false;
    }
    // The directory is read: the image data is read whole.
    page.screened->StopScreening();
    TIFF* t = page.screened->get();
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &page.compression);
    page.pieces = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (page.pieces == 0) {
        check.problem = QStringLiteral("the page has no image data");
        return false;
    }
    return WithinDecodeBound(input, t, page.pieces, page.compression, check, &page.rawWithinBound);
}

PageCheck CheckDigests(const InputDoor& input, uint64_t directoryOffset, bool decode,
                       std::optional<uint64_t>* stored, uint64_t* digest) {
    PageCheck check;
    LibtiffMessages messages;
    PageDigest hash;
    try {
        PageToDecode page;
        if (!ReadyToDecode(input, directoryOffset, messages, page, check)) return check;
        TIFF* t = page.screened->get();
        const uint16_t compression = page.compression;
        const uint32_t pieces = page.pieces;
        const bool rawWithinBound = page.rawWithinBound;
        if (stored && compression != COMPRESSION_NONE && rawWithinBound) {
            // The stored bytes of compressed data, hashed apart.
            PageDigest raw;
            if (!HashCountsAndStoredBytes(input, t, pieces, true, raw, check)) return check;
            *stored = raw.value;
        }
        if (!HashCountsAndStoredBytes(input, t, pieces, compression == COMPRESSION_NONE, hash,
                                      check))
            return check;
        if (stored && compression == COMPRESSION_NONE) *stored = hash.value;
        if (decode && compression != COMPRESSION_NONE &&
            !HashDecodedData(input, t, pieces, messages, hash, check))
            return check;
    } catch (const std::bad_alloc&) {
        check.problem = QStringLiteral("not enough memory to decode the page");
        return check;
    }
    check.whole = true;
    if (digest) *digest = hash.value;
    return check;
}

}  // namespace

PageCheck CheckPageDecodes(const InputDoor& input, uint64_t directoryOffset, uint64_t* digest) {
    return CheckDigests(input, directoryOffset, true, nullptr, digest);
}

PageCheck SameDecoding(const InputDoor& input, uint64_t inputDirectory, const InputDoor& copy,
                       uint64_t copyDirectory, bool& same, bool* inputWhole) {
    same = false;
    if (inputWhole) *inputWhole = false;
    const auto inputProblem = [](const PageCheck& inputCheck) {
        PageCheck check;
        check.problem =
            QStringLiteral("its source page cannot be read: %1").arg(inputCheck.problem);
        check.overBound = inputCheck.overBound;
        return check;
    };
    if (!input.ok() || !copy.ok()) {
        PageCheck check;
        check.problem = copy.ok() ? input.error() : copy.error();
        return check;
    }
    if (DecodesAlike(input.file(), inputDirectory, copy.file(), copyDirectory)) {
        std::optional<uint64_t> inputStored, copyStored;
        uint64_t inputDigest = 0, copyDigest = 0;
        const PageCheck inputCheck =
            CheckDigests(input, inputDirectory, false, &inputStored, &inputDigest);
        if (!inputCheck.whole) return inputProblem(inputCheck);
        if (inputWhole) *inputWhole = true;
        const PageCheck check = CheckDigests(copy, copyDirectory, false, &copyStored, &copyDigest);
        if (!check.whole) return check;
        if (inputStored && copyStored) {
            same = *inputStored == *copyStored;
            return check;
        }
        // Their stored bytes could not be compared: decoded after all.
    }
    uint64_t inputDigest = 0, copyDigest = 0;
    const PageCheck inputCheck = CheckDigests(input, inputDirectory, true, nullptr, &inputDigest);
    if (inputWhole) *inputWhole = inputCheck.whole;
    if (!inputCheck.whole) return inputProblem(inputCheck);
    const PageCheck check = CheckDigests(copy, copyDirectory, true, nullptr, &copyDigest);
    same = check.whole && inputDigest == copyDigest;
    return check;
}

CheckedPageCopy CopyPageChecked(InputDoor& input, uint64_t directoryOffset, const QString& copyPath,
                                const CancelToken* cancel, std::function<void()> yield) {
    CheckedPageCopy result;
    // What the account refuses is refused before the page is decoded or read piece by piece.
    if (input.ok()) {
        try {
            CopyPlan plan;
            PageForm form;
            PageCopyOutcome planned;
            if (!PlanCopy(input, directoryOffset, plan, form, planned) && planned.overBound) {
                result.stage = CheckedPageCopy::Stage::NotWritten;
                result.copy = planned;
                return result;
            }
        } catch (const std::bad_alloc&) {
            // The copy itself says so, below.
        }
    }
    std::optional<uint64_t> inputStored;
    uint64_t inputDigest = 0;
    result.inputCheck = CheckDigests(input, directoryOffset, true, &inputStored, &inputDigest);
    if (!result.inputCheck.whole) return result;
    result.copy = CopyPageWhole(input, directoryOffset, copyPath);
    if (!result.copy.written) {
        result.stage = CheckedPageCopy::Stage::NotWritten;
        return result;
    }
    PageCheck& check = result.copyCheck;
    check = CheckPage(copyPath);
    bool same = false;
    if (check.whole) {
        const InputDoor copy = InputDoor::Open(copyPath, cancel, std::move(yield));
        // The input page was decoded once. A copy that gives libtiff the input's own entries
        // and the same bytes in every strip or tile decodes alike: its counts and bytes are
        // compared, not decoded again. Any other copy is decoded, and must give the same.
        const bool alike =
            inputStored && copy.ok() && DecodesAlike(input.file(), directoryOffset, copy.file());
        std::optional<uint64_t> copyStored;
        uint64_t copyDigest = 0;
        check = copy.ok() ? CheckDigests(copy, copy.file().firstDirectory(), !alike, &copyStored,
                                         &copyDigest)
                          : PageCheck{false, copy.error()};
        if (alike && check.whole && !copyStored) {
            // Its stored bytes could not be compared: decoded after all.
            check = CheckDigests(copy, copy.file().firstDirectory(), true, nullptr, &copyDigest);
            same = copyDigest == inputDigest;
        } else {
            same = alike ? copyStored == inputStored : copyDigest == inputDigest;
        }
    }
    if (!check.whole)
        result.stage = CheckedPageCopy::Stage::CopyDamaged;
    else if (!same)
        result.stage = CheckedPageCopy::Stage::DecodesOtherwise;
    else
        result.stage = CheckedPageCopy::Stage::Copied;
    return result;
}

CheckedPageCopy ForeseePageCopy(InputDoor& input, uint64_t directoryOffset, uint64_t& bytes,
                                uint64_t& largestPiece) {
    CheckedPageCopy result;
    bytes = 0;
    largestPiece = 0;
    if (!input.ok()) {
        result.inputCheck.problem = input.error();
        return result;
    }
    try {
        CopyPlan plan;
        PageForm form;
        const bool planned = PlanCopy(input, directoryOffset, plan, form, result.copy);
        if (planned || result.copy.overBound) result.copy.reason = ToolCannotCut(plan, form);
        LibtiffMessages messages;
        PageToDecode page;
        PageCheck& check = result.inputCheck;
        const bool ready = ReadyToDecode(input, directoryOffset, messages, page, check);
        if (page.screened) {
            // What a reader of the raw pieces holds at once: a piece as stored, or as decoded.
            TIFF* t = page.screened->get();
            largestPiece = TIFFIsTiled(t) ? TIFFTileSize64(t) : TIFFStripSize64(t);
            for (uint32_t i = 0; i < page.pieces; ++i) {
                if (i % 65536 == 65535 && !input.Step()) break;
                largestPiece = std::max(largestPiece, TIFFGetStrileByteCount(t, i));
            }
        }
        // In CopyPageChecked's order: the account, the input page's reading and its decode
        // bounds, the copy's own plan.
        if (!planned && result.copy.overBound) {
            result.stage = CheckedPageCopy::Stage::NotWritten;
            return result;
        }
        if (!ready) return result;
        if (page.compression != COMPRESSION_NONE &&
            !PiecesDecodable(input, page.screened->get(), page.pieces, check))
            return result;
        check.whole = true;
        if (!planned) {
            result.stage = CheckedPageCopy::Stage::NotWritten;
            return result;
        }
        bytes = (form.bigTiff ? 16 : 8) + form.known + form.imageBytes;
    } catch (const std::bad_alloc&) {
        result.stage = CheckedPageCopy::Stage::NotWritten;
        result.copy.error = QStringLiteral("not enough memory");
        return result;
    }
    result.stage = CheckedPageCopy::Stage::Copied;
    return result;
}

}  // namespace folioshear::tiff
