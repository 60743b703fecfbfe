#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVariant>

#include <optional>

// One entry of a TandrelListView: a header bar that titles the rows below it, or a row.
struct TandrelListItem {
    enum class Kind { header, row };

    Kind kind = Kind::row;
    QString title;
    QString subtitle;      // rows: a second line, none when empty
    QString trailingText;  // text at the right edge (headers too)
    bool verified = false; // a verified mark after the title
    bool showArrow = false; // rows: a forward arrow at the right edge
    // Rows: a check box at the right edge, ticked or not; none without one.
    std::optional<bool> checked;
    bool enabled = true;   // rows: a disabled row is dimmed and reports no tap
    bool busy = false;     // headers: a small progress indicator after the title
    QVariant key;          // handed back when the row is tapped

    static TandrelListItem header(QString title, bool busy = false);
    static TandrelListItem row(QString title, QString subtitle, QString trailingText, bool showArrow, QVariant key);

    bool operator==(const TandrelListItem& other) const = default;
};

class TandrelListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the entries; nothing happens when they are the same.
    void setItems(QList<TandrelListItem> items);
    const QList<TandrelListItem>& items() const { return m_items; }
    const TandrelListItem& item(int row) const { return m_items.at(row); }
    // Changes one entry in place (a tick, a busy header).
    void setItem(int row, TandrelListItem item);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TandrelListItem> m_items;
};

// Draws the entries; nothing is a widget, so a list of thousands costs only what is on screen.
class TandrelListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 44;
    static constexpr int kRowHeight = 64;
    static constexpr int kSingleLineRowHeight = 52;

    explicit TandrelListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The turn of the busy headers' indicators, 0 to 1.
    void setSpinnerPhase(double phase) { m_phase = phase; }
    // Entries painted since the last reset (to see that only visible rows are drawn).
    int paintedCount() const { return m_painted; }
    void resetPaintedCount() { m_painted = 0; }

private:
    double m_phase = 0;
    mutable int m_painted = 0;
};

// The scrolling list of the screens (users, groups, devices, candidates): header bars and rows
// with title, subtitle, trailing text, arrow or check box. Only the entries in view are drawn.
class TandrelListView : public QListView {
    Q_OBJECT
public:
    explicit TandrelListView(QWidget* parent = nullptr);

    TandrelListModel* listModel() const { return m_model; }
    TandrelListDelegate* listDelegate() const { return m_delegate; }
    // Replaces the entries, keeping the scroll position (a refresh does not jump to the top).
    void setItems(QList<TandrelListItem> items);
    const QList<TandrelListItem>& items() const { return m_model->items(); }

    // The first entry with this title, -1 when none.
    int indexOfTitle(const QString& title) const;
    // Where entry `row` is drawn now (viewport coordinates; empty when out of view).
    QRect rowRect(int row) const;
    // Taps the entry as the user would (what a click does); false when it is not a tappable row.
    bool tapRow(int row);
    // A busy header's indicator is turning.
    bool isAnimating() const { return m_spinner.isActive(); }

signals:
    // A tap on an enabled row (never on a header).
    void rowTapped(int row, const QVariant& key);

private:
    void updateSpinner();

    TandrelListModel* m_model;
    TandrelListDelegate* m_delegate;
    QTimer m_spinner;
    int m_spinnerStep = 0;
    QList<int> m_busyRows;
};
