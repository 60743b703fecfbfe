/*
 * Keeps a stack of routes in a navigator widget. Pages fill the navigator, and only the topmost
 * page and the routes above it are visible; popups sit on a barrier frame over it. Pushing builds
 * or takes a widget, wraps it in a Route parented to the navigator, and lays the stack out again.
 * Removing a route hides its frame and deletes it later, stores the result and emits finished,
 * which Route::result awaits. PopupFrame paints the barrier, handles taps and Escape, and places
 * its content again when the content's layout changes.
 */
#include "ui/navigation/navigator.h"

#include "core/log/file_logger.h"

#include <QCoro/QCoroSignal>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

NavigatorKey navigatorKey;
QPointer<QWidget> containerContext;

// The widget a popup route places in the navigator: the barrier, with the content on it.
class PopupFrame : public QWidget {
public:
    PopupFrame(Route* route, QWidget* parent)
        : QWidget(parent)
        , m_route(route)
    {
        // Strong focus lets the frame take the focus that add gives it, so Escape reaches
        // keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
    }

    // The content grows or shrinks (a spinner replacing buttons): place it again.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only layout requests from this route's own content cause the popup to be placed again.
        if (event->type() == QEvent::LayoutRequest && m_route && m_route->navigator()
            && watched == m_route->widget())
            m_route->navigator()->placePopup(m_route);
        return QWidget::eventFilter(watched, event);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_route)
            return;
        QPainter p(this);
        p.fillRect(rect(), m_route->m_popup.barrierColor);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // The press is accepted even when the popup is not dismissible, so it never reaches the
        // routes below.
        event->accept();
        if (m_route && m_route->m_popup.barrierDismissible && m_route->navigator())
            m_route->navigator()->removeRoute(m_route);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            if (m_route && m_route->m_popup.barrierDismissible && m_route->navigator())
                m_route->navigator()->removeRoute(m_route);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QPointer<Route> m_route;
};

Route::Route(Navigator* navigator, Kind kind, RouteSettings settings)
    : QObject(navigator)
    , m_navigator(navigator)
    , m_kind(kind)
    , m_settings(std::move(settings))
{
}

QCoro::Task<QVariant> Route::result(QPointer<Route> route)
{
    // A deleted route yields null, and one that has already finished yields its stored result
    // without waiting, since finished fires only once.
    if (!route || !route->isActive())
        co_return route ? route->m_result : QVariant();
    const QVariant value = co_await qCoro(route.data(), &Route::finished);
    co_return value;
}

Navigator::Navigator(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

Navigator::~Navigator()
{
    // Routes are children; their widgets go with the navigator.
    for (Route* route : std::as_const(m_stack)) {
        // Routes still on the stack finish with a null result, so coroutines awaiting result()
        // complete.
        route->m_active = false;
        emit route->finished({});
    }
    m_stack.clear();
}

Navigator* Navigator::of(const QWidget* context, bool rootNavigator)
{
    Navigator* found = nullptr;
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        // Walks up the parents. With rootNavigator the walk continues, and the last Navigator
        // found, the outermost one, wins.
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) {
            found = nav;
            if (!rootNavigator)
                break;
        }
    }
    return found;
}

QWidget* Navigator::build(const RouteSettings& settings)
{
    QWidget* page = nullptr;
    // A name mapped to an empty builder counts as unknown. If the fallback also yields nothing,
    // the failure is logged and the push returns null.
    if (auto it = m_routes.constFind(settings.name); it != m_routes.constEnd() && *it)
        page = (*it)(settings);
    if (!page && m_unknownRoute)
        page = m_unknownRoute(settings);
    if (!page)
        Utils::log("Navigator: no screen for the route " + settings.name);
    return page;
}

Route* Navigator::add(Route* route)
{
    m_stack.append(route);
    // The frame is sized to the navigator before relayout decides visibility. A popup's frame
    // takes the focus so Escape works at once.
    route->m_frame->setParent(this);
    route->m_frame->setGeometry(rect());
    relayout();
    if (route->m_kind == Route::Kind::popup)
        route->m_frame->setFocus();
    emit routesChanged();
    return route;
}

Route* Navigator::pushNamed(const QString& name, const QVariant& arguments)
{
    RouteSettings settings{name, arguments};
    QWidget* page = build(settings);
    return page ? push(page, settings) : nullptr;
}

Route* Navigator::push(QWidget* page, const RouteSettings& settings)
{
    if (!page)
        return nullptr;
    auto* route = new Route(this, Route::Kind::page, settings);
    route->m_content = page;
    route->m_frame = page;
    return add(route);
}

Route* Navigator::pushPopup(QWidget* content, const PopupOptions& options, const RouteSettings& settings)
{
    if (!content)
        return nullptr;
    auto* route = new Route(this, Route::Kind::popup, settings);
    route->m_popup = options;
    auto* frame = new PopupFrame(route, this);
    content->setParent(frame);
    // The barrier owns the content and watches its layout requests.
    content->installEventFilter(frame);
    route->m_content = content;
    route->m_frame = frame;
    return add(route);
}

Route* Navigator::pushReplacementNamed(const QString& name, const QVariant& arguments, const QVariant& result)
{
    RouteSettings settings{name, arguments};
    QWidget* page = build(settings);
    if (!page)
        return nullptr;
    // The old top is captured before the push and removed after it, so it finishes with `result`
    // only once the new page is on the stack.
    Route* old = currentRoute();
    Route* route = push(page, settings);
    if (old)
        removeRoute(old, result);
    return route;
}

Route* Navigator::pushNamedAndRemoveUntil(const QString& name, const std::function<bool(const Route*)>& keep,
                                          const QVariant& arguments)
{
    RouteSettings settings{name, arguments};
    QWidget* page = build(settings);
    return page ? pushAndRemoveUntil(page, settings, keep) : nullptr;
}

Route* Navigator::pushAndRemoveUntil(QWidget* page, const RouteSettings& settings,
                                     const std::function<bool(const Route*)>& keep)
{
    Route* route = push(page, settings);
    if (!route)
        return nullptr;
    // Each pass looks only at the route just below the new one, and a null `keep` removes
    // everything below.
    while (m_stack.size() > 1) {
        Route* below = m_stack.at(m_stack.size() - 2);
        if (keep && keep(below))
            break;
        removeRoute(below);
    }
    return route;
}

bool Navigator::pop(const QVariant& result)
{
    if (m_stack.isEmpty())
        return false;
    return removeRoute(m_stack.last(), result);
}

void Navigator::popUntil(const std::function<bool(const Route*)>& keep)
{
    while (!m_stack.isEmpty() && !(keep && keep(m_stack.last())))
        pop();
}

bool Navigator::removeRoute(Route* route, const QVariant& result)
{
    if (!route || !m_stack.contains(route))
        return false;
    m_stack.removeOne(route);
    // The route is taken off the stack first, so relayout no longer counts it.
    discard(route, result);
    relayout();
    emit routesChanged();
    return true;
}

void Navigator::discard(Route* route, const QVariant& result)
{
    route->m_active = false;
    route->m_result = result;
    if (route->m_frame) {
        // Deletion is deferred because removal can start inside this frame's own mouse or key
        // handler.
        route->m_frame->hide();
        route->m_frame->deleteLater();
    }
    // The inactive flag and the result are set before finished fires, so handlers see the route as
    // done.
    emit route->finished(result);
    route->deleteLater();
}

Route* Navigator::routeOf(const QWidget* widget) const
{
    // For each ancestor, starting at the widget itself, the whole stack is searched, and the
    // nearest ancestor that is a route's content or frame decides.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        for (Route* route : m_stack)
            if (route->m_content == w || route->m_frame == w)
                return route;
    return nullptr;
}

bool Navigator::closeRouteOf(const QWidget* widget, const QVariant& result)
{
    // Tries the nearest navigator first, then each one enclosing it.
    for (Navigator* nav = of(widget); nav; nav = of(nav->parentWidget()))
        if (Route* route = nav->routeOf(widget))
            return nav->removeRoute(route, result);
    return false;
}

QList<Route*> Navigator::routes() const
{
    return m_stack;
}

Route* Navigator::currentRoute() const
{
    return m_stack.isEmpty() ? nullptr : m_stack.last();
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const Route* r : m_stack)
        names << r->name();
    return names;
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void Navigator::relayout()
{
    // Everything from the topmost page upward is shown and raised in stack order, and everything
    // below is hidden. For the stack page A, page B, popup C, A is hidden and C lies above B. With
    // no page, topPage stays -1 and all routes are shown.
    qsizetype topPage = -1;
    for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
        if (m_stack.at(i)->m_kind == Route::Kind::page) {
            topPage = i;
            break;
        }
    }
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        Route* route = m_stack.at(i);
        QWidget* frame = route->m_frame;
        if (!frame)
            continue;
        frame->setGeometry(rect());
        const bool shown = i >= topPage;
        if (route->m_kind == Route::Kind::popup)
            placePopup(route);
        frame->setVisible(shown);
        if (shown)
            frame->raise();
    }
}

void Navigator::placePopup(Route* route)
{
    QWidget* content = route->m_content;
    if (!content)
        return;
    const PopupOptions& o = route->m_popup;
    const QRect area = rect().marginsRemoved(o.margins);
    int width = area.width();
    // The width limit applies only to centered popups, so bottom and top popups span the area's
    // width.
    if (o.placement == PopupOptions::Placement::center && o.maxWidth > 0)
        width = std::min(width, o.maxWidth);
    width = std::max(width, 0);
    int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // Content that reports no height, and full-height sheets, take the whole area height, and
    // every height is clamped to the area.
    if (o.fullHeight || height <= 0)
        height = area.height();
    height = std::min(height, area.height());
    // An 800 × 600 navigator with the default margins leaves a 720 × 552 area, so a centered popup
    // whose content asks for 300 pixels of height becomes 560 × 300 at the area's center.
    QRect geometry(0, 0, width, height);
    switch (o.placement) {
    case PopupOptions::Placement::center:
        geometry.moveCenter(area.center());
        break;
    case PopupOptions::Placement::bottom:
        geometry.moveBottomLeft(area.bottomLeft());
        break;
    case PopupOptions::Placement::top:
        geometry.moveTopLeft(QPoint(area.left() + (area.width() - width) / 2, area.top()));
        break;
    }
    content->setGeometry(geometry);
    content->show();
}
