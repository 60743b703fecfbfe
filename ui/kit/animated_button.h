#pragma once

#include "ui/kit/ds_effects.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

struct ButtonBorder {
    double width = 1;
    QColor color = Qt::transparent;
};

struct AnimatedButtonConfig {
    QString text;
    double textSize = 14;
    double height = 50;
    double width = 200;
    double cornerRadius = 40;
    QList<QColor> gradientColors;
    std::function<void()> onPressed;
    std::optional<QColor> buttonTextColor;
    std::optional<BoxShadow> boxShadow;
    std::optional<ButtonBorder> border;
    // Shown instead of the text (a spinner while loading); the button takes ownership.
    QWidget* childInsideContent = nullptr;
    bool isEnabled = true;
};

// The main button: it shrinks to 95 % while pressed. A quick tap calls onPressed 250 ms
// after the press; a press still held at that moment does not call it, and neither does a
// press that slid off the button.
class AnimatedButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPressDelayMs = 250;
    static constexpr int kShrinkMs = 200;
    static constexpr double kShrink = 0.05;

    explicit AnimatedButton(AnimatedButtonConfig config, QWidget* parent = nullptr);

    // Redraws with new fields; a change of width or height animates over 250 ms.
    void setConfig(AnimatedButtonConfig config);
    const AnimatedButtonConfig& config() const { return m_config; }

    double scale() const { return 1.0 - m_shrink.currentValue().toDouble(); }
    bool isHeld() const { return m_held; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tapDown();
    void tapUp();
    void tapCancel();
    void animateTo(double shrink);
    void restoreColors();
    QMargins shadowMargins() const;
    QRectF bodyRect() const;
    std::optional<BoxShadow> effectiveShadow() const;
    void applyGeometry();

    AnimatedButtonConfig m_config;
    QVariantAnimation m_shrink;
    QVariantAnimation m_box; // painted size while a width/height change animates
    bool m_held = false;
    bool m_cancelled = false;
    bool m_pressInside = false;
    QPointer<QWidget> m_child;
};
