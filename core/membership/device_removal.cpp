#include "core/membership/device_removal.h"

#include "core/api/api_caller.h"
#include "core/common/error.h"
#include "core/crypto/digest.h"
#include "core/groups/group_changes.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/records/tandrel_certificate.h"
#include "core/state/app_state.h"

#include <QHash>

namespace Utils {

namespace {

// The role a device's own certificate gives; a device without one is the network owner's
// first device when it is that device, else it stands as a member.
TandrelRole certifiedRole(const Device* device, const QString& networkOwnerDeviceID)
{
    if (!device)
        return TandrelRole::member;
    if (!device->cert)
        return device->deviceID == networkOwnerDeviceID ? TandrelRole::owner : TandrelRole::member;
    // Read once per certificate: screens work out the rights of a whole network at once. Kept
    // by digest: the texts are replaced with each fetched list, and keeping them as keys held
    // a second copy of every certificate.
    static QHash<QByteArray, TandrelRole> roles;
    const QByteArray digest = sha256(device->cert->data);
    if (const auto known = roles.constFind(digest); known != roles.cend())
        return *known;
    TandrelRole role = TandrelRole::member;
    try {
        role = getTandrelCertificateFromCert(*device->cert).role;
    } catch (const std::exception&) {
    }
    if (roles.size() >= 20000)
        roles.clear();
    roles.insert(digest, role);
    return role;
}

} // namespace

RemovalRights RemovalRights::current(const QList<GroupModel>& userGroups, const QList<Device>& devices)
{
    DeviceStanding viewer;
    viewer.role = AppState::userRole;
    const std::optional<UserGroupModel> own = GroupUtils::getMyLocalUserGroupModel();
    const QString ownDeviceID = AppState::currentDeviceID().value_or(QString());
    viewer.userDeviceID =
        own && own->userGroupCreatorDeviceID ? *own->userGroupCreatorDeviceID : ownDeviceID;
    QString networkOwner;
    if (const auto& current = AppState::userCurrentTandrel())
        networkOwner = current->tandrelSetupResponse.ownerID.value_or(QString());
    return RemovalRights(viewer, ownDeviceID, networkOwner, userGroups, devices);
}

RemovalRights::RemovalRights(DeviceStanding viewer, QString ownDeviceID, QString networkOwnerDeviceID,
                             const QList<GroupModel>& userGroups, const QList<Device>& devices)
    : m_viewer(std::move(viewer))
    , m_ownDeviceID(std::move(ownDeviceID))
    , m_networkOwnerDeviceID(std::move(networkOwnerDeviceID))
{
    QHash<QString, const Device*> byID;
    byID.reserve(devices.size());
    for (const Device& d : devices)
        byID.insert(d.deviceID, &d);
    // Pairing leaves the owner's ID empty: the owner's first device is the one user that came
    // without a certificate (every other user's first device was certified by its admitter).
    for (const GroupModel& group : userGroups) {
        if (!m_networkOwnerDeviceID.isEmpty())
            break;
        const Device* creator = group.userGroupCreatorDeviceID ? byID.value(*group.userGroupCreatorDeviceID) : nullptr;
        if (creator && !creator->cert)
            m_networkOwnerDeviceID = creator->deviceID;
    }
    for (const GroupModel& group : userGroups) {
        if (!group.userGroupCreatorDeviceID)
            continue;
        const QString& first = *group.userGroupCreatorDeviceID;
        m_roleOfUser.insert(first, certifiedRole(byID.value(first), m_networkOwnerDeviceID));
        m_userOfDevice.insert(first, first);
        for (const Device& d : group.deviceList)
            m_userOfDevice.insert(d.deviceID, first);
    }
    // The viewer's user is judged like any other: a second device of a member carries an
    // owner-role certificate from the member's first device, yet has the member's rights.
    m_viewer.role = m_roleOfUser.value(m_viewer.userDeviceID, m_viewer.role);
    m_roleOfUser.insert(m_viewer.userDeviceID, m_viewer.role);
}

DeviceStanding RemovalRights::standingOf(const Device& device) const
{
    if (const auto user = m_userOfDevice.constFind(device.deviceID); user != m_userOfDevice.constEnd())
        return {*user, m_roleOfUser.value(*user, TandrelRole::member)};
    // In no user group: a user of its own, as its certificate says.
    return {device.deviceID, certifiedRole(&device, m_networkOwnerDeviceID)};
}

bool RemovalRights::mayRemove(const Device& device) const
{
    if (device.deviceID.isEmpty() || device.deviceID == m_ownDeviceID || isNetworkOwnerDevice(device.deviceID))
        return false;
    return mayRemoveDevice(m_viewer, standingOf(device));
}

bool RemovalRights::mayRemoveAll(const GroupModel& userGroup) const
{
    for (const Device& device : userGroup.deviceList) {
        if (device.deviceID == m_ownDeviceID)
            continue; // this device leaves instead
        if (!mayRemove(device))
            return false;
    }
    if (userGroup.userGroupCreatorDeviceID && isNetworkOwnerDevice(*userGroup.userGroupCreatorDeviceID))
        return false;
    return true;
}

QCoro::Task<RemovalOutcome> removeDeviceFromTandrel(Device device)
{
    const std::optional<Tandrel> current = AppState::userCurrentTandrel();
    if (!current || !current->tandrelID || current->tandrelSetupResponse.deviceID.isEmpty())
        co_return RemovalOutcome::noNetwork;
    const QString tandrelID = *current->tandrelID;
    if (!co_await ApiCaller::shared().removeDevice(device.deviceID, current->tandrelSetupResponse))
        co_return RemovalOutcome::refused;
    if (AppState::currentTandrelID() != tandrelID)
        co_return RemovalOutcome::removed;

    // The server took it out: it is listed nowhere any more, so it cannot be removed twice.
    // The cached record keeps its key and address for telling it.
    if (AppState::deviceList) {
        QList<Device>& cached = AppState::deviceList->devices;
        for (qsizetype i = cached.size() - 1; i >= 0; --i) {
            if (cached[i].deviceID != device.deviceID)
                continue;
            if (!device.rsaPubKey)
                device.rsaPubKey = cached[i].rsaPubKey;
            if (!device.ipv6)
                device.ipv6 = cached[i].ipv6;
            cached.removeAt(i);
        }
    }
    std::optional<GroupModel> listing;
    for (GroupModel& group : AppState::allGroups) {
        const qsizetype before = group.deviceList.size();
        group.deviceList.removeIf([&](const Device& d) { return d.deviceID == device.deviceID; });
        if (group.deviceList.size() != before && group.userGroupCreatorDeviceID && !listing)
            listing = group;
    }

    ApiCaller::shared().notifyDeviceRemovedEventToAllTandrelDevices(*current, device.deviceID, device);
    // The user group's own content drops it too, where this device may change that group.
    if (listing && listing->groupAesPassword) {
        listing->deviceList.append(device); // as stored: removeDeviceFromGroup takes it out
        try {
            if (!co_await GroupUtils::removeDeviceFromGroup(device, *listing))
                Utils::log(QStringLiteral("The user group still lists the removed device %1").arg(device.deviceID));
        } catch (const std::exception& e) {
            Utils::log(e);
        }
    }
    co_return RemovalOutcome::removed;
}

} // namespace Utils
