/*
 * Paints the spinner from a looping 0-to-1 animation that runs only while the widget is shown;
 * each value change schedules a repaint, and paintEvent maps the current value to the arc's start
 * angle and length.
 */
#include "ui/kit/progress_indicator.h"

#include <QPainter>

#include <cmath>

CircularProgressIndicator::CircularProgressIndicator(QColor valueColor, QColor trackColor, double strokeWidth,
                                                     QWidget* parent)
    : QWidget(parent)
    , m_value(valueColor)
    , m_track(trackColor)
    , m_stroke(strokeWidth)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    m_turn.setDuration(1400);
    // A loop count of -1 repeats forever; one cycle lasts 1.4 seconds.
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void CircularProgressIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn.start();
}

void CircularProgressIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_turn.stop();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the path, so the box is inset by it to keep the stroke inside the
    // widget; e.g. 40x40 with stroke 4 gives a 36 square at (2, 2).
    const double side = std::min(width(), height()) - m_stroke;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    // A fully transparent track is not drawn.
    if (m_track.alpha() > 0) {
        p.setPen(QPen(m_track, m_stroke));
        p.drawEllipse(box);
    }
    // The arc turns once per cycle while its length breathes between a quarter and three quarters.
    const double t = m_turn.currentValue().toDouble();
    // The span is 90 degrees at t = 0, 270 at t = 0.5 and 90 again at t = 1; the start falls by
    // 720 degrees over a cycle, so the arc makes two clockwise turns per cycle.
    const double span = 90 + 180 * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    const double start = 90 - t * 720;
    QPen pen(m_value, m_stroke);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    // Qt arcs take sixteenths of a degree, and the negative span draws clockwise from the start.
    p.drawArc(box, int(start * 16), int(-span * 16));
}
