#pragma once

#include "core/transfers/transfer_status.h"

#include <QColor>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>


// Colours of the transfer screens' marks and bars.
namespace TransferColors {
inline const QColor completed = QColor::fromRgba(0xFF4CAF50);
inline const QColor failed = QColor::fromRgba(0xFFC31111);
inline const QColor declinedOnSender = QColor::fromRgba(0xFFFF9800);
inline const QColor declinedOnReceiver = QColor::fromRgba(0xFF9E9E9E);
inline const QColor track = QColor::fromRgba(0x33F1F0F1);
inline const QColor moving = QColor::fromRgba(0xFFF79957);
} // namespace TransferColors

// A file's bar: its fraction while it moves, a sweeping segment while it waits, a full bar in
// the colour of its end otherwise.
class TransferProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TransferProgressBar(QWidget* parent = nullptr);

    // `declinedColor`: orange on the sender, grey on the receiver.
    void setState(FileTransferStatus status, double progress, QColor declinedColor);
    FileTransferStatus status() const { return m_status; }
    double progress() const { return m_progress; }
    bool isIndeterminate() const { return m_status == FileTransferStatus::pending; }
    // The colour the bar is filled with (for a full bar, its end).
    QColor fillColor() const;

    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    FileTransferStatus m_status = FileTransferStatus::pending;
    double m_progress = 0.0;
    QColor m_declined = TransferColors::declinedOnSender;
    QVariantAnimation m_sweep;
};

// A receiver row's status: a small spinner (accepted), a green check (completed), a red cross
// (failed), an orange crossed circle (declined) or a grey hourglass (pending, canceled).
class TransferStatusMark : public QWidget {
    Q_OBJECT
public:
    explicit TransferStatusMark(QWidget* parent = nullptr);
    void setStatus(TransferRequestStatus status);
    TransferRequestStatus status() const { return m_status; }
    // "spinner", "check", "cross", "crossedCircle" or "hourglass".
    QString markName() const;

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TransferRequestStatus m_status = TransferRequestStatus::pending;
    QVariantAnimation m_turn;
};

// One line of text cut with an ellipsis to the width it gets; the whole text as its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_full;
};

// The heading "FILE TRANSFER\nWITH " with its bold tail.
QLabel* makeTransferHeading(QWidget* parent);
void setTransferHeading(QLabel* heading, const QString& boldTail);
