#pragma once

// The user's choices of what a split run makes of each file: which pages, how many pages go
// into one output file, and the names the output files take. The default is today's run:
// every page, one a file, named base_page.tiff.

#include <QString>
#include <optional>
#include <vector>

namespace folioshear::plan {

// Where a document starts: at every page (or every group of pages), at a page that carries
// the separator's barcode, or at a blank page.
enum class SplitAt { Page, Barcode, Blank };
// What becomes of a separator page: in no document, opening the next, closing the one before.
enum class SeparatorPage { Drop, First, Last };
// What becomes of a blank page inside a document: kept, named, or set aside into "blank/".
enum class BlankPages { Keep, List, SetAside };

struct DocumentOptions {
    QString pages;         // the page selection (--pages PAGES); empty: every page
    int pagesPerFile = 1;  // pages per output file; 0 stands for "all"
    QString namePattern;   // --name PATTERN; empty: the default for single pages or groups
    SplitAt splitAt = SplitAt::Page;
    QString barcodeText = QStringLiteral("PATCHT");  // compared without case, trimmed
    QString barcodeRegex;                            // empty: none
    QString barcodeFormats;  // a comma list; empty: Code 39, Code 128, QR, Data Matrix
    SeparatorPage separator = SeparatorPage::Drop;
    bool duplex = false;            // a blank page after a separator is its sheet's back
    double blankMarginMm = 15.0;    // left out on each side when looking for ink
    int blankWhite = 179;           // luminance below this is ink (0 to 255)
    double blankInkPercent = 0.15;  // a page with less ink than this share is blank
    BlankPages blankPages = BlankPages::Keep;
    bool isDefault() const;  // today's run: every page, one a file, today's names
    // The run looks at the pages themselves (separator sheets, blank pages).
    bool looksAtPages() const;
    bool operator==(const DocumentOptions&) const = default;
};

// The barcode formats of a comma list (code39, code128, qr, datamatrix and more, without
// case), in zxing-cpp's names; none when a word names no format (error: the usage error).
std::optional<std::vector<QString>> ParseBarcodeFormats(const QString& list, QString* error);

// Empty when the options are sound; else the usage error's text, naming the offending text.
QString CheckDocumentOptions(const DocumentOptions& options);

// The name, without ".tiff", of the first output file of the input at inputPath, when it
// holds pageCount pages (for the dialog's live example); may hold '/' for folders. Empty when
// the options are not sound or the input would give no output file.
QString ExampleOutputName(const DocumentOptions& options, const QString& inputPath, int pageCount);

// One line in the user's words of what a non-default choice does ("pages 1-3, 10 pages a
// file, names {base}_{page:3}"); empty for the default.
QString DescribeDocumentOptions(const DocumentOptions& options);

}  // namespace folioshear::plan
