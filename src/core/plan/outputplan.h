#pragma once

// A run's plan of the output files of each input: which input pages each file holds, in
// which order, and its name; made from the document options, read once for the run.

#include <QString>
#include <optional>
#include <vector>

#include "core/plan/documentoptions.h"
#include "core/plan/outputnames.h"
#include "core/plan/pageselection.h"

namespace folioshear::plan {

// One output file: its name without ".tiff" (may hold '/' for folders inside the output
// folder) and the input pages it holds, in order.
struct PlannedOutput {
    QString name;
    std::vector<int> pages;
};

struct FilePlan {
    std::vector<PlannedOutput> outputs;
    std::vector<PageSpan> missing;  // pages selected that the input lacks
};

class OutputPlan {
  public:
    // The plan of these options; none when they are not sound (error: the usage error).
    static std::optional<OutputPlan> Make(const DocumentOptions& options, QString* error);
    // Today's plan: every page, one a file, today's names.
    OutputPlan();

    // Today's run exactly.
    bool isDefault() const { return default_; }
    // More than one page may go into an output file.
    bool groups() const { return pagesPerFile_ != 1; }
    // The outputs of an input with this base name (its file name without its extension)
    // and page count.
    FilePlan ForFile(const QString& base, int pageCount) const;

  private:
    bool default_ = true;
    PageSelection selection_;
    int pagesPerFile_ = 1;  // 0: all
    NamePattern pattern_;
};

}  // namespace folioshear::plan
