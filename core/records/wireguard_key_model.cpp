/*
 * Reads and writes a WireGuard key pair record; both keys are required texts, and their length is
 * not checked here.
 */
#include "core/records/wireguard_key_model.h"

using namespace JsonUtil;

WireGuardKeyModel WireGuardKeyModel::fromJson(const OJson& j)
{
    requireObject(j, "WireGuard key pair");
    return {reqText(j, "privateKey"), reqText(j, "publicKey")};
}

OJson WireGuardKeyModel::toJson() const
{
    OJson j;
    j["privateKey"] = str(privateKey);
    j["publicKey"] = str(publicKey);
    return j;
}
