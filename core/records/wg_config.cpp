/*
 * Reads and writes the WireGuard interface and peer records, and renders them as configuration
 * text with one [Interface] section followed by one [Peer] section per peer, in list order.
 */
#include "core/records/wg_config.h"

using namespace JsonUtil;

WgInterfaceModel WgInterfaceModel::fromJson(const OJson& j)
{
    requireObject(j, "interface");
    // listenPort must be an integer, and only address and listenPort are required.
    return {optText(j, "privateKey"), reqText(j, "address"), reqInt(j, "listenPort")};
}

OJson WgInterfaceModel::toJson() const
{
    OJson j;
    j["privateKey"] = text(privateKey);
    j["address"] = str(address);
    j["listenPort"] = listenPort;
    return j;
}

WgPeerModel WgPeerModel::fromJson(const OJson& j)
{
    requireObject(j, "peer");
    return {reqText(j, "publicKey"), reqText(j, "endpoint"), reqText(j, "allowedIPs"), optText(j, "preSharedKey")};
}

OJson WgPeerModel::toJson() const
{
    OJson j;
    j["publicKey"] = str(publicKey);
    j["endpoint"] = str(endpoint);
    j["allowedIPs"] = str(allowedIPs);
    j["preSharedKey"] = text(preSharedKey);
    return j;
}

WgConfigModel WgConfigModel::fromJson(const OJson& j)
{
    requireObject(j, "wgConfig");
    auto it = j.find("interface");
    // Only the presence of interface is checked here; WgInterfaceModel::fromJson throws when it is
    // not an object.
    if (it == j.end())
        throw TandrelError("Missing required member \"interface\"");
    auto peers = j.find("peers");
    // An empty array gives a configuration with no peers. The first peer that cannot be read
    // throws, and the whole configuration fails.
    if (peers == j.end() || !peers->is_array())
        throw TandrelError("Missing required member \"peers\"");
    WgConfigModel m{WgInterfaceModel::fromJson(*it), {}};
    for (const auto& p : *peers)
        m.peers.append(WgPeerModel::fromJson(p));
    return m;
}

OJson WgConfigModel::toJson() const
{
    OJson j;
    j["interface"] = interface.toJson();
    j["peers"] = OJson::array();
    for (const auto& p : peers)
        j["peers"].push_back(p.toJson());
    return j;
}

QString WgConfigModel::toWgConfig() const
{
    QString text = "[Interface]\n";
    // A missing private key gives a line "PrivateKey = " with nothing after it.
    text += "PrivateKey = " + interface.privateKey.value_or(QString()) + "\n";
    text += "Address = " + interface.address + "\n";
    text += "ListenPort = " + QString::number(interface.listenPort) + "\n";
    // For one peer the text ends "# Peers\n[Peer]\nPublicKey = …\nEndpoint = …\nAllowedIPs =
    // …\n\n", and the preshared key is left out.
    text += "\n# Peers\n";
    for (const auto& p : peers) {
        text += "[Peer]\n";
        text += "PublicKey = " + p.publicKey + "\n";
        text += "Endpoint = " + p.endpoint + "\n";
        text += "AllowedIPs = " + p.allowedIPs + "\n\n";
    }
    return text;
}
