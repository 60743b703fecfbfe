/*
 * Shows the file-transfer centre's request cards as a painted list. The model turns each new card
 * list into row removals, insertions and per-row changes while the surviving requests keep their
 * order, and resets otherwise. The delegate derives each card's rectangles (date, wrapped message,
 * buttons) from the row rectangle, caching message heights per width, and paints the panel and
 * button faces, shrinking the one held down. The view tracks a press from mousePressEvent to
 * mouseReleaseEvent, mirrors it into the delegate through setPressed, and emits buttonTapped only
 * when press and release land on the same button of the same row.
 */
#include "ui/screens/file_transfer/transfer_request_list.h"

#include "ui/kit/app_style.h"
#include "ui/kit/button_face.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/ds_effects.h"
#include "ui/screens/file_transfer/transfer_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

namespace {

using Card = FileTransferCenterController::Card;
using Button = TransferRequestDelegate::Button;

constexpr int kPaddingTop = 14; // inside a card, above the first line
constexpr int kLineGap = 8;     // between the date, the message and the buttons
constexpr double kPressedScale = 0.95;

// Built once on first use; layout and paint both read its font, so measured and drawn dates match.
const TextStyle& dateStyle()
{
    static const TextStyle s{ColorConstant::gray20099, 12, 400};
    return s;
}

// Accept is the only filled button, with an orange gradient and a transparent border; Decline and
// Dismiss share a flat DSColors::darkBlueAt40Percent face with a white 1 px border. The height is
// kButtonHeight, so the face fills the rectangle that layout reserves.
AnimatedButtonConfig buttonConfig(Button button)
{
    const bool filled = button == Button::accept;
    AnimatedButtonConfig config;
    config.text = button == Button::accept    ? QStringLiteral("Accept")
        : button == Button::decline           ? QStringLiteral("Decline")
                                              : QStringLiteral("Dismiss");
    config.textSize = 13;
    config.height = TransferRequestDelegate::kButtonHeight;
    config.cornerRadius = 40;
    config.buttonTextColor = Qt::white;
    config.gradientColors = filled ? QList<QColor>{ColorConstant::orange80, ColorConstant::orange50}
                                   : QList<QColor>{DSColors::darkBlueAt40Percent, DSColors::darkBlueAt40Percent};
    config.border = ButtonBorder{1, filled ? QColor(Qt::transparent) : QColor(Qt::white)};
    config.boxShadow = DSEffects::noShadow;
    return config;
}

// Null when the index belongs to another model or its row is out of range, so layout, buttonRect
// and paint accept any index. The pointer points into the model's list and holds only until the
// cards next change.
const Card* cardAt(const QModelIndex& index)
{
    const auto* model = qobject_cast<const TransferRequestListModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->cards().size())
        return nullptr;
    return &model->cards()[index.row()];
}

} // namespace

// ---- model ----

void TransferRequestListModel::setCards(const QList<Card>& cards)
{
    // Equal lists return before any signal is emitted.
    if (cards == m_cards)
        return;
    using Request = const DirectFileTransferEventModel*;
    // Each incoming request pointer maps to its new position; a request listed twice keeps its
    // last position, since insert overwrites.
    QHash<Request, qsizetype> kept;
    kept.reserve(cards.size());
    for (qsizetype i = 0; i < cards.size(); ++i)
        kept.insert(cards[i].request.get(), i);
    const auto reset = [&] {
        beginResetModel();
        m_cards = cards;
        endResetModel();
    };
    // With either side empty there is nothing to match, so one reset is the whole change.
    if (m_cards.isEmpty() || cards.isEmpty())
        return reset();

    // The requests that stay must keep their order; anything else is a new list.
    qsizetype last = -1;
    // runs counts the separate stretches of old cards that are leaving; gone tells whether the
    // previous old card was leaving. Example: old A X Y B Z, new A B gives one run for X Y and a
    // second for Z, so runs is 2.
    int runs = 0;
    bool gone = false;
    for (const Card& card : std::as_const(m_cards)) {
        const auto at = kept.constFind(card.request.get());
        if (at == kept.cend()) {
            runs += !gone;
            gone = true;
            continue;
        }
        gone = false;
        // A kept request whose new position is not after the previous kept one means the order
        // changed. Example: old A B, new B A: A maps to 1, then B maps to 0, which is <= 1, so the
        // list resets.
        if (*at <= last)
            return reset();
        last = *at;
    }
    // Scattered removals cost the view a pass each: past a handful, one reset is cheaper.
    constexpr int kMostRuns = 16;
    if (runs > kMostRuns)
        return reset();

    // Leaving runs are removed from the back, so the rows still to visit keep their numbers, and
    // each run is one removal. Example: old A X Y B, new A B: end stops at Y, first walks back to
    // X at row 1, rows 1 to 2 go, and end becomes 1.
    for (qsizetype end = m_cards.size(); end > 0;) {
        if (kept.contains(m_cards[end - 1].request.get())) {
            --end;
            continue;
        }
        qsizetype first = end - 1;
        while (first > 0 && !kept.contains(m_cards[first - 1].request.get()))
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        m_cards.remove(first, end - first);
        endRemoveRows();
        end = first;
    }
    // What is left is in the new order: insert the new cards around it, then redraw the changed.
    for (qsizetype i = 0; i < cards.size();) {
        // The same request at the same row: only its content may differ, and a dataChanged is sent
        // just when it does.
        if (i < m_cards.size() && m_cards[i].request == cards[i].request) {
            if (!(m_cards[i] == cards[i])) {
                m_cards[i] = cards[i];
                emit dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
            continue;
        }
        // Otherwise new cards start at i. The stretch runs until a new card matches the old card
        // now at i, or to the end once the old cards are used up. Example: remaining A B, new A N
        // M B: at i = 1, end moves past N and M to 3, so rows 1 to 2 are inserted.
        qsizetype end = i + 1;
        while (end < cards.size() && (i >= m_cards.size() || cards[end].request != m_cards[i].request))
            ++end;
        beginInsertRows({}, int(i), int(end - 1));
        // Placeholder cards are overwritten before endInsertRows, so the view reads the rows only
        // once they hold their content.
        m_cards.insert(i, end - i, Card{});
        for (qsizetype k = i; k < end; ++k)
            m_cards[k] = cards[k];
        endInsertRows();
        i = end;
    }
}

int TransferRequestListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_cards.size());
}

QVariant TransferRequestListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_cards.size())
        return {};
    // Only the message is exposed, as display text and for accessibility. Layout and painting read
    // the cards directly.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_cards[index.row()].message;
    return {};
}

// ---- delegate ----

TransferRequestDelegate::TransferRequestDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

int TransferRequestDelegate::messageHeight(const QString& message, int width) const
{
    // Wrapping depends on the width, so every cached height is dropped when the width changes.
    if (width != m_measuredWidth) {
        m_messageHeights.clear();
        m_measuredWidth = width;
    }
    // Thousands of requests share a handful of messages (one per sender and kind).
    auto at = m_messageHeights.constFind(message);
    if (at != m_messageHeights.cend())
        return *at;
    const QFontMetrics metrics(AppStyle::txtParagraph().font());
    // The box is 1 << 20 pixels tall so the text is never cut off, and at least 1 pixel wide so a
    // zero-width viewport still gives a height.
    const int height = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, message)
                           .height();
    m_messageHeights.insert(message, height);
    return height;
}

// Works top-down from the row. The first row adds kMargin above its card, content is inset 2 *
// kMargin on each side, and the card ends kMargin below its last part. Example: row 0, 400 wide,
// no date, message 20 high, accept and decline: top 16, message 30 to 49, buttons 58 to 97, card
// 98 high, content 336 wide. Parts a card lacks stay empty, and paint skips an empty date.
TransferRequestDelegate::Layout TransferRequestDelegate::layout(const QRect& row, const QModelIndex& index) const
{
    Layout l;
    const Card* card = cardAt(index);
    if (!card)
        return l;
    const bool first = index.row() == 0;
    const int top = row.top() + (first ? kMargin : 0);
    const int width = row.width() - 4 * kMargin;
    int y = top + kPaddingTop;
    const int left = row.left() + 2 * kMargin;
    if (!card->date.isEmpty()) {
        // The date's height depends only on the font, so it is measured once, on first need.
        if (m_dateHeight < 0)
            m_dateHeight = QFontMetrics(dateStyle().font()).height();
        l.date = QRect(left, y, width, m_dateHeight);
        y = l.date.bottom() + 1 + kLineGap;
    }
    l.message = QRect(left, y, width, messageHeight(card->message, width));
    y = l.message.bottom() + 1;
    if (card->buttons != FileTransferCenterController::Buttons::none) {
        l.buttons = QRect(left, y + kLineGap, width, kButtonHeight);
        y = l.buttons.bottom() + 1;
    }
    l.card = QRect(row.left() + kMargin, top, row.width() - 2 * kMargin, y + kMargin - top);
    return l;
}

// Measured at the viewport width with the row starting at y = 0, so the card's bottom plus the gap
// below it is the row's height. In the layout example that is 113 + 1 + 12 = 126.
QSize TransferRequestDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int width = m_view->viewport()->width();
    const Layout l = layout(QRect(0, 0, width, 0), index);
    const bool last = index.row() == index.model()->rowCount() - 1;
    // The gap below each card; the last one keeps the list's margin instead.
    return {width, l.card.bottom() + 1 + (last ? kMargin : kGap)};
}

// For accept and decline, the strip is split into two halves kGap apart; an odd spare pixel stays
// at the right. Example: 336 wide gives halves of 162, with decline starting 174 from the left.
QRect TransferRequestDelegate::buttonRect(const QRect& row, const QModelIndex& index, Button button) const
{
    const Card* card = cardAt(index);
    if (!card || button == Button::none)
        return {};
    const QRect buttons = layout(row, index).buttons;
    switch (card->buttons) {
    case FileTransferCenterController::Buttons::acceptDecline: {
        const int half = (buttons.width() - kGap) / 2;
        if (button == Button::accept)
            return QRect(buttons.left(), buttons.top(), half, buttons.height());
        if (button == Button::decline)
            return QRect(buttons.left() + half + kGap, buttons.top(), half, buttons.height());
        return {};
    }
    case FileTransferCenterController::Buttons::dismiss:
        return button == Button::dismiss ? buttons : QRect();
    case FileTransferCenterController::Buttons::none:
        break;
    }
    return {};
}

TransferRequestDelegate::Button TransferRequestDelegate::buttonAt(const QRect& row, const QModelIndex& index,
                                                                  const QPoint& point) const
{
    // The three rectangles never overlap, so the first hit is the only hit.
    for (Button b : {Button::accept, Button::decline, Button::dismiss})
        if (buttonRect(row, index, b).contains(point))
            return b;
    return Button::none;
}

// Only stores the pair: the caller repaints the row. The persistent index follows its row when
// rows move and turns invalid when the row is removed.
void TransferRequestDelegate::setPressed(const QModelIndex& index, Button button)
{
    m_pressedRow = index;
    m_pressed = button;
}

void TransferRequestDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Card* card = cardAt(index);
    if (!card)
        return;
    // Counts every call, so paintedCount shows how many cards were drawn since the last reset.
    ++m_painted;
    const Layout l = layout(option.rect, index);
    // Saved and restored so this card's font, pen and hints do not leak into the next row's
    // painting.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(l.card), 12, 12);
    p->fillPath(panel, DSColors::appBarBackground);
    if (!l.date.isEmpty()) {
        p->setFont(dateStyle().font());
        p->setPen(dateStyle().color);
        p->drawText(l.date, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(card->date, Qt::ElideRight, l.date.width()));
    }
    const TextStyle& paragraph = AppStyle::txtParagraph();
    p->setFont(paragraph.font());
    p->setPen(paragraph.color);
    // The same flags as in messageHeight, so the wrapped text fills exactly the measured
    // rectangle.
    p->drawText(l.message, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, card->message);
    for (Button b : {Button::accept, Button::decline, Button::dismiss}) {
        const QRect box = buttonRect(option.rect, index, b);
        if (box.isEmpty())
            continue;
        // Each button gets its own save and restore, so a pressed button's scaling does not shrink
        // the buttons drawn after it.
        p->save();
        if (m_pressed == b && m_pressedRow == index) {
            // Held down: shrunk about its centre, as the button widgets do.
            p->translate(QRectF(box).center());
            p->scale(kPressedScale, kPressedScale);
            p->translate(-QRectF(box).center());
        }
        paintButtonFace(*p, QRectF(box), buttonConfig(b));
        p->restore();
    }
    p->restore();
}

// ---- view ----

TransferRequestListView::TransferRequestListView(QWidget* parent)
    : QListView(parent)
    , m_model(new TransferRequestListModel(this))
    , m_delegate(new TransferRequestDelegate(this))
{
    setObjectName("transferRequestList");
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    // No selection, editing or focus: the only interaction is the card buttons, handled in the
    // mouse events.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets mouseMoveEvent switch the cursor while no mouse button is held.
    setMouseTracking(true);
    // Measuring a card is a lookup once its message was measured at this width.
    setLayoutMode(QListView::SinglePass);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(transferListStyleSheet());
    verticalScrollBar()->setSingleStep(24);
    // A card's height follows its content: a changed card may be taller or shorter.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { scheduleDelayedItemsLayout(); });
}

void TransferRequestListView::setCards(const QList<FileTransferCenterController::Card>& cards)
{
    // The first fill returns early and leaves the list at its top. Otherwise the pending layout
    // runs at once, so the scroll range reflects the new heights before the old value is set back;
    // QScrollBar clamps it to the new range.
    const int scrolled = verticalScrollBar()->value();
    const bool wasEmpty = m_model->cards().isEmpty();
    m_model->setCards(cards);
    if (wasEmpty)
        return;
    // A refresh keeps the place in the list.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(scrolled);
}

QRect TransferRequestListView::buttonRect(int row, Button button) const
{
    if (row < 0 || row >= m_model->rowCount())
        return {};
    const QModelIndex index = m_model->index(row);
    // Clipped to the viewport: a card partly out of view yields its visible part, and one fully
    // out yields an empty rectangle.
    return m_delegate->buttonRect(visualRect(index), index, button).intersected(viewport()->rect());
}

int TransferRequestListView::rowWithButton(Button button, int n) const
{
    const auto& cards = m_model->cards();
    for (int row = 0; row < cards.size(); ++row) {
        // Accept and decline both match any acceptDecline card; none never matches. Example: n = 1
        // with dismiss cards at rows 2 and 5 returns 5.
        const bool offers = button == Button::dismiss
            ? cards[row].buttons == FileTransferCenterController::Buttons::dismiss
            : cards[row].buttons == FileTransferCenterController::Buttons::acceptDecline && button != Button::none;
        if (offers && n-- == 0)
            return row;
    }
    return -1;
}

TransferRequestListView::Button TransferRequestListView::buttonUnder(const QPoint& point, QModelIndex* at) const
{
    const QModelIndex index = indexAt(point);
    // Receives the row under the point even when no button is hit; it is invalid below the last
    // card.
    if (at)
        *at = index;
    return index.isValid() ? m_delegate->buttonAt(visualRect(index), index, point) : Button::none;
}

void TransferRequestListView::mousePressEvent(QMouseEvent* event)
{
    QModelIndex index;
    // Only left presses on a button are taken over. Anything else, including a press elsewhere on
    // a card, goes to QListView.
    const Button button = event->button() == Qt::LeftButton ? buttonUnder(event->position().toPoint(), &index) : Button::none;
    if (button == Button::none)
        return QListView::mousePressEvent(event);
    event->accept();
    // The press is kept here for the release and in the delegate for the shrunk drawing; only that
    // row is repainted.
    m_pressedRow = index;
    m_pressed = button;
    m_delegate->setPressed(index, button);
    viewport()->update(visualRect(index));
}

void TransferRequestListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a quick double click arrives as a double click.
    mousePressEvent(event);
}

void TransferRequestListView::mouseMoveEvent(QMouseEvent* event)
{
    const bool overButton = buttonUnder(event->position().toPoint()) != Button::none;
    viewport()->setCursor(overButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void TransferRequestListView::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a press that started on a button goes to QListView.
    if (m_pressed == Button::none || event->button() != Qt::LeftButton)
        return QListView::mouseReleaseEvent(event);
    event->accept();
    QModelIndex index;
    const Button released = buttonUnder(event->position().toPoint(), &index);
    // The press is cleared before any early return, so every release ends it and its row is drawn
    // at full size again.
    const Button pressed = std::exchange(m_pressed, Button::none);
    const QPersistentModelIndex pressedRow = std::exchange(m_pressedRow, QPersistentModelIndex());
    m_delegate->setPressed({}, Button::none);
    if (pressedRow.isValid())
        viewport()->update(visualRect(pressedRow));
    // A press that slid off its button does nothing.
    if (!pressedRow.isValid() || released != pressed || pressedRow != index)
        return;
    // The request's shared pointer is copied into the lambda, so the signal still carries it after
    // the cards are replaced.
    const auto request = m_model->cards()[pressedRow.row()].request;
    // Answered after the tap's own handling: the answer changes these very cards.
    QTimer::singleShot(0, this, [this, request, pressed] { emit buttonTapped(request, pressed); });
}

void TransferRequestListView::resizeEvent(QResizeEvent* event)
{
    // Only a width change remeasures; a height change alone leaves every card's size as it is.
    const bool widthChanged = event->size().width() != event->oldSize().width();
    QListView::resizeEvent(event);
    // The messages wrap at the new width: every card is measured again.
    if (widthChanged)
        scheduleDelayedItemsLayout();
}
