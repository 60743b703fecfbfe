#include "core/state/device_names.h"

#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/state/names.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <coroutine>

namespace Utils {

namespace {

struct Opened {
    std::optional<QString> nickname;
    std::optional<QString> decryptedNickname;
    bool isUser = false;
    bool isOwnDevice = false;
    // Set for a name that did not open: what the keys looked like then. It is tried again
    // only once they differ (a password stored since, the own user group's password).
    std::optional<QByteArray> failedWithKeys;
};

// By network, device and sealed name: the same sealed name opens to the same text.
QHash<QString, Opened>& openedNames()
{
    static QHash<QString, Opened> names;
    return names;
}

// A digest of everything a failed name was tried with: a name sealed for somebody else
// (most of a large network's devices) costs a try of every stored password, so it is not
// tried again with the same ones on every update.
QByteArray keysDigest(const DeviceNameKeys& keys, const std::optional<TandrelCertificate>& certificate)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const std::optional<QString>& text) {
        const QByteArray bytes = text ? text->toUtf8() : QByteArray();
        hash.addData(QByteArray::number(text ? bytes.size() : -1) + ':');
        hash.addData(bytes);
    };
    add(keys.failed ? std::optional<QString>(QStringLiteral("failed")) : std::nullopt);
    add(keys.certPassword);
    const auto own = GroupUtils::getMyLocalUserGroupModel();
    add(own ? own->groupAesPassword : std::nullopt);
    for (const auto& [deviceID, password] : AppState::certsAESPasswordsMap) {
        add(deviceID);
        add(password);
    }
    const auto inviter = certificate ? certificate->inviter : std::nullopt;
    add(certificate ? std::optional<QString>(QString::number(int(certificate->role))) : std::nullopt);
    add(inviter ? std::optional<QString>(inviter->name) : std::nullopt);
    add(inviter ? std::optional<QString>(inviter->deviceID) : std::nullopt);
    return hash.result();
}

QString cacheKey(const QString& tandrelID, const Device& device, const QString& sealed)
{
    return tandrelID + QLatin1Char('\n') + device.deviceID + QLatin1Char('\n') + sealed;
}

// Lets the event loop run once before going on.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// Work between two turns of the event loop: one device may cost a try of every stored
// password, so the slices are cut by time rather than by count.
constexpr int kSliceMs = 4;

// Steps 2 to 5 for one device whose sealed name was just opened to `decrypted`.
void applyName(Device& device, const QString& decrypted, const std::optional<TandrelCertificate>& certificate,
               const QString& ownDeviceID)
{
    if (certificate) {
        const QString inviterName = certificate->inviter ? certificate->inviter->name : QStringLiteral("Unknown");
        if (certificate->inviter && device.deviceID == certificate->inviter->deviceID) {
            device.nickname = inviterName;
            device.decryptedNickname = inviterName;
            device.isUser = true;
            return;
        }
        if (decrypted.isEmpty() || decrypted.startsWith(inviterName)) {
            device.nickname = inviterName + QStringLiteral("'s device");
            device.decryptedNickname = device.nickname;
            device.isOwnDevice = false;
            return;
        }
    }
    if (decrypted.isEmpty())
        return;
    static const QString userPrefix = QStringLiteral("user|");
    if (decrypted.startsWith(userPrefix)) {
        device.nickname = decrypted.mid(userPrefix.size());
        device.decryptedNickname = device.nickname;
        device.isUser = true;
        return;
    }
    const QString ownPrefix = ownDeviceID + QLatin1Char('|');
    device.nickname = decrypted.startsWith(ownPrefix) ? decrypted.mid(ownPrefix.size()) : decrypted;
    device.decryptedNickname = device.nickname;
    device.isOwnDevice = true;
}

} // namespace

QCoro::Task<QList<Device>> nameDevices(QList<Device> devices, std::optional<TandrelCertificate> certificate)
{
    const std::optional<QString> tandrelID = AppState::currentTandrelID();
    const std::optional<QString> ownDeviceID = AppState::currentDeviceID();
    if (!tandrelID || !ownDeviceID)
        co_return devices;

    std::optional<DeviceNameKeys> keys;
    QByteArray digest;
    QElapsedTimer slice;
    slice.start();
    const auto take = [](Device& device, const Opened& known) {
        device.nickname = known.nickname;
        device.decryptedNickname = known.decryptedNickname;
        device.isUser = known.isUser;
        device.isOwnDevice = known.isOwnDevice;
    };
    for (Device& device : devices) {
        if (!device.nickname || device.nickname->isEmpty() || *device.nickname == QLatin1String("-"))
            continue;
        const QString sealed = *device.nickname;
        const QString key = cacheKey(*tandrelID, device, sealed);
        const auto known = openedNames().constFind(key);
        if (known != openedNames().constEnd() && !known->failedWithKeys) {
            take(device, *known);
            continue;
        }
        if (!keys) {
            keys = co_await prepareDeviceNameKeys();
            // The current network may have changed while the keys were opened.
            if (AppState::currentTandrelID() != tandrelID)
                co_return devices;
            digest = keysDigest(*keys, certificate);
            slice.restart();
        }
        // Looked up again: the table may have changed while the keys were opened.
        if (const auto failed = openedNames().constFind(key);
            failed != openedNames().constEnd() && failed->failedWithKeys == digest) {
            take(device, *failed);
            continue;
        }
        const bool isThisDevice = device.deviceID == *ownDeviceID;
        const QString decrypted = openDeviceName(device, *keys);
        applyName(device, decrypted, certificate, *ownDeviceID);
        // Names that opened are kept for good; one that failed is kept with the keys it was
        // tried with, and this device's own follows the user's full name.
        const bool openedName = device.decryptedNickname && *device.decryptedNickname != QLatin1String("-")
            && decrypted != QLatin1String("Encrypted device name");
        if (!isThisDevice) {
            Opened entry{device.nickname, device.decryptedNickname, device.isUser, device.isOwnDevice, std::nullopt};
            if (!openedName)
                entry.failedWithKeys = digest;
            openedNames().insert(key, std::move(entry));
        }
        if (slice.elapsed() >= kSliceMs) {
            co_await YieldToEventLoop{};
            if (AppState::currentTandrelID() != tandrelID)
                co_return devices;
            slice.restart();
        }
    }
    co_return devices;
}

void forgetOpenedDeviceNames()
{
    openedNames().clear();
}

} // namespace Utils
