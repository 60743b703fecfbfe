#pragma once

#include "core/common/single_flight.h"
#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/tandrel.h"
#include "core/records/tandrel_certificate.h"
#include "core/records/wg_config.h"
#include "ui/screens/people/people_rows.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <any>
#include <optional>

// The main network page without any widget: brings up the tunnel and the device endpoint,
// loads the device and group lists, publishes or adopts the user's own user group, admits new
// users by code, and keeps the lists the page shows. Timings come from TimerSource.
//
// Updates never overlap: a request while one runs makes it run once more, and callers that
// wait get the rerun's end. Likewise one tunnel reconnection and one pending re-check at most.
class TandrelPageController : public QObject {
    Q_OBJECT
public:
    static constexpr int kTunnelAttempts = 5;
    static constexpr int kTunnelSettleMs = 3000;
    static constexpr int kRecheckDelayMs = 7000;
    // While someone is being waited for (an admitted user, or the owner), the group list is
    // fetched again this often, for at most kWatchWindowMs.
    static constexpr int kWatchIntervalMs = 1000;
    static constexpr int kWatchWindowMs = 120'000;

    // What the list area shows, the first case that applies.
    enum class ListState { loading, lists, groupsOnly, waitingForGroups, vpnNotConnected };

    using UserRow = PeopleRows::UserRow;
    struct GroupRow {
        QString groupID;
        QString title;
    };

    explicit TandrelPageController(QObject* parent = nullptr);
    ~TandrelPageController() override;

    // The page was opened: the device check, the first update, the name check, and the
    // subscriptions for as long as the controller lives.
    void open();
    // What the page looks like until open(): the role and the loading state, with nothing
    // asked of the network.
    void showLoading();

    bool isAddingDevice() const { return m_isAddingDevice; }
    bool isLoading() const { return m_isLoading; }
    bool groupsChecked() const { return m_groupsChecked; }
    const QList<GroupModel>& userGroups() const { return m_userGroups; }
    const QList<GroupModel>& groups() const { return m_groups; }
    const QList<Device>& devices() const { return m_devices; }
    const std::optional<TandrelCertificate>& certificate() const { return m_certificate; }
    bool isUpdating() const { return m_update.isRunning(); }
    bool isReconnecting() const { return m_reconnect.isRunning(); }
    bool recheckPending() const { return m_recheckPending; }
    // Updates run so far (each pass of the update, reruns included).
    int updateRuns() const { return m_updateRuns; }

    ListState listState() const;
    // Owners and group managers get the two tiles.
    bool showsTiles() const;
    bool tilesEnabled() const;
    // A member whose only user group is the own one.
    bool waitingForOwner() const;
    // The top row's role text.
    QString roleText() const;
    QList<UserRow> userRows() const;
    QList<GroupRow> groupRows() const;

    // Runs the update (see the class comment); completes once no update is left to run.
    QCoro::Task<> updateList(bool showLoading = true);
    // Up to five starts of the tunnel, three seconds apart, each followed by a probe.
    QCoro::Task<bool> tryToConnectToVPN(WgConfigModel config);
    // "Try Again" under the VPN text.
    QCoro::Task<> tryAgain();
    // A code typed under "New User" (in its URL form) or scanned.
    QCoro::Task<> processCode(QString text);
    // "New Group": false, with "Failed to load devices", when the device list is missing.
    bool canCreateGroup();
    // The new-group screen's create action; true when the group was created.
    QCoro::Task<bool> createGroup(QString name, QList<UserGroupModel> selected);
    // The search entry: nothing while loading.
    bool canSearch() const { return !m_isLoading; }
    // The name entry closed with a name.
    void nameEntered();

signals:
    void changed();
    void snackBarRequested(const QString& message);
    void circularSnackBarRequested(const QString& message);
    // The name entry, when no full name is stored.
    void nameEntryRequested();
    // The network switcher (after another network was joined).
    void switcherRequested();
    // This device was removed from the network and left it: onboarding takes over.
    void exitRequested();

private:
    // The role from the current network's certificate; the network, none without a device.
    std::optional<Tandrel> readRole();
    QCoro::Task<> runUpdate(bool showLoading);
    // Starts an update (or marks a rerun) without waiting: for calls from inside an update.
    void requestUpdate(bool showLoading = true);
    QCoro::Task<> loadNewGroupsAndCheckSelf();
    QCoro::Task<> checkToCreateSelfGroup();
    QCoro::Task<> checkInviter();
    QCoro::Task<> addUserOrDevice(QString code);
    QCoro::Task<> testDeviceExistsInTandrel();
    QCoro::Task<> onDeviceRemoved(std::optional<QString> tandrelID);
    QCoro::Task<> onTandrelJoined();
    QCoro::Task<> onCurrentTandrelChanged();
    void checkUserName();
    void rebuildLists();
    // Redraws and keeps the re-check and the watch scheduled as the state asks.
    void redraw();
    void scheduleTimers();
    bool watching() const;

    bool m_isAddingDevice = false;
    bool m_isLoading = false;
    bool m_groupsChecked = false;
    QList<GroupModel> m_userGroups;
    QList<GroupModel> m_groups;
    QList<Device> m_devices;
    std::optional<TandrelCertificate> m_certificate;
    QString m_ownGroupID;

    SingleFlight<bool> m_update;
    int m_updateRuns = 0;
    bool m_rerun = false;
    bool m_rerunShowsLoading = false;
    SingleFlight<bool> m_reconnect;
    bool m_recheckPending = false;
    bool m_watchPending = false;
    qint64 m_watchUntilMs = 0;
    // Admitted here and not yet listed: the new device's ID.
    std::optional<QString> m_awaitedDeviceID;
};
