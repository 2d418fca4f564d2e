#include "core/run/runreport.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/fs/paths.h"
#include "core/run/splittool.h"
#include "core/tiff/pages.h"

namespace folioshear {
void NotePagePlacement(PlaceOutcome placed, int page, const QString& target, const QString& why,
                       bool listUnsaved, FileOutcome& outcome, FileFacts& facts,
                       SplitSummary& summary) {
    switch (placed) {
        case PlaceOutcome::Placed:
            ++outcome.saved;
            outcome.pageFiles.append(target);
            outcome.outputs.append(OutputFile{target, {page}});
            break;
        case PlaceOutcome::KeptReadOnly:
            // A read-only file of the page's name stays as it is; the window's final box and
            // the command line name it.
            ++facts.keptReadOnly;
            summary.keptReadOnly.append(target);
            AddMissingPage(outcome.missing, page, kKeptReadOnlyPageReason, false);
            if (facts.firstHeldBack.isEmpty()) {
                facts.firstHeldBack = QStringLiteral(
                                          "page %1 not written, a read-only file of "
                                          "that name is kept")
                                          .arg(page);
            }
            break;
        case PlaceOutcome::Spared:
            // An existing output is replaced, but never a file the list names: that would
            // lose the user's own file of that name.
            summary.sparedInputs.append(target);
            AddMissingPage(outcome.missing, page, kSparedPageReason, false);
            ++outcome.heldBack;
            if (facts.firstHeldBack.isEmpty()) {
                facts.firstHeldBack =
                    QStringLiteral("page %1 would have replaced a listed file").arg(page);
            }
            break;
        case PlaceOutcome::KeptExisting:
            // Nothing may be replaced: the file of that name stays, and the page is named (among
            // the pages not replaced, not those held back).
            summary.keptExisting.append(target);
            AddMissingPage(outcome.missing, page, kKeptExistingPageReason, false);
            if (facts.firstHeldBack.isEmpty()) {
                facts.firstHeldBack =
                    QStringLiteral("page %1 not written, a file of that name exists").arg(page);
            }
            break;
        case PlaceOutcome::Failed:
            if (listUnsaved) {
                summary.unsavedPages.append(QStringLiteral("%1 (%2)").arg(target, why));
                outcome.unsaved.append(QStringLiteral("%1: %2").arg(target, why));
            }
            AddMissingPage(outcome.missing, page, why, false);
            if (facts.firstUnsaved.isEmpty()) facts.firstUnsaved = why;
            ++facts.unsaved;
            break;
    }
}

void NoteVerdict(FileVerdict verdict, const QString& reason, FileOutcome& outcome,
                 SplitSummary& summary) {
    switch (verdict) {
        case FileVerdict::TildeName:
            // Its pages were found and, as for every "~" name, deliberately not saved.
            outcome.tildeName = true;
            outcome.withoutPages = true;
            outcome.reason = reason;
            summary.tildeNames.append(outcome.path);
            break;
        case FileVerdict::WithoutPages:
            outcome.withoutPages = true;
            outcome.reason = reason;
            summary.withoutPages.append(
                QStringLiteral("%1 (%2)").arg(outcome.path, FileReasonText(outcome.path, reason)));
            break;
        case FileVerdict::InPart:
            outcome.reason = reason;
            outcome.partial = true;
            summary.splitInPart.append(SplitInPartLine(outcome));
            break;
        case FileVerdict::Whole:
            break;
    }
}

QString DamagedPageReason(int page, const QString& problem) {
    return QStringLiteral("page %1 is damaged: %2").arg(page).arg(problem);
}

QString NotCopiedReason(const QString& error) {
    return QStringLiteral("the program could not copy it: %1").arg(error);
}

Judgement JudgeFile(const FileFacts& f) {
    if (f.tildeName) return {FileVerdict::TildeName, kTildeReason};
    if (f.saved == 0 && f.holds == 0 && f.keptReadOnly == 0 && !f.onlySeparators)
        return {FileVerdict::WithoutPages, {}};
    QString reason;
    if (f.inputChanged && (f.countIncomplete || f.saved + f.keptReadOnly < f.holds)) {
        // Whatever else was met was met in a file that is no longer the one given (a file
        // caught half rewritten at its turn cannot even be counted whole).
        reason = kChangedReason;
    } else if (f.countIncomplete) {
        // How many pages the file holds is unknown: it is never taken for complete.
        reason = f.countError;
    } else if (!f.damagedPage.isEmpty() && f.saved + f.keptReadOnly < f.holds) {
        // Known from the input alone: the same words whatever the tool made of the page.
        reason = f.damagedPage;
    } else if (!f.toolError.isEmpty() &&
               !(f.copiedWhole > 0 && f.saved + f.keptReadOnly >= f.holds) && !f.restCopiedWhole &&
               (f.toolStatus != 0 || f.saved + f.keptReadOnly < f.holds)) {
        // The tool's error is no shortfall when the program copied the pages it could not
        // cut and every page is saved.
        reason = f.toolError;
    } else if (!f.firstHeldBack.isEmpty()) {
        reason = f.firstHeldBack;
    } else if (f.saved + f.keptReadOnly < f.holds) {
        // The pages past the tool's last name are the program's own copies: the name limit
        // is the reason only when nothing else is known.
        reason =
            f.unsaved > 0
                ? QStringLiteral("the output folder could not take them: %1").arg(f.firstUnsaved)
            : !f.countError.isEmpty() ? f.countError
            : f.holds > kMaxToolPages
                ? QStringLiteral("the file has %1 pages; one name gives at most %2")
                      .arg(f.holds)
                      .arg(kMaxToolPages)
                : QStringLiteral("the splitting tool gave fewer pages");
    } else if (!f.lacking.isEmpty()) {
        reason = f.lacking;
    }
    return {reason.isEmpty() ? FileVerdict::Whole : FileVerdict::InPart, reason};
}

namespace {

// "3", "3 and 5", "3 to 6, 8 and 9": pages in ascending order, runs of at least shortestRange
// pages as ranges.
QString PageRuns(const QList<int>& pages, qsizetype shortestRange) {
    QStringList runs;
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
        if (j - i + 1 >= shortestRange) {
            runs.append(QStringLiteral("%1 to %2").arg(pages[i]).arg(pages[j]));
            i = j + 1;
        } else {
            runs.append(QString::number(pages[i++]));
        }
    }
    if (runs.isEmpty()) return {};
    const QString last = runs.takeLast();
    return runs.isEmpty() ? last : runs.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

namespace {

// The file whose page holds page's name, or none.
const QString* OwnerOf(const std::map<int, PageOwnerRun>& owners, int page) {
    auto run = owners.upper_bound(page);
    if (run == owners.begin()) return nullptr;
    --run;
    return page <= run->second.last ? &run->second.owner : nullptr;
}

// Pages first to last now hold owner's names: the runs they cover are cut back, and a run of
// the same owner right beside them joins theirs.
void TakeRun(std::map<int, PageOwnerRun>& owners, int first, int last, const QString& owner) {
    // A run that begins before first and reaches into the new one is cut at first - 1; a run
    // that reaches past last keeps its pages past last.
    auto at = owners.upper_bound(first);
    if (at != owners.begin()) {
        auto before = std::prev(at);
        if (before->second.last >= first) {
            const PageOwnerRun whole = before->second;
            before->second.last = first - 1;
            if (whole.last > last) owners[last + 1] = PageOwnerRun{whole.last, whole.owner};
        }
    }
    at = owners.lower_bound(first);
    while (at != owners.end() && at->first <= last) {
        if (at->second.last > last) {
            const PageOwnerRun rest{at->second.last, at->second.owner};
            at = owners.erase(at);
            owners[last + 1] = rest;
            break;
        }
        at = owners.erase(at);
    }
    auto run = owners.emplace(first, PageOwnerRun{last, owner}).first;
    // Joined with the same owner's runs right beside it.
    if (run != owners.begin()) {
        auto before = std::prev(run);
        if (before->second.owner == owner && before->second.last + 1 == first) {
            before->second.last = last;
            owners.erase(run);
            run = before;
        }
    }
    auto after = std::next(run);
    if (after != owners.end() && after->second.owner == owner &&
        run->second.last < std::numeric_limits<int>::max() &&
        after->first == run->second.last + 1) {
        run->second.last = after->second.last;
        owners.erase(after);
    }
}

}  // namespace

void RunReport::NoteSameBase(FileOutcome& outcome, const QString& outputFolder,
                             const QString& base) {
    if (outcome.pageFiles.isEmpty() || outputFolder.isEmpty()) return;
    auto& owners = delivered_[std::make_pair(NormalizePath(outputFolder + kSeparator), base)];
    // The page numbers this file's pages now hold, read off the names they landed under.
    const QString prefix = base + u'_';
    QList<int> landed;
    for (const QString& path : std::as_const(outcome.pageFiles)) {
        const QString name = path.mid(path.lastIndexOf(kSeparator) + 1);
        if (!name.startsWith(prefix) || !name.endsWith(QStringLiteral(".tiff"))) continue;
        bool ok = false;
        const int page = name.mid(prefix.size(), name.size() - prefix.size() - 5).toInt(&ok);
        if (ok) landed.append(page);
    }
    std::sort(landed.begin(), landed.end());
    // Each earlier file whose page names these took, in the order they came; a name that
    // this file left alone (kept, not saved, fewer pages) is no replacement.
    QStringList earlierFiles;
    for (const int page : std::as_const(landed)) {
        const QString* owner = OwnerOf(owners, page);
        if (owner && *owner != outcome.path && !earlierFiles.contains(*owner))
            earlierFiles.append(*owner);
    }
    for (const QString& earlierPath : std::as_const(earlierFiles)) {
        if (outcome.replacedPagesOf.isEmpty()) outcome.replacedPagesOf = earlierPath;
        QString line = QStringLiteral("%1 replaced pages of %2").arg(outcome.path, earlierPath);
        QList<int> remaining;
        for (const auto& [first, run] : owners) {
            if (run.owner != earlierPath) continue;
            for (int page = first; page <= run.last; ++page) {
                if (!std::binary_search(landed.begin(), landed.end(), page)) remaining.append(page);
                if (page == run.last) break;  // never past the largest page number
            }
        }
        if (!remaining.isEmpty()) {
            line += QStringLiteral("; %1 of %2 %3 beside them (a mixed set)")
                        .arg((remaining.size() == 1 ? QStringLiteral("page ")
                                                    : QStringLiteral("pages ")) +
                                 PageRuns(remaining, 2),
                             earlierPath,
                             remaining.size() == 1 ? QStringLiteral("remains")
                                                   : QStringLiteral("remain"));
        }
        summary_.replacedEarlier.append(line);
    }
    // In runs of consecutive pages (landed is sorted; a page named twice counts once).
    for (qsizetype i = 0; i < landed.size();) {
        qsizetype j = i;
        while (j + 1 < landed.size() && landed[j + 1] - landed[j] <= 1) ++j;
        TakeRun(owners, landed[i], landed[j], outcome.path);
        i = j + 1;
    }
}

void RunReport::NoteSameNames(FileOutcome& outcome) {
    QStringList paths;
    for (const OutputFile& file : std::as_const(outcome.outputs))
        paths.append(NormalizePath(file.path));
    // Each earlier file whose outputs' names these took, in the order they came.
    QStringList earlierFiles;
    for (const QString& path : std::as_const(paths)) {
        const auto owner = deliveredPaths_.find(path);
        if (owner != deliveredPaths_.end() && owner->second != outcome.path &&
            !earlierFiles.contains(owner->second)) {
            earlierFiles.append(owner->second);
        }
    }
    for (const QString& path : std::as_const(paths)) deliveredPaths_[path] = outcome.path;
    for (const QString& earlierPath : std::as_const(earlierFiles)) {
        if (outcome.replacedPagesOf.isEmpty()) outcome.replacedPagesOf = earlierPath;
        QString line = QStringLiteral("%1 replaced pages of %2").arg(outcome.path, earlierPath);
        qsizetype remaining = 0;
        for (const auto& [path, owner] : deliveredPaths_) remaining += owner == earlierPath;
        if (remaining > 0) {
            line += QStringLiteral("; %1 of %2 %3 beside them (a mixed set)")
                        .arg(remaining == 1 ? QStringLiteral("1 file")
                                            : QStringLiteral("%1 files").arg(remaining),
                             earlierPath,
                             remaining == 1 ? QStringLiteral("remains") : QStringLiteral("remain"));
        }
        summary_.replacedEarlier.append(line);
    }
}

QString ReasonLine(const QString& text) {
    return text.section(u'\n', 0, 0).trimmed();
}

QString FileReasonText(const QString& path, const QString& text) {
    QString reason = text;
    if (!path.isEmpty()) {
        reason.replace(path + QStringLiteral(": "), QString());
        const QString cut = LibtiffNameOf(path);
        if (cut != path) reason.replace(cut + QStringLiteral(": "), QString());
    }
    return ReasonLine(reason);
}

QString SplitInPartLine(const FileOutcome& outcome) {
    QString line = QStringLiteral("%1: %2 of %3 pages saved")
                       .arg(outcome.path)
                       .arg(outcome.saved)
                       .arg(outcome.Wanted());
    if (!outcome.reason.isEmpty())
        line += QStringLiteral(" (%1)").arg(FileReasonText(outcome.path, outcome.reason));
    return line;
}

QString MissingPagesText(const QList<MissingPages>& missing) {
    QStringList clauses;
    for (const MissingPages& group : missing) {
        if (group.pages.isEmpty()) continue;
        const bool one = group.pages.size() == 1;
        const QString pages =
            (one ? QStringLiteral("page ") : QStringLiteral("pages ")) + PageRuns(group.pages, 3);
        clauses.append(
            group.damaged
                ? QStringLiteral("%1 %2 damaged: %3")
                      .arg(pages, one ? QStringLiteral("is") : QStringLiteral("are"), group.reason)
                : QStringLiteral("%1: %2").arg(pages, group.reason));
    }
    return clauses.join(QStringLiteral("; "));
}

void AddMissingPage(QList<MissingPages>& missing, int page, const QString& reason, bool damaged) {
    auto group = std::find_if(missing.begin(), missing.end(), [&](const MissingPages& g) {
        return g.reason == reason && g.damaged == damaged;
    });
    if (group == missing.end()) {
        missing.append(MissingPages{{}, reason, damaged});
        group = missing.end() - 1;
    }
    // Each page is named by one caller, in page order: no look through the group (a file may
    // hold tens of thousands of pages).
    group->pages.append(page);
}

void CompleteMissingPages(QList<MissingPages>& missing, const QList<int>& saved, int holds,
                          const QString& reason, bool damaged) {
    QList<bool> named(qsizetype(std::max(holds, 0)) + 1, false);
    const auto mark = [&named](int page) {
        if (page >= 1 && page < named.size()) named[page] = true;
    };
    for (const int page : saved) mark(page);
    for (const MissingPages& group : std::as_const(missing)) {
        for (const int page : group.pages) mark(page);
    }
    for (int page = 1; page <= holds; ++page) {
        if (!named[page]) AddMissingPage(missing, page, reason, damaged);
    }
    for (MissingPages& group : missing) std::sort(group.pages.begin(), group.pages.end());
    missing.removeIf([](const MissingPages& group) { return group.pages.isEmpty(); });
    std::stable_sort(missing.begin(), missing.end(),
                     [](const MissingPages& a, const MissingPages& b) {
                         return a.pages.front() < b.pages.front();
                     });
}

QString FindingsNote(const FileOutcome& outcome) {
    if (!outcome.looked) return QString();
    const auto pages = [](const QList<int>& list) {
        return QStringLiteral("%1 %2").arg(
            list.size() == 1 ? QStringLiteral("page") : QStringLiteral("pages"), PageRuns(list, 3));
    };
    QStringList clauses;
    if (!outcome.separators.empty()) {
        QStringList each;
        for (const plan::SeparatorFound& found : outcome.separators) {
            each.append(found.barcode ? QStringLiteral("%1 (%2)").arg(found.page).arg(found.text)
                                      : QStringLiteral("%1 (blank)").arg(found.page));
        }
        clauses.append(QStringLiteral("%1 on %2 %3")
                           .arg(outcome.separators.size() == 1 ? QStringLiteral("separator")
                                                               : QStringLiteral("separators"),
                                outcome.separators.size() == 1 ? QStringLiteral("page")
                                                               : QStringLiteral("pages"),
                                each.join(QStringLiteral(", "))));
    }
    if (!outcome.blankPages.empty()) {
        QList<int> blank(outcome.blankPages.begin(), outcome.blankPages.end());
        std::sort(blank.begin(), blank.end());
        clauses.append(QStringLiteral("blank %1%2")
                           .arg(pages(blank), outcome.blankSetAside
                                                  ? QStringLiteral(" set aside in blank")
                                                  : QString()));
    }
    for (const auto& [page, reason] : outcome.notChecked)
        clauses.append(QStringLiteral("page %1 not looked at: %2").arg(page).arg(reason));
    if (outcome.documents == 0 && !outcome.separators.empty() && outcome.saved == 0)
        clauses.append(QStringLiteral("no document: every page is a separator"));
    else if (outcome.separators.empty() && outcome.documents == 1)
        clauses.append(QStringLiteral("one document, no separator found"));
    else if (outcome.documents > 0)
        clauses.append(QStringLiteral("%1 %2")
                           .arg(outcome.documents)
                           .arg(outcome.documents == 1 ? QStringLiteral("document")
                                                       : QStringLiteral("documents")));
    return clauses.join(QStringLiteral("; "));
}

QString CopiedWholeNote(const QList<CopiedPages>& copied) {
    QStringList clauses;
    for (const CopiedPages& group : copied) {
        if (group.pages.isEmpty()) continue;
        // Runs of three pages or more as ranges: "1 to 3, 5 and 7".
        const QString list = PageRuns(group.pages, 3);
        const bool one = group.pages.size() == 1;
        clauses.append(
            QStringLiteral("%1 %2 copied whole by the program: %3")
                .arg(one ? QStringLiteral("page") : QStringLiteral("pages"), list, group.reason));
    }
    return clauses.join(QStringLiteral("; "));
}

QString DoneMessage(const SplitSummary& summary) {
    QString message = QStringLiteral("Done.");
    const auto appendList = [&message](const QString& heading, const QStringList& names) {
        if (names.isEmpty()) return;
        // Every name: the final box scrolls, and its text can be copied.
        message += QStringLiteral("\n\n") + heading + u'\n' + names.join(u'\n');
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
    // Notes, not shortfalls: every page named here was saved.
    appendList(QStringLiteral("The program copied these pages whole itself, since the splitting "
                              "tool could not cut them:"),
               summary.copiedWhole);
    return message;
}

}  // namespace folioshear
