#pragma once

#include "core/crypto/rsa_key.h"
#include "core/records/wireguard_key_model.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

// The device's long-lived secrets, made on first need and kept in the store.
namespace Utils {

// The cached pair, else the stored one ("rsaPvtKey", "rsaPubKey"), else a new pair generated
// on a worker and stored. Concurrent callers share one generation. Throws TandrelError when
// a stored key cannot be parsed or generation fails.
QCoro::Task<RsaKeyPair> getDeviceRSAKeyPair();
// The stored pair ("wgPvtKey", "wgPubKey"), else a new one, stored.
WireGuardKeyModel getDeviceWireGuardKeyPair();
// The stored "aesUserPassword", else a new 32-character one, stored.
QString getDeviceAESPassword();
// Makes sure the RSA pair, the WireGuard pair and the AES password exist.
QCoro::Task<> generateAndSaveUserKeys();

// Keeps `password` (a new 32-character one when none) as the certificate password for
// `deviceID` and stores the whole map under "aesCertsForDevicePasswordKey".
QString generateAndSaveCertPassword(const std::optional<QString>& password, const QString& deviceID);
// Reloads the stored map into AppState and returns the entry for `deviceID`; none when the
// map or the entry is missing or unreadable.
std::optional<QString> getCertPassword(const QString& deviceID);

} // namespace Utils
