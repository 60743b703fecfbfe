#pragma once

#include <QString>

#include <functional>

// A development network of the size the responsiveness and start-up benchmarks need, made
// the way real clients make it: every device registers a pairing code and is admitted
// through the in-network API, every user publishes its own user group with its full name
// sealed in it and makes the owner a member, every ordinary group is created by the owner
// with its members' entries wrapped for them. The owner's device then takes in what was sent
// to it (events, groups, devices), so its store holds what a device that has been running
// holds. Names are readable to the owner as they would be in the application.
namespace NetworkSeed {

struct Plan {
    int users = 500;    // the owner included
    int devices = 2000; // spread evenly over the users; every user has at least one
    int groups = 200;   // ordinary groups, made by the owner
    int largestGroup = 40; // members per group range from 2 to this
    // A file of RSA private keys (PEM, one after another) that later seeds reuse: making a
    // pair per device is the slow part. Keys missing from it are made and added.
    QString keyCache;
    // Further devices of a user go into its user group, as the own-device admission does. Each
    // such change is told to every member's devices, and the owner's device tells every
    // member each time it takes in a user: events grow with the square of users and devices
    // (40 users with 4 devices: about 4,800 events and 3.5 minutes here). Without, devices
    // are reserved and certified only (user/device/add, user/cert/add), user groups list no
    // devices and nothing fans out; 500 users, 2,000 devices and 200 groups then take about
    // 8 minutes besides making the keys.
    bool devicesInUserGroups = true;
};

struct Seeded {
    QString stateFolder;       // for `tandrel-devnet serve --state`
    QString ownerDataFolder;   // <folder>/owner-data/Tandrel: the owner's data folder (store, key file)
    QString ownerConfigFolder; // XDG_CONFIG_HOME for the owner's run (the initialised-store marker)
    QString ownerDeviceID;
    QString tandrelID;
    int users = 0;
    int devices = 0;
    int groups = 0;
    int groupsKnownToOwner = 0; // user groups and ordinary groups in the owner's list
    qint64 eventsSent = 0;       // events the client's operations queued on the network
    qint64 eventsDropped = 0;    // of those, left for devices other than the owner's and dropped
    qint64 eventsLeftForOwner = 0; // queued for the owner's device by itself, never taken in
};

// Builds the network under `folder` (which must be empty or absent) with a development
// network served in this process. `progress` hears a line now and then. Throws
// std::runtime_error with what failed.
Seeded seed(const QString& folder, const Plan& plan, const std::function<void(const QString&)>& progress = {});

// Lets what the last operations started without waiting finish: runs the event loop until
// it has had nothing to do for a little while.
void settle(int quietMs = 30, int timeoutMs = 10000);

} // namespace NetworkSeed
