#pragma once

#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel_role.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

namespace Utils {

// The certificate an admitting device issues to a new device, signed with this device's key.
// Its password is the admitting user's user-group AES password (a fresh 32-character code
// without one), recorded for the new device and sealed for its public key. The owner role
// (another device of the same user) also carries this user's own user group: its AES
// password sealed for the new device and its sealed content. Raises when the new device's
// public key cannot be parsed.
QCoro::Task<SignedTandrelObject> generateUserOrDeviceCertificate(std::optional<QString> userGroupAesPassword,
                                                                 QString newDeviceID, QString tandrelID,
                                                                 QString userGroupID, TandrelRole role,
                                                                 QString newDeviceRsaPubKey);

} // namespace Utils
