#pragma once

#include "ui/screens/file_transfer/file_transfer_center_controller.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

// The centre's cards as rows of a list: nothing is a widget, so a thousand stored requests
// cost only the cards in view, and a change to one request redraws that card alone.
class TransferRequestListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Card = FileTransferCenterController::Card;
    using QAbstractListModel::QAbstractListModel;

    // Replaces the cards: requests that left are removed and new ones inserted in place,
    // changed cards are redrawn, so the view keeps its place. A new order resets the list.
    void setCards(const QList<Card>& cards);
    const QList<Card>& cards() const { return m_cards; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Card> m_cards;
};

// Draws a card as the centre always showed it: a rounded panel with the date, the message and
// the answers as buttons.
class TransferRequestDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { none, accept, decline, dismiss };

    static constexpr int kMargin = 16;     // around the list, and inside a card
    static constexpr int kGap = 12;        // between cards and between buttons
    static constexpr int kButtonHeight = 40;

    explicit TransferRequestDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where `button` of the card in row `index` is drawn within the row's rectangle `row`;
    // empty when the card has no such button.
    QRect buttonRect(const QRect& row, const QModelIndex& index, Button button) const;
    Button buttonAt(const QRect& row, const QModelIndex& index, const QPoint& point) const;

    // The button held down (drawn shrunk), none when no press is under way.
    void setPressed(const QModelIndex& index, Button button);

    // Cards painted since the last reset (to see that only the cards in view are drawn).
    int paintedCount() const { return m_painted; }
    void resetPaintedCount() { m_painted = 0; }

private:
    struct Layout {
        QRect card, date, message, buttons;
    };
    Layout layout(const QRect& row, const QModelIndex& index) const;
    int messageHeight(const QString& message, int width) const;

    QAbstractItemView* m_view;
    QPersistentModelIndex m_pressedRow;
    Button m_pressed = Button::none;
    mutable QHash<QString, int> m_messageHeights; // by message, at m_measuredWidth
    mutable int m_measuredWidth = -1;
    mutable int m_dateHeight = -1;
    mutable int m_painted = 0;
};

class TransferRequestListView : public QListView {
    Q_OBJECT
public:
    using Button = TransferRequestDelegate::Button;

    explicit TransferRequestListView(QWidget* parent = nullptr);

    void setCards(const QList<FileTransferCenterController::Card>& cards);
    const QList<FileTransferCenterController::Card>& cards() const { return m_model->cards(); }
    TransferRequestDelegate* cardDelegate() const { return m_delegate; }

    // Where the button of the card in `row` is drawn now, in viewport coordinates; empty when
    // the card has none or is out of view.
    QRect buttonRect(int row, Button button) const;
    // The n-th card (from the top, 0 first) that offers `button`; -1 when there is none.
    int rowWithButton(Button button, int n = 0) const;

signals:
    // A card's button was tapped (pressed and released on it).
    void buttonTapped(std::shared_ptr<DirectFileTransferEventModel> request, TransferRequestListView::Button button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Button buttonUnder(const QPoint& point, QModelIndex* index = nullptr) const;

    TransferRequestListModel* m_model;
    TransferRequestDelegate* m_delegate;
    QPersistentModelIndex m_pressedRow;
    Button m_pressed = Button::none;
};
