#pragma once

// What every test of folioshear-cli sets up: the program built beside the tests, the tool
// installed, and a temporary folder of its own that each test must leave empty.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/run/runfolder.h"
#include "support/testutil.h"

namespace folioshear::test {

// A name as the real ls quotes it for a shell (--quoting-style=shell-escape), in the locale
// the test's own environment gives the program; the name need not exist for ls to quote it
// when it does (the tests create every file they name). Without a trailing newline.
inline QByteArray LsQuoted(const QByteArray& path) {
    QProcess ls;
    ls.start(QStringLiteral("ls"),
             {QStringLiteral("-d"), QStringLiteral("--quoting-style=shell-escape"),
              QStringLiteral("--"), QFile::decodeName(path)});
    ls.waitForFinished(-1);
    QByteArray quoted = ls.readAllStandardOutput();
    if (quoted.endsWith('\n')) quoted.chop(1);
    return quoted;
}
inline QString LsQuoted(const QString& path) {
    return QString::fromUtf8(LsQuoted(QFile::encodeName(path)));
}

class CliTestBase : public QObject {
  protected:
    // The TEMP every run of the program gets; nothing of a run may stay in it.
    QTemporaryDir temp_;
    // A folder for the test's inputs.
    QTemporaryDir in_;

    // Call first in initTestCase.
    void VerifyCliReady() {
        QVERIFY(temp_.isValid());
        QVERIFY(in_.isValid());
        QVERIFY2(QFile::exists(QCoreApplication::applicationDirPath() +
                               QStringLiteral("/folioshear-cli")),
                 "folioshear-cli is built beside the tests");
        QVERIFY2(!FindSplitTool().isEmpty(), "tiffsplit (libtiff-tools) must be installed");
    }
    // Call in cleanup.
    void VerifyTempLeftEmpty() { QCOMPARE(EntriesBelow(temp_.path()), QStringList()); }
};

}  // namespace folioshear::test
