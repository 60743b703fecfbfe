#pragma once

#include "core/transfers/direct_file_transfer_event_model.h"

#include <memory>

// Bookkeeping of incoming transfer requests (AppState::filesTransferMap) and the badge count.
// Failures are logged, never raised.
namespace FileTransferUtils {

// Adds the request to its network's list unless that list already holds its transferID;
// returns the stored record (the existing one for a repeat). Saves the map after a change.
std::shared_ptr<DirectFileTransferEventModel> addFileTransferToAppState(const DirectFileTransferEventModel& model);

// Writes the whole map to the store ("filesTransferMapKey") and recounts the badge.
void saveFilesTransferMap();

// Recounts the current network's pending and canceled requests; posts
// "filesTransferCountChangedNotification" when the number changed.
void updateBadgeCount();

} // namespace FileTransferUtils
