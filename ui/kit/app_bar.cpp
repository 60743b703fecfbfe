/*
 * Provides a 48-pixel icon button that renders an SVG asset tinted to one colour, and a 56-pixel
 * top bar. The bar lays out a fixed-width leading slot, a stretching title and a row of actions.
 * When the title is centred, the leading slot and the actions box take the same width, so the
 * title sits in the middle of the bar.
 */
#include "ui/kit/app_bar.h"

#include "assets/asset_paths.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

IconButton::IconButton(const QString& icon, QColor color, QWidget* parent, int iconSize)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_color(color)
    , m_iconSize(iconSize)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(48, 48);
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // While the button is pressed, a translucent white circle inset 4 pixels marks the touch.
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 28));
        p.drawEllipse(rect().adjusted(4, 4, -4, -4));
    }
    // A name containing a slash is an asset path, and a bare name maps to assets/icons/<name>.svg.
    // An icon that resolves to an empty path draws only the press circle.
    const QString path = m_icon.contains('/') ? Assets::resolve(m_icon)
                                              : Assets::resolve("assets/icons/" + m_icon + ".svg");
    if (path.isEmpty())
        return;
    const double dpr = devicePixelRatioF();
    // The SVG is rendered at device pixels. SourceIn then replaces each drawn pixel's colour with
    // m_color while keeping its alpha, which tints the icon, and the image is rebuilt on every
    // paint.
    QImage image(QSize(m_iconSize, m_iconSize) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(path).render(&ip, QRectF(QPointF(), QSizeF(image.size())));
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ip.fillRect(image.rect(), m_color);
    }
    image.setDevicePixelRatio(dpr);
    p.drawImage(QPointF((width() - m_iconSize) / 2.0, (height() - m_iconSize) / 2.0), image);
}

AppBar::AppBar(QWidget* leading, QLabel* title, QList<QWidget*> actions, bool centerTitle, double leadingWidth,
               QColor background, QWidget* parent)
    : QWidget(parent)
    , m_leading(leading)
    , m_title(title)
    , m_background(background)
{
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    auto* slot = new QWidget(this);
    slot->setFixedWidth(int(leadingWidth));
    auto* slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    if (leading)
        slotLayout->addWidget(leading, 0, Qt::AlignCenter);
    row->addWidget(slot);
    // A centred title keeps the same room on both sides.
    QWidget* mirror = nullptr;
    if (centerTitle) {
        title->setAlignment(Qt::AlignCenter);
        row->addWidget(title, 1);
        mirror = new QWidget(this);
        // Both sides take the wider of the leading width and 48 pixels per action; for example,
        // leadingWidth 56 with two actions makes each side 96.
        mirror->setFixedWidth(std::max(int(leadingWidth), int(actions.size()) * 48));
        slot->setFixedWidth(mirror->width());
    } else {
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(title, 1);
    }
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(0);
    for (QWidget* action : actions)
        actionRow->addWidget(action);
    if (mirror) {
        auto* actionsBox = new QWidget(this);
        actionsBox->setFixedWidth(mirror->width());
        actionsBox->setLayout(actionRow);
        actionRow->setContentsMargins(0, 0, 0, 0);
        // The leading stretch pushes the actions to the right edge of their box.
        actionRow->insertStretch(0);
        row->addWidget(actionsBox);
        // The placeholder only carried the shared width and is not added to the layout.
        delete mirror;
    } else {
        row->addLayout(actionRow);
    }
}

void AppBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
}
