#pragma once

// What every test of folioshear-cli sets up: the program built beside the tests, the tool
// installed, and a temporary folder of its own that each test must leave empty.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/run/runfolder.h"
#include "support/testutil.h"

namespace folioshear::test {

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
