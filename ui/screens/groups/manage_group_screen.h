#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/groups/manage_group_controller.h"

#include <QPointer>
#include <QWidget>

class CustomTextFormField;
class QLabel;
class QPushButton;
class TandrelListView;

// "Manage Group": the name field with "Save", the participants with their roles and device
// counts, "Add" for more, and removing one from its sheet.
class ManageGroupScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/manage_group");

    explicit ManageGroupScreen(GroupModel group, QWidget* parent = nullptr);

    ManageGroupController* controller() const { return m_controller; }
    CustomTextFormField* nameField() const { return m_nameField; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* addButton() const { return m_add; }
    TandrelListView* list() const { return m_list; }

    void save();
    // The add-participants screen over this one.
    Route* openAddParticipants();
    // The sheet of the participant at `row`.
    Route* openMemberSheet(int row);
    void askToRemove(const GroupMemberRow& member);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void redraw();

    ManageGroupController* m_controller;
    CustomTextFormField* m_nameField;
    QPushButton* m_save;
    QPushButton* m_add;
    QWidget* m_participantsHeading;
    TandrelListView* m_list;
    QPointer<Route> m_addRoute;
};
