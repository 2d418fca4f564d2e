/*
 * Checks a restored page file against the input page's directory and the tool's page file, and
 * collects up to 20 faults as text. Oracle::Run needs the tool's page and the restored page to
 * parse as TIFF, then checks that the page's image data tags and bytes are the tool's. Next,
 * Compare checks every input tag against the page and adds up the value bytes of the tags named as
 * not kept. Last, CheckWritten walks the page's directories and uses that sum in its size
 * allowance, so it must run after Compare. Files are read raw through File and Dir, and through
 * libtiff where a structure tag must be compared as libtiff takes it.
 */
#include "support/pageoracle.h"

#include <tiffio.h>

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cstdarg>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/tiff/tagpolicy.h"
#include "support/tiffreader.h"

namespace folioshear::test {

namespace {

// Tag numbers of the EXIF, GPS and Interoperability directory pointers and of SubIFDs. Kind is the
// sort of directory a tag is read in; it forms the upper half of a notKept key and is passed on as
// tiff::DirKind.
constexpr uint16_t kExif = 34665, kGps = 34853, kInterop = 40965, kSubIfds = 330;
enum Kind { kMain, kExifDir, kGpsDir, kInteropDir };

// Element widths of the field types 1 to 18; 0 for any other.
int Width(uint16_t type) {
    // Indexed by TIFF field type: BYTE and ASCII 1, SHORT 2, LONG 4, RATIONAL 8 and so on, with
    // the BigTIFF 8-byte types at 16 to 18.
    static const int kWidths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < std::size(kWidths) ? kWidths[type] : 0;
}
int SwapUnit(uint16_t type) {
    // A RATIONAL or SRATIONAL is two 4-byte numbers, so its byte order is swapped in 4-byte
    // halves.
    return type == 5 || type == 10 ? 4 : Width(type);
}
bool OffsetTyped(uint16_t type) {
    // The IFD and IFD8 types, whose values point at directories whatever the tag.
    return type == 13 || type == 18;
}
// Every tag whose value is an offset into the file, in any directory.
bool PointerTag(uint16_t tag) {
    // Besides offsets, the list holds the byte counts that go with the strip, tile and free
    // offsets, and the interchange length.
    switch (tag) {
        case 273:
        case 279:
        case 288:
        case 289:
        case 324:
        case 325:
        case 330:
        case 400:
        case 513:
        case 514:
        case 519:
        case 520:
        case 521:
        case kExif:
        case kGps:
        case kInterop:
            return true;
        default:
            return false;
    }
}
bool ImageData(uint16_t tag) {
    return tag == 273 || tag == 279 || tag == 324 || tag == 325;
}
// Tags of the main directory that describe the image: compared as libtiff takes them.
bool Structure(uint16_t tag) {
    switch (tag) {
        case 256:
        case 257:
        case 258:
        case 259:
        case 262:
        case 266:
        case 277:
        case 278:
        case 284:
        case 292:
        case 293:
        case 317:
        case 322:
        case 323:
        case 338:
        case 339:
        case 347:
        case 32995:
        case 32996:
        case 32997:
        case 32998:
            return true;
        default:
            // The old JPEG tags 512 to 521 count as structure too.
            return tag >= 512 && tag <= 521;
    }
}

// A file mapped whole (a sparse file's holes cost nothing) and read through the tests' own
// TIFF reader (tiffreader.h).
class File {
  public:
    // Maps the file read-only and wraps the mapping without copying it. The reader is built over
    // whatever bytes_ holds, which is empty when the open or the map failed.
    explicit File(const QString& path) : file_(path) {
        if (file_.open(QIODevice::ReadOnly) && file_.size() > 0) {
            if (const uchar* mapped = file_.map(0, file_.size())) {
                bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped),
                                                 qsizetype(file_.size()));
            }
        }
        reader_.emplace(bytes_);
        ok = reader_->ok();
        // big and first are only taken from a file the reader accepts; size and bigEndian are
        // taken in any case.
        big = ok && reader_->bigTiff();
        bigEndian = reader_->bigEndian();
        size = reader_->size();
        first = ok ? reader_->First() : 0;
    }
    // Not copyable: bytes_ points into the mapping that file_ holds.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // n bytes at `at`; empty when they are not all inside the file (or more than 1 GiB).
    QByteArray Read(uint64_t at, uint64_t n) const {
        // The test never adds at + n: n is compared with the room left after at, so it cannot
        // overflow. The bytes are copied out of the mapping.
        if (at > size || n > size - at || n > (1u << 30)) return QByteArray();
        return QByteArray(bytes_.constData() + at, qsizetype(n));
    }
    // The number of `bytes` bytes at `at`, in the file's byte order; 0 past the end.
    uint64_t Num(uint64_t at, int bytes) const { return reader_->Number(at, bytes); }
    // Width of an offset and of an entry's value field: 8 in BigTIFF, 4 in classic TIFF.
    int word() const { return big ? 8 : 4; }

    bool ok = false, big = false, bigEndian = false;
    uint64_t size = 0, first = 0;

  private:
    QFile file_;
    QByteArray bytes_;
    std::optional<TiffReader> reader_;
};

// One directory entry as read raw. bytes and at are set only for a known type with a count of at
// most 2^40, and sized stays true only while the value lies wholly inside the file. inlined values
// sit in the entry's own value field.
struct Entry {
    uint16_t tag = 0, type = 0;
    uint64_t count = 0, bytes = 0;
    bool sized = false, inlined = false;
    uint64_t at = 0;   // where the value lies
    QByteArray field;  // the value field as stored
};
// at, end and next: where the directory starts, the byte after its table and next pointer, and
// that pointer (0 when it would lie past the file). ok is set only once the count and the table
// were read.
struct Dir {
    bool ok = false;
    uint64_t at = 0, end = 0, next = 0;
    std::vector<Entry> entries;  // first of each tag only, sorted
    const Entry* Find(uint16_t tag) const {
        for (const Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

Dir ReadDir(const File& f, uint64_t at) {
    Dir d;
    d.at = at;
    const int countBytes = f.big ? 8 : 2, entryBytes = f.big ? 20 : 12;
    // Offset 0 is no directory, and the count itself must fit in the file.
    if (at == 0 || at > f.size || uint64_t(countBytes) > f.size - at) return d;
    const uint64_t n = f.Num(at, countBytes);
    // A classic TIFF count, 2 bytes, cannot exceed 65535; the bound matters for BigTIFF's 8-byte
    // count. A count of 0 gives no directory.
    if (n == 0 || n > 65535) return d;
    const uint64_t table = at + uint64_t(countBytes);
    // The whole table must fit in the file; n × entryBytes is compared with the room after table,
    // and n ≤ 65535 keeps the product small.
    if (table > f.size || n * uint64_t(entryBytes) > f.size - table) return d;
    d.end = table + n * uint64_t(entryBytes);
    // The next pointer is read only when it fits inside the file; otherwise next stays 0 and end
    // leaves it out.
    if (d.end <= f.size && uint64_t(f.word()) <= f.size - d.end) {
        d.next = f.Num(d.end, f.word());
        d.end += uint64_t(f.word());
    }
    QSet<uint16_t> seen;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t entry = table + i * uint64_t(entryBytes);
        const uint64_t fieldAt = entry + (f.big ? 12 : 8);
        Entry e;
        e.tag = uint16_t(f.Num(entry, 2));
        e.type = uint16_t(f.Num(entry + 2, 2));
        e.count = f.Num(entry + 4, f.big ? 8 : 4);
        e.field = f.Read(fieldAt, uint64_t(f.word()));
        // A repeated tag is dropped whole, even though its field was already read, so only the
        // first entry of each tag is kept.
        if (seen.contains(e.tag)) continue;
        seen.insert(e.tag);
        const int w = Width(e.type);
        // A count above 2^40 is left unsized so that count × width cannot overflow. An inlined
        // value's place is the field itself; otherwise the field holds its offset. For example, in
        // classic TIFF a LONG with count 2 is 8 bytes, more than the 4-byte field, so at is read
        // from the field; in BigTIFF the same value is inline.
        e.sized = w > 0 && e.count <= (uint64_t(1) << 40);
        if (e.sized) {
            e.bytes = e.count * uint64_t(w);
            e.inlined = e.bytes <= uint64_t(f.word());
            e.at = e.inlined ? fieldAt : f.Num(fieldAt, f.word());
            // A value that runs past the end of the file becomes unsized, and Value then gives
            // nothing for it.
            e.sized = e.at <= f.size && e.bytes <= f.size - e.at;
        }
        d.entries.push_back(e);
    }
    // Sorted by tag, so Compare walks an input directory in tag order whatever order the file
    // stored the entries in.
    std::sort(d.entries.begin(), d.entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    d.ok = true;
    return d;
}

// Bytes [from, from + n) of a value with every element in little-endian order; nothing when
// unreadable. from and n are multiples of the element's width.
std::optional<QByteArray> Value(const File& f, const Entry& e, uint64_t from = 0,
                                uint64_t n = UINT64_MAX) {
    // A from past the value's end gives nothing. n is clipped to what remains, and a short read (a
    // value outside the file) gives nothing too.
    if (!e.sized || from > e.bytes) return std::nullopt;
    n = std::min(n, e.bytes - from);
    QByteArray v = e.inlined ? e.field.mid(qsizetype(from), qsizetype(n)) : f.Read(e.at + from, n);
    if (uint64_t(v.size()) != n) return std::nullopt;
    const int unit = SwapUnit(e.type);
    // Values from a big-endian file are turned to little-endian element by element, so values from
    // files of either byte order compare as bytes.
    if (f.bigEndian && unit > 1) {
        for (qsizetype i = 0; i + unit <= v.size(); i += unit)
            std::reverse(v.data() + i, v.data() + i + unit);
    }
    return v;
}

// The numbers of an integer value of at most 4 KiB, whatever its width and sign, as libtiff
// takes an integer where it wants an unsigned one: a negative number is no number. Nothing for
// any other value.
std::optional<std::vector<uint64_t>> UnsignedNumbers(const File& f, const Entry& e) {
    // Accepts BYTE, SHORT, LONG and LONG8 and their signed kinds. For example, an SSHORT 8 and a
    // SHORT 8 both give {8}, while an SSHORT -1 has its top bit set and gives nothing.
    const bool isSigned = e.type == 6 || e.type == 8 || e.type == 9 || e.type == 17;
    if (!(isSigned || e.type == 1 || e.type == 3 || e.type == 4 || e.type == 16) || e.bytes > 4096)
        return std::nullopt;
    const auto v = Value(f, e);
    if (!v) return std::nullopt;
    const int width = Width(e.type);
    std::vector<uint64_t> numbers;
    for (qsizetype i = 0; i + width <= v->size(); i += width) {
        uint64_t n = 0;
        // After Value the bytes are little-endian, so byte k supplies bits 8k upward.
        for (int k = 0; k < width; ++k) n |= uint64_t(uint8_t(v->at(i + k))) << (8 * k);
        if (isSigned && (n >> (8 * width - 1)) != 0) return std::nullopt;
        numbers.push_back(n);
    }
    return numbers;
}

// The numbers libtiff gives a tag of the image's structure that a directory leaves out;
// nothing for a tag without such a default.
std::optional<std::vector<uint64_t>> LibtiffDefault(uint16_t tag) {
    switch (tag) {
        case 258:    // BitsPerSample
        case 259:    // Compression
        case 266:    // FillOrder
        case 277:    // SamplesPerPixel
        case 284:    // PlanarConfiguration
        case 317:    // Predictor
        case 339:    // SampleFormat
        case 32997:  // ImageDepth
        case 32998:  // TileDepth
            return std::vector<uint64_t>{1};
        case 338:  // ExtraSamples
            return std::vector<uint64_t>{};
        default:
            return std::nullopt;
    }
}

// One offset held by an entry of count 1.
std::optional<uint64_t> Offset(const File& f, const Entry& e) {
    // Only a single inline LONG, IFD, LONG8 or IFD8 counts. The number is read at the field, in
    // the file's own byte order.
    if (e.count != 1 || !e.inlined ||
        !(e.type == 4 || e.type == 13 || e.type == 16 || e.type == 18))
        return std::nullopt;
    return f.Num(e.at, Width(e.type));
}

// Numbers of a SHORT, LONG, IFD, LONG8 or IFD8 list of at most max entries, in order. The result
// is empty for any other type, for a longer list and for an unreadable value, so two such lists
// compare equal.
std::vector<uint64_t> Numbers(const File& f, const Entry& e, uint64_t max) {
    std::vector<uint64_t> out;
    const int w = Width(e.type);
    if (!(e.type == 3 || e.type == 4 || e.type == 13 || e.type == 16 || e.type == 18) ||
        e.count > max)
        return out;
    const auto v = Value(f, e);
    if (!v) return out;
    for (uint64_t i = 0; i < e.count; ++i) {
        uint64_t n = 0;
        for (int k = 0; k < w; ++k) n |= uint64_t(uint8_t((*v)[qsizetype(i) * w + k])) << (8 * k);
        out.push_back(n);
    }
    return out;
}

// Counts libtiff's errors and keeps the first one's text.
struct Messages {
    int errors = 0;
    QString first;
};
// Serves as both handlers: the error handler gets a Messages, and the warning handler gets
// nullptr, so warnings are dropped at once. Returning 1 keeps libtiff from passing the message on
// to its global handler.
int Quiet(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* messages = static_cast<Messages*>(data);
    if (!messages) return 1;
    // libtiff 4.5 sends some warnings (an InkNames that does not fit) through its error
    // handler, marked as such.
    const QString text = QString::vasprintf(format, args);
    if (text.startsWith(QStringLiteral("Warning"))) return 1;
    // Only the first error's text is kept; later errors are only counted.
    if (messages->errors++ == 0) messages->first = text;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Opens the file read-only with both handlers bound, and frees the options right after the open.
// The result is null when libtiff cannot open the file, and then its errors are in errors.
Tiff OpenTiff(const QString& path, Messages* errors) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    Tiff t(TIFFOpenExt(QFile::encodeName(path).constData(), "r", options));
    TIFFOpenOptionsFree(options);
    return t;
}

// The numbers libtiff gives for a structure tag of the directory it has read, with its
// defaults; nothing when it gives none.
std::optional<std::vector<uint64_t>> LibtiffView(TIFF* tif, uint16_t tag) {
    // The 32-bit tags are read into a uint32_t and the 16-bit ones into a uint16_t, as
    // TIFFGetFieldDefaulted fills each.
    switch (tag) {
        case 256:
        case 257:
        case 278:
        case 322:
        case 323:
        case 32997:
        case 32998: {
            uint32_t v = 0;
            if (!TIFFGetFieldDefaulted(tif, tag, &v)) return std::nullopt;
            if (tag == 278) {
                uint32_t length = 0;
                TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
                // RowsPerStrip is clipped to ImageLength, so a value larger than the height reads
                // as the height.
                v = std::min(v, length);
            }
            return std::vector<uint64_t>{v};
        }
        case 258:
        case 259:
        case 262:
        case 266:
        case 277:
        case 284:
        case 317:
        case 339: {
            uint16_t v = 0;
            if (!TIFFGetFieldDefaulted(tif, tag, &v)) return std::nullopt;
            return std::vector<uint64_t>{v};
        }
        case 338: {
            uint16_t n = 0;
            uint16_t* v = nullptr;
            // ExtraSamples comes as a count and a pointer to libtiff's own array; when libtiff
            // gives none, the result is an empty list.
            if (!TIFFGetFieldDefaulted(tif, tag, &n, &v)) return std::vector<uint64_t>{};
            return std::vector<uint64_t>(v, v + n);
        }
        default:
            return std::nullopt;
    }
}

class Oracle {
  public:
    Oracle(const QString& inputPath, uint64_t inputDir, const QString& toolPath,
           const QString& pagePath, const QList<tiff::TagNotKept>& notKept, bool everyTagCompared)
        : in_(inputPath),
          tool_(toolPath),
          page_(pagePath),
          inputPath_(inputPath),
          pagePath_(pagePath),
          inputDir_(inputDir),
          everyTagCompared_(everyTagCompared) {
        // One key per directory kind and tag named as not kept.
        for (const tiff::TagNotKept& t : notKept) notKept_.insert(Key(int(t.directory), t.tag));
    }

    QStringList Run() {
        // Unless both the tool's page and the restored page parse as TIFF, nothing else is
        // checked.
        if (!tool_.ok || !page_.ok)
            return {QStringLiteral("the page or the tool's page is no TIFF")};
        const Dir toolDir = ReadDir(tool_, tool_.first);
        const Dir pageDir = ReadDir(page_, page_.first);
        if (!pageDir.ok) return {QStringLiteral("the page's directory cannot be read")};
        Messages messages;
        {
            Tiff t = OpenTiff(pagePath_, &messages);
            // libtiff must open the page without any error; the handle closes at the end of the
            // block.
            if (!t || messages.errors)
                Fault(QStringLiteral("libtiff cannot read the page: ") + messages.first);
        }
        // The same first directory means the page was left as the tool wrote it, and then the two
        // files must be equal byte for byte. Otherwise the new directory must lie at or past the
        // end of the tool's bytes.
        if (page_.first == tool_.first) {
            if (page_.size != tool_.size || page_.Read(0, page_.size) != tool_.Read(0, tool_.size))
                Fault(QStringLiteral("a page not rewritten is not the tool's page"));
        } else if (page_.first < tool_.size) {
            Fault(QStringLiteral("the page's directory lies inside the tool's bytes"));
        }
        CheckImageData(toolDir, pageDir);
        // An input that does not parse, or whose directory cannot be read, skips the tag
        // comparison. Compare runs before CheckWritten, which uses the value bytes Compare adds
        // up.
        if (in_.ok) {
            const Dir inDir = ReadDir(in_, inputDir_);
            if (inDir.ok) Compare(kMain, inDir, &pageDir);
        }
        CheckWritten(toolDir);
        return faults_;
    }

  private:
    void Fault(const QString& what) {
        // At most 20 faults are kept; the rest are dropped.
        if (faults_.size() < 20) faults_.append(what);
    }

    // kind goes in the upper 16 bits and tag in the lower 16.
    static uint32_t Key(int kind, uint16_t tag) { return uint32_t(kind) << 16 | tag; }
    bool Named(Kind kind, uint16_t tag) const {
        // When not every tag is compared, every tag counts as named: Compare then only adds up
        // value bytes, and MustBeNamed never faults.
        return !everyTagCompared_ || notKept_.count(Key(kind, tag)) != 0;
    }
    void MustBeNamed(Kind kind, uint16_t tag, const char* why) {
        if (!Named(kind, tag))
            Fault(QStringLiteral("%1 %2, not named")
                      .arg(tiff::TagName(tiff::DirKind(kind), tag), QLatin1String(why)));
    }

    void CheckImageData(const Dir& toolDir, const Dir& pageDir) {
        for (uint16_t tag : {uint16_t(273), uint16_t(279), uint16_t(324), uint16_t(325)}) {
            const Entry* a = toolDir.Find(tag);
            const Entry* b = pageDir.Find(tag);
            // Each of the four image data tags must be absent from both files, or hold the same
            // numbers in both, up to 1M entries.
            if (!a && !b) continue;
            if (!a || !b || Numbers(tool_, *a, 1u << 20) != Numbers(page_, *b, 1u << 20))
                Fault(QStringLiteral("the image data's tag %1 is not the tool's").arg(tag));
        }
        for (uint16_t tag : {uint16_t(273), uint16_t(324)}) {
            const Entry* offsets = pageDir.Find(tag);
            // Pairs StripOffsets 273 with StripByteCounts 279, and TileOffsets 324 with
            // TileByteCounts 325.
            const Entry* counts = pageDir.Find(uint16_t(tag + (tag == 273 ? 6 : 1)));
            if (!offsets || !counts) continue;
            const auto at = Numbers(page_, *offsets, 1u << 20);
            const auto n = Numbers(page_, *counts, 1u << 20);
            // Each strip or tile's bytes must be the same in the page as at the same offset in the
            // tool's file; the shorter of the two lists bounds the walk.
            for (size_t i = 0; i < std::min(at.size(), n.size()); ++i) {
                if (page_.Read(at[i], n[i]) != tool_.Read(at[i], n[i]))
                    Fault(QStringLiteral("the image data is not the tool's"));
            }
        }
    }

    // Walks every directory of the page: what the restore wrote lies after the tool's page,
    // and no offset of anything else is left in it.
    void CheckWritten(const Dir& toolDir) {
        // ranges collects every byte range the page's new parts use, so that their union can be
        // set against how much the file grew.
        std::set<std::pair<uint64_t, uint64_t>> ranges;
        uint64_t largestDir = 0;
        auto written = [&](uint64_t at, uint64_t n, const QString& what) {
            // A range must start at or past the tool's bytes and end inside the page; an empty
            // value needs no room.
            if (n == 0) return;
            if (at < tool_.size || at > page_.size || n > page_.size - at)
                Fault(what + QStringLiteral(" points at bytes not written for it"));
            else
                ranges.insert({at, at + n});
        };
        const bool rewritten = page_.first != tool_.first;
        // A page not rewritten was already found equal to the tool's file.
        if (!rewritten) return;
        std::set<uint64_t> seen;
        std::vector<std::pair<Kind, uint64_t>> todo{{kMain, page_.first}};
        std::vector<uint64_t> levels;
        // At most 200 directories are walked, which bounds the walk over a page whose pointers fan
        // out.
        int budget = 200;
        while (!todo.empty() && budget-- > 0) {
            const auto [kind, at] = todo.back();
            todo.pop_back();
            // A directory reached again is a loop when it is the page's first directory or a
            // sub-directory; a level reached twice is only skipped.
            if (!seen.insert(at).second) {
                if (kind != kMain || at == page_.first) Fault(QStringLiteral("directories loop"));
                continue;
            }
            const Dir d = ReadDir(page_, at);
            if (!d.ok) {
                Fault(QStringLiteral("a directory of the page cannot be read"));
                continue;
            }
            written(d.at, d.end - d.at, QStringLiteral("a directory"));
            largestDir = std::max(largestDir, d.end - d.at);
            // level is a main-kind directory other than the first, reached through SubIFDs. Only
            // levels may link a next directory, and that one is walked as another level.
            const bool level = kind == kMain && at != page_.first;
            if (d.next) {
                if (level)
                    todo.push_back({kMain, d.next});
                else
                    Fault(QStringLiteral("a directory of the page links another"));
            }
            for (const Entry& e : d.entries) {
                const QString name = tiff::TagName(tiff::DirKind(kind), e.tag);
                // tools is the tool's entry of the same tag, looked up only for the page's first
                // directory. toolsOwn holds when type, count and raw field match, so the entry
                // still points at the tool's value or holds it inline.
                const Entry* tools = at == page_.first ? toolDir.Find(e.tag) : nullptr;
                const bool toolsOwn = tools && tools->type == e.type && tools->count == e.count &&
                                      tools->field == e.field;
                if (PointerTag(e.tag) || OffsetTyped(e.type)) {
                    const bool sub = e.tag == kExif || e.tag == kGps || e.tag == kInterop;
                    // The first directory's image data entries must be the tool's own, untouched.
                    if (at == page_.first && ImageData(e.tag)) {
                        if (!toolsOwn) Fault(name + QStringLiteral(" is not the tool's"));
                    } else if (level && ImageData(e.tag)) {
                        // A level's strips or tiles need one count per offset, and each must lie
                        // in written bytes.
                        const auto offs = Numbers(page_, e, 1u << 20);
                        const Entry* counts = d.Find(uint16_t(e.tag == 273   ? 279
                                                              : e.tag == 324 ? 325
                                                                             : 0));
                        if (e.tag == 273 || e.tag == 324) {
                            const auto n = counts ? Numbers(page_, *counts, 1u << 20)
                                                  : std::vector<uint64_t>();
                            if (n.size() != offs.size())
                                Fault(QStringLiteral("a sub-image's data is not whole"));
                            for (size_t i = 0; i < std::min(n.size(), offs.size()); ++i)
                                written(offs[i], n[i], QStringLiteral("a sub-image strip"));
                        }
                    } else if (sub && (kind == kMain || e.tag == kInterop) && kind != kInteropDir) {
                        const auto to = Offset(page_, e);
                        if (!to) {
                            Fault(name + QStringLiteral(" holds no single offset"));
                            continue;
                        }
                        todo.push_back({e.tag == kExif  ? kExifDir
                                        : e.tag == kGps ? kGpsDir
                                                        : kInteropDir,
                                        *to});
                    } else if (kind == kMain && at == page_.first && e.tag == kSubIfds) {
                        // Up to 64 SubIFDs of the first directory become levels; a longer list
                        // gives none.
                        for (uint64_t to : Numbers(page_, e, 64)) todo.push_back({kMain, to});
                    } else if (!toolsOwn) {
                        Fault(name + QStringLiteral(" is an offset left in a directory"));
                    }
                }
                // A value stored outside its entry, and not the tool's own, must lie in written
                // bytes. A value of known type that is unsized (outside the file) is a fault.
                if (!e.inlined && e.sized) {
                    if (!toolsOwn) written(e.at, e.bytes, name);
                } else if (!e.sized && !toolsOwn && Width(e.type) > 0) {
                    Fault(name + QStringLiteral(" has a value outside the page"));
                }
            }
        }
        // The page's size: the tool's page, what is reachable, one directory more, and the
        // values of the tags named (they may have been placed and then refused).
        uint64_t reached = 0, last = 0;
        // ranges is ordered by start, so the union is summed in one pass: each range adds only its
        // part past the furthest end so far. For example, [100, 200) and [150, 300) give 100 + 100
        // = 200.
        for (const auto& [from, to] : ranges) {
            const uint64_t a = std::max(from, last);
            if (to > a) reached += to - a;
            last = std::max(last, to);
        }
        const uint64_t grown = page_.size - tool_.size;
        // The allowance is the reachable union, plus one more directory, two bytes per range, the
        // named tags' value bytes and 8.
        const uint64_t allowed = reached + largestDir + 2 * ranges.size() + namedValueBytes_ + 8;
        if (grown > allowed)
            Fault(QStringLiteral("the page grew by %1 bytes, %2 of them reachable")
                      .arg(grown)
                      .arg(reached));
    }

    void Compare(Kind kind, const Dir& from, const Dir* to) {
        for (const Entry& e : from.entries) {
            const Entry* mine = to ? to->Find(e.tag) : nullptr;
            // A tag named as not kept is not compared, but its out-of-line value still counts
            // toward the size allowance.
            if (Named(kind, e.tag)) {
                if (e.sized && !e.inlined) namedValueBytes_ += e.bytes;
                continue;
            }
            // EXIF and GPS pointers lead to sub-directories only from the main directory; an
            // Interoperability pointer does so from any directory but an Interoperability one.
            const bool sub = (e.tag == kExif || e.tag == kGps) ? kind == kMain
                             : e.tag == kInterop               ? kind != kInteropDir
                                                               : false;
            if (sub) {
                const auto a = Offset(in_, e);
                const auto b = mine ? Offset(page_, *mine) : std::nullopt;
                // Both sides must hold a single offset, and each input sub-directory is compared
                // once: a second pointer to one already visited must be named.
                if (!a || !b || !visited_.insert(*a).second) {
                    MustBeNamed(kind, e.tag, "lost");
                    continue;
                }
                const Dir x = ReadDir(in_, *a), y = ReadDir(page_, *b);
                if (!x.ok || !y.ok) {
                    MustBeNamed(kind, e.tag, "lost");
                    continue;
                }
                // The sub-directory is compared by the same rules, under its own kind.
                Compare(e.tag == kExif ? kExifDir : e.tag == kGps ? kGpsDir : kInteropDir, x, &y);
                continue;
            }
            // The tool's own, checked above; and how many rows a strip holds is the tool's
            // choice too (it cuts an uncompressed image into strips of its own).
            if (kind == kMain && (ImageData(e.tag) || e.tag == 278)) continue;
            // SubIFDs need only be present here; their levels are checked in CheckWritten.
            if (kind == kMain && e.tag == kSubIfds) {
                if (!mine) MustBeNamed(kind, e.tag, "lost");
                continue;
            }
            // Any other offset tag or IFD-typed entry must be named.
            if (PointerTag(e.tag) || OffsetTyped(e.type)) {
                MustBeNamed(kind, e.tag, "an offset");
                continue;
            }
            // A structure tag passes when libtiff takes it as the same numbers, even if the page
            // stores it differently.
            if (kind == kMain && Structure(e.tag)) {
                if (!SameAsLibtiffTakesIt(e, mine)) MustBeNamed(kind, e.tag, "changed");
                continue;
            }
            // Every other tag must be in the page with the same type, count and value bytes.
            if (!mine || mine->type != e.type || mine->count != e.count || !SameBytes(e, *mine))
                MustBeNamed(kind, e.tag, mine ? "changed" : "lost");
        }
    }

    // Whether two values of one type and count hold the same bytes; a pair of ranges
    // compared once.
    bool SameBytes(const Entry& x, const Entry& y) {
        // The cache key is both places, the length, the type and whether each value is inline, so
        // a value that many entries share is compared once.
        const auto key = std::make_tuple(x.at, y.at, x.bytes, x.type, x.inlined, y.inlined);
        if (const auto it = compared_.find(key); it != compared_.end()) return it->second;
        // In pieces of 1 MiB: a value of hundreds of MB costs no more than a small one.
        bool same = x.bytes == y.bytes;
        for (uint64_t at = 0; same && at < x.bytes; at += 1u << 20) {
            const auto a = Value(in_, x, at, 1u << 20);
            const auto b = Value(page_, y, at, 1u << 20);
            same = a && b && *a == *b;
        }
        compared_.emplace(key, same);
        return same;
    }

    bool SameAsLibtiffTakesIt(const Entry& e, const Entry* mine) {
        // Raw-equal values of at most 1 MiB pass without libtiff.
        if (mine && e.bytes <= (1u << 20)) {
            const auto a = Value(in_, e);
            const auto b = Value(page_, *mine);
            if (a && b && mine->type == e.type && mine->count == e.count && *a == *b) return true;
        }
        // Both files are opened with libtiff once, on the first structure tag that needs it, even
        // when the opens fail. The input handle is moved to the directory at inputDir_.
        if (!libtiffOpened_) {
            libtiffOpened_ = true;
            Messages errors;
            inTiff_ = OpenTiff(inputPath_, &errors);
            if (inTiff_ && !TIFFSetSubDirectory(inTiff_.get(), inputDir_)) inTiff_.reset();
            pageTiff_ = OpenTiff(pagePath_, &errors);
        }
        if (!inTiff_) {
            // libtiff reads no such input directory, so it has no view of it: the numbers are
            // then compared as libtiff takes them where it reads. A number is the same number
            // in any integer type; a tag left out has libtiff's default; BitsPerSample and
            // SampleFormat are one number for every sample, whatever the list's length.
            const auto a = UnsignedNumbers(in_, e);
            const auto b = mine ? UnsignedNumbers(page_, *mine) : LibtiffDefault(e.tag);
            if (!a || !b) return false;
            const auto oneNumber = [](const std::vector<uint64_t>& list) {
                return !list.empty() && std::all_of(list.begin(), list.end(),
                                                    [&](uint64_t n) { return n == list.front(); });
            };
            // BitsPerSample and SampleFormat lists that repeat one number compare by that number,
            // so {8, 8, 8} against {8} passes.
            if ((e.tag == 258 || e.tag == 339) && oneNumber(*a) && oneNumber(*b))
                return a->front() == b->front();
            return *a == *b;
        }
        if (!inTiff_ || !pageTiff_) return false;
        // Otherwise the numbers libtiff reports for the input's directory and for the page's first
        // directory are compared.
        const auto a = LibtiffView(inTiff_.get(), e.tag);
        const auto b = LibtiffView(pageTiff_.get(), e.tag);
        return a && b && *a == *b;
    }

    File in_, tool_, page_;
    QString inputPath_, pagePath_;
    uint64_t inputDir_;
    std::set<uint32_t> notKept_;
    bool everyTagCompared_;
    QStringList faults_;
    // Offsets of the input sub-directories already compared.
    std::set<uint64_t> visited_;
    // SameBytes results, by key.
    std::map<std::tuple<uint64_t, uint64_t, uint64_t, uint16_t, bool, bool>, bool> compared_;
    // Out-of-line value bytes of the named input tags, added up in Compare for CheckWritten's
    // allowance.
    uint64_t namedValueBytes_ = 0;
    // Set once the libtiff opens have been tried, so they are tried only once.
    bool libtiffOpened_ = false;
    Tiff inTiff_, pageTiff_;
};

}  // namespace

// Runs one Oracle over the files; an empty list means the page passed every check.
QStringList CheckRestoredPage(const QString& inputPath, uint64_t inputDir,
                              const QString& toolPagePath, const QString& pagePath,
                              const QList<tiff::TagNotKept>& notKept, bool everyTagCompared) {
    Oracle oracle(inputPath, inputDir, toolPagePath, pagePath, notKept, everyTagCompared);
    return oracle.Run();
}

}  // namespace folioshear::test
