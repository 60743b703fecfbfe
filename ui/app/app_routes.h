#pragma once

#include "ui/navigation/navigator.h"

// The root navigator's screens.
struct AppRoutes {
    static inline const QString onboardingScreen = QStringLiteral("/onboarding_screen");
    static inline const QString tandrelContainerScreen = QStringLiteral("/tandrel_container_screen");
    static inline const QString settings = QStringLiteral("/settings");
    static inline const QString fileTransferCenter = QStringLiteral("/file_transfer_center");
    // Arguments: see FileTransferSenderArguments (file_transfer_sender_screen.h).
    static inline const QString fileTransferSenderScreen = QStringLiteral("/file_transfer_sender_screen");
    // Argument: the stored request, QVariant::fromValue(std::shared_ptr<DirectFileTransferEventModel>).
    static inline const QString fileTransferReceiverScreen = QStringLiteral("/file_transfer_receiver_screen");

    // Only the screens that exist.
    static RouteTable routes();
    // The onboarding screen: it decides at start whether the shell follows.
    static QString initialRoute();
};
