#include "core/samples.h"

#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/settings.h"

namespace folioshear {
namespace {

int KeyCode(const QString& keyWord, qsizetype position) {
    return keyWord.isEmpty() ? 0 : keyWord.at(position % keyWord.size()).unicode() & 0xff;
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
    const QString record =
        UnscrambleText(ReadSetting(settingkey::kSnapshot, QString()), SnapshotKeyWord());
    return record.isEmpty() ? QStringList() : record.split(u'|');
}

bool SampleRecordOfAnotherInstallation(const QString& appFolder) {
    const QString folder = SampleFolder(appFolder) + kSeparator;
    for (const QString& entry : RecordedSampleFiles()) {
        // The record names the files directly in the sample folder, by their full paths.
        if (!entry.startsWith(folder) || entry.indexOf(kSeparator, folder.size()) >= 0 ||
            entry.size() == folder.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace folioshear
