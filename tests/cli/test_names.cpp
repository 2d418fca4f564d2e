// Names byte for byte: an argument that is not UTF-8 keeps every byte, and its JSON string
// gives them back to any JSON reader.
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "cli/names.h"

using namespace folioshear;

class NamesTest : public QObject {
    Q_OBJECT

  private slots:
    void bytesSurviveDecodingAndJson_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("undecoded");
        QTest::newRow("plain ASCII") << QByteArray("a.tif") << QByteArray("\"a.tif\"") << false;
        QTest::newRow("UTF-8 stays as it is, up to four bytes a character")
            << QByteArray("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80")
            << QByteArray("\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"") << false;
        QTest::newRow("a quote, a backslash and ': '")
            << QByteArray("say \"x\": a\\b") << QByteArray("\"say \\\"x\\\": a\\\\b\"") << false;
        QTest::newRow("newline, tab, return and other control characters")
            << QByteArray(
                   "a\nb\tc\rd\x01"
                   "e\x7f"
                   "f")
            << QByteArray("\"a\\nb\\tc\\rd\\u0001e\\u007ff\"") << false;
        QTest::newRow("a Latin-1 byte")
            << QByteArray("caf\xe9.tif") << QByteArray("\"caf\\udce9.tif\"") << true;
        QTest::newRow("a sequence cut short at the end")
            << QByteArray("a\xe2\x82") << QByteArray("\"a\\udce2\\udc82\"") << true;
        // Each byte of the broken sequence is escaped on its own, and the plain character after it
        // decodes normally.
        QTest::newRow("a sequence cut short by a plain character")
            << QByteArray("\xe2\x82z") << QByteArray("\"\\udce2\\udc82z\"") << true;
        QTest::newRow("an overlong form of '/'")
            << QByteArray("\xc0\xaf") << QByteArray("\"\\udcc0\\udcaf\"") << true;
        QTest::newRow("a surrogate written as UTF-8")
            << QByteArray("\xed\xa0\x80") << QByteArray("\"\\udced\\udca0\\udc80\"") << true;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                         << QByteArray("\"\\udcf4\\udc90\\udc80\\udc80\"") << true;
        // The whole é stays raw and only the stray continuation byte after it is escaped.
        QTest::newRow("a lone continuation byte after a whole character")
            << QByteArray("\xc3\xa9\xa9") << QByteArray("\"\xc3\xa9\\udca9\"") << true;
        // A literal backslash is written as \\, so text spelling an escape stays apart from a real
        // one and sets no undecoded flag.
        QTest::newRow("text that looks like an escape is no escape")
            << QByteArray("\\udcff") << QByteArray("\"\\\\udcff\"") << false;
    }
    // Re-encoding the decoded text must give back the input bytes exactly, before the flag and the
    // JSON form are checked.
    void bytesSurviveDecodingAndJson() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, json);
        QFETCH(bool, undecoded);
        const QString text = DecodeArgument(bytes);
        QCOMPARE(EncodeArgument(text), bytes);
        QCOMPARE(HoldsUndecodedBytes(text), undecoded);
        QCOMPARE(JsonString(text), json);
        // A JSON reader gets the same characters back; an escape comes back as the lone
        // surrogate it stands for.
        QJsonParseError error;
        // The brackets make the string a one-element array, since fromJson reads a whole document,
        // not a bare string.
        const QJsonDocument document = QJsonDocument::fromJson('[' + json + ']', &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.array().at(0).toString(), text);
    }
};

QTEST_GUILESS_MAIN(NamesTest)
#include "test_names.moc"
