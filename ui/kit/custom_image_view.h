#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

enum class BoxFit { fill, contain, cover, fitWidth, fitHeight, none, scaleDown };

struct CustomImageConfig {
    QString imagePath; // raster asset ("assets/images/x.png")
    QString svgPath;   // SVG asset, preferred when set
    std::optional<double> height;
    std::optional<double> width;
    std::optional<QColor> color; // tints an SVG
    std::optional<BoxFit> fit;   // SVG default fill, raster default contain
    std::optional<Qt::Alignment> alignment;
    std::function<void()> onTap;
};

// An SVG or raster asset; an empty box when neither path is set. Taps give a brief
// highlight and call onTap.
class CustomImageView : public QWidget {
    Q_OBJECT
public:
    explicit CustomImageView(CustomImageConfig config, QWidget* parent = nullptr);

    void setConfig(CustomImageConfig config);
    const CustomImageConfig& config() const { return m_config; }
    // The asset's drawing at the given size in device pixels (tinted), null when missing.
    QImage renderImage(const QSize& size) const;
    bool hasImage() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF intrinsicSize() const;
    void applySize();

    CustomImageConfig m_config;
    QString m_resolvedSvg;
    QImage m_raster;
    bool m_pressed = false;
};
