/*
 * Keeps the state of the shell's three tabs and draws them as a row of tinted SVG icons with
 * number badges. BottomBarController holds the items, the selected index and one badge count per
 * item. It recomputes the counts at construction, on each tap and on each
 * filesTransferCountChanged notification, then emits changed. CustomBottomBar owns one controller
 * and repaints on changed. It forwards a tap only when press and release fall on the same item,
 * and the controller's tapped signal reaches the onChanged callback. All geometry is derived from
 * the widget's width: equal slots, a centred icon, and a badge off the icon's top right corner.
 */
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

// The SVG is rendered at size * dpr physical pixels. SourceIn then repaints every drawn pixel in
// `color` while keeping its alpha: size 34 at dpr 2 gives a 68 by 68 image shown at 34 logical
// pixels. An asset that does not resolve yields a fully transparent image.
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

BottomBarController::BottomBarController(QObject* parent)
    : QObject(parent)
{
    m_items = {
        {QStringLiteral("assets/images/img_settings.svg"), BottomBarEnum::TandrelEnum, {}},
        {QStringLiteral("assets/images/tabbar_filesharing.svg"), BottomBarEnum::FilesEnum,
         [] { return AppState::filesTransferCount; }},
        {QStringLiteral("assets/images/img_gear.svg"), BottomBarEnum::SettingsEnum, {}},
    };
    // The subscription is keyed on this and removed in the destructor.
    NotificationCenter::shared().subscribe(NotificationName::filesTransferCountChanged, this,
                                           [this](const std::any&) { rebuild(); });
    rebuild();
}

BottomBarController::~BottomBarController()
{
    NotificationCenter::shared().unsubscribe(this);
}

// One badge per item, in item order; an item without a count function gets 0. badge() reads with
// value(), so an index out of range also gives 0.
void BottomBarController::rebuild()
{
    m_badges.clear();
    for (const auto& item : std::as_const(m_items))
        m_badges << (item.badgeCount ? item.badgeCount() : 0);
    emit changed();
}

// An out-of-range index is ignored. Tapping the selected tab again still emits tapped and
// rebuilds, which also re-reads the transfer count.
void BottomBarController::tap(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    Utils::log(QString::number(index));
    m_selectedIndex = index;
    emit tapped(m_items.at(index).type);
    rebuild();
}

CustomBottomBar::CustomBottomBar(std::function<void(BottomBarEnum)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_controller(new BottomBarController(this))
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // onChanged is moved into the connection, and an empty callback is skipped.
    connect(m_controller, &BottomBarController::tapped, this, [onChanged = std::move(onChanged)](BottomBarEnum type) {
        if (onChanged)
            onChanged(type);
    });
    connect(m_controller, &BottomBarController::changed, this, qOverload<>(&QWidget::update));
}

// Integer division leaves a remainder, which goes to the last slot. At width 400 with 3 items, w
// is 133, giving slots 0–132, 133–265 and 266–399 (134 wide).
QRect CustomBottomBar::itemRect(int index) const
{
    const int count = int(m_controller->items().size());
    const int w = width() / count;
    const int left = index * w;
    const int right = index == count - 1 ? width() : left + w;
    return QRect(left, 0, right - left, height());
}

QRect CustomBottomBar::iconRect(int index) const
{
    // The selected icon is 34 instead of 30 and stays centred on its slot.
    const int size = index == m_controller->selectedIndex() ? kSelectedIconSize : kIconSize;
    QRect r(0, 0, size, size);
    r.moveCenter(itemRect(index).center());
    return r;
}

QRect CustomBottomBar::badgeRect(int index) const
{
    // At the icon's top right corner, 8 pixels outside it.
    const QRect icon = iconRect(index);
    // QRect::right() is left + width - 1, hence the +1. An icon spanning 10–39 gives a badge at
    // 30–47, so its right edge lies 8 past the icon's.
    return QRect(icon.right() + 8 - kBadgeSize + 1, icon.top() - 8, kBadgeSize, kBadgeSize);
}

int CustomBottomBar::indexAt(const QPoint& pos) const
{
    for (int i = 0; i < m_controller->items().size(); ++i)
        if (itemRect(i).contains(pos))
            return i;
    return -1;
}

void CustomBottomBar::mousePressEvent(QMouseEvent* event)
{
    // A press with any other button stores -1, so its release can never tap.
    m_pressedIndex = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    event->accept();
}

void CustomBottomBar::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position().toPoint());
    // Releasing over a different item, or outside the bar, cancels the tap.
    if (event->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex)
        m_controller->tap(index);
    m_pressedIndex = -1;
    event->accept();
}

void CustomBottomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), ColorConstant::blueGray900);
    const double dpr = devicePixelRatioF();
    const auto& items = m_controller->items();
    for (int i = 0; i < items.size(); ++i) {
        const bool selected = i == m_controller->selectedIndex();
        const QRect icon = iconRect(i);
        p.drawImage(icon.topLeft(), tintedIcon(items.at(i).icon, icon.width(),
                                               selected ? ColorConstant::deepOrange300 : ColorConstant::gray200, dpr));
        const int count = m_controller->badge(i);
        // A count of 0 draws no badge.
        if (count == 0)
            continue;
        const QString text = QString::number(count);
        QFont font(DSFonts::montserrat);
        font.setPixelSize(12);
        font.setBold(true);
        const QRect badge = badgeRect(i);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text);
        // The pill grows to the left when the text plus 8 pixels of padding is wider than 18. Text
        // 14 wide gives 22 - 18 = 4 extra pixels on the left, and the right edge stays put.
        const QRect pill = badge.adjusted(-std::max(0, textWidth + 8 - badge.width()), 0, 0, 0);
        p.setPen(Qt::NoPen);
        p.setBrush(kBadgeColor);
        p.drawRoundedRect(pill, kBadgeSize / 2.0, kBadgeSize / 2.0);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(pill, Qt::AlignCenter, text);
    }
}
