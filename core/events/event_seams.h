#pragma once

#include "core/records/tandrel_event.h"

#include <functional>
#include <qcorotask.h>

// SEAM(groups): the group refresh and the three transfer event handlers belong to the group
// and transfer bookkeeping (GroupUtils::refreshAllGroupsFromApi and
// FileTransferUtils::processFileTransferEventRequest / updateUserFilesTransferStatus /
// updateSingleFileTransferStatus), which is built on its own branch. Until that code is part of
// this one, events reach it through these hooks; once it is, the calls in
// tandrel_event_processor.cpp and tandrel_system_timer.cpp become direct and this file goes.
// An unset hook is logged and leaves the event unconfirmed, so the next poll brings it again.
namespace EventSeams {

using EventHandler = std::function<void(const TandrelEvent& event)>;

inline EventHandler processFileTransferEventRequest;
inline EventHandler updateUserFilesTransferStatus;
inline EventHandler updateSingleFileTransferStatus;
// True when every received group was added or updated.
inline std::function<QCoro::Task<bool>()> refreshAllGroupsFromApi;

} // namespace EventSeams
