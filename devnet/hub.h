#pragma once

#include "devnet/devnet_store.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace Devnet {

class ApiHttpServer;
class DevnetService;
struct DevnetSettings;

// Hub mode: each network gets a real WireGuard interface holding prefix::1/64 and the hub
// key, listening on the network's hub port, with every active device as a peer, and the
// in-network API served on [prefix::1]:80. Needs root; uses the kernel's WireGuard and
// falls back to wireguard-go.
class Hub : public QObject {
    Q_OBJECT
public:
    Hub(DevnetStore& store, DevnetService& service, const DevnetSettings& settings);
    ~Hub() override;

    // Throws TandrelError unless this process may create interfaces and "ip" and "wg" exist.
    static void checkTools();
    // Brings the interfaces up and keeps them in step with the state (also with networks and
    // devices that the command-line tools add while the server runs).
    void start();
    // One pass: interfaces, addresses, peers and API listeners for every network.
    void sync();

    // "td" + network ID: at most 15 characters, distinct from the clients' "tn" tunnels.
    static QString interfaceName(const NetworkRow& network);
    // Removes the interfaces of every network in the state.
    static QStringList tearDown(DevnetStore& store);

private:
    struct NetworkHub {
        bool configured = false;
        std::unique_ptr<ApiHttpServer> api;
    };
    void syncNetwork(const NetworkRow& network);

    DevnetStore& m_store;
    DevnetService& m_service;
    const DevnetSettings& m_settings;
    QHash<QString, std::shared_ptr<NetworkHub>> m_hubs;
    QTimer m_timer;
    bool m_syncing = false;
};

} // namespace Devnet
