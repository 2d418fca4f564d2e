#include "core/split.h"

#include <QDir>
#include <QFile>
#include <memory>
#include <optional>

#include "core/fault.h"
#include "core/posixfs.h"
#include "core/shell.h"
#include "core/staging.h"

namespace folioshear {
namespace {

constexpr int kMaxListedNames = 20;

// The page files of one base in the run's folder, in page order.
QStringList PageFiles(const QString& folder, const QString& base) {
    QStringList pages;
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (IsPageFileName(name, base)) pages.append(name);
    }
    return pages;
}

}  // namespace

QString OutputPathFor(const QString& folder, const QString& base, int page) {
    QString path = folder;
    if (!path.endsWith(kSeparator)) path += kSeparator;
    return path + base + u'_' + QString::number(page) + QStringLiteral(".tiff");
}

bool IsPageFileName(const QString& name, const QString& base) {
    static const QString kSuffix = QStringLiteral(".tif");
    if (!name.startsWith(base) || !name.endsWith(kSuffix)) return false;
    const QStringView letters = QStringView(name).mid(base.size()).chopped(kSuffix.size());
    if (letters.size() < 3) return false;
    for (QChar c : letters) {
        if (c < u'a' || c > u'z') return false;
    }
    return true;
}

QString DoneMessage(const SplitSummary& summary) {
    QString message = QStringLiteral("Done.");
    const auto appendList = [&message](const QString& heading, const QStringList& names) {
        const qsizetype shown = std::min<qsizetype>(names.size(), kMaxListedNames);
        message += QStringLiteral("\n\n") + heading + u'\n' + names.mid(0, shown).join(u'\n');
        if (names.size() > shown) {
            message += QStringLiteral("\n... and %1 more").arg(names.size() - shown);
        }
    };
    if (!summary.sparedInputs.isEmpty()) {
        appendList(QStringLiteral("These pages were not saved, so as not to replace listed files "
                                  "of the same name:"),
                   summary.sparedInputs);
    }
    if (!summary.unsavedPages.isEmpty()) {
        appendList(QStringLiteral("These pages could not be saved in the output folder:"),
                   summary.unsavedPages);
    }
    if (!summary.withoutPages.isEmpty()) {
        appendList(QStringLiteral("No pages were found in these files:"), summary.withoutPages);
        message += QStringLiteral("\n\n") + kHelpHint;
    }
    return message;
}

SplitRun::SplitRun(const RowSource& rows, std::function<QString()> outputFolder,
                   SplitObserver* observer)
    : rows_(rows), outputFolder_(std::move(outputFolder)), observer_(observer) {}

SplitRun::~SplitRun() = default;

void SplitRun::Abort() {
    cancel_.Cancel();
}

SplitSummary SplitRun::Run(Guard& guard) {
    SplitSummary summary;
    std::unique_ptr<RunFolder> folder;
    // Staging is numbered 112 to 126, two statements for each of four files elsewhere. Here
    // there is one tool and no libraries: 112 makes the run's private folder, 114 puts the
    // tool into it; 116 to 126 have nothing left to do.
    guard.Run(112, [&] { folder = std::make_unique<RunFolder>(); });
    if (folder) guard.Run(114, [&] { folder->StageToolFiles(); });

    const int n = rows_.RowCount();
    guard.Run(128, [&] { RememberInputs(n); });
    for (int i = 1; i <= n && !aborted(); ++i) {
        QString path;
        guard.Run(130, [&] { path = rows_.RowText(i); });
        const int pages = SplitOne(guard, folder.get(), i, path, summary);
        if (aborted()) break;
        ++summary.files;
        if (pages == 0) summary.withoutPages.append(path);
        if (observer_) observer_->FileFinished(path, pages);
        guard.Mark(200);
    }
    if (folder) guard.Run(202, [&] { folder->RemoveToolFiles(); });
    summary.aborted = aborted();
    return summary;
}

void SplitRun::RememberInputs(int rowCount) {
    Yielder yield;
    for (int i = 1; i <= rowCount && !aborted(); ++i) {
        if (const auto id = posix::FileIdOf(rows_.RowText(i))) inputs_.insert(*id);
        yield();
    }
}

bool SplitRun::IsListedInput(const QString& path) const {
    const auto id = posix::FileIdOf(path);
    return id && inputs_.count(*id) > 0;
}

int SplitRun::SplitOne(Guard& guard, RunFolder* folder, int i, const QString& path,
                       SplitSummary& summary) {
    const QString name = FileNameOfPath(path);
    guard.Run(132, [&] {
        const int m = rows_.RowCount();
        if (observer_) observer_->FileStarted(m > 0 ? double(i) / m * 100.0 : 100.0, name);
    });
    guard.Mark(136);
    YieldToEvents();
    if (aborted() || !folder) return 0;

    const QString temp = folder->path();
    const QString base = StripExtension(name);
    const QString marker = folder->MarkerPath();
    const QString copy = folder->InputFolder() + kSeparator + name;

    guard.Run(144, [&] { WriteTextToFile(QStringLiteral("Folioshear"), marker); });
    guard.Run(146, [&] {
        for (const QString& stale : PageFiles(temp, base)) {
            DeleteFileQuietly(temp + kSeparator + stale);
        }
    });
    // The tool only reads its input: a second name for the file serves where the file
    // system allows one, and saves the copy.
    guard.Run(156, [&] { LinkOrCopyQuietly(path, copy, &cancel_); });
    if (aborted()) return 0;

    // 160 to 166 build the script's text; 168 writes it.
    guard.Run(168, [&] {
        WriteTextToFile(ToolScriptText(folder->ToolPath(), copy, base, marker),
                        folder->ScriptPath());
    });
    guard.Run(170, [&] {
        int showMode = showmode::kHide;
        RunAndWait(folder->ScriptPath(), showMode, temp, &cancel_);
    });
    guard.Run(172, [&] {
        // A marker that is still there (the script could not run) is cleared for the next file.
        if (!WaitForMarker(marker)) DeleteFileQuietly(marker);
    });
    if (aborted()) return 0;
    guard.Run(176, [&] { DeleteFileQuietly(copy); });

    QStringList pages;
    guard.Run(178, [&] { pages = PageFiles(temp, base); });
    int page = 0;
    int delivered = 0;
    for (const QString& pageName : pages) {
        ++page;
        if (aborted()) return 0;
        guard.Mark(184);
        // Names beginning with "~" are left alone, as everywhere in the program; the file
        // then counts as one that gave no page, so the final message names it.
        if (pageName.startsWith(u'~')) continue;
        const QString pagePath = temp + kSeparator + pageName;
        guard.Run(186, [&] {
            // A read-only file of the page's name stays as it is, silently; any other page
            // that cannot be put in place is named at the end.
            const QString target = OutputPathFor(outputFolder_(), base, page);
            if (IsListedInput(target)) {
                // An existing output is replaced, but never a file the list names: that
                // would lose the user's own file of that name.
                summary.sparedInputs.append(target);
            } else if (!MoveFileQuietly(pagePath, target, &cancel_) && !IsReadOnly(target) &&
                       !aborted()) {
                summary.unsavedPages.append(target);
            }
        });
        guard.Run(196, [&] { DeleteFileQuietly(pagePath); });
        ++delivered;
    }
    return delivered;
}

}  // namespace folioshear
