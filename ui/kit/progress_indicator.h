/*
 * Declares the spinner widget, which holds its two colours, its stroke width and the looping
 * animation that drives its repaints; its size hint is 36 square for layouts that do not fix a
 * size.
 */
#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

// An indeterminate circular spinner: an arc in `valueColor` turning over `trackColor`.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(QColor valueColor, QColor trackColor = Qt::transparent,
                                       double strokeWidth = 4, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_value;
    QColor m_track;
    double m_stroke;
    // A plain member rather than a child object, so it lives and dies with the widget.
    QVariantAnimation m_turn;
};
