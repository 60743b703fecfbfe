#pragma once

#include "ui/screens/groups/group_screen_controller.h"

#include <QList>
#include <optional>

// A screen that offers users to tick (the new-group and add-participants screens): the
// candidates, the ticked ones in tick order, and the loading and button states.
class UserSelectionController : public GroupScreenController {
    Q_OBJECT
public:
    using GroupScreenController::GroupScreenController;

    bool isLoading() const { return m_isLoading; }
    bool createEnabled() const { return m_createEnabled; }
    const QList<UserGroupModel>& candidates() const { return m_candidates; }
    const QList<UserGroupModel>& selected() const { return m_selected; }
    // Without a device identifier in the current network the list part stays empty.
    static bool listShown();

    bool isSelected(const UserGroupModel& candidate) const;
    // Ticking appends the candidate to the selection; unticking takes it out.
    void setSelected(const UserGroupModel& candidate, bool ticked);
    // A candidate row's subtitle: its device count, only for a user group this device created.
    static std::optional<QString> subtitleOf(const UserGroupModel& candidate);

protected:
    void setLoading(bool loading);
    void setCandidates(QList<UserGroupModel> candidates);
    // Locks the button and shows loading; false when already loading.
    bool beginSubmit();

private:
    bool m_isLoading = false;
    bool m_createEnabled = true;
    QList<UserGroupModel> m_candidates;
    QList<UserGroupModel> m_selected;
};
