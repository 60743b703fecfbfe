#pragma once

#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/transfers/file_detail.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

// An offered or received file with the local file behind it: on the sender the temporary
// copy (or the picked file when copying failed), on the receiver the download target. Its
// JSON form is the FileDetail form: the path never leaves the device.
struct DirectFileTransferModel : FileDetail {
    QString path;

    static DirectFileTransferModel fromFileDetail(const FileDetail& detail, const QString& path);
    // What travels in events about this file.
    FileDetail toFileDetail() const { return static_cast<const FileDetail&>(*this); }

    bool operator==(const DirectFileTransferModel&) const = default;
};

// One file picked on the sending device, before it is offered.
struct DirectFileModel {
    QString fileName; // the cleaned name it is offered under
    qint64 fileSize = 0;
    QString path;        // the temporary copy, or the picked file itself when copying failed
    bool isCopy = false; // path differs from the picked file's own path

    bool operator==(const DirectFileModel&) const = default;
};

// The sender's record of one transfer to one receiving device. The file records are shared
// with the device endpoint's served-files map, which marks a file in progress while it is
// being fetched.
struct UserDirectFileTransferModel {
    std::optional<UserGroupModel> userGroupModel; // the user group the device was reached through
    Device device;                                // the receiving device
    QList<std::shared_ptr<DirectFileTransferModel>> files; // a fresh fileID per file and device
    QString transferID;                                    // a fresh random UUID per device
    TransferRequestStatus status = TransferRequestStatus::pending;

    // The files as they travel in events, in order.
    QList<FileDetail> fileDetails() const;
};
