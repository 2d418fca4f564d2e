#include "core/plan/documentoptions.h"

namespace folioshear::plan {

bool DocumentOptions::isDefault() const {
    return pages.trimmed().isEmpty() && pagesPerFile == 1 && namePattern.isEmpty();
}

QString CheckDocumentOptions(const DocumentOptions&) { return QString(); }

QString ExampleOutputName(const DocumentOptions&, const QString&, int) { return QString(); }

QString DescribeDocumentOptions(const DocumentOptions&) { return QString(); }

}  // namespace folioshear::plan
