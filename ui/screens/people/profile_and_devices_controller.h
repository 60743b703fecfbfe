#pragma once

#include "core/groups/group_model.h"
#include "core/membership/device_removal.h"
#include "core/records/device.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <optional>

// One user of the current network and the user's devices, without any widget: the rows, the
// option lists with their role rules, renaming devices (on this device) and the user, removing
// devices, removing the user or leaving, and pairing a new device of one's own. Timings come
// from TimerSource. The view carries out what the signals ask (progress, snack bars, sheets).
class ProfileAndDevicesController : public QObject {
    Q_OBJECT
public:
    // After a device was added the list is looked at again twice, this far apart.
    static constexpr int kReloadDelayMs = 3000;
    // After the user was removed the screen closes this much later.
    static constexpr int kCloseDelayMs = 2000;

    static inline const QString fileTransfer = QStringLiteral("File transfer");
    static inline const QString promote = QStringLiteral("Promote");
    static inline const QString editName = QStringLiteral("Edit name");
    static inline const QString leaveTandrel = QStringLiteral("Leave Tandrel");
    static inline const QString removeFromTandrel = QStringLiteral("Remove From Tandrel");
    static inline const QString copyAddress = QStringLiteral("Copy address");
    static inline const QString remove = QStringLiteral("Remove");
    static inline const QString nameRequired = QStringLiteral("A name is required.");
    static inline const QString ownerCannotLeaveText =
        QStringLiteral("The owner's device cannot leave this Tandrel: the server keeps it.");

    struct DeviceRow {
        Device device;
        QString title;
        QString subtitle;
    };

    explicit ProfileAndDevicesController(GroupModel group, QObject* parent = nullptr);
    ~ProfileAndDevicesController() override;

    // The screen was opened: the first reading and the subscriptions for its lifetime.
    void open();
    // Reads the user's group and devices afresh (no server call).
    QCoro::Task<> updateList();

    const GroupModel& group() const { return m_group; }
    const QList<DeviceRow>& rows() const { return m_rows; }
    bool isOwnProfile() const { return m_ownProfile; }
    // The name at the top: the name field's text.
    QString profileName() const { return m_nameField; }
    QString deviceListTitle() const { return QStringLiteral("Linked Devices"); }
    bool showsPairNew() const { return m_ownProfile; }
    bool isBusy() const { return m_busy; }

    // The user options and a device's options, top to bottom ("Cancel" follows them).
    QStringList userOptions() const;
    QStringList deviceOptions(const Device& device) const;
    // This user is the network's owner: the server never lets the owner's device leave.
    bool ownerCannotLeave() const;

    // The "Edit Member" field as typed (the name at the top follows it).
    void setNameField(const QString& text);
    // "Edit Device": keeps the name on this device; false, storing nothing, for a blank name.
    bool saveDeviceName(const Device& device, const QString& name);
    // "Edit Member" confirmed: renames the user group for everyone.
    QCoro::Task<> saveGroupName(QString name);
    // The removal question was confirmed.
    QCoro::Task<> removeDevice(Device device);
    // The leave or remove question was confirmed.
    QCoro::Task<> removeUser();
    // A typed code (in its URL form) or a scanned text under "Pair new".
    void processCode(const QString& text);
    // The new device's name was chosen.
    QCoro::Task<> addDevice(QString code, QString name);

signals:
    void changed();
    void snackBarRequested(const QString& message);
    void progressShown(const QString& text);
    void progressDismissed();
    // The code was accepted: ask for the new device's name.
    void deviceNameRequested(const QString& code);
    void closeRequested();
    // This device left the network: onboarding takes over and shows `message`.
    void leftTandrel(const QString& message);

private:
    void initScreen();
    void rebuildRows();
    std::optional<GroupModel> listedGroup() const;
    QString userName() const { return m_group.groupName.value_or(QString()); }
    bool viewerManages() const;
    void scheduleReload(int remaining);
    // One operation at a time, under the progress dialog.
    void startBusy(const QString& progressText);
    void endBusy();

    GroupModel m_group;
    QString m_nameField;
    bool m_ownProfile = false;
    bool m_busy = false;
    QList<Device> m_network;
    bool m_networkKnown = false;
    QList<DeviceRow> m_rows;
    std::optional<Utils::RemovalRights> m_rights;
};
