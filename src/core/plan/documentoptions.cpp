#include "core/plan/documentoptions.h"

#include <QStringList>

#include "core/fs/paths.h"
#include "core/plan/outputnames.h"
#include "core/plan/outputplan.h"
#include "core/plan/pageselection.h"

namespace folioshear::plan {

bool DocumentOptions::isDefault() const {
    return pages.isEmpty() && pagesPerFile == 1 && namePattern.isEmpty();
}

QString CheckDocumentOptions(const DocumentOptions& options) {
    QString error;
    const std::optional<PageSelection> selection = ParsePageSelection(options.pages, &error);
    if (!selection) return error;
    if (options.pagesPerFile < 0) {
        return QStringLiteral("invalid pages per file '%1': a number of 1 or more, or all")
            .arg(options.pagesPerFile);
    }
    if (options.namePattern.isEmpty()) return QString();
    const std::optional<NamePattern> pattern = ParseNamePattern(options.namePattern, &error);
    if (!pattern) return error;
    // One output per input needs no field that tells outputs apart.
    const std::optional<qint64> most = selection->boundedSize();
    const bool oneOutput =
        options.pagesPerFile == 0 || (most && *most <= qint64(options.pagesPerFile));
    if (!oneOutput && !pattern->tellsOutputsApart()) {
        return QStringLiteral(
                   "invalid name pattern '%1': it cannot give every output file its own name "
                   "(use {page}, {first}, {last} or {n})")
            .arg(options.namePattern);
    }
    return QString();
}

QString ExampleOutputName(const DocumentOptions& options, const QString& inputPath, int pageCount) {
    const std::optional<OutputPlan> plan = OutputPlan::Make(options, nullptr);
    if (!plan) return QString();
    const FilePlan file =
        plan->ForFile(StripExtension(FileNameOfPath(inputPath)), std::max(pageCount, 1));
    return file.outputs.empty() ? QString() : file.outputs.front().name;
}

QString DescribeDocumentOptions(const DocumentOptions& options) {
    if (options.isDefault()) return QString();
    QStringList words;
    if (!options.pages.isEmpty()) words.append(QStringLiteral("pages ") + options.pages);
    if (options.pagesPerFile == 0) {
        words.append(QStringLiteral("all pages in one file"));
    } else if (options.pagesPerFile != 1) {
        words.append(QStringLiteral("%1 pages a file").arg(options.pagesPerFile));
    }
    if (!options.namePattern.isEmpty())
        words.append(QStringLiteral("names ") + options.namePattern);
    return words.join(QStringLiteral(", "));
}

}  // namespace folioshear::plan
