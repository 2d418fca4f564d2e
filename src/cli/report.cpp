#include "cli/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QList>
#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "cli/names.h"
#include "core/fs/paths.h"
#include "core/tiff/pages.h"

namespace folioshear::cli {
namespace {

const QString kProgram = QStringLiteral("folioshear-cli");

// The width of the terminal on standard error, read at each drawing so that a resized
// window is followed; 80 when it does not tell.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The characters of text, each with the columns a terminal gives it (wcwidth); a quoted name
// holds no character that a terminal does not print.
struct Cell {
    QString text;
    int columns = 1;
};

QList<Cell> Cells(const QString& text) {
    QList<Cell> cells;
    for (qsizetype i = 0; i < text.size(); ++i) {
        Cell cell;
        char32_t code = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            cell.text = text.mid(i, 2);
            ++i;
        } else {
            cell.text = text.mid(i, 1);
        }
        cell.columns = std::max(::wcwidth(wchar_t(code)), 0);
        cells.append(cell);
    }
    return cells;
}

int Columns(const QList<Cell>& cells) {
    int columns = 0;
    for (const Cell& cell : cells) columns += cell.columns;
    return columns;
}

// "D of N files, P pages: NAME" within the terminal's width less one column: a line that
// wrapped could not be redrawn in place. A long name loses its middle, so its end stays
// readable; a terminal too narrow even for the counts gets them cut. Widths are terminal
// columns: a wide character takes two, a combining one none.
QString ProgressLine(int done, int files, int pages, const QString& name, int columns) {
    const QString head =
        QStringLiteral("%1 of %2 files, %3 pages: ").arg(done).arg(files).arg(pages);
    const int width = std::max(columns - 1, 1);
    const QString dots = QStringLiteral("...");
    const QList<Cell> cells = Cells(name);
    const int headWidth = int(head.size());  // digits and ASCII words
    if (headWidth + Columns(cells) <= width) return head + name;
    const int room = width - headWidth;
    if (room <= int(dots.size()) + 1) {
        // The counts cut to the width, then as much of the name as fits.
        QString line = head.left(width);
        int used = int(line.size());
        for (const Cell& cell : cells) {
            if (used + cell.columns > width) break;
            line += cell.text;
            used += cell.columns;
        }
        return line;
    }
    const int front = (room - int(dots.size())) / 2;
    const int back = room - int(dots.size()) - front;
    QString first;
    int used = 0;
    for (const Cell& cell : cells) {
        if (used + cell.columns > front) break;
        first += cell.text;
        used += cell.columns;
    }
    QString last;
    used = 0;
    for (qsizetype i = cells.size() - 1; i >= 0; --i) {
        if (used + cells[i].columns > back) break;
        last.prepend(cells[i].text);
        used += cells[i].columns;
    }
    return head + first + dots + last;
}

}  // namespace

bool Channel::Write(QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0 && error_ == 0) {
        const ssize_t written = ::write(fd_, data, size_t(left));
        if (written < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        data += written;
        left -= written;
    }
    return error_ == 0;
}

bool Channel::IsTerminal() const {
    return ::isatty(fd_) == 1;
}

void Say(Channel& err, const QString& text) {
    err.Write(EncodeArgument(QString(kProgram + QStringLiteral(": ") + Printable(text) + u'\n')));
}

void Say(Channel& err, const QString& path, const QString& reason) {
    Say(err, QuotedName(path) + QStringLiteral(": ") + reason);
}

void StderrReporter::Report(const QString& description, const QString& location, int statement) {
    Q_UNUSED(location);
    Q_UNUSED(statement);
    said_.append(description);
    Say(err_, description);
}

JsonLine& JsonLine::Add(const char* key, const QString& text) {
    return Raw(key, JsonString(text));
}

JsonLine& JsonLine::Add(const char* key, qint64 number) {
    return Raw(key, QByteArray::number(number));
}

JsonLine& JsonLine::AddOrNull(const char* key, const QString& text) {
    return Raw(key, text.isEmpty() ? QByteArray("null") : JsonString(text));
}

JsonLine& JsonLine::Add(const char* key, const QStringList& texts) {
    QByteArray array("[");
    for (const QString& text : texts) {
        if (array.size() > 1) array.append(',');
        array.append(JsonString(text));
    }
    return Raw(key, array.append(']'));
}

JsonLine& JsonLine::Raw(const char* key, const QByteArray& json) {
    bytes_.append(bytes_.isEmpty() ? "{" : ",").append(JsonString(QString::fromLatin1(key)));
    bytes_.append(':').append(json);
    return *this;
}

void ResultPrinter::FileStarted(double, const QString& fileName) {
    current_ = fileName;
    DrawProgress();
}

void ResultPrinter::FileFinished(const FileOutcome& outcome) {
    PrintRefused();
    ++next_;  // the run's file: the next input that is UTF-8
    Print(outcome, NewEntries());
}

void ResultPrinter::ClearProgress() {
    if (!drawn_) return;
    err_.Write("\r\x1b[K");
    drawn_ = false;
}

ResultPrinter::Entries ResultPrinter::NewEntries() {
    Entries entries;
    if (!summary_) return entries;
    const auto take = [](const QStringList& list, qsizetype& seen) {
        const QStringList added = list.mid(seen);
        seen = list.size();
        return added;
    };
    entries.spared = take(summary_->sparedInputs, seenSpared_);
    entries.keptReadOnly = take(summary_->keptReadOnly, seenKept_);
    entries.keptExisting = take(summary_->keptExisting, seenExisting_);
    entries.replaced = take(summary_->replacedEarlier, seenReplaced_);
    entries.tags = take(summary_->tagsNotKept, seenTags_);
    return entries;
}

// "page 3", "pages 1-4, 9, 7-5": the input pages of an output file in their order, each run
// of three or more consecutive pages (either way) as a range.
static QString PageList(const QList<int>& pages) {
    QStringList runs;
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype j = i;
        const int step = i + 1 < pages.size() ? pages[i + 1] - pages[i] : 0;
        if (step == 1 || step == -1) {
            while (j + 1 < pages.size() && pages[j + 1] - pages[j] == step) ++j;
        }
        if (j - i >= 2) {
            runs.append(QStringLiteral("%1-%2").arg(pages[i]).arg(pages[j]));
            i = j + 1;
        } else {
            runs.append(QString::number(pages[i++]));
        }
    }
    return (pages.size() == 1 ? QStringLiteral("page ") : QStringLiteral("pages ")) +
           runs.join(QStringLiteral(", "));
}

void ResultPrinter::PrintRefused() {
    while (next_ < inputs_.size() && !refusals_.value(next_).isEmpty()) {
        FileOutcome outcome;
        outcome.path = inputs_[next_];
        outcome.withoutPages = true;
        outcome.reason = refusals_[next_];
        refused_ = true;
        ++next_;
        Print(outcome, Entries());
    }
}

void ResultPrinter::Print(const FileOutcome& outcome, const Entries& entries) {
    ++done_;
    pages_ += outcome.saved;
    if (!outcome.reason.isEmpty()) ++short_;
    ClearProgress();
    if (options_.dryRun) {
        if (!outcome.withoutPages) {
            out_.Write(options_.nul ? EncodeArgument(outcome.path) + '\0'
                                    : EncodeArgument(QuotedName(outcome.path)) + '\n');
        }
        if (options_.listOutputs && !options_.nul) {
            for (const OutputFile& file : outcome.outputs) {
                out_.Write(EncodeArgument(
                    QStringLiteral("  %1: %2\n").arg(QuotedName(file.path), PageList(file.pages))));
            }
        }
    } else if (options_.json) {
        out_.Write(JsonFor(outcome, entries));
    } else if (!options_.quiet) {
        out_.Write(EncodeArgument(ResultLine(outcome)));
    }
    PrintProblems(outcome, entries);
    DrawProgress();
    if (out_.error() != 0 && onOutputFailed) onOutputFailed();
}

QString ResultPrinter::ResultLine(const FileOutcome& outcome) {
    QString line = QuotedName(outcome.path) + QStringLiteral(": ");
    if (outcome.saved < outcome.Wanted()) line += QStringLiteral("%1 of ").arg(outcome.saved);
    const int shown = std::max(outcome.saved, outcome.Wanted());
    line +=
        QString::number(shown) + (shown == 1 ? QStringLiteral(" page") : QStringLiteral(" pages"));
    if (outcome.tagsRestored > 0) {
        line += QStringLiteral(", tags restored on %1").arg(outcome.tagsRestored);
    }
    // A note, not a problem: those pages were saved.
    if (!outcome.copiedWhole.isEmpty())
        line += QStringLiteral("; ") + CopiedWholeNote(outcome.copiedWhole);
    // What the run found on the pages (separators, blank pages, pages not looked at).
    if (const QString found = FindingsNote(outcome); !found.isEmpty())
        line += QStringLiteral("; ") + found;
    return line + u'\n';
}

// A file's reason for its line, in the words JSON and the window give it (FileReasonText),
// on one line. libtiff's messages name the file ("TIFFFetchDirectory: PATH: ..."): the line
// names it once, at its head; any other mention of it is quoted as the head is. Only then is
// the text cut at a line break, so that a name holding one never cuts the reason.
static QString ReasonForLine(const QString& path, const QString& text) {
    QString reason = text;
    if (!path.isEmpty()) {
        reason.replace(path + QStringLiteral(": "), QString());
        // libtiff names a long path by its first bytes only.
        const QString cut = LibtiffNameOf(path);
        if (cut != path) reason.replace(cut + QStringLiteral(": "), QString());
        reason.replace(path, QuotedName(path));
    }
    return reason.section(u'\n', 0, 0).trimmed();
}

// "replaced pages of EARLIER[; pages K to N of EARLIER remain beside them (a mixed set)]"
// with EARLIER, one of the inputs, quoted as every name on the terminal.
QString ResultPrinter::WithEarlierQuoted(const QString& text) const {
    static const QString kHead = QStringLiteral("replaced pages of ");
    if (!text.startsWith(kHead)) return text;
    const QStringView rest = QStringView(text).mid(kHead.size());
    const QString* earlier = nullptr;
    for (const QString& input : inputs_) {
        if ((rest == input || rest.startsWith(input + QStringLiteral("; "))) &&
            (earlier == nullptr || input.size() > earlier->size())) {
            earlier = &input;
        }
    }
    if (earlier == nullptr) return text;
    QString tail = rest.mid(earlier->size()).toString();
    tail.replace(QStringLiteral(" of ") + *earlier + QStringLiteral(" remain"),
                 QStringLiteral(" of ") + QuotedName(*earlier) + QStringLiteral(" remain"));
    return kHead + QuotedName(*earlier) + tail;
}

// Each problem as "folioshear-cli: PATH: reason": the file's own first, then its pages',
// then what its pages did to an earlier file's, then its tags.
void ResultPrinter::PrintProblems(const FileOutcome& outcome, const Entries& entries) {
    const QString reason = ReasonForLine(outcome.path, outcome.reason);
    if (outcome.partial) {
        Say(err_, outcome.path,
            QStringLiteral("%1 of %2 %3 saved (%4)")
                .arg(outcome.saved)
                .arg(outcome.Wanted())
                .arg(outcome.Wanted() == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                .arg(reason));
    } else if (outcome.withoutPages || outcome.tildeName) {
        Say(err_, outcome.path, reason);
    }
    // "TARGET: the system's reason": the system's reason holds no ": ", a page's path may.
    for (const QString& line : outcome.unsaved) {
        const qsizetype split = line.lastIndexOf(QStringLiteral(": "));
        if (split < 0) {
            Say(err_, line);
        } else {
            Say(err_, line.left(split), line.mid(split + 2));
        }
    }
    for (const QString& target : entries.spared) {
        Say(err_, target, kSparedPageReason);
    }
    for (const QString& target : entries.keptReadOnly) {
        Say(err_, target, kKeptReadOnlyPageReason);
    }
    for (const QString& target : entries.keptExisting) {
        Say(err_, target, kKeptExistingPageReason);
    }
    // "PATH replaced pages of EARLIER[; pages K to N of EARLIER remain beside them ...]", one line
    // for each earlier file whose page names this file took
    const QString replacer = outcome.path + u' ';
    for (const QString& line : entries.replaced) {
        if (line.startsWith(replacer)) {
            Say(err_, outcome.path, WithEarlierQuoted(line.mid(replacer.size())));
        } else {
            Say(err_, line);
        }
    }
    // "NAME: tag, tag (on N of its pages)", NAME the file's name without its folder
    const QString name = FileNameOfPath(outcome.path) + QStringLiteral(": ");
    for (const QString& line : entries.tags) {
        Say(err_, outcome.path,
            QStringLiteral("tags not kept: ") +
                (line.startsWith(name) ? line.mid(name.size()) : line));
    }
}

QByteArray ResultPrinter::JsonFor(const FileOutcome& outcome, const Entries& entries) {
    QByteArray notSaved("[");
    for (const QString& line : outcome.unsaved) {
        // "TARGET: reason": the system's reason holds no ": ", a page's path may.
        const qsizetype split = line.lastIndexOf(QStringLiteral(": "));
        if (notSaved.size() > 1) notSaved.append(',');
        notSaved.append(JsonLine()
                            .Add("page", line.left(split))
                            .Add("reason", line.mid(split + 2))
                            .Line()
                            .chopped(1));
    }
    notSaved.append(']');
    QByteArray copiedWhole("[");
    for (const CopiedPages& group : outcome.copiedWhole) {
        QByteArray pages("[");
        for (int page : group.pages) {
            if (pages.size() > 1) pages.append(',');
            pages.append(QByteArray::number(page));
        }
        if (copiedWhole.size() > 1) copiedWhole.append(',');
        copiedWhole.append(JsonLine()
                               .Raw("pages", pages.append(']'))
                               .Add("reason", group.reason)
                               .Line()
                               .chopped(1));
    }
    copiedWhole.append(']');
    // Every page not in the output folder, by its number, with its own reason.
    QByteArray missing("[");
    for (const MissingPages& group : outcome.missing) {
        QByteArray pages("[");
        for (int page : group.pages) {
            if (pages.size() > 1) pages.append(',');
            pages.append(QByteArray::number(page));
        }
        if (missing.size() > 1) missing.append(',');
        missing.append(JsonLine()
                           .Raw("pages", pages.append(']'))
                           .Add("reason", FileReasonText(outcome.path, group.reason))
                           .Raw("damaged", group.damaged ? "true" : "false")
                           .Line()
                           .chopped(1));
    }
    missing.append(']');
    // Every tag not kept, one object each: its directory, number, name and reason; a note
    // that is no tag has no number and no name, and says it is a note.
    QByteArray tags("[");
    for (const tiff::TagNotKept& tag : outcome.tags) {
        if (tags.size() > 1) tags.append(',');
        JsonLine object;
        object.Add("directory", tiff::DirKindKey(tag.directory));
        if (!tag.note) {
            object.Add("number", qint64(tag.tag))
                .Add("name", tiff::TagName(tag.directory, tag.tag));
        } else {
            object.Raw("number", "null").Raw("name", "null");
        }
        object.AddOrNull("reason", tag.reason).Raw("note", tag.note ? "true" : "false");
        tags.append(object.Line().chopped(1));
    }
    tags.append(']');
    // Every file written, with the input pages it holds in order.
    QByteArray outputs("[");
    for (const OutputFile& file : outcome.outputs) {
        QByteArray pages("[");
        for (int page : file.pages) {
            if (pages.size() > 1) pages.append(',');
            pages.append(QByteArray::number(page));
        }
        if (outputs.size() > 1) outputs.append(',');
        outputs.append(
            JsonLine().Add("path", file.path).Raw("pages", pages.append(']')).Line().chopped(1));
    }
    outputs.append(']');
    JsonLine line;
    line.Add("type", QStringLiteral("file"))
        .Add("input", outcome.path)
        .Add("pages", outcome.holds)
        .Add("page_files", outcome.pageFiles)
        .Add("held_back", outcome.heldBack)
        .Raw("not_saved", notSaved)
        .Add("kept_read_only", entries.keptReadOnly)
        .Add("not_replaced", entries.keptExisting)
        .AddOrNull("reason", FileReasonText(outcome.path, outcome.reason))
        .Add("tags_restored", outcome.tagsRestored)
        .Raw("tags_not_kept", tags)
        .AddOrNull("replaced_pages_of", outcome.replacedPagesOf)
        .Raw("copied_whole", copiedWhole)
        .Raw("missing_pages", missing)
        .Raw("outputs", outputs);
    if (outcome.looked) {
        // Each separator page with its code (null for a blank one), the blank pages listed or
        // set aside, and the pages not looked at with the reason.
        QByteArray separators("[");
        for (const plan::SeparatorFound& found : outcome.separators) {
            if (separators.size() > 1) separators.append(',');
            JsonLine object;
            object.Add("page", qint64(found.page));
            if (found.barcode)
                object.Add("text", found.text);
            else
                object.Raw("text", "null");
            separators.append(object.Line().chopped(1));
        }
        separators.append(']');
        QByteArray blank("[");
        for (int page : outcome.blankPages) {
            if (blank.size() > 1) blank.append(',');
            blank.append(QByteArray::number(page));
        }
        blank.append(']');
        QByteArray notChecked("[");
        for (const auto& [page, reason] : outcome.notChecked) {
            if (notChecked.size() > 1) notChecked.append(',');
            notChecked.append(
                JsonLine().Add("page", qint64(page)).Add("reason", reason).Line().chopped(1));
        }
        notChecked.append(']');
        line.Raw("separators", separators)
            .Raw("blank_pages", blank)
            .Raw("blank_pages_set_aside", outcome.blankSetAside ? "true" : "false")
            .Raw("not_checked", notChecked)
            .Add("documents", outcome.documents);
    }
    return line.Line();
}

void ResultPrinter::DrawProgress() {
    if (!options_.progress) return;
    err_.Write(QByteArray("\r\x1b[K") +
               EncodeArgument(ProgressLine(done_, int(inputs_.size()), pages_, QuotedName(current_),
                                           TerminalColumns())));
    drawn_ = true;
}

}  // namespace folioshear::cli
