#pragma once

#include "ui/navigation/navigator.h"

// The root navigator's screens, and the names of the screens pushed inside the shell.
struct AppRoutes {
    static inline const QString onboardingScreen = QStringLiteral("/onboarding_screen");
    static inline const QString tandrelContainerScreen = QStringLiteral("/tandrel_container_screen");
    static inline const QString settings = QStringLiteral("/settings");
    static inline const QString fileTransferCenter = QStringLiteral("/file_transfer_center");
    // Arguments: see FileTransferSenderArguments (file_transfer_sender_screen.h).
    static inline const QString fileTransferSenderScreen = QStringLiteral("/file_transfer_sender_screen");
    // Argument: the stored request, QVariant::fromValue(std::shared_ptr<DirectFileTransferEventModel>).
    static inline const QString fileTransferReceiverScreen = QStringLiteral("/file_transfer_receiver_screen");

    // Screens opened over a shell page, on the shell's own navigator (the bottom bar stays).
    // Their code registers them in registerShellPages(); see route_arguments.h for what each
    // takes as its arguments.
    static inline const QString groupDetails = QStringLiteral("/group_details");        // GroupModel
    static inline const QString newGroup = QStringLiteral("/group_list");               // NewGroupArguments
    static inline const QString search = QStringLiteral("/search");                     // none
    static inline const QString profileAndDevices = QStringLiteral("/profile_and_devices"); // GroupModel (a user group)
    // FileTransferSenderArguments (or a plain Device or GroupModel). Opens over the shell, as
    // FileTransferSenderScreen::open does, so that switching tabs cannot end a send.
    static inline const QString sender = QStringLiteral("/sender");

    // Only the screens that exist.
    static RouteTable routes();
    // The onboarding screen: it decides at start whether the shell follows.
    static QString initialRoute();

    // Registers the shell's pages and the screens opened over them (once per process).
    static void registerShellPages();
    // Pushes a registered shell screen on the navigator holding `context`; a name nobody
    // registered yet is logged and opens nothing (null).
    static Route* openShellScreen(QWidget* context, const QString& name, const QVariant& arguments = {});
};
