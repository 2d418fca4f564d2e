#pragma once

#include <QString>

namespace folioshear {

// The keys of the per-user store, each named once here.
namespace settingkey {
// The output folder field.
inline const QString kText1 = QStringLiteral("Text1");
// The folder command's last extension and folder.
inline const QString kExtension = QStringLiteral("Extension");
inline const QString kLastFolder = QStringLiteral("LastFolder");
// The output folder picker's last folder.
inline const QString kLastFolderDot = QStringLiteral("LastFolderDot");
// The scrambled record of the sample files present at first start.
inline const QString kSnapshot = QStringLiteral("Snapshot");
// The word the sample record is scrambled with (not the record itself).
inline const QString kScrambleWord = QStringLiteral("SnapshotKey");
// The split options: the pages chosen (empty: every page), the pages a file ("all", or a
// number; empty: one), and the name pattern (empty: the usual names).
inline const QString kSplitPages = QStringLiteral("SplitPages");
inline const QString kSplitPagesPerFile = QStringLiteral("SplitPagesPerFile");
inline const QString kSplitNamePattern = QStringLiteral("SplitNamePattern");
// Where a document starts ("page", "barcode" or "blank"), the separator's text and the
// pattern its text may match instead, what becomes of separator pages ("drop", "first",
// "last"), sheets scanned on both sides ("true" or "false"), what makes a page blank (the
// margin in mm, the luminance from which a pixel is white, the share of ink in per cent) and
// what becomes of blank pages ("keep", "list", "set-aside"). Absent: the defaults.
inline const QString kSplitAt = QStringLiteral("SplitAt");
inline const QString kSplitBarcodeText = QStringLiteral("SplitBarcodeText");
inline const QString kSplitBarcodeRegex = QStringLiteral("SplitBarcodeRegex");
inline const QString kSplitSeparatorPages = QStringLiteral("SplitSeparatorPages");
inline const QString kSplitDuplex = QStringLiteral("SplitDuplex");
inline const QString kSplitBlankMargin = QStringLiteral("SplitBlankMargin");
inline const QString kSplitBlankWhite = QStringLiteral("SplitBlankWhite");
inline const QString kSplitBlankInk = QStringLiteral("SplitBlankInk");
inline const QString kSplitBlankPages = QStringLiteral("SplitBlankPages");
// The barcode formats a separator's code is looked for in, the command line's words joined by
// commas ("code39,qr"); absent or empty: Code 39, Code 128, QR and Data Matrix.
inline const QString kSplitBarcodeFormats = QStringLiteral("SplitBarcodeFormats");
}  // namespace settingkey

// The per-user store: organisation "Quorvane", group "Folioshear", INI format.
QString ReadSetting(const QString& key, const QString& defaultValue);
// Throws Fault when the store refuses the write; the stored value then stays as it was.
void WriteSetting(const QString& key, const QString& value);

}  // namespace folioshear
