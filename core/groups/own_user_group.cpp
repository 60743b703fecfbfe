/*
 * Keeps this device's own user group for the current network in AppState::myLocalUserGroupModel,
 * and the own groups of all networks in AppState::myUserGroupModelByTandrelMap, which is written
 * as one JSON object under the current network's store key. getMyLocalUserGroupModel loads that
 * object on first use and otherwise creates a group with fresh keys and saves it. The replace,
 * add-device and remove functions change the state, then save or delete the stored record.
 * getMyPublicGroupModel derives a copy for sharing in which each admin and member entry holds
 * secrets encrypted for it and the plain private keys and password are removed after sealing.
 */
#include "core/groups/own_user_group.h"

#include "core/api/device_lookup.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/curve.h"
#include "core/crypto/random_code.h"
#include "core/groups/group_keys.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <QDateTime>

namespace GroupUtils {

namespace {

const QString kMyDevices = QStringLiteral("My Devices");

// A missing record leaves the state untouched. Any read failure, such as a non-object or an entry
// without a creator, is logged and also leaves the state as it was.
void loadMyLocalUserGroupModel(const QString& tandrelID)
{
    try {
        const auto stored = Utils::readJsonRecord(StoreKeys::myUserGroupModelKeyMap(tandrelID));
        if (!stored)
            return;
        JsonUtil::requireObject(*stored, "own user groups");
        OrderedMap<QString, UserGroupModel> map;
        for (const auto& [id, record] : stored->items())
            map.insert(JsonUtil::qstr(id), UserGroupModel::fromJson(record));
        // The map is replaced only after every record has parsed. It is replaced even when it
        // holds no entry for this network, in which case myLocalUserGroupModel stays as it was.
        AppState::myUserGroupModelByTandrelMap = std::move(map);
        if (const auto* mine = AppState::myUserGroupModelByTandrelMap.get(tandrelID))
            AppState::myLocalUserGroupModel = *mine;
    } catch (const std::exception& e) {
        Utils::log("getMyLocalUserGroupModel - Failed to read: '" + errorText(e) + "'.");
    }
}

// A copy through the record form, as every device reads it back.
UserGroupModel recordCopy(const UserGroupModel& group) { return UserGroupModel::fromJson(group.toJson()); }

// Group and admin get separate key pairs and separate 32-character passwords. The device list
// holds this device only when the lookup finds it; otherwise it stays empty until
// addThisDeviceToMyLocalUserGroupModel fills it.
UserGroupModel createMyLocalUserGroupModel(const QString& deviceID)
{
    const auto keys = Utils::generateWireGuardKeyPair();
    const auto adminKeys = Utils::generateWireGuardKeyPair();
    UserGroupModel own;
    own.groupID = "group" + Utils::generateRandomCode(32);
    own.groupName = AppState::userFullName.value_or(kMyDevices);
    own.groupAesPassword = Utils::generateRandomCode(32);
    own.groupCurvePublicKey = keys.publicKey;
    own.groupCurvePrivateKey = keys.privateKey;
    own.permission = QStringLiteral("700");
    own.userGroupCreatorDeviceID = deviceID;
    own.adminAesPassword = Utils::generateRandomCode(32);
    own.adminCurvePublicKey = adminKeys.publicKey;
    own.adminCurvePrivateKey = adminKeys.privateKey;
    own.miliUnixtime = QString::number(QDateTime::currentMSecsSinceEpoch());
    if (auto device = Utils::getUserDeviceById(deviceID))
        own.deviceList = {*device};

    // The copy is taken before the maps and the content are filled, so the self entry put into
    // both maps carries no nested maps and no content.
    const UserGroupModel entry = recordCopy(own);
    own.membersMap.insert(*own.groupID, entry);
    own.adminsMap.insert(*own.groupID, entry);
    // Sealing comes last so that the sealed content covers both self entries and the device list.
    own.groupContent = sealGroupContent(own, *own.groupAesPassword);
    return own;
}

} // namespace

// The store is read only when no group is held and a network is current. A new group is created
// only when a device ID exists. A creation failure is logged and returns none, while the result of
// saving the new group does not affect the return value.
std::optional<UserGroupModel> getMyLocalUserGroupModel()
{
    if (!AppState::myLocalUserGroupModel) {
        if (const auto tandrelID = AppState::currentTandrelID())
            loadMyLocalUserGroupModel(*tandrelID);
    }
    if (AppState::myLocalUserGroupModel)
        return AppState::myLocalUserGroupModel;
    const auto deviceID = AppState::currentDeviceID();
    if (!deviceID)
        return std::nullopt;
    try {
        AppState::myLocalUserGroupModel = createMyLocalUserGroupModel(*deviceID);
    } catch (const std::exception& e) {
        Utils::log(e);
        return std::nullopt;
    }
    saveMyLocalUserGroupModel();
    return AppState::myLocalUserGroupModel;
}

// Every network's own group is written in the 16-key record form. Returns false when there is no
// network or no group, or when anything throws.
bool saveMyLocalUserGroupModel()
{
    const auto tandrelID = AppState::currentTandrelID();
    if (!tandrelID || !AppState::myLocalUserGroupModel)
        return false;
    try {
        AppState::myUserGroupModelByTandrelMap.insert(*tandrelID, *AppState::myLocalUserGroupModel);
        OJson j = OJson::object();
        for (const auto& [id, group] : AppState::myUserGroupModelByTandrelMap)
            j[JsonUtil::str(id)] = group.toJson();
        Utils::saveJsonRecord(StoreKeys::myUserGroupModelKeyMap(*tandrelID), j);
        return true;
    } catch (const std::exception& e) {
        Utils::log(e);
        return false;
    }
}

// Content that cannot be opened, or that has no creator, returns false with nothing changed.
// Otherwise the old group is removed from state and store before the opened one, given permission
// "700", replaces it.
bool replaceMyLocalUserGroupModel(const QString& aesPassword, const QString& groupContent)
{
    try {
        const auto opened = openGroupContent(groupContent, aesPassword);
        if (!opened || !opened->userGroupCreatorDeviceID)
            return false;
        removeMyLocalUserGroupModel();
        AppState::myLocalUserGroupModel =
            UserGroupModel::fromGroupModel(*opened, QStringLiteral("700"), *opened->userGroupCreatorDeviceID);
        saveMyLocalUserGroupModel();
        return true;
    } catch (const std::exception& e) {
        Utils::log(e);
        return false;
    }
}

bool addThisDeviceToMyLocalUserGroupModel()
{
    const auto tandrelID = AppState::currentTandrelID();
    const auto deviceID = AppState::currentDeviceID();
    if (!tandrelID || !deviceID)
        return false;
    if (!AppState::myLocalUserGroupModel)
        loadMyLocalUserGroupModel(*tandrelID);
    auto& own = AppState::myLocalUserGroupModel;
    // Runs only once per group: the group must have no devices yet, must hold a password, and must
    // have been created by this device. The content is resealed so that it matches the new device
    // list.
    if (!own || !own->deviceList.isEmpty() || !own->groupAesPassword || own->userGroupCreatorDeviceID != deviceID)
        return false;
    const auto device = Utils::getUserDeviceById(*deviceID);
    if (!device)
        return false;
    try {
        own->deviceList = {*device};
        own->groupContent = sealGroupContent(*own, *own->groupAesPassword);
    } catch (const std::exception& e) {
        Utils::log(e);
        return false;
    }
    return saveMyLocalUserGroupModel();
}

// The state is always cleared, but the store entry is deleted only when a network is current.
// myUserGroupModelByTandrelMap is left as it is.
void removeMyLocalUserGroupModel()
{
    AppState::myLocalUserGroupModel.reset();
    if (const auto tandrelID = AppState::currentTandrelID())
        Utils::deleteFromSecureStore(StoreKeys::myUserGroupModelKeyMap(*tandrelID));
}

std::optional<UserGroupModel> getMyPublicGroupModel()
{
    const auto own = getMyLocalUserGroupModel();
    if (!own)
        return std::nullopt;
    try {
        // The work is done on a record-form copy, so AppState's group is never altered. A copy
        // missing any of the four secrets returns none.
        UserGroupModel copy = recordCopy(*own);
        copy.groupContent.reset();
        if (!copy.groupCurvePrivateKey || !copy.adminCurvePrivateKey || !copy.groupAesPassword
            || !copy.adminAesPassword)
            return std::nullopt;
        const QString groupPrivateKey = *copy.groupCurvePrivateKey;
        const QString adminPrivateKey = *copy.adminCurvePrivateKey;
        const QString password = *copy.groupAesPassword;
        const QString adminPassword = *copy.adminAesPassword;

        // Each admin entry with an admin public key, an ID and a creator gets a shared key from
        // the own admin private key and that entry's admin public key. Both passwords are
        // encrypted with the shared key and both private keys with the admin password; entries
        // missing any of these are dropped.
        UserGroupMap admins;
        for (const auto& [key, entry] : copy.adminsMap) {
            if (!entry.adminCurvePublicKey || !entry.groupID || !entry.userGroupCreatorDeviceID)
                continue;
            const QString shared = Utils::getSharedKeyFromCurve(adminPrivateKey, *entry.adminCurvePublicKey);
            UserGroupModel admin;
            admin.permission = QStringLiteral("700");
            admin.userGroupCreatorDeviceID = entry.userGroupCreatorDeviceID;
            admin.groupID = entry.groupID;
            admin.groupName = entry.groupName.value_or(kMyDevices);
            admin.groupAesPassword = Utils::encryptText(password, shared);
            admin.groupCurvePublicKey = entry.groupCurvePublicKey;
            admin.groupCurvePrivateKey = Utils::encryptText(groupPrivateKey, adminPassword);
            admin.adminAesPassword = Utils::encryptText(adminPassword, shared);
            admin.adminCurvePublicKey = entry.adminCurvePublicKey;
            admin.adminCurvePrivateKey = Utils::encryptText(adminPrivateKey, adminPassword);
            admins.insert(*entry.groupID, std::move(admin));
        }
        copy.adminsMap = admins;

        // Each member key is looked up in the rebuilt admin map, not in the member entry, so a
        // member that is not an admin is dropped. The group password is wrapped with the own group
        // private key and the entry's group public key.
        UserGroupMap members;
        for (const auto& [key, unused] : copy.membersMap) {
            const UserGroupModel* entry = admins.get(key);
            if (!entry || !entry->groupCurvePublicKey || !entry->groupID || !entry->userGroupCreatorDeviceID)
                continue;
            UserGroupModel member;
            member.permission = QStringLiteral("400");
            member.userGroupCreatorDeviceID = entry->userGroupCreatorDeviceID;
            member.groupID = entry->groupID;
            member.groupName = entry->groupName.value_or(kMyDevices);
            member.groupAesPassword = wrapGroupKey(groupPrivateKey, *entry->groupCurvePublicKey, password);
            member.groupCurvePublicKey = entry->groupCurvePublicKey;
            member.groupCurvePrivateKey = Utils::encryptText(groupPrivateKey, password);
            members.insert(*entry->groupID, std::move(member));
        }
        copy.membersMap = std::move(members);

        // The admin private key is stored encrypted, and the admin password is dropped before
        // sealing, so the sealed content holds neither in plain form. The remaining secrets are
        // stripped only after sealing, leaving none of them in the returned copy's plain fields.
        copy.adminCurvePrivateKey = Utils::encryptText(adminPrivateKey, adminPassword);
        copy.adminAesPassword.reset();
        copy.groupContent = sealGroupContent(copy, password);
        copy.adminCurvePrivateKey.reset();
        copy.groupCurvePrivateKey.reset();
        copy.groupAesPassword.reset();
        return copy;
    } catch (const std::exception& e) {
        Utils::log(e);
        return std::nullopt;
    }
}

std::optional<QString> encryptWithMyUserGroupAESPassword(const QString& text)
{
    // Goes through getMyLocalUserGroupModel, so the first call may create and save a new own
    // group. Returns none when there is no group or no password.
    const auto own = getMyLocalUserGroupModel();
    if (!own || !own->groupAesPassword)
        return std::nullopt;
    return Utils::encryptText(text, *own->groupAesPassword);
}

std::optional<QString> decryptWithWithMyUserGroupAESPassword(const QString& text)
{
    const auto own = getMyLocalUserGroupModel();
    if (!own || !own->groupAesPassword)
        return std::nullopt;
    return Utils::decryptText(text, *own->groupAesPassword);
}

} // namespace GroupUtils
