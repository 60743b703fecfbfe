/*
 * Holds the API server's built-in public key text and its parsed form, each built once on first
 * use and then kept for the process.
 */
#include "core/crypto/server_key.h"

#include "core/crypto/api_server_key.h"

namespace Utils {

const QString& apiServerPublicKey()
{
    static const QString pem = QStringLiteral(TANDREL_API_SERVER_PUBLIC_KEY_PEM);
    return pem;
}

const RsaPublicKey& apiServerRsaPublicKey()
{
    static const RsaPublicKey key = parseRsaPublicKeyFromPem(apiServerPublicKey());
    return key;
}

} // namespace Utils
