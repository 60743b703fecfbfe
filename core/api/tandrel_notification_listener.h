#pragma once

#include "core/common/json.h"
#include "core/records/device.h"

#include <QString>
#include <qcorotask.h>

class QNetworkAccessManager;

// Every device's own small HTTP endpoint inside the tunnel, and the client side of its
// direct event path: posting an event map to another device's endpoint.
class TandrelNotificationListener {
public:
    static constexpr quint16 kDevicePort = 4012;

    static TandrelNotificationListener& instance();

    // The port of every device's endpoint: 4012. Development builds honour TANDREL_DEVICE_PORT,
    // so that several devices can run on one machine.
    static quint16 devicePort();

    // Set once a start of the endpoint was attempted; direct sends look only at this flag.
    bool isRunning = false;

    // "http://[" + ipv6 + "]:" + port, no trailing slash.
    static QString getBaseUrlForDevice(const Device& device);

    // POSTs the event map to the device's "/event/add"; true when it answered 200. The
    // device's address comes from the cached device list, refreshed once when it is not there.
    QCoro::Task<bool> sendMapEventToDevice(QString toDeviceID, OJson map);

private:
    TandrelNotificationListener() = default;
    // One client shared by every direct send.
    static QNetworkAccessManager& client();
};
