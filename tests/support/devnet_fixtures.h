#pragma once

#include "core/groups/group_model.h"
#include "core/records/pending_response.h"
#include "core/records/tandrel_setup_response.h"

#include <QString>

// Helpers for tests that run several simulated devices against the in-process development
// network. They act on the device entered at the time (see InDevice).
namespace DevnetFixtures {

// Throws with `what` when `condition` fails: usable in helpers that return values.
void require(bool condition, const char* what);

// A user's own user group with every key, as the user's device holds it.
UserGroupModel freshUserGroup(const QString& name, const QString& creator);

struct Registration {
    QString code;
    PendingResponse pending;
};

// Registers a new pairing code; the server must answer "PENDING".
Registration registerCode();

// What the pairing screen keeps once the check comes back processed: the network record and
// its certificate, the network made current. Returns the setup kept.
TandrelSetupResponse completePairing(const Registration& registration);

} // namespace DevnetFixtures
