/*
 * Fills the user-selection screen with the users of all known groups who are not yet members of
 * this group, and hands the ticked users to the caller's add action.
 */
#include "ui/screens/groups/add_participants_controller.h"

#include "core/groups/group_list.h"
#include "ui/screens/groups/group_rows.h"

AddParticipantsController::AddParticipantsController(GroupModel group, AddAction addAction, QObject* parent)
    : UserSelectionController(parent)
    , m_group(std::move(group))
    , m_addAction(std::move(addAction))
{
}

void AddParticipantsController::open()
{
    if (!listShown())
        return;
    // The loading flag wraps the candidate list, which is built synchronously here.
    setLoading(true);
    setCandidates(GroupRows::candidates(GroupUtils::getAllUserGroupsOnly(), m_group.membersMap.keys()));
    setLoading(false);
}

QCoro::Task<> AddParticipantsController::_onAdd()
{
    if (selected().isEmpty()) {
        emit snackBarRequested(QStringLiteral("Please select at least one item to add."));
        co_return;
    }
    if (!beginSubmit())
        co_return;
    // The action belongs to the screen below and outlives this one.
    const AddAction action = m_addAction;
    // With an empty action, _onAdd adds nobody.
    if (action)
        co_await action(selected());
}
