/*
 * Shows one SVG or raster asset, sized from the config and drawn by a fitting rule. setConfig
 * resolves the asset path, trying the SVG first, then sizes the widget from the given width and
 * height and the asset's own size. paintEvent places a box, scales the asset into it by BoxFit,
 * renders it offscreen through renderImage and draws it clipped to the box. Press and release
 * track m_pressed for the highlight and the tap.
 */
#include "ui/kit/custom_image_view.h"

#include "assets/asset_paths.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

CustomImageView::CustomImageView(CustomImageConfig config, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setConfig(std::move(config));
}

void CustomImageView::setConfig(CustomImageConfig config)
{
    m_config = std::move(config);
    // Both old assets are cleared, so a switch between SVG and raster never leaves the previous
    // one drawn.
    m_resolvedSvg.clear();
    m_raster = QImage();
    if (!m_config.svgPath.isEmpty())
        m_resolvedSvg = Assets::resolve(m_config.svgPath);
    else if (!m_config.imagePath.isEmpty())
        m_raster = QImage(Assets::resolve(m_config.imagePath));
    setCursor(m_config.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    applySize();
    update();
}

bool CustomImageView::hasImage() const
{
    return !m_resolvedSvg.isEmpty() || !m_raster.isNull();
}

// SVGs use their declared default size; rasters are divided by three, so a 72×48 PNG counts as
// 24×16. The result is empty when there is no asset.
QSizeF CustomImageView::intrinsicSize() const
{
    if (!m_resolvedSvg.isEmpty()) {
        QSvgRenderer svg(m_resolvedSvg);
        return svg.defaultSize();
    }
    if (!m_raster.isNull())
        return QSizeF(m_raster.size()) / 3.0; // raster assets are drawn at three times their logical size
    return {};
}

void CustomImageView::applySize()
{
    const QSizeF natural = intrinsicSize();
    double w = m_config.width.value_or(-1);
    double h = m_config.height.value_or(-1);
    if (w < 0 && h >= 0 && natural.height() > 0)
        w = h * natural.width() / natural.height();
    if (h < 0 && w >= 0 && natural.width() > 0)
        h = w * natural.height() / natural.width();
    // The widget is pinned only when both width and height are given and no alignment is set;
    // otherwise earlier limits are lifted and sizeHint leads.
    if (m_config.width && m_config.height && !m_config.alignment)
        setFixedSize(int(std::lround(w)), int(std::lround(h)));
    else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

// A missing side follows the asset's aspect ratio: width 30 on a 24×16 asset gives height 30·16/24
// = 20. With no usable asset size, the missing side copies the other, giving a square.
QSize CustomImageView::sizeHint() const
{
    const QSizeF natural = intrinsicSize();
    double w = m_config.width.value_or(-1);
    double h = m_config.height.value_or(-1);
    if (w < 0 && h < 0)
        return natural.toSize();
    if (w < 0)
        w = natural.height() > 0 ? h * natural.width() / natural.height() : h;
    if (h < 0)
        h = natural.width() > 0 ? w * natural.height() / natural.width() : w;
    return QSize(int(std::lround(w)), int(std::lround(h)));
}

QImage CustomImageView::renderImage(const QSize& size) const
{
    if (size.isEmpty() || !hasImage())
        return {};
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_resolvedSvg.isEmpty()) {
        QSvgRenderer svg(m_resolvedSvg);
        svg.render(&p, QRectF(QPointF(), QSizeF(size)));
        if (m_config.color) {
            // SourceIn keeps each rendered pixel's alpha but replaces its colour, so the SVG
            // becomes a one-colour shape.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(out.rect(), *m_config.color);
        }
    } else {
        p.drawImage(QRectF(QPointF(), QSizeF(size)), m_raster);
    }
    return out;
}

void CustomImageView::paintEvent(QPaintEvent*)
{
    if (!hasImage())
        return;
    // Falling back to the widget size keeps sx and sy from dividing by zero.
    const QSizeF natural = intrinsicSize().isEmpty() ? QSizeF(size()) : intrinsicSize();
    const QSize hinted = sizeHint();
    QRectF box(QPointF(), m_config.alignment ? QSizeF(hinted) : QSizeF(size()));
    if (m_config.alignment) {
        const Qt::Alignment a = *m_config.alignment;
        // Right wins over HCenter, and Bottom over VCenter; with no flag, the box stays at the
        // left or top.
        double x = (a & Qt::AlignRight) ? width() - box.width() : (a & Qt::AlignHCenter) ? (width() - box.width()) / 2 : 0;
        double y = (a & Qt::AlignBottom) ? height() - box.height() : (a & Qt::AlignVCenter) ? (height() - box.height()) / 2 : 0;
        box.moveTopLeft(QPointF(x, y));
    }
    // Fit the drawing into its box.
    const BoxFit fit = m_config.fit.value_or(m_resolvedSvg.isEmpty() ? BoxFit::contain : BoxFit::fill);
    QSizeF drawn = box.size();
    const double sx = box.width() / natural.width();
    const double sy = box.height() / natural.height();
    switch (fit) {
    case BoxFit::fill:
        break;
    case BoxFit::contain:
        // Example: a 24×16 asset in a 48×48 box gives sx 2 and sy 3; contain takes 2 and draws
        // 48×32, centred.
        drawn = natural * std::min(sx, sy);
        break;
    case BoxFit::cover:
        drawn = natural * std::max(sx, sy);
        break;
    case BoxFit::fitWidth:
        drawn = natural * sx;
        break;
    case BoxFit::fitHeight:
        drawn = natural * sy;
        break;
    case BoxFit::none:
        drawn = natural;
        break;
    case BoxFit::scaleDown:
        drawn = natural * std::min(1.0, std::min(sx, sy));
        break;
    }
    QRectF target(QPointF(), drawn);
    target.moveCenter(box.center());
    const double dpr = devicePixelRatioF();
    // Rendering at drawn × dpr and tagging the image with dpr keeps it sharp on high-density
    // screens while it is still placed in logical pixels.
    QImage image = renderImage((drawn * dpr).toSize());
    image.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip keeps cover and none, which may draw larger than the box, from spilling outside it.
    p.setClipRect(box);
    p.drawImage(target.topLeft(), image);
    if (m_pressed && m_config.onTap)
        p.fillRect(box, QColor(255, 255, 255, 30));
}

void CustomImageView::mousePressEvent(QMouseEvent* event)
{
    if (!m_config.onTap || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
    event->accept();
}

void CustomImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    event->accept();
    // The tap fires only when the release is inside the widget, so dragging off cancels it.
    if (rect().contains(event->position().toPoint()) && m_config.onTap)
        m_config.onTap();
}
