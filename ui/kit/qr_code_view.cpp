/*
 * Encodes text into a QrMatrix with libqrencode and draws it. QrCodeView caches the matrix for its
 * text, and both paintEvent and renderImage go through paintCode, which fills white, builds one
 * path of rounded modules and centres the optional embedded image. renderImage scales the padding
 * so an exported image keeps the widget's proportions.
 */
#include "ui/kit/qr_code_view.h"

#include "assets/asset_paths.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

QrMatrix encodeQrCode(const QString& text)
{
    QrMatrix m;
    const QByteArray utf8 = text.toUtf8();
    // Empty text gives size 0, which paintCode draws as a plain white square.
    if (utf8.isEmpty())
        return m;
    // Version 0 lets the library pick the smallest version that fits; the unique_ptr frees the
    // code on every return, and a null result from any encoding failure leaves size 0.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return m;
    m.size = code->width;
    m.dark.resize(m.size * m.size);
    for (int i = 0; i < m.size * m.size; ++i)
        m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

QrCodeView::QrCodeView(int side, QWidget* parent)
    : QWidget(parent)
    , m_side(side)
{
    setFixedSize(side, side);
}

void QrCodeView::setData(const QString& text)
{
    // The same text is not encoded again unless the last attempt produced nothing; empty text is
    // expected to give size 0, so it is skipped too.
    if (text == m_text && (m_matrix.size > 0 || text.isEmpty()))
        return;
    m_text = text;
    m_matrix = encodeQrCode(text);
    update();
}

void QrCodeView::setEmbeddedImage(const QString& assetPath)
{
    m_embedded = assetPath.isEmpty() ? QImage() : QImage(Assets::resolve(assetPath));
    update();
}

void QrCodeView::paintCode(QPainter& p, const QRectF& area) const
{
    p.fillRect(area, Qt::white);
    if (m_matrix.size == 0)
        return;
    // The module size comes from the width alone and is used in both directions; e.g. a 180-wide
    // area with 25 modules gives 7.2-pixel modules with a 3.6 corner radius.
    const double module = area.width() / m_matrix.size;
    const double r = module / 2;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Smooth modules: a dark module rounds each outer corner where neither neighbour on that
    // corner's two sides is dark, so runs of modules read as continuous shapes.
    QPainterPath path;
    // Winding fill makes module outlines that touch or overlap join into one shape instead of
    // cancelling out.
    path.setFillRule(Qt::WindingFill);
    for (int y = 0; y < m_matrix.size; ++y) {
        for (int x = 0; x < m_matrix.size; ++x) {
            if (!m_matrix.isDark(x, y))
                continue;
            const QRectF cell(area.left() + x * module, area.top() + y * module, module, module);
            const bool up = m_matrix.isDark(x, y - 1), down = m_matrix.isDark(x, y + 1);
            const bool left = m_matrix.isDark(x - 1, y), right = m_matrix.isDark(x + 1, y);
            // E.g. a dark module whose only dark neighbour is on its right rounds its top-left and
            // bottom-left corners, and a module with no dark neighbours rounds all four.
            const double tl = (!up && !left) ? r : 0, tr = (!up && !right) ? r : 0;
            const double br = (!down && !right) ? r : 0, bl = (!down && !left) ? r : 0;
            QPainterPath m;
            m.moveTo(cell.left() + tl, cell.top());
            m.lineTo(cell.right() - tr, cell.top());
            if (tr > 0)
                m.quadTo(cell.topRight(), QPointF(cell.right(), cell.top() + tr));
            m.lineTo(cell.right(), cell.bottom() - br);
            if (br > 0)
                m.quadTo(cell.bottomRight(), QPointF(cell.right() - br, cell.bottom()));
            m.lineTo(cell.left() + bl, cell.bottom());
            if (bl > 0)
                m.quadTo(cell.bottomLeft(), QPointF(cell.left(), cell.bottom() - bl));
            m.lineTo(cell.left(), cell.top() + tl);
            if (tl > 0)
                m.quadTo(cell.topLeft(), QPointF(cell.left() + tl, cell.top()));
            m.closeSubpath();
            path.addPath(m);
        }
    }
    p.drawPath(path);
    if (!m_embedded.isNull()) {
        // The image covers the central fifth of the side; e.g. a 180-wide area gets a 36 square
        // drawn over the modules there.
        const double side = area.width() * 0.2;
        const QRectF target(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_embedded);
    }
}

QImage QrCodeView::renderImage(int pixels) const
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    // kPadding is in widget pixels, so it is scaled to the image; e.g. side 200 and 800 pixels
    // give a padding of 40.
    const double pad = kPadding * pixels / m_side;
    paintCode(p, QRectF(0, 0, pixels, pixels).adjusted(pad, pad, -pad, -pad));
    return image;
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    paintCode(p, QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding));
}
