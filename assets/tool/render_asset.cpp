// Renders the SVG drawings of assets/design into the PNG and ICO files the application
// names. Run by the build; the outputs never enter the repository.
//   render_asset <in.svg> <out.png> <width> <height>
//   render_asset <in.svg> <out.ico>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

QImage render(QSvgRenderer& svg, int width, int height)
{
    // The image is filled transparent first so that areas the drawing leaves uncovered stay clear;
    // it is converted to straight ARGB32 on return.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is scaled to fill the whole requested rectangle, so a width and height with an
    // aspect ratio other than the SVG's stretch it.
    svg.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If saving fails, the array stays empty, which main reports as a write failure.
    image.save(&buffer, "PNG");
    return bytes;
}

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// An icon file whose entries are PNG images (read by Windows since Vista and by Qt).
QByteArray ico(QSvgRenderer& svg)
{
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    QList<QByteArray> images;
    for (int size : sizes)
        images << png(render(svg, size, size));
    QByteArray out;
    // ICO header: reserved 0, type 1 for icon, then the image count; 16-byte directory entries
    // follow.
    put16(out, 0);
    put16(out, 1);
    put16(out, quint16(images.size()));
    // With eight images, the first PNG starts after 6 + 16 * 8 = 134 bytes.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        // A width or height byte of 0 stands for 256, which does not fit in a byte.
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));
        out.append(char(0));
        put16(out, 1);
        put16(out, 32);
        put32(out, quint32(images[i].size()));
        put32(out, offset);
        // Offsets follow the order in which the images are appended after the directory.
        offset += quint32(images[i].size());
    }
    for (const auto& image : images)
        out += image;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the build run this without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The count includes the program name: 3 arguments for an icon, 5 for a PNG.
    if (args.size() != 3 && args.size() != 5) {
        std::fprintf(stderr, "usage: render_asset <in.svg> <out.png> <width> <height> | <in.svg> <out.ico>\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_asset: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    QByteArray bytes;
    // The output name picks the format: ".ico" gets the fixed size set, anything else one PNG of
    // the given width and height.
    if (args[2].endsWith(".ico"))
        bytes = ico(svg);
    else
        bytes = png(render(svg, args[3].toInt(), args[4].toInt()));
    QFile out(args[2]);
    if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "render_asset: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
