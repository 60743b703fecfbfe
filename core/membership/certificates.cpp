/*
 * Builds the JSON certificate for a new device and signs it. The new device's key is parsed first,
 * then a password is generated, recorded for the new device and RSA-encrypted for it. For the
 * owner role, the own user group's AES password sealed for the new key and its sealed content go
 * into the inviter block. The inviter block also carries this user's name, this device's ID and
 * the group ID. The certificate adds a millisecond not-before time, and its dump is signed by
 * `generateSignedTandrelObject`.
 */
#include "core/membership/certificates.h"

#include "core/crypto/device_keys.h"
#include "core/crypto/rsa_ops.h"
#include "core/crypto/sealed_object.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/state/names.h"

#include <QDateTime>

namespace Utils {

QCoro::Task<SignedTandrelObject> generateUserOrDeviceCertificate(std::optional<QString> userGroupAesPassword,
                                                                 QString newDeviceID, QString tandrelID,
                                                                 QString userGroupID, TandrelRole role,
                                                                 QString newDeviceRsaPubKey)
{
    using JsonUtil::str;
    using JsonUtil::text;

    // Parsed first, so that a refused key leaves no password recorded for the device.
    const RsaPublicKey newDeviceKey = parseRsaPublicKeyFromPem(newDeviceRsaPubKey);
    // The cleartext saved here is what `passwordToUse` seals for the new device.
    const QString certPassword = generateAndSaveCertPassword(userGroupAesPassword, newDeviceID);
    const QString passwordToUse = encryptRSA(certPassword, newDeviceKey);

    std::optional<QString> groupRsaEncryptedPassword;
    std::optional<QString> groupContent;
    if (role == TandrelRole::owner) {
        // This may create and save the own user group when none exists. Without a device
        // identifier it returns none and both fields stay empty, as they always do for non-owner
        // roles.
        if (const auto own = GroupUtils::getMyLocalUserGroupModel()) {
            // The content is copied even when the group has no AES password, leaving only the
            // sealed password empty.
            if (own->groupAesPassword)
                groupRsaEncryptedPassword = encryptRSA(*own->groupAesPassword, newDeviceKey);
            groupContent = own->groupContent;
        }
    }

    const auto& current = AppState::userCurrentTandrel();
    // A certificate without an inviter name could not be read back by anyone.
    OJson inviter;
    inviter["name"] = str(getUserFullName().value_or(QString()));
    // Without a current network or device ID, the inviter's device ID is an empty string.
    inviter["deviceID"] = str(current ? current->deviceID.value_or(QString()) : QString());
    inviter["userGroupID"] = str(userGroupID);
    inviter["groupRsaEncryptedPassword"] = text(groupRsaEncryptedPassword);
    inviter["groupContent"] = text(groupContent);

    OJson certificate;
    certificate["deviceID"] = str(newDeviceID);
    certificate["tandrelID"] = str(tandrelID);
    certificate["role"] = str(TandrelRoles::toString(role));
    certificate["inviter"] = inviter;
    // Milliseconds since the epoch, stored as a decimal string.
    certificate["notBeforeMiliUnixtime"] = str(QString::number(QDateTime::currentMSecsSinceEpoch()));
    certificate["passwordToUse"] = str(passwordToUse);
    co_return co_await generateSignedTandrelObject(JsonUtil::dump(certificate));
}

} // namespace Utils
