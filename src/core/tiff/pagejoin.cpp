#include "core/tiff/pagejoin.h"

namespace folioshear::tiff {

JoinOutcome JoinPages(InputDoor& input, const std::vector<JoinSource>& pages,
                      const QString& outPath) {
    (void)input;
    (void)pages;
    (void)outPath;
    JoinOutcome outcome;
    outcome.error = QStringLiteral("joining pages is not available yet");
    return outcome;
}

JoinCheck CheckJoinedFile(const QString& joinedPath, const std::vector<JoinSource>& pages,
                          const CancelToken* cancel, std::function<void()> yield) {
    (void)joinedPath;
    (void)pages;
    (void)cancel;
    (void)yield;
    JoinCheck check;
    check.problem = QStringLiteral("checking joined files is not available yet");
    return check;
}

}  // namespace folioshear::tiff
