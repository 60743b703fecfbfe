#pragma once

#include <QString>
#include <any>
#include <optional>

namespace NotificationName {
inline const QString groupListWasUpdated = QStringLiteral("groupListWasUpdatedNotification");
inline const QString currentTandrelWasChanged = QStringLiteral("currentTandrelWasChangedNotification");
inline const QString tandrelWasJoined = QStringLiteral("tandrelWasJoinedNotification");
inline const QString tandrelFriendyNameWasChanged = QStringLiteral("tandrelFriendyNameWasChangedNotification");
inline const QString myDeviceWasRemovedFromTandrel = QStringLiteral("myDeviceWasRemovedFromTandrelNotification");
inline const QString anotherDeviceRemoved = QStringLiteral("anotherDeviceRemovedNotification");
inline const QString notificationWasTaped = QStringLiteral("notificationWasTapedNotification");
inline const QString filesTransferCountChanged = QStringLiteral("filesTransferCountChangedNotification");
inline const QString fileTransferStatusChanged = QStringLiteral("fileTransferStatusChangedNotification");
inline const QString userTransferStatusChanged = QStringLiteral("userTransferStatusChangedNotification");
inline const QString receivedNewFileTransfer = QStringLiteral("receivedNewFileTransferNotification");
} // namespace NotificationName

// One posting method per notification name; the operations call these rather than naming channels.
class AppNotifier {
public:
    static AppNotifier& shared();

    void notifyGroupListWasUpdated();
    void notifyCurrentTandrelWasChanged();
    void notifyTandrelWasJoined();
    void notifyTandrelFriendyNameWasChanged();
    // Payload: the network's ID (a QString) when known, so that a late notice about a network
    // already left is not taken for the current one.
    void notifyMyDeviceWasRemovedFromTandrel(std::optional<QString> tandrelID = std::nullopt);
    void notifyAnotherDeviceRemoved();
    void notifyNotificationWasTaped();
    void notifyFilesTransferCountChanged();
    // Payloads: the file record (FileDetail) and the transfer record (DirectFileTransferEventModel).
    void notifyFileTransferStatusChanged(std::any fileDetail);
    void notifyUserTransferStatusChanged(std::any transfer);
    void notifyReceivedNewFileTransfer();
};
