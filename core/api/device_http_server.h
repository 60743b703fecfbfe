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

// One request as the device endpoint sees it: the whole (capped) body is in memory.
struct HttpRequest {
    QByteArray method;
    QByteArray path; // without the query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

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
// body is read); keep-alive connections stay open without a time limit. Request bodies must
// come with a Content-Length: transfer-encoded bodies are refused (411).
class DeviceHttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

    using Handler = std::function<void(const HttpRequest&, HttpResponder)>;

    explicit DeviceHttpServer(Handler handler, QObject* parent = nullptr);
    ~DeviceHttpServer() override;

    // False with errorString() when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    quint16 serverPort() const;
    // Stops accepting; connections being answered may finish.
    void close();

private:
    Handler m_handler;
    QTcpServer* m_server;
};

// One accepted connection; owned by Qt's parent chain, deletes itself once closed.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, DeviceHttpServer::Handler handler);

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

    QTcpSocket* m_socket;
    DeviceHttpServer::Handler m_handler;
    State m_state = State::head;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_keepAlive = true;
    quint64 m_serial = 0; // of the request being answered
    std::unique_ptr<QFile> m_file;
    qint64 m_fileRemaining = 0;
};
