#pragma once

#include "core/common/json.h"

#include <QString>
#include <optional>

// The text form of each value is its name; the order is part of the format.
enum class TandrelEventType {
    unknown,
    joinGroup,
    notification,
    deviceRemoved,
    fileTransfer,
    updateUserFilesTransferStatus,
    updateSingleFileTransferStatus,
};

namespace TandrelEventTypes {
QString toString(TandrelEventType type);
// Exactly the name of a value; any other text (case or blanks differing) is unknown.
TandrelEventType getTypeFromString(const QString& text);
} // namespace TandrelEventTypes

// What one device tells another: signed by the sender, sealed for the receiver.
struct TandrelEvent {
    QString eventID;
    QString fromDeviceID;
    QString toDeviceID;
    QString type; // a TandrelEventType text
    std::optional<QString> groupID;
    std::optional<OJson> payload; // a JSON object: the type's payload record
    std::optional<QString> miliUnixtime;

    static TandrelEvent fromJson(const OJson& j);
    // The same, taking the payload out of `j` instead of copying it.
    static TandrelEvent fromJson(OJson&& j);
    OJson toJson() const;
    TandrelEventType eventType() const { return TandrelEventTypes::getTypeFromString(type); }
};

// Payload of a deviceRemoved event.
struct EventDeviceRemovedModel {
    QString deviceRSA; // the sender
    QString removedDeviceID;
    QString tandrelID;
    qint64 timestamp = 0; // milliseconds since the epoch, UTC

    static EventDeviceRemovedModel fromJson(const OJson& j);
    OJson toJson() const;
};

// Payload of a notification event.
struct EventNotificationModel {
    QString title;
    QString message;
    std::optional<OJson> extraPayloadData; // a JSON object: what a click on the toast does

    static EventNotificationModel fromJson(const OJson& j);
    OJson toJson() const;
};

// One queued event as the in-network server lists it.
struct TandrelEventResponse {
    QString eventID;
    std::optional<QString> fromDeviceID;
    std::optional<QString> toDeviceID;
    std::optional<QString> payload; // base64 of the JSON text of the sealed event

    static TandrelEventResponse fromJson(const OJson& j);
    // The event map {"eventID", "fromDeviceID", "toDeviceID", "payload"}.
    OJson toJson() const;
};
