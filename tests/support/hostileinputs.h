#pragma once

// Inputs a hostile sender makes, written by a small generator (no stored large files; sparse
// files where a case needs size). Each input's first page, unless said otherwise, is an
// old-style JPEG page: the tool stops there, and every later page goes through the program's
// own whole-page copy. Each function writes the file at path and says whether it could.

#include <QString>
#include <cstdint>
#include <vector>

#include "support/rawtiff.h"

namespace folioshear::test {

// A page of the old JPEG form that the tool cannot cut.
std::vector<RawTag> FirstPage(RawTiffBuilder& b, int seed = 1);
// Replaces (or adds) an entry, keeping the entries sorted by tag.
void Put(std::vector<RawTag>& entries, const RawTag& tag);
// Writes pages (their entries, built in order), chained from the first.
bool Chain(RawTiffBuilder& b, std::vector<std::vector<RawTag>> pages, const QString& path);

// Twenty pages whose private value is one shared run of 32 MiB, a hole in a sparse file.
bool SharedValue(const QString& path);
// Page 2 is 8192 pixels wide with `strips` strips of 8192 rows, all pointing at one Deflate
// blob of 64 KiB: every strip decodes to 64 MiB.
bool DecodeBomb(const QString& path, int strips);
// `pages` small grey pages (no JPEG page), then a page of `strips` strips all pointing at one
// Deflate blob as DecodeBomb's page 2 (the tool cuts it, raw; past the tool's last name the
// program's copy would decode it), then one more small grey page.
bool BombAfterPages(const QString& path, int pages, int strips);
// Three grey pages (no JPEG page); the third's strip lies past the end of the file.
bool StripPastEnd(const QString& path);
// An old-style JPEG page whose JPEGInterchangeFormatLength is 0, its strip inside the stream
// (libtiff reads the page), then a grey page.
bool InterchangeLengthZero(const QString& path);
// Three old-style JPEG pages; the first one's JPEGInterchangeFormatLength runs on over the
// second's and the third's streams and directories.
bool InterchangeOverOtherPages(const QString& path);
// One 4 MiB run of zeros as every list of 1M offsets and byte counts (counts 0) in EXIF, GPS,
// two Interoperability directories and `levels` sub-image levels (64 by default); pages 2 and
// 3 point at all of it.
bool SharedZeroLists(const QString& path, int levels = 64);
// Twenty old-style JPEG pages sharing one JPEG stream whose JPEGInterchangeFormatLength runs
// to the end of a 32 MiB tail (sparse).
bool SharedStreamLongTail(const QString& path);
// Page 1 old-style JPEG, then pages of 4 GiB of pixels each from 64 Deflate blobs, just
// within the decode bound: seconds of decoding a page for the program.
bool SlowDecodes(const QString& path, int pages);
// Forty grey pages (no JPEG page); page 1 holds a private value of 512 MiB: a hole in a
// sparse file, or with onDisk its room taken on the disk (allocated, reading as zeros), as
// in a file that holds the value for real.
bool BigValueFirst(const QString& path, bool onDisk = false);
// `pages` small grey pages (no JPEG page).
bool ManyPages(const QString& path, int pages);
// Page 1 one Deflate strip of stripBytes (below 4 GiB) lying in a hole of a sparse file (a
// few KB on the disk), then two small grey pages.
bool DeflateStripInHole(const QString& path, uint64_t stripBytes);
// The private tag ManyMarkedPages puts on every page.
inline constexpr uint16_t kMarkTag = 65010;
// The same, page k's pixels those of seed k + seed, each page with the text `mark` in
// kMarkTag: two files of one size whose every page tells which file it came from.
bool ManyMarkedPages(const QString& path, int pages, int seed, const QByteArray& mark);
// Page 1 old-style JPEG, then a page 1 pixel wide and 1M rows high in 1M strips of one byte,
// every strip at one offset (two lists of 1M numbers, 4 MiB each); with free lists, also
// FreeOffsets and FreeByteCounts of 1M entries each (the same two runs).
bool MainPageLists(const QString& path, bool freeLists);
// Page 1 old-style JPEG, then `pages` pages each 1 pixel wide and 1M rows high, whose strips
// are all one pair of lists of 1M offsets and byte counts (every strip one byte at one
// offset): 8 MiB of lists that every page reads again.
bool PagesSharingLists(const QString& path, int pages);
// How page 4 of DamagedMiddlePage is damaged: libtiff cannot read its directory.
enum class MiddleDamage { NoImageLength, TileWidthZero };
// Ten small grey pages (no JPEG page); page 4 is damaged, and its next pointer leads on to
// the six sound pages after it.
bool DamagedMiddlePage(const QString& path, MiddleDamage damage);

}  // namespace folioshear::test
