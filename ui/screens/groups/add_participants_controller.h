#pragma once

#include "ui/screens/groups/user_selection_controller.h"

#include <functional>

// "Add Participants" without widgets: the known users who are not members of the group yet.
class AddParticipantsController : public UserSelectionController {
    Q_OBJECT
public:
    // Given the ticked users; closes the screen when done.
    using AddAction = std::function<QCoro::Task<>(QList<UserGroupModel> selected)>;

    AddParticipantsController(GroupModel group, AddAction addAction, QObject* parent = nullptr);

    const GroupModel& group() const { return m_group; }

    void open();
    QCoro::Task<> _onAdd();

private:
    GroupModel m_group;
    AddAction m_addAction;
};
