#pragma once

#include "core/common/json.h"
#include "core/transfers/transfer_status.h"

// One offered file as it travels in events.
struct FileDetail {
    QString fileID;   // random UUID, one per file and receiving device
    QString fileName; // the cleaned name the sender offers it under
    qint64 fileSize = 0;
    FileTransferStatus status = FileTransferStatus::pending;
    double progress = 0.0; // fraction received, 0.0 to 1.0

    // Every key is required; "progress" must be a floating-point number (an integer is
    // rejected). Throws TandrelError.
    static FileDetail fromJson(const OJson& j);
    OJson toJson() const;

    bool operator==(const FileDetail&) const = default;
};
