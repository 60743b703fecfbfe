#pragma once

#include <QStringList>
#include <qcorotask.h>

#include <functional>

// The full reset: the device leaves and forgets every network it belongs to.
namespace Utils {

// The tunnel names to take down: every stored network's and every configuration file's in the
// data folder's "wg" folder (networks forgotten earlier included), each once.
QStringList tunnelNamesToRemove();

// Deletes every tunnel configuration file (they hold the device's private keys) at once, then
// removes the tunnels, side by side, waiting for the connector at most `waitMs`: a hanging
// connector holds nothing up. True when every removal finished in time.
QCoro::Task<bool> removeAllTunnels(int waitMs);

// Wipes the store but the user's name (keys, networks, certificates and their passwords, own
// user groups of every network, groups, device names, transfers), resets the application
// state and sets the preferences marker to false so the next start clears the store once more.
void wipeStoredData();

// Ends the program with exit code 0 `afterMs` from now (TimerSource), through its normal path:
// the event loop returns, then the store and the log are flushed. Nothing waited for meanwhile
// (a tunnel stop, say) can hold it up. A second call keeps the first time.
void quitApplicationAfter(int afterMs);
bool isQuitScheduled();
// What ends the program: QCoreApplication::exit unless replaced (tests); null restores it.
void setApplicationExit(std::function<void(int code)> exit);

} // namespace Utils
