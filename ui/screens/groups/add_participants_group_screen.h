#pragma once

#include "ui/screens/groups/add_participants_controller.h"

#include <QWidget>

class AnimatedButton;
class QStackedLayout;
class UserSelectionList;

// "Add Participants": the known users outside the group to tick, and the button that hands
// them to the opener's add action.
class AddParticipantsGroupScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/add_participants_group");

    AddParticipantsGroupScreen(GroupModel group, AddParticipantsController::AddAction addAction, QWidget* parent = nullptr);

    AddParticipantsController* controller() const { return m_controller; }
    UserSelectionList* users() const { return m_users; }
    AnimatedButton* addButton() const { return m_button; }
    bool showsLoading() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void redraw();

    AddParticipantsController* m_controller;
    QStackedLayout* m_states;
    QWidget* m_loadingView;
    QWidget* m_mainView;
    class QLabel* m_title;
    UserSelectionList* m_users;
    AnimatedButton* m_button;
};
