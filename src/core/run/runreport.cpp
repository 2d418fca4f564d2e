#include "core/run/runreport.h"

#include "core/fs/paths.h"

namespace folioshear {
namespace {

constexpr int kMaxListedNames = 20;

}  // namespace

QString ShortReason(const QString& text) {
    QString line = text.section(u'\n', 0, 0).simplified();
    if (line.size() > kReasonLength) line = line.left(kReasonLength - 3) + QStringLiteral("...");
    return line;
}

QString SplitInPartLine(const FileOutcome& outcome) {
    QString line = QStringLiteral("%1: %2 of %3 pages saved")
                       .arg(outcome.path)
                       .arg(outcome.saved)
                       .arg(outcome.holds);
    if (!outcome.reason.isEmpty()) line += QStringLiteral(" (%1)").arg(ShortReason(outcome.reason));
    return line;
}

QString DoneMessage(const SplitSummary& summary) {
    QString message = QStringLiteral("Done.");
    const auto appendList = [&message](const QString& heading, const QStringList& names) {
        if (names.isEmpty()) return;
        const qsizetype shown = std::min<qsizetype>(names.size(), kMaxListedNames);
        message += QStringLiteral("\n\n") + heading + u'\n' + names.mid(0, shown).join(u'\n');
        if (names.size() > shown) {
            message += QStringLiteral("\n... and %1 more").arg(names.size() - shown);
        }
    };
    appendList(QStringLiteral("These files were split only in part:"), summary.splitInPart);
    appendList(QStringLiteral("These files replaced pages of an earlier file of the same name:"),
               summary.replacedEarlier);
    appendList(QStringLiteral("These pages were not saved, so as not to replace listed files "
                              "of the same name:"),
               summary.sparedInputs);
    appendList(QStringLiteral("These pages could not be saved in the output folder:"),
               summary.unsavedPages);
    appendList(QStringLiteral("These tags could not be kept on the pages:"), summary.tagsNotKept);
    appendList(QStringLiteral("The pages of these files were not saved: ") + kTildeReason + u':',
               summary.tildeNames);
    if (!summary.withoutPages.isEmpty()) {
        appendList(QStringLiteral("No pages were found in these files:"), summary.withoutPages);
        message += QStringLiteral("\n\n") + kHelpHint;
    }
    return message;
}

}  // namespace folioshear
