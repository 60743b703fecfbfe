/*
 * Works out a device's standing by walking its certificate back through the inviting devices in
 * the given list, and applies the removal rule to two standings. standing checks each certificate:
 * it must be for this device and this network, and signed by its inviter's key. It then recurses
 * into the inviter, stopping after kMaxChain levels. An owner-role certificate takes on the
 * inviter's standing. Any other role must be one the inviter's role may give. Every failed check
 * gives the device a standing of its own without rights, never none.
 */
#include "core/events/removal_authority.h"

#include "core/crypto/digest.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/rsa_ops.h"
#include "core/records/tandrel_certificate.h"

namespace Utils {

namespace {

// Owner-role certificates chain a user's devices; a chain longer than this is not believed.
constexpr int kMaxChain = 16;

// This is a linear search. When IDs repeat, the first match wins.
const Device* findDevice(const QString& deviceID, const QList<Device>& devices)
{
    for (const Device& d : devices)
        if (d.deviceID == deviceID)
            return &d;
    return nullptr;
}

// The stored hash must equal a fresh hash of the data, compared in constant time, and the
// signature must verify over that hash. A parse or check that throws counts as not signed.
bool signedBy(const SignedTandrelObject& cert, const QString& publicKeyPem)
{
    try {
        const QString hash = hashText(cert.data);
        return constantTimeEquals(hash.toLatin1(), cert.dataHash.toUtf8())
            && verifyRSASignature(hash, parseRsaPublicKeyFromPem(publicKeyPem), cert.signature);
    } catch (const std::exception&) {
        return false;
    }
}

// An owner may give any role. A group manager may give any role except owner and groupManager.
bool mayGive(TandrelRole issuer, TandrelRole given)
{
    if (issuer == TandrelRole::owner)
        return true;
    return issuer == TandrelRole::groupManager && given != TandrelRole::owner && given != TandrelRole::groupManager;
}

std::optional<DeviceStanding> standing(const QString& deviceID, const QList<Device>& devices, const QString& tandrelID,
                                       int depth)
{
    const Device* device = findDevice(deviceID, devices);
    if (!device)
        return std::nullopt;
    if (!device->cert)
        return DeviceStanding{deviceID, TandrelRole::owner};
    const DeviceStanding powerless{deviceID, TandrelRole::device};
    // Depth counts hops from the device asked about. A loop of invitations (A invited by B, B by
    // A) ends here as powerless.
    if (depth >= kMaxChain)
        return powerless;
    TandrelCertificate certificate;
    try {
        certificate = getTandrelCertificateFromCert(*device->cert);
    } catch (const std::exception&) {
        return powerless;
    }
    if (certificate.deviceID != deviceID || certificate.tandrelID != tandrelID || !certificate.inviter)
        return powerless;
    const QString& issuerID = certificate.inviter->deviceID;
    // A certificate that names its own device as inviter is treated as having no issuer.
    const Device* issuer = issuerID == deviceID ? nullptr : findDevice(issuerID, devices);
    if (!issuer || !issuer->rsaPubKey || !signedBy(*device->cert, *issuer->rsaPubKey))
        return powerless;
    const auto issuerStanding = standing(issuerID, devices, tandrelID, depth + 1);
    if (!issuerStanding)
        return powerless;
    // The owner role marks another device of the issuing user, with that user's rights.
    if (certificate.role == TandrelRole::owner)
        return issuerStanding;
    if (!mayGive(issuerStanding->role, certificate.role))
        return powerless;
    return DeviceStanding{deviceID, certificate.role};
}

} // namespace

std::optional<DeviceStanding> deviceStanding(const QString& deviceID, const QList<Device>& devices,
                                             const QString& tandrelID)
{
    return standing(deviceID, devices, tandrelID, 0);
}

bool mayRemoveDevice(const QString& signerID, const QString& removedID, const QList<Device>& devices,
                     const QString& tandrelID)
{
    // Removing oneself needs no certificate check, and holds even for a device missing from the
    // list.
    if (signerID == removedID)
        return true;
    const auto signer = deviceStanding(signerID, devices, tandrelID);
    if (!signer)
        return false;
    return mayRemoveDevice(*signer, deviceStanding(removedID, devices, tandrelID));
}

bool mayRemoveDevice(const DeviceStanding& remover, const std::optional<DeviceStanding>& removed)
{
    // Both standings lead back to the same first device, so they belong to the same user. An empty
    // ID never matches.
    if (removed && !removed->userDeviceID.isEmpty() && removed->userDeviceID == remover.userDeviceID)
        return true;
    switch (remover.role) {
    case TandrelRole::owner:
        return true;
    case TandrelRole::groupManager:
        // A removed device of unknown standing counts as no owner's, so a group manager may remove
        // it.
        return !removed || removed->role != TandrelRole::owner;
    default:
        return false;
    }
}

} // namespace Utils
