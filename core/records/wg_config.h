#pragma once

#include "core/common/json.h"

#include <QList>
#include <QString>
#include <optional>

struct WgInterfaceModel {
    std::optional<QString> privateKey; // never sent by the servers; the device fills in its own
    QString address;
    qint64 listenPort = 0;

    static WgInterfaceModel fromJson(const OJson& j);
    OJson toJson() const;
};

struct WgPeerModel {
    QString publicKey;
    QString endpoint;
    QString allowedIPs;
    std::optional<QString> preSharedKey; // carried, never written to the configuration file

    static WgPeerModel fromJson(const OJson& j);
    OJson toJson() const;
};

struct WgConfigModel {
    WgInterfaceModel interface;
    QList<WgPeerModel> peers;

    static WgConfigModel fromJson(const OJson& j);
    OJson toJson() const;
    // The WireGuard configuration file text.
    QString toWgConfig() const;
};
