#pragma once

#include "core/records/tandrel_event.h"
#include "core/transfers/direct_file_transfer_event_model.h"
#include "core/transfers/direct_file_transfer_model.h"

#include <QList>
#include <QString>
#include <memory>
#include <qcorotask.h>

// Bookkeeping of incoming transfer requests (AppState::filesTransferMap), the badge count, the
// three transfer event handlers and the sender's offers and withdrawals. Failures are logged,
// never raised, except where a received payload cannot be read (said below).
namespace FileTransferUtils {

// Adds the request to its network's list unless that list already holds its transferID;
// returns the stored record (the existing one for a repeat). Saves the map after a change.
std::shared_ptr<DirectFileTransferEventModel> addFileTransferToAppState(const DirectFileTransferEventModel& model);

// The stored request with that transferID in that network's list, or null. Gives the network
// an empty list when it had none.
std::shared_ptr<DirectFileTransferEventModel> getFileTransferById(const QString& tandrelID, const QString& transferID);

// Writes the whole map to the store ("filesTransferMapKey") and recounts the badge.
void saveFilesTransferMap();

// Recounts the current network's pending and canceled requests; posts
// "filesTransferCountChangedNotification" when the number changed.
void updateBadgeCount();

// A "fileTransfer" event: a new offer is stored (a repeat is not) and
// "receivedNewFileTransferNotification" posted; any other status changes a stored request that
// is still pending, which then posts "userTransferStatusChangedNotification" with the received
// model. The event is confirmed first, without waiting. Throws TandrelError when the payload is
// not a transfer request or names a sender other than the event's (nothing is stored then).
void processFileTransferEventRequest(const TandrelEvent& event);
// An "updateUserFilesTransferStatus" event, a receiver's answer to this device's offer:
// posts "userTransferStatusChangedNotification" with the received model. Throws as above on a
// payload that is not a transfer request.
void updateUserFilesTransferStatus(const TandrelEvent& event);
// An "updateSingleFileTransferStatus" event, a receiver's progress on one file: posts
// "fileTransferStatusChangedNotification" with the received FileDetail. Throws TandrelError on
// a payload that is not a file record.
void updateSingleFileTransferStatus(const TandrelEvent& event);

// Offers each transfer to its device: a pending "fileTransfer" event (queued and posted
// directly) and a push notice. Both are started without waiting. Nothing happens without a
// current network and device identifier.
QCoro::Task<> sendFileTransferEventToAll(QList<UserDirectFileTransferModel> transfers);
// Withdraws each transfer, whatever its status: a "canceled" "fileTransfer" event without files.
QCoro::Task<> sendCancelFileTransferEventToAll(QList<UserDirectFileTransferModel> transfers);

// The name to show for another device of the current network: the name the user gave it, the
// one opened for the device list, the inviter's name when it is the device that admitted this
// one, or the name of the user whose devices list it. Empty when none is known (never the
// sealed nickname).
QString deviceDisplayName(const Device& device);

// Tells the sending device of a received request its current status (an
// "updateUserFilesTransferStatus" event, only directly to its endpoint). The device and its
// key come from the cached list, else from the server; without them nothing is sent (logged).
QCoro::Task<> sendTransferAnswer(DirectFileTransferEventModel request);

// The name a picked file is offered under: the part of its last path component before the
// first dot with every character outside a-z, A-Z, 0-9, ".", "_" and "-" made "_", then "."
// and the last dotted piece when it has at most 5 characters, else "bin".
QString getUploadCleanedFileName(const QString& pickedName);

// The local file name for a name offered by another device: one path component, no "." or
// "..", no control or Windows-forbidden characters, no reserved Windows device name, no
// trailing dots or blanks, at most 255 UTF-8 bytes (the extension kept). Never empty.
QString getSafeLocalFileName(const QString& offeredName);

} // namespace FileTransferUtils
