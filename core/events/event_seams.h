#pragma once

#include "core/groups/group_changes.h"
#include "core/records/tandrel_event.h"
#include "core/transfers/file_transfer_utils.h"

#include <functional>
#include <qcorotask.h>

// The group refresh and the three transfer event handlers, reached through replaceable hooks so
// that tests can watch what the processor and the timer hand over. They default to the group and
// transfer bookkeeping. An unset hook is logged and leaves the event unconfirmed, so the next
// poll brings it again.
namespace EventSeams {

using EventHandler = std::function<void(const TandrelEvent& event)>;

inline EventHandler processFileTransferEventRequest = FileTransferUtils::processFileTransferEventRequest;
inline EventHandler updateUserFilesTransferStatus = FileTransferUtils::updateUserFilesTransferStatus;
inline EventHandler updateSingleFileTransferStatus = FileTransferUtils::updateSingleFileTransferStatus;
// True when every received group was added or updated.
inline std::function<QCoro::Task<bool>()> refreshAllGroupsFromApi = GroupUtils::refreshAllGroupsFromApi;

} // namespace EventSeams
