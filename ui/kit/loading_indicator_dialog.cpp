/*
 * Keeps the one loading dialog as a process-wide singleton. show builds a dark rounded panel with
 * a spinner and the text, opens it as a bottom popup the user cannot dismiss, and records the
 * route. dismiss removes that route from its navigator. The showing flag is cleared either by
 * dismiss or by the route's finished signal, so a route closed some other way still lets the next
 * show open a new dialog.
 */
#include "ui/kit/loading_indicator_dialog.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/progress_indicator.h"

#include <QLabel>
#include <QVBoxLayout>

LoadingIndicatorDialog& LoadingIndicatorDialog::instance()
{
    // A function-local static, built on the first call and kept until the program exits.
    static LoadingIndicatorDialog _singleton;
    return _singleton;
}

void LoadingIndicatorDialog::show(QWidget* context, const QString& text)
{
    // A second show while one is open is ignored, so the first text stays on screen.
    if (m_isShowing)
        return;
    auto* panel = new RoundedPanel(ColorConstant::gray900, 8);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 28, 24, 24);
    column->setSpacing(20);
    auto* spinner = new CircularProgressIndicator(QColor::fromRgba(0xFF342F40), QColor(0xFF, 0x57, 0x22), 4, panel);
    spinner->setFixedSize(40, 40);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(makeText(text, TextStyle{Qt::white, 14, 400}, panel, Qt::AlignCenter, true));

    // The panel is capped at 60% of the context's navigator height, or the root navigator's; e.g.
    // an 800-high navigator caps it at 480. With no navigator found there is no cap.
    Navigator* nav = context ? Navigator::of(context, true) : nullptr;
    if (!nav)
        nav = navigatorKey.currentState();
    if (nav)
        panel->setMaximumHeight(int(nav->height() * 0.6));

    PopupOptions options;
    options.placement = PopupOptions::Placement::bottom;
    options.barrierDismissible = false;
    options.margins = QMargins(40, 24, 40, 50);
    Route* route = Dialogs::showDialog(context, panel, options);
    // With no route, no state is set, so isShowing stays false.
    if (!route)
        return;
    m_route = route;
    m_dialogContext = panel;
    m_isShowing = true;
    // Whoever closes the route, the dialog is no longer showing.
    QObject::connect(route, &Route::finished, route, [this, route] {
        // A stale route's finished signal is ignored once a newer route is recorded; a null
        // m_route (cleared by dismiss, or by the QPointer when the route is destroyed) also clears
        // the flags.
        if (m_route == route || !m_route) {
            m_isShowing = false;
            m_dialogContext = nullptr;
        }
    });
}

void LoadingIndicatorDialog::dismiss()
{
    if (!m_isShowing)
        return;
    // The flags end up cleared whether or not removeRoute emits finished.
    m_isShowing = false;
    if (m_route && m_route->navigator())
        m_route->navigator()->removeRoute(m_route);
    m_route = nullptr;
    m_dialogContext = nullptr;
}
