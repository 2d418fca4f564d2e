#pragma once

#include <tiffio.h>

// Small helpers shared by the test programs: environment changes that undo themselves, a
// fault reporter that records, folder listings and reference pages cut by the real tool.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "core/fault.h"

namespace folioshear::test {

// Sets (or, with std::nullopt, removes) an environment variable and puts back the previous
// state when it goes out of scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value)
        : name_(name), hadValue_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value) {
            qputenv(name_, *value);
        } else {
            qunsetenv(name_);
        }
    }
    ~ScopedEnvironment() {
        if (hadValue_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    bool hadValue_;
    QByteArray old_;
};

// The temporary folder of a test program that runs the real tiffsplit: a folder of its own,
// which TEMP names from Begin to End, so the run folders the program makes land there.
class ToolTestFolder {
  public:
    enum class LibtiffMessages { Shown, Silenced };

    // For initTestCase: the folder made and named as TEMP, and the tool found; libtiff's
    // warnings and errors silenced when asked (a fixture's private tags make it warn on every
    // read). Empty when all is ready, else what is missing.
    QString Begin(LibtiffMessages messages = LibtiffMessages::Shown) {
        if (!temp_.isValid()) return QStringLiteral("no temporary folder: ") + temp_.errorString();
        tempVariable_.emplace("TEMP", QFile::encodeName(temp_.path()));
        if (messages == LibtiffMessages::Silenced) {
            TIFFSetWarningHandler(nullptr);
            TIFFSetErrorHandler(nullptr);
        }
        if (QStandardPaths::findExecutable(QStringLiteral("tiffsplit")).isEmpty())
            return QStringLiteral("tiffsplit (libtiff-tools) must be installed");
        return QString();
    }
    // For cleanupTestCase: TEMP is as it was before Begin.
    void End() { tempVariable_.reset(); }

    QString path() const { return temp_.path(); }
    QString filePath(const QString& name) const { return temp_.filePath(name); }

  private:
    QTemporaryDir temp_;
    std::optional<ScopedEnvironment> tempVariable_;
};

struct ReportedFault {
    QString description;
    QString location;
    int statement = 0;
};

class RecordingReporter : public FaultReporter {
  public:
    void Report(const QString& description, const QString& location, int statement) override {
        faults.append({description, location, statement});
    }
    QStringList Descriptions() const {
        QStringList list;
        for (const ReportedFault& fault : faults) list.append(fault.description);
        return list;
    }
    QList<ReportedFault> faults;
};

// Every file, folder and link below folder (hidden ones too), as sorted relative paths.
inline QStringList EntriesBelow(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries.append(QDir(folder).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

// What the real tiffsplit gave when it cut input with this prefix inside workFolder: its exit
// status (-1 when it did not end by itself) and the page files it wrote there (every file
// whose name begins with the prefix and ends in .tif), full paths in page order.
struct ToolCut {
    int exitCode = -1;
    QStringList pages;
};
inline ToolCut CutWithTool(const QString& input, const QString& prefix, const QString& workFolder) {
    QProcess tool;
    tool.setWorkingDirectory(workFolder);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("tiffsplit"), {QStringLiteral("--"), input, prefix});
    ToolCut cut;
    if (tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit)
        cut.exitCode = tool.exitCode();
    const QDir dir(workFolder);
    for (const QString& name :
         dir.entryList({prefix + QStringLiteral("*.tif")}, QDir::Files | QDir::Hidden, QDir::Name))
        cut.pages.append(dir.filePath(name));
    return cut;
}

// The page files the real tiffsplit writes for input with this prefix, cut inside
// workFolder (which must be empty), in page order. Empty when the tool wrote nothing.
inline QList<QByteArray> ReferencePages(const QString& input, const QString& prefix,
                                        const QString& workFolder) {
    QList<QByteArray> pages;
    for (const QString& path : CutWithTool(input, prefix, workFolder).pages) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) pages.append(file.readAll());
    }
    return pages;
}

// The same, cut in a scratch folder of its own.
inline QList<QByteArray> ReferencePages(const QString& input) {
    QTemporaryDir scratch;
    return ReferencePages(input, QStringLiteral("p"), scratch.path());
}

// What folioshear-cli (built beside the tests) printed and returned.
struct CliResult {
    int exitCode = -1;  // -1 when it did not end normally
    QString out;
    QString err;
    // Standard output, one entry a line.
    QStringList Lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

// Runs folioshear-cli with TEMP set to temp and, when given, PATH set to path, in the
// working folder when one is given.
inline CliResult RunCli(const QStringList& arguments, const QString& temp,
                        const QString& path = QString(), const QString& workingFolder = QString()) {
    QProcess cli;
    if (!workingFolder.isEmpty()) cli.setWorkingDirectory(workingFolder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!temp.isEmpty()) environment.insert(QStringLiteral("TEMP"), temp);
    if (!path.isEmpty()) environment.insert(QStringLiteral("PATH"), path);
    cli.setProcessEnvironment(environment);
    cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/folioshear-cli"),
              arguments);
    CliResult result;
    if (!cli.waitForFinished(-1) || cli.exitStatus() != QProcess::NormalExit) return result;
    result.exitCode = cli.exitCode();
    result.out = QString::fromUtf8(cli.readAllStandardOutput());
    result.err = QString::fromUtf8(cli.readAllStandardError());
    return result;
}

}  // namespace folioshear::test
