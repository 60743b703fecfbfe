#pragma once

#include "core/common/json.h"

#include <QObject>
#include <QString>
#include <functional>
#include <qcorotask.h>

namespace FileTransferUtils {

// What the owner of a download sees of it while it runs, and its way to stop it at once.
// Reading it costs nothing on the download path: the counters are plain fields.
class DownloadControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    qint64 bytesReceived() const { return m_bytes; }
    // The length the answer announced; -1 until the answer came or when it gave none.
    qint64 announcedLength() const { return m_announced; }
    bool isAborted() const { return m_aborted; }
    QString abortReason() const { return m_reason; }
    // Closes the download's socket now; the download fails with `reason`. Also before it started.
    void abort(const QString& reason);

    // Kept up to date by the download itself.
    void setBytesReceived(qint64 bytes) { m_bytes = bytes; }
    void setAnnouncedLength(qint64 length) { m_announced = length; }

Q_SIGNALS:
    void abortRequested(const QString& reason);

private:
    qint64 m_bytes = 0;
    qint64 m_announced = -1;
    bool m_aborted = false;
    QString m_reason;
};

// Fetches one offered file from another device's endpoint: POSTs the JSON of `body` to `url`
// and writes a 200 answer to `path` (replaced) chunk by chunk as it arrives, never holding
// the file in memory. `progress` gets the received fraction each time it grew by more than
// 0.01, then exactly 1.0 at the end; without a Content-Length only the final 1.0 is given,
// so the fraction never exceeds 1.0. Any other status fails with "Status Code {status}".
// An announced length larger than the free space of the target's disk fails before anything
// is written. Failures (also one raised by `progress`, a body shorter than announced or an
// abort through `control`) are logged and raised as TandrelError; a partly written file is
// left at `path`. Silence for 30 s ends a download; a slow but moving one goes on.
QCoro::Task<> getDownloadFile(OJson body, std::function<void(double)> progress, QString path, QString url,
                              DownloadControl* control = nullptr);

} // namespace FileTransferUtils
