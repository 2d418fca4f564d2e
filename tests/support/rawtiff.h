#pragma once

// Writes TIFF files byte by byte, so that a test (or the fuzzer) can make any layout a
// hostile or unusual writer would: any type, count or offset, loops between directories,
// duplicate and unsorted tags.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace folioshear::test {

struct RawTag {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    // The value in the file's byte order; it goes into the entry when it fits, else it is
    // appended and the entry points to it.
    QByteArray value;
    // When set, the entry's value field holds exactly this (an offset anywhere, a value that
    // is not where it claims to be).
    bool rawField = false;
    uint64_t field = 0;
};

class RawTiffBuilder {
  public:
    explicit RawTiffBuilder(bool bigEndian = false, bool bigTiff = false);

    bool bigTiff() const { return bigTiff_; }
    bool bigEndian() const { return bigEndian_; }

    // Numbers in the file's byte order.
    QByteArray Number(uint64_t value, int bytes) const;
    QByteArray Shorts(std::initializer_list<uint16_t> values) const;
    QByteArray Longs(std::initializer_list<uint32_t> values) const;
    // Pairs of numerator and denominator.
    QByteArray Rationals(std::initializer_list<uint32_t> pairs) const;
    static QByteArray Ascii(const QByteArray& text);  // with its NUL

    RawTag Tag(uint16_t tag, uint16_t type, uint64_t count, const QByteArray& value) const;
    RawTag Short(uint16_t tag, uint16_t value) const;
    RawTag Long(uint16_t tag, uint32_t value) const;
    RawTag Text(uint16_t tag, const QByteArray& text) const;
    // An entry whose value field holds `field` as it stands.
    RawTag Pointing(uint16_t tag, uint16_t type, uint64_t count, uint64_t field) const;

    // Appends bytes at an even offset and returns where they lie.
    uint64_t Append(const QByteArray& data);
    // Appends a directory of the entries in the order given (values first); returns its
    // offset. `next` is its next-directory pointer.
    uint64_t Directory(const std::vector<RawTag>& entries, uint64_t next = 0);
    // Sets the next-directory pointer of a directory written before.
    void Link(uint64_t directory, uint64_t next);
    void SetFirst(uint64_t directory);
    // Puts a directory written before at the end of the chain of directories given here: the
    // header names the first one, and each one's next pointer the one given after it. Returns
    // the directory.
    uint64_t Chain(uint64_t directory);
    // The entries of a small uncompressed 8-bit grey image whose pixels depend on seed; its
    // strip is appended now.
    std::vector<RawTag> GreyImage(int width, int height, int seed);

    const QByteArray& bytes() const { return data_; }
    bool Save(const QString& path) const;

  private:
    void Put(uint64_t at, uint64_t value, int bytes);

    bool bigEndian_;
    bool bigTiff_;
    QByteArray data_;
    uint64_t chainEnd_ = 0;  // the last directory given to Chain; 0 before the first
};

}  // namespace folioshear::test
