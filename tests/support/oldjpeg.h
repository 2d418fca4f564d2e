#pragma once

// Pages in the old JPEG form of TIFF (compression 6), as scanners and imaging programs of the
// 1990s wrote them: a JPEG stream made with libjpeg, wrapped byte by byte. The
// stream's header (its tables, frame and scan header) is either pointed at by
// JPEGInterchangeFormat, or given only as tables through JPEGQTables, JPEGDCTables and
// JPEGACTables; the coded scan lies in one strip or is cut across several.

#include <QByteArray>
#include <QString>
#include <vector>

#include "support/rawtiff.h"

namespace folioshear::test {

// A JPEG stream cut into what a TIFF page keeps of it.
struct JpegParts {
    QByteArray stream;
    QByteArray header;  // from the start of the stream to the end of the scan header
    QByteArray scan;    // the coded data after it, the end marker included
    int components = 0;
    int hSampling = 1;  // of the first component; the others have 1
    int vSampling = 1;
    QByteArray qTables[4];                        // 64 bytes each, by table number
    QByteArray dcTables[4], acTables[4];          // 16 counts and the values, by table number
    int qOf[3] = {}, dcOf[3] = {}, acOf[3] = {};  // each component's table numbers
    bool ok = false;
};

// A picture that depends on seed, written by libjpeg (grey, or colour with the colour planes at
// half size both ways) and cut up; restartRows, when not 0, puts a restart marker after that
// many rows of blocks.
JpegParts MakeJpeg(int width, int height, bool colour, int seed, int restartRows = 0);

enum class OldJpegLayout {
    Interchange,  // JPEGInterchangeFormat points at the header; each strip holds one
                  // restart interval of the scan
    WholeStream,  // JPEGInterchangeFormat points at the whole stream, and so does the
                  // one strip (a common way of the old writers)
    TablesOnly,   // no JPEGInterchangeFormat: the tables through their offset tags
};

struct OldJpegPage {
    int width = 64;
    int height = 48;
    bool colour = true;
    int strips = 1;  // the scan cut into this many strips
    OldJpegLayout layout = OldJpegLayout::Interchange;
    int seed = 1;
};

// Appends one page's data to builder and gives its directory's entries; empty when libjpeg could
// not write the JPEG stream.
std::vector<RawTag> OldJpegEntries(RawTiffBuilder& builder, const OldJpegPage& page);

// A file of these pages, in order.
bool WriteOldJpegTiff(const QString& path, const std::vector<OldJpegPage>& pages,
                      bool bigEndian = false, bool bigTiff = false);

// The page's pixels as libtiff decodes them (TIFFReadRGBAImage, bottom row first); empty when
// libtiff cannot. directory counts from 0.
QByteArray DecodeRgba(const QString& path, int directory = 0);

}  // namespace folioshear::test
