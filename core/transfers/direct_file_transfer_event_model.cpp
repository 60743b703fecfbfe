/*
 * Converts one transfer request between its JSON form and DirectFileTransferEventModel, throwing
 * TandrelError on a missing or mistyped member.
 */
#include "core/transfers/direct_file_transfer_event_model.h"

using namespace JsonUtil;

DirectFileTransferEventModel DirectFileTransferEventModel::fromJson(const OJson& j)
{
    requireObject(j, "file transfer request");
    DirectFileTransferEventModel m;
    auto files = j.find("files");
    // A null "files" counts as missing, while an empty list is accepted, as in a cancellation.
    if (files == j.end() || files->is_null())
        throw TandrelError("Missing required member \"files\"");
    if (!files->is_array())
        throw TandrelError("\"files\" is not a list");
    // The files are parsed in order, and the first bad one rejects the whole request.
    for (const auto& f : *files)
        m.files.append(FileDetail::fromJson(f));
    m.tandrelID = reqText(j, "tandrelID");
    m.fromDeviceID = reqText(j, "fromDeviceID");
    m.milliSecondsSinceEpoch = reqText(j, "milliSecondsSinceEpoch");
    m.transferID = reqText(j, "transferID");
    m.status = TransferRequestStatuses::fromString(reqText(j, "status"));
    return m;
}

OJson DirectFileTransferEventModel::toJson() const
{
    OJson list = OJson::array();
    for (const auto& f : files)
        list.push_back(f.toJson());
    OJson j;
    j["files"] = std::move(list);
    j["tandrelID"] = str(tandrelID);
    j["fromDeviceID"] = str(fromDeviceID);
    j["milliSecondsSinceEpoch"] = str(milliSecondsSinceEpoch);
    j["transferID"] = str(transferID);
    // The status is written in its string form, which fromString reads back.
    j["status"] = str(toStringValue(status));
    return j;
}
