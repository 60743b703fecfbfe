#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <functional>
#include <qcorotask.h>

// The head of an HTTP answer.
struct HttpAnswerHead {
    int status = 0;
    qint64 contentLength = -1; // -1: not given (chunked, or up to the close)
};

// One plain-HTTP/1.1 POST whose answer body is handed on piece by piece as it arrives, on the
// calling thread's event loop. Made for large bodies streamed to disk: the socket is read
// unbuffered into one block of 256 KiB, and no thread of its own runs, so several of them
// side by side cost about what the same bytes cost one after another.
//
// Understands Content-Length, chunked and close-delimited bodies and skips 1xx answers. The
// connection is closed afterwards. Silence for `idleTimeoutMs` (while connecting, sending or
// receiving) ends it with a failure.
class HttpStreamPost : public QObject {
    Q_OBJECT
public:
    using HeadSink = std::function<void(const HttpAnswerHead&)>;
    using DataSink = std::function<void(const char* data, qint64 size)>;

    HttpStreamPost(QUrl url, QByteArray contentType, QByteArray body, int idleTimeoutMs);

    // Runs the exchange to its end. `onHead` gets the final head once; `onData` gets the
    // body's pieces in order. Either may throw: the exchange stops and the exception is
    // raised here. Transport failures and malformed answers raise TandrelError. A body that
    // ends short of its Content-Length raises "Incomplete download: X of Y bytes".
    QCoro::Task<> run(HeadSink onHead, DataSink onData);
    // Ends a running exchange at once (its socket closed); run() then raises `reason`.
    void abort(const QString& reason) { fail(reason); }

Q_SIGNALS:
    void done();

private:
    // Feeds answer bytes straight to the parser (the fuzz targets).
    friend class HttpStreamPostProbe;
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Finished };

    void readMore();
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
    std::exception_ptr m_failure;
};
