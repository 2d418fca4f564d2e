#include "core/tiff/copyplan.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/tiff/pointertags.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// Directories below the page's own: EXIF, and its Interoperability directory.
constexpr int kMaxDepth = 3;
// The most tables one old-style JPEG entry names (one per sample).
constexpr uint64_t kMaxTables = 16;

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

}  // namespace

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

namespace {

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

}  // namespace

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

QString ToolCannotCut(const CopyPlan& plan, const PageForm& form) {
    if (plan.oldJpeg)
        return QStringLiteral("old-style JPEG, which the splitting tool cannot write");
    if (form.bigTiff && form.known + form.imageBytes > kClassicLimit)
        return QStringLiteral("larger than the 4 GiB a page of the splitting tool can hold");
    return QString();
}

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

}  // namespace folioshear::tiff
