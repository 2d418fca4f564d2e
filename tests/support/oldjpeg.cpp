/*
 * Builds TIFF pages in the old JPEG form from a stream that libjpeg writes in memory, and decodes
 * pages back through libtiff. MakeJpeg draws a seeded picture, compresses it, and has Cut split
 * the stream's markers into tables, frame sampling, header and coded scan. OldJpegEntries appends
 * the pieces a layout needs to the builder and returns the page's sorted directory entries.
 * WriteOldJpegTiff chains one directory per page and saves; a page whose stream cannot be cut as
 * expected yields no entries, and then nothing is saved.
 */
#include "support/oldjpeg.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace folioshear::test {

namespace {

// Big-endian 16-bit number at `at`, as JPEG marker lengths are stored; the caller keeps at + 1
// inside b.
int Big16(const QByteArray& b, qsizetype at) {
    return (uchar(b[at]) << 8) | uchar(b[at + 1]);
}

// Reads the markers of a JPEG stream up to its scan: the tables, the frame and where the
// coded data begins.
bool Cut(JpegParts& parts) {
    const QByteArray& s = parts.stream;
    // A stream must begin with the SOI marker FF D8; the segments follow it from byte 2.
    if (s.size() < 4 || uchar(s[0]) != 0xFF || uchar(s[1]) != 0xD8) return false;
    qsizetype at = 2;
    while (at + 4 <= s.size()) {
        if (uchar(s[at]) != 0xFF) return false;
        const int marker = uchar(s[at + 1]);
        const int length = Big16(s, at + 2);
        const qsizetype body = at + 4;
        // Each segment is FF, a marker byte and a big-endian length that counts itself but not the
        // marker, so end = at + 2 + length. For example, a DQT of length 67 at 20 has its body at
        // 24, holds one table and ends at 89. Segments other than the four handled, such as the
        // JFIF header, are stepped over.
        const qsizetype end = at + 2 + length;
        if (end > s.size()) return false;
        if (marker == 0xDB) {  // quantisation tables
            // Each table is one byte of precision and number, then 64 entries, so tables lie 65
            // bytes apart; only the 64 entries are kept, by table number 0 to 3.
            for (qsizetype p = body; p + 65 <= end; p += 65) {
                const int id = uchar(s[p]) & 0x0F;
                if ((uchar(s[p]) >> 4) != 0 || id > 3) return false;  // 8-bit tables only
                parts.qTables[id] = s.mid(p + 1, 64);
            }
        } else if (marker == 0xC4) {  // Huffman tables
            // Each Huffman table is a class-and-number byte, 16 code-length counts, then as many
            // values as the counts add up to; counts and values are kept together, class 0 in the
            // DC array and any other class in the AC array.
            for (qsizetype p = body; p + 17 <= end;) {
                const int cls = uchar(s[p]) >> 4, id = uchar(s[p]) & 0x0F;
                int values = 0;
                for (int k = 0; k < 16; ++k) values += uchar(s[p + 1 + k]);
                if (id > 3) return false;
                (cls == 0 ? parts.dcTables : parts.acTables)[id] = s.mid(p + 1, 16 + values);
                p += 17 + values;
            }
        } else if (marker == 0xC0) {  // baseline frame
            // In the frame, body holds precision, height and width, so the component count is at
            // body + 5 and three-byte component records (id, sampling, table) follow; components
            // past the third are counted but not recorded.
            parts.components = uchar(s[body + 5]);
            for (int c = 0; c < parts.components && c < 3; ++c) {
                const qsizetype p = body + 6 + 3 * c;
                // Only the first component's sampling is kept: the colour components after it are
                // taken as sampled at 1.
                if (c == 0) {
                    parts.hSampling = uchar(s[p + 1]) >> 4;
                    parts.vSampling = uchar(s[p + 1]) & 0x0F;
                }
                parts.qOf[c] = uchar(s[p + 2]);
            }
        } else if (marker == 0xDA) {  // scan header: the coded data follows it
            // The scan header gives, per component, an id and a byte with the DC table number in
            // its high nibble and the AC table number in its low nibble.
            const int n = uchar(s[body]);
            for (int c = 0; c < n && c < 3; ++c) {
                const int tables = uchar(s[body + 2 + 2 * c]);
                parts.dcOf[c] = tables >> 4;
                parts.acOf[c] = tables & 0x0F;
            }
            // header ends right after the scan header, so it carries the tables and the frame;
            // scan is all that follows, up to the end of the stream.
            parts.header = s.left(end);
            parts.scan = s.mid(end);
            return parts.components > 0;
        }
        at = end;
    }
    return false;
}

}  // namespace

JpegParts MakeJpeg(int width, int height, bool colour, int seed, int restartRows) {
    JpegParts parts;
    // Smooth colours and a sharp pattern in the lightness only: the two readers' ways of
    // scaling the colour planes up then differ little.
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * (colour ? 3 : 1));
    unsigned char* p = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // light is 40 on alternate 4-by-4 cells and 0 elsewhere. r runs across the width and g
            // down the height, each shifted by the seed and kept below 160, so every value is at
            // most 199.
            const int light = ((x / 4 + y / 4 + seed) % 2) ? 40 : 0;
            // std::max(1, width - 1) keeps a one-pixel-wide picture from dividing by zero.
            const int r = (x * 150 / std::max(1, width - 1) + seed * 37) % 160 + light;
            const int g = (y * 150 / std::max(1, height - 1) + seed * 11) % 160 + light;
            const int b = (seed * 53) % 160 + light;
            if (colour) {
                *p++ = uchar(r);
                *p++ = uchar(g);
                *p++ = uchar(b);
            } else {
                *p++ = uchar((r + g + b) / 3);
            }
        }
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    // jpeg_mem_dest has libjpeg allocate the output buffer and fill out and outSize. The bytes are
    // copied into parts.stream before that buffer is freed.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults picks its defaults from the input colour space, so that space is set
    // first; quality and the restart rows are then set over the defaults.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.write_JFIF_header = TRUE;
    // 0 rows puts no restart markers in the scan.
    cinfo.restart_in_rows = restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The row handed to libjpeg starts at line next_scanline: width × components bytes per
        // line.
        JSAMPROW row = pixels.data() +
                       size_t(cinfo.next_scanline) * size_t(width) * size_t(cinfo.input_components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    parts.stream = QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
    jpeg_destroy_compress(&cinfo);
    free(out);
    // ok stays false when the markers could not be cut; callers test it before using the parts.
    parts.ok = Cut(parts);
    return parts;
}

namespace {

// The coded scan cut at its restart markers, the markers and the end marker left out: libtiff
// puts a restart marker between strips itself.
std::vector<QByteArray> Intervals(const QByteArray& scan) {
    // Starts with one empty piece, and each restart marker opens a new one, so n markers give n +
    // 1 pieces. An FF followed by 00 (a stuffed byte) is copied as data, and the end marker FF D9
    // ends the copy.
    std::vector<QByteArray> pieces(1);
    for (qsizetype i = 0; i < scan.size(); ++i) {
        const uchar c = uchar(scan[i]);
        if (c == 0xFF && i + 1 < scan.size()) {
            const uchar next = uchar(scan[i + 1]);
            if (next >= 0xD0 && next <= 0xD7) {
                pieces.emplace_back();
                ++i;
                continue;
            }
            if (next == 0xD9) break;
        }
        pieces.back().append(char(c));
    }
    return pieces;
}

}  // namespace

std::vector<RawTag> OldJpegEntries(RawTiffBuilder& b, const OldJpegPage& page) {
    // A strip is a whole number of rows of blocks, and one restart interval of the stream.
    const int strips = std::max(1, page.strips);
    // A colour MCU is 16 rows, because libjpeg's defaults for RGB input sample the first component
    // 2 by 2, and a grey one is 8; the vSampling test below rejects a stream made otherwise.
    const int mcuRows = page.colour ? 16 : 8;
    // Rows per strip are an even share of the height, rounded up to whole MCU rows. A colour page
    // 48 high in 2 strips: ceil(48 / 2) = 24 rounds to 32, so the strips hold 32 and 16 rows. A
    // grey page keeps 24, which is 3 block rows.
    const int rowsPerStrip =
        ((page.height + strips - 1) / strips + mcuRows - 1) / mcuRows * mcuRows;
    // The scan is cut only when one strip cannot hold the whole height; a WholeStream page is
    // never cut.
    const bool cut = page.layout != OldJpegLayout::WholeStream && rowsPerStrip < page.height;
    const JpegParts jpeg =
        MakeJpeg(page.width, page.height, page.colour, page.seed, cut ? rowsPerStrip / mcuRows : 0);
    // No entries when the stream could not be cut, or when its vertical sampling does not match
    // the MCU height assumed above.
    if (!jpeg.ok || jpeg.vSampling * 8 != mcuRows) return {};
    const int samples = jpeg.components;
    // Strip offsets are 8-byte LONG8 in BigTIFF and 4-byte LONG otherwise; the other offsets are
    // written as LONG in both.
    const int offsetBytes = b.bigTiff() ? 8 : 4;
    const uint16_t offsetType = b.bigTiff() ? TIFF_LONG8 : TIFF_LONG;
    // Packs numbers at the given width in the builder's byte order, for the array-valued tags.
    const auto numbers = [&](const std::vector<uint64_t>& values, int bytes) {
        QByteArray out;
        for (uint64_t v : values) out += b.Number(v, bytes);
        return out;
    };

    std::vector<RawTag> entries;
    std::vector<uint64_t> stripAt, stripBytes;
    if (page.layout == OldJpegLayout::WholeStream) {
        // One strip, and the interchange stream, both the whole JPEG stream.
        const uint64_t at = b.Append(jpeg.stream);
        stripAt = {at};
        stripBytes = {uint64_t(jpeg.stream.size())};
        entries.push_back(b.Long(TIFFTAG_JPEGIFOFFSET, uint32_t(at)));
        entries.push_back(b.Long(TIFFTAG_JPEGIFBYTECOUNT, uint32_t(jpeg.stream.size())));
    } else {
        // Interchange: the interchange stream is only the header (tables, frame and scan header),
        // and the strips hold the scan.
        if (page.layout == OldJpegLayout::Interchange) {
            const uint64_t at = b.Append(jpeg.header);
            entries.push_back(b.Long(TIFFTAG_JPEGIFOFFSET, uint32_t(at)));
            entries.push_back(b.Long(TIFFTAG_JPEGIFBYTECOUNT, uint32_t(jpeg.header.size())));
        } else {
            // The tables, each once; components that share one point at the same bytes.
            std::vector<uint64_t> q(static_cast<size_t>(samples)), dc = q, ac = q;
            // Offset 0 here marks a table not yet appended, so a table that several components
            // share is written once and its offset reused.
            uint64_t qAt[4] = {}, dcAt[4] = {}, acAt[4] = {};
            for (int c = 0; c < samples; ++c) {
                uint64_t& qa = qAt[jpeg.qOf[c]];
                if (!qa) qa = b.Append(jpeg.qTables[jpeg.qOf[c]]);
                uint64_t& da = dcAt[jpeg.dcOf[c]];
                if (!da) da = b.Append(jpeg.dcTables[jpeg.dcOf[c]]);
                uint64_t& aa = acAt[jpeg.acOf[c]];
                if (!aa) aa = b.Append(jpeg.acTables[jpeg.acOf[c]]);
                q[size_t(c)] = qa;
                dc[size_t(c)] = da;
                ac[size_t(c)] = aa;
            }
            entries.push_back(b.Short(TIFFTAG_JPEGPROC, JPEGPROC_BASELINE));
            entries.push_back(
                b.Tag(TIFFTAG_JPEGQTABLES, TIFF_LONG, uint64_t(samples), numbers(q, 4)));
            entries.push_back(
                b.Tag(TIFFTAG_JPEGDCTABLES, TIFF_LONG, uint64_t(samples), numbers(dc, 4)));
            entries.push_back(
                b.Tag(TIFFTAG_JPEGACTABLES, TIFF_LONG, uint64_t(samples), numbers(ac, 4)));
        }
        // Only TablesOnly gives the restart interval as a tag, counted in MCUs: MCU rows per strip
        // times MCUs across, with the width rounded up to whole MCUs. For a colour page 64 wide
        // with 32-row strips, that is 2 × 4 = 8.
        if (cut && page.layout == OldJpegLayout::TablesOnly) {
            entries.push_back(
                b.Short(TIFFTAG_JPEGRESTARTINTERVAL,
                        uint16_t(rowsPerStrip / mcuRows * ((page.width + mcuRows - 1) / mcuRows))));
        }
        // Each restart interval becomes one strip, appended in order with its byte count.
        for (const QByteArray& piece : Intervals(jpeg.scan)) {
            stripAt.push_back(b.Append(piece));
            stripBytes.push_back(uint64_t(piece.size()));
        }
        // A cut scan whose number of pieces differs from the strips the rows imply, ceil(height /
        // rowsPerStrip), gives no page.
        if (cut && int(stripAt.size()) != (page.height + rowsPerStrip - 1) / rowsPerStrip)
            return {};
    }
    entries.push_back(b.Long(TIFFTAG_IMAGEWIDTH, uint32_t(page.width)));
    entries.push_back(b.Long(TIFFTAG_IMAGELENGTH, uint32_t(page.height)));
    QByteArray bits;
    // BitsPerSample is one SHORT of 8 per sample.
    for (int c = 0; c < samples; ++c) bits += b.Number(8, 2);
    entries.push_back(b.Tag(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, uint64_t(samples), bits));
    entries.push_back(b.Short(TIFFTAG_COMPRESSION, COMPRESSION_OJPEG));
    entries.push_back(
        b.Short(TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK));
    entries.push_back(
        b.Tag(TIFFTAG_STRIPOFFSETS, offsetType, stripAt.size(), numbers(stripAt, offsetBytes)));
    entries.push_back(b.Short(TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples)));
    // An uncut page has RowsPerStrip equal to its height, so its single strip covers it.
    entries.push_back(b.Long(TIFFTAG_ROWSPERSTRIP, uint32_t(cut ? rowsPerStrip : page.height)));
    entries.push_back(
        b.Tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, stripBytes.size(), numbers(stripBytes, 4)));
    entries.push_back(b.Text(TIFFTAG_SOFTWARE, "old scanner " + QByteArray::number(page.seed)));
    if (samples == 3) {
        // YCbCrSubsampling takes the first component's sampling factors from the frame.
        entries.push_back(b.Tag(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2,
                                b.Shorts({uint16_t(jpeg.hSampling), uint16_t(jpeg.vSampling)})));
    }
    // The entries were pushed out of tag order, and a TIFF directory lists tags in ascending
    // order; stable_sort keeps the push order among equal tags.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
    return entries;
}

bool WriteOldJpegTiff(const QString& path, const std::vector<OldJpegPage>& pages, bool bigEndian,
                      bool bigTiff) {
    RawTiffBuilder b(bigEndian, bigTiff);
    // Each page's data is appended before its directory, and Chain links that directory after the
    // previous one; a page without entries returns before anything is saved.
    for (const OldJpegPage& page : pages) {
        const std::vector<RawTag> entries = OldJpegEntries(b, page);
        if (entries.empty()) return false;
        b.Chain(b.Directory(entries));
    }
    return b.Save(path);
}

QByteArray DecodeRgba(const QString& path, int directory) {
    // Clears libtiff's warning handler for the whole process, so its warnings print nothing from
    // here on.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return {};
    QByteArray pixels;
    uint32_t width = 0, height = 0;
    // The page must have a size and at most 64M pixels (256 MiB of RGBA) before the buffer is
    // made; any failure leaves the result empty.
    if (TIFFSetDirectory(tif, tdir_t(directory)) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) &&
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) && width > 0 && height > 0 &&
        uint64_t(width) * height <= (64u << 20)) {
        pixels.resize(qsizetype(width) * height * 4);
        // stopOnError 0 lets libtiff read on past errors it can step over; a failed read still
        // empties the result.
        if (!TIFFReadRGBAImage(tif, width, height, reinterpret_cast<uint32_t*>(pixels.data()), 0))
            pixels.clear();
    }
    TIFFClose(tif);
    return pixels;
}

}  // namespace folioshear::test
