#include "core/run/runreport.h"

#include "core/fs/paths.h"
#include "core/tiff/pages.h"

namespace folioshear {
namespace {

constexpr int kMaxListedNames = 20;

}  // namespace

Judgement JudgeFile(const FileFacts& f) {
    if (f.tildeName) return {FileVerdict::TildeName, kTildeReason};
    if (f.saved == 0 && f.holds == 0 && f.keptReadOnly == 0) return {FileVerdict::WithoutPages, {}};
    QString reason;
    if (f.countIncomplete) {
        // How many pages the file holds is unknown: it is never taken for complete.
        reason = f.countError;
    } else if (f.holds > kMaxToolPages) {
        reason = QStringLiteral("the file has %1 pages; one name gives at most %2")
                     .arg(f.holds)
                     .arg(kMaxToolPages);
    } else if (!f.toolError.isEmpty() &&
               (f.toolStatus != 0 || f.saved + f.keptReadOnly < f.holds)) {
        reason = f.toolError;
    } else if (!f.firstHeldBack.isEmpty()) {
        reason = f.firstHeldBack;
    } else if (f.saved + f.keptReadOnly < f.holds) {
        reason =
            f.unsaved > 0
                ? QStringLiteral("the output folder could not take them: %1").arg(f.firstUnsaved)
            : f.countError.isEmpty() ? QStringLiteral("the splitting tool gave fewer pages")
                                     : f.countError;
    }
    return {reason.isEmpty() ? FileVerdict::Whole : FileVerdict::InPart, reason};
}

void RunReport::NoteSameBase(FileOutcome& outcome, const QString& outputFolder,
                             const QString& base) {
    if (outcome.saved == 0 || outputFolder.isEmpty()) return;
    const auto key = std::make_pair(NormalizePath(outputFolder + kSeparator), base);
    const auto earlier = delivered_.find(key);
    if (earlier != delivered_.end()) {
        const auto& [earlierPath, earlierPages] = earlier->second;
        outcome.replacedPagesOf = earlierPath;
        QString line = QStringLiteral("%1 replaced pages of %2").arg(outcome.path, earlierPath);
        if (earlierPages > outcome.saved) {
            line += QStringLiteral("; pages %1 to %2 of %3 remain beside them (a mixed set)")
                        .arg(outcome.saved + 1)
                        .arg(earlierPages)
                        .arg(earlierPath);
        }
        summary_.replacedEarlier.append(line);
    }
    const int highest = earlier != delivered_.end()
                            ? std::max(earlier->second.second, outcome.saved)
                            : outcome.saved;
    delivered_[key] = {outcome.path, highest};
}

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
    appendList(QStringLiteral("These pages were not written, so as to keep the read-only files "
                              "of the same name:"),
               summary.keptReadOnly);
    appendList(QStringLiteral("These pages could not be saved in the output folder:"),
               summary.unsavedPages);
    appendList(QStringLiteral("These tags could not be kept on the pages:"), summary.tagsNotKept);
    appendList(QStringLiteral("The pages of these files were not saved (") + kTildeReason +
                   QStringLiteral("):"),
               summary.tildeNames);
    if (!summary.withoutPages.isEmpty()) {
        appendList(QStringLiteral("No pages were found in these files:"), summary.withoutPages);
        message += QStringLiteral("\n\n") + kHelpHint;
    }
    return message;
}

}  // namespace folioshear
