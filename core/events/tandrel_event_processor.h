#pragma once

#include "core/common/json.h"
#include "core/records/tandrel.h"
#include "core/records/tandrel_event.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

class EventUiTarget;

// Opens events from other devices (queued on the in-network server or posted to this device's
// endpoint), checks who sent them and hands them to the handler of their type. An event is
// consumed by confirming it; one left unconfirmed comes back with the next poll, so every
// handler tolerates repeats. Nothing here raises except decryptRawPayloadData.
class TandrelEventProcessor {
public:
    // A device-removed notice reaches the screens this long after the removal.
    static constexpr int kAnotherDeviceRemovedDelayMs = 14'000;

    static void setUiTarget(EventUiTarget* target);
    static EventUiTarget* uiTarget();

    // Fetches the current network's queued events and starts processing them without waiting.
    static QCoro::Task<> getEventList();
    // Starts processEvent for each event map in order, side by side. An entry without its
    // "payload" or "fromDeviceID" text stops the loop: the rest waits for the next poll.
    // `fromServerQueue`: the list came from the in-network server's queue (not from a post
    // to the endpoint, where anyone can name any event).
    static QCoro::Task<> processEventList(QList<OJson> events, bool fromServerQueue = false);
    // Opens the sealed event, drops it unless `fromDeviceID` both signed it and is named in
    // it as the sender, and starts its handler without waiting. Failures are logged. A queued
    // event (`queuedEventID` set) whose sender the server says does not exist is confirmed
    // with one log line: it could never be opened.
    static QCoro::Task<> processEvent(QString fromDeviceID, QString payload, QString queuedEventID = {});
    // The event sealed for this device and signed by `fromDeviceID`, opened; none when that
    // device's key is found neither in the cached list nor on the server. Raises on bad
    // base64 or JSON, a failed decryption, hash or signature check.
    static QCoro::Task<std::optional<OJson>> decryptRawPayloadData(QString fromDeviceID, QString payload);

    static QCoro::Task<> _processJoinGroup(TandrelEvent event);
    static QCoro::Task<> _processNotification(TandrelEvent event);
    static QCoro::Task<> _processDeviceRemoved(TandrelEvent event);
    // Tells the screens, kAnotherDeviceRemovedDelayMs later, that a device left `record`'s
    // network; an owner (or a device without certificate there) also sees a snack bar.
    static void _notifyAnotherDeviceRemoved(Tandrel record);
};
