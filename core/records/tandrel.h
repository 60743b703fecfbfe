#pragma once

#include "core/common/json.h"
#include "core/records/tandrel_setup_response.h"

#include <optional>

// One network this device belongs to.
struct Tandrel {
    std::optional<QString> tandrelID;
    std::optional<QString> deviceID;
    std::optional<QString> friendlyName;
    TandrelSetupResponse tandrelSetupResponse;

    // What people see it as: its friendly name, else its ID, else "Tandrel".
    QString displayName() const;

    // A record without "tandrelSetupResponse" cannot be read (throws TandrelError).
    static Tandrel fromJson(const OJson& j);
    OJson toJson() const;
};
