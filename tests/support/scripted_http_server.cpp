/*
 * Accepts each connection, buffers its bytes on the socket until the header block and the body
 * that Content-Length announces have all arrived, then parses the request, records it in the
 * request list and asks the script for an answer. An answer is written at once and the connection
 * is closed; no answer keeps the socket in the held list until releaseHeld answers every held
 * socket with one answer. A request is handled once per connection, and later bytes on it are only
 * buffered.
 */
#include "tests/support/scripted_http_server.h"

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

ScriptedHttpServer::ScriptedHttpServer(Script script, QObject* parent) : QObject(parent), m_script(std::move(script))
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

bool ScriptedHttpServer::listen(const QHostAddress& address, quint16 port) { return m_server.listen(address, port); }

QString ScriptedHttpServer::baseUrl() const { return QString("http://127.0.0.1:%1/").arg(port()); }

void ScriptedHttpServer::onConnection()
{
    // One newConnection signal can stand for several waiting connections, so the loop takes them
    // all.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket)
{
    // Reads can arrive in pieces, so the bytes so far are kept in a dynamic property of the socket
    // and grow with each readyRead.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // After one request on a connection is handled, further bytes are buffered but never
    // dispatched.
    if (end < 0 || socket->property("handled").toBool())
        return;
    Request r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    r.method = requestLine.value(0);
    r.path = requestLine.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        QByteArray name = lines[i].left(colon).trimmed();
        QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
        r.headers.append({name, value});
    }
    // With Content-Length 10 and 6 bytes after the blank line, this waits for more; without that
    // header the length stays 0 and the body is empty.
    if (buffer.size() - (end + 4) < length)
        return; // the rest of the body is still on its way
    r.body = buffer.mid(end + 4, length);
    socket->setProperty("handled", true);
    m_requests.append(r);
    if (auto answer = m_script(r))
        respond(socket, *answer);
    else
        m_held.append(socket);
}

void ScriptedHttpServer::releaseHeld(const Answer& answer)
{
    // The list is emptied first, so it is empty once every held socket has been answered.
    const auto held = std::exchange(m_held, {});
    for (const auto& socket : held) {
        // A QPointer is null here if the socket disconnected and was deleted while held.
        if (socket)
            respond(socket, answer);
    }
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Answer& answer)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += answer.body;
    socket->write(out);
    socket->disconnectFromHost();
}
