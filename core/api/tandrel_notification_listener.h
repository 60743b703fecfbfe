#pragma once

#include "core/common/json.h"
#include "core/api/device_http_server.h"
#include "core/records/device.h"
#include "core/transfers/direct_file_transfer_model.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>

class QNetworkAccessManager;

// Every device's own small HTTP endpoint inside the tunnel, and the client side of its
// direct event path: posting an event map to another device's endpoint.
class TandrelNotificationListener {
public:
    static constexpr quint16 kDevicePort = 4012;

    static TandrelNotificationListener& instance();

    // The port of every device's endpoint: 4012. Development builds honour TANDREL_DEVICE_PORT,
    // so that several devices can run on one machine (0: any free port).
    static quint16 devicePort();

    // Set once a start of the endpoint was attempted; direct sends look only at this flag.
    bool isRunning = false;
    // The bound server, none before a start, after a stop or when binding failed.
    std::unique_ptr<DeviceHttpServer> server;
    // Every file this device currently serves, by the per-recipient file ID. The records are
    // the sender screen's own: serving a file marks it in progress there.
    QHash<QString, std::shared_ptr<DirectFileTransferModel>> filesForTransfer;

    // Listens on "::" and the device port unless a start was already attempted. A failed bind
    // is logged and still counts as a start: direct sends go out regardless.
    QCoro::Task<> startServer();
    // Closes the server and clears the flag; false (logged) when closing failed.
    QCoro::Task<bool> stopServers();
    // Closes the server (answers being given may finish); leaves the flag and the files alone.
    QCoro::Task<> _stopAllAndClear();

    // Serves every file of every transfer under its fileID, a later one replacing an earlier.
    bool addFilesForFileTransfer(const QList<UserDirectFileTransferModel>& transfers);
    // Serves nothing any more; the server keeps running. Streams already running go on.
    void clearFilesForFileTransfer();
    // Stops serving these files: later requests get 404 and their running streams are cut.
    // Other files, of other sending sessions, are served on.
    void withdrawFiles(const QStringList& fileIDs);
    // Streams of this file still being sent (for tests and the sender's bookkeeping).
    int runningStreams(const QString& fileID);

    // Development and tests only: where another device's endpoint is reached when its tunnel
    // address cannot be (several devices on one machine). Unset: the tunnel address.
    static inline std::function<std::optional<QString>(const Device&)> baseUrlOverride;

    // Who may connect: devices of the current network, through the tunnel (its /64), and in
    // development builds this machine.
    static bool isPeerAddress(const QHostAddress& peer);

    // "http://[" + ipv6 + "]:" + port, no trailing slash.
    static QString getBaseUrlForDevice(const Device& device);

    // An event posted straight to a device gives up after this long without progress (or the
    // API's transfer timeout, when shorter): an endpoint answers at once, and a device that
    // is offline would otherwise hold its sender for the whole transfer timeout. The queued
    // copy still reaches it.
    static inline int directEventTimeoutMs = 5'000;

    // POSTs the event map to the device's "/event/add"; true when it answered 200. The
    // device's address comes from `known` when it has one (a device just removed is no longer
    // listed), else from the cached device list, refreshed once when it is not there.
    QCoro::Task<bool> sendMapEventToDevice(QString toDeviceID, OJson map, std::optional<Device> known = std::nullopt);

private:
    TandrelNotificationListener() = default;
    void _httpRequestHandler(const HttpRequest& request, HttpResponder responder);
    QCoro::Task<> _getFileHandler(HttpResponder responder, OJson body);
    // The body as a JSON object; otherwise answers 500 itself and gives none.
    static std::optional<OJson> _retrieveJsonData(const HttpRequest& request, HttpResponder& responder);

    // One client shared by every direct send.
    static QNetworkAccessManager& client();

    // The answers streaming each served file, so that withdrawing it can cut them.
    QMultiHash<QString, HttpResponder> m_streams;
};
