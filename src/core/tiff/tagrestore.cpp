#include "core/tiff/tagrestore.h"

#include <QFileInfo>
#include <algorithm>
#include <new>
#include <optional>

#include "core/tiff/directorywriter.h"
#include "core/tiff/subimages.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/tagtypes.h"

namespace folioshear {

using tiff::DirKind;
using tiff::OutEntry;
using tiff::PageAppender;
using tiff::RawDirectory;
using tiff::RawEntry;
using tiff::RawFile;

namespace {

// A directory named entry by entry in the report: past this many, the rest are counted.
constexpr int kNamesPerDirectory = 12;
// The most bytes of values one page gets back. Many entries may point at one big value of
// the input; past this, the page would grow without end, and the rest are named.
constexpr uint64_t kMaxRestoredBytes = 256ull * 1024 * 1024;

// The names of the tags that were not kept. A hostile directory can hold 65,535 bad
// entries: past a dozen, they are summed up.
class NotKept {
  public:
    void Add(DirKind kind, uint16_t tag) {
        int& seen = counts_[int(kind)];
        if (seen++ < kNamesPerDirectory) names_.append(tiff::TagName(kind, tag));
    }
    void Add(const QString& name) { names_.append(name); }
    QStringList Take() {
        static const char* const kWhere[] = {"", "EXIF ", "GPS ", "Interoperability "};
        for (int kind = 0; kind < 4; ++kind) {
            if (counts_[kind] <= kNamesPerDirectory) continue;
            names_.append(QStringLiteral("%1%2 more tags")
                              .arg(QLatin1StringView(kWhere[kind]))
                              .arg(counts_[kind] - kNamesPerDirectory));
        }
        return std::move(names_);
    }

  private:
    int counts_[4] = {};
    QStringList names_;
};

// The entries of a directory sorted by tag; of two entries with one number the first in
// the file counts, as when libtiff reads it.
std::vector<const RawEntry*> ByTag(const RawDirectory& dir) {
    std::vector<const RawEntry*> sorted;
    sorted.reserve(dir.entries.size());
    for (const RawEntry& e : dir.entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RawEntry* a, const RawEntry* b) { return a->tag < b->tag; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const RawEntry* a, const RawEntry* b) { return a->tag == b->tag; }),
                 sorted.end());
    return sorted;
}

const RawEntry* Find(const std::vector<const RawEntry*>& sorted, uint16_t tag) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), tag,
                                     [](const RawEntry* e, uint16_t t) { return e->tag < t; });
    return it != sorted.end() && (*it)->tag == tag ? *it : nullptr;
}

// The offset a sub-directory pointer holds: one integer, stored in the entry itself.
std::optional<uint64_t> PointerValue(const RawFile& file, const RawEntry& e) {
    const bool integer =
        e.type == TIFF_LONG || e.type == TIFF_IFD || e.type == TIFF_LONG8 || e.type == TIFF_IFD8;
    if (!integer || e.count != 1 || !e.readable() || !e.isInline) return std::nullopt;
    return file.Number(e.field, tiff::TypeWidth(e.type));
}

// Byte ranges of the input's directories read for one page: a sub-directory that overlaps
// one of them points back into it and is never followed.
class Spans {
  public:
    bool Take(uint64_t from, uint64_t to) {
        for (const auto& [a, b] : taken_) {
            if (from < b && a < to) return false;
        }
        taken_.emplace_back(from, to);
        return true;
    }

  private:
    std::vector<std::pair<uint64_t, uint64_t>> taken_;
};

// A sub-directory of the input page, as it will be written on the page.
struct SubPlan {
    DirKind kind = DirKind::Exif;
    RawDirectory dir;
    std::vector<const RawEntry*> entries;  // sorted, at most libtiff's limit
    int interoperability = -1;             // the plan of EXIF's Interoperability directory
    uint64_t writtenAt = 0;
};

// Everything that decides the page's new directories.
struct Plan {
    const RawFile* input = nullptr;
    bool pageBigTiff = false;
    Spans spans;
    std::vector<SubPlan> subs;
    std::vector<tiff::SubImagePlan> images;
    NotKept notKept;
    uint64_t budget = kMaxRestoredBytes;
};

// Whether a value can be put back, and room for it is left; takes the room.
bool Copyable(Plan& plan, const RawEntry& e) {
    if (!e.readable() || tiff::IsOffsetType(e.type) ||
        (!plan.pageBigTiff && tiff::IsBigTiffOnlyType(e.type)) || e.bytes > plan.budget)
        return false;
    plan.budget -= e.bytes;
    return true;
}

// Reads a sub-directory of the input and decides its entries; -1 when there is nothing to
// write (the reasons named).
int PlanSub(Plan& plan, DirKind kind, uint64_t offset) {
    RawDirectory dir = tiff::ReadDirectory(*plan.input, offset);
    if (!dir.ok || !plan.spans.Take(dir.offset, dir.end)) return -1;
    SubPlan sub;
    sub.kind = kind;
    sub.dir = std::move(dir);
    const std::vector<const RawEntry*> sorted = ByTag(sub.dir);
    for (const RawEntry* e : sorted) {
        if (kind == DirKind::Exif && e->tag == tiff::PointerTagOf(DirKind::Interoperability)) {
            const std::optional<uint64_t> at = PointerValue(*plan.input, *e);
            const int index = at ? PlanSub(plan, DirKind::Interoperability, *at) : -1;
            if (index < 0) {
                plan.notKept.Add(kind, e->tag);
                continue;
            }
            sub.interoperability = index;
        } else if (!Copyable(plan, *e)) {
            plan.notKept.Add(kind, e->tag);
            continue;
        }
        if (sub.entries.size() == tiff::kMaxLibtiffEntries) {
            plan.notKept.Add(kind, e->tag);
            continue;
        }
        sub.entries.push_back(e);
    }
    if (sub.entries.empty()) return -1;
    plan.subs.push_back(std::move(sub));
    return int(plan.subs.size()) - 1;
}

// Writes a planned sub-directory (its own sub-directory first); false on failure.
bool WriteSub(Plan& plan, PageAppender& page, int index) {
    SubPlan& sub = plan.subs[size_t(index)];
    if (sub.interoperability >= 0 && !WriteSub(plan, page, sub.interoperability)) return false;
    std::vector<OutEntry> out;
    out.reserve(sub.entries.size());
    for (const RawEntry* e : sub.entries) {
        if (sub.interoperability >= 0 && e->tag == tiff::PointerTagOf(DirKind::Interoperability)) {
            out.push_back(page.Pointer(e->tag, plan.subs[size_t(sub.interoperability)].writtenAt));
            continue;
        }
        OutEntry placed;
        if (!page.Place(*plan.input, *e, placed)) return false;
        out.push_back(placed);
    }
    sub.writtenAt = page.WriteDirectory(out);
    return sub.writtenAt != 0;
}

// One entry of the page's new directory.
struct MainEntry {
    const RawEntry* own = nullptr;    // the page's entry, kept as it is
    const RawEntry* input = nullptr;  // or the input's, put back
    int sub = -1;                     // or a pointer to a planned sub-directory
    bool images = false;              // or the SubIFDs, pointing to the planned sub-images
    bool checked = false;             // libtiff checks this value when it reads the page
    bool dropped = false;
    OutEntry out;
    uint16_t tag() const { return own ? own->tag : input ? input->tag : out.tag; }
};

bool SameShape(const RawFile& input, const std::vector<const RawEntry*>& in, const RawFile& page,
               const std::vector<const RawEntry*>& own) {
    for (uint16_t tag : tiff::kStructureShape) {
        const RawEntry* a = Find(in, tag);
        const RawEntry* b = Find(own, tag);
        if (!a && !b) continue;
        if (!a || !b) return false;
        // The shape compares small integer values; a huge one is no shape this program keeps.
        if (a->bytes > 4096 || !tiff::SameValue(input, *a, page, *b)) return false;
    }
    return true;
}

// Writes the page's new directory of every entry not dropped, points the header at it and
// checks the page with libtiff.
PageCheck WriteMain(PageAppender& page, const std::vector<MainEntry>& entries,
                    const QString& pagePath) {
    std::vector<OutEntry> out;
    out.reserve(entries.size());
    for (const MainEntry& e : entries) {
        if (!e.dropped) out.push_back(e.out);
    }
    const uint64_t at = page.WriteDirectory(out);
    if (at == 0 || !page.PointHeaderAt(at)) {
        return PageCheck{false, QStringLiteral("the page's new directory cannot be written")};
    }
    return CheckPage(pagePath);
}

RestoreOutcome Restore(const RawFile& input, uint64_t directoryOffset, RawFile& pageFile,
                       PageAppender& page, const QString& pagePath) {
    RestoreOutcome outcome;
    const RawDirectory in = tiff::ReadDirectory(input, directoryOffset);
    const RawDirectory own = tiff::ReadDirectory(pageFile, pageFile.firstDirectory());
    if (!in.ok || !own.ok) {
        outcome.error = in.ok ? own.error : in.error;
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    const std::vector<const RawEntry*> inSorted = ByTag(in);
    const std::vector<const RawEntry*> ownSorted = ByTag(own);
    const bool sameShape = SameShape(input, inSorted, pageFile, ownSorted);

    Plan plan;
    plan.input = &input;
    plan.pageBigTiff = pageFile.bigTiff();
    plan.spans.Take(in.offset, in.end);

    // The input's decisions, by tag: put back (the page lacks the value or holds another),
    // or named.
    std::vector<MainEntry> wanted;
    for (const RawEntry* e : inSorted) {
        const RawEntry* mine = Find(ownSorted, e->tag);
        if (e->tag == TIFFTAG_EXIFIFD || e->tag == TIFFTAG_GPSIFD) {
            if (mine) continue;  // the page has a directory of its own
            const DirKind kind = e->tag == TIFFTAG_EXIFIFD ? DirKind::Exif : DirKind::Gps;
            const std::optional<uint64_t> at = PointerValue(input, *e);
            const int index = at ? PlanSub(plan, kind, *at) : -1;
            if (index < 0) {
                plan.notKept.Add(DirKind::Main, e->tag);
                continue;
            }
            MainEntry entry;
            entry.sub = index;
            entry.out.tag = e->tag;
            wanted.push_back(entry);
            continue;
        }
        if (e->tag == TIFFTAG_SUBIFD) {
            if (mine) continue;
            auto images = tiff::PlanSubImages(
                input, *e, plan.pageBigTiff,
                [&plan](uint64_t from, uint64_t to) { return plan.spans.Take(from, to); },
                plan.budget);
            if (!images || images->empty()) {
                plan.notKept.Add(DirKind::Main, e->tag);
                continue;
            }
            plan.images = std::move(*images);
            MainEntry entry;
            entry.images = true;
            // The input's type when it has the page's width, else IFD or IFD8.
            const bool fits = tiff::TypeWidth(e->type) == (plan.pageBigTiff ? 8 : 4) &&
                              tiff::IsIntegerType(e->type);
            entry.out.type = fits               ? e->type
                             : plan.pageBigTiff ? uint16_t(TIFF_IFD8)
                                                : uint16_t(TIFF_IFD);
            entry.out.tag = e->tag;
            wanted.push_back(entry);
            continue;
        }
        if (mine && tiff::SameValue(input, *e, pageFile, *mine)) continue;
        // A page that has its own value of a structure tag keeps it; one that lacks it, or
        // a value whose meaning needs a structure the page does not have, is named. So is a
        // tool's value the input cannot give back.
        const bool keepable = !tiff::IsStructureTag(e->tag) &&
                              (sameShape || !tiff::DependsOnStructure(e->tag)) &&
                              Copyable(plan, *e);
        if (!keepable) {
            if (!mine) plan.notKept.Add(DirKind::Main, e->tag);
            continue;
        }
        MainEntry entry;
        entry.input = e;
        entry.checked = tiff::LibtiffDefines(e->tag);
        wanted.push_back(entry);
    }
    if (wanted.empty()) {
        outcome.notKept = plan.notKept.Take();
        outcome.check = CheckPage(pagePath);
        return outcome;
    }

    // The new directory: the page's entries merged with the wanted ones, by tag.
    std::vector<MainEntry> entries;
    entries.reserve(ownSorted.size() + wanted.size());
    {
        size_t w = 0;
        for (const RawEntry* mine : ownSorted) {
            while (w < wanted.size() && wanted[w].tag() < mine->tag) entries.push_back(wanted[w++]);
            if (w < wanted.size() && wanted[w].tag() == mine->tag) {
                entries.push_back(wanted[w++]);  // the input's value replaces the tool's
                continue;
            }
            MainEntry kept;
            kept.own = mine;
            kept.out = page.Own(*mine);
            entries.push_back(kept);
        }
        while (w < wanted.size()) entries.push_back(wanted[w++]);
    }
    // A directory libtiff would refuse to read is never written: the highest added tags give
    // way.
    for (size_t i = entries.size(); i-- > 0 && entries.size() > tiff::kMaxLibtiffEntries;) {
        if (entries[i].own || Find(ownSorted, entries[i].tag())) continue;
        plan.notKept.Add(DirKind::Main, entries[i].tag());
        entries.erase(entries.begin() + qsizetype(i));
    }

    auto giveUp = [&](const QString& why) {
        if (!page.Undo())
            outcome.error = why + QStringLiteral(" (and the page could not be put back)");
        else
            outcome.error = why;
        for (const MainEntry& e : entries) {
            if (e.input) plan.notKept.Add(DirKind::Main, e.input->tag);
            if (e.sub >= 0 || e.images) plan.notKept.Add(DirKind::Main, e.out.tag);
        }
        outcome.notKept = plan.notKept.Take();
        outcome.check = CheckPage(pagePath);
        return outcome;
    };

    // Values and sub-directories first; the directory that points to them last.
    for (MainEntry& e : entries) {
        if (e.input && !page.Place(input, *e.input, e.out))
            return giveUp(QStringLiteral("the page cannot take the tags"));
        if (e.sub >= 0) {
            if (!WriteSub(plan, page, e.sub))
                return giveUp(QStringLiteral("the page cannot take the tags"));
            e.out = page.Pointer(e.out.tag, plan.subs[size_t(e.sub)].writtenAt);
        }
        if (e.images && !tiff::WriteSubImages(input, plan.images, page, e.out.type, e.out))
            return giveUp(QStringLiteral("the page cannot take its sub-images"));
    }
    PageCheck check = WriteMain(page, entries, pagePath);
    if (!check.whole) {
        // libtiff refuses a value it checks (an Orientation of 9, an InkNames that does not
        // fit the page): without all of those, then with each in turn, so that the others
        // still come back.
        for (MainEntry& e : entries) e.dropped = e.checked;
        check = WriteMain(page, entries, pagePath);
        if (!check.whole) {
            outcome.check = check;
            return giveUp(check.problem);
        }
        bool lastFailed = false;
        for (MainEntry& e : entries) {
            if (!e.checked) continue;
            e.dropped = false;
            check = WriteMain(page, entries, pagePath);
            lastFailed = !check.whole;
            if (lastFailed) {
                e.dropped = true;
                plan.notKept.Add(DirKind::Main, e.tag());
            }
        }
        if (lastFailed) check = WriteMain(page, entries, pagePath);
        if (!check.whole) return giveUp(check.problem);
    }
    // The sub-images are checked as the page is: one libtiff cannot read is left out.
    for (MainEntry& e : entries) {
        if (!e.images || !check.whole) continue;
        std::vector<uint64_t> offsets;
        for (const tiff::SubImagePlan& image : plan.images) offsets.push_back(image.writtenAt);
        if (CheckSubImages(pagePath, offsets).whole) continue;
        e.dropped = true;
        plan.notKept.Add(DirKind::Main, e.out.tag);
        check = WriteMain(page, entries, pagePath);
        if (!check.whole) return giveUp(check.problem);
    }
    for (const MainEntry& e : entries) {
        if (!e.dropped && (e.input || e.sub >= 0 || e.images)) ++outcome.restoredTags;
    }
    if (outcome.restoredTags == 0) {
        // Every value was refused: the page goes back to exactly what the tool wrote.
        if (!page.Undo()) outcome.error = QStringLiteral("the page could not be put back");
        outcome.notKept = plan.notKept.Take();
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    outcome.rewritten = true;
    outcome.notKept = plan.notKept.Take();
    outcome.check = check;
    return outcome;
}

}  // namespace

RestoreOutcome RestorePageTags(const RawFile& input, uint64_t directoryOffset,
                               const QString& pagePath) {
    RestoreOutcome outcome;
    RawFile pageFile = RawFile::Open(pagePath, true);
    if (!input.ok() || !pageFile.ok()) {
        outcome.error = input.ok() ? pageFile.error() : input.error();
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    PageAppender page(pageFile);
    if (!page.ok()) {
        outcome.error = QStringLiteral("the page cannot be read");
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    try {
        return Restore(input, directoryOffset, pageFile, page, pagePath);
    } catch (const std::bad_alloc&) {
        // The page goes back to what the tool wrote; it lands, and the loss is named.
        outcome = RestoreOutcome();
        outcome.error = QStringLiteral("not enough memory");
        if (!page.Undo()) outcome.error += QStringLiteral(" (and the page could not be put back)");
    }
    outcome.check = CheckPage(pagePath);
    return outcome;
}

}  // namespace folioshear
