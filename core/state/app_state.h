#pragma once

#include "core/common/ordered_map.h"
#include "core/crypto/rsa_key.h"
#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel.h"
#include "core/records/tandrel_role.h"
#include "core/transfers/direct_file_transfer_event_model.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

// Process-wide state, owned here for the life of the process; the store keeps the lasting copies.
class AppState {
public:
    static const std::optional<Tandrel>& userCurrentTandrel() { return s_userCurrentTandrel; }
    // Sets the current network; the role follows the network's certificate (owner without one)
    // and the transfer badge is recounted for it.
    static void setUserCurrentTandrel(std::optional<Tandrel> record);
    // The current network's device and network IDs; none when there is none or it is empty.
    static std::optional<QString> currentDeviceID();
    static std::optional<QString> currentTandrelID();

    static inline TandrelRole userRole = TandrelRole::owner;
    static inline OrderedMap<QString, Tandrel> userTandrelMap;
    static inline std::optional<QString> serverAddress;
    // Filled by the first getDeviceRSAKeyPair.
    static inline std::optional<RsaKeyPair> deviceRsaKeyPair;
    static inline std::optional<QString> userFullName;
    static inline OrderedMap<QString, std::optional<QString>> userSavedDeviceNamesMap;
    static inline OrderedMap<QString, QString> certsAESPasswordsMap;
    static inline OrderedMap<QString, SignedTandrelObject> userCertsMap;
    static inline std::optional<DeviceList> deviceList;
    // The group list of the current network, opened as far as this device holds the keys.
    static inline QList<GroupModel> allGroups;
    static inline OrderedMap<QString, QList<GroupModel>> groupsByTandrelMap;
    // Own user groups by network, as last read from or written to the store; kept across resets.
    static inline OrderedMap<QString, UserGroupModel> myUserGroupModelByTandrelMap;
    // The user's own user group in the current network; cleared whenever the current network is set.
    static inline std::optional<UserGroupModel> myLocalUserGroupModel;
    static inline QDateTime deviceMessagingTokenLastUpdate = QDateTime::currentDateTime().addSecs(-24 * 3600);
    // Incoming transfer requests per network, in arrival order. The records are shared: screens
    // change the status of the very record held here and then save the whole map.
    static inline OrderedMap<QString, QList<std::shared_ptr<DirectFileTransferEventModel>>> filesTransferMap;
    static inline int filesTransferCount = 0;

    // Key look-ups of devices outside the cached list: when the server last said that a device
    // ("{tandrelID}|{deviceID}") does not exist, and when recent look-ups went out (ms, oldest first).
    static inline QHash<QString, qint64> unknownDevicesSeenMs;
    static inline QList<qint64> recentKeyLookupsMs;

    static void resetAllFields();

private:
    static inline std::optional<Tandrel> s_userCurrentTandrel;
};
