#pragma once

#include "core/groups/group_model.h"

#include <QString>
#include <optional>

// Group keys travel only wrapped and group content only sealed: the in-network server keeps
// groups it cannot read.
namespace GroupUtils {

// encryptText of the base64 of the record form's JSON text under `password` (a user
// group seals its 16-key form, an ordinary group its 14-key form). None when the password
// does not fit the cipher.
std::optional<QString> sealGroupContent(const GroupModel& group, const QString& password);
// The reverse, read as a GroupModel. None when the content does not decrypt under
// `password`; throws TandrelError when what it decrypts to is not a group record.
std::optional<GroupModel> openGroupContent(const QString& content, const QString& password);

// `secret` encrypted with the key shared by one side's curve private key and the other
// side's curve public key; the holder of the other pair recovers it with unwrapGroupKey.
// None when encryption fails; throws TandrelError on malformed curve keys.
std::optional<QString> wrapGroupKey(const QString& privateKey, const QString& publicKey, const QString& secret);
std::optional<QString> unwrapGroupKey(const QString& privateKey, const QString& publicKey, const QString& wrapped);

// The entry for `member` in `group`'s member map: the group's AES password wrapped for the
// member's user-group public key, the group's private key under the group's AES password,
// the member's ID, name, public key and creator, and `permission`. None unless the group
// holds its AES password and private key and the member has a public key.
std::optional<UserGroupModel> makeMemberEntry(const GroupModel& group, const UserGroupModel& member,
                                              const QString& permission);
// The entry for `admin` in `group`'s admin map: the group's AES and admin AES passwords
// wrapped with the key shared by the group's admin private key and the admin's admin public
// key, both group private keys under the admin AES password. None unless the group holds
// both passwords and both private keys and the admin has an admin public key.
std::optional<UserGroupModel> makeAdminEntry(const GroupModel& group, const UserGroupModel& admin,
                                             const QString& permission);

struct GroupKeys {
    QString groupAesPassword;
    std::optional<QString> groupCurvePrivateKey; // when the entry carries it and it decrypts
    std::optional<QString> adminAesPassword;     // admins only
    std::optional<QString> adminCurvePrivateKey; // admins only
};

// What a member recovers from its entry with its own user group's private key.
std::optional<GroupKeys> openMemberEntry(const GroupModel& group, const UserGroupModel& entry,
                                         const QString& myUserGroupPrivateKey);
// What an admin recovers from its admin entry with its own admin private key.
std::optional<GroupKeys> openAdminEntry(const GroupModel& group, const UserGroupModel& entry,
                                        const QString& myAdminPrivateKey);

} // namespace GroupUtils
