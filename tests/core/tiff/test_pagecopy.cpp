#include <tiffio.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "support/oldjpeg.h"
#include "support/testutil.h"

using namespace folioshear;
using test::OldJpegLayout;
using test::OldJpegPage;

Q_DECLARE_METATYPE(std::vector<OldJpegPage>)

namespace {

OldJpegPage Page(OldJpegLayout layout, int strips, bool colour, int seed, int width = 64,
                 int height = 48) {
    OldJpegPage page;
    page.layout = layout;
    page.strips = strips;
    page.colour = colour;
    page.seed = seed;
    page.width = width;
    page.height = height;
    return page;
}

// The mean difference of two RGBA images of one size, per channel.
double MeanDifference(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty()) return 1e9;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    return sum / double(a.size());
}

// The JPEG stream's pixels as Qt's own reader decodes them, in libtiff's RGBA layout (ABGR
// words, bottom row first).
QByteArray QtRgba(const QByteArray& stream) {
    QImage image;
    if (!image.loadFromData(stream, "JPG")) return {};
    image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray out(qsizetype(image.width()) * image.height() * 4, '\0');
    uchar* p = reinterpret_cast<uchar*>(out.data());
    for (int y = image.height() - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            *p++ = uchar(qRed(row[x]));
            *p++ = uchar(qGreen(row[x]));
            *p++ = uchar(qBlue(row[x]));
            *p++ = 255;
        }
    }
    return out;
}

}  // namespace

class TestPageCopy : public QObject {
    Q_OBJECT

  private slots:
    void fixtures_data() {
        QTest::addColumn<std::vector<OldJpegPage>>("pages");
        QTest::addColumn<bool>("bigEndian");
        QTest::newRow("colour, interchange stream, one strip")
            << std::vector{Page(OldJpegLayout::Interchange, 1, true, 1)} << false;
        QTest::newRow("colour, interchange stream, three strips")
            << std::vector{Page(OldJpegLayout::Interchange, 3, true, 2)} << false;
        QTest::newRow("grey, interchange stream, two strips")
            << std::vector{Page(OldJpegLayout::Interchange, 2, false, 3)} << false;
        // libtiff 4.5 decodes the first strip again for the second of a big-endian file: the
        // big-endian rows have one strip.
        QTest::newRow("grey, interchange stream, big-endian")
            << std::vector{Page(OldJpegLayout::Interchange, 1, false, 9)} << true;
        QTest::newRow("colour, the whole stream in one strip")
            << std::vector{Page(OldJpegLayout::WholeStream, 1, true, 4)} << false;
        QTest::newRow("colour, tables only, one strip")
            << std::vector{Page(OldJpegLayout::TablesOnly, 1, true, 5)} << false;
        QTest::newRow("colour, tables only, three strips")
            << std::vector{Page(OldJpegLayout::TablesOnly, 3, true, 6)} << false;
        QTest::newRow("colour, tables only, big-endian")
            << std::vector{Page(OldJpegLayout::TablesOnly, 1, true, 10)} << true;
        QTest::newRow("two pages, interchange and tables only")
            << std::vector{Page(OldJpegLayout::Interchange, 2, true, 7),
                           Page(OldJpegLayout::TablesOnly, 1, false, 8, 48, 32)}
            << false;
    }
    // The fixtures are what old scanners wrote: libtiff decodes each page to the picture Qt
    // decodes from the same JPEG stream, and the splitting tool gives no sound page of them.
    void fixtures() {
        QFETCH(std::vector<OldJpegPage>, pages);
        QFETCH(bool, bigEndian);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scan.tif"));
        QVERIFY(test::WriteOldJpegTiff(path, pages, bigEndian));
        for (size_t k = 0; k < pages.size(); ++k) {
            const test::JpegParts jpeg =
                test::MakeJpeg(pages[k].width, pages[k].height, pages[k].colour, pages[k].seed);
            const QByteArray decoded = test::DecodeRgba(path, int(k));
            QVERIFY2(!decoded.isEmpty(), "libtiff cannot decode the page");
            // libtiff scales the colour planes up by repeating samples, Qt by smoothing: a
            // little apart, where a strip decoded wrong is far apart.
            const double difference = MeanDifference(decoded, QtRgba(jpeg.stream));
            QVERIFY2(difference < 4, qPrintable(QString::number(difference)));
        }
        const QList<QByteArray> toolPages = test::ReferencePages(path);
        QTemporaryDir scratch;
        int sound = 0;
        for (int k = 0; k < toolPages.size(); ++k) {
            const QString page = scratch.filePath(QStringLiteral("p%1.tif").arg(k));
            QFile file(page);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(toolPages[k]);
            file.close();
            if (test::DecodeRgba(page) == test::DecodeRgba(path, k)) ++sound;
        }
        QCOMPARE(sound, 0);
    }
};

QTEST_GUILESS_MAIN(TestPageCopy)
#include "test_pagecopy.moc"
