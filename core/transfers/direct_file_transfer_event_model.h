#pragma once

#include "core/common/json.h"
#include "core/transfers/file_detail.h"

#include <QList>

// One transfer request as one receiving device sees it: the payload of the "fileTransfer"
// and "updateUserFilesTransferStatus" events.
struct DirectFileTransferEventModel {
    QList<FileDetail> files; // in the order picked; empty in a cancellation
    QString tandrelID;
    QString fromDeviceID;
    QString milliSecondsSinceEpoch; // creation time of the event, decimal digits
    QString transferID;             // random UUID, one per receiving device
    TransferRequestStatus status = TransferRequestStatus::pending;

    // All six keys are required; a missing or mistyped member (a file's too) throws TandrelError.
    static DirectFileTransferEventModel fromJson(const OJson& j);
    // Exactly the six keys, in this order.
    OJson toJson() const;

    bool operator==(const DirectFileTransferEventModel&) const = default;
};
