/*
 * Reads and saves the user's full name and the names the user gave to devices, mirroring both in
 * AppState, and works out the readable name of a device from its sealed nickname. Opening names
 * takes two steps: prepareDeviceNameKeys does the waiting part once (decrypting the certificate
 * password with the device's private key, or loading the stored certificate passwords), and
 * openDeviceName then tries the own user group's password, a certificate password and finally the
 * inviter's name without waiting. getDeviceDecryptedName chains the two for one device. The rest
 * turns network and pair group names into display text.
 */
#include "core/state/names.h"

#include "core/common/error.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/sealed_object.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <cstdio>

namespace Utils {

std::optional<QString> getUserFullName()
{
    // The cached name wins; a name missing from the store is not cached, so each later call reads
    // the store again.
    if (AppState::userFullName)
        return AppState::userFullName;
    auto name = getFromSecureStore(StoreKeys::userFullNameKey);
    if (name)
        AppState::userFullName = name;
    return name;
}

bool saveUserFullName(const QString& name)
{
    // The cache is set only after the store write returns, so a failed save leaves the old name in
    // memory.
    try {
        saveToSecureStore(StoreKeys::userFullNameKey, name);
        AppState::userFullName = name;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void loadUserDeviceNames()
{
    try {
        auto j = readJsonRecord(StoreKeys::deviceNamesKey);
        if (!j)
            return;
        // Anything but an object, or a value other than text or null, throws; the map is replaced
        // only at the end, so any error keeps the names already loaded.
        JsonUtil::requireObject(*j, "device names");
        OrderedMap<QString, std::optional<QString>> names;
        for (const auto& [id, name] : j->items()) {
            if (!name.is_null() && !name.is_string())
                throw TandrelError("a device name is not a text");
            names.insert(JsonUtil::qstr(id), name.is_null() ? std::nullopt : std::optional(JsonUtil::qstr(name)));
        }
        AppState::userSavedDeviceNamesMap = std::move(names);
    } catch (const std::exception& e) {
        // Failures are only printed; the caller learns nothing.
        std::printf("getDeviceNames - Failed to retrieve: '%s'.\n", e.what());
        std::fflush(stdout);
    }
}

void saveUserDeviceNames()
{
    if (AppState::userSavedDeviceNamesMap.isEmpty())
        return;
    try {
        OJson j = OJson::object();
        for (const auto& [id, name] : AppState::userSavedDeviceNamesMap)
            j[JsonUtil::str(id)] = JsonUtil::text(name);
        saveJsonRecord(StoreKeys::deviceNamesKey, j);
    } catch (const std::exception&) {
    }
}

QString getUserSavedDeviceName(const Device& device)
{
    // A saved entry wins even when it holds no name: the result is then empty rather than the
    // device's nickname.
    if (const auto* saved = AppState::userSavedDeviceNamesMap.get(device.deviceID))
        return saved->value_or(QString());
    return device.nickname.value_or(QString());
}

bool isThisMyDevice(const Device& device)
{
    const auto& current = AppState::userCurrentTandrel();
    // False when there is no current network or it has no device ID.
    return current && current->deviceID && *current->deviceID == device.deviceID;
}

QCoro::Task<DeviceNameKeys> prepareDeviceNameKeys()
{
    DeviceNameKeys keys;
    const auto& current = AppState::userCurrentTandrel();
    // Without a current device the keys come back empty but not marked failed; openDeviceName
    // returns early for that case anyway.
    if (!current || !current->deviceID)
        co_return keys;
    try {
        keys.certificate = current->tandrelSetupResponse.tandrelCertificate();
        if (keys.certificate) {
            keys.certPassword = co_await decryptRSAWithMyPvtKey(keys.certificate->passwordToUse);
        } else {
            // Loads the stored certificate passwords into AppState once for the whole pass.
            getCertPassword(QString());
        }
    } catch (const std::exception& e) {
        log("getDeviceDecryptedName - " + errorText(e));
        // Any failure marks the keys failed, so every name then reads as encrypted instead of
        // being tried with partial keys.
        keys.failed = true;
    }
    co_return keys;
}

QString openDeviceName(Device& device, const DeviceNameKeys& keys)
{
    const QString encrypted = QStringLiteral("Encrypted device name");
    const auto& current = AppState::userCurrentTandrel();
    if (!current || !current->deviceID || !device.nickname || device.nickname->isEmpty())
        return QString();
    const QString nickname = *device.nickname;
    try {
        if (device.deviceID == *current->deviceID) {
            // Set to "-" first: without a full name, or if reading it throws, the device keeps its
            // nickname and its decryptedNickname stays "-". With a full name of "Sam" both become
            // "Sam's (Main Device)".
            device.decryptedNickname = QStringLiteral("-");
            const auto fullName = getUserFullName();
            if (!fullName)
                return QStringLiteral("This Device");
            const QString name = *fullName + QStringLiteral("'s (Main Device)");
            device.decryptedNickname = name;
            device.nickname = name;
            return name;
        }
        // Thrown so that the catch below leads to "Encrypted device name" and "-".
        if (keys.failed)
            throw TandrelError("the keys for device names could not be opened");
        const std::optional<TandrelCertificate>& cert = keys.certificate;
        // Only results passed through here are recorded in decryptedNickname.
        const auto opened = [&](const std::optional<QString>& name) {
            device.decryptedNickname = name;
            return *name;
        };

        // The own user group's password is tried first for every name; an empty result counts as
        // not opened.
        if (auto name = GroupUtils::decryptWithWithMyUserGroupAESPassword(nickname); name && !name->isEmpty())
            return opened(name);
        if (!cert) {
            // Without a certificate, the password stored for this very device goes first, then
            // every stored password in map order; the first one that opens wins.
            if (const auto* password = AppState::certsAESPasswordsMap.get(device.deviceID)) {
                if (auto name = decryptText(nickname, *password))
                    return opened(name);
            }
            for (const auto& [deviceID, password] : AppState::certsAESPasswordsMap) {
                const auto name = decryptText(nickname, password);
                if (!name)
                    continue;
                // Devices of one's own are named "{admitting device}|{nickname}".
                const QStringList parts = name->split(u'|');
                // Exactly one bar: "abc|Laptop" gives "Laptop", recorded in decryptedNickname. A
                // text with no bar or several bars is returned whole without being recorded.
                if (parts.size() == 2)
                    return opened(parts[1]);
                return *name;
            }
        } else if (keys.certPassword) {
            if (auto name = decryptText(nickname, *keys.certPassword))
                return opened(name);
        }
        // Last resort for the user and device roles: with inviter "Sam" the name is "Sam's
        // device"; other roles, or an inviter without a name, fall through.
        if (cert && (cert->role == TandrelRole::user || cert->role == TandrelRole::device) && cert->inviter
            && !cert->inviter->name.isEmpty())
            return opened(cert->inviter->name + QStringLiteral("'s device"));
    } catch (const std::exception& e) {
        log("getDeviceDecryptedName - " + errorText(e));
    }
    // Every path that opens nothing ends here; the "-" tells callers the name did not open.
    device.decryptedNickname = QStringLiteral("-");
    return encrypted;
}

QCoro::Task<QString> getDeviceDecryptedName(Device& device)
{
    const auto& current = AppState::userCurrentTandrel();
    // The same preconditions as openDeviceName, checked before the keys are prepared so that an
    // unnamed device costs no RSA decryption.
    if (!current || !current->deviceID || !device.nickname || device.nickname->isEmpty())
        co_return QString();
    // This device's own name needs no keys.
    if (device.deviceID == *current->deviceID)
        co_return openDeviceName(device, DeviceNameKeys{});
    const DeviceNameKeys keys = co_await prepareDeviceNameKeys();
    co_return openDeviceName(device, keys);
}

QString getInitials(const QString& name, int count)
{
    if (name.isEmpty())
        return QString();
    // A pair name is first reduced to the other party; with no current network this is empty and
    // so are the initials.
    const QString trimmed = getUserNameFromGroupName(name).trimmed();
    if (trimmed.isEmpty())
        return QString();
    // Split on single spaces: "Ann Lee Park" with count 2 gives "AL", a single word "ann" gives
    // "A", and empty words from double spaces add nothing.
    const QStringList words = trimmed.split(' ');
    if (words.size() == 1)
        return words.first().left(1).toUpper();
    QString initials;
    for (int i = 0; i < qMin<qsizetype>(count, words.size()); ++i)
        initials += words[i].left(1).toUpper();
    return initials;
}

QString getUserNameFromGroupName(const QString& name)
{
    const auto& current = AppState::userCurrentTandrel();
    if (!current || !current->deviceID)
        return QString();
    if (name.isEmpty())
        return QStringLiteral("No Name");
    if (!name.contains("||"))
        return name;
    const QStringList pair = name.split("||");
    // The side containing this device's ID anywhere is skipped. With device "D1", "D1|Me||D2|Bob"
    // picks "D2|Bob", and the text after its first bar, "Bob", is returned.
    const QString chosen = pair[0].contains(*current->deviceID) ? pair.value(1) : pair[0];
    const QStringList pieces = chosen.split('|');
    if (pieces.size() >= 2)
        return pieces[1];
    // The chosen side has no bar: the second side is returned whole, even when the first side was
    // chosen.
    return pair.value(1);
}

} // namespace Utils
