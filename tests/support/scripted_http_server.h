#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

// A tiny HTTP/1.1 server that answers each request as a test script says: a status with a
// body, or nothing at all (the request is held until the test releases it). One request per
// connection; every answer closes its connection.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    // None holds the request.
    using Script = std::function<std::optional<Answer>(const Request&)>;

    explicit ScriptedHttpServer(Script script, QObject* parent = nullptr);
    // Listens on `address` (all addresses by default); port 0 picks a free one.
    bool listen(const QHostAddress& address = QHostAddress::Any, quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const; // "http://127.0.0.1:<port>/"

    void setScript(Script script) { m_script = std::move(script); }
    const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int heldCount() const { return int(m_held.size()); }
    // Answers every held request with `answer`.
    void releaseHeld(const Answer& answer);

private:
    void onConnection();
    void onReadyRead(QTcpSocket* socket);
    static void respond(QTcpSocket* socket, const Answer& answer);

    QTcpServer m_server;
    Script m_script;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
};
