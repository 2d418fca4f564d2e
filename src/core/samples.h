#pragma once

#include <QString>
#include <QStringList>

namespace folioshear {

// The default key word of the sample record; a setting may replace it.
inline const QString kDefaultSnapshotKey = QStringLiteral("tessarin");

// Scrambles the bytes of the text's UTF-8 form with the key word: each byte code c (1 to 255)
// becomes c + k, less 255 above 255, one character per byte. Any length.
QString ScrambleText(const QString& text, const QString& keyWord);
// The inverse: every path comes back unchanged.
QString UnscrambleText(const QString& text, const QString& keyWord);

// The key word: the setting SnapshotKey, "tessarin" when absent.
QString SnapshotKeyWord();

QString SampleFolder(const QString& appFolder);
// The full paths of the files the sample folder holds now, joined by "|".
QString SampleRecord(const QString& appFolder);
// Writes the scrambled record to the setting Snapshot. Throws Fault when the store refuses.
void RecordSampleFiles(const QString& appFolder);
// The recorded paths, split at every "|" (empty entries kept; none for an empty record).
QStringList RecordedSampleFiles();
// The recorded paths as this installation reads them: a record of its own sample folder is
// split only where a "|" is followed by that folder's path and "/", so a "|" inside a sample
// file's name stays in the name (a name holds no "/"). Any other record is split at every "|".
QStringList RecordedSampleFiles(const QString& appFolder);
// Whether the stored record was taken by another installation of the program (a build
// folder, an older place): it is not a record of this installation's sample folder, each
// entry that folder's path, "/" and a name, whatever characters the names hold. Such a record
// is taken again at start-up, as on a first start; a record of this installation is never
// changed.
bool SampleRecordOfAnotherInstallation(const QString& appFolder);

}  // namespace folioshear
