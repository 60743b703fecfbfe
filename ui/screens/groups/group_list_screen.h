#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/groups/group_list_controller.h"

#include <QWidget>

class AnimatedButton;
class CustomTextFormField;
class QPushButton;
class QStackedLayout;
class UserSelectionList;

// "New Group": the group's name, the users to tick and "Create"; "Invite" lets a new user or
// another device of one's own into the network from here.
class GroupListScreen : public QWidget {
    Q_OBJECT
public:
    // Without a create action the screen creates and publishes the group itself.
    explicit GroupListScreen(GroupListController::CreateAction createAction = {}, QWidget* parent = nullptr);

    // Builds it from a route whose arguments may hold NewGroupArguments.
    static QWidget* fromRoute(const RouteSettings& settings);

    GroupListController* controller() const { return m_controller; }
    CustomTextFormField* nameField() const { return m_nameField; }
    QAction* clearAction() const { return m_clear; }
    UserSelectionList* users() const { return m_users; }
    AnimatedButton* createButton() const { return m_create; }
    QPushButton* inviteButton() const { return m_invite; }
    bool showsLoading() const;

    // "Invite": "New Device" and "New Member".
    Route* openInviteSheet();
    // "New user": the code typed or scanned for a new user.
    Route* openNewUserSheet();
    // The nickname for the user or device the code admits.
    Route* openNicknameSheet(const QString& code, bool isFromUser);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void redraw();
    void openScanner(bool isFromUser);

    GroupListController* m_controller;
    QStackedLayout* m_states;
    QWidget* m_loadingView;
    QWidget* m_mainView;
    CustomTextFormField* m_nameField;
    QAction* m_clear;
    UserSelectionList* m_users;
    AnimatedButton* m_create;
    QPushButton* m_invite;
};
