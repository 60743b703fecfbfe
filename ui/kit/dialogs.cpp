/*
 * Paints the rounded panels used for dialogs and sheets, and pushes content onto a navigator as a
 * popup. Both Dialogs functions look up a navigator from the context, fall back to navigatorKey's,
 * and push through pushPopup.
 */
#include "ui/kit/dialogs.h"

#include <QPainter>
#include <QPainterPath>

RoundedPanel::RoundedPanel(QColor background, double radius, QWidget* parent, bool roundBottom)
    : QWidget(parent)
    , m_background(background)
    , m_radius(radius)
    , m_roundBottom(roundBottom)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void RoundedPanel::setBackground(QColor color)
{
    m_background = color;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    if (m_roundBottom) {
        path.addRoundedRect(r, m_radius, m_radius);
    } else {
        // For square bottom corners, the rounded rect is extended down by the radius and then cut
        // back to the widget, so only the top corners stay round.
        path.addRoundedRect(r.adjusted(0, 0, 0, m_radius), m_radius, m_radius);
        path = path.intersected([&] {
            QPainterPath clip;
            clip.addRect(r);
            return clip;
        }());
    }
    p.fillPath(path, m_background);
}

namespace Dialogs {

Route* showDialog(QWidget* context, QWidget* content, PopupOptions options)
{
    Navigator* nav = context ? Navigator::of(context, true) : nullptr;
    if (!nav)
        nav = navigatorKey.currentState();
    // With no navigator the content is deleted, so after a null result the caller must not use it.
    if (!nav) {
        delete content;
        return nullptr;
    }
    return nav->pushPopup(content, options);
}

Route* showModalBottomSheet(QWidget* context, QWidget* content, bool fullHeight)
{
    Navigator* nav = context ? Navigator::of(context) : nullptr;
    if (!nav)
        nav = navigatorKey.currentState();
    if (!nav) {
        delete content;
        return nullptr;
    }
    PopupOptions options;
    options.placement = PopupOptions::Placement::bottom;
    options.margins = fullHeight ? QMargins(0, 24, 0, 0) : QMargins();
    options.maxWidth = 0;
    options.fullHeight = fullHeight;
    return nav->pushPopup(content, options);
}

} // namespace Dialogs
