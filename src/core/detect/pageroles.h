#pragma once

// What the run finds on a page before it cuts a stack into documents: a separator sheet
// (its barcode, or a blank page), a blank page inside a document, or an ordinary page.
// Detection only reads: the pages written stay the tool's or the program's byte copies.

#include <QString>
#include <cstdint>
#include <vector>

#include "core/plan/documentoptions.h"
#include "core/plan/outputplan.h"

namespace folioshear {
class CancelToken;
namespace tiff {
class InputDoor;
}
}  // namespace folioshear

namespace folioshear::detect {

enum class PageRole { Page, Separator, Blank };  // Blank: a blank page that is no separator

// A page decoded to 8-bit luminance (after its photometric interpretation), at a reduced
// scale where asked: the longer side at most maxSide (0: full size).
struct LumaPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;  // width * height, row by row, 0 black to 255 white
    double xDpi = 0, yDpi = 0;  // of the luma image; 0 when the page names none
    QString notChecked;         // why it could not be read (then empty)
};

// Reads page (1-based) of the file through the input's door (its decode bound, its stop).
LumaPage ReadLumaPage(const tiff::InputDoor& input, int page, int maxSide = 0);

struct PageFinding {
    int page = 0;  // 1-based
    PageRole role = PageRole::Page;
    QString barcodeText;  // the separator's code, when a barcode made it one
    bool blank = false;
    QString notChecked;  // why the page could not be looked at; such a page is never a separator
};

// What the run would find on every page of the file at path under these options (for the
// review view and the dry run); stops when cancel does.
std::vector<PageFinding> FindPageRoles(const QString& path, const plan::DocumentOptions& options,
                                       const CancelToken* cancel);

// The same for an input already open with its pages known (SetPages), its first `pages`
// pages: on the run's worker, through the door the landing reads.
std::vector<PageFinding> FindPageRoles(const tiff::InputDoor& input, int pages,
                                       const plan::DocumentOptions& options);

// What the plan takes of the findings (index page - 1).
std::vector<plan::PageMark> MarksOf(const std::vector<PageFinding>& findings);

}  // namespace folioshear::detect
