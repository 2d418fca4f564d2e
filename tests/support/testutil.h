#pragma once

// Small helpers shared by the test programs: environment changes that undo themselves, a
// fault reporter that records, folder listings and reference pages cut by the real tool.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QProcess>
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

// The page files the real tiffsplit writes for input with this prefix, cut inside
// workFolder (which must be empty), in page order. Empty when the tool wrote nothing.
inline QList<QByteArray> ReferencePages(const QString& input, const QString& prefix,
                                        const QString& workFolder) {
    QProcess tool;
    tool.setWorkingDirectory(workFolder);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("tiffsplit"), {QStringLiteral("--"), input, prefix});
    tool.waitForFinished(-1);
    QList<QByteArray> pages;
    const QDir dir(workFolder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(dir.filePath(name));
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
