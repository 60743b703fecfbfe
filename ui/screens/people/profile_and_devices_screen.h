#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/people/profile_and_devices_controller.h"

#include <QPointer>
#include <QWidget>

class ConfirmDialog;
class CustomTextFormField;
class IconButton;
class QLabel;
class QPushButton;
class QStackedLayout;
class TandrelDropZone;
class TandrelListView;
struct TransferTarget;

// "User Info": one user's name and devices, with the user's and each device's options. Draws
// its controller's state and hands the user's actions to it.
class ProfileAndDevicesScreen : public QWidget {
    Q_OBJECT
public:
    // Between a confirmed removal and its start, so the question is gone first.
    static constexpr int kRemoveDelayMs = 500;

    // The route's builder: the argument is the user's group (GroupModel).
    static QWidget* fromRoute(const RouteSettings& settings);

    // `open`: start the controller at once (tests may drive it themselves).
    explicit ProfileAndDevicesScreen(GroupModel group, bool open = true, QWidget* parent = nullptr);

    ProfileAndDevicesController* controller() const { return m_controller; }
    TandrelListView* listView() const { return m_list; }
    TandrelDropZone* dropZone() const { return m_dropZone; }
    QLabel* nameLabel() const { return m_name; }
    QPushButton* pairNewButton() const { return m_pairNew; }
    IconButton* optionsButton() const { return m_options; }
    // "devices" or "empty".
    QString shownArea() const;

    // The three dots: the user options.
    Route* showUserOptions();
    // A device row: its options.
    Route* showDeviceOptions(int row);
    Route* showEditDevice(const Device& device);
    ConfirmDialog* confirmDeviceRemove(const Device& device);
    Route* showEditUserGroupName();
    ConfirmDialog* confirmMemberRemove();
    // "Pair new": the code sheet.
    Route* showAddUserModal();

private:
    void redraw();
    // Every device of this user, as "File transfer" and a drop send to them.
    TransferTarget userTarget() const;
    void openSender(const std::optional<Device>& device);
    void exitToOnboarding(const QString& message);

    ProfileAndDevicesController* m_controller;
    IconButton* m_options;
    QStackedLayout* m_area;
    QWidget* m_devicesView;
    QWidget* m_emptyView;
    QLabel* m_name;
    QPushButton* m_pairNew;
    TandrelListView* m_list;
    TandrelDropZone* m_dropZone;
};
