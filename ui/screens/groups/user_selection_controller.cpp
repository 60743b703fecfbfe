/*
 * Holds the selection state for the user-picking screens. Candidates arrive through setCandidates,
 * and ticks are matched by groupID rather than by object. Each state change the view must show
 * emits changed, except setCandidates. beginSubmit keeps a second submit from starting while one
 * is loading.
 */
#include "ui/screens/groups/user_selection_controller.h"

#include "core/state/app_state.h"
#include "ui/screens/groups/group_rows.h"

bool UserSelectionController::listShown()
{
    return AppState::currentDeviceID().has_value();
}

bool UserSelectionController::isSelected(const UserGroupModel& candidate) const
{
    for (const UserGroupModel& s : m_selected)
        if (s.groupID == candidate.groupID)
            return true;
    return false;
}

void UserSelectionController::setSelected(const UserGroupModel& candidate, bool ticked)
{
    // Ticking an already ticked candidate, or unticking an unticked one, returns without emitting.
    // Repeated taps therefore cause no redraw and add no duplicate entry.
    if (ticked == isSelected(candidate))
        return;
    if (ticked)
        m_selected.append(candidate);
    else
        m_selected.removeIf([&](const UserGroupModel& s) { return s.groupID == candidate.groupID; });
    emit changed();
}

std::optional<QString> UserSelectionController::subtitleOf(const UserGroupModel& candidate)
{
    const auto me = AppState::currentDeviceID();
    // A candidate whose group has no creator device, or another creator, gets no subtitle; so does
    // every candidate when this device has no identifier.
    if (!me || candidate.userGroupCreatorDeviceID != me)
        return std::nullopt;
    return GroupRows::deviceCountText(candidate.deviceList.size());
}

void UserSelectionController::setLoading(bool loading)
{
    m_isLoading = loading;
    emit changed();
}

void UserSelectionController::setCandidates(QList<UserGroupModel> candidates)
{
    // Unlike the other setters this emits nothing, so the caller has to redraw.
    m_candidates = std::move(candidates);
    // A ticked user who is no longer offered cannot stay ticked.
    m_selected.removeIf([&](const UserGroupModel& s) {
        return std::none_of(m_candidates.begin(), m_candidates.end(),
                            [&](const UserGroupModel& c) { return c.groupID == s.groupID; });
    });
}

bool UserSelectionController::beginSubmit()
{
    if (m_isLoading)
        return false;
    m_createEnabled = false;
    m_isLoading = true;
    emit changed();
    return true;
}
