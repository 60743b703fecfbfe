/*
 * Shows a flat list of header bars and rows without a widget per entry. The model holds the
 * entries and serves title, subtitle and key through roles. The delegate gives each entry a fixed
 * height and paints it, and the view wires the two together. Taps from clicks and from tapRow pass
 * through one check, so only enabled rows emit rowTapped. The view also runs a timer whose phase
 * the delegate reads when painting busy headers, and model resets and row changes refresh the set
 * of busy rows it redraws.
 */
#include "ui/kit/tandrel_list.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

TandrelListItem TandrelListItem::header(QString title, bool busy)
{
    TandrelListItem item;
    item.kind = Kind::header;
    item.title = std::move(title);
    item.busy = busy;
    return item;
}

TandrelListItem TandrelListItem::row(QString title, QString subtitle, QString trailingText, bool showArrow, QVariant key)
{
    TandrelListItem item;
    item.title = std::move(title);
    item.subtitle = std::move(subtitle);
    item.trailingText = std::move(trailingText);
    item.showArrow = showArrow;
    item.key = std::move(key);
    return item;
}

// ---- model ----

void TandrelListModel::setItems(QList<TandrelListItem> items)
{
    // Compared entry by entry with the defaulted ==, so an identical list causes no reset,
    // relayout or repaint.
    if (items == m_items)
        return;
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

void TandrelListModel::setItem(int row, TandrelListItem item)
{
    // Out-of-range rows and unchanged entries are ignored silently. Otherwise only this row is
    // reported changed, which also makes the view recount its busy rows.
    if (row < 0 || row >= m_items.size() || m_items[row] == item)
        return;
    m_items[row] = std::move(item);
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

int TandrelListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TandrelListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const TandrelListItem& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item.title;
    case Qt::ToolTipRole:
        // An empty subtitle gives an invalid value, so no empty tooltip appears.
        return item.subtitle.isEmpty() ? QVariant() : QVariant(item.subtitle);
    case Qt::UserRole:
        return item.key;
    default:
        return {};
    }
}

// ---- delegate ----

namespace {

const QColor kHeaderFill = DSColors::appBarBackground;
const QColor kSeparator = QColor::fromRgba(0x338A8793);
const QColor kHover = QColor::fromRgba(0x14FFFFFF);

QString elided(const QFont& font, const QString& text, int width)
{
    // A negative width, which happens when the right-hand items use up the row, is clamped to 0.
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, qMax(0, width));
}

void drawArrow(QPainter* p, const QRectF& box, const QColor& color)
{
    QPainterPath path;
    // A chevron runs from 35% across and 20% down, to 70% across at mid-height, then back to 35%
    // across, 20% above the bottom.
    path.moveTo(box.left() + box.width() * 0.35, box.top() + box.height() * 0.2);
    path.lineTo(box.left() + box.width() * 0.7, box.center().y());
    path.lineTo(box.left() + box.width() * 0.35, box.bottom() - box.height() * 0.2);
    p->setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
}

void drawCheckBox(QPainter* p, const QRectF& box, bool checked)
{
    p->setPen(QPen(checked ? ColorConstant::deepOrange600 : ColorConstant::gray200, 2));
    p->setBrush(checked ? ColorConstant::deepOrange600 : QColor(Qt::transparent));
    p->drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
    if (!checked)
        return;
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.25, box.center().y());
    tick.lineTo(box.left() + box.width() * 0.43, box.bottom() - box.height() * 0.28);
    tick.lineTo(box.right() - box.width() * 0.22, box.top() + box.height() * 0.3);
    p->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(tick);
}

// A rosette in the accent colour with a white tick.
void drawVerified(QPainter* p, const QRectF& box)
{
    QPainterPath rosette;
    const QPointF c = box.center();
    const double outer = box.width() / 2;
    const double inner = outer * 0.82;
    // The 24 points alternate between the outer and inner radius every 15°, starting at the top,
    // which makes a 12-pointed rosette. In a 16-pixel box the radii are 8 and 6.56.
    for (int i = 0; i < 24; ++i) {
        const double angle = i * M_PI / 12 - M_PI / 2;
        const double radius = i % 2 ? inner : outer;
        const QPointF at(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
        i ? rosette.lineTo(at) : rosette.moveTo(at);
    }
    rosette.closeSubpath();
    p->setPen(Qt::NoPen);
    p->setBrush(ColorConstant::deepOrange300);
    p->drawPath(rosette);
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.3, c.y() + box.height() * 0.02);
    tick.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.66);
    tick.lineTo(box.right() - box.width() * 0.28, box.top() + box.height() * 0.36);
    p->setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(tick);
}

void drawSpinner(QPainter* p, const QRectF& box, double phase)
{
    // The arc's length swings between 90° at phase 0 and 270° at phase 0.5, while its start makes
    // two full turns per cycle. drawArc takes sixteenths of a degree, and a negative span draws
    // clockwise.
    const double span = 90 + 180 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
    const double start = 90 - phase * 720;
    QPen pen(ColorConstant::deepOrange300, 2);
    pen.setCapStyle(Qt::SquareCap);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->drawArc(box, int(start * 16), int(-span * 16));
}

} // namespace

TandrelListDelegate::TandrelListDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QSize TandrelListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Heights are fixed per kind, so measuring needs no text layout: 44 for a header, 52 for a row
    // without a subtitle and 64 for a row with one. Indexes from any other model fall back to the
    // base class.
    const auto* model = qobject_cast<const TandrelListModel*>(index.model());
    if (!model)
        return QStyledItemDelegate::sizeHint(option, index);
    const TandrelListItem& item = model->item(index.row());
    if (item.kind == TandrelListItem::Kind::header)
        return {option.rect.width(), kHeaderHeight};
    return {option.rect.width(), item.subtitle.isEmpty() ? kSingleLineRowHeight : kRowHeight};
}

void TandrelListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TandrelListModel*>(index.model());
    if (!model)
        return;
    // Counted inside a const method, hence the mutable counter.
    ++m_painted;
    const TandrelListItem& item = model->item(index.row());
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    if (item.kind == TandrelListItem::Kind::header) {
        p->fillRect(r, kHeaderFill);
        const TextStyle style = AppStyle::txtMontserratRomanSemiBold14();
        p->setFont(style.font());
        p->setPen(style.color);
        int right = r.right() - 16;
        if (!item.trailingText.isEmpty()) {
            const TextStyle trailing{ColorConstant::deepOrange300, 13, 500};
            const int width = QFontMetrics(trailing.font()).horizontalAdvance(item.trailingText);
            p->setFont(trailing.font());
            p->setPen(trailing.color);
            p->drawText(QRect(right - width, r.top(), width, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                        item.trailingText);
            right -= width + 12;
            p->setFont(style.font());
            p->setPen(style.color);
        }
        // Room is held back for the marks: 22 for the rosette and 24 for the spinner. For a
        // 390-wide row at x 0 with a 14-pixel trailing text and both marks, right becomes 389 − 16
        // − 26 = 347, and the title box is 347 − 16 − 46 = 285 wide.
        const int marks = (item.busy ? 24 : 0) + (item.verified ? 22 : 0);
        const QRect textBox(r.left() + 16, r.top(), right - r.left() - 16 - marks, r.height());
        const QString title = elided(style.font(), item.title, textBox.width());
        p->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, title);
        // The marks follow the drawn, possibly elided, title rather than the box's right edge.
        int x = textBox.left() + QFontMetrics(style.font()).horizontalAdvance(title) + 6;
        if (item.verified) {
            drawVerified(p, QRectF(x, r.center().y() - 8, 16, 16));
            x += 22;
        }
        if (item.busy)
            drawSpinner(p, QRectF(x + 4, r.center().y() - 7, 14, 14), m_phase);
        // Headers return here, so they get no hover, dimming or separator.
        p->restore();
        return;
    }

    // A disabled row is dimmed and never highlighted. The hover state depends on the mouse
    // tracking the view turns on.
    if (!item.enabled)
        p->setOpacity(0.4);
    else if (option.state & QStyle::State_MouseOver)
        p->fillRect(r, kHover);

    // Right-hand items are placed from the edge inward, each taking its width plus a gap: the
    // arrow takes 20 + 8, the check box 22 + 10 and the trailing text its width + 12. The title
    // gets whatever is left.
    int right = r.right() - 16;
    if (item.showArrow) {
        drawArrow(p, QRectF(right - 20, r.center().y() - 10, 20, 20), ColorConstant::gray200);
        right -= 28;
    }
    // The optional's presence decides whether a box is drawn, and its value decides the tick.
    if (item.checked) {
        drawCheckBox(p, QRectF(right - 22, r.center().y() - 11, 22, 22), *item.checked);
        right -= 32;
    }
    if (!item.trailingText.isEmpty()) {
        const TextStyle style{ColorConstant::deepOrange300, 13, 500};
        p->setFont(style.font());
        p->setPen(style.color);
        const int width = QFontMetrics(style.font()).horizontalAdvance(item.trailingText);
        p->drawText(QRect(right - width, r.top(), width, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                    item.trailingText);
        right -= width + 12;
    }

    const QRect textBox(r.left() + 16, r.top(), right - r.left() - 16, r.height());
    const TextStyle titleStyle{Qt::white, 14, 600};
    // The title, then the verified mark right after its text.
    const auto drawTitle = [&](const QRect& box) {
        const int markWidth = item.verified ? 22 : 0;
        // The mark's 22 pixels come off the elision width, so the rosette stays inside the box.
        const QString title = elided(titleStyle.font(), item.title, box.width() - markWidth);
        p->setFont(titleStyle.font());
        p->setPen(titleStyle.color);
        p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, title);
        if (item.verified)
            drawVerified(p, QRectF(box.left() + QFontMetrics(titleStyle.font()).horizontalAdvance(title) + 6,
                                   box.center().y() - 7, 15, 15));
    };
    if (item.subtitle.isEmpty()) {
        drawTitle(textBox);
    } else {
        const TextStyle subtitleStyle{ColorConstant::gray20099, 12, 400};
        // The title line is 22 pixels high, starting 12 below the top, and the subtitle takes the
        // 18 pixels below it, ending at 52 of the 64-pixel row.
        const QRect top(textBox.left(), r.top() + 12, textBox.width(), 22);
        const QRect bottom(textBox.left(), r.top() + 34, textBox.width(), 18);
        drawTitle(top);
        p->setFont(subtitleStyle.font());
        p->setPen(subtitleStyle.color);
        p->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, elided(subtitleStyle.font(), item.subtitle, bottom.width()));
    }
    // The separator is drawn at full opacity even under a dimmed row, along the row's bottom pixel
    // and inset 16 on the left.
    p->setOpacity(1);
    p->fillRect(QRect(r.left() + 16, r.bottom(), r.width() - 16, 1), kSeparator);
    p->restore();
}

// ---- view ----

TandrelListView::TandrelListView(QWidget* parent)
    : QListView(parent)
    , m_model(new TandrelListModel(this))
    , m_delegate(new TandrelListDelegate(this))
{
    setObjectName("tandrelList");
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    // The list has no selection, editing, focus or horizontal scroll bar, and its transparent
    // background lets the screen behind it show through.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Measuring an entry costs a lookup (no text is laid out), so thousands take a moment.
    setLayoutMode(QListView::SinglePass);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    verticalScrollBar()->setSingleStep(24);

    // Clicks go through tapRow, so headers and disabled rows are filtered the same way as
    // programmatic taps.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { tapRow(index.row()); });
    // A reset and a single-row change can both add or clear busy flags, so each one recomputes the
    // busy rows and the timer.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TandrelListView::updateSpinner);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &TandrelListView::updateSpinner);

    // At 40 ms a step and 35 steps a cycle, one phase cycle takes 1.4 s. The phase runs from 0 to
    // 34/35 and then wraps.
    m_spinner.setInterval(40);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % 35;
        m_delegate->setSpinnerPhase(m_spinnerStep / 35.0);
        // Only the busy headers in view are drawn again.
        const QRect visible = viewport()->rect();
        for (int row : std::as_const(m_busyRows)) {
            const QRect r = visualRect(m_model->index(row));
            if (r.intersects(visible))
                viewport()->update(r);
        }
    });
}

void TandrelListView::updateSpinner()
{
    // Every item with the busy flag is collected, but only headers draw a spinner.
    m_busyRows.clear();
    const auto& items = m_model->items();
    for (int i = 0; i < items.size(); ++i)
        if (items[i].busy)
            m_busyRows.append(i);
    // Checking isActive avoids restarting a running timer on each change. The timer stops once no
    // entry is busy.
    if (!m_busyRows.isEmpty() && !m_spinner.isActive())
        m_spinner.start();
    else if (m_busyRows.isEmpty())
        m_spinner.stop();
}

void TandrelListView::setItems(QList<TandrelListItem> items)
{
    // The reset would leave the scroll bar at the top. Forcing the layout first makes its range
    // fit the new entries, and a position past the end of a shorter list is clamped.
    const int scrolled = verticalScrollBar()->value();
    m_model->setItems(std::move(items));
    doItemsLayout();
    verticalScrollBar()->setValue(scrolled);
}

int TandrelListView::indexOfTitle(const QString& title) const
{
    const auto& items = m_model->items();
    for (int i = 0; i < items.size(); ++i)
        if (items[i].title == title)
            return i;
    return -1;
}

QRect TandrelListView::rowRect(int row) const
{
    if (row < 0 || row >= m_model->rowCount())
        return {};
    // Clipped to the viewport, so a row partly in view gives its visible part and a row out of
    // view gives an empty rect.
    return visualRect(m_model->index(row)).intersected(viewport()->rect());
}

bool TandrelListView::tapRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return false;
    const TandrelListItem& item = m_model->item(row);
    if (item.kind != TandrelListItem::Kind::row || !item.enabled)
        return false;
    emit rowTapped(row, item.key);
    return true;
}
