#include <sys/resource.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "core/fault.h"
#include "core/settings.h"
#include "support/testutil.h"

using namespace folioshear;
using folioshear::test::EntriesBelow;

namespace {

// Refuses every write to a file of this process while it lives, as a full disk does; root
// is bound by it too. Pipes and terminals are not affected.
class FileWritesRefused {
  public:
    FileWritesRefused() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = old_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FileWritesRefused() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileWritesRefused(const FileWritesRefused&) = delete;
    FileWritesRefused& operator=(const FileWritesRefused&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir config_;

    QString IniPath() const { return config_.path() + QStringLiteral("/Quorvane/Folioshear.ini"); }

    // The value as a new reader of the file on disk sees it (the copy has its own name, so
    // nothing the process keeps in memory for the original answers).
    QString OnDisk(const QString& key) {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.ini"));
        if (!QFile::copy(IniPath(), copy)) return QStringLiteral("<no settings file>");
        const QSettings reader(copy, QSettings::IniFormat);
        return reader.value(QStringLiteral("Folioshear/") + key, QStringLiteral("<absent>"))
            .toString();
    }

  private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        // Before the first use of QSettings, which keeps the folder it finds.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    }

    void absentKeyGivesDefault() {
        QCOMPARE(ReadSetting(QStringLiteral("NeverWritten"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
    }

    void writtenValueIsReadBack_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("folder with blanks")
            << QStringLiteral("OutputFolder") << QStringLiteral("/home/a b/out put");
        QTest::newRow("ini syntax in the value")
            << QStringLiteral("Pattern") << QStringLiteral("a=b;c,d#e [x] \"q\" \\");
        QTest::newRow("non-ASCII")
            << QStringLiteral("Label") << QStringLiteral("Gr\u00fc\u00dfe \u30b9");
        QTest::newRow("empty value") << QStringLiteral("Empty") << QString();
    }
    void writtenValueIsReadBack() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        WriteSetting(key, value);
        QCOMPARE(ReadSetting(key, QStringLiteral("fallback")), value);
        QCOMPARE(OnDisk(key), value);
        QVERIFY(QFile(IniPath()).open(QIODevice::ReadOnly));
    }

    void refusedWriteFaultsAndKeepsTheOldValue() {
        const QString key = settingkey::kLastFolder;
        WriteSetting(key, QStringLiteral("old"));
        const QStringList filesBefore = EntriesBelow(config_.path());
        bool faulted = false;
        {
            const FileWritesRefused refused;
            try {
                WriteSetting(key, QStringLiteral("new"));
            } catch (const Fault& fault) {
                faulted = !fault.description().isEmpty();
            }
        }
        QVERIFY(faulted);
        QCOMPARE(OnDisk(key), QStringLiteral("old"));
        QCOMPARE(ReadSetting(key, QString()), QStringLiteral("old"));
        QCOMPARE(EntriesBelow(config_.path()), filesBefore);
        // A later write that the store accepts still works.
        WriteSetting(key, QStringLiteral("newer"));
        QCOMPARE(OnDisk(key), QStringLiteral("newer"));
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
