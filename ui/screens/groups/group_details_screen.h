#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/groups/group_details_controller.h"

#include <QWidget>

class QLabel;
class TandrelDropZone;
class TandrelListView;

// "Group Info": the group's name over a picture, then each member with role and devices. A
// device opens its sheet (send files, copy its address); the app bar's "more" opens the
// group's (manage, send files, leave). Files dropped on it go to the sender for the group.
class GroupDetailsScreen : public QWidget {
    Q_OBJECT
public:
    explicit GroupDetailsScreen(GroupModel group, QWidget* parent = nullptr);

    // Builds it from a route whose arguments hold the group.
    static QWidget* fromRoute(const RouteSettings& settings);

    GroupDetailsController* controller() const { return m_controller; }
    TandrelListView* list() const { return m_list; }
    TandrelDropZone* dropZone() const { return m_dropZone; }
    QString shownName() const;

    Route* openActionSheet();
    // The sheet of the device at `row` of the list; null for a header.
    Route* openDeviceSheet(int row);
    Route* openManageGroup();
    void askToLeave();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    const Device* deviceAt(int row) const;

    GroupDetailsController* m_controller;
    class GroupHeader* m_header;
    TandrelListView* m_list;
    TandrelDropZone* m_dropZone;
};
