#pragma once

#include "core/common/json.h"
#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/pending_response.h"
#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel.h"
#include "core/records/tandrel_event.h"
#include "core/records/tandrel_role.h"
#include "core/records/tandrel_setup_response.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <qcorotask.h>

// What an HTTP exchange brought back.
struct ApiResponse {
    int statusCode = 0;
    QByteArray body;
};

// An answer that often comes back unchanged, read only when its content is new: the hash
// names the content (equal contents have equal hashes), the record is none when the content
// was the one already seen.
template <typename T>
struct FreshAnswer {
    QByteArray hash;
    std::optional<T> record;
};

// Every call to the public API server and to the current network's in-network API server.
// Requests are sealed for the API server and signed by this device; successful answers are
// sealed for this device and signed by the server. Endpoint operations catch their own
// failures (logged) and give their failure value unless said otherwise.
class ApiCaller {
public:
    using HeaderMap = QMap<QString, QString>;

    static ApiCaller& shared();

    // A stalled server gives up after this long without any data moving.
    static inline int transferTimeoutMs = 30'000;

    // The build setting; development builds honour TANDREL_PUBLIC_API_URL.
    static QString publicApiBaseUrl();
    // "http://[" + serverAddress + "]/api/"; development builds honour TANDREL_NETWORK_API_URL.
    QString networkApiUrl() const;

    // POSTs the envelope with a client of its own. Any status comes back; none when the
    // exchange failed or a non-200 body is not JSON (logged as "Error postRequest: ...").
    // A 403 is also reported as "SignInAgainException" on the console.
    QCoro::Task<std::optional<ApiResponse>> postRequest(QUrl uri, EncryptedObject body);
    // GETs through the shared client. Raises what fails, a non-200 body that is not JSON included.
    QCoro::Task<ApiResponse> getRequest(QUrl uri);
    // Authentication lives in the signed envelope: no header.
    QCoro::Task<HeaderMap> _buildAuthHeader();
    void _addJsonHeader(HeaderMap& headers);
    // True when the in-network API server answers its base address with 200.
    QCoro::Task<bool> isNetworkServerReachable();

    // --- public API server: pairing, membership, push notices ---

    QCoro::Task<std::optional<PendingResponse>> sendPendingRequest(QString codeHash);
    // The answer when its "status" is "PROCESSED", else none. Raises what fails while
    // opening an answer, whatever its status.
    QCoro::Task<std::optional<PendingResponse>> callCheckPending(PendingResponse pending);
    // False only when the server answers that this device is not in the current network
    // (and then "myDeviceWasRemovedFromTandrelNotification" is posted).
    QCoro::Task<bool> deviceExistsInCurrentTandrel();
    // What the public server says about `deviceID` in `tandrelID`: true or false, none when it
    // gave no usable answer (logged). Posts nothing.
    QCoro::Task<std::optional<bool>> deviceExistsInTandrel(QString tandrelID, QString deviceID);
    QCoro::Task<bool> removeDeviceSelf(Tandrel record);
    QCoro::Task<bool> _sendFirebaseNotification(QString senderDeviceID, QString title, QString message,
                                                QStringList deviceIDs,
                                                std::optional<OJson> extraPayloadData = std::nullopt);

    // --- in-network API server: devices and admission ---

    // Also becomes AppState::deviceList.
    QCoro::Task<std::optional<DeviceList>> getDeviceList(TandrelSetupResponse setup);
    QCoro::Task<bool> removeDevice(QString deviceID, TandrelSetupResponse setup);
    // Raises what fails while opening the answer.
    QCoro::Task<std::optional<QString>> getDeviceRsaPubKey(QString deviceID);
    struct PubKeyAnswer {
        std::optional<QString> key;
        bool deviceUnknown = false; // the server answered that it has no such device
    };
    // getDeviceRsaPubKey that also tells a device the server does not know from a failed
    // exchange. Raises what fails while opening the answer.
    QCoro::Task<PubKeyAnswer> fetchDeviceRsaPubKey(QString deviceID);
    // Admits another device of this user.
    QCoro::Task<bool> addDevice(QString code, QString nickname, TandrelSetupResponse setup);
    // Reserves the device that shows `code`; the new device's setup response, or none.
    QCoro::Task<std::optional<TandrelSetupResponse>> addUserOrDevice(QString code, QString nickname,
                                                                      TandrelSetupResponse setup);
    // Issues and deposits the reserved device's certificate.
    QCoro::Task<bool> addUserCert(QString code, QString newDeviceRsaPubKey, QString newDeviceID,
                                  TandrelSetupResponse setup, TandrelRole role = TandrelRole::member);

    // --- in-network API server: groups ---

    QCoro::Task<std::optional<TandrelGroupsResponse>> getTandrelGroups();
    // The same, read only when its content is not the one whose hash is `seen`.
    QCoro::Task<std::optional<FreshAnswer<TandrelGroupsResponse>>> getTandrelGroupsUnlessSeen(QByteArray seen);
    QCoro::Task<std::optional<GroupModel>> getTandrelGroupByID(QString groupID);
    QCoro::Task<bool> broadcastTandrelGroup(GroupModel group,
                                            std::optional<QString> userGroupCreatorDeviceID = std::nullopt);
    QCoro::Task<bool> addGroupMembers(QString groupID, QList<UserGroupModel> members, QString userGroupID);
    QCoro::Task<bool> removeGroupMember(QString groupID, QString userGroupID, QString userGroupIDToRemove);
    QCoro::Task<bool> updateTandrelContent(QString groupContent, QString groupID, QString userGroupID);
    QCoro::Task<bool> removeGroupFromTandrel(QString groupID);

    // --- in-network API server: queued events ---

    // Deposits the event sealed for the receiver, then also posts it to the receiver's
    // endpoint; without `waitForDirectPost` that post runs on after the deposit's result comes
    // back. Raises what fails while opening the answer.
    QCoro::Task<bool> addEvent(QString receiverRsaPubKey, TandrelEvent event, QString receiverDeviceID,
                               bool waitForDirectPost = true);
    // Only the direct post: an offline receiver never gets it. `receiver`: its record, when at
    // hand, for its address.
    QCoro::Task<bool> addOnlineOnlyEvent(QString receiverRsaPubKey, TandrelEvent event, QString receiverDeviceID,
                                         std::optional<Device> receiver = std::nullopt);
    // The event maps queued for this device, in the server's order.
    QCoro::Task<std::optional<QList<OJson>>> getEventsList();
    // Raises what fails while opening the answer.
    QCoro::Task<bool> confirmEvent(QString eventID);

    // --- notices and device-removed events ---

    // Queues a fresh event of `type` for the receiver ("event" + network ID + 32 random
    // characters, the receiver's key looked up). False when it has no key or the deposit
    // fails (logged). `waitForDirectPost`: as for addEvent.
    QCoro::Task<bool> _sendCentrifugeNotification(QString tandrelID, QString senderDeviceID, QString receiverDeviceID,
                                                  OJson payload, TandrelEventType type, bool waitForDirectPost = true);
    // A push notice to all of `deviceIDs`, then a notification event to each of them, one
    // after the other. False when the record lacks its IDs or any of the sends failed.
    QCoro::Task<bool> sendNotification(QStringList deviceIDs, Tandrel record, QString message, QString title,
                                       std::optional<OJson> extraPayloadData = std::nullopt);
    // Tells every device of the cached list that `removedDeviceID` left, side by side; the
    // removed device itself too unless it is this one. `removed`: its record once the server
    // took it out, for a direct notice (the server no longer queues events for it). Returns
    // once every event is queued (direct posts to devices that do not answer run on, so a
    // leaving device is not held up by them). False only when the record lacks its IDs.
    QCoro::Task<bool> notifyDeviceRemovedEventToAllTandrelDevices(Tandrel record, QString removedDeviceID,
                                                                  std::optional<Device> removed = std::nullopt);

    // The "membersMap" the group endpoints take: user-group ID to {"groupID",
    // "userGroupCreatorDeviceID", "groupCurvePublicKey", "groupAesPassword"}; members
    // without an ID are left out.
    static OJson membersMapJson(const QList<UserGroupModel>& members);

private:
    ApiCaller() = default;

    QString publicUrl(const QString& path) const;
    QString networkUrl(const QString& path) const;
    // The request map sealed for the API server and POSTed.
    QCoro::Task<std::optional<ApiResponse>> send(QString url, OJson request);
    // The answer inside a sealed body; raises when it cannot be opened or verified.
    QCoro::Task<OJson> openAnswer(ApiResponse response);
    // The group calls that answer with "msg": success test on a 200, "{prefix}: {status}"
    // or "{prefix}: {error}" in the log otherwise.
    QCoro::Task<bool> sendForSuccess(QString url, OJson request, QString logPrefix);
    // The event map of `event` sealed for the receiver; none when sealing fails.
    QCoro::Task<std::optional<OJson>> sealedEventMap(QString receiverRsaPubKey, TandrelEvent event,
                                                     QString receiverDeviceID, QString ownDeviceID);
};
