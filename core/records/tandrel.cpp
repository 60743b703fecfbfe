/*
 * Reads and writes one network record, with its setup response nested as an object member, and
 * picks the name shown for the network.
 */
#include "core/records/tandrel.h"

using namespace JsonUtil;

Tandrel Tandrel::fromJson(const OJson& j)
{
    requireObject(j, "network record");
    auto setup = j.find("tandrelSetupResponse");
    // The member is checked here, so a missing or non-object setup response gives a "Missing
    // required member" message.
    if (setup == j.end() || !setup->is_object())
        throw TandrelError("Missing required member \"tandrelSetupResponse\"");
    return {optText(j, "tandrelID"), optText(j, "deviceID"), optText(j, "friendlyName"),
            TandrelSetupResponse::fromJson(*setup)};
}

OJson Tandrel::toJson() const
{
    OJson j;
    j["tandrelID"] = text(tandrelID);
    j["deviceID"] = text(deviceID);
    j["friendlyName"] = text(friendlyName);
    j["tandrelSetupResponse"] = tandrelSetupResponse.toJson();
    return j;
}

QString Tandrel::displayName() const
{
    // An empty text counts as none: a friendlyName of "" falls through to the ID, and an empty ID
    // falls through to "Tandrel".
    if (friendlyName && !friendlyName->isEmpty())
        return *friendlyName;
    if (tandrelID && !tandrelID->isEmpty())
        return *tandrelID;
    return QStringLiteral("Tandrel");
}
