#include "core/state/device_names.h"

#include "core/state/app_state.h"
#include "core/state/names.h"

#include <QCoreApplication>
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
};

// By network, device and sealed name: the same sealed name opens to the same text.
QHash<QString, Opened>& openedNames()
{
    static QHash<QString, Opened> names;
    return names;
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

constexpr int kSlice = 64;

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
    int opened = 0;
    for (Device& device : devices) {
        if (!device.nickname || device.nickname->isEmpty() || *device.nickname == QLatin1String("-"))
            continue;
        const QString sealed = *device.nickname;
        const QString key = cacheKey(*tandrelID, device, sealed);
        if (const auto known = openedNames().constFind(key); known != openedNames().constEnd()) {
            device.nickname = known->nickname;
            device.decryptedNickname = known->decryptedNickname;
            device.isUser = known->isUser;
            device.isOwnDevice = known->isOwnDevice;
            continue;
        }
        if (!keys) {
            keys = co_await prepareDeviceNameKeys();
            // The current network may have changed while the keys were opened.
            if (AppState::currentTandrelID() != tandrelID)
                co_return devices;
        }
        const bool isThisDevice = device.deviceID == *ownDeviceID;
        const QString decrypted = openDeviceName(device, *keys);
        applyName(device, decrypted, certificate, *ownDeviceID);
        // Only names that opened are kept: one that failed may open once the keys arrive, and
        // this device's own follows the user's full name.
        const bool openedName = !isThisDevice && device.decryptedNickname && *device.decryptedNickname != QLatin1String("-")
            && decrypted != QLatin1String("Encrypted device name");
        if (openedName)
            openedNames().insert(key, Opened{device.nickname, device.decryptedNickname, device.isUser, device.isOwnDevice});
        if (++opened % kSlice == 0) {
            co_await YieldToEventLoop{};
            if (AppState::currentTandrelID() != tandrelID)
                co_return devices;
        }
    }
    co_return devices;
}

void forgetOpenedDeviceNames()
{
    openedNames().clear();
}

} // namespace Utils
