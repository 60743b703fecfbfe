#pragma once

#include "core/crypto/rsa_key.h"
#include "core/records/tandrel_role.h"
#include "devnet/devnet_server.h"
#include "tests/support/device_home.h"
#include "tests/support/devnet_fixtures.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// One simulated device: its home and what joining gave it.
struct SimDevice {
    std::unique_ptr<DeviceHome> home;
    QString root;      // XDG_DATA_HOME of the device: its data folder is root/Tandrel
    QString configRoot; // XDG_CONFIG_HOME of the device, for a process of its own
    RsaKeyPair keys;
    QString deviceID;  // once joined
    QString tandrelID; // once joined
    QString pem() const;
};

// A development network served in this process and the simulated devices that join it.
// While a server runs, the application's API addresses point at it.
class DevnetFleet {
public:
    // Makes `keyPairs` RSA pairs once, which new devices take in turn (making them is the slow
    // part); a network admits each key once, so a network of N devices needs N pairs.
    // `listDevicesOnJoin`: a device that completes pairing then reads the device list.
    // `folder`: where the network's state and the devices' homes are kept (they outlive the
    // fleet); a temporary folder when empty.
    explicit DevnetFleet(int keyPairs, bool listDevicesOnJoin = true, const QString& folder = {});
    // With pairs made before.
    DevnetFleet(QList<RsaKeyPair> keyPairs, bool listDevicesOnJoin, const QString& folder);
    ~DevnetFleet();

    // A network with fresh state each time.
    void startServer();
    // Where startServer keeps the network's state (the folder `tandrel-devnet serve --state` takes).
    QString stateFolder() const;
    // The data folder of the device newDevice makes next.
    QString nextHomeFolder() const;
    void stopServer();
    Devnet::DevnetServer& server() { return *m_server; }

    SimDevice newDevice();
    DevnetFixtures::Registration registerCode(SimDevice& device);
    void completePairing(SimDevice& device, const DevnetFixtures::Registration& registration);
    // A new device whose code makes the network "Home" (as "create-network" does); paired.
    SimDevice makeOwner();
    // A new device that `admitter` reserves under `nickname` and certifies with `role`; paired.
    SimDevice admit(SimDevice& admitter, const QString& nickname, TandrelRole role);

    // The same, with the user's name known and the own user group taken as the main page
    // takes it. `ownDevice`: another device of the admitting user (it adopts that user group).
    SimDevice makeOwnerUser(const QString& fullName);
    SimDevice admitUser(SimDevice& admitter, TandrelRole role, const QString& fullName, bool ownDevice = false);

private:
    QTemporaryDir m_dir;
    QString m_root;
    QList<RsaKeyPair> m_keyPool;
    bool m_listDevicesOnJoin;
    int m_nextKey = 0;
    int m_nextHome = 0;
    int m_serverRuns = 0;
    std::unique_ptr<Devnet::DevnetServer> m_server;
};
