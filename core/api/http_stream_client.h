#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <functional>
#include <utility>
#include <qcorotask.h>

// The head of an HTTP answer.
struct HttpAnswerHead {
    int status = 0;
    qint64 contentLength = -1; // -1: not given (chunked, or up to the close)
    QByteArray contentRange;   // as given; empty when absent
};

// One plain-HTTP/1.1 POST whose answer body is handed on piece by piece as it arrives, on the
// calling thread's event loop. Made for large bodies streamed to disk: the socket is read
// unbuffered, at most 256 KiB at a time, into a block of its own or into the place the body
// goes (setReadSpace), and no thread of its own runs, so several of them side by side cost
// about what the same bytes cost one after another. A receiver that cannot keep up pauses
// the reading; the peer then waits on a full connection, and the event loop goes on.
//
// Understands Content-Length, chunked and close-delimited bodies and skips 1xx answers. The
// connection is closed afterwards. Silence for `idleTimeoutMs` (while connecting, sending or
// receiving) ends it with a failure.
class HttpStreamPost : public QObject {
    Q_OBJECT
public:
    using HeadSink = std::function<void(const HttpAnswerHead&)>;
    using DataSink = std::function<void(const char* data, qint64 size)>;
    // Where the next read may go and how much fits there; {nullptr, 0}: the own block.
    using ReadSpace = std::function<std::pair<char*, qint64>()>;

    // `extraHeaders` go into the request as they are, each "Name: value".
    HttpStreamPost(QUrl url, QByteArray contentType, QByteArray body, int idleTimeoutMs,
                   const QList<QByteArray>& extraHeaders = {});

    // Runs the exchange to its end. `onHead` gets the final head once; `onData` gets the
    // body's pieces in order. Either may throw: the exchange stops and the exception is
    // raised here. Transport failures and malformed answers raise TandrelError. A body that
    // ends short of its Content-Length raises "Incomplete download: X of Y bytes".
    QCoro::Task<> run(HeadSink onHead, DataSink onData);
    // Ends a running exchange at once (its socket closed); run() then raises `reason`.
    void abort(const QString& reason) { fail(reason); }
    // Reads go where `space` says: the sink then gets the body's bytes in that place, and can
    // keep them without a copy. Framing read there is moved out of the way by the sink.
    void setReadSpace(ReadSpace space) { m_readSpace = std::move(space); }
    // Stops reading the socket until resumeReading(); the silence timeout does not run
    // meanwhile (the wait is ours, not the peer's). Either may be called from the sinks.
    void pauseReading();
    void resumeReading();

Q_SIGNALS:
    void done();

private:
    // Feeds answer bytes straight to the parser (the fuzz targets).
    friend class HttpStreamPostProbe;
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Finished };

    void readMore();
    void idleTimeout();
    void closed();
    void consume(const char* data, qint64 size);
    qint64 consumeHead(const char* data, qint64 size);
    qint64 consumeLine(const char* data, qint64 size, QByteArray& line, bool& complete);
    void parseHead();
    void parseChunkSize(const QByteArray& line);
    void deliver(const char* data, qint64 size);
    void fail(std::exception_ptr failure);
    void fail(const QString& message);
    void finish();

    QUrl m_url;
    QByteArray m_request;
    int m_idleTimeoutMs;
    QTcpSocket m_socket;
    QTimer m_idle;
    QElapsedTimer m_lastActivity; // checked when m_idle fires: cheaper than restarting it per read
    ReadSpace m_readSpace;
    QByteArray m_block;
    QByteArray m_line; // head or chunk line being gathered
    HeadSink m_onHead;
    DataSink m_onData;
    Stage m_stage = Stage::Head;
    HttpAnswerHead m_head;
    qint64 m_received = 0;  // body bytes delivered
    qint64 m_chunkLeft = 0; // of the current chunk
    bool m_untilClose = false;
    bool m_done = false;
    bool m_paused = false;
    std::exception_ptr m_failure;
};
