#pragma once

#include "core/groups/group_model.h"
#include "core/records/device.h"

#include <QList>
#include <QString>

// One member of a group as the group screens list it: name, role in the group, the member's
// devices and the member entry itself (for removing it).
struct GroupMemberRow {
    QString name;
    QString roleText;
    QList<Device> devices;
    UserGroupModel entry;
};

namespace GroupRows {

// The list's copy of `group` (opened, with the keys this device holds), else `group` itself.
GroupModel listCopyOf(const GroupModel& group, const QList<GroupModel>& groups);

// One row per member, in member order, for members whose user group is in `groups`; a member
// this device does not know gets no row.
QList<GroupMemberRow> memberRows(const GroupModel& group, const QList<GroupModel>& groups);

// "Owner", "Group Manager", "Member", ... for a permission string.
QString roleText(const QString& permission);

// "1 device", "2 devices"; `zeroIsSingular`: "0 device" as well.
QString deviceCountText(qsizetype count, bool zeroIsSingular = false);

// The users offered for selection: every user group of `groups` except those in `excluded`,
// as member rows with permission "400".
QList<UserGroupModel> candidates(const QList<GroupModel>& groups, const QStringList& excluded);

} // namespace GroupRows
