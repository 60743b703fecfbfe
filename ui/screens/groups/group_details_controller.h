#pragma once

#include "ui/screens/groups/group_rows.h"
#include "ui/screens/groups/group_screen_controller.h"

#include <QList>
#include <optional>

// "Group Info" without widgets: the group's name and its members with their roles and
// devices, and leaving the group. While it lives it follows renames and member changes.
class GroupDetailsController : public GroupScreenController {
    Q_OBJECT
public:
    // After the success message of leaving, before the screen closes.
    static constexpr int kCloseAfterLeaveMs = 1000;

    explicit GroupDetailsController(GroupModel group, QObject* parent = nullptr);
    ~GroupDetailsController() override;

    const GroupModel& handedGroup() const { return m_group; }
    // An empty record until the first look-up answers; then the group as last found.
    const GroupModel& displayedGroup() const { return m_displayed; }
    const QList<GroupMemberRow>& rows() const { return m_rows; }

    // Builds the rows and looks the group up; run once after opening.
    QCoro::Task<> open();
    // The look-up again, and the rows from the list as it now is.
    QCoro::Task<> reload();

    // The question to ask before leaving: none when this user has no public user group (then
    // leaving is not offered).
    std::optional<QString> leaveQuestion() const;
    // The confirmed leave: half a second later the user is removed from the group, and after
    // success the screen closes one second after the message.
    QCoro::Task<> confirmLeave();

    // The name the user gave the device, else its readable nickname.
    static QString deviceTitle(const Device& device);
    static QString deviceAddress(const Device& device);

private:
    void buildRows(bool fromStore);

    GroupModel m_group;
    GroupModel m_displayed;
    QList<GroupMemberRow> m_rows;
    bool m_leaving = false;
};
