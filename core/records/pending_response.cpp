/*
 * Reads and writes a pending response: pendingID, error and msg must be present, the other members
 * are optional, and a null wgConfig or cert counts as absent.
 */
#include "core/records/pending_response.h"

using namespace JsonUtil;

PendingResponse PendingResponse::fromJson(const OJson& j)
{
    requireObject(j, "pending response");
    PendingResponse r;
    r.pendingID = reqText(j, "pendingID");
    r.tandrelID = optText(j, "tandrelID");
    r.deviceID = optText(j, "deviceID");
    r.status = optText(j, "status");
    if (auto it = j.find("wgConfig"); it != j.end() && !it->is_null())
        r.wgConfig = WgConfigModel::fromJson(*it);
    if (auto it = j.find("cert"); it != j.end() && !it->is_null())
        r.cert = SignedTandrelObject::fromJson(*it);
    r.name = optText(j, "name");
    // error and msg are only checked for presence and type; their values are not kept, so toJson
    // never writes them.
    reqInt(j, "error");
    reqText(j, "msg");
    return r;
}

OJson PendingResponse::toJson() const
{
    OJson j;
    j["pendingID"] = str(pendingID);
    j["tandrelID"] = text(tandrelID);
    j["deviceID"] = text(deviceID);
    j["status"] = text(status);
    j["wgConfig"] = wgConfig ? wgConfig->toJson() : OJson(nullptr);
    j["cert"] = cert ? cert->toJson() : OJson(nullptr);
    // name is left out entirely when absent rather than written.
    if (name)
        j["name"] = str(*name);
    return j;
}
