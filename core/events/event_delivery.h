#pragma once

#include "core/common/json.h"
#include "core/records/device.h"
#include "core/records/tandrel_event.h"

#include <QString>
#include <qcorotask.h>

// The sending side of events to single devices.
namespace Utils {

// A fresh event of `type` from `senderDeviceID` to `device`, sealed for the device's own key
// (nothing is sent when its record has none). Queued on the in-network server and posted
// directly, or with `onlineOnly` only posted directly (to the record's own address when it has
// one). Failures are logged; the caller is not told.
QCoro::Task<> sendEventToDevice(Device device, TandrelEventType type, QString senderDeviceID, OJson payload,
                                bool onlineOnly = false);
// How many sendEventToDevice runs have not finished: many are started without waiting, and
// whoever must not pull the current network from under them (tests switching devices among
// them) waits for this to reach 0.
int eventSendsUnderWay();

// Push tokens do not exist on the desktop: with `validateLastUpdate` a call within an hour
// of the last one does nothing, any other call only records its time.
QCoro::Task<> updateAllDevicesToken(bool validateLastUpdate = false);

} // namespace Utils
