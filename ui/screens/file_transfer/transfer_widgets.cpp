#include "ui/screens/file_transfer/transfer_widgets.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

TransferProgressBar::TransferProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_sweep.setStartValue(0.0);
    m_sweep.setEndValue(1.0);
    m_sweep.setDuration(1600);
    m_sweep.setLoopCount(-1);
    connect(&m_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void TransferProgressBar::setState(FileTransferStatus status, double progress, QColor declinedColor)
{
    if (status == m_status && progress == m_progress && declinedColor == m_declined)
        return;
    m_status = status;
    m_progress = std::clamp(progress, 0.0, 1.0);
    m_declined = declinedColor;
    if (isIndeterminate() && isVisible())
        m_sweep.start();
    else if (!isIndeterminate())
        m_sweep.stop();
    update();
}

QColor TransferProgressBar::fillColor() const
{
    switch (m_status) {
    case FileTransferStatus::completed:
        return TransferColors::completed;
    case FileTransferStatus::failed:
        return TransferColors::failed;
    case FileTransferStatus::declined:
        return m_declined;
    case FileTransferStatus::inProgress:
    case FileTransferStatus::pending:
        break;
    }
    return TransferColors::moving;
}

void TransferProgressBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (isIndeterminate())
        m_sweep.start();
}

void TransferProgressBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_sweep.stop();
}

void TransferProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const double radius = box.height() / 2;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    p.setClipPath(clip);
    p.fillRect(box, TransferColors::track);
    QRectF filled = box;
    switch (m_status) {
    case FileTransferStatus::inProgress:
        filled.setWidth(box.width() * m_progress);
        break;
    case FileTransferStatus::pending: {
        // A third of the bar sweeping across.
        const double t = m_sweep.currentValue().toDouble();
        const double w = box.width() / 3;
        filled = QRectF(-w + t * (box.width() + w), 0, w, box.height());
        break;
    }
    default:
        break;
    }
    p.fillRect(filled, fillColor());
}

TransferStatusMark::TransferStatusMark(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(20, 20);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    m_turn.setDuration(1000);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void TransferStatusMark::setStatus(TransferRequestStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    if (status == TransferRequestStatus::accepted && isVisible())
        m_turn.start();
    else if (status != TransferRequestStatus::accepted)
        m_turn.stop();
    update();
}

QString TransferStatusMark::markName() const
{
    switch (m_status) {
    case TransferRequestStatus::accepted:
        return QStringLiteral("spinner");
    case TransferRequestStatus::completed:
        return QStringLiteral("check");
    case TransferRequestStatus::failed:
        return QStringLiteral("cross");
    case TransferRequestStatus::declined:
        return QStringLiteral("crossedCircle");
    case TransferRequestStatus::pending:
    case TransferRequestStatus::canceled:
        break;
    }
    return QStringLiteral("hourglass");
}

void TransferStatusMark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_status == TransferRequestStatus::accepted)
        m_turn.start();
}

void TransferStatusMark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_turn.stop();
}

void TransferStatusMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QPointF c = box.center();
    const double r = box.width() / 2;
    switch (m_status) {
    case TransferRequestStatus::accepted: {
        p.setPen(QPen(TransferColors::moving, 2.2, Qt::SolidLine, Qt::RoundCap));
        const double start = 90 - m_turn.currentValue().toDouble() * 360;
        p.drawArc(box, int(start * 16), int(-270 * 16));
        break;
    }
    case TransferRequestStatus::completed: {
        p.setPen(QPen(TransferColors::completed, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF points[] = {{c.x() - r * 0.7, c.y()}, {c.x() - r * 0.2, c.y() + r * 0.55}, {c.x() + r * 0.75, c.y() - r * 0.6}};
        p.drawPolyline(points, 3);
        break;
    }
    case TransferRequestStatus::failed:
        p.setPen(QPen(TransferColors::failed, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() - r * 0.6, c.y() - r * 0.6), QPointF(c.x() + r * 0.6, c.y() + r * 0.6));
        p.drawLine(QPointF(c.x() + r * 0.6, c.y() - r * 0.6), QPointF(c.x() - r * 0.6, c.y() + r * 0.6));
        break;
    case TransferRequestStatus::declined:
        p.setPen(QPen(TransferColors::declinedOnSender, 2.2));
        p.drawEllipse(box);
        p.drawLine(QPointF(c.x() - r * 0.7, c.y() + r * 0.7), QPointF(c.x() + r * 0.7, c.y() - r * 0.7));
        break;
    case TransferRequestStatus::pending:
    case TransferRequestStatus::canceled: {
        const QColor grey = QColor::fromRgba(0xFF9E9E9E);
        p.setPen(QPen(grey, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double w = r * 0.75;
        p.drawLine(QPointF(c.x() - w, box.top() + 1), QPointF(c.x() + w, box.top() + 1));
        p.drawLine(QPointF(c.x() - w, box.bottom() - 1), QPointF(c.x() + w, box.bottom() - 1));
        const QPointF glass[] = {{c.x() - w, box.top() + 1}, {c.x() + w, box.bottom() - 1},
                                 {c.x() - w, box.bottom() - 1}, {c.x() + w, box.top() + 1}};
        p.drawPolygon(glass, 4);
        break;
    }
    }
}

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == m_full)
        return;
    m_full = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {1, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(1, width())));
}

QLabel* makeTransferHeading(QWidget* parent)
{
    auto* heading = makeText(QString(), AppStyle::txtMontserratRomanSemiBold14(), parent, Qt::AlignLeft | Qt::AlignTop);
    heading->setTextFormat(Qt::RichText);
    heading->setObjectName("transferHeading");
    return heading;
}

void setTransferHeading(QLabel* heading, const QString& boldTail)
{
    heading->setText("FILE TRANSFER<br>WITH <b>" + boldTail.toHtmlEscaped() + "</b>");
}
