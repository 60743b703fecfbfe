#pragma once

#include <QColor>
#include <QLabel>

// Colours of the transfer screens' marks and bars.
namespace TransferColors {
inline const QColor completed = QColor::fromRgba(0xFF4CAF50);
inline const QColor failed = QColor::fromRgba(0xFFC31111);
inline const QColor declinedOnSender = QColor::fromRgba(0xFFFF9800);
inline const QColor declinedOnReceiver = QColor::fromRgba(0xFF9E9E9E);
inline const QColor track = QColor::fromRgba(0x33F1F0F1);
inline const QColor moving = QColor::fromRgba(0xFFF79957);
} // namespace TransferColors

// The style sheet of the transfer screens' lists: transparent, with a thin scroll bar whose
// handle stays big enough to grab in a list of thousands.
QString transferListStyleSheet();

// The heading "FILE TRANSFER\nWITH " with its bold tail.
QLabel* makeTransferHeading(QWidget* parent);
void setTransferHeading(QLabel* heading, const QString& boldTail);
