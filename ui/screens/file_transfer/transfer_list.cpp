/*
 * Draws the transfer list. TransferListModel holds a flat list of device and file entries,
 * TransferListDelegate paints each row from those entries, and TransferListView joins the two,
 * runs the animation timer and turns clicks on "Save File" into saveRequested. A 33 ms timer
 * drives a phase from 0 to 1 that repeats every 1200 ms. The delegate passes this phase to the
 * spinning mark and to the sweeping bar of pending files, and the timer runs only while some entry
 * is moving. TransferPainting holds the functions that draw status marks and progress bars.
 */
#include "ui/screens/file_transfer/transfer_list.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/screens/file_transfer/transfer_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr int kSide = 20; // the page's side margin
// Taps on Save that come within 300 ms of the last accepted tap are swallowed.
constexpr int kTapGapMs = 300;
} // namespace

void TransferListModel::setEntries(QList<TransferListEntry> entries)
{
    // An equal list changes nothing. If the count or any entry's kind differs, the model is reset.
    // Otherwise only the rows that differ emit dataChanged, so progress updates avoid a reset. For
    // example, going from [device, file] to [device, file, file] resets the model, while a new
    // progress on the file emits dataChanged for row 1 only.
    if (entries == m_entries)
        return;
    bool sameShape = entries.size() == m_entries.size();
    for (qsizetype i = 0; sameShape && i < entries.size(); ++i)
        sameShape = entries[i].kind == m_entries[i].kind;
    if (!sameShape) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i] == m_entries[i])
            continue;
        m_entries[i] = entries[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent never has children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    // Only the text roles are served. Painting reads the entries directly from the model.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_entries[index.row()].title;
    return {};
}

TransferListDelegate::TransferListDelegate(QColor declinedColor, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_declined(declinedColor)
{
}

QSize TransferListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TransferListModel*>(index.model());
    // A row gets device height only when the model is a TransferListModel and its entry is a
    // device. Any other row gets file height.
    const bool device = model && model->entries().value(index.row()).kind == TransferListEntry::Kind::device;
    return {option.rect.width(), device ? kDeviceHeight : kFileHeight};
}

QRect TransferListDelegate::saveLinkRect(const QRect& entry)
{
    // The save link is a 90×20 box at the right edge, inside the side margin, 44 px below the row
    // top and level with the detail text. paint and mouseReleaseEvent share it, so the click area
    // matches what is drawn. For a row 400 wide at x 0, right() is 399 and the link spans x 289 to
    // 378.
    return QRect(entry.right() - kSide - 90, entry.top() + 44, 90, 20);
}

void TransferListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TransferListModel*>(index.model());
    if (!model || index.row() >= model->entries().size())
        return;
    const TransferListEntry& e = model->entries()[index.row()];
    // r is the row inset by kSide on both sides. The device title leaves 32 px on the right for
    // the 20 px mark.
    const QRect r = option.rect.adjusted(kSide, 0, -kSide, 0);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (e.kind == TransferListEntry::Kind::device) {
        const TextStyle& style = AppStyle::txtMontserratRomanSemiBold14();
        p->setFont(style.font());
        p->setPen(style.color);
        const QRect text(r.left(), r.top() + 14, r.width() - 32, 22);
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(e.title, Qt::ElideRight, text.width()));
        TransferPainting::paintMark(*p, QRectF(r.right() - 20, r.top() + 15, 20, 20), e.deviceStatus, m_phase);
    } else {
        const TextStyle& style = AppStyle::txtParagraph();
        p->setFont(style.font());
        p->setPen(style.color);
        const QRect name(r.left(), r.top() + 8, r.width(), 20);
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, p->fontMetrics().elidedText(e.title, Qt::ElideRight, name.width()));
        TransferPainting::paintBar(*p, QRectF(r.left(), r.top() + 34, r.width(), 6), e.fileStatus, e.progress, m_declined,
                                   m_phase);
        const QRect link = saveLinkRect(option.rect);
        if (!e.detail.isEmpty()) {
            p->setFont(TextStyle(ColorConstant::gray20099, 12, 400).font());
            p->setPen(e.detailIsError ? QColor::fromRgba(0xFFFF6B6B) : ColorConstant::gray20099);
            // When the file can be saved, the detail text ends 8 px before the save link so the
            // two never overlap. Otherwise it runs to the right edge of r.
            const QRect detail(r.left(), r.top() + 44, (e.canSave ? link.left() - 8 : r.right()) - r.left(), 20);
            p->drawText(detail, Qt::AlignLeft | Qt::AlignVCenter,
                        p->fontMetrics().elidedText(e.detail, Qt::ElideRight, detail.width()));
        }
        if (e.canSave) {
            const TextStyle& orange = DSStyles::orangeLabel();
            p->setFont(orange.font());
            p->setPen(orange.color);
            p->drawText(link, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Save File"));
        }
    }
    p->restore();
}

TransferListView::TransferListView(QColor declinedColor, QWidget* parent)
    : QListView(parent)
    , m_model(new TransferListModel(this))
    , m_delegate(new TransferListDelegate(declinedColor, this))
{
    setObjectName("transferList");
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(transferListStyleSheet());
    m_sinceStart.start();
    m_animation.setInterval(33);
    connect(&m_animation, &QTimer::timeout, this, [this] {
        // The phase is elapsed milliseconds modulo 1200, divided by 1200. For example, 1500 ms
        // gives 300 / 1200 = 0.25.
        m_delegate->setPhase(double(m_sinceStart.elapsed() % 1200) / 1200.0);
        viewport()->update();
    });
}

void TransferListView::setEntries(QList<TransferListEntry> entries)
{
    m_model->setEntries(std::move(entries));
    updateAnimation();
}

void TransferListView::updateAnimation()
{
    // Animation is needed when any device is accepted (spinner) or any file is pending (sweep).
    // The loop stops at the first such entry. The timer is started only when it is inactive, so
    // updates do not restart it.
    bool moving = false;
    for (const auto& e : m_model->entries()) {
        moving = (e.kind == TransferListEntry::Kind::device && e.deviceStatus == TransferRequestStatus::accepted)
            || (e.kind == TransferListEntry::Kind::file && e.fileStatus == FileTransferStatus::pending);
        if (moving)
            break;
    }
    if (moving && !m_animation.isActive())
        m_animation.start();
    else if (!moving)
        m_animation.stop();
}

QString TransferListView::markName(TransferRequestStatus status)
{
    // pending and canceled both fall through to "hourglass", the same shape paintMark draws for
    // those two statuses.
    switch (status) {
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

bool TransferListView::tapSave(int row)
{
    const auto& entries = m_model->entries();
    if (row < 0 || row >= entries.size() || !entries[row].canSave)
        return false;
    // A second tap within the gap still counts as handled and returns true, but emits nothing.
    // m_lastTap restarts only on taps that emit.
    if (m_lastTap.isValid() && m_lastTap.elapsed() < kTapGapMs)
        return true; // one tap, however quick the second
    m_lastTap.start();
    emit saveRequested(entries[row].file);
    return true;
}

void TransferListView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    // The base handler runs first. Only a release inside the save link of a valid row reaches
    // tapSave.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    if (TransferListDelegate::saveLinkRect(visualRect(index)).contains(event->position().toPoint()))
        tapSave(index.row());
}

namespace TransferPainting {

void paintMark(QPainter& p, const QRectF& area, TransferRequestStatus status, double phase)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The box is inset by 2 px and r is half its width, so the marks scale with the area. For the
    // delegate's 20×20 area, box is 16 wide and r is 8.
    const QRectF box = area.adjusted(2, 2, -2, -2);
    const QPointF c = box.center();
    const double r = box.width() / 2;
    switch (status) {
    case TransferRequestStatus::accepted: {
        p.setPen(QPen(TransferColors::moving, 2.2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree, and a negative span draws clockwise. The
        // 270° arc starts at a point that moves back 360° per phase cycle, so it turns once every
        // 1200 ms.
        const double start = 90 - phase * 360;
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
        p.setPen(QPen(TransferColors::declinedOnReceiver, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double w = r * 0.75;
        p.drawLine(QPointF(c.x() - w, box.top() + 1), QPointF(c.x() + w, box.top() + 1));
        p.drawLine(QPointF(c.x() - w, box.bottom() - 1), QPointF(c.x() + w, box.bottom() - 1));
        // The four points joined in order make the hourglass: top-left to bottom-right, across the
        // bottom, bottom-left to top-right, then back along the top.
        const QPointF glass[] = {{c.x() - w, box.top() + 1}, {c.x() + w, box.bottom() - 1},
                                 {c.x() - w, box.bottom() - 1}, {c.x() + w, box.top() + 1}};
        p.drawPolygon(glass, 4);
        break;
    }
    }
    p.restore();
}

void paintBar(QPainter& p, const QRectF& box, FileTransferStatus status, double progress, QColor declinedColor,
              double phase)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = box.height() / 2;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // The clip gives every fill rounded ends, including the sweep that starts off the left edge,
    // and keeps anything outside the bar from being drawn.
    p.setClipPath(clip);
    p.fillRect(box, TransferColors::track);
    QRectF filled = box;
    QColor color = TransferColors::moving;
    switch (status) {
    case FileTransferStatus::inProgress:
        // Progress is clamped to 0..1. For example, 0.4 on a 300 px bar fills 120 px.
        filled.setWidth(box.width() * std::clamp(progress, 0.0, 1.0));
        break;
    case FileTransferStatus::pending: {
        // A third of the bar sweeping across.
        const double w = box.width() / 3;
        // The segment starts fully left of the bar at phase 0 (x = left - w) and reaches x = left
        // + width at phase 1. For a width of 300, w is 100, and phase 0.5 puts the segment at left
        // + 100.
        filled = QRectF(box.left() - w + phase * (box.width() + w), box.top(), w, box.height());
        break;
    }
    // completed, failed and declined keep filled as the whole box, so the bar is filled end to end
    // in their color.
    case FileTransferStatus::completed:
        color = TransferColors::completed;
        break;
    case FileTransferStatus::failed:
        color = TransferColors::failed;
        break;
    case FileTransferStatus::declined:
        color = declinedColor;
        break;
    }
    p.fillRect(filled, color);
    p.restore();
}

} // namespace TransferPainting
