/*
 * Tells the run how to read the splitting tool's output. It picks out which files in a folder are
 * pages of a base, sorts them into page order and gives the output path of each page. It also
 * finds the first real error in the tool's log and checks whether one piece of image data fits the
 * tool's memory bound.
 */
#include "core/run/splittool.h"

#include <QFile>
#include <algorithm>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"

namespace folioshear {

// For folder "/out", base "scan" and page 2 this gives "/out/scan_2.tiff"; a folder that already
// ends in a separator gets none added.
QString OutputPathFor(const QString& folder, const QString& base, int page) {
    QString path = folder;
    if (!path.endsWith(kSeparator)) path += kSeparator;
    return path + base + u'_' + QString::number(page) + QStringLiteral(".tiff");
}

bool IsPageFileName(const QString& name, const QString& base) {
    static const QString kSuffix = QStringLiteral(".tif");
    if (!name.startsWith(base) || !name.endsWith(kSuffix)) return false;
    // The part between the base and ".tif" must hold at least three letters, all a to z, so
    // "page-ab.tif" and "page-aB1.tif" are rejected.
    const QStringView letters = QStringView(name).mid(base.size()).chopped(kSuffix.size());
    if (letters.size() < 3) return false;
    for (QChar c : letters) {
        if (c < u'a' || c > u'z') return false;
    }
    return true;
}

QStringList PageFiles(const QString& folder, const QString& base) {
    QStringList pages;
    posix::FolderReader reader(posix::Native(folder));
    if (!reader.isOpen()) return pages;
    reader.ForEach([&](const char* name, qsizetype length, unsigned char) {
        const QString text = QFile::decodeName(QByteArray(name, length));
        if (IsPageFileName(text, base)) pages.append(text);
    });
    // The tool's letters run aaa, aab, ...: byte order is page order.
    std::sort(pages.begin(), pages.end());
    return pages;
}

QString FirstErrorLine(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return QString();
    // Only the first 64 KiB of the log is read; an error line past that is not seen.
    const QByteArray head = log.read(64 * 1024);
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.contains("Warning, ")) continue;
        return QString::fromLocal8Bit(trimmed);
    }
    return QString();
}

bool ToolHoldsPiece(uint64_t pieceBytes, int limitMiB) {
    const int limit = limitMiB > 0 ? limitMiB : kToolDefaultMemoryMiB;
    // With limit 0 the bound is 256 MiB, 268435456 bytes: a piece of exactly that size fits, one
    // byte more does not.
    return pieceBytes <= uint64_t(limit) << 20;
}

}  // namespace folioshear
