#include "core/samples.h"

#include <optional>

#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/settings.h"

namespace folioshear {
namespace {

int KeyCode(const QString& keyWord, qsizetype position) {
    return keyWord.isEmpty() ? 0 : keyWord.at(position % keyWord.size()).unicode() & 0xff;
}

// The entries of a record of this sample folder (its path followed by "/"), or nothing when
// the record is not one: each entry is the folder's path and a name without "/". Since the
// folder's path holds a "/" and a name none, the only "|" followed by the folder's path are
// those between entries.
std::optional<QStringList> EntriesOfFolder(const QString& record, const QString& folder) {
    if (!record.startsWith(folder)) return std::nullopt;
    const QString separator = u'|' + folder;
    QStringList entries;
    qsizetype start = 0;
    while (true) {
        const qsizetype next = record.indexOf(separator, start + folder.size());
        const QString entry = record.mid(start, next < 0 ? -1 : next - start);
        const QStringView name = QStringView(entry).mid(folder.size());
        if (name.isEmpty() || name.contains(kSeparator)) return std::nullopt;
        entries.append(entry);
        if (next < 0) return entries;
        start = next + 1;
    }
}

QString StoredRecord() {
    return UnscrambleText(ReadSetting(settingkey::kSnapshot, QString()), SnapshotKeyWord());
}

}  // namespace

QString ScrambleText(const QString& text, const QString& keyWord) {
    const QByteArray bytes = text.toUtf8();
    QString result;
    result.reserve(bytes.size());
    // Linear in the record, a few microseconds a path: no turn of the event loop needed.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        int v = static_cast<unsigned char>(bytes[i]) + KeyCode(keyWord, i);
        if (v > 255) v -= 255;
        result.append(QChar(v));
    }
    return result;
}

QString UnscrambleText(const QString& text, const QString& keyWord) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        int v = (text.at(i).unicode() & 0xff) - KeyCode(keyWord, i);
        if (v < 1) v += 255;
        bytes.append(static_cast<char>(v));
    }
    return QString::fromUtf8(bytes);
}

QString SnapshotKeyWord() {
    return ReadSetting(settingkey::kScrambleWord, kDefaultSnapshotKey);
}

QString SampleFolder(const QString& appFolder) {
    return appFolder + QStringLiteral("/Samples");
}

QString SampleRecord(const QString& appFolder) {
    const QString folder = SampleFolder(appFolder);
    if (!IsFolder(folder)) return QString();  // no sample folder: an empty record
    QStringList paths;
    for (const QString& name : GetFilesInFolder(folder, QStringLiteral("*.*"))) {
        paths.append(folder + kSeparator + name);
    }
    return paths.join(u'|');
}

void RecordSampleFiles(const QString& appFolder) {
    WriteSetting(settingkey::kSnapshot, ScrambleText(SampleRecord(appFolder), SnapshotKeyWord()));
}

QStringList RecordedSampleFiles() {
    const QString record = StoredRecord();
    return record.isEmpty() ? QStringList() : record.split(u'|');
}

QStringList RecordedSampleFiles(const QString& appFolder) {
    const QString record = StoredRecord();
    if (record.isEmpty()) return {};
    if (std::optional<QStringList> own =
            EntriesOfFolder(record, SampleFolder(appFolder) + kSeparator)) {
        return *own;
    }
    return record.split(u'|');
}

bool SampleRecordOfAnotherInstallation(const QString& appFolder) {
    const QString record = StoredRecord();
    // The record names the files directly in the sample folder, by their full paths.
    return !record.isEmpty() &&
           !EntriesOfFolder(record, SampleFolder(appFolder) + kSeparator).has_value();
}

}  // namespace folioshear
