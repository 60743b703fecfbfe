/*
 * Runs a development network server in this process and makes simulated devices that join it
 * through the client's own pairing code. startServer points the application's two API addresses at
 * the server through environment variables. newDevice gives each device a home folder and the next
 * key from a pool. makeOwner and admit combine registerCode, work by the server or the admitter,
 * and completePairing, each step entered on the right device through InDevice. The key pool is
 * made once, and keys are reused in turn when devices outnumber them.
 */
#include "tests/support/devnet_fleet.h"

#include "core/api/api_caller.h"
#include "core/state/app_state.h"
#include "devnet/devnet_service.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentMap>

using DevnetFixtures::require;

QString SimDevice::pem() const { return Utils::rsaPublicKeyToPem(keys.publicKey); }

// m_root uses the temporary folder only when no folder is given. m_dir is declared before m_root,
// so it already exists when its path is read.
DevnetFleet::DevnetFleet(int keyPairs, bool listDevicesOnJoin, const QString& folder)
    : m_root(folder.isEmpty() ? m_dir.path() : folder), m_listDevicesOnJoin(listDevicesOnJoin)
{
    // m_dir is checked even when a folder is given, since it is created either way.
    require(m_dir.isValid() && QDir().mkpath(m_root), "a folder for the fleet");
    // On every core: a network of thousands of devices needs as many pairs, since the
    // development network admits a key only once.
    m_keyPool.resize(keyPairs);
    QtConcurrent::blockingMap(m_keyPool, [](RsaKeyPair& pair) { pair = Utils::createRSAKeyPair(); });
}

DevnetFleet::DevnetFleet(QList<RsaKeyPair> keyPairs, bool listDevicesOnJoin, const QString& folder)
    : m_root(folder.isEmpty() ? m_dir.path() : folder), m_keyPool(std::move(keyPairs)), m_listDevicesOnJoin(listDevicesOnJoin)
{
    // An empty pool throws here, because newDevice picks keys modulo the pool size.
    require(m_dir.isValid() && QDir().mkpath(m_root) && !m_keyPool.isEmpty(), "a folder and keys for the fleet");
}

DevnetFleet::~DevnetFleet() { stopServer(); }

void DevnetFleet::startServer()
{
    Devnet::DevnetSettings settings;
    // The counter goes up before the folder is named, so the first run uses devnet1 and each later
    // run gets a fresh devnet<N> rather than an earlier run's state.
    ++m_serverRuns;
    settings.stateDir = stateFolder();
    // Port 0 lets the system choose free ports. The actual ports are read back after start().
    settings.publicPort = 0;
    settings.networkPort = 0; // the application's build trusts the default development key
    m_server = std::make_unique<Devnet::DevnetServer>(settings);
    m_server->start();
    // Set only after start(), so the URLs carry the ports the server actually got.
    qputenv("TANDREL_PUBLIC_API_URL", QString("http://127.0.0.1:%1/").arg(m_server->publicPort()).toUtf8());
    qputenv("TANDREL_NETWORK_API_URL", QString("http://127.0.0.1:%1/api/").arg(m_server->networkPort()).toUtf8());
}

// Before any startServer call this names devnet0, which no run uses.
QString DevnetFleet::stateFolder() const { return QDir(m_root).filePath(QString("devnet%1").arg(m_serverRuns)); }

QString DevnetFleet::nextHomeFolder() const
{
    // Adds one because newDevice pre-increments: after two devices this gives device3/Tandrel, the
    // folder newDevice uses next.
    return QDir(m_root).filePath(QString("device%1/Tandrel").arg(m_nextHome + 1));
}

void DevnetFleet::stopServer()
{
    // The server is dropped and both URLs are removed, so later calls do not point at a port no
    // longer served.
    m_server.reset();
    qunsetenv("TANDREL_PUBLIC_API_URL");
    qunsetenv("TANDREL_NETWORK_API_URL");
}

SimDevice DevnetFleet::newDevice()
{
    SimDevice d;
    // Keys cycle through the pool: with 3 pairs, the fourth device takes pair 0 again, which the
    // header notes a network admits only once.
    d.keys = m_keyPool.at(m_nextKey++ % m_keyPool.size());
    // Laid out as a data folder under XDG_DATA_HOME, so that a program of its own can run it.
    d.root = QDir(m_root).filePath(QString("device%1").arg(++m_nextHome));
    d.configRoot = d.root + "/config";
    d.home = std::make_unique<DeviceHome>(d.root + "/Tandrel");
    // Entered only to install the keys. The device is left when `in` goes out of scope, before d
    // is returned.
    InDevice in(*d.home);
    d.home->installKeys(d.keys);
    return d;
}

DevnetFixtures::Registration DevnetFleet::registerCode(SimDevice& device)
{
    InDevice in(*device.home);
    return DevnetFixtures::registerCode();
}

void DevnetFleet::completePairing(SimDevice& device, const DevnetFixtures::Registration& registration)
{
    InDevice in(*device.home);
    const TandrelSetupResponse setup = DevnetFixtures::completePairing(registration);
    device.deviceID = setup.deviceID;
    // An absent network ID becomes an empty string.
    device.tandrelID = setup.tandrelID.value_or(QString());
    if (m_listDevicesOnJoin)
        require(runTask(ApiCaller::shared().getDeviceList(setup)).has_value(), "device list");
}

SimDevice DevnetFleet::makeOwner()
{
    SimDevice owner = newDevice();
    const DevnetFixtures::Registration r = registerCode(owner);
    // The owner's code creates the network directly in the server's store, with no admitting
    // device.
    Devnet::createNetwork(m_server->store(), "Home", r.code);
    completePairing(owner, r);
    return owner;
}

SimDevice DevnetFleet::admit(SimDevice& admitter, const QString& nickname, TandrelRole role)
{
    SimDevice d = newDevice();
    const DevnetFixtures::Registration r = registerCode(d);
    {
        // The admitter is entered only for reservation and certification, and is left before the
        // new device pairs, since one device is entered at a time.
        InDevice in(*admitter.home);
        const TandrelSetupResponse setup = AppState::userCurrentTandrel()->tandrelSetupResponse;
        const auto added = runTask(ApiCaller::shared().addUserOrDevice(r.code, nickname, setup));
        require(added && added->rsaPubKey, "user/device/add");
        require(runTask(ApiCaller::shared().addUserCert(r.code, *added->rsaPubKey, added->deviceID, setup, role)),
                "user/cert/add");
    }
    completePairing(d, r);
    return d;
}

SimDevice DevnetFleet::makeOwnerUser(const QString& fullName)
{
    SimDevice owner = makeOwner();
    InDevice in(*owner.home);
    DevnetFixtures::takeOwnUserGroup(fullName);
    return owner;
}

SimDevice DevnetFleet::admitUser(SimDevice& admitter, TandrelRole role, const QString& fullName, bool ownDevice)
{
    // Another device of the admitting user is certified as owner whatever role is passed.
    SimDevice d = admit(admitter, fullName, ownDevice ? TandrelRole::owner : role);
    InDevice in(*d.home);
    DevnetFixtures::takeOwnUserGroup(fullName);
    return d;
}
