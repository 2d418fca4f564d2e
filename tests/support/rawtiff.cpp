/*
 * Builds a classic TIFF or BigTIFF file byte by byte in memory, in either byte order, so tests can
 * set down exact directory layouts. The constructor writes a header whose first-directory offset
 * stays zero until SetFirst or Chain fills it. Append places data at even offsets and returns
 * where it went. Directory appends the values too large for an entry's field and then the entry
 * table. Chain joins each new directory to the one before it, and Save writes the whole buffer
 * out.
 */
#include "support/rawtiff.h"

#include <tiffio.h>

#include <QFile>

namespace folioshear::test {

// BigTIFF's header stores offset size 8, a reserved zero, and an 8-byte first-directory offset at
// byte 8; classic stores a 4-byte one at byte 4.
RawTiffBuilder::RawTiffBuilder(bool bigEndian, bool bigTiff)
    : bigEndian_(bigEndian), bigTiff_(bigTiff) {
    data_ = bigEndian ? QByteArray("MM") : QByteArray("II");
    data_ += Number(bigTiff ? 43 : 42, 2);
    if (bigTiff) {
        data_ += Number(8, 2);
        data_ += Number(0, 2);
        data_ += Number(0, 8);
    } else {
        data_ += Number(0, 4);
    }
}

// Keeps only the low `bytes` bytes of value, in the file's order: 0x0102 over 2 bytes gives 02 01
// for II and 01 02 for MM.
QByteArray RawTiffBuilder::Number(uint64_t value, int bytes) const {
    QByteArray out(bytes, '\0');
    for (int k = 0; k < bytes; ++k) {
        const int shift = 8 * (bigEndian_ ? bytes - 1 - k : k);
        out[k] = char((value >> shift) & 0xff);
    }
    return out;
}

QByteArray RawTiffBuilder::Shorts(std::initializer_list<uint16_t> values) const {
    QByteArray out;
    for (uint16_t v : values) out += Number(v, 2);
    return out;
}

QByteArray RawTiffBuilder::Longs(std::initializer_list<uint32_t> values) const {
    QByteArray out;
    for (uint32_t v : values) out += Number(v, 4);
    return out;
}

// Numerator and denominator go as consecutive longs, so the count handed to Tag is half the number
// of values given.
QByteArray RawTiffBuilder::Rationals(std::initializer_list<uint32_t> pairs) const {
    return Longs(pairs);
}

QByteArray RawTiffBuilder::Ascii(const QByteArray& text) {
    QByteArray out = text;
    out.append('\0');
    return out;
}

RawTag RawTiffBuilder::Tag(uint16_t tag, uint16_t type, uint64_t count,
                           const QByteArray& value) const {
    RawTag t;
    t.tag = tag;
    t.type = type;
    t.count = count;
    t.value = value;
    return t;
}

RawTag RawTiffBuilder::Short(uint16_t tag, uint16_t value) const {
    return Tag(tag, TIFF_SHORT, 1, Number(value, 2));
}

RawTag RawTiffBuilder::Long(uint16_t tag, uint32_t value) const {
    return Tag(tag, TIFF_LONG, 1, Number(value, 4));
}

RawTag RawTiffBuilder::Text(uint16_t tag, const QByteArray& text) const {
    // The count includes the trailing NUL, so "ab" has count 3.
    return Tag(tag, TIFF_ASCII, uint64_t(text.size() + 1), Ascii(text));
}

// Writes field as given and appends no value, so a test can aim an entry at any offset, including
// a bad one.
RawTag RawTiffBuilder::Pointing(uint16_t tag, uint16_t type, uint64_t count, uint64_t field) const {
    RawTag t;
    t.tag = tag;
    t.type = type;
    t.count = count;
    t.rawField = true;
    t.field = field;
    return t;
}

// Pads to an even offset first, since TIFF offsets are word aligned.
uint64_t RawTiffBuilder::Append(const QByteArray& data) {
    if (data_.size() % 2) data_.append('\0');
    const uint64_t at = uint64_t(data_.size());
    data_ += data;
    return at;
}

// Overwrites in place; at plus bytes must lie inside the buffer.
void RawTiffBuilder::Put(uint64_t at, uint64_t value, int bytes) {
    const QByteArray n = Number(value, bytes);
    for (int k = 0; k < bytes; ++k) data_[qsizetype(at) + k] = n[k];
}

// Out-of-line values are appended before the table, so their offsets are known when it is written.
// Values of at most word bytes are stored inline, zero-padded on the right. Entries keep the order
// given, sorted or not.
uint64_t RawTiffBuilder::Directory(const std::vector<RawTag>& entries, uint64_t next) {
    const int word = bigTiff_ ? 8 : 4;
    std::vector<uint64_t> fields;
    for (const RawTag& t : entries) {
        if (t.rawField) {
            fields.push_back(t.field);
        } else if (t.value.size() > word) {
            fields.push_back(Append(t.value));
        } else {
            fields.push_back(0);
        }
    }
    QByteArray table = Number(entries.size(), bigTiff_ ? 8 : 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawTag& t = entries[i];
        table += Number(t.tag, 2);
        table += Number(t.type, 2);
        table += Number(t.count, word);
        if (!t.rawField && t.value.size() <= word) {
            QByteArray inlineValue = t.value;
            inlineValue.resize(word, '\0');
            table += inlineValue;
        } else {
            table += Number(fields[i], word);
        }
    }
    table += Number(next, word);
    return Append(table);
}

// The next-directory field follows the count and the entries: for classic with 3 entries, that is
// directory + 2 + 36.
void RawTiffBuilder::Link(uint64_t directory, uint64_t next) {
    const int countBytes = bigTiff_ ? 8 : 2;
    const int entryBytes = bigTiff_ ? 20 : 12;
    uint64_t count = 0;
    for (int k = 0; k < countBytes; ++k) {
        const int shift = 8 * (bigEndian_ ? countBytes - 1 - k : k);
        count |= uint64_t(uchar(data_[qsizetype(directory) + k])) << shift;
    }
    Put(directory + uint64_t(countBytes) + count * uint64_t(entryBytes), next, bigTiff_ ? 8 : 4);
}

void RawTiffBuilder::SetFirst(uint64_t directory) {
    Put(bigTiff_ ? 8 : 4, directory, bigTiff_ ? 8 : 4);
}

// A chainEnd_ of 0 means no directory yet, so the first one goes into the header.
uint64_t RawTiffBuilder::Chain(uint64_t directory) {
    if (chainEnd_ != 0)
        Link(chainEnd_, directory);
    else
        SetFirst(directory);
    chainEnd_ = directory;
    return directory;
}

std::vector<RawTag> RawTiffBuilder::GreyImage(int width, int height, int seed) {
    QByteArray pixels(width * height, '\0');
    // The seed shifts the pattern, so images built with different seeds differ byte for byte.
    for (int i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 7 + seed * 31) & 0xff);
    const uint64_t strip = Append(pixels);
    const uint16_t offsetType = bigTiff_ ? TIFF_LONG8 : TIFF_LONG;
    const int offsetBytes = bigTiff_ ? 8 : 4;
    return {
        Long(TIFFTAG_IMAGEWIDTH, uint32_t(width)),
        Long(TIFFTAG_IMAGELENGTH, uint32_t(height)),
        Short(TIFFTAG_BITSPERSAMPLE, 8),
        Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
        Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
        Tag(TIFFTAG_STRIPOFFSETS, offsetType, 1, Number(strip, offsetBytes)),
        Short(TIFFTAG_SAMPLESPERPIXEL, 1),
        Long(TIFFTAG_ROWSPERSTRIP, uint32_t(height)),
        Tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, Number(uint64_t(pixels.size()), 4)),
    };
}

// False when the file can't be opened or the write falls short.
bool RawTiffBuilder::Save(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data_) == data_.size();
}

}  // namespace folioshear::test
