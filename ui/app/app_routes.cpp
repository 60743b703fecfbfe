/*
 * Maps route names to screen factories for the root navigator, registers the pages and screens
 * that open inside the shell, and opens a shell screen by name. Factories whose arguments do not
 * convert return null instead of a screen. openShellScreen sends sender requests to
 * FileTransferSenderScreen::open and every other name, once its registration is checked, to the
 * navigator holding the context.
 */
#include "ui/app/app_routes.h"

#include "core/log/file_logger.h"
#include "ui/screens/file_transfer/file_transfer_center_screen.h"
#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/groups/group_details_screen.h"
#include "ui/screens/groups/group_list_screen.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/people/profile_and_devices_screen.h"
#include "ui/screens/people/search_devices_screen.h"
#include "ui/screens/settings/settings_screen.h"
#include "ui/shell/tandrel_container_screen.h"

RouteTable AppRoutes::routes()
{
    return {
        {onboardingScreen, [](const RouteSettings&) { return new OnboardingScreen(false); }},
        {tandrelContainerScreen, [](const RouteSettings&) { return new TandrelContainerScreen; }},
        // Opened from a toast, over the shell, with a back button.
        {fileTransferCenter, [](const RouteSettings& s) -> QWidget* { return FileTransferCenterScreen::fromRoute(s); }},
        {fileTransferSenderScreen,
         [](const RouteSettings& s) -> QWidget* {
             // If the arguments cannot be turned into sender arguments, the factory returns null
             // rather than a screen.
             const auto arguments = FileTransferSenderScreen::argumentsFrom(s.arguments);
             return arguments ? new FileTransferSenderScreen(*arguments) : nullptr;
         }},
        {fileTransferReceiverScreen,
         [](const RouteSettings& s) -> QWidget* {
             // value() gives an empty pointer when the QVariant holds anything other than this
             // shared_ptr type, so a receiver screen is built only for a stored request.
             const auto request = s.arguments.value<std::shared_ptr<DirectFileTransferEventModel>>();
             return request ? new FileTransferReceiverScreen(request) : nullptr;
         }},
    };
}

QString AppRoutes::initialRoute()
{
    return onboardingScreen;
}

void AppRoutes::registerShellPages()
{
    // The first two pages are keyed by TandrelContainerScreen's own names and the rest by the
    // AppRoutes names. sender is not registered here.
    TandrelContainerScreen::registerPage(TandrelContainerScreen::tandrelPage,
                                         [](const RouteSettings&) { return new TandrelPage; });
    TandrelContainerScreen::registerPage(TandrelContainerScreen::settings,
                                         [](const RouteSettings&) { return new SettingsScreen; });
    TandrelContainerScreen::registerPage(search, &SearchDevicesScreen::fromRoute);
    TandrelContainerScreen::registerPage(profileAndDevices, &ProfileAndDevicesScreen::fromRoute);
    TandrelContainerScreen::registerPage(groupDetails, &GroupDetailsScreen::fromRoute);
    TandrelContainerScreen::registerPage(newGroup, &GroupListScreen::fromRoute);
}

Route* AppRoutes::openShellScreen(QWidget* context, const QString& name, const QVariant& arguments)
{
    // Never on the shell's own navigator: a tab would close it and cut the receivers' downloads.
    if (name == sender) {
        const auto senderArguments = FileTransferSenderScreen::argumentsFrom(arguments);
        if (!senderArguments) {
            Utils::log(QStringLiteral("The sender opens only for a device, a user or a group"));
            return nullptr;
        }
        return FileTransferSenderScreen::open(context, *senderArguments);
    }
    // A name that is not registered is logged and returns null, so callers must be ready for a
    // null Route.
    if (!TandrelContainerScreen::hasPage(name)) {
        Utils::log(QStringLiteral("No screen is registered for %1").arg(name));
        return nullptr;
    }
    // The navigator is looked up from the context, so a context inside the shell pushes onto the
    // shell's navigator.
    Navigator* navigator = Navigator::of(context);
    if (!navigator) {
        Utils::log(QStringLiteral("No navigator to open %1 on").arg(name));
        return nullptr;
    }
    return navigator->pushNamed(name, arguments);
}
