/*
 * Turns the group list into what the group screens show: the list's copy of a group, one row per
 * member with its role text and devices, device-count labels and the users offered for selection.
 * memberRows indexes the list by group ID once and then looks each member up in that index.
 * candidates builds its exclusion set the same way, so neither does a nested scan.
 */
#include "ui/screens/groups/group_rows.h"

#include "core/records/tandrel_role.h"

#include <QHash>
#include <QSet>

namespace GroupRows {

GroupModel listCopyOf(const GroupModel& group, const QList<GroupModel>& groups)
{
    // A group without an ID is never matched, so it comes back exactly as passed in.
    if (group.groupID) {
        for (const GroupModel& kept : groups)
            if (kept.groupID == group.groupID)
                return kept;
    }
    return group;
}

QList<GroupMemberRow> memberRows(const GroupModel& group, const QList<GroupModel>& groups)
{
    // One pass over the list, not one per member: a network may hold hundreds of users.
    QHash<QString, const GroupModel*> userGroups;
    // When two groups share an ID the first one in the list wins, because later ones are skipped;
    // the stored pointers point into `groups` and live only for this call.
    for (const GroupModel& g : groups)
        if (g.groupID && !userGroups.contains(*g.groupID))
            userGroups.insert(*g.groupID, &g);

    QList<GroupMemberRow> rows;
    rows.reserve(group.membersMap.size());
    for (const auto& [key, entry] : group.membersMap) {
        // A member with no group ID, or whose user group is missing from the list, is dropped, so
        // there may be fewer rows than members.
        if (!entry.groupID)
            continue;
        const GroupModel* userGroup = userGroups.value(*entry.groupID);
        if (!userGroup)
            continue;
        rows.append({entry.groupName.value_or(QString()), roleText(entry.permission), userGroup->deviceList, entry});
    }
    return rows;
}

QString roleText(const QString& permission)
{
    return TandrelRoles::toString(TandrelRoles::fromPermissionString(permission));
}

QString deviceCountText(qsizetype count, bool zeroIsSingular)
{
    // For example, 2 gives "2 devices" and 0 gives "0 devices", or "0 device" when zeroIsSingular
    // is set.
    const bool singular = count == 1 || (zeroIsSingular && count == 0);
    return QString::number(count) + (singular ? QStringLiteral(" device") : QStringLiteral(" devices"));
}

QList<UserGroupModel> candidates(const QList<GroupModel>& groups, const QStringList& excluded)
{
    const QSet<QString> skip(excluded.begin(), excluded.end());
    QList<UserGroupModel> out;
    for (const GroupModel& g : groups) {
        // Only groups with a creator device ID count as user groups here; that ID becomes the
        // row's device.
        if (!g.userGroupCreatorDeviceID || (g.groupID && skip.contains(*g.groupID)))
            continue;
        out.append(UserGroupModel::fromGroupModel(g, QStringLiteral("400"), *g.userGroupCreatorDeviceID));
    }
    return out;
}

} // namespace GroupRows
