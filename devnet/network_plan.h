#pragma once

#include "core/records/wg_config.h"
#include "devnet/devnet_store.h"

#include <QString>

// Addresses and WireGuard configurations of the development networks: one IPv6 /64 ULA
// prefix per network, its server (and hub) at prefix::1, device N at prefix::N.
namespace Devnet {

struct HubEndpoint {
    QString host = QStringLiteral("127.0.0.1");
    quint16 basePort = 51820; // network i's hub listens on basePort + i
};

// "fdXX:XXXX:XXXX:YYYY": a random 40-bit global ID and a random non-zero subnet.
QString randomUlaPrefix();
QString serverAddress(const QString& prefix); // prefix::1
QString deviceAddress(const QString& prefix, qint64 host);
quint16 hubPort(const NetworkRow& network, const HubEndpoint& hub);
// Devices get distinct local ports so that several can run on one machine.
qint64 deviceListenPort(const DeviceRow& device);

// The device's configuration as the servers hand it out: no private key, the hub as the one
// peer with the whole /64 behind it.
WgConfigModel deviceWgConfig(const NetworkRow& network, const DeviceRow& device, const HubEndpoint& hub);

// "abcd-EFGH-1234"; also accepts the code without dashes or as a "tandrelnet://add/" link.
// Throws TandrelError for anything else.
QString normalizePairingCode(const QString& input);

} // namespace Devnet
