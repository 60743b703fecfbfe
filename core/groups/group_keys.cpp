/*
 * Seals and opens group content, and builds and opens the per-user entries that carry a group's
 * keys. sealGroupContent and openGroupContent undo each other. Each entry-opening function undoes
 * its matching entry builder because both sides derive the same shared key from opposite key
 * pairs. Member entries and admin entries use separate key pairs and separate passwords, so each
 * kind opens only with its own kind of private key.
 */
#include "core/groups/group_keys.h"

#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"

namespace GroupUtils {

std::optional<QString> sealGroupContent(const GroupModel& group, const QString& password)
{
    // The steps run JSON text, then base64, then encryption; openGroupContent reverses them in the
    // opposite order.
    return Utils::encryptText(Utils::base64EncodeString(JsonUtil::dump(group.toJson())), password);
}

std::optional<GroupModel> openGroupContent(const QString& content, const QString& password)
{
    auto opened = Utils::decryptText(content, password);
    if (!opened)
        return std::nullopt;
    return GroupModel::fromJson(JsonUtil::parse(Utils::base64DecodeString(*opened)));
}

std::optional<QString> wrapGroupKey(const QString& privateKey, const QString& publicKey, const QString& secret)
{
    // The key from (my private, your public) equals the key from (your private, my public), so
    // unwrapGroupKey with the other pair yields the same cipher key.
    return Utils::encryptText(secret, Utils::getSharedKeyFromCurve(privateKey, publicKey));
}

std::optional<QString> unwrapGroupKey(const QString& privateKey, const QString& publicKey, const QString& wrapped)
{
    return Utils::decryptText(wrapped, Utils::getSharedKeyFromCurve(privateKey, publicKey));
}

namespace {
// The parts every entry carries about the user it stands for.
UserGroupModel entryFor(const UserGroupModel& user, const QString& permission)
{
    // The entry starts empty, so no key field of `user` is copied. Only identity fields and the
    // permission are set here, and callers add the wrapped keys.
    UserGroupModel entry;
    entry.groupID = user.groupID;
    entry.groupName = user.groupName;
    entry.groupCurvePublicKey = user.groupCurvePublicKey;
    entry.userGroupCreatorDeviceID = user.userGroupCreatorDeviceID;
    entry.permission = permission;
    return entry;
}
} // namespace

std::optional<UserGroupModel> makeMemberEntry(const GroupModel& group, const UserGroupModel& member,
                                              const QString& permission)
{
    if (!group.groupAesPassword || !group.groupCurvePrivateKey || !member.groupCurvePublicKey)
        return std::nullopt;
    UserGroupModel entry = entryFor(member, permission);
    // The wrap uses the group's private key with the member's public key. openMemberEntry rebuilds
    // the same shared key from the member's private key and the group's public key.
    entry.groupAesPassword = wrapGroupKey(*group.groupCurvePrivateKey, *member.groupCurvePublicKey,
                                          *group.groupAesPassword);
    // The private key is readable only by whoever first unwrapped the group password, which
    // openMemberEntry does before decrypting it.
    entry.groupCurvePrivateKey = Utils::encryptText(*group.groupCurvePrivateKey, *group.groupAesPassword);
    // Any failed encryption drops the whole entry, so a half-filled entry is never returned.
    if (!entry.groupAesPassword || !entry.groupCurvePrivateKey)
        return std::nullopt;
    return entry;
}

std::optional<UserGroupModel> makeAdminEntry(const GroupModel& group, const UserGroupModel& admin,
                                             const QString& permission)
{
    if (!group.groupAesPassword || !group.groupCurvePrivateKey || !group.adminAesPassword
        || !group.adminCurvePrivateKey || !admin.adminCurvePublicKey)
        return std::nullopt;
    // One shared key wraps both passwords. openAdminEntry derives it from the admin's own admin
    // private key and the group's admin public key.
    const QString shared = Utils::getSharedKeyFromCurve(*group.adminCurvePrivateKey, *admin.adminCurvePublicKey);
    UserGroupModel entry = entryFor(admin, permission);
    entry.groupAesPassword = Utils::encryptText(*group.groupAesPassword, shared);
    entry.adminAesPassword = Utils::encryptText(*group.adminAesPassword, shared);
    // Unlike a member entry, both private keys sit under the admin AES password. This is why
    // openAdminEntry decrypts them with the admin password it recovers.
    entry.groupCurvePrivateKey = Utils::encryptText(*group.groupCurvePrivateKey, *group.adminAesPassword);
    entry.adminCurvePrivateKey = Utils::encryptText(*group.adminCurvePrivateKey, *group.adminAesPassword);
    if (!entry.groupAesPassword || !entry.adminAesPassword || !entry.groupCurvePrivateKey
        || !entry.adminCurvePrivateKey)
        return std::nullopt;
    return entry;
}

std::optional<GroupKeys> openMemberEntry(const GroupModel& group, const UserGroupModel& entry,
                                         const QString& myUserGroupPrivateKey)
{
    if (!group.groupCurvePublicKey || !entry.groupAesPassword)
        return std::nullopt;
    auto password = unwrapGroupKey(myUserGroupPrivateKey, *group.groupCurvePublicKey, *entry.groupAesPassword);
    if (!password)
        return std::nullopt;
    // Only the password is required. If the private key is missing or fails to decrypt, it stays
    // none instead of failing the whole open.
    GroupKeys keys{*password, std::nullopt, std::nullopt, std::nullopt};
    if (entry.groupCurvePrivateKey)
        keys.groupCurvePrivateKey = Utils::decryptText(*entry.groupCurvePrivateKey, *password);
    return keys;
}

std::optional<GroupKeys> openAdminEntry(const GroupModel& group, const UserGroupModel& entry,
                                        const QString& myAdminPrivateKey)
{
    if (!group.adminCurvePublicKey || !entry.groupAesPassword || !entry.adminAesPassword)
        return std::nullopt;
    const QString shared = Utils::getSharedKeyFromCurve(myAdminPrivateKey, *group.adminCurvePublicKey);
    auto password = Utils::decryptText(*entry.groupAesPassword, shared);
    auto adminPassword = Utils::decryptText(*entry.adminAesPassword, shared);
    // Both passwords must decrypt, or nothing is returned.
    if (!password || !adminPassword)
        return std::nullopt;
    GroupKeys keys{*password, std::nullopt, *adminPassword, std::nullopt};
    if (entry.groupCurvePrivateKey)
        keys.groupCurvePrivateKey = Utils::decryptText(*entry.groupCurvePrivateKey, *adminPassword);
    if (entry.adminCurvePrivateKey)
        keys.adminCurvePrivateKey = Utils::decryptText(*entry.adminCurvePrivateKey, *adminPassword);
    return keys;
}

} // namespace GroupUtils
