#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include <QFile>
class QTcpServer;
class QTcpSocket;
class QTimer;

// One request as the device endpoint sees it: the whole (capped) body is in memory.
struct HttpRequest {
    QByteArray method;
    QByteArray path; // without the query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// What the server makes of a request head (without its final empty line).
struct RequestHead {
    HttpRequest request; // without the body
    bool keepAlive = true;
    qint64 bodyLength = 0;
    bool expectsContinue = false;
    int refusal = 0; // the status to refuse the request with; 0 when it is acceptable
    QByteArray refusalText;
};
RequestHead parseRequestHead(const QByteArray& head);

class HttpConnection;

// Answers one request, once; later calls and calls after the peer went away do nothing.
// Copies share the same answer, so a handler may keep one while it works asynchronously.
class HttpResponder {
public:
    HttpResponder() = default;
    HttpResponder(HttpConnection* connection, quint64 serial);

    // A plain-text answer.
    void respond(int status, const QByteArray& text);
    // Streams `length` bytes of `file` (opened for reading) with exactly `headers`; the file
    // is read chunk by chunk as the peer takes the bytes.
    void respondFile(std::unique_ptr<QFile> file, qint64 length, int status, const HttpHeaders& headers);
    // Whether an answer can still be given.
    bool isOpen() const;
    // Cuts the connection while this answer is still being given or streamed; the peer sees a
    // short body. Nothing happens once the answer is complete.
    void abort();
    // Whether a file given with respondFile is still being sent.
    bool isStreaming() const;

private:
    HttpConnection* current() const;
    QPointer<HttpConnection> m_connection;
    quint64 m_serial = 0;
};

// A small HTTP/1.1 server for the device endpoint. Every connection is read and written
// without blocking on the event loop, so a stalled peer costs only its socket. Request heads
// are capped at 16 KiB (431), bodies at 1 MiB (413, judged from Content-Length before the
// body is read). Request bodies must come with a Content-Length: transfer-encoded bodies are
// refused (411).
//
// Peers are other devices, any of which may misbehave, so what they can hold is bounded:
// connections in total and per peer address (past the cap a connection is closed at accept),
// the time a head may take, a body or an answer may stand still and a connection may idle,
// and the request bytes all connections together hold in memory (past it a request is
// answered 503 and its connection closed).
class DeviceHttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

    struct Limits {
        int maxConnections = 1000;
        int maxConnectionsPerPeer = 32;
        qint64 maxBufferedBytes = 32 * 1024 * 1024;
        int headTimeoutMs = 10'000;      // from the first byte of a head to its end
        int bodyStallTimeoutMs = 10'000; // without a byte of the body
        int idleTimeoutMs = 15'000;      // a connection waiting for its (next) request
        int sendStallTimeoutMs = 60'000; // a peer that takes none of its answer
    };

    using Handler = std::function<void(const HttpRequest&, HttpResponder)>;
    // Whether a peer may connect at all; every peer when none is set.
    using PeerFilter = std::function<bool(const QHostAddress& peer)>;

    explicit DeviceHttpServer(Handler handler, QObject* parent = nullptr);
    ~DeviceHttpServer() override;

    // False with errorString() when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    quint16 serverPort() const;
    // Stops accepting; connections being answered may finish.
    void close();

    // Set before connections come; the connection cap is kept below the process's file limit.
    void setLimits(const Limits& limits);
    Limits limits() const;
    void setPeerFilter(PeerFilter filter);

    // What the connections hold now.
    int openConnections() const;
    qint64 bufferedBytes() const;

    struct Shared;

private:
    void accept();

    Handler m_handler;
    QTcpServer* m_server;
    PeerFilter m_peerFilter;
    std::shared_ptr<Shared> m_shared;
};

// One accepted connection; owned by Qt's parent chain, deletes itself once closed.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, DeviceHttpServer::Handler handler, std::shared_ptr<DeviceHttpServer::Shared> shared,
                   QByteArray peerKey);
    ~HttpConnection() override;

private:
    friend class HttpResponder;
    enum class State { head, body, handling, streaming, closing };

    void readMore();
    void parseHead(const QByteArray& head);
    void dispatch();
    void fail(int status, const QByteArray& text); // answers and closes
    void writeHead(int status, const HttpHeaders& headers);
    void finishResponse();
    void pump();
    void shutdown();
    // Counts what this connection holds against the shared budget; false when it is spent.
    bool holdBytes(qint64 bytes);
    void armTimer(int ms);
    void timedOut();

    QTcpSocket* m_socket;
    DeviceHttpServer::Handler m_handler;
    std::shared_ptr<DeviceHttpServer::Shared> m_shared;
    QByteArray m_peerKey;
    QTimer* m_timer;
    State m_state = State::head;
    bool m_headStarted = false;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    qint64 m_held = 0; // request bytes counted against the budget
    bool m_keepAlive = true;
    quint64 m_serial = 0; // of the request being answered
    std::unique_ptr<QFile> m_file;
    qint64 m_fileRemaining = 0;
};
