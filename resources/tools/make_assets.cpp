// Build-time tool: renders the program's images from sources kept in the repository.
//
//   make_assets <icon.svg> <output folder>
//
// Writes, below the output folder:
//   icons/folioshear-256.png, -128, -48, -32   the application icon at fixed sizes
//   HAND-M.CUR                                  hand cursor (Windows cursor file, 32x32)
//   drag.ico                                    row-drag image (Windows icon file, 32x32)
//
// The cursor and icon files are written here byte by byte (directory, one entry, a 32-bit
// DIB with its AND mask) and then read back through Qt's image plugins, so a file the
// program could not load never leaves the build.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPoint>
#include <QSaveFile>
#include <QString>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr int kCursorSize = 32;
// The tip of the index finger. The window builds its QCursor with this same point, since
// Qt's reader does not hand the file's hot spot on: keep the two in step.
constexpr QPoint kHandHotSpot(7, 1);

[[noreturn]] void Fail(const QString& message) {
    std::fprintf(stderr, "make_assets: %s\n", qPrintable(message));
    std::exit(1);
}

void AppendU8(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xff));
}

void AppendU16(QByteArray& out, int value) {
    AppendU8(out, value);
    AppendU8(out, value >> 8);
}

void AppendU32(QByteArray& out, quint32 value) {
    AppendU16(out, static_cast<int>(value & 0xffff));
    AppendU16(out, static_cast<int>(value >> 16));
}

// The image as it sits inside an .ICO/.CUR entry: BITMAPINFOHEADER with doubled height,
// 32-bit BGRA rows bottom-up, then the 1-bit AND mask (set = transparent), also bottom-up.
QByteArray DibOf(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const int maskStride = ((width + 31) / 32) * 4;

    QByteArray dib;
    AppendU32(dib, 40);                                // header size
    AppendU32(dib, static_cast<quint32>(width));       // width
    AppendU32(dib, static_cast<quint32>(height * 2));  // XOR image and AND mask
    AppendU16(dib, 1);                                 // planes
    AppendU16(dib, 32);                                // bits per pixel
    AppendU32(dib, 0);                                 // BI_RGB
    AppendU32(dib, static_cast<quint32>(width * height * 4 + maskStride * height));
    AppendU32(dib, 0);  // x pixels per metre
    AppendU32(dib, 0);  // y pixels per metre
    AppendU32(dib, 0);  // colours used
    AppendU32(dib, 0);  // important colours

    for (int y = height - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            AppendU8(dib, qBlue(pixel));
            AppendU8(dib, qGreen(pixel));
            AppendU8(dib, qRed(pixel));
            AppendU8(dib, qAlpha(pixel));
        }
    }
    for (int y = height - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        dib.append(row);
    }
    return dib;
}

// One-image icon (type 1) or cursor (type 2) file. For a cursor the two words that an icon
// uses for planes and bit count hold the hot spot instead.
QByteArray IconFileOf(const QImage& image, bool cursor, QPoint hotSpot = {}) {
    const QByteArray dib = DibOf(image);
    QByteArray file;
    AppendU16(file, 0);               // reserved
    AppendU16(file, cursor ? 2 : 1);  // resource type
    AppendU16(file, 1);               // image count
    AppendU8(file, image.width() >= 256 ? 0 : image.width());
    AppendU8(file, image.height() >= 256 ? 0 : image.height());
    AppendU8(file, 0);  // palette size: none
    AppendU8(file, 0);  // reserved
    AppendU16(file, cursor ? hotSpot.x() : 1);
    AppendU16(file, cursor ? hotSpot.y() : 32);
    AppendU32(file, static_cast<quint32>(dib.size()));
    AppendU32(file, 6 + 16);  // the image follows the directory
    file.append(dib);
    return file;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        Fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// Reads the file back as the program will and compares it with what was drawn.
void CheckReadsBack(const QString& path, const QByteArray& format, const QImage& drawn) {
    QImageReader reader(path, format);
    const QImage loaded = reader.read();
    if (loaded.isNull())
        Fail(QStringLiteral("Qt cannot read %1 back: %2").arg(path, reader.errorString()));
    if (loaded.size() != drawn.size())
        Fail(QStringLiteral("%1 reads back with the wrong size").arg(path));
    const QImage expected = drawn.convertToFormat(QImage::Format_ARGB32);
    const QImage actual = loaded.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = actual.pixel(x, y);
            if (qAlpha(a) != qAlpha(b) || (qAlpha(a) != 0 && (a & 0xffffff) != (b & 0xffffff)))
                Fail(QStringLiteral("%1 reads back with different pixels").arg(path));
        }
    }
}

QImage BlankImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A pointing hand in the manner of the classic link cursor: white glove, dark outline,
// index finger up, the other fingers curled, thumb resting on the left.
QImage DrawHandCursor() {
    QImage image = BlankImage(kCursorSize);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half-pixel shift puts one-pixel outlines on pixel centres, so edges stay crisp.
    painter.translate(0.5, 0.5);

    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill);
    const auto add = [&hand](const QRectF& rect, qreal radius) {
        QPainterPath part;
        part.addRoundedRect(rect, radius, radius);
        hand = hand.united(part);
    };
    add(QRectF(5, 1, 5, 18), 2.5);    // index finger
    add(QRectF(10, 9, 4, 10), 2.0);   // middle finger
    add(QRectF(14, 10, 4, 10), 2.0);  // ring finger
    add(QRectF(18, 12, 4, 9), 2.0);   // little finger
    add(QRectF(5, 14, 17, 12), 4.0);  // palm
    add(QRectF(7, 25, 13, 5), 1.0);   // cuff

    QPainterPath thumb;
    thumb.moveTo(6, 18);
    thumb.cubicTo(4, 14.5, 0.5, 14.5, 0.5, 17.5);
    thumb.cubicTo(0.5, 19.5, 2.5, 22, 6, 26);
    thumb.closeSubpath();
    hand = hand.united(thumb).simplified();

    // Soft drop shadow, one pixel down and right.
    painter.fillPath(hand.translated(1, 1), QColor(0, 0, 0, 70));
    painter.fillPath(hand, QColor(0xff, 0xff, 0xff));
    painter.setPen(QPen(QColor(0x1b, 0x24, 0x30), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(hand);

    // Creases between the curled fingers, and the cuff seam.
    painter.setPen(QPen(QColor(0x6a, 0x78, 0x88), 1.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(10, 11), QPointF(10, 15));
    painter.drawLine(QPointF(14, 12), QPointF(14, 16));
    painter.drawLine(QPointF(18, 14), QPointF(18, 17));
    painter.setPen(QPen(QColor(0x1b, 0x24, 0x30), 1.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(7, 25), QPointF(20, 25));
    painter.end();
    return image;
}

// A small page with an arrow above and below: "this row can move up or down".
QImage DrawDragIcon() {
    QImage image = BlankImage(32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0.5, 0.5);

    const QColor outline(0x3b, 0x5b, 0x87);
    const QColor paper(0xfb, 0xfc, 0xfe);
    const QColor lines(0x9f, 0xb0, 0xc4);
    const QColor arrow(0x3f, 0x8f, 0x91);

    // Page with a folded corner.
    QPainterPath page;
    page.moveTo(3, 4);
    page.lineTo(14, 4);
    page.lineTo(19, 9);
    page.lineTo(19, 27);
    page.lineTo(3, 27);
    page.closeSubpath();
    painter.fillPath(page.translated(1, 1), QColor(0, 0, 0, 50));
    painter.fillPath(page, paper);
    painter.setPen(QPen(outline, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPath(page);
    QPainterPath fold;
    fold.moveTo(14, 4);
    fold.lineTo(14, 9);
    fold.lineTo(19, 9);
    painter.drawPath(fold);

    painter.setPen(QPen(lines, 1.0));
    for (int y : {12, 15, 18, 21}) painter.drawLine(QPointF(6, y), QPointF(y == 21 ? 12 : 16, y));
    painter.setPen(QPen(outline, 1.0));
    painter.drawLine(QPointF(6, 8), QPointF(11, 8));

    // Arrows: up at the top right, down at the bottom right, joined by a shaft.
    painter.setPen(Qt::NoPen);
    painter.setBrush(arrow);
    const QPointF up[] = {{25.5, 1}, {31, 8}, {20, 8}};
    const QPointF down[] = {{25.5, 30}, {31, 23}, {20, 23}};
    painter.drawPolygon(up, 3);
    painter.drawPolygon(down, 3);
    painter.drawRect(QRectF(24, 7.5, 3, 16));
    painter.end();
    return image;
}

QImage RenderIcon(QSvgRenderer& renderer, int size) {
    QImage image = BlankImage(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing is shown; the offscreen platform is enough to draw.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) Fail(QStringLiteral("usage: make_assets <icon.svg> <output folder>"));
    const QString svgPath = args.at(1);
    const QDir out(args.at(2));
    if (!out.mkpath(QStringLiteral("icons")))
        Fail(QStringLiteral("cannot create %1").arg(out.filePath(QStringLiteral("icons"))));

    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) Fail(QStringLiteral("cannot load %1").arg(svgPath));
    for (int size : {256, 128, 48, 32}) {
        const QString path = out.filePath(QStringLiteral("icons/folioshear-%1.png").arg(size));
        const QImage icon = RenderIcon(renderer, size);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !icon.save(&file, "PNG") || !file.commit())
            Fail(QStringLiteral("cannot write %1").arg(path));
    }

    const QImage hand = DrawHandCursor();
    const QString cursorPath = out.filePath(QStringLiteral("HAND-M.CUR"));
    WriteFile(cursorPath, IconFileOf(hand, true, kHandHotSpot));
    CheckReadsBack(cursorPath, "cur", hand);

    const QImage drag = DrawDragIcon();
    const QString dragPath = out.filePath(QStringLiteral("drag.ico"));
    WriteFile(dragPath, IconFileOf(drag, false));
    CheckReadsBack(dragPath, "ico", drag);
    return 0;
}
