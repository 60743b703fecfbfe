#pragma once

#include "core/common/json.h"
#include "devnet/sqlite_db.h"

#include <QList>
#include <QString>
#include <optional>

// The development network's state in one SQLite file ("devnet.db" in the state folder).
// Every read goes to the file, so a command-line tool writing next to a running server is
// seen at the next request.
namespace Devnet {

struct NetworkRow {
    QString tandrelID;
    QString name;
    QString prefix; // four groups, no trailing colon
    QString ownerDeviceID;
    QString hubPrivateKey;
    QString hubPublicKey;
    qint64 hubIndex = 0; // the network's hub listens on the base port plus this
    qint64 createdMs = 0;
};

enum class DeviceState { admitting, active, removed };

struct DeviceRow {
    qint64 seq = 0;
    QString deviceID;
    QString tandrelID;
    DeviceState state = DeviceState::active;
    QString rsaPubKey;
    QString wgPubKey;
    qint64 host = 0; // the address is prefix::host
    std::optional<QString> nickname;
    std::optional<QString> cert; // JSON text of the signed certificate
    QString role;                // effective role name text ("Owner", "Member", ...)
    QString userID;              // the device that stands for its user
    std::optional<QString> admittedBy;
    qint64 createdMs = 0;
};

struct PendingRow {
    QString pendingID;
    QString codeHash;
    QString rsaPubKey;
    QString wgPubKey;
    qint64 createdMs = 0;
    std::optional<QString> deviceID; // set once a device of a network took the code
};

struct EventRow {
    QString eventID;
    QString fromDeviceID;
    QString toDeviceID;
    QString payload;
};

struct GroupRow {
    QString groupID;
    OJson record;
    QString creatorUserID;
};

struct NoticeRow {
    qint64 seq = 0;
    QString fromDeviceID;
    QString tandrelID;
    std::optional<QString> title;
    std::optional<QString> message;
    OJson devicesID;
    OJson extraPayloadData; // null when none came
    qint64 createdMs = 0;
};

class DevnetStore {
public:
    static QString fileName() { return QStringLiteral("devnet.db"); }

    // Creates the folder (user-only) and the database when missing. Throws TandrelError.
    void open(const QString& stateDir);
    void close() { m_db.close(); }
    SqliteDb& db() { return m_db; }

    template <typename F>
    auto transaction(F body) { return m_db.transaction(body); }

    // Networks
    void insertNetwork(const NetworkRow& n);
    std::optional<NetworkRow> network(const QString& tandrelID);
    QList<NetworkRow> networks();
    bool prefixTaken(const QString& prefix);
    qint64 nextHubIndex();
    void setNetworkOwner(const QString& tandrelID, const QString& deviceID);
    // Hands out the next host number of the network (2, 3, ...; 1 is the server).
    qint64 takeHost(const QString& tandrelID);

    // Devices
    void insertDevice(DeviceRow& d); // fills seq
    std::optional<DeviceRow> device(const QString& deviceID);
    QList<DeviceRow> activeDevices(const QString& tandrelID);
    bool keyActiveInNetwork(const QString& tandrelID, const QString& rsaPubKey);
    void activateDevice(const QString& deviceID, const std::optional<QString>& cert, const QString& role,
                        const QString& userID);
    void removeDevice(const QString& deviceID);

    // Pairing
    void insertPending(const PendingRow& p);
    std::optional<PendingRow> pending(const QString& pendingID);
    // The newest registration of a code hash.
    std::optional<PendingRow> pendingByCodeHash(const QString& codeHash);
    void setPendingDevice(const QString& pendingID, const QString& deviceID);

    // Events
    // False when another sender's event is queued for the receiver under the same ID.
    bool putEvent(const QString& tandrelID, const EventRow& e);
    QList<EventRow> eventsFor(const QString& deviceID);
    void deleteEvent(const QString& toDeviceID, const QString& eventID);

    // Groups
    std::optional<GroupRow> group(const QString& tandrelID, const QString& groupID);
    QList<GroupRow> groups(const QString& tandrelID);
    void putGroup(const QString& tandrelID, const GroupRow& g); // keeps the place of a replaced group
    void deleteGroup(const QString& tandrelID, const QString& groupID);

    // Push notices
    void insertNotice(const NoticeRow& n);
    QList<NoticeRow> notices();

private:
    SqliteDb m_db;
};

QString deviceStateText(DeviceState s);

} // namespace Devnet
