#include "ui/app/app_routes.h"

#include "core/log/file_logger.h"
#include "ui/screens/groups/group_details_screen.h"
#include "ui/screens/groups/group_list_screen.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/shell/tandrel_container_screen.h"

RouteTable AppRoutes::routes()
{
    return {
        {onboardingScreen, [](const RouteSettings&) { return new OnboardingScreen(false); }},
        {tandrelContainerScreen, [](const RouteSettings&) { return new TandrelContainerScreen; }},
    };
}

QString AppRoutes::initialRoute()
{
    return onboardingScreen;
}

void AppRoutes::registerShellPages()
{
    TandrelContainerScreen::registerPage(TandrelContainerScreen::tandrelPage,
                                         [](const RouteSettings&) { return new TandrelPage; });
    TandrelContainerScreen::registerPage(groupDetails, &GroupDetailsScreen::fromRoute);
    TandrelContainerScreen::registerPage(newGroup, &GroupListScreen::fromRoute);
}

Route* AppRoutes::openShellScreen(QWidget* context, const QString& name, const QVariant& arguments)
{
    if (!TandrelContainerScreen::hasPage(name)) {
        Utils::log(QStringLiteral("No screen is registered for %1").arg(name));
        return nullptr;
    }
    Navigator* navigator = Navigator::of(context);
    if (!navigator) {
        Utils::log(QStringLiteral("No navigator to open %1 on").arg(name));
        return nullptr;
    }
    return navigator->pushNamed(name, arguments);
}
