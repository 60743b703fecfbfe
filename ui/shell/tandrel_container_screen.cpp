/*
 * Hosts the logged-in shell: a body holding its own navigator for the tab pages, above a
 * CustomBottomBar. Pages come from a static route table that other code can add to or remove from
 * by name. A missing entry, an empty builder or a null result falls back to an empty placeholder
 * widget. Changing tab replaces the navigator's whole stack with that tab's page. The global
 * containerContext points at the body, which lets the notification and event targets below find
 * the shell's navigator. The screen also releases held-back start-up work and pending notification
 * actions once it is up.
 */
#include "ui/shell/tandrel_container_screen.h"

#include "core/common/first_frame.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "platform/window_manager.h"
#include "ui/app/app_routes.h"
#include "ui/kit/elements.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/file_transfer/file_transfer_center_screen.h"
#include "ui/screens/onboarding/onboarding_screen.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A function-local static, built on first use. Only the transfer centre is built in, constructed
// with false.
RouteTable& pages()
{
    static RouteTable table{
        {TandrelContainerScreen::fileTransferCenter, [](const RouteSettings&) { return new FileTransferCenterScreen(false); }},
    };
    return table;
}
} // namespace

void TandrelContainerScreen::registerPage(const QString& routeName, RouteBuilder builder)
{
    // Inserting a name that is already present replaces its builder.
    pages().insert(routeName, std::move(builder));
}

void TandrelContainerScreen::unregisterPage(const QString& routeName)
{
    pages().remove(routeName);
}

bool TandrelContainerScreen::hasPage(const QString& routeName)
{
    const auto it = pages().constFind(routeName);
    // An entry holding an empty builder counts as absent.
    return it != pages().constEnd() && *it;
}

QString TandrelContainerScreen::routeFor(BottomBarEnum type)
{
    // The settings route also serves any value outside the three listed cases.
    switch (type) {
    case BottomBarEnum::TandrelEnum:
        return tandrelPage;
    case BottomBarEnum::FilesEnum:
        return fileTransferCenter;
    case BottomBarEnum::SettingsEnum:
        break;
    }
    return settings;
}

QWidget* TandrelContainerScreen::getCurrentPage(const QString& routeName, const QVariant& arguments)
{
    if (auto it = pages().constFind(routeName); it != pages().constEnd() && *it)
        if (QWidget* page = (*it)(RouteSettings{routeName, arguments}))
            return page;
    auto* placeholder = new QWidget;
    placeholder->setObjectName("emptyPage");
    return placeholder;
}

TandrelContainerScreen::TandrelContainerScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("tandrelContainerScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_body = new QWidget(this);
    markScreenFrame(m_body);
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(m_body);
    m_navigator->setObjectName("shellNavigator");
    // The navigator sends every route name it does not know through the table, so a registration
    // takes effect at the next push.
    m_navigator->setUnknownRouteBuilder([](const RouteSettings& s) { return getCurrentPage(s.name, s.arguments); });
    bodyLayout->addWidget(m_navigator);
    column->addWidget(m_body, 1);

    m_bottomBar = new CustomBottomBar([this](BottomBarEnum type) { onTabChanged(type); }, this);
    column->addWidget(m_bottomBar);

    // Set before the first push and again on every show, so the targets below reach the navigator
    // of the shell shown last.
    containerContext = m_body;
    m_navigator->pushNamed(tandrelPage);

    // Tapping a notification runs the actions NotificationManager holds.
    NotificationCenter::shared().subscribe(NotificationName::notificationWasTaped, this, [](const std::any&) {
        NotificationManager::instance().executeNotificationsAction();
    });
    // Toasts acted on before the shell existed open their one centre now.
    QTimer::singleShot(0, this, [] { NotificationManager::instance().shellReady(); });
}

TandrelContainerScreen::~TandrelContainerScreen()
{
    NotificationCenter::shared().unsubscribe(this);
}

void TandrelContainerScreen::onTabChanged(BottomBarEnum type)
{
    // The chosen page alone: screens opened over the old one go with it.
    m_navigator->pushNamedAndRemoveUntil(routeFor(type), [](const Route*) { return false; });
}

void TandrelContainerScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    containerContext = m_body;
}

void TandrelContainerScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Each paint checks for pending start-up work. The release is deferred one event-loop turn, so
    // it runs after this paint completes.
    p.fillRect(rect(), ColorConstant::gray900);
    // What start-up held back runs once this frame, children included, is on screen.
    if (FirstFrame::isPending())
        QTimer::singleShot(0, [] { FirstFrame::release(); });
}

void ShellNotificationTarget::showAndFocusMainWindow()
{
    WindowManager::instance().show();
    WindowManager::instance().focus();
}

// Returns false when containerContext leads to no navigator. The predicate removes only
// transfer-centre routes at the top of the stack, so repeated opens do not pile up. The page is
// pushed with showBackButton set.
bool ShellNotificationTarget::openFileTransferCenter()
{
    Navigator* nav = Navigator::of(containerContext);
    if (!nav)
        return false;
    nav->pushNamedAndRemoveUntil(
        TandrelContainerScreen::fileTransferCenter,
        [](const Route* below) { return below->name() != TandrelContainerScreen::fileTransferCenter; },
        QVariantMap{{QStringLiteral("showBackButton"), true}});
    return true;
}

bool ShellNotificationTarget::isMainWindowVisible() const
{
    return WindowManager::instance().isVisible();
}

bool ShellEventTarget::isMainWindowFocused() const
{
    return WindowManager::instance().isFocused();
}

// Every route of the shell's navigator is removed, leaving a new OnboardingScreen alone. Returns
// false when no navigator is found.
bool ShellEventTarget::openOnboardingScreen()
{
    Navigator* nav = Navigator::of(containerContext);
    if (!nav)
        return false;
    nav->pushAndRemoveUntil(new OnboardingScreen(true), {AppRoutes::onboardingScreen, {}},
                            [](const Route*) { return false; });
    return true;
}

void ShellEventTarget::showCircularSnackBar(const QString& message)
{
    Elements::showCircularSnackBar(message);
}
