#include "core/crypto/device_keys.h"

#include "core/crypto/curve.h"
#include "core/crypto/random_code.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

namespace Utils {

namespace {

std::optional<QString> storedText(const QString& key)
{
    auto value = getFromSecureStore(key);
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

struct Generation {
    RsaKeyPair pair;
    QString error;
};

// The generation in progress, shared by every caller that needs the device pair meanwhile:
// two pairs made at once would leave the device with a key it never published.
std::optional<QFuture<Generation>> s_generation;

QCoro::Task<RsaKeyPair> sharedGeneration()
{
    // Taken before the generation starts: it clears s_generation when it ends.
    QFuture<Generation> future;
    if (s_generation) {
        future = *s_generation;
    } else {
        auto promise = std::make_shared<QPromise<Generation>>();
        promise->start();
        future = promise->future();
        s_generation = future;
        [](std::shared_ptr<QPromise<Generation>> promise) -> QCoro::Task<> {
            Generation outcome;
            try {
                outcome.pair = co_await generateRSAKeyPair();
            } catch (const std::exception& e) {
                outcome.error = errorText(e);
            }
            s_generation.reset();
            promise->addResult(outcome);
            promise->finish();
        }(promise);
    }
    const Generation outcome = co_await future;
    if (outcome.pair.isNull())
        throw TandrelError(outcome.error);
    co_return outcome.pair;
}

} // namespace

QCoro::Task<RsaKeyPair> getDeviceRSAKeyPair()
{
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    if (AppState::deviceRsaKeyPair)
        co_return RsaKeyPair(*AppState::deviceRsaKeyPair);
    const auto pvt = storedText(StoreKeys::rsaPvtKey);
    const auto pub = storedText(StoreKeys::rsaPubKey);
    if (pvt && pub) {
        RsaKeyPair pair{parseRsaPublicKeyFromPem(*pub), parseRsaPrivateKeyFromPEM(*pvt)};
        AppState::deviceRsaKeyPair = pair;
        co_return pair;
    }
    RsaKeyPair pair = co_await sharedGeneration();
    // Every waiter of one generation gets here; the first one stores it.
    if (!AppState::deviceRsaKeyPair) {
        saveToSecureStore(StoreKeys::rsaPvtKey, rsaPrivateKeyToPem(pair.privateKey));
        saveToSecureStore(StoreKeys::rsaPubKey, rsaPublicKeyToPem(pair.publicKey));
        AppState::deviceRsaKeyPair = pair;
    }
    co_return RsaKeyPair(*AppState::deviceRsaKeyPair);
}

WireGuardKeyModel getDeviceWireGuardKeyPair()
{
    const auto pvt = storedText(StoreKeys::wgPvtKey);
    const auto pub = storedText(StoreKeys::wgPubKey);
    if (pvt && pub)
        return {*pvt, *pub};
    WireGuardKeyModel pair = generateWireGuardKeyPair();
    saveToSecureStore(StoreKeys::wgPvtKey, pair.privateKey);
    saveToSecureStore(StoreKeys::wgPubKey, pair.publicKey);
    return pair;
}

QString getDeviceAESPassword()
{
    if (auto stored = storedText(StoreKeys::aesUserPassword))
        return *stored;
    QString password = generateRandomCode(32);
    saveToSecureStore(StoreKeys::aesUserPassword, password);
    return password;
}

QCoro::Task<> generateAndSaveUserKeys()
{
    co_await getDeviceRSAKeyPair();
    getDeviceWireGuardKeyPair();
    getDeviceAESPassword();
}

QString generateAndSaveCertPassword(const std::optional<QString>& password, const QString& deviceID)
{
    const QString chosen = password ? *password : generateRandomCode(32);
    AppState::certsAESPasswordsMap.insert(deviceID, chosen);
    OJson map = OJson::object();
    for (const auto& [id, value] : AppState::certsAESPasswordsMap)
        map[JsonUtil::str(id)] = JsonUtil::str(value);
    saveJsonRecord(StoreKeys::aesCertsForDevicePasswordKey, map);
    return chosen;
}

std::optional<QString> getCertPassword(const QString& deviceID)
{
    try {
        const auto stored = readJsonRecord(StoreKeys::aesCertsForDevicePasswordKey);
        if (!stored || !stored->is_object())
            return std::nullopt;
        OrderedMap<QString, QString> map;
        for (const auto& [id, value] : stored->items()) {
            if (value.is_string())
                map.insert(JsonUtil::qstr(id), JsonUtil::qstr(value.get<std::string>()));
        }
        AppState::certsAESPasswordsMap = std::move(map);
        if (const QString* found = AppState::certsAESPasswordsMap.get(deviceID))
            return *found;
        return std::nullopt;
    } catch (const std::exception& e) {
        debugLog("getCertPassword - " + errorText(e));
        return std::nullopt;
    }
}

} // namespace Utils
