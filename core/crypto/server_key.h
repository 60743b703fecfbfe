#pragma once

#include "core/crypto/rsa_key.h"

#include <QString>

namespace Utils {
// The API server's RSA public key as built in (PEM, SubjectPublicKeyInfo).
const QString& apiServerPublicKey();
// The same key parsed once; throws TandrelError if the built-in text is not a key.
const RsaPublicKey& apiServerRsaPublicKey();
} // namespace Utils
