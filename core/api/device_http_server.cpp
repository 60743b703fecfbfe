/*
 * An HTTP/1.x server for peers on the network. DeviceHttpServer accepts sockets, applies the peer
 * filter and the connection caps, and hands each socket to an HttpConnection that owns it from
 * then on. A connection reads a head, then a body, hands the request to the handler (handling),
 * may stream a file (streaming), then either waits for the next request or lingers in closing and
 * deletes itself. The handler answers through an HttpResponder that is bound to one request by a
 * serial number, so a late answer to an earlier request does nothing. The server and all
 * connections share one Shared record holding the limits, the open and per-peer connection counts,
 * and the bytes buffered across connections.
 */
#include "core/api/device_http_server.h"

#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// Bytes the kernel may hand to a connection's socket before we ask for them: an idle or
// pipelining peer cannot make us buffer more than this.
constexpr qint64 kSocketReadBuffer = 16 * 1024;
// Descriptors kept free for everything else the program opens (store, log, files served).
constexpr int kReservedDescriptors = 64;
// Stream a file in chunks of this size, keeping at most kWriteWindow unsent bytes queued.
constexpr qint64 kFileChunk = 256 * 1024;
// Example: pump writes 256 KiB chunks while under 1 MiB is queued, so a large file never has more
// than about 1.25 MiB waiting in the socket.
constexpr qint64 kWriteWindow = 1024 * 1024;
// After refusing a request whose body we did not read, the rest of it is read and dropped
// for this long, so that the peer sees the answer instead of a reset.
constexpr int kLingerMs = 2000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes not listed, such as 206 or 416, get this generic phrase; clients go by the number.
    default: return "Status";
    }
}

// A header value goes out on one line whatever it holds.
QByteArray headerSafe(QByteArray value)
{
    // A CR or LF left in a value would end the header line early and start a new one.
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return value;
}

bool isToken(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (char c : name)
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    return true;
}

// IPv4 peers of a dual-stack socket come as ::ffff:a.b.c.d; one peer is one key either way.
QHostAddress plainAddress(const QHostAddress& peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    QHostAddress plain = peer;
    // The scope ID is dropped so one link-local address counts as one peer on every interface.
    plain.setScopeId(QString());
    return plain;
}

int descriptorLimit()
{
    rlimit limit{};
    // A failed query or an unlimited limit counts as no limit; a larger value is clamped to int.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return int(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
}

} // namespace

// What the server and its connections share; connections may outlive a closed server.
struct DeviceHttpServer::Shared {
    Limits limits;
    // Live connections; each connection adds one when built and removes it when destroyed.
    int open = 0;
    QHash<QByteArray, int> perPeer;
    // Request bytes held across all connections, checked against limits.maxBufferedBytes in
    // holdBytes.
    qint64 buffered = 0;
};

QByteArray HttpRequest::header(QByteArrayView name) const
{
    // The first header matching without letter case wins; an absent header gives an empty array.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// --- HttpResponder ---

HttpResponder::HttpResponder(HttpConnection* connection, quint64 serial)
    : m_connection(connection)
    , m_serial(serial)
{
}

HttpConnection* HttpResponder::current() const
{
    HttpConnection* c = m_connection.data();
    // The connection must still exist, carry this responder's serial and be handling, so a
    // responder kept past its answer, or into the next request, does nothing.
    if (!c || c->m_serial != m_serial || c->m_state != HttpConnection::State::handling)
        return nullptr;
    return c;
}

bool HttpResponder::isOpen() const
{
    return current() != nullptr;
}

bool HttpResponder::isStreaming() const
{
    const HttpConnection* c = m_connection.data();
    return c && c->m_serial == m_serial && c->m_state == HttpConnection::State::streaming;
}

void HttpResponder::abort()
{
    HttpConnection* c = m_connection.data();
    if (!c || c->m_serial != m_serial)
        return;
    // In head or closing there is no answer of this responder to break off.
    if (c->m_state != HttpConnection::State::handling && c->m_state != HttpConnection::State::streaming)
        return;
    c->m_keepAlive = false;
    c->m_socket->abort();
    c->shutdown();
}

void HttpResponder::respond(int status, const QByteArray& text)
{
    HttpConnection* c = current();
    if (!c)
        return;
    // The head, the text and finishResponse all run in this call, so a second respond finds the
    // state no longer handling and does nothing.
    c->writeHead(status, {{"Content-Type", "text/plain; charset=utf-8"},
                          {"Content-Length", QByteArray::number(text.size())}});
    c->m_socket->write(text);
    c->finishResponse();
}

void HttpResponder::respondFile(std::unique_ptr<QFile> file, qint64 length, int status, const HttpHeaders& headers)
{
    HttpConnection* c = current();
    if (!c)
        return;
    // Only the caller's headers go out, so the caller must add Content-Length; `length` below 0
    // becomes 0, which pump finishes at once.
    c->writeHead(status, headers);
    c->m_file = std::move(file);
    c->m_fileRemaining = std::max<qint64>(0, length);
    // Streaming is set before pump so bytesWritten keeps refilling the socket.
    c->m_state = HttpConnection::State::streaming;
    c->armTimer(c->m_shared->limits.sendStallTimeoutMs);
    c->pump();
}

// --- DeviceHttpServer ---

DeviceHttpServer::DeviceHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_server(new QTcpServer(this))
    , m_shared(std::make_shared<Shared>())
{
    // Applies the descriptor cap to the default limits too.
    setLimits(Limits{});
    connect(m_server, &QTcpServer::newConnection, this, &DeviceHttpServer::accept);
}

DeviceHttpServer::~DeviceHttpServer() = default;

void DeviceHttpServer::accept()
{
    // Drains every pending socket; refused ones are closed and deleted right away and are never
    // counted.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        const QHostAddress peer = plainAddress(socket->peerAddress());
        const QByteArray key = peer.toString().toLatin1();
        const Limits& limits = m_shared->limits;
        // QHash::value gives 0 for a peer with no connections yet.
        const bool allowed = (!m_peerFilter || m_peerFilter(peer)) && m_shared->open < limits.maxConnections
            && m_shared->perPeer.value(key) < limits.maxConnectionsPerPeer;
        if (!allowed) {
            socket->abort();
            delete socket;
            continue;
        }
        // Not kept here: the connection owns the socket and deletes itself in shutdown.
        new HttpConnection(socket, m_handler, m_shared, key);
    }
}

bool DeviceHttpServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

QString DeviceHttpServer::errorString() const
{
    return m_server->errorString();
}

quint16 DeviceHttpServer::serverPort() const
{
    return m_server->serverPort();
}

void DeviceHttpServer::close()
{
    // Only stops listening; live connections go on, since they hold the shared record.
    m_server->close();
}

void DeviceHttpServer::setLimits(const Limits& limits)
{
    m_shared->limits = limits;
    // Past the process's file limit accepting fails for everyone, also within the cap.
    m_shared->limits.maxConnections =
        std::max(1, std::min(limits.maxConnections, descriptorLimit() - kReservedDescriptors));
}

DeviceHttpServer::Limits DeviceHttpServer::limits() const
{
    return m_shared->limits;
}

void DeviceHttpServer::setPeerFilter(PeerFilter filter)
{
    m_peerFilter = std::move(filter);
}

int DeviceHttpServer::openConnections() const
{
    return m_shared->open;
}

qint64 DeviceHttpServer::bufferedBytes() const
{
    return m_shared->buffered;
}

// --- HttpConnection ---

HttpConnection::HttpConnection(QTcpSocket* socket, DeviceHttpServer::Handler handler,
                               std::shared_ptr<DeviceHttpServer::Shared> shared, QByteArray peerKey)
    : m_socket(socket)
    , m_handler(std::move(handler))
    , m_shared(std::move(shared))
    , m_peerKey(std::move(peerKey))
    , m_timer(new QTimer(this))
{
    // Both counts are undone in the destructor.
    ++m_shared->open;
    ++m_shared->perPeer[m_peerKey];
    // Connections outlive a closed server: answers being given may finish.
    m_socket->setParent(this);
    // Caps what Qt reads from the kernel ahead of us; the rest stays in the kernel.
    m_socket->setReadBufferSize(kSocketReadBuffer);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HttpConnection::timedOut);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
    // Each chunk the peer takes restarts the stall timer and tops up the queue.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_state == State::streaming) {
            armTimer(m_shared->limits.sendStallTimeoutMs);
            pump();
        }
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::shutdown);
    // An error on a still-connected socket leaves the connection open; only a lost connection ends
    // it.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            shutdown();
    });
    armTimer(m_shared->limits.idleTimeoutMs);
    // Queued, to pick up bytes that may already be waiting, for which no later readyRead need
    // come.
    QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection()
{
    --m_shared->open;
    // Entries reaching zero are removed, so the hash holds only peers with open connections.
    if (--m_shared->perPeer[m_peerKey] <= 0)
        m_shared->perPeer.remove(m_peerKey);
    // Gives this connection's share of the shared buffer count back.
    m_shared->buffered -= m_held;
}

bool HttpConnection::holdBytes(qint64 bytes)
{
    // Zero or negative amounts release and always succeed. Example: with a maximum of 8 MiB and
    // 7.99 MiB held in all, a 16 KiB chunk is refused and the request gets a 503.
    if (bytes > 0 && m_shared->buffered + bytes > m_shared->limits.maxBufferedBytes)
        return false;
    m_shared->buffered += bytes;
    m_held += bytes;
    return true;
}

void HttpConnection::armTimer(int ms)
{
    m_timer->start(ms);
}

void HttpConnection::timedOut()
{
    switch (m_state) {
    case State::head:
        // Idle means no byte of a next request has come yet; a partly received head falls through
        // to 408.
        if (!m_headStarted && m_buffer.isEmpty()) {
            // Idle between requests: nothing is owed to the peer.
            m_socket->abort();
            return shutdown();
        }
        [[fallthrough]];
    case State::body:
        return fail(408, "Request timeout");
    case State::streaming:
        // The peer stopped taking its answer.
        m_socket->abort();
        return shutdown();
    case State::handling:
    // Handling has no timer, so the handler's time is not limited here; closing has its own linger
    // timer.
    case State::closing:
        return;
    }
}

void HttpConnection::readMore()
{
    if (m_state == State::closing) {
        m_socket->readAll(); // lingering: drop what the refused request still sends
        return;
    }
    // While a request is answered the next one waits in the kernel.
    while (m_state == State::head || m_state == State::body) {
        // At most 16 KiB per read, each chunk counted against the shared limit before it is kept.
        const QByteArray chunk = m_socket->read(kSocketReadBuffer);
        if (!chunk.isEmpty()) {
            if (!holdBytes(chunk.size()))
                return fail(503, "Server busy");
            m_buffer += chunk;
            if (m_state == State::body)
                armTimer(m_shared->limits.bodyStallTimeoutMs);
        }
        if (m_state == State::head) {
            if (!m_headStarted && !m_buffer.isEmpty()) {
                // However slowly it trickles in, a head must be complete within its time.
                m_headStarted = true;
                armTimer(m_shared->limits.headTimeoutMs);
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                // Checked while waiting and again below, since a terminator can arrive in the
                // chunk that pushes the head past the limit.
                if (m_buffer.size() > DeviceHttpServer::kMaxHeadBytes)
                    return fail(431, "Request header too large");
                return;
            }
            if (end > DeviceHttpServer::kMaxHeadBytes)
                return fail(431, "Request header too large");
            const QByteArray head = m_buffer.left(end);
            // The +4 drops the blank line; what follows is the body or a pipelined request.
            m_buffer.remove(0, end + 4);
            // A refused head moves to handling through fail, which ends this loop.
            parseHead(head);
            if (m_state == State::body)
                armTimer(m_shared->limits.bodyStallTimeoutMs);
            continue;
        }
        if (m_buffer.size() < m_bodyLength) {
            // Reads on while the socket still holds bytes; otherwise waits for readyRead.
            if (m_socket->bytesAvailable() > 0)
                continue;
            return;
        }
        // Bytes past the body belong to a pipelined request and stay in m_buffer.
        if (m_buffer.size() == m_bodyLength) {
            m_request.body = std::exchange(m_buffer, QByteArray());
        } else {
            m_request.body = m_buffer.left(m_bodyLength);
            m_buffer.remove(0, m_bodyLength);
        }
        // Dispatch moves to handling and so ends the loop; finishResponse queues the next read.
        dispatch();
    }
}

// Works on the head without its final blank line. A non-zero refusal marks a refused head;
// otherwise the request, keep-alive, body length and expect-continue are filled in.
RequestHead parseRequestHead(const QByteArray& head)
{
    RequestHead parsed;
    auto refuse = [&parsed](int status, const QByteArray& text) {
        parsed.refusal = status;
        parsed.refusalText = text;
        return parsed;
    };
    HttpRequest& request = parsed.request;
    // Bare LF line ends are accepted as well as CRLF.
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);

    // Example: "GET /a?b=1 HTTP/1.1" gives method GET and path "/a"; the query is dropped.
    const QList<QByteArray> start = lines.first().split(' ');
    if (start.size() != 3 || !isToken(start[0]) || start[1].isEmpty() || !start[2].startsWith("HTTP/1."))
        return refuse(400, "Bad request");
    const bool http10 = start[2] == "HTTP/1.0";
    if (!http10 && start[2] != "HTTP/1.1")
        return refuse(400, "Bad request");
    request.method = start[0];
    QByteArray target = start[1];
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    const qsizetype query = target.indexOf('?');
    request.path = query < 0 ? target : target.left(query);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, with an empty name, or with a space in its name (e.g. "Host :
        // x") is refused.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return refuse(400, "Bad request");
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.0 closes unless keep-alive is asked for; HTTP/1.1 stays open unless close is asked
    // for.
    parsed.keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");

    // Chunked or other encoded bodies are not read; any Transfer-Encoding is refused.
    if (!request.header("Transfer-Encoding").isEmpty())
        return refuse(411, "Length required");
    QByteArray length;
    for (const auto& [key, value] : request.headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        // Repeats must match byte for byte: "10" twice passes, while "10" and "010" give a 400.
        if (!length.isNull() && value != length)
            return refuse(400, "Bad request");
        length = value;
    }
    if (!length.isNull()) {
        bool ok = false;
        const qint64 n = length.toLongLong(&ok);
        // toLongLong accepts a leading sign, so signs are refused explicitly.
        if (!ok || n < 0 || length.startsWith('+') || length.startsWith('-'))
            return refuse(400, "Bad request");
        if (n > DeviceHttpServer::kMaxBodyBytes)
            return refuse(413, "Request body too large");
        parsed.bodyLength = n;
    }
    parsed.expectsContinue =
        parsed.bodyLength > 0 && request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    return parsed;
}

void HttpConnection::parseHead(const QByteArray& head)
{
    RequestHead parsed = parseRequestHead(head);
    m_keepAlive = parsed.keepAlive;
    if (parsed.refusal)
        return fail(parsed.refusal, parsed.refusalText);
    m_request = std::move(parsed.request);
    m_bodyLength = parsed.bodyLength;
    if (parsed.expectsContinue)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_state = State::body;
}

void HttpConnection::dispatch()
{
    // The handler's time is not limited; the timer starts again when the answer finishes or
    // streams.
    m_timer->stop();
    m_state = State::handling;
    // A new serial per request, so responders from earlier requests stop matching.
    const quint64 serial = ++m_serial;
    try {
        m_handler(m_request, HttpResponder(this, serial));
    } catch (...) {
        // Gives a 500 only if the handler had not answered yet; otherwise current() is null and
        // this does nothing.
        HttpResponder(this, serial).respond(500, "Internal server error");
    }
}

void HttpConnection::fail(int status, const QByteArray& text)
{
    m_timer->stop();
    m_state = State::handling;
    // A refused request always closes, since the rest of its stream cannot be trusted to be
    // framed.
    m_keepAlive = false;
    HttpResponder(this, ++m_serial).respond(status, text);
}

void HttpConnection::writeHead(int status, const HttpHeaders& headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += headerSafe(name) + ": " + headerSafe(value) + "\r\n";
    // Tells the peer that the connection ends after this answer.
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
}

void HttpConnection::finishResponse()
{
    m_file.reset();
    m_request = {};
    m_buffer.squeeze();
    // Sets the count to the leftover bytes, e.g. 40 KiB held and 1 KiB left gives holdBytes(-39
    // KiB).
    holdBytes(m_buffer.size() - m_held); // what is left: a pipelined request, if any
    if (m_keepAlive) {
        m_state = State::head;
        m_headStarted = false;
        armTimer(m_shared->limits.idleTimeoutMs);
        // Queued so a pipelined request is parsed after this call returns, not inside the
        // handler's respond.
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
        return;
    }
    m_timer->stop();
    m_state = State::closing;
    m_buffer.clear();
    // Releases everything still held, since nothing more is kept while closing.
    holdBytes(-m_held);
    // Half-close once the answer is out, and keep reading a while: closing with unread
    // bytes would reset the connection and lose the answer on the way.
    auto halfClose = [this] {
        // Waits until the queued answer is fully written; the bytesWritten connection above runs
        // it again.
        if (m_socket->bytesToWrite() > 0)
            return;
        if (m_socket->socketDescriptor() >= 0)
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    };
    connect(m_socket, &QTcpSocket::bytesWritten, this, halfClose);
    halfClose();
    readMore();
    // Ends the linger after 2 s whatever happens; abort comes first so that shutdown's linger
    // check lets it through.
    QTimer::singleShot(kLingerMs, this, [this] { m_socket->abort(); shutdown(); });
}

void HttpConnection::pump()
{
    while (m_state == State::streaming && m_socket->bytesToWrite() < kWriteWindow) {
        // Every byte sent: the answer is complete.
        if (m_fileRemaining == 0)
            return finishResponse();
        const QByteArray chunk = m_file->read(std::min(kFileChunk, m_fileRemaining));
        if (chunk.isEmpty()) {
            // The file shrank or became unreadable: the peer sees a short body.
            m_keepAlive = false;
            m_socket->abort();
            return shutdown();
        }
        m_fileRemaining -= chunk.size();
        m_socket->write(chunk);
    }
}

void HttpConnection::shutdown()
{
    // Disconnect or a socket error during the linger, or the linger timer, ends it.
    if (m_state == State::closing && m_socket->state() == QAbstractSocket::ConnectedState)
        return; // lingering until the peer closes or the time is up
    m_state = State::closing;
    m_timer->stop();
    m_file.reset();
    // Pending responders no longer match the serial while the connection awaits deletion.
    m_serial = 0;
    // No further socket signal reaches this connection; the socket is its child and goes with it.
    disconnect(m_socket, nullptr, this, nullptr);
    // Deleted once control is back in the event loop; the destructor then undoes the shared
    // counts.
    deleteLater();
}
