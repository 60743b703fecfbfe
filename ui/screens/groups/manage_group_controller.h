#pragma once

#include "ui/screens/groups/group_rows.h"
#include "ui/screens/groups/group_screen_controller.h"

#include <QList>
#include <optional>

// "Manage Group" without widgets: renaming the group, its participants, removing one and
// adding others. Every change works on its own copy of the group and is followed by the
// server's list, from which the rows are built again.
class ManageGroupController : public GroupScreenController {
    Q_OBJECT
public:
    explicit ManageGroupController(GroupModel group, QObject* parent = nullptr);

    // The group the changes start from: the list's opened copy once open() ran.
    const std::optional<GroupModel>& workingGroup() const { return m_working; }
    const QList<GroupMemberRow>& rows() const { return m_rows; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // Builds the rows, fills the name field and loads the names given to devices.
    void open();

    // Renames the group to the field's text; nothing for an empty or unchanged name.
    QCoro::Task<> save();

    // The question before removing a row's member.
    static QString removeQuestion(const GroupMemberRow& row);
    // The confirmed removal, half a second later; the rows then follow the server's list.
    QCoro::Task<> confirmRemove(UserGroupModel member);

    // The add action of the add-participants screen: one upload per user, each holding those
    // added before it. Says whether all were added; the rows show what the server holds.
    QCoro::Task<> addParticipants(QList<UserGroupModel> selected);

signals:
    // The add-participants screen is done and closes.
    void addParticipantsFinished();

private:
    // The working group and rows from the group list: read from the store, or as in memory.
    void rebuild(bool fromStore);

    GroupModel m_group;
    std::optional<GroupModel> m_working;
    QList<GroupMemberRow> m_rows;
    QString m_name;
};
