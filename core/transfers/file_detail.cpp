/*
 * Converts a FileDetail to and from the JSON it travels in, and rejects a record with a missing
 * member or one of the wrong type.
 */
#include "core/transfers/file_detail.h"

using namespace JsonUtil;

FileDetail FileDetail::fromJson(const OJson& j)
{
    requireObject(j, "file detail");
    FileDetail f;
    f.fileID = reqText(j, "fileID");
    f.fileName = reqText(j, "fileName");
    f.fileSize = reqInt(j, "fileSize");
    f.status = FileTransferStatuses::fromString(reqText(j, "status"));
    auto progress = j.find("progress");
    // A member that is present but null is reported as missing, before its type is checked.
    if (progress == j.end() || progress->is_null())
        throw TandrelError("Missing required member \"progress\"");
    if (!progress->is_number_float())
        throw TandrelError("\"progress\" is not a floating-point number");
    f.progress = progress->get<double>();
    return f;
}

OJson FileDetail::toJson() const
{
    OJson j;
    j["fileID"] = str(fileID);
    j["fileName"] = str(fileName);
    j["fileSize"] = fileSize;
    // The status goes out in its string form, which is the form fromString reads back.
    j["status"] = str(toStringValue(status));
    j["progress"] = progress;
    return j;
}
