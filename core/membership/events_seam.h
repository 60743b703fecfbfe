#pragma once

#include <qcorotask.h>

// Start-up and pairing reach the device endpoint and the event processing through here.
namespace EventsSeam {

// Starts the device endpoint (ignored while it runs).
QCoro::Task<> startServer();
// Closes the device endpoint; true once it is closed.
QCoro::Task<bool> stopServers();
// Fetches the queued events of the current network and starts processing them.
QCoro::Task<> getEventList();
// Refreshes the devices' push tokens.
QCoro::Task<> updateAllDevicesToken();

} // namespace EventsSeam
