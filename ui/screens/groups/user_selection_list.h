#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class TandrelListView;
class UserSelectionController;

// The "Users" part of the selection screens: a header bar, one check row per candidate (ticked
// ones in the order ticked), or `emptyText` when nobody is offered. Empty altogether without a
// device identifier in the current network.
class UserSelectionList : public QWidget {
    Q_OBJECT
public:
    UserSelectionList(UserSelectionController* controller, QString emptyText, QWidget* parent = nullptr);

    TandrelListView* list() const { return m_list; }
    bool showsEmptyText() const;
    void redraw();

private:
    UserSelectionController* m_controller;
    TandrelListView* m_list;
    QLabel* m_empty;
};
