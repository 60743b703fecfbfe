#pragma once

#include <QString>

// The state of one transfer to one receiving device. Declaration order is the listed order.
enum class TransferRequestStatus { pending, accepted, declined, failed, completed, canceled };

// The state of one file within a transfer.
enum class FileTransferStatus { pending, inProgress, completed, failed, declined };

QString toStringValue(TransferRequestStatus status);
QString toStringValue(FileTransferStatus status);

// Exact, case-sensitive matches of the text forms; anything else throws TandrelError
// "Invalid enum value".
namespace TransferRequestStatuses {
TransferRequestStatus fromString(const QString& text);
}
namespace FileTransferStatuses {
FileTransferStatus fromString(const QString& text);
}
