#pragma once

#include "core/groups/group_model.h"
#include "core/records/pending_response.h"
#include "core/records/tandrel_setup_response.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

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

// What the main page does on its first opening with the user's name known: publish the own
// user group and make the admitting user a member of it, or adopt the admitting device's user
// group when the certificate hands it over.
// `settle` lets the sends it starts finish (settleSends when none is given).
void takeOwnUserGroup(const QString& fullName, const std::function<void()>& settle = {});

// Another device of the current device's user goes into the user's own user group, as the
// profile screen puts a device it admitted there.
void addToOwnUserGroup(const QString& deviceID);

// The group with that ID in `groups`.
std::optional<GroupModel> findGroup(const QList<GroupModel>& groups, const QString& groupID);

// Waits until the sends that changes start without waiting have finished, while their device
// is still the current one, and what the changes told the screens has arrived.
void settleSends();

// Registers a new pairing code; the server must answer "PENDING".
Registration registerCode();

// What the pairing screen keeps once the check comes back processed: the network record and
// its certificate, the network made current. Returns the setup kept.
TandrelSetupResponse completePairing(const Registration& registration);

} // namespace DevnetFixtures
