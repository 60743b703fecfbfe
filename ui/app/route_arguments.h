#pragma once

#include "core/groups/group_model.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <functional>

// What the screens opened by name take as arguments (RouteSettings::arguments).

// The new-group screen hands the group's name and the ticked users to its opener, which
// creates the group and closes `screen` when done.
using CreateGroupAction =
    std::function<void(QWidget* screen, const QString& name, const QList<UserGroupModel>& selected)>;

struct NewGroupArguments {
    CreateGroupAction create;
};

Q_DECLARE_METATYPE(GroupModel)
Q_DECLARE_METATYPE(Device)
Q_DECLARE_METATYPE(NewGroupArguments)
