#include "ui/app/app_routes.h"

#include "ui/screens/file_transfer/file_transfer_center_screen.h"
#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/onboarding/onboarding_screen.h"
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
             if (!s.arguments.canConvert<FileTransferSenderArguments>())
                 return nullptr;
             return new FileTransferSenderScreen(s.arguments.value<FileTransferSenderArguments>());
         }},
        {fileTransferReceiverScreen,
         [](const RouteSettings& s) -> QWidget* {
             const auto request = s.arguments.value<std::shared_ptr<DirectFileTransferEventModel>>();
             return request ? new FileTransferReceiverScreen(request) : nullptr;
         }},
    };
}

QString AppRoutes::initialRoute()
{
    return onboardingScreen;
}
