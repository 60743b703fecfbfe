/*
 * Draws and drives a rounded press button: a configuration struct supplies size, colours, text or
 * a child widget, and each paint draws a layered shadow and then the gradient face through
 * paintButtonFace. Two animations feed the painting: m_shrink scales the body about its centre
 * while pressed, and m_box interpolates the body size when setConfig changes width or height.
 * Mouse events lead to tapDown, tapUp and tapCancel, which use m_held, m_cancelled and delayed
 * TimerSource callbacks to decide whether onPressed runs.
 */
#include "ui/kit/animated_button.h"
#include "ui/kit/button_face.h"

#include "core/common/timer_source.h"
#include "ui/kit/fonts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
const QColor kDisabledGrey(0xE0, 0xE0, 0xE0); // grey, shade 300
// This shadow applies only to enabled buttons that set no boxShadow; with blur 30 and offset (0,
// 30) it reserves margins of 30 left, 0 top, 30 right and 60 bottom.
const BoxShadow kDefaultShadow{QColor(0, 0, 0, 128), 30, QPointF(0, 30)};
} // namespace

AnimatedButton::AnimatedButton(AnimatedButtonConfig config, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Both ends start at zero, so scale() reads 1.0 before any press.
    m_shrink.setStartValue(0.0);
    m_shrink.setEndValue(0.0);
    m_shrink.setDuration(kShrinkMs);
    connect(&m_shrink, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_box.setDuration(250);
    m_box.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_box, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setConfig(std::move(config));
}

void AnimatedButton::setConfig(AnimatedButtonConfig config)
{
    const QSizeF oldBox(m_config.width, m_config.height);
    // A default-constructed config has no colours, no text and no child, so the first call from
    // the constructor counts as having no previous config and does not animate from the 200 by 50
    // defaults.
    const bool hadConfig = !m_config.gradientColors.isEmpty() || !m_config.text.isEmpty() || m_child;
    // The old child is released unless the new config hands back the same widget; deleteLater
    // defers the deletion to the event loop.
    if (m_child && m_child != config.childInsideContent)
        m_child->deleteLater();
    m_config = std::move(config);
    m_child = m_config.childInsideContent;
    if (m_child) {
        m_child->setParent(this);
        // The child ignores the mouse, so presses on it reach this widget's handlers.
        m_child->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_child->show();
    }
    const QSizeF newBox(m_config.width, m_config.height);
    // The size animates only when there was a previous config and the button is visible; otherwise
    // the animation is stopped and parked on the new size.
    if (hadConfig && isVisible() && oldBox != newBox) {
        m_box.stop();
        m_box.setStartValue(oldBox);
        m_box.setEndValue(newBox);
        m_box.start();
    } else {
        m_box.stop();
        m_box.setStartValue(newBox);
        m_box.setEndValue(newBox);
    }
    setCursor(m_config.isEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    applyGeometry();
    update();
}

std::optional<BoxShadow> AnimatedButton::effectiveShadow() const
{
    if (!m_config.isEnabled)
        return std::nullopt;
    return m_config.boxShadow.value_or(kDefaultShadow);
}

// These margins give the shadow room and follow its offset. For example, blur 10 with offset (4,
// 6) gives left 6, top 4, right 14 and bottom 16, and no side goes below zero.
QMargins AnimatedButton::shadowMargins() const
{
    const auto shadow = effectiveShadow();
    if (!shadow)
        return {};
    const double b = shadow->blurRadius;
    const double x = shadow->offset.x();
    const double y = shadow->offset.y();
    return QMargins(int(std::ceil(std::max(0.0, b - x))), int(std::ceil(std::max(0.0, b - y))),
                    int(std::ceil(std::max(0.0, b + x))), int(std::ceil(std::max(0.0, b + y))));
}

QSize AnimatedButton::sizeHint() const
{
    const QMargins m = shadowMargins();
    return QSize(int(std::ceil(m_config.width)) + m.left() + m.right(), int(std::ceil(m_config.height)) + m.top() + m.bottom());
}

// The narrowest width is a body as wide as it is tall (a circle at the default radius), plus the
// shadow's side margins.
QSize AnimatedButton::minimumSizeHint() const
{
    const QMargins m = shadowMargins();
    return QSize(int(std::ceil(m_config.height)) + m.left() + m.right(), sizeHint().height());
}

void AnimatedButton::applyGeometry()
{
    // The width is the most the button takes: narrower windows get a narrower button.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(sizeHint().width());
    setFixedHeight(sizeHint().height());
    updateGeometry();
    // The child is centred in the body at its size hint, cut down to the body's size, and it is
    // placed again on every resize.
    if (m_child) {
        const QRectF body = bodyRect();
        const QSize hint = m_child->sizeHint().boundedTo(body.size().toSize());
        m_child->setGeometry(QRect(QPoint(0, 0), hint).translated((body.center() - QRectF(QPointF(), hint).center()).toPoint()));
    }
}

void AnimatedButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyGeometry();
}

QRectF AnimatedButton::bodyRect() const
{
    // The body is the widget minus the shadow margins, at the animated size while m_box runs. It
    // is clipped to that area and centred in it, so a layout narrower than the configured width
    // yields a narrower body.
    const QRectF area = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
    const QSizeF box = m_box.state() == QAbstractAnimation::Running ? m_box.currentValue().toSizeF()
                                                                    : QSizeF(m_config.width, m_config.height);
    QRectF body(0, 0, std::min(box.width(), area.width()), std::min(box.height(), area.height()));
    body.moveCenter(area.center());
    return body;
}

void AnimatedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = bodyRect();
    // Scaling about the body's centre makes the press shrink in place, and the shadow drawn below
    // scales with it.
    p.translate(body.center());
    p.scale(scale(), scale());
    p.translate(-body.center());

    // The radius is capped at half the shorter side, so a body 50 pixels high with radius 40 draws
    // with radius 25.
    const double radius = std::min(m_config.cornerRadius, std::min(body.width(), body.height()) / 2);
    if (const auto shadow = effectiveShadow(); shadow && shadow->color.alpha() > 0) {
        // A soft shadow: stacked rounded boxes fading out over the blur radius.
        const int steps = std::max(1, int(std::ceil(shadow->blurRadius)));
        p.setPen(Qt::NoPen);
        // Each of ceil(blur) boxes carries alpha/steps and grows by blur*i/steps, drawn largest
        // first. The overlaps build up opacity toward the body; for example, blur 30 gives 30
        // layers at one thirtieth of the colour's alpha each.
        for (int i = steps; i >= 1; --i) {
            QColor c = shadow->color;
            c.setAlphaF(shadow->color.alphaF() / steps);
            p.setBrush(c);
            const double grow = shadow->blurRadius * i / steps;
            QRectF r = body.translated(shadow->offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2);
            p.drawRoundedRect(r, radius + grow / 2, radius + grow / 2);
        }
    }

    paintButtonFace(p, body, m_config, m_child != nullptr);
}

// Paints the unscaled face. A disabled button turns grey, or turns transparent when it holds a
// child, and an empty colour list paints transparent.
void paintButtonFace(QPainter& p, const QRectF& body, const AnimatedButtonConfig& config, bool hasChild)
{
    const double radius = std::min(config.cornerRadius, std::min(body.width(), body.height()) / 2);
    QList<QColor> colors = config.gradientColors;
    if (!config.isEnabled)
        colors = hasChild ? QList<QColor>{Qt::transparent, Qt::transparent} : QList<QColor>{kDisabledGrey, kDisabledGrey};
    if (colors.isEmpty())
        colors = {Qt::transparent};
    QLinearGradient gradient(body.topLeft(), body.bottomRight());
    // Colours spread evenly along the top-left to bottom-right diagonal, so three colours stop at
    // 0, 0.5 and 1; a single colour is set at both 0 and 1 and fills the face evenly.
    for (qsizetype i = 0; i < colors.size(); ++i)
        gradient.setColorAt(colors.size() == 1 ? 0.0 : double(i) / double(colors.size() - 1), colors.at(i));
    if (colors.size() == 1)
        gradient.setColorAt(1.0, colors.first());
    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);
    p.fillPath(shape, gradient);
    if (config.border && config.border->color.alpha() > 0 && config.border->width > 0) {
        const double w = config.border->width;
        p.setPen(QPen(config.border->color, w));
        p.setBrush(Qt::NoBrush);
        // The stroke is inset by half its width, so the whole line stays inside the body's rounded
        // outline.
        p.drawRoundedRect(body.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius - w / 2, radius - w / 2);
    }

    if (hasChild)
        return;
    QFont font(DSFonts::montserrat);
    font.setPixelSize(std::max(1, int(std::lround(config.textSize))));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(config.buttonTextColor.value_or(Qt::white));
    // The text is elided to the body width less 24 pixels, keeping 12 pixels clear on each side.
    const QString text = QFontMetrics(font).elidedText(config.text, Qt::ElideRight, int(body.width() - 24));
    p.drawText(body, Qt::AlignCenter, text);
}

void AnimatedButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    event->accept();
    // m_pressInside records that this widget took the press, so a release with no matching press
    // goes to the base class.
    m_pressInside = true;
    tapDown();
}

void AnimatedButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a quick double click arrives as a double click.
    mousePressEvent(event);
}

void AnimatedButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressInside)
        return QWidget::mouseReleaseEvent(event);
    event->accept();
    m_pressInside = false;
    // A release outside the body, after the pointer slid off, cancels the press instead of
    // tapping.
    if (bodyRect().contains(event->position()))
        tapUp();
    else
        tapCancel();
}

void AnimatedButton::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hiding during a press cancels it, which restores the size and makes the pending check in
    // tapDown skip onPressed.
    if (m_pressInside) {
        m_pressInside = false;
        tapCancel();
    }
}

// This starts the shrink and arms a check kPressDelayMs later, and onPressed runs then only if the
// button was released meanwhile and not cancelled. For example, a press at 0 ms released at 100 ms
// fires at 250 ms, while a release at 300 ms fires nothing.
void AnimatedButton::tapDown()
{
    if (!m_config.isEnabled)
        return;
    animateTo(kShrink);
    m_held = true;
    m_cancelled = false;
    TimerSource::current().singleShot(kPressDelayMs, this, [this] {
        if (m_held || m_cancelled)
            return;
        if (m_config.onPressed)
            m_config.onPressed();
        animateTo(0);
        TimerSource::current().singleShot(kShrinkMs, this, [this] { restoreColors(); });
    });
}

void AnimatedButton::tapUp()
{
    if (!m_config.isEnabled)
        return;
    m_held = false;
    // The shrink is undone only kPressDelayMs after release, so even a very short tap shows the
    // pressed state.
    TimerSource::current().singleShot(kPressDelayMs, this, [this] {
        animateTo(0);
        TimerSource::current().singleShot(kShrinkMs, this, [this] { restoreColors(); });
    });
}

void AnimatedButton::tapCancel()
{
    if (!m_config.isEnabled)
        return;
    m_held = false;
    // m_cancelled makes tapDown's pending check skip onPressed, and the next tapDown clears it.
    m_cancelled = true;
    animateTo(0);
    TimerSource::current().singleShot(kShrinkMs, this, [this] { restoreColors(); });
}

void AnimatedButton::animateTo(double shrink)
{
    // The duration is proportional to the distance left, never under 1 ms. From 0.02 to 0 takes
    // 200*0.02/0.05 = 80 ms, and the full 0.05 takes 200 ms.
    const double from = m_shrink.currentValue().toDouble();
    m_shrink.stop();
    m_shrink.setStartValue(from);
    m_shrink.setEndValue(shrink);
    m_shrink.setDuration(std::max(1, int(std::lround(kShrinkMs * std::abs(shrink - from) / kShrink))));
    m_shrink.start();
}

void AnimatedButton::restoreColors()
{
    update();
}
