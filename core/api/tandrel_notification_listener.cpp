/*
 * Runs this device's HTTP endpoint and posts events straight to other devices' endpoints.
 * startServer builds a DeviceHttpServer whose handler routes "/ping", "/get-file" and
 * "/event/add". For "/get-file" the request is decrypted, the file ID is looked up in
 * filesForTransfer, and the file is streamed, with its responder kept in m_streams so that
 * withdrawFiles can cut it. sendMapEventToDevice is gated only by isRunning and uses one shared
 * QNetworkAccessManager.
 */
#include "core/api/tandrel_notification_listener.h"

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/common/build_settings.h"
#include "core/events/tandrel_event_processor.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"

#include <QFile>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <memory>

namespace {
// A reply is resumed from inside its own signal; it goes once that returns.
struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};
} // namespace

TandrelNotificationListener& TandrelNotificationListener::instance()
{
    // A function-local static is built on the first call and lives until exit. The private
    // constructor leaves this the only instance.
    static TandrelNotificationListener listener;
    return listener;
}

quint16 TandrelNotificationListener::devicePort()
{
    if constexpr (BuildSettings::developmentBuild) {
        bool ok = false;
        // An unset or non-numeric variable leaves ok false. A value above 65535, such as "70000",
        // also falls back to kDevicePort.
        const uint port = qEnvironmentVariable("TANDREL_DEVICE_PORT").toUInt(&ok);
        // 0 lets the system pick a free port (tests read it back from the server).
        if (ok && port <= 65535)
            return quint16(port);
    }
    return kDevicePort;
}

bool TandrelNotificationListener::isPeerAddress(const QHostAddress& peer)
{
    // Development networks run their devices on this machine.
    if (BuildSettings::developmentBuild && peer.isLoopback())
        return true;
    // Other devices come through the tunnel, from the current network's /64.
    const auto prefix = AppState::serverAddress ? Utils::networkPrefixOfAddress(*AppState::serverAddress) : std::nullopt;
    // "::" is appended to the prefix to form the network's base address, and any peer whose first
    // 64 bits match is accepted. With no server address, or no prefix from it, only loopback in
    // development builds passes.
    return prefix && peer.isInSubnet(QHostAddress(*prefix + "::"), 64);
}

QString TandrelNotificationListener::getBaseUrlForDevice(const Device& device)
{
    // An override that returns nullopt for this device falls through to the tunnel address.
    if (baseUrlOverride)
        if (auto url = baseUrlOverride(device))
            return *url;
    return "http://[" + device.ipv6.value_or(QString()) + "]:" + QString::number(devicePort());
}

QCoro::Task<> TandrelNotificationListener::startServer()
{
    // This returns even after a failed attempt; only a successful stopServers clears the flag.
    if (isRunning)
        co_return;
    try {
        // Any earlier server is closed and dropped first, so at most one listens.
        co_await _stopAllAndClear();
        const QString address = "::";
        const quint16 port = devicePort();
        // The handler captures this, which is the static instance, so it outlives the server.
        auto bound = std::make_unique<DeviceHttpServer>(
            [this](const HttpRequest& request, HttpResponder responder) { _httpRequestHandler(request, responder); });
        bound->setPeerFilter(isPeerAddress);
        // "::" means every local address, IPv4 ones included: Qt's own "::" is IPv6 only.
        if (bound->listen(QHostAddress::Any, port)) {
            // The server is kept only when listen succeeds; otherwise the unique_ptr destroys it
            // at the end of the scope.
            server = std::move(bound);
            Utils::debugLog(QString("started server at address %1 port %2").arg(address).arg(port));
        } else {
            Utils::log(QString("Error while starting server on address %1: %2").arg(address, bound->errorString()));
        }
    } catch (const std::exception& e) {
        Utils::log("Error while starting server: " + errorText(e));
    }
    // Reached after success, a failed bind and a caught exception alike.
    isRunning = true;
}

QCoro::Task<bool> TandrelNotificationListener::stopServers()
{
    try {
        co_await _stopAllAndClear();
        // If closing throws, the flag stays set and false is returned.
        isRunning = false;
        co_return true;
    } catch (const std::exception& e) {
        Utils::log("Error while stopping servers: " + errorText(e));
    }
    co_return false;
}

QCoro::Task<> TandrelNotificationListener::_stopAllAndClear()
{
    if (server)
        server->close();
    server.reset();
    co_return;
}

bool TandrelNotificationListener::addFilesForFileTransfer(const QList<UserDirectFileTransferModel>& transfers)
{
    try {
        for (const UserDirectFileTransferModel& transfer : transfers)
            for (const auto& file : transfer.files) {
                // A null record stops the loop with false, but files inserted before it stay
                // served.
                if (!file)
                    throw TandrelError("a transfer holds no file record");
                // QHash::insert replaces an existing record under the same fileID.
                filesForTransfer.insert(file->fileID, file);
            }
        return true;
    } catch (const std::exception& e) {
        Utils::log("Error while adding files for file transfer: " + errorText(e));
    }
    return false;
}

void TandrelNotificationListener::clearFilesForFileTransfer()
{
    filesForTransfer = {};
    // Responders are only forgotten here, not aborted, so withdrawFiles can no longer cut those
    // streams.
    m_streams.clear();
}

void TandrelNotificationListener::withdrawFiles(const QStringList& fileIDs)
{
    for (const QString& fileID : fileIDs) {
        filesForTransfer.remove(fileID);
        // Taken off the list first: cutting a stream may run its connection's clean-up.
        const QList<HttpResponder> streams = m_streams.values(fileID);
        m_streams.remove(fileID);
        // Each stored responder under the ID is aborted, so several downloads of one file are all
        // cut.
        for (HttpResponder stream : streams)
            stream.abort();
    }
}

int TandrelNotificationListener::runningStreams(const QString& fileID)
{
    int running = 0;
    // QMultiHash keeps entries of one key adjacent, so the loop stops at the first other key.
    // Finished streams are erased as it goes: with three entries and one finished, it returns 2
    // and keeps two.
    for (auto it = m_streams.find(fileID); it != m_streams.end() && it.key() == fileID;) {
        if (it->isStreaming()) {
            ++running;
            ++it;
        } else {
            it = m_streams.erase(it);
        }
    }
    return running;
}

void TandrelNotificationListener::_httpRequestHandler(const HttpRequest& request, HttpResponder responder)
{
    const QByteArray& path = request.path;
    if (path == "/ping") {
        responder.respond(200, "pong");
    } else if (path == "/get-file") {
        // The returned task is dropped, and the handler answers through its own responder copy
        // once decryption completes.
        if (auto body = _retrieveJsonData(request, responder))
            _getFileHandler(responder, std::move(*body)); // answers by itself
    } else if (path == "/event/add") {
        if (auto body = _retrieveJsonData(request, responder)) {
            // Only the body's form is judged here: the processor opens, checks and logs.
            (void)TandrelEventProcessor::processEventList({std::move(*body)});
            responder.respond(200, "success");
        }
    } else {
        responder.respond(404, "page not found");
    }
}

std::optional<OJson> TandrelNotificationListener::_retrieveJsonData(const HttpRequest& request,
                                                                    HttpResponder& responder)
{
    try {
        // Malformed JSON and a non-object body both land in the catch and get 500, not 400.
        OJson body = JsonUtil::parseUtf8(request.body);
        JsonUtil::requireObject(body, "The request body");
        return body;
    } catch (const std::exception& e) {
        Utils::log("Error while getting json data: " + errorText(e));
        responder.respond(500, "Error while getting json data");
    }
    return std::nullopt;
}

QCoro::Task<> TandrelNotificationListener::_getFileHandler(HttpResponder responder, OJson body)
{
    try {
        const std::optional<QString> payload = JsonUtil::optText(body, "payload");
        const std::optional<QString> fromDeviceID = JsonUtil::optText(body, "fromDeviceID");
        // A field that is missing or not text gets 400 before any decryption is tried.
        if (!payload || !fromDeviceID) {
            responder.respond(400, "Bad request");
            co_return;
        }
        // The payload is opened with the sending device's ID; nullopt means it could not be opened
        // or read, giving 400.
        const std::optional<OJson> opened = co_await TandrelEventProcessor::decryptRawPayloadData(*fromDeviceID, *payload);
        if (!opened) {
            responder.respond(400, "Bad request");
            co_return;
        }
        const std::optional<QString> fileID = JsonUtil::optText(*opened, "fileID");
        // Looked up after the wait: the sender may have stopped serving meanwhile.
        const auto entry = fileID ? filesForTransfer.value(*fileID) : nullptr;
        if (!entry) {
            responder.respond(404, "File not found");
            co_return;
        }
        // Ownership of the opened file passes to respondFile; a file that fails to open throws,
        // and the catch answers 500.
        auto file = std::make_unique<QFile>(entry->path);
        if (!file->open(QIODevice::ReadOnly))
            throw TandrelError(QString("%1: %2").arg(entry->path, file->errorString()));
        // The size is read once at open and announced as Content-length.
        const qint64 length = file->size();
        const HttpHeaders headers{
            {"Content-Type", "application/octet-stream"},
            {"Content-Transfer-Encoding", "Binary"},
            {"Content-disposition", "attachment; filename=" + entry->fileName.toUtf8()},
            {"Content-length", QByteArray::number(length)},
        };
        // The record is shared with the sender's screen, which sees the change.
        entry->status = FileTransferStatus::inProgress;
        responder.respondFile(std::move(file), length, 200, headers);
        // Stored only after respondFile has started the answer, so the store holds only streams
        // that began.
        m_streams.insert(*fileID, responder);
    } catch (const std::exception& e) {
        Utils::log("Error while getting file: " + errorText(e));
        responder.respond(500, "Error while getting file");
    }
}

QNetworkAccessManager& TandrelNotificationListener::client()
{
    // Allocated on first use and never freed, so it stays usable until exit.
    static QNetworkAccessManager* shared = new QNetworkAccessManager();
    return *shared;
}

QCoro::Task<bool> TandrelNotificationListener::sendMapEventToDevice(QString toDeviceID, OJson map,
                                                                   std::optional<Device> known)
{
    // Only the flag is checked: a start whose bind failed still allows direct sends.
    if (!isRunning) {
        Utils::log(QString("sendEventToDevice - Failed to send event to %1 - Not running").arg(toDeviceID));
        co_return false;
    }
    try {
        const QByteArray body = QByteArray::fromStdString(JsonUtil::dumpUtf8(map));
        // known is used only when it has a non-empty ipv6; otherwise the device is looked up, and
        // that lookup may refresh the list.
        const auto device = known && known->ipv6 && !known->ipv6->isEmpty() ? known
                                                                             : co_await Utils::getUpdatedDeviceById(toDeviceID);
        if (!device || !device->ipv6 || device->ipv6->isEmpty()) {
            Utils::log(QString("sendEventToDevice - Failed to send event to %1 - deviceAddress is null").arg(toDeviceID));
            co_return false;
        }
        QNetworkRequest request(QUrl(getBaseUrlForDevice(*device) + "/event/add"));
        // The type a plain text body goes with; the endpoint reads the body as JSON whatever it says.
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain; charset=utf-8");
        // The shorter timeout wins: with the default 5000 and a longer API timeout, 5000 ms
        // applies.
        request.setTransferTimeout(std::min(directEventTimeoutMs, ApiCaller::transferTimeoutMs));
        std::unique_ptr<QNetworkReply, DeleteLater> reply(client().post(request, body));
        // Awaiting the reply suspends until it has finished, with success, an error or a timeout.
        co_await reply.get();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // With no status, no HTTP answer arrived, so the error text is thrown, logged and gives
        // false. A non-200 answer gives false without a log.
        if (!status.isValid())
            throw TandrelError(reply->errorString());
        co_return status.toInt() == 200;
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to send event to device %1 error = %2").arg(toDeviceID, errorText(e)));
    }
    co_return false;
}
