#pragma once

// A second pair of eyes on a page the tag restore rewrote: its own small reader of both files
// (nothing of the program's reader or writer), and libtiff for how a value is taken. Used by
// the tests and the fuzz target; it never takes the restore's word for anything but the
// names it gave.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/tiff/tagpolicy.h"

namespace folioshear::test {

// What the oracle found wrong with a page: empty when the page keeps every promise.
//
// - libtiff reads the page's directory without an error;
// - the page's image data (strips or tiles) is the tool's, byte for byte, where the tool put it;
// - every tag of the input's directory at inputDir, and of its EXIF, GPS and Interoperability
//   directories, is on the page with the same type, count and bytes, or is in notKept by its
//   directory and number (everyTagCompared false: the restore ran out of memory before it
//   compared the page, and a tag it did not name is no fault)
//   (structure tags: the same as libtiff takes them, or named; the strips' offsets, byte
//   counts and rows are the tool's own);
// - no entry of any directory of the page points at bytes that were not written for it: every
//   directory, value and sub-image strip the restore wrote lies after the tool's page, and no
//   offset of the input is left in any directory;
// - the page is no larger than the tool's page plus the bytes its directories, values and
//   sub-images take, plus one directory and the values of the tags it names;
// - a page whose header still points at the tool's directory is the tool's page, byte for byte.
QStringList CheckRestoredPage(const QString& inputPath, uint64_t inputDir,
                              const QString& toolPagePath, const QString& pagePath,
                              const QList<tiff::TagNotKept>& notKept, bool everyTagCompared = true);

}  // namespace folioshear::test
