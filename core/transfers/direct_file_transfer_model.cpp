/*
 * Builds a transfer record from a FileDetail and a local path, and lists a sender's file records
 * back as FileDetails.
 */
#include "core/transfers/direct_file_transfer_model.h"

DirectFileTransferModel DirectFileTransferModel::fromFileDetail(const FileDetail& detail, const QString& path)
{
    DirectFileTransferModel model;
    static_cast<FileDetail&>(model) = detail;
    model.path = path;
    return model;
}

QList<FileDetail> UserDirectFileTransferModel::fileDetails() const
{
    QList<FileDetail> details;
    details.reserve(files.size());
    // Null records are skipped, so the result can be shorter than files.
    for (const auto& file : files)
        if (file)
            details.append(file->toFileDetail());
    return details;
}
