/*
 * Posts each application notice to the shared NotificationCenter under its fixed name, so callers
 * never handle channel strings. Delivery to subscribers happens later on the event loop, never
 * inside the notify call. Only the removal notice and the two transfer notices carry a payload;
 * every other notice posts an empty std::any.
 */
#include "core/notify/app_notifier.h"

#include "core/notify/notification_center.h"

AppNotifier& AppNotifier::shared()
{
    // A function-local static, created on first use and shared by every caller.
    static AppNotifier notifier;
    return notifier;
}

namespace {
void post(const QString& name, std::any options = {})
{
    NotificationCenter::shared().post(name, std::move(options));
}
} // namespace

void AppNotifier::notifyGroupListWasUpdated() { post(NotificationName::groupListWasUpdated); }
void AppNotifier::notifyCurrentTandrelWasChanged() { post(NotificationName::currentTandrelWasChanged); }
void AppNotifier::notifyTandrelWasJoined() { post(NotificationName::tandrelWasJoined); }
void AppNotifier::notifyTandrelFriendyNameWasChanged() { post(NotificationName::tandrelFriendyNameWasChanged); }
void AppNotifier::notifyMyDeviceWasRemovedFromTandrel(std::optional<QString> tandrelID)
{
    // Without an ID the payload is an empty std::any; with one it holds the QString itself, which
    // subscribers read back with std::any_cast<QString> after checking has_value().
    post(NotificationName::myDeviceWasRemovedFromTandrel, tandrelID ? std::any(*tandrelID) : std::any());
}
void AppNotifier::notifyAnotherDeviceRemoved() { post(NotificationName::anotherDeviceRemoved); }
void AppNotifier::notifyNotificationWasTaped() { post(NotificationName::notificationWasTaped); }
void AppNotifier::notifyFilesTransferCountChanged() { post(NotificationName::filesTransferCountChanged); }
void AppNotifier::notifyFileTransferStatusChanged(std::any fileDetail)
{
    post(NotificationName::fileTransferStatusChanged, std::move(fileDetail));
}
void AppNotifier::notifyUserTransferStatusChanged(std::any transfer)
{
    post(NotificationName::userTransferStatusChanged, std::move(transfer));
}
void AppNotifier::notifyReceivedNewFileTransfer() { post(NotificationName::receivedNewFileTransfer); }
