#pragma once

#include "core/groups/group_model.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

// What the group screens' controllers share: the requests their views carry out (redraw,
// snack bar, progress dialog, closing) and removing a member from a group. A controller may be
// destroyed while an operation waits on the server; the operation then finishes its server
// and list work and asks nothing more of the screen.
class GroupScreenController : public QObject {
    Q_OBJECT
public:
    // Between confirming a removal and starting it, so the dialog is gone first.
    static constexpr int kRemoveDelayMs = 500;

    using QObject::QObject;

    // Owners and group managers manage groups and remove members.
    static bool userCanManage();

signals:
    void changed();
    void snackBarRequested(const QString& message);
    void progressShown(const QString& text);
    void progressDismissed();
    void closeRequested();

protected:
    // Removes `member` from `group` under the "Removing User" dialog, refreshes the list and
    // tells the screens. `group` must be opened; it is worked on as this call's own copy.
    // True when the server took the removal.
    QCoro::Task<bool> _removeUserGroupFromGroup(GroupModel group, UserGroupModel member);
};
