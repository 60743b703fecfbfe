#pragma once

#include "devnet/devnet_service.h"
#include "devnet/devnet_store.h"

#include <QHostAddress>
#include <QObject>
#include <memory>

class QAbstractHttpServer;

namespace Devnet {

class Hub;

struct DevnetSettings {
    QString stateDir;
    QString keyFile; // the server's private key; empty: defaultKeyFile()
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 publicPort = 8790;  // 0 picks a free port
    quint16 networkPort = 8791; // 0 picks a free port
    HubEndpoint hub;
    bool hubMode = false; // bring up each network's WireGuard interface (needs root)
    bool logRequests = false;
    qint64 pendingLifetimeMs = 15 * 60 * 1000;
};

// The committed development key: "keys/dev-server-private.pem" next to the program, else
// "devnet/keys/dev-server-private.pem" in the source tree it was built from.
QString defaultKeyFile();

// The development network: the public API under "/" on one port and the in-network API
// of every network under "/api/" on another, with state in the state folder.
class DevnetServer : public QObject {
    Q_OBJECT
public:
    explicit DevnetServer(DevnetSettings settings, QObject* parent = nullptr);
    ~DevnetServer() override;

    // Opens the state and the key and starts listening. Throws TandrelError with a message
    // for a person (missing key, port in use, ...).
    void start();
    // Stops listening and closes the state (the hub's interfaces stay up for a restart).
    void stop();

    quint16 publicPort() const { return m_publicPort; }
    quint16 networkPort() const { return m_networkPort; }
    DevnetStore& store() { return m_store; }
    DevnetService& service() { return *m_service; }
    const DevnetSettings& settings() const { return m_settings; }

private:
    DevnetSettings m_settings;
    DevnetStore m_store;
    std::unique_ptr<DevnetService> m_service;
    std::unique_ptr<QAbstractHttpServer> m_public;
    std::unique_ptr<QAbstractHttpServer> m_network;
    std::unique_ptr<Hub> m_hub;
    quint16 m_publicPort = 0;
    quint16 m_networkPort = 0;
};

} // namespace Devnet
