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
}  // namespace settingkey

// The per-user store: organisation "Quorvane", group "Folioshear", INI format.
QString ReadSetting(const QString& key, const QString& defaultValue);
// Throws Fault when the store refuses the write; the stored value then stays as it was.
void WriteSetting(const QString& key, const QString& value);

}  // namespace folioshear
