/*
 * Maps event type names to values and reads and writes events, their payload records and the
 * server's queued-event listing. An event keeps its type as text and its payload as a raw JSON
 * object. eventType() and the payload models' fromJson turn these into typed values when they are
 * needed. The rvalue fromJson moves the payload out of the parsed document instead of copying it.
 */
#include "core/records/tandrel_event.h"

#include <array>

using namespace JsonUtil;

namespace TandrelEventTypes {

namespace {
// Both lookups scan this table. A new enumerator needs an entry here, or it is written as
// "unknown" and read back as unknown.
constexpr std::array<std::pair<TandrelEventType, const char*>, 7> kNames{{
    {TandrelEventType::unknown, "unknown"},
    {TandrelEventType::joinGroup, "joinGroup"},
    {TandrelEventType::notification, "notification"},
    {TandrelEventType::deviceRemoved, "deviceRemoved"},
    {TandrelEventType::fileTransfer, "fileTransfer"},
    {TandrelEventType::updateUserFilesTransferStatus, "updateUserFilesTransferStatus"},
    {TandrelEventType::updateSingleFileTransferStatus, "updateSingleFileTransferStatus"},
}};
} // namespace

QString toString(TandrelEventType type)
{
    for (const auto& [value, name] : kNames) {
        if (value == type)
            return QString::fromLatin1(name);
    }
    // Reached only for a value that is missing from kNames, such as an integer cast to the enum.
    return QStringLiteral("unknown");
}

TandrelEventType getTypeFromString(const QString& text)
{
    for (const auto& [value, name] : kNames) {
        // The comparison is exact and case-sensitive, so "JoinGroup" gives unknown.
        if (text == QLatin1String(name))
            return value;
    }
    return TandrelEventType::unknown;
}

} // namespace TandrelEventTypes

namespace {
// The member when it is an object, null when absent or null; throws for anything else.
const OJson* objectMember(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    // A payload that is a text or an array throws rather than being dropped, so the whole event
    // fails to read.
    if (!it->is_object())
        throw TandrelError(QString("\"%1\" is not a JSON object").arg(key));
    return &*it;
}

std::optional<OJson> optObject(const OJson& j, const char* key)
{
    if (const OJson* member = objectMember(j, key))
        return *member;
    return std::nullopt;
}

// Both fromJson overloads share this step, so they read the same members and differ only in how
// they take the payload. Only eventID is required; a missing fromDeviceID, toDeviceID or type
// becomes empty text.
TandrelEvent eventTexts(const OJson& j)
{
    requireObject(j, "event");
    TandrelEvent e;
    e.eventID = reqText(j, "eventID");
    e.fromDeviceID = optText(j, "fromDeviceID").value_or(QString());
    e.toDeviceID = optText(j, "toDeviceID").value_or(QString());
    e.type = optText(j, "type").value_or(QString());
    e.groupID = optText(j, "groupID");
    return e;
}
} // namespace

TandrelEvent TandrelEvent::fromJson(const OJson& j)
{
    TandrelEvent e = eventTexts(j);
    e.payload = optObject(j, "payload");
    e.miliUnixtime = optText(j, "miliUnixtime");
    return e;
}

TandrelEvent TandrelEvent::fromJson(OJson&& j)
{
    TandrelEvent e = eventTexts(j);
    // objectMember validates the payload and may throw before j["payload"] is touched. The
    // non-const operator[] is reached only when the member exists, so it never inserts one.
    if (objectMember(j, "payload"))
        e.payload = std::move(j["payload"]);
    e.miliUnixtime = optText(j, "miliUnixtime");
    return e;
}

OJson TandrelEvent::toJson() const
{
    OJson j;
    j["eventID"] = str(eventID);
    j["fromDeviceID"] = str(fromDeviceID);
    j["toDeviceID"] = str(toDeviceID);
    j["type"] = str(type);
    j["groupID"] = text(groupID);
    // A missing payload is written as null, which fromJson reads back as none.
    j["payload"] = payload ? *payload : OJson(nullptr);
    j["miliUnixtime"] = text(miliUnixtime);
    return j;
}

EventDeviceRemovedModel EventDeviceRemovedModel::fromJson(const OJson& j)
{
    requireObject(j, "device-removed payload");
    // timestamp must be an integer; a timestamp sent as text throws.
    return {reqText(j, "deviceRSA"), reqText(j, "removedDeviceID"), reqText(j, "tandrelID"), reqInt(j, "timestamp")};
}

OJson EventDeviceRemovedModel::toJson() const
{
    OJson j;
    j["deviceRSA"] = str(deviceRSA);
    j["removedDeviceID"] = str(removedDeviceID);
    j["tandrelID"] = str(tandrelID);
    j["timestamp"] = timestamp;
    return j;
}

EventNotificationModel EventNotificationModel::fromJson(const OJson& j)
{
    requireObject(j, "notification payload");
    return {reqText(j, "title"), reqText(j, "message"), optObject(j, "extraPayloadData")};
}

OJson EventNotificationModel::toJson() const
{
    OJson j;
    j["title"] = str(title);
    j["message"] = str(message);
    j["extraPayloadData"] = extraPayloadData ? *extraPayloadData : OJson(nullptr);
    return j;
}

TandrelEventResponse TandrelEventResponse::fromJson(const OJson& j)
{
    requireObject(j, "queued event");
    // The payload stays as the text the server sent and is not decoded or parsed here.
    return {reqText(j, "eventID"), optText(j, "fromDeviceID"), optText(j, "toDeviceID"), optText(j, "payload")};
}

OJson TandrelEventResponse::toJson() const
{
    OJson j;
    j["eventID"] = str(eventID);
    j["fromDeviceID"] = text(fromDeviceID);
    j["toDeviceID"] = text(toDeviceID);
    j["payload"] = text(payload);
    return j;
}
