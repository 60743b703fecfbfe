#pragma once

#include "core/transfers/transfer_status.h"

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

// One entry of a transfer list: a receiving device with its status mark, or one file with
// its bar, its speed and time left (or why it failed) and, once complete, a "Save File" link.
struct TransferListEntry {
    enum class Kind { device, file };

    Kind kind = Kind::file;
    QString title;
    TransferRequestStatus deviceStatus = TransferRequestStatus::pending; // devices
    FileTransferStatus fileStatus = FileTransferStatus::pending;         // files
    double progress = 0.0;
    QString detail;
    bool detailIsError = false;
    bool canSave = false;
    int file = -1; // files: the index the screen gave it

    bool operator==(const TransferListEntry& other) const = default;
};

class TransferListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the entries; entries that did not change are not redrawn.
    void setEntries(QList<TransferListEntry> entries);
    const QList<TransferListEntry>& entries() const { return m_entries; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TransferListEntry> m_entries;
};

// Draws the entries: a list of thousands of files costs only what is on screen.
class TransferListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kDeviceHeight = 44;
    static constexpr int kFileHeight = 70;

    // `declinedColor`: orange on the sender, grey on the receiver.
    explicit TransferListDelegate(QColor declinedColor, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a file entry's "Save File" link is, within the entry's rectangle.
    static QRect saveLinkRect(const QRect& entry);
    void setPhase(double phase) { m_phase = phase; }

private:
    QColor m_declined;
    double m_phase = 0; // of the spinning marks and the waiting bars, 0 to 1
};

// The scrolling list of a sender's devices and files or a receiver's files.
class TransferListView : public QListView {
    Q_OBJECT
public:
    explicit TransferListView(QColor declinedColor, QWidget* parent = nullptr);

    void setEntries(QList<TransferListEntry> entries);
    const QList<TransferListEntry>& entries() const { return m_model->entries(); }
    // The mark a device's status shows: "spinner", "check", "cross", "crossedCircle" or "hourglass".
    static QString markName(TransferRequestStatus status);
    // Taps the "Save File" link of entry `row` as the user would; false when it has none.
    bool tapSave(int row);
    // Something in view moves by itself (a spinning mark, a waiting bar).
    bool isAnimating() const { return m_animation.isActive(); }

signals:
    // The link of a completed file was tapped (taps within 300 ms count once).
    void saveRequested(int file);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateAnimation();

    TransferListModel* m_model;
    TransferListDelegate* m_delegate;
    QTimer m_animation;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_lastTap;
};

// What the marks and bars look like, also for anything else that shows them.
namespace TransferPainting {
void paintMark(QPainter& p, const QRectF& box, TransferRequestStatus status, double phase);
void paintBar(QPainter& p, const QRectF& box, FileTransferStatus status, double progress, QColor declinedColor,
              double phase);
} // namespace TransferPainting
