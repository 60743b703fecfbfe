#pragma once

#include "core/common/json.h"

#include <QString>

// An X25519 key pair, each key the base64 of its 32 bytes (44 characters).
struct WireGuardKeyModel {
    QString privateKey;
    QString publicKey;

    static WireGuardKeyModel fromJson(const OJson& j);
    OJson toJson() const;
    bool operator==(const WireGuardKeyModel&) const = default;
};
