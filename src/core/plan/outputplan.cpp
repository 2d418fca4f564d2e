#include "core/plan/outputplan.h"

namespace folioshear::plan {

OutputPlan::OutputPlan() {
    pattern_ = *ParseNamePattern(kSinglePageNames, nullptr);
}

std::optional<OutputPlan> OutputPlan::Make(const DocumentOptions& options, QString* error) {
    if (const QString problem = CheckDocumentOptions(options); !problem.isEmpty()) {
        if (error) *error = problem;
        return std::nullopt;
    }
    OutputPlan plan;
    plan.default_ = options.isDefault();
    plan.selection_ = *ParsePageSelection(options.pages, nullptr);
    plan.pagesPerFile_ = options.pagesPerFile;
    const QString pattern = !options.namePattern.isEmpty() ? options.namePattern
                            : options.pagesPerFile == 1    ? kSinglePageNames
                                                           : kGroupNames;
    plan.pattern_ = *ParseNamePattern(pattern, nullptr);
    return plan;
}

FilePlan OutputPlan::ForFile(const QString& base, int pageCount) const {
    FilePlan plan;
    ResolvedPages resolved = ResolvePages(selection_, pageCount);
    plan.missing = std::move(resolved.missing);
    const std::size_t size = resolved.pages.size();
    const std::size_t step =
        pagesPerFile_ == 0 ? std::max<std::size_t>(size, 1) : std::size_t(pagesPerFile_);
    plan.outputs.reserve((size + step - 1) / step);
    for (std::size_t at = 0; at < size; at += step) {
        PlannedOutput output;
        output.pages.assign(resolved.pages.begin() + std::ptrdiff_t(at),
                            resolved.pages.begin() + std::ptrdiff_t(std::min(size, at + step)));
        OutputFacts facts;
        facts.base = base;
        facts.first = output.pages.front();
        facts.last = output.pages.back();
        facts.number = int(plan.outputs.size()) + 1;
        facts.count = pageCount;
        output.name = pattern_.Fill(facts);
        plan.outputs.push_back(std::move(output));
    }
    return plan;
}

}  // namespace folioshear::plan
