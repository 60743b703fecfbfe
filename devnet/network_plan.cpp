/*
 * Derives a development network's addresses and ports from its stored rows, builds the one-peer
 * configuration a device receives, and turns typed codes or links into the dashed pairing form or
 * throws.
 */
#include "devnet/network_plan.h"

#include "core/common/error.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace Devnet {

QString randomUlaPrefix()
{
    auto* rng = QRandomGenerator::system();
    // Bits 32..39 become the two hex digits after "fd" and the lower 32 bits the next two groups;
    // for example, global 0x123456789a with subnet 1 gives fd12:3456:789a:1.
    quint64 global = rng->generate64() & 0xffffffffffULL; // 40 bits
    quint32 subnet = 1 + rng->bounded(0xffff);           // never 0: "fd..:0::1" reads badly
    auto group = [](quint64 v) { return QString::number(v & 0xffff, 16); };
    return QString("fd%1:%2:%3:%4")
        .arg(QString::number((global >> 32) & 0xff, 16).rightJustified(2, '0'), group(global >> 16), group(global),
             group(subnet));
}

QString serverAddress(const QString& prefix) { return prefix + "::1"; }

// The host number is written in hex, so host 10 becomes prefix::a.
QString deviceAddress(const QString& prefix, qint64 host) { return prefix + "::" + QString::number(host, 16); }

quint16 hubPort(const NetworkRow& network, const HubEndpoint& hub)
{
    // The sum is cast to 16 bits and wraps past 65535; basePort 51820 with hubIndex 3 gives 51823.
    return quint16(hub.basePort + network.hubIndex);
}

// A non-negative seq gives ports 52000..64999, and seq 13005 shares port 52005 with seq 5.
qint64 deviceListenPort(const DeviceRow& device) { return 52000 + device.seq % 13000; }

WgConfigModel deviceWgConfig(const NetworkRow& network, const DeviceRow& device, const HubEndpoint& hub)
{
    WgConfigModel config;
    config.interface.address = deviceAddress(network.prefix, device.host) + "/128";
    config.interface.listenPort = deviceListenPort(device);
    WgPeerModel peer;
    peer.publicKey = network.hubPublicKey;
    // An IPv6 literal needs brackets before the port, so "::1" becomes "[::1]:51820".
    QString host = hub.host.contains(':') ? "[" + hub.host + "]" : hub.host;
    peer.endpoint = host + ":" + QString::number(hubPort(network, hub));
    peer.allowedIPs = network.prefix + "::/64";
    config.peers.append(peer);
    return config;
}

QString normalizePairingCode(const QString& input)
{
    QString code = input.trimmed();
    if (code.startsWith("tandrelnet://"))
        code = code.mid(code.lastIndexOf('/') + 1);
    static const QRegularExpression dashed("^[A-Za-z0-9]{4}-[A-Za-z0-9]{4}-[A-Za-z0-9]{4}$");
    static const QRegularExpression bare("^[A-Za-z0-9]{12}$");
    if (bare.match(code).hasMatch())
        code = code.left(4) + "-" + code.mid(4, 4) + "-" + code.mid(8);
    if (!dashed.match(code).hasMatch())
        throw TandrelError(QString("\"%1\" is not a pairing code: it has twelve letters and digits, shown as "
                                   "abcd-EFGH-1234")
                               .arg(input));
    return code;
}

} // namespace Devnet
