#include "core/tiff/decodecheck.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/tiff/byteranges.h"
#include "core/tiff/pointertags.h"
#include "core/tiff/quietopen.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// A strip or tile is decoded whole up to this size; a larger strip line by line.
constexpr uint64_t kDecodePieceBytes = 64ull * 1024 * 1024;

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
    ByteRanges runs;
    runs.Reserve(pieces);
    uint64_t named = 0;  // the bytes of every piece, as often as named
    const bool inside = EachPieceInside(t, pieces, size, [&](uint64_t from, uint64_t to) {
        runs.Add(from, to);
        named += to - from;
    });
    if (!inside) {
        check.problem = QStringLiteral("the page's image data is cut short");
        return false;
    }
    runs.Merge();
    const uint64_t stored = runs.Covered();
    runs.Clear();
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

}  // namespace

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

namespace {

// Decodes the compressed page piece by piece (a large strip line by line) into one buffer,
// hashing what libtiff gives.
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

}  // namespace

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

}  // namespace folioshear::tiff
