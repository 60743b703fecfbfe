#pragma once

#include "core/common/json.h"
#include "core/records/signed_tandrel_object.h"
#include "core/records/wg_config.h"

#include <optional>

// The public server's answer about a pairing code this device registered.
struct PendingResponse {
    QString pendingID;
    std::optional<QString> tandrelID;
    std::optional<QString> deviceID;
    std::optional<QString> status; // "PROCESSED" once a device of the network admitted the code
    std::optional<WgConfigModel> wgConfig;
    std::optional<SignedTandrelObject> cert;
    // The network's name, when the server tells it: the joining device shows the network by it.
    std::optional<QString> name;

    // Also requires an integer "error" and a text "msg", whose values are not kept.
    static PendingResponse fromJson(const OJson& j);
    OJson toJson() const;
};
