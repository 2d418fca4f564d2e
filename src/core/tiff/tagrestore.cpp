#include "core/tiff/tagrestore.h"

#include <QFileInfo>
#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <tuple>

#include "core/tiff/directorywriter.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pointertags.h"
#include "core/tiff/subimages.h"
#include "core/tiff/tagpolicy.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// A directory named entry by entry in the report: past this many, the rest are counted.
constexpr int kNamesPerDirectory = 12;

// The names of the tags that were not kept, each tag once. A hostile directory can hold
// 65,535 bad entries: past a dozen, they are summed up.
class NotKept {
  public:
    void Add(DirKind kind, uint16_t tag, const QString& why = QString()) {
        if (!seen_.insert(Key(kind, tag)).second) return;
        all_.append(TagNotKept{kind, tag, why});
        int& count = counts_[int(kind)];
        if (count++ >= kNamesPerDirectory) return;
        QString name = TagName(kind, tag);
        if (!why.isEmpty()) name += QStringLiteral(" (%1)").arg(why);
        names_.append(name);
    }
    bool Has(DirKind kind, uint16_t tag) const { return seen_.count(Key(kind, tag)) != 0; }
    // Every tag, however many.
    const QList<TagNotKept>& All() const { return all_; }
    QStringList Take() {
        static const char* const kWhere[] = {"", "EXIF ", "GPS ", "Interoperability "};
        QStringList names = names_;
        for (int kind = 0; kind < 4; ++kind) {
            if (counts_[kind] <= kNamesPerDirectory) continue;
            names.append(QStringLiteral("%1%2 more tags")
                             .arg(QLatin1StringView(kWhere[kind]))
                             .arg(counts_[kind] - kNamesPerDirectory));
        }
        return names;
    }

  private:
    static uint32_t Key(DirKind kind, uint16_t tag) { return uint32_t(kind) << 16 | tag; }
    int counts_[4] = {};
    std::set<uint32_t> seen_;
    QStringList names_;
    QList<TagNotKept> all_;
};

// A sub-directory of the input page, as it will be written on the page.
struct SubPlan {
    DirKind kind = DirKind::Exif;
    RawDirectory dir;
    std::vector<const RawEntry*> entries;  // sorted, at most libtiff's limit
    int interoperability = -1;             // the plan of its Interoperability directory
    uint64_t writtenAt = 0;
};

// Everything that decides the page's new directories.
struct RestorePlan {
    const RawFile* input = nullptr;
    bool pageBigTiff = false;
    uint64_t entryBytes = 12;
    Spans spans;
    std::vector<SubPlan> subs;
    std::vector<SubImagePlan> images;
    NotKept notKept;
    // The bytes the page may still grow by: values (a range of the input counted once), an
    // entry's room in its directory and a byte of alignment each.
    uint64_t budget = 0;
    std::set<std::pair<uint64_t, uint64_t>> charged;
};

// Whether a value can be put back, and room for it is left; takes the room. why says so when
// the room is what is missing.
bool Copyable(RestorePlan& plan, const RawEntry& e, QString& why) {
    if (!e.readable() || IsOffsetType(e.type) || (!plan.pageBigTiff && IsBigTiffOnlyType(e.type)))
        return false;
    const bool outOfLine = e.bytes > (plan.pageBigTiff ? 8u : 4u);
    const bool shared = outOfLine && plan.charged.count({e.valueAt, e.bytes}) != 0;
    const uint64_t cost = plan.entryBytes + 1 + (outOfLine && !shared ? e.bytes : 0);
    if (cost > plan.budget) {
        why = QStringLiteral("more than a page may take");
        return false;
    }
    plan.budget -= cost;
    if (outOfLine) plan.charged.insert({e.valueAt, e.bytes});
    return true;
}

bool IsSubDirectoryKind(DirKind kind) {
    return kind == DirKind::Exif || kind == DirKind::Gps || kind == DirKind::Interoperability;
}

// Reads a sub-directory of the input and decides its entries; -1 when there is nothing to
// write (the reasons named).
int PlanSub(RestorePlan& plan, DirKind kind, uint64_t offset) {
    RawDirectory dir = ReadDirectory(*plan.input, offset);
    if (!dir.ok || !plan.spans.Take(dir.offset, dir.end)) return -1;
    SubPlan sub;
    sub.kind = kind;
    sub.dir = std::move(dir);
    const std::vector<const RawEntry*> sorted = EntriesByTag(sub.dir);
    for (const RawEntry* e : sorted) {
        const PointerTag role = PointerTagIn(kind, e->tag, e->type);
        if (role.role == PointerRole::SubDirectory && role.target == DirKind::Interoperability &&
            kind != DirKind::Interoperability) {
            // EXIF's Interoperability directory, and one a writer put inside GPS, come back
            // as directories of the page.
            const std::optional<uint64_t> at = PointerValue(*plan.input, *e);
            const int index =
                at && sub.interoperability < 0 ? PlanSub(plan, DirKind::Interoperability, *at) : -1;
            if (index < 0 || plan.budget < plan.entryBytes) {
                plan.notKept.Add(kind, e->tag);
                continue;
            }
            plan.budget -= plan.entryBytes;
            sub.interoperability = index;
        } else if (QString why; role.role != PointerRole::None || !Copyable(plan, *e, why)) {
            // Any other pointer inside a sub-directory (strips, SubIFDs, EXIF or GPS inside
            // EXIF) has no meaning this program can rebuild there.
            plan.notKept.Add(kind, e->tag, why);
            continue;
        }
        if (sub.entries.size() == kMaxLibtiffEntries) {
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
bool WriteSub(RestorePlan& plan, PageAppender& page, int index) {
    SubPlan& sub = plan.subs[size_t(index)];
    if (sub.interoperability >= 0 && !WriteSub(plan, page, sub.interoperability)) return false;
    std::vector<OutEntry> out;
    out.reserve(sub.entries.size());
    for (const RawEntry* e : sub.entries) {
        if (sub.interoperability >= 0 && e->tag == kInteroperabilityIfdTag) {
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

// The numbers of a structure tag as libtiff takes them: an absent tag gives its default, and
// one value of a per-sample tag stands for every sample. Nothing for a tag without a default
// that is absent, or a value that is no short list of integers.
std::optional<std::vector<uint64_t>> EffectiveNumbers(const RawFile& file,
                                                      const std::vector<const RawEntry*>& dir,
                                                      uint16_t tag, uint64_t samples) {
    const RawEntry* e = FindEntry(dir, tag);
    if (!e) {
        switch (tag) {
            case TIFFTAG_PLANARCONFIG:
            case TIFFTAG_COMPRESSION:
            case TIFFTAG_FILLORDER:
            case TIFFTAG_SAMPLESPERPIXEL:
            case TIFFTAG_PREDICTOR:
            case TIFFTAG_IMAGEDEPTH:
            case TIFFTAG_TILEDEPTH:
                return std::vector<uint64_t>{1};
            case TIFFTAG_BITSPERSAMPLE:
            case TIFFTAG_SAMPLEFORMAT:
                // libtiff keeps SamplesPerPixel in 16 bits; a larger count is no shape at all.
                if (samples > 65535) return std::nullopt;
                return std::vector<uint64_t>(size_t(samples), 1);
            case TIFFTAG_EXTRASAMPLES:
            case TIFFTAG_T4OPTIONS:
            case TIFFTAG_T6OPTIONS:
                return std::vector<uint64_t>{};
            case TIFFTAG_ROWSPERSTRIP:
                return std::vector<uint64_t>{UINT32_MAX};
            default:
                return std::nullopt;
        }
    }
    if (IsOffsetType(e->type)) return std::nullopt;
    auto read = ReadNumbers(file, *e, 4096, 4096);
    if (!read) return std::nullopt;
    std::vector<uint64_t> numbers = std::move(*read);
    const bool perSample = tag == TIFFTAG_BITSPERSAMPLE || tag == TIFFTAG_SAMPLEFORMAT;
    if (perSample && numbers.size() == 1 && samples > 1 && samples <= 65535)
        numbers.assign(size_t(samples), numbers.front());
    if (tag == TIFFTAG_EXTRASAMPLES && numbers.size() == 1 && numbers.front() == 0 && e->count == 1)
        numbers = {0};
    return numbers;
}

uint64_t SamplesOf(const RawFile& file, const std::vector<const RawEntry*>& dir) {
    const auto samples = EffectiveNumbers(file, dir, TIFFTAG_SAMPLESPERPIXEL, 1);
    return samples && samples->size() == 1 ? samples->front() : 1;
}

// Whether a structure tag has the same meaning on the page as in the input: the same numbers
// as libtiff takes them (a SHORT and a LONG of one number are one value), or the same value
// bit for bit.
bool SameStructure(const RawFile& input, const std::vector<const RawEntry*>& in,
                   const RawFile& page, const std::vector<const RawEntry*>& own, uint16_t tag) {
    auto a = EffectiveNumbers(input, in, tag, SamplesOf(input, in));
    auto b = EffectiveNumbers(page, own, tag, SamplesOf(page, own));
    if (tag == TIFFTAG_ROWSPERSTRIP && a && b && a->size() == 1 && b->size() == 1) {
        // Rows per strip beyond an image's length all mean one strip of it.
        const auto inLength = EffectiveNumbers(input, in, TIFFTAG_IMAGELENGTH, 1);
        const auto pageLength = EffectiveNumbers(page, own, TIFFTAG_IMAGELENGTH, 1);
        if (inLength && inLength->size() == 1) a->front() = std::min(a->front(), inLength->front());
        if (pageLength && pageLength->size() == 1)
            b->front() = std::min(b->front(), pageLength->front());
    }
    if (a && b) return *a == *b;
    const RawEntry* x = FindEntry(in, tag);
    const RawEntry* y = FindEntry(own, tag);
    if (!x || !y) return !x && !y;
    return SameValue(input, *x, page, *y);
}

bool SameShape(const RawFile& input, const std::vector<const RawEntry*>& in, const RawFile& page,
               const std::vector<const RawEntry*>& own) {
    for (uint16_t tag : kStructureShape) {
        if (!SameStructure(input, in, page, own, tag)) return false;
    }
    return true;
}

// Reads the page as it now stands, apart from what the restore meant to write, and names
// every tag of the input page (in every directory) whose value the page does not hold bit
// for bit: whatever the reason, no changed or missing value goes unnamed. Structure tags are
// compared as libtiff takes them; the page's own offsets are its own.
void NameDifferences(const RawFile& input, const RawDirectory& in, const RawFile& page,
                     const RawDirectory& out, NotKept& notKept) {
    std::set<uint64_t> visited;
    // Many entries may name one range of the input and, put back, one range of the page: each
    // pair of ranges is compared once, so the pass costs no more than the bytes it reads.
    std::map<std::tuple<uint64_t, uint64_t, uint16_t, uint64_t, uint16_t>, bool> compared;
    auto Same = [&](const RawEntry& x, const RawEntry& y) {
        if (x.isInline || y.isInline) return SameValue(input, x, page, y);
        const auto key = std::make_tuple(x.valueAt, x.bytes, x.type, y.valueAt, y.type);
        const auto it = compared.find(key);
        if (it != compared.end()) return it->second && x.count == y.count;
        const bool same = SameValue(input, x, page, y);
        compared.emplace(key, same);
        return same;
    };
    auto compare = [&](DirKind kind, const RawDirectory& from, const RawDirectory* to,
                       auto&& self) -> void {
        const std::vector<const RawEntry*> inSorted = EntriesByTag(from);
        const std::vector<const RawEntry*> outSorted =
            to ? EntriesByTag(*to) : std::vector<const RawEntry*>();
        for (const RawEntry* e : inSorted) {
            if (notKept.Has(kind, e->tag)) continue;
            const RawEntry* mine = FindEntry(outSorted, e->tag);
            const PointerTag role = PointerTagIn(kind, e->tag, e->type);
            if (role.role == PointerRole::SubDirectory && IsSubDirectoryKind(role.target) &&
                (kind == DirKind::Main || role.target == DirKind::Interoperability)) {
                const std::optional<uint64_t> from = PointerValue(input, *e);
                const std::optional<uint64_t> at = mine ? PointerValue(page, *mine) : std::nullopt;
                if (!from || !at || !visited.insert(*from).second) {
                    notKept.Add(kind, e->tag);
                    continue;
                }
                const RawDirectory sub = ReadDirectory(input, *from);
                const RawDirectory onPage = ReadDirectory(page, *at);
                if (!sub.ok || !onPage.ok) {
                    notKept.Add(kind, e->tag);
                    continue;
                }
                self(role.target, sub, &onPage, self);
                continue;
            }
            if (kind == DirKind::Main && e->tag == TIFFTAG_SUBIFD) {
                // The sub-images are the page's own copies, checked when they were written.
                if (!mine) notKept.Add(kind, e->tag);
                continue;
            }
            const bool structure = kind == DirKind::Main && IsStructureTag(e->tag);
            if (role.role != PointerRole::None || IsOffsetType(e->type)) {
                // An offset of the input: the page's own strips and tiles replace it; any
                // other is named wherever it lies.
                const bool ownData =
                    structure && mine &&
                    (role.role == PointerRole::DataOffsets || role.role == PointerRole::ByteCounts);
                if (!ownData) notKept.Add(kind, e->tag);
                continue;
            }
            if (structure) {
                // How many rows a strip holds is the tool's choice (it cuts an uncompressed
                // image into strips of its own): the same pixels, laid out anew.
                if (e->tag == TIFFTAG_ROWSPERSTRIP) continue;
                if (!to || !SameStructure(input, inSorted, page, outSorted, e->tag))
                    notKept.Add(kind, e->tag);
                continue;
            }
            if (!mine || !Same(*e, *mine)) notKept.Add(kind, e->tag);
        }
    };
    compare(DirKind::Main, in, out.ok ? &out : nullptr, compare);
}

// The same for a page read afresh from its path (after the restore wrote to it).
void NameDifferences(const RawFile& input, const RawDirectory& in, const QString& pagePath,
                     NotKept& notKept) {
    const RawFile page = RawFile::Open(pagePath);
    const RawDirectory out =
        page.ok() ? ReadDirectory(page, page.firstDirectory()) : RawDirectory();
    NameDifferences(input, in, page, out, notKept);
}

// Writes the page's new directory of every entry not dropped where the last one was, points
// the header at it and checks the page with libtiff.
PageCheck WriteMain(PageAppender& page, const std::vector<MainEntry>& entries,
                    const QString& pagePath, uint64_t mark) {
    std::vector<OutEntry> out;
    out.reserve(entries.size());
    for (const MainEntry& e : entries) {
        if (!e.dropped) out.push_back(e.out);
    }
    if (!page.RewindTo(mark))
        return PageCheck{false, QStringLiteral("the page's new directory cannot be written")};
    const uint64_t at = page.WriteDirectory(out);
    if (at == 0 || !page.PointHeaderAt(at)) {
        return PageCheck{false, QStringLiteral("the page's new directory cannot be written")};
    }
    return CheckPage(pagePath, &page.file());
}

// The input's decisions, by tag: put back (the page lacks the value or holds another), or
// named in the plan.
std::vector<MainEntry> DecideEntries(RestorePlan& plan, const RawFile& pageFile,
                                     const std::vector<const RawEntry*>& inSorted,
                                     const std::vector<const RawEntry*>& ownSorted,
                                     bool sameShape) {
    const RawFile& input = *plan.input;
    std::vector<MainEntry> wanted;
    for (const RawEntry* e : inSorted) {
        const RawEntry* mine = FindEntry(ownSorted, e->tag);
        const PointerTag role = PointerTagIn(DirKind::Main, e->tag, e->type);
        if (role.role == PointerRole::SubDirectory && IsSubDirectoryKind(role.target)) {
            // EXIF, GPS and Interoperability: rebuilt as directories of the page's own, in
            // place of any the page holds.
            const std::optional<uint64_t> at = PointerValue(input, *e);
            const int index =
                at && plan.budget >= plan.entryBytes ? PlanSub(plan, role.target, *at) : -1;
            if (index < 0) {
                plan.notKept.Add(DirKind::Main, e->tag);
                continue;
            }
            plan.budget -= std::min(plan.budget, plan.entryBytes);
            MainEntry entry;
            entry.sub = index;
            entry.out.tag = e->tag;
            wanted.push_back(entry);
            continue;
        }
        if (e->tag == TIFFTAG_SUBIFD) {
            QString why;
            auto images = PlanSubImages(
                input, *e, plan.pageBigTiff,
                [&plan](uint64_t from, uint64_t to) { return plan.spans.Take(from, to); },
                plan.budget, &why);
            if (!images || images->empty()) {
                plan.notKept.Add(DirKind::Main, e->tag, why);
                continue;
            }
            plan.images = std::move(*images);
            MainEntry entry;
            entry.images = true;
            entry.out.type = PointerListType(e->type, plan.pageBigTiff);
            entry.out.tag = e->tag;
            wanted.push_back(entry);
            continue;
        }
        // A page that has its own value of a structure tag keeps it (its strip offsets are
        // its own); one that lacks it is named. Every other offset into the input is named.
        if (IsStructureTag(e->tag) || role.role != PointerRole::None) {
            if (!mine || !IsStructureTag(e->tag)) plan.notKept.Add(DirKind::Main, e->tag);
            continue;
        }
        if (mine && SameValue(input, *e, pageFile, *mine)) continue;
        // A value whose meaning needs a structure the page does not have is named, and so is
        // one the input cannot give back.
        QString why;
        const bool keepable = (sameShape || !DependsOnStructure(e->tag)) && Copyable(plan, *e, why);
        if (!keepable) {
            plan.notKept.Add(DirKind::Main, e->tag, why);
            continue;
        }
        MainEntry entry;
        entry.input = e;
        entry.checked = LibtiffDefines(e->tag);
        wanted.push_back(entry);
    }
    return wanted;
}

// The new directory: the page's entries merged with the wanted ones, by tag. A directory
// libtiff would refuse to read is never written: the highest added tags give way.
std::vector<MainEntry> MergeEntries(RestorePlan& plan, const PageAppender& page,
                                    const std::vector<const RawEntry*>& ownSorted,
                                    const std::vector<MainEntry>& wanted) {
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
    for (size_t i = entries.size(); i-- > 0 && entries.size() > kMaxLibtiffEntries;) {
        if (entries[i].own || FindEntry(ownSorted, entries[i].tag())) continue;
        plan.notKept.Add(DirKind::Main, entries[i].tag());
        entries.erase(entries.begin() + qsizetype(i));
    }
    return entries;
}

// libtiff refuses a value it checks (an Orientation of 9, an InkNames that does not fit the
// page): the directory is written without all of those first, then with them by halves, so
// that the others still come back and a refused one costs a few tries, not one per value.
// Every try goes where the last one was; the refused ones are named in the plan.
PageCheck DropRefused(RestorePlan& plan, PageAppender& page, std::vector<MainEntry>& entries,
                      const QString& pagePath, uint64_t mark) {
    std::vector<size_t> checked;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].dropped = entries[i].checked;
        if (entries[i].checked) checked.push_back(i);
    }
    PageCheck check = WriteMain(page, entries, pagePath, mark);
    if (!check.whole) return check;
    bool onPage = true;  // the page holds the directory of the entries as they stand
    auto tryRange = [&](size_t from, size_t to, auto&& self) -> void {
        for (size_t k = from; k < to; ++k) entries[checked[k]].dropped = false;
        check = WriteMain(page, entries, pagePath, mark);
        onPage = check.whole;
        if (check.whole) return;
        for (size_t k = from; k < to; ++k) entries[checked[k]].dropped = true;
        if (to - from == 1) {
            plan.notKept.Add(DirKind::Main, entries[checked[from]].tag());
            return;
        }
        const size_t middle = from + (to - from) / 2;
        self(from, middle, self);
        self(middle, to, self);
    };
    tryRange(0, checked.size(), tryRange);
    if (!onPage) check = WriteMain(page, entries, pagePath, mark);
    return check;
}

// The sub-images are checked as the page is: one libtiff cannot read is left out, and the
// directory written again without it.
PageCheck DropUnreadableSubImages(RestorePlan& plan, PageAppender& page,
                                  std::vector<MainEntry>& entries, const QString& pagePath,
                                  uint64_t mark, PageCheck check) {
    for (MainEntry& e : entries) {
        if (!e.images || !check.whole) continue;
        std::vector<uint64_t> offsets;
        for (const SubImagePlan& image : plan.images) offsets.push_back(image.writtenAt);
        const PageCheck images = CheckSubImages(pagePath, offsets);
        if (images.whole) continue;
        e.dropped = true;
        plan.notKept.Add(DirKind::Main, e.out.tag, QStringLiteral("a level libtiff cannot read"));
        check = WriteMain(page, entries, pagePath, mark);
        if (!check.whole) return check;
    }
    return check;
}

RestoreOutcome Restore(const RawFile& input, const RawDirectory& in, RawFile& pageFile,
                       PageAppender& page, const QString& pagePath, NotKept& notKept,
                       RawDirectory& own) {
    RestoreOutcome outcome;
    own = ReadDirectory(pageFile, pageFile.firstDirectory());
    if (!own.ok) {
        outcome.error = own.error;
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    const std::vector<const RawEntry*> inSorted = EntriesByTag(in);
    const std::vector<const RawEntry*> ownSorted = EntriesByTag(own);
    const bool sameShape = SameShape(input, inSorted, pageFile, ownSorted);

    RestorePlan plan;
    plan.input = &input;
    plan.pageBigTiff = pageFile.bigTiff();
    plan.entryBytes = uint64_t(pageFile.entryBytes());
    plan.spans.Take(in.offset, in.end);
    // What this page may grow by: the share the input's door gave it, less the room of the
    // page's new directory for the tool's entries.
    const uint64_t ownRoom = (ownSorted.size() + 2) * plan.entryBytes + 16;
    plan.budget = page.room() > ownRoom ? page.room() - ownRoom : 0;

    const std::vector<MainEntry> wanted =
        DecideEntries(plan, pageFile, inSorted, ownSorted, sameShape);
    notKept = plan.notKept;
    if (wanted.empty()) {
        // The tool kept every tag that could come back: the page stays exactly as it was
        // written, not a byte of it touched.
        outcome.leftAlone = true;
        outcome.check = CheckPage(pagePath, &pageFile);
        return outcome;
    }

    std::vector<MainEntry> entries = MergeEntries(plan, page, ownSorted, wanted);

    auto giveUp = [&](const QString& why) {
        if (!page.Undo())
            outcome.error = why + QStringLiteral(" (and the page could not be put back)");
        else
            outcome.error = why;
        notKept = plan.notKept;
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
        if (e.images && !WriteSubImages(input, plan.images, page, e.out.type, e.out))
            return giveUp(QStringLiteral("the page cannot take its sub-images"));
    }
    // Every try of the directory below goes where the one before it was.
    const uint64_t mark = page.end();
    PageCheck check = WriteMain(page, entries, pagePath, mark);
    if (!check.whole) {
        check = DropRefused(plan, page, entries, pagePath, mark);
        if (!check.whole) return giveUp(check.problem);
    }
    check = DropUnreadableSubImages(plan, page, entries, pagePath, mark, check);
    if (!check.whole) return giveUp(check.problem);
    for (const MainEntry& e : entries) {
        if (!e.dropped && (e.input || e.sub >= 0 || e.images)) ++outcome.restoredTags;
    }
    notKept = plan.notKept;
    if (outcome.restoredTags == 0) {
        // Every value was refused: the page goes back to exactly what the tool wrote.
        if (!page.Undo()) outcome.error = QStringLiteral("the page could not be put back");
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    outcome.rewritten = true;
    outcome.check = check;
    return outcome;
}

RestoreOutcome RestoreUnguarded(InputDoor& door, uint64_t directoryOffset,
                                const QString& pagePath) {
    const RawFile& input = door.file();
    RestoreOutcome outcome;
    NotKept notKept;
    RawFile pageFile = RawFile::Open(pagePath, true);
    if (!input.ok() || !pageFile.ok()) {
        outcome.error = input.ok() ? pageFile.error() : input.error();
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
    // The page's share of the input's account; what it grows by is taken when it goes.
    PageAppender page = door.AppendTo(pageFile, kPageGrowth);
    RawDirectory in;
    RawDirectory own;  // the page's directory as read before the restore
    try {
        in = ReadDirectory(input, directoryOffset);
        if (!in.ok) {
            outcome.error = in.error;
            outcome.check = CheckPage(pagePath);
        } else if (!page.ok()) {
            outcome.error = QStringLiteral("the page cannot be read");
            outcome.check = CheckPage(pagePath);
        } else {
            outcome = Restore(input, in, pageFile, page, pagePath, notKept, own);
        }
    } catch (const std::bad_alloc&) {
        // The page goes back to what the tool wrote; it lands, and the loss is named.
        outcome = RestoreOutcome();
        outcome.error = QStringLiteral("not enough memory");
        if (!page.Undo()) outcome.error += QStringLiteral(" (and the page could not be put back)");
        outcome.check = CheckPage(pagePath);
    }
    if (outcome.check.whole) {
        // Whatever happened above, the page is read again and every difference named.
        try {
            if (!in.ok) in = ReadDirectory(input, directoryOffset);
            // A page left alone is as it was read: its directory is compared as read.
            if (in.ok && outcome.leftAlone)
                NameDifferences(input, in, pageFile, own, notKept);
            else if (in.ok)
                NameDifferences(input, in, pagePath, notKept);
            outcome.notKept = notKept.Take();
        } catch (const std::bad_alloc&) {
            outcome.notKept = notKept.Take();
            outcome.notKept.append(QStringLiteral("the tags not compared (not enough memory)"));
            outcome.everyTagCompared = false;
        }
    } else {
        outcome.notKept = notKept.Take();
    }
    outcome.tags = notKept.All();
    return outcome;
}

}  // namespace

RestoreOutcome RestorePageTags(InputDoor& input, uint64_t directoryOffset,
                               const QString& pagePath) {
    try {
        return RestoreUnguarded(input, directoryOffset, pagePath);
    } catch (const std::bad_alloc&) {
        // Memory ran out where the page is as the tool wrote it (before the restore touched
        // it, or once it was put back): it is checked as it stands, and its tags are named.
        RestoreOutcome outcome;
        outcome.error = QStringLiteral("not enough memory");
        outcome.check = CheckPage(pagePath);
        return outcome;
    }
}

}  // namespace folioshear::tiff
