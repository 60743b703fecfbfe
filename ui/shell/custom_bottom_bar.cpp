#include "ui/shell/custom_bottom_bar.h"

#include "assets/asset_paths.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/fonts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace {
constexpr int kIconSize = 30;
constexpr int kSelectedIconSize = 34;
constexpr int kBadgeSize = 18;
const QColor kBadgeColor = QColor::fromRgba(0xFFEF5228);

QImage tintedIcon(const QString& asset, int size, const QColor& color, double dpr)
{
    QImage image(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString path = Assets::resolve(asset);
    if (path.isEmpty())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(path).render(&p, QRectF(QPointF(), QSizeF(image.size())));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    image.setDevicePixelRatio(dpr);
    return image;
}
} // namespace

CustomBottomBar::CustomBottomBar(std::function<void(BottomBarEnum)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
{
    m_items = {
        {QStringLiteral("assets/images/img_settings.svg"), BottomBarEnum::TandrelEnum, {}},
        {QStringLiteral("assets/images/tabbar_filesharing.svg"), BottomBarEnum::FilesEnum,
         [] { return AppState::filesTransferCount; }},
        {QStringLiteral("assets/images/img_gear.svg"), BottomBarEnum::SettingsEnum, {}},
    };
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    NotificationCenter::shared().subscribe(NotificationName::filesTransferCountChanged, this,
                                           [this](const std::any&) { rebuild(); });
    rebuild();
}

CustomBottomBar::~CustomBottomBar()
{
    NotificationCenter::shared().unsubscribe(this);
}

void CustomBottomBar::rebuild()
{
    m_badges.clear();
    for (const auto& item : std::as_const(m_items))
        m_badges << (item.badgeCount ? item.badgeCount() : 0);
    update();
}

QRect CustomBottomBar::itemRect(int index) const
{
    const int w = width() / int(m_items.size());
    const int left = index * w;
    const int right = index == m_items.size() - 1 ? width() : left + w;
    return QRect(left, 0, right - left, height());
}

QRect CustomBottomBar::iconRect(int index) const
{
    const int size = index == m_selectedIndex ? kSelectedIconSize : kIconSize;
    QRect r(0, 0, size, size);
    r.moveCenter(itemRect(index).center());
    return r;
}

QRect CustomBottomBar::badgeRect(int index) const
{
    // At the icon's top right corner, 8 pixels outside it.
    const QRect icon = iconRect(index);
    return QRect(icon.right() + 8 - kBadgeSize + 1, icon.top() - 8, kBadgeSize, kBadgeSize);
}

int CustomBottomBar::indexAt(const QPoint& pos) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (itemRect(i).contains(pos))
            return i;
    return -1;
}

void CustomBottomBar::tapItem(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    Utils::log(QString::number(index));
    m_selectedIndex = index;
    if (m_onChanged)
        m_onChanged(m_items.at(index).type);
    rebuild();
}

void CustomBottomBar::mousePressEvent(QMouseEvent* event)
{
    m_pressedIndex = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    event->accept();
}

void CustomBottomBar::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex)
        tapItem(index);
    m_pressedIndex = -1;
    event->accept();
}

void CustomBottomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), ColorConstant::blueGray900);
    const double dpr = devicePixelRatioF();
    for (int i = 0; i < m_items.size(); ++i) {
        const bool selected = i == m_selectedIndex;
        const QRect icon = iconRect(i);
        p.drawImage(icon.topLeft(), tintedIcon(m_items.at(i).icon, icon.width(),
                                               selected ? ColorConstant::deepOrange300 : ColorConstant::gray200, dpr));
        const int count = m_badges.value(i);
        if (count == 0)
            continue;
        const QString text = QString::number(count);
        QFont font(DSFonts::montserrat);
        font.setPixelSize(12);
        font.setBold(true);
        const QRect badge = badgeRect(i);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text);
        const QRect pill = badge.adjusted(-std::max(0, textWidth + 8 - badge.width()), 0, 0, 0);
        p.setPen(Qt::NoPen);
        p.setBrush(kBadgeColor);
        p.drawRoundedRect(pill, kBadgeSize / 2.0, kBadgeSize / 2.0);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(pill, Qt::AlignCenter, text);
    }
}
