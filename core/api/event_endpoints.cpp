// ApiCaller: the queued events of the in-network server, and the direct path beside it.

#include "core/api/api_caller.h"
#include "core/api/api_detail.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/crypto/base64.h"
#include "core/crypto/sealed_object.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/records/sealed_object_json.h"

using namespace ApiDetail;
using JsonUtil::str;

// Serializes the event to UTF-8 JSON and seals it for the receiver's RSA key. It then wraps the
// base64 of the sealed bytes with the event ID and both device IDs. The result is nullopt when
// sealing yields nothing. The same map is used both for the server queue and for the direct send.
QCoro::Task<std::optional<OJson>> ApiCaller::sealedEventMap(QString receiverRsaPubKey, TandrelEvent event,
                                                            QString receiverDeviceID, QString ownDeviceID)
{
    const std::string content = JsonUtil::dumpUtf8(event.toJson());
    const auto sealed = co_await Utils::sealForDeviceJsonUtf8(
        receiverRsaPubKey, QByteArray(content.data(), qsizetype(content.size())));
    if (!sealed)
        co_return std::nullopt;
    OJson map;
    map["eventID"] = str(event.eventID);
    map["fromDeviceID"] = str(ownDeviceID);
    map["toDeviceID"] = str(receiverDeviceID);
    map["payload"] = Utils::base64EncodeAscii(*sealed);
    co_return map;
}

// The event is deposited on the server first, and the direct send is tried only after the server
// reports success. waitForDirectPost decides only whether this call waits for the direct send;
// that send's result is ignored, so the return value reflects the deposit alone. There is no catch
// here, so anything thrown while sealing, sending or opening the answer reaches the caller.
QCoro::Task<bool> ApiCaller::addEvent(QString receiverRsaPubKey, TandrelEvent event, QString receiverDeviceID,
                                      bool waitForDirectPost)
{
    const auto ownDeviceID = AppState::currentDeviceID();
    if (!ownDeviceID)
        co_return false;
    const auto map = co_await sealedEventMap(receiverRsaPubKey, event, receiverDeviceID, *ownDeviceID);
    if (!map)
        co_return false;
    const auto response = co_await send(networkUrl("event/add"), *map);
    if (!response || response->statusCode != 200)
        co_return false;
    // A non-200 status or a missing response has already returned false, so only an answer that
    // opens as a success counts as deposited.
    const bool deposited = isSuccess(co_await openAnswer(*response));
    // An online receiver reacts at once; the queued copy waits for the one that is not.
    if (deposited && waitForDirectPost)
        co_await TandrelNotificationListener::instance().sendMapEventToDevice(receiverDeviceID, *map);
    else if (deposited)
        TandrelNotificationListener::instance().sendMapEventToDevice(receiverDeviceID, *map);
    co_return deposited;
}

// Skips the server queue: the event reaches the receiver only if the direct send succeeds. The
// receiver's device is passed along when the caller knows it. Exceptions are logged and give
// false.
QCoro::Task<bool> ApiCaller::addOnlineOnlyEvent(QString receiverRsaPubKey, TandrelEvent event, QString receiverDeviceID,
                                                std::optional<Device> receiver)
{
    try {
        const auto ownDeviceID = AppState::currentDeviceID();
        if (!ownDeviceID)
            co_return false;
        const auto map = co_await sealedEventMap(receiverRsaPubKey, event, receiverDeviceID, *ownDeviceID);
        if (!map)
            co_return false;
        co_return co_await TandrelNotificationListener::instance().sendMapEventToDevice(receiverDeviceID, *map,
                                                                                       std::move(receiver));
    } catch (const std::exception& e) {
        Utils::log("Error addOnlineOnlyEvent: " + errorText(e));
    }
    co_return false;
}

// Each entry is passed through TandrelEventResponse::fromJson and back to JSON. A missing or
// non-list "events" throws into the catch, and so does anything thrown while converting an entry;
// either way the whole list is discarded and nullopt is returned, never a partial list.
QCoro::Task<std::optional<QList<OJson>>> ApiCaller::getEventsList()
{
    const auto ownDeviceID = AppState::currentDeviceID();
    if (!ownDeviceID)
        co_return std::nullopt;
    try {
        OJson request;
        request["deviceRSA"] = str(*ownDeviceID);
        const auto response = co_await send(networkUrl("event/list"), request);
        if (!response || response->statusCode != 200)
            co_return std::nullopt;
        const OJson answer = co_await openAnswer(*response);
        auto events = answer.find("events");
        if (events == answer.end() || !events->is_array())
            throw TandrelError("\"events\" is not a list");
        QList<OJson> maps;
        for (const auto& e : *events)
            maps.append(TandrelEventResponse::fromJson(e).toJson());
        co_return maps;
    } catch (const std::exception& e) {
        Utils::log("Error getEventsList: " + errorText(e));
    }
    co_return std::nullopt;
}

// Tells the server the queued event with this ID was handled by this device. There is no catch, so
// exceptions from sending or opening the answer reach the caller.
QCoro::Task<bool> ApiCaller::confirmEvent(QString eventID)
{
    const auto ownDeviceID = AppState::currentDeviceID();
    if (!ownDeviceID)
        co_return false;
    OJson request;
    request["eventID"] = str(eventID);
    request["deviceRSA"] = str(*ownDeviceID);
    const auto response = co_await send(networkUrl("event/confirm"), request);
    if (!response || response->statusCode != 200)
        co_return false;
    co_return isSuccess(co_await openAnswer(*response));
}
