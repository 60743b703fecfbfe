#pragma once

#include "core/groups/group_model.h"
#include "core/membership/device_removal.h"
#include "core/records/device.h"
#include "core/records/tandrel_certificate.h"
#include "ui/screens/people/people_rows.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <optional>

// The search over the current network's users, devices and groups, without any widget. The
// lists are read once per refresh (names opened, texts lower-cased); typing only filters them,
// without store reads or decryption.
class SearchDevicesController : public QObject {
    Q_OBJECT
public:
    enum class Category { users, devices, groups };

    static inline const QString copyAddress = QStringLiteral("Copy address");
    static inline const QString remove = QStringLiteral("Remove");

    struct DeviceRow {
        Device device;
        QString title;
        QString subtitle;
    };
    struct GroupRow {
        QString groupID;
        QString title;
    };

    explicit SearchDevicesController(QObject* parent = nullptr);
    ~SearchDevicesController() override;

    // The screen was opened: the first refresh and the subscriptions for its lifetime.
    void open();
    // Reads the lists afresh and searches again; nothing without a current network that
    // identifies this device.
    QCoro::Task<> updateList();
    // The rows again from the lists held (a device renamed meanwhile shows its new name).
    void refreshNames();

    bool isLoading() const { return m_loading; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    bool isIncluded(Category category) const;
    void setIncluded(Category category, bool included);

    const QList<PeopleRows::UserRow>& shownUsers() const { return m_shownUsers; }
    const QList<DeviceRow>& shownDevices() const { return m_shownDevices; }
    const QList<GroupRow>& shownGroups() const { return m_shownGroups; }

    // What a tap opens; none while loading or when the row is gone.
    std::optional<GroupModel> userGroupToOpen(const QString& groupID) const;
    std::optional<GroupModel> groupToOpen(const QString& groupID) const;

    // A device row's options ("Cancel" follows them) and the removal question.
    QStringList deviceOptions(const Device& device) const;
    static QString removeQuestion(const Device& device);
    // "Yes, remove it".
    QCoro::Task<> removeDevice(Device device);

signals:
    void changed();
    void snackBarRequested(const QString& message);

private:
    struct UserEntry {
        GroupModel group;
        QString name; // lower-cased; empty for none
        bool named = false;
        PeopleRows::UserRow row;
    };
    struct DeviceEntry {
        Device device;
        QString title;
        QStringList texts; // nickname, address, shown name: lower-cased, present ones only
    };
    struct GroupEntry {
        GroupModel group;
        QString name;
        bool named = false;
    };

    // The entries searched, from the lists. In slices of a few milliseconds when `inSlices`
    // (a network's thousands of devices), giving up when a newer update began meanwhile;
    // without suspending otherwise. True when the entries were made.
    QCoro::Task<bool> rebuildEntries(bool inSlices);
    void search();

    bool m_loading = false;
    int m_updates = 0; // updates begun
    QString m_query;
    bool m_includeUsers = true;
    bool m_includeDevices = true;
    bool m_includeGroups = true;
    std::optional<TandrelCertificate> m_certificate;
    QString m_ownGroupID;
    QString m_inviterGroupID;

    QList<GroupModel> m_users;
    QList<Device> m_devices;
    QList<GroupModel> m_groups;
    bool m_networkKnown = false;
    QList<UserEntry> m_userEntries;
    QList<DeviceEntry> m_deviceEntries;
    QList<GroupEntry> m_groupEntries;
    std::optional<Utils::RemovalRights> m_rights;

    QList<PeopleRows::UserRow> m_shownUsers;
    QList<DeviceRow> m_shownDevices;
    QList<GroupRow> m_shownGroups;
};
