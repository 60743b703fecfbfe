#pragma once

#include "core/crypto/rsa_key.h"

#include <QString>
#include <memory>

struct AppStateCopy;

// One simulated device in this process: a data folder with its own store, and its own copy
// of the process-wide state. Devices take turns: enter() makes the process this device
// (its store opened, its state restored), leave() keeps its state and closes its store.
class DeviceHome {
public:
    explicit DeviceHome(QString folder);
    ~DeviceHome();

    void enter();
    void leave();
    bool isEntered() const { return m_entered; }

    // Gives the device its RSA pair (as made on first start, without waiting for generation)
    // and its WireGuard pair and AES password. Only while entered.
    void installKeys(const RsaKeyPair& pair);

private:
    QString m_folder;
    std::unique_ptr<AppStateCopy> m_state;
    bool m_entered = false;
};

// Enters a device for one scope.
class InDevice {
public:
    explicit InDevice(DeviceHome& home) : m_home(home) { m_home.enter(); }
    ~InDevice() { m_home.leave(); }
    InDevice(const InDevice&) = delete;
    InDevice& operator=(const InDevice&) = delete;

private:
    DeviceHome& m_home;
};
