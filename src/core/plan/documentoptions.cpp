/*
 * Checks, describes and previews the options that govern how each input document is split.
 * CheckDocumentOptions validates the page selection, pages per file, barcode settings, blank-page
 * thresholds and name pattern in that order, and returns the first error text or an empty string
 * when all pass. ParseBarcodeFormats turns a comma list into canonical format names for that
 * check. DescribeDocumentOptions builds a comma-joined summary that is empty for the defaults.
 * ExampleOutputName previews the first output name through an OutputPlan.
 */
#include "core/plan/documentoptions.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "core/fs/paths.h"
#include "core/plan/outputnames.h"
#include "core/plan/outputplan.h"
#include "core/plan/pageselection.h"

namespace folioshear::plan {

// Default means no page selection, one page per file, no name pattern and nothing that reads page
// content; DescribeDocumentOptions returns an empty string in exactly this case.
bool DocumentOptions::isDefault() const {
    return pages.isEmpty() && pagesPerFile == 1 && namePattern.isEmpty() && !looksAtPages();
}

// True when the split depends on page content: splitting at barcodes or blank pages, or treating
// blank pages other than by keeping them. CheckDocumentOptions checks the blank thresholds only
// then.
bool DocumentOptions::looksAtPages() const {
    return splitAt != SplitAt::Page || blankPages != BlankPages::Keep;
}

// Each word is trimmed, lowercased and stripped of spaces, hyphens and underscores, so "QR-Code"
// and "qr_code" both become "qrcode" and map to "QRCode". One unknown word fails the whole list.
// An empty word, as from an empty list or a trailing comma, is unknown too.
std::optional<std::vector<QString>> ParseBarcodeFormats(const QString& list, QString* error) {
    std::vector<QString> formats;
    for (const QString& word : list.split(u',')) {
        const QString name = word.trimmed().toLower().remove(u' ').remove(u'-').remove(u'_');
        const QString known = name == u"code39"                    ? QStringLiteral("Code39")
                              : name == u"code128"                 ? QStringLiteral("Code128")
                              : name == u"qr" || name == u"qrcode" ? QStringLiteral("QRCode")
                              : name == u"datamatrix"              ? QStringLiteral("DataMatrix")
                              : name == u"code93"                  ? QStringLiteral("Code93")
                              : name == u"codabar"                 ? QStringLiteral("Codabar")
                              : name == u"itf"                     ? QStringLiteral("ITF")
                              : name == u"ean13"                   ? QStringLiteral("EAN13")
                              : name == u"ean8"                    ? QStringLiteral("EAN8")
                              : name == u"upca"                    ? QStringLiteral("UPCA")
                              : name == u"pdf417"                  ? QStringLiteral("PDF417")
                              : name == u"aztec"                   ? QStringLiteral("Aztec")
                                                                   : QString();
        if (known.isEmpty()) {
            // The error text is written only on failure and only when a place for it is given.
            if (error) {
                *error = QStringLiteral(
                             "invalid barcode formats '%1': unknown format '%2' (known: code39, "
                             "code128, qr, datamatrix, code93, codabar, itf, ean13, ean8, upca, "
                             "pdf417, aztec)")
                             .arg(list, word.trimmed());
            }
            return std::nullopt;
        }
        // A repeated format is kept once, in first-seen order: "qr,QRCode,ean8" gives QRCode,
        // EAN8.
        if (std::find(formats.begin(), formats.end(), known) == formats.end())
            formats.push_back(known);
    }
    return formats;
}

// Returns the message of the first failed check, so the order of the checks decides which error a
// user sees; an empty result means the options are usable.
QString CheckDocumentOptions(const DocumentOptions& options) {
    QString error;
    const std::optional<PageSelection> selection = ParsePageSelection(options.pages, &error);
    if (!selection) return error;
    // Zero stands for all pages in one file, so only negative values are refused.
    if (options.pagesPerFile < 0) {
        return QStringLiteral("invalid pages per file '%1': a number of 1 or more, or all")
            .arg(options.pagesPerFile);
    }
    // Barcode and blank splits set document boundaries themselves, so they require the default of
    // one page per file.
    if (options.splitAt != SplitAt::Page && options.pagesPerFile != 1) {
        return QStringLiteral("documents at %1 do not go with pages per file")
            .arg(options.splitAt == SplitAt::Barcode ? QStringLiteral("barcode separators")
                                                     : QStringLiteral("blank pages"));
    }
    if (options.splitAt == SplitAt::Barcode && options.barcodeText.trimmed().isEmpty() &&
        options.barcodeRegex.isEmpty()) {
        return QStringLiteral("invalid barcode text '': it is empty");
    }
    {
        // The regex and the format list are checked even when the split is not at barcodes, so a
        // bad value is reported whatever split is chosen.
        if (!options.barcodeRegex.isEmpty()) {
            const QRegularExpression regex(options.barcodeRegex);
            if (!regex.isValid()) {
                return QStringLiteral("invalid barcode pattern '%1': %2")
                    .arg(options.barcodeRegex, regex.errorString());
            }
        }
        if (!options.barcodeFormats.isEmpty() &&
            !ParseBarcodeFormats(options.barcodeFormats, &error)) {
            return error;
        }
    }
    if (options.looksAtPages()) {
        if (!(options.blankMarginMm >= 0 && options.blankMarginMm <= 1000)) {
            return QStringLiteral("invalid blank margin '%1': 0 to 1000 mm")
                .arg(options.blankMarginMm);
        }
        if (options.blankWhite < 1 || options.blankWhite > 255) {
            return QStringLiteral("invalid blank white '%1': 1 to 255").arg(options.blankWhite);
        }
        if (!(options.blankInkPercent >= 0 && options.blankInkPercent <= 100)) {
            return QStringLiteral("invalid blank ink '%1': 0 to 100 percent")
                .arg(options.blankInkPercent);
        }
    }
    // Without a name pattern, nothing further needs checking.
    if (options.namePattern.isEmpty()) return QString();
    const std::optional<NamePattern> pattern = ParseNamePattern(options.namePattern, &error);
    if (!pattern) return error;
    // One output per input needs no field that tells outputs apart.
    const std::optional<qint64> most = selection->boundedSize();
    // Example: with a selection whose bounded size is 3 and 5 pages per file, there is one output,
    // so any pattern is accepted; with 2 pages per file there are two outputs, and the pattern
    // must tell them apart. An unbounded selection gives one output only when pages per file is 0.
    const bool oneOutput =
        options.splitAt == SplitAt::Page &&
        (options.pagesPerFile == 0 || (most && *most <= qint64(options.pagesPerFile)));
    if (!oneOutput && !pattern->tellsOutputsApart()) {
        return QStringLiteral(
                   "invalid name pattern '%1': it cannot give every output file its own name "
                   "(use {page}, {first}, {last} or {n})")
            .arg(options.namePattern);
    }
    return QString();
}

QString ExampleOutputName(const DocumentOptions& options, const QString& inputPath, int pageCount) {
    // Returns an empty string when no plan can be made or the file yields no outputs. The page
    // count is raised to at least 1, so even an empty document previews a name.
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
    if (options.splitAt == SplitAt::Barcode) {
        words.append(
            options.barcodeRegex.isEmpty()
                ? QStringLiteral("documents at barcode %1").arg(options.barcodeText.trimmed())
                : QStringLiteral("documents at barcodes matching %1").arg(options.barcodeRegex));
    } else if (options.splitAt == SplitAt::Blank) {
        words.append(QStringLiteral("documents at blank pages"));
    }
    // The separator placement and duplex only matter for barcode or blank splits, so they are
    // described only then.
    if (options.splitAt != SplitAt::Page) {
        if (options.separator == SeparatorPage::First)
            words.append(QStringLiteral("separator opens its document"));
        else if (options.separator == SeparatorPage::Last)
            words.append(QStringLiteral("separator closes its document"));
        if (options.duplex) words.append(QStringLiteral("sheets scanned on both sides"));
    }
    if (options.blankPages == BlankPages::List) words.append(QStringLiteral("blank pages listed"));
    if (options.blankPages == BlankPages::SetAside)
        words.append(QStringLiteral("blank pages set aside"));
    if (!options.namePattern.isEmpty())
        words.append(QStringLiteral("names ") + options.namePattern);
    return words.join(QStringLiteral(", "));
}

}  // namespace folioshear::plan
