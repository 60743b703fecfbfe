/*
 * Builds people-page rows from network data: a row for a user group, the network's device list
 * with opened names, a group's devices matched against that list, and each device's title and
 * subtitle. namedNetworkDevices opens names only for devices that lack one. It writes the result
 * back to the shared list only if that list still matches. devicesOfUser takes each device from
 * the network list rather than from the group's own copy.
 */
#include "ui/screens/people/people_rows.h"

#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/device_names.h"
#include "core/state/names.h"
#include "ui/screens/groups/group_rows.h"

#include <QHash>
#include <QSet>

namespace PeopleRows {

UserRow userRow(const GroupModel& group, const QString& ownGroupID, const QString& inviterGroupID, qsizetype devices)
{
    UserRow row;
    row.groupID = group.groupID.value_or(QString());
    const QString name = group.groupName.value_or(QString());
    // An empty ownGroupID never matches, so a group with no ID, whose groupID reads as empty, is
    // not shown as "You".
    if (!ownGroupID.isEmpty() && row.groupID == ownGroupID) {
        row.title = QStringLiteral("You");
        row.subtitle = name + QStringLiteral(" - ") + TandrelRoles::toString(AppState::userRole);
    } else {
        row.title = name;
        // The same non-empty guard applies here: only a real match with the inviter's group is
        // labelled Owner.
        row.subtitle = !inviterGroupID.isEmpty() && row.groupID == inviterGroupID ? QStringLiteral("Owner")
                                                                                 : QStringLiteral("Member");
    }
    row.trailingText = GroupRows::deviceCountText(devices);
    return row;
}

QCoro::Task<QList<Device>> namedNetworkDevices()
{
    if (!AppState::deviceList)
        co_return {};
    const std::optional<QString> tandrelID = AppState::currentTandrelID();
    std::optional<TandrelCertificate> certificate;
    // A certificate that cannot be read is logged, and naming goes on without one.
    if (const auto& current = AppState::userCurrentTandrel()) {
        try {
            certificate = current->tandrelSetupResponse.tandrelCertificate();
        } catch (const std::exception& e) {
            Utils::log(e);
        }
    }
    // A list named already (the main page keeps its named copy) is not named again: the pass
    // opens sealed names only. Devices fetched since carry no opened name yet.
    QList<Device> named = AppState::deviceList->devices;
    QList<Device> unnamed;
    // where[k] is the list index of the k-th unnamed device, so each named result goes back to its
    // original place.
    QList<qsizetype> where;
    for (qsizetype i = 0; i < named.size(); ++i) {
        if (!named[i].decryptedNickname) {
            unnamed.append(named[i]);
            where.append(i);
        }
    }
    if (!unnamed.isEmpty()) {
        unnamed = co_await Utils::nameDevices(std::move(unnamed), certificate);
        // Bounded by both sizes, so a shorter result from nameDevices cannot index past its end.
        for (qsizetype k = 0; k < where.size() && k < unnamed.size(); ++k)
            named[where[k]] = unnamed[k];
    }
    // Only when the list is still the one named (same network, same devices).
    if (AppState::deviceList && AppState::currentTandrelID() == tandrelID
        && AppState::deviceList->devices.size() == named.size()) {
        bool same = true;
        for (qsizetype i = 0; same && i < named.size(); ++i)
            same = AppState::deviceList->devices[i].deviceID == named[i].deviceID;
        if (same)
            AppState::deviceList->devices = named;
    }
    co_return named;
}

QList<Device> devicesOfUser(const GroupModel& userGroup, const QList<Device>& network, bool networkKnown)
{
    // Without the network list, the group's own entries are returned unchanged, duplicates
    // included.
    if (!networkKnown)
        return userGroup.deviceList;
    QHash<QString, const Device*> byID;
    byID.reserve(network.size());
    for (const Device& d : network)
        byID.insert(d.deviceID, &d);
    QList<Device> out;
    QSet<QString> shown;
    for (const Device& d : userGroup.deviceList) {
        // Devices of the group that are missing from the network list are left out, and each kept
        // device is the network's copy, not the group's.
        const Device* listed = byID.value(d.deviceID);
        // A device listed twice in the group (added again after a failed attempt) shows once.
        if (listed && !shown.contains(d.deviceID)) {
            shown.insert(d.deviceID);
            out.append(*listed);
        }
    }
    return out;
}

QString deviceTitle(const Device& device, const QString& userName)
{
    const QString name = Utils::getUserSavedDeviceName(device);
    if (!name.isEmpty())
        return name;
    // Uses the saved device name first, then the user's name with "'s device" added, then "Unnamed
    // device" when the user name is empty.
    return userName.isEmpty() ? QStringLiteral("Unnamed device") : userName + QStringLiteral("'s device");
}

QString deviceSubtitle(const Device& device)
{
    // Empty when the device has no IPv6 address.
    return device.ipv6.value_or(QString());
}

} // namespace PeopleRows
