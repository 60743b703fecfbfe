#pragma once

#include "devnet/devnet_store.h"
#include "devnet/network_plan.h"
#include "devnet/server_crypto.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

// The endpoints of the public API and of the in-network API, without any HTTP: a request
// is a method, a path below the API's base and a body; the answer a status and a body.
namespace Devnet {

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

struct ServiceSettings {
    HubEndpoint hub;
    // A pairing code can be admitted this long after the device registered it.
    qint64 pendingLifetimeMs = 15 * 60 * 1000;
    std::function<qint64()> now; // milliseconds since the epoch; the system clock when empty
};

struct CreatedNetwork {
    NetworkRow network;
    DeviceRow owner;
};

// Makes a network named `name` and admits the device that registered `code` as its owner
// (no certificate: the owner holds none). Throws TandrelError with a message for a person.
CreatedNetwork createNetwork(DevnetStore& store, const QString& name, const QString& code,
                             const ServiceSettings& settings = {});

class DevnetService {
public:
    DevnetService(DevnetStore& store, RsaPrivateKey serverKey, ServiceSettings settings = {});

    // `path` is the request path below "/" (public API) or below "/api/" (in-network API).
    HttpAnswer handlePublic(const QByteArray& method, const QString& path, const QByteArray& body,
                            bool fromLoopback);
    // `hubNetwork` names the network whose hub address the request came to; none for the
    // shared development port, which serves every network.
    HttpAnswer handleNetwork(const QByteArray& method, const QString& path, const QByteArray& body,
                             const std::optional<QString>& hubNetwork = std::nullopt);

    // Called after a device joined or left a network (the hub follows its peers).
    std::function<void()> membershipChanged;
    // Called with every request's path before it is handled (tests watch what reaches the server).
    std::function<void(const QString& path)> requestSeen;

    struct Request;
    struct Reply;

private:
    using Handler = Reply (DevnetService::*)(const Request&);
    HttpAnswer dispatch(Handler handler, const QByteArray& body, const std::optional<QString>& hubNetwork);
    qint64 now() const;

    // Public API
    Reply devicePending(const Request&);
    Reply devicePendingCheck(const Request&);
    Reply deviceExist(const Request&);
    Reply deviceRemoveSelf(const Request&);
    Reply deviceNotificationSend(const Request&);
    // In-network API: devices and admission
    Reply deviceList(const Request&);
    Reply deviceRemove(const Request&);
    Reply devicePubkey(const Request&);
    Reply deviceAdd(const Request&);
    Reply userDeviceAdd(const Request&);
    Reply userCertAdd(const Request&);
    // In-network API: groups
    Reply groupList(const Request&);
    Reply groupGet(const Request&);
    Reply groupAdd(const Request&);
    Reply groupMemberAdd(const Request&);
    Reply groupMemberRemove(const Request&);
    Reply groupContentUpdate(const Request&);
    Reply groupRemove(const Request&);
    // In-network API: events
    Reply eventAdd(const Request&);
    Reply eventList(const Request&);
    Reply eventConfirm(const Request&);

    DeviceRow caller(const Request& r, const char* idKey, bool allowRemoved = false);
    NetworkRow callerNetwork(const Request& r, const DeviceRow& device, bool requireTandrelID = true);
    PendingRow admissiblePending(const QString& code);
    GroupRow existingGroup(const NetworkRow& network, const QString& groupID);
    void checkActingUserGroup(const NetworkRow& network, const DeviceRow& device, const QString& userGroupID);
    // Whether one of the device's user's user groups is a member of the group, or its user made it.
    bool userIsInGroup(const NetworkRow& network, const GroupRow& group, const DeviceRow& device);
    // Whether one of the two users admitted a device of the other.
    bool usersMet(const NetworkRow& network, const QString& userA, const QString& userB);
    bool managesGroup(const GroupRow& group, const DeviceRow& device);
    // The acting user group belongs to the group, and the device's user manages the group.
    void checkGroupManager(const GroupRow& group, const DeviceRow& device, const QString& userGroupID);
    // A change made by a manager of the group acting for the user group named in the request;
    // `readChange` reads the operation's own fields and gives the change. `asMember`, when set,
    // is what a member that does not manage the group may do instead (it raises to refuse;
    // true when it changed the group).
    using GroupChange = std::function<void(GroupRow&)>;
    using ChangeReader = std::function<GroupChange()>;
    using MemberChange = std::function<bool(GroupRow& group, const QString& actingUserGroupID)>;
    Reply changeGroupAsManager(const Request& r, const ChangeReader& readChange, const MemberChange& asMember = {});
    // The content a member sent for a group it is leaving, until it leaves.
    struct DepartureContent {
        QString content;
        QString replaces; // the group's content when it was sent
        qint64 expiresMs = 0;
    };
    static constexpr qint64 kDepartureContentMs = 60'000;
    static QString departureKey(const GroupRow& group, const QString& userGroupID);
    QHash<QString, DepartureContent> m_departureContent;
    OJson setupResponseFor(const NetworkRow& network, const DeviceRow& device);
    void notifyMembership();

    DevnetStore& m_store;
    RsaPrivateKey m_serverKey;
    ServiceSettings m_settings;
};

} // namespace Devnet
