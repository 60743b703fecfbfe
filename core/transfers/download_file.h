#pragma once

#include "core/common/error.h"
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

    // The bytes of the file at its target so far, the kept part of a resumed download included.
    qint64 bytesReceived() const { return m_bytes; }
    // The whole file's length as the answer announced it; -1 until the answer came or when
    // it gave none.
    qint64 announcedLength() const { return m_announced; }
    // Body bytes that came over the network, over every attempt.
    qint64 bytesFetched() const { return m_fetched; }
    bool isAborted() const { return m_aborted; }
    QString abortReason() const { return m_reason; }
    // Closes the download's socket now; the download fails with `reason`. Also before it started.
    void abort(const QString& reason);

    // Kept up to date by the download itself.
    void setBytesReceived(qint64 bytes) { m_bytes = bytes; }
    void setAnnouncedLength(qint64 length) { m_announced = length; }
    void addFetched(qint64 bytes) { m_fetched += bytes; }

Q_SIGNALS:
    void abortRequested(const QString& reason);

private:
    qint64 m_bytes = 0;
    qint64 m_announced = -1;
    qint64 m_fetched = 0;
    bool m_aborted = false;
    QString m_reason;
};

// A download whose connection broke (refused, reset, cut short, gone silent): another
// attempt may succeed. Every other failure is final.
class DownloadBroken : public TandrelError {
public:
    using TandrelError::TandrelError;
};

// Fetches one offered file from another device's endpoint: POSTs the JSON of `body` to `url`
// and writes a 200 answer to `path` (replaced) chunk by chunk as it arrives, never holding
// the file in memory. `progress` gets the received fraction each time it grew by more than
// 0.01, then exactly 1.0 at the end; without a Content-Length only the final 1.0 is given,
// so the fraction never exceeds 1.0. Any other status fails with "Status Code {status}".
// An announced length larger than the free space of the target's disk fails before anything
// is written. Failures (also one raised by `progress`, a body shorter than announced or an
// abort through `control`) are logged and raised as TandrelError, a broken connection as
// DownloadBroken; a partly written file is left at `path`. Silence for 30 s ends a download;
// a slow but moving one goes on.
//
// With `resumeFrom` > 0 the first `resumeFrom` bytes of `path` are kept and only the rest is
// asked for (a Range). A 206 answer must carry exactly that rest; a 200 answer (a peer that
// does not resume) starts the file over from zero; a 416 answer fails: the peer's file is
// shorter than what is kept.
QCoro::Task<> getDownloadFile(OJson body, std::function<void(double)> progress, QString path, QString url,
                              DownloadControl* control = nullptr, qint64 resumeFrom = 0);

struct ResumePolicy {
    int retries = 3;           // attempts after the first
    int firstDelayMs = 1000;   // doubled after each attempt
};

// getDownloadFile that survives broken connections: after a break it waits (longer each
// time), calls `resuming` with the attempt's number (1 for the first retry) and asks for the
// bytes still missing from `path`. Gives up after `policy.retries` retries, raising the last
// failure; a final failure or an abort through `control` ends it at once.
QCoro::Task<> getDownloadFileResuming(OJson body, std::function<void(double)> progress, QString path, QString url,
                                      DownloadControl* control, std::function<void(int attempt)> resuming,
                                      ResumePolicy policy = {});

} // namespace FileTransferUtils
