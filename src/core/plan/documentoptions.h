#pragma once

// The user's choices of what a split run makes of each file: which pages, how many pages go
// into one output file, and the names the output files take. The default is today's run:
// every page, one a file, named base_page.tiff.

#include <QString>

namespace folioshear::plan {

struct DocumentOptions {
    QString pages;           // the page selection (--pages SPEC); empty: every page
    int pagesPerFile = 1;    // pages per output file; 0 stands for "all"
    QString namePattern;     // --name PATTERN; empty: the default for single pages or groups
    bool isDefault() const;  // today's run: every page, one a file, today's names
    bool operator==(const DocumentOptions&) const = default;
};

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
