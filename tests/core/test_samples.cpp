// The sample record's scrambling and the record itself.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(SamplesTest)
#include "test_samples.moc"
