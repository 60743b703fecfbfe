#pragma once

#include "core/groups/group_model.h"

#include <QString>
#include <optional>

// The user's own user group in the current network ("My Devices"): created on first use,
// kept in AppState and in the store per network, and the copy of it that may be published.
namespace GroupUtils {

// The own user group: loaded from the store, or created (and saved) when there is none yet.
// None without a current device identifier.
std::optional<UserGroupModel> getMyLocalUserGroupModel();
// Writes the own user groups of all networks under the current network's key; false without
// a current network or own user group.
bool saveMyLocalUserGroupModel();
// Adopts the admitting device's user group from its sealed content; true when replaced.
bool replaceMyLocalUserGroupModel(const QString& aesPassword, const QString& groupContent);
// An own user group made before this device's record was read (the device list came later)
// lists no device; once the cached device list has the record, the group takes it, sealed
// content included. Never creates the group. True when it changed.
bool addThisDeviceToMyLocalUserGroupModel();
// Forgets the own user group of the current network (its store entry included).
void removeMyLocalUserGroupModel();
// The copy that may leave the device: member and admin entries wrapped, private keys and
// passwords only inside the sealed content. None without an own user group holding every key.
std::optional<UserGroupModel> getMyPublicGroupModel();

// The text under the own user group's AES password; none without an own user group or password.
std::optional<QString> encryptWithMyUserGroupAESPassword(const QString& text);
std::optional<QString> decryptWithWithMyUserGroupAESPassword(const QString& text);

} // namespace GroupUtils
