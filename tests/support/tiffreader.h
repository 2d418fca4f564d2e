#pragma once

// A TIFF file read on its own terms, byte by byte, apart from the program's reader: the header,
// a directory's entries, where an entry's value lies and its numbers. Used by the tests' and
// the fuzz targets' oracles, which never take the program's word for what a file holds.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace folioshear::test {

// Reads the bytes it is given, which must outlive it.
class TiffReader {
  public:
    struct Entry {
        uint16_t tag = 0, type = 0;
        uint64_t count = 0;
        uint64_t fieldAt = 0;
    };

    explicit TiffReader(const QByteArray& bytes) : b_(bytes) {
        if (b_.size() < 8) return;
        if (b_.startsWith("II")) {
            big_ = false;
        } else if (b_.startsWith("MM")) {
            big_ = true;
        } else {
            return;
        }
        const uint64_t version = Number(2, 2);
        bigTiff_ = version == 43;
        ok_ = version == 42 || (bigTiff_ && b_.size() >= 16);
    }

    bool ok() const { return ok_; }
    bool bigEndian() const { return big_; }
    bool bigTiff() const { return bigTiff_; }
    uint64_t size() const { return uint64_t(b_.size()); }
    uint64_t First() const { return Number(bigTiff_ ? 8 : 4, bigTiff_ ? 8 : 4); }

    uint64_t Number(uint64_t at, int n) const {
        if (at > size() || uint64_t(n) > size() - at) return 0;
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) {
            const uint64_t byte = uchar(b_[qsizetype(at) + k]);
            v |= byte << (8 * (big_ ? n - 1 - k : k));
        }
        return v;
    }

    // An integer type of either sign, IFD types among them.
    static bool IntegerType(uint16_t type) {
        return type == 1 || type == 3 || type == 4 || type == 6 || type == 8 || type == 9 ||
               type == 13 || type == 16 || type == 17 || type == 18;
    }

    static int Width(uint16_t type) {
        static const int widths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        return type < 19 ? widths[type] : 0;
    }

    // The entries of the directory at offset, in the file's order; false when it is not all
    // inside the file.
    bool Directory(uint64_t offset, std::vector<Entry>& out) const {
        out.clear();
        const int countBytes = bigTiff_ ? 8 : 2, entryBytes = bigTiff_ ? 20 : 12;
        if (offset < 8 || offset + uint64_t(countBytes) > size()) return false;
        const uint64_t n = Number(offset, countBytes);
        if (n == 0 || n > 65535 || offset + countBytes + n * entryBytes > size()) return false;
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t at = offset + uint64_t(countBytes) + i * uint64_t(entryBytes);
            Entry e;
            e.tag = uint16_t(Number(at, 2));
            e.type = uint16_t(Number(at + 2, 2));
            e.count = Number(at + 4, bigTiff_ ? 8 : 4);
            e.fieldAt = at + (bigTiff_ ? 12 : 8);
            out.push_back(e);
        }
        return true;
    }

    // Where an entry's value lies, and its size; false when it has no size or is outside.
    bool Where(const Entry& e, uint64_t& at, uint64_t& bytes) const {
        const int w = Width(e.type);
        if (w == 0 || e.count > (1ull << 40)) return false;
        bytes = e.count * uint64_t(w);
        const uint64_t inlineBytes = bigTiff_ ? 8 : 4;
        at = bytes <= inlineBytes ? e.fieldAt : Number(e.fieldAt, int(inlineBytes));
        return at <= size() && bytes <= size() - at;
    }
    QByteArray Value(const Entry& e) const {
        uint64_t at = 0, bytes = 0;
        if (!Where(e, at, bytes)) return QByteArray();
        return b_.mid(qsizetype(at), qsizetype(bytes)) + QByteArray("!", 1);  // never null
    }
    std::vector<uint64_t> Numbers(const Entry& e) const {
        std::vector<uint64_t> out;
        uint64_t at = 0, bytes = 0;
        const int w = Width(e.type);
        // libtiff takes a signed integer that is not negative as that number, and refuses a
        // value that holds a negative one.
        const bool isSigned = e.type == 6 || e.type == 8 || e.type == 9 || e.type == 17;
        if (!IntegerType(e.type) || !Where(e, at, bytes) || e.count > (1u << 20)) return out;
        for (uint64_t i = 0; i < e.count; ++i) {
            const uint64_t n = Number(at + i * uint64_t(w), w);
            if (isSigned && (n >> (8 * w - 1)) != 0) return {};
            out.push_back(n);
        }
        return out;
    }
    QByteArray Bytes(uint64_t at, uint64_t n) const {
        if (at > size() || n > size() - at) return QByteArray();
        return b_.mid(qsizetype(at), qsizetype(n)) + QByteArray("!", 1);
    }

  private:
    const QByteArray& b_;
    bool ok_ = false, big_ = false, bigTiff_ = false;
};

}  // namespace folioshear::test
