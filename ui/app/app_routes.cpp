#include "ui/app/app_routes.h"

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
