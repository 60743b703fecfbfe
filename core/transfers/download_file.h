#pragma once

#include "core/common/json.h"

#include <QString>
#include <functional>
#include <qcorotask.h>

namespace FileTransferUtils {

// Fetches one offered file from another device's endpoint: POSTs the JSON of `body` to `url`
// and writes a 200 answer to `path` (replaced) chunk by chunk as it arrives, never holding
// the file in memory. `progress` gets the received fraction each time it grew by more than
// 0.01, then exactly 1.0 at the end; without a Content-Length only the final 1.0 is given,
// so the fraction never exceeds 1.0. Any other status fails with "Status Code {status}".
// Failures (also one raised by `progress`, or a body shorter than announced) are logged
// and raised as TandrelError; a partly written file is left at `path`. Silence for 30 s ends
// a download; a slow but moving one goes on.
QCoro::Task<> getDownloadFile(OJson body, std::function<void(double)> progress, QString path, QString url);

} // namespace FileTransferUtils
