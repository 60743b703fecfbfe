#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcorotask.h>

#include <functional>

struct RouteSettings {
    QString name;
    QVariant arguments;
};

// Builds the screen of a named route; null means "no such screen".
using RouteBuilder = std::function<QWidget*(const RouteSettings& settings)>;
using RouteTable = QHash<QString, RouteBuilder>;

// How a popup route (dialog, bottom sheet, notice) sits over the routes below it.
struct PopupOptions {
    enum class Placement { center, bottom, top };
    Placement placement = Placement::center;
    // Tapping the barrier or pressing Escape closes it.
    bool barrierDismissible = true;
    QColor barrierColor = QColor(0, 0, 0, 138);
    // Distance kept from the navigator's edges.
    QMargins margins{40, 24, 40, 24};
    // Width at most this (0: no limit); bottom sheets span the whole width.
    int maxWidth = 560;
    // Bottom sheets: take the whole height instead of the content's own.
    bool fullHeight = false;
};

class Navigator;

// One entry of a navigator's stack: a page that fills the navigator or a popup over it.
class Route : public QObject {
    Q_OBJECT
public:
    enum class Kind { page, popup };

    const RouteSettings& settings() const { return m_settings; }
    QString name() const { return m_settings.name; }
    Kind kind() const { return m_kind; }
    // The page, or for a popup the content it shows.
    QWidget* widget() const { return m_content; }
    bool isActive() const { return m_active; }
    Navigator* navigator() const { return m_navigator; }

    // Completes when the route leaves its navigator, with the pop's result (null when removed).
    static QCoro::Task<QVariant> result(QPointer<Route> route);

signals:
    // Once, when the route leaves its navigator.
    void finished(const QVariant& result);

private:
    friend class Navigator;
    friend class PopupFrame;
    Route(Navigator* navigator, Kind kind, RouteSettings settings);

    QPointer<Navigator> m_navigator;
    Kind m_kind;
    RouteSettings m_settings;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_frame; // the widget placed in the navigator (popups: barrier + content)
    PopupOptions m_popup;
    bool m_active = true;
    QVariant m_result;
};

// A stack of screens with named routes. Pages are shown one at a time (the topmost);
// popups are drawn over the topmost page. Removed routes' widgets are deleted.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void setRoutes(RouteTable routes) { m_routes = std::move(routes); }
    void setRoute(const QString& name, RouteBuilder builder) { m_routes.insert(name, std::move(builder)); }
    bool hasRoute(const QString& name) const { return m_routes.contains(name); }
    // Builds the page of a name the table does not know (else such a push fails, logged).
    void setUnknownRouteBuilder(RouteBuilder builder) { m_unknownRoute = std::move(builder); }

    // The navigator that holds `context`: the nearest one at or above it, or with
    // `rootNavigator` the outermost one. Null when there is none.
    static Navigator* of(const QWidget* context, bool rootNavigator = false);

    Route* pushNamed(const QString& name, const QVariant& arguments = {});
    // Takes ownership of `page`.
    Route* push(QWidget* page, const RouteSettings& settings = {});
    Route* pushPopup(QWidget* content, const PopupOptions& options = {}, const RouteSettings& settings = {});
    Route* pushReplacementNamed(const QString& name, const QVariant& arguments = {}, const QVariant& result = {});
    // Pushes, then removes the routes directly below the new one until `keep` holds for one.
    Route* pushNamedAndRemoveUntil(const QString& name, const std::function<bool(const Route*)>& keep,
                                   const QVariant& arguments = {});
    Route* pushAndRemoveUntil(QWidget* page, const RouteSettings& settings,
                              const std::function<bool(const Route*)>& keep);

    // Removes the topmost route; false when the stack is empty.
    bool pop(const QVariant& result = {});
    void popUntil(const std::function<bool(const Route*)>& keep);
    // Removes one route wherever it sits; false when it is not on this stack.
    bool removeRoute(Route* route, const QVariant& result = {});

    // The route whose widget is `widget` or holds it; null when none of this stack does.
    Route* routeOf(const QWidget* widget) const;
    // Removes the route that holds `widget` from its navigator (a dialog closing itself);
    // false when it is on no stack any more.
    static bool closeRouteOf(const QWidget* widget, const QVariant& result = {});

    bool canPop() const { return m_stack.size() > 1; }
    QList<Route*> routes() const;
    Route* currentRoute() const;
    QStringList routeNames() const;

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class PopupFrame;
    QWidget* build(const RouteSettings& settings);
    Route* add(Route* route);
    void discard(Route* route, const QVariant& result);
    void relayout();
    void placePopup(Route* route);

    RouteTable m_routes;
    RouteBuilder m_unknownRoute;
    QList<Route*> m_stack;
};

// Reaches the root navigator from code that has no screen of its own.
class NavigatorKey {
public:
    Navigator* currentState() const { return m_navigator; }
    void attach(Navigator* navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

// The root navigator's key, attached by the application frame.
extern NavigatorKey navigatorKey;

// The navigation shell's most recent screen context, set each time the shell is drawn; null
// before the shell exists. Navigator::of(containerContext) is the navigator holding the shell.
extern QPointer<QWidget> containerContext;
