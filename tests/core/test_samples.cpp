// The sample record's scrambling and the record itself.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "core/samples.h"
#include "core/settings.h"

using namespace folioshear;

class SamplesTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

  private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path())); }

    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("the empty text") << QString();
        QString everyCode;
        for (int code = 1; code <= 255; ++code) everyCode.append(QChar(code));
        QTest::newRow("every code from 1 to 255") << everyCode;
        QTest::newRow("non-ASCII paths")
            << QStringLiteral("/home/jürgen/Проба/スキャン.tif|/tmp/naïve café/ß.tif");
        QTest::newRow("a record longer than 32767 characters")
            << QString(40000, u'/') + QStringLiteral("x.tif");
    }
    void roundTrip() {
        QFETCH(QString, text);
        const QString scrambled = ScrambleText(text, kDefaultSnapshotKey);
        QCOMPARE(scrambled.size(), text.toUtf8().size());
        for (QChar c : scrambled) QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
        QCOMPARE(UnscrambleText(scrambled, kDefaultSnapshotKey), text);
    }

    void scramblingByHand() {
        // 'a' (97) + 't' (116) = 213; 0xBF + 'e' (101) = 292, wrapped to 37.
        QCOMPARE(ScrambleText(QStringLiteral("a"), QStringLiteral("t")), QString(QChar(213)));
        const QString wrapped = ScrambleText(QString(QChar(0xFF)), QStringLiteral("te"));
        // ÿ is C3 BF in UTF-8: 0xC3 + 't' = 311 -> 56; 0xBF + 'e' = 292 -> 37.
        QCOMPARE(wrapped, QString(QChar(56)) + QChar(37));
        QCOMPARE(ScrambleText(QString(), kDefaultSnapshotKey), QString());
    }

    void recordAndStoredValue() {
        QTemporaryDir app;
        QDir(app.path()).mkdir(QStringLiteral("Samples"));
        for (const char* name : {"b.tif", "A.tif", "c.tif"}) {
            QFile file(app.path() + QStringLiteral("/Samples/") + QString::fromLatin1(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        RecordSampleFiles(app.path());
        const QString samples = app.path() + QStringLiteral("/Samples/");
        QCOMPARE(RecordedSampleFiles(),
                 (QStringList{samples + QStringLiteral("A.tif"), samples + QStringLiteral("b.tif"),
                              samples + QStringLiteral("c.tif")}));
        // The stored value is the scrambled record, readable back from the settings file.
        QCOMPARE(UnscrambleText(ReadSetting(settingkey::kSnapshot, QString()),
                                QStringLiteral("tessarin")),
                 RecordedSampleFiles().join(u'|'));

        // The key word is a setting with the same default.
        WriteSetting(settingkey::kScrambleWord, QStringLiteral("other"));
        QVERIFY(RecordedSampleFiles() !=
                (QStringList{samples + QStringLiteral("A.tif"), samples + QStringLiteral("b.tif"),
                             samples + QStringLiteral("c.tif")}));
        WriteSetting(settingkey::kScrambleWord, kDefaultSnapshotKey);

        // No sample folder: an empty record, no fault.
        QTemporaryDir empty;
        RecordSampleFiles(empty.path());
        QCOMPARE(RecordedSampleFiles(), QStringList());
    }

    // A name may hold "|", the record's separator: the record keeps the Part's plain form,
    // this installation reads its own names back whole and never takes the record for
    // another installation's, and a record of another folder is still told apart.
    void namesHoldingTheSeparator_data() {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("a bar inside a name")
            << QStringLiteral("app") << QStringList{QStringLiteral("a|b.tif")};
        QTest::newRow("bars at the start and the end of names")
            << QStringLiteral("app")
            << QStringList{QStringLiteral("|lead.tif"), QStringLiteral("trail.tif|"),
                           QStringLiteral("z.tif")};
        QTest::newRow("doubled bars and a name that is one bar")
            << QStringLiteral("app")
            << QStringList{QStringLiteral("x||y.tif"), QStringLiteral("|"), QStringLiteral("||")};
        QTest::newRow("a bar in the program's folder and in the names")
            << QStringLiteral("my|app")
            << QStringList{QStringLiteral("Samples|x.tif"), QStringLiteral("y.tif")};
        QTest::newRow("a name that holds a line end, a tab and non-ASCII text")
            << QStringLiteral("app")
            << QStringList{QStringLiteral("new\nline|\tß.tif"), QStringLiteral("é|.tif")};
    }
    void namesHoldingTheSeparator() {
        QFETCH(QString, appName);
        QFETCH(QStringList, names);
        QTemporaryDir root;
        const QString app = root.filePath(appName);
        QVERIFY(QDir().mkpath(app + QStringLiteral("/Samples")));
        for (const QString& name : names) {
            QFile file(app + QStringLiteral("/Samples/") + name);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
        }
        // The listing's order: ascending, letter case ignored.
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            const int folded = QString::compare(a, b, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a < b;
        });
        QStringList paths;
        for (const QString& name : names) paths << app + QStringLiteral("/Samples/") + name;

        RecordSampleFiles(app);
        const QString stored = ReadSetting(settingkey::kSnapshot, QString());
        QCOMPARE(UnscrambleText(stored, QStringLiteral("tessarin")), paths.join(u'|'));
        QCOMPARE(RecordedSampleFiles(app), paths);
        QVERIFY(!SampleRecordOfAnotherInstallation(app));

        // Another installation's folder reads the same record as another's.
        QVERIFY(SampleRecordOfAnotherInstallation(root.filePath(QStringLiteral("elsewhere"))));
        // And a record that names a file beneath the sample folder is no record of its own.
        WriteSetting(settingkey::kSnapshot, ScrambleText(paths.first() + QStringLiteral("|") + app +
                                                             QStringLiteral("/Samples/sub/x.tif"),
                                                         kDefaultSnapshotKey));
        QVERIFY(SampleRecordOfAnotherInstallation(app));
        WriteSetting(settingkey::kSnapshot, stored);
    }
};

QTEST_GUILESS_MAIN(SamplesTest)
#include "test_samples.moc"
