/*
 * Sends one HTTP/1.1 POST over a plain TCP socket and hands the answer to callbacks as it arrives,
 * without holding the body. run() wires the socket signals, connects, and suspends until done is
 * emitted by finish or fail, each guarded by m_done so only the first counts; a stored failure is
 * rethrown there. Incoming bytes flow from readMore into consume, a stage machine that moves from
 * the head (capped near 64 KiB) to either a body bounded by Content-Length or by connection close,
 * or chunked framing with capped lines. Body bytes reach the data sink through deliver.
 * pauseReading and resumeReading let the sink hold back reading, and an idle timer fails the
 * request after idleTimeoutMs without activity.
 */
#include "core/api/http_stream_client.h"

#include "core/api/byte_range.h"
#include "core/common/error.h"

#include <QCoroSignal>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

// Size of the fallback read buffer, and also the cap on any single read.
constexpr qint64 kBlock = 256 * 1024;
constexpr int kReadsPerWake = 4; // then other sockets and timers get their turn
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxLine = 4 * 1024; // a chunk-size or trailer line

} // namespace

HttpStreamPost::HttpStreamPost(QUrl url, QByteArray contentType, QByteArray body, int idleTimeoutMs,
                               const QList<QByteArray>& extraHeaders)
    : m_url(std::move(url))
    , m_idleTimeoutMs(idleTimeoutMs)
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    // "Connection: close" makes the server end the connection after its answer, which is what lets
    // a body without a length end at close. Each extra header is written as given, followed by
    // CRLF.
    m_request = "POST " + target + " HTTP/1.1\r\nHost: " + m_url.authority(QUrl::FullyEncoded).toLatin1()
        + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n";
    for (const QByteArray& header : extraHeaders)
        m_request += header + "\r\n";
    m_request += "\r\n" + body;
    m_idle.setSingleShot(true);
}

QCoro::Task<> HttpStreamPost::run(HeadSink onHead, DataSink onData)
{
    // Only plain http with a host is accepted, so an https address throws before anything
    // connects.
    if (m_url.scheme() != "http" || m_url.host().isEmpty())
        throw TandrelError(QString("Unsupported address: %1").arg(m_url.toString()));
    m_onHead = std::move(onHead);
    m_onData = std::move(onData);
    m_block.resize(kBlock);

    // Any sign of life from the peer counts; the timer itself is restarted only when it fires.
    const auto activity = [this] { m_lastActivity.start(); };
    connect(&m_idle, &QTimer::timeout, this, &HttpStreamPost::idleTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, [this, activity] {
        activity();
        // The whole request is written in one go as soon as the connection is up.
        m_socket.write(m_request);
    });
    connect(&m_socket, &QTcpSocket::bytesWritten, this, activity);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_paused)
            return; // left unread: Qt stops notifying an unbuffered socket until it is read
        m_lastActivity.start();
        readMore();
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, &HttpStreamPost::closed);
    // A remote close is routed to closed(), which may be the normal end of a close-delimited body.
    // Any other socket error fails the request.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            closed();
        else
            fail(m_socket.errorString());
    });

    m_lastActivity.start();
    m_idle.start(m_idleTimeoutMs);
    // Port 80 applies when the URL names none. Unbuffered mode makes each read go straight from
    // the system into the chosen buffer.
    m_socket.connectToHost(m_url.host(), quint16(m_url.port(80)), QIODevice::ReadWrite | QIODevice::Unbuffered);
    // The done flag is checked first because fail may already have run before this point, and its
    // signal would then never be seen by the await.
    if (!m_done)
        co_await qCoro(this, &HttpStreamPost::done);
    m_idle.stop();
    if (m_failure)
        std::rethrow_exception(m_failure);
}

// The timer is not restarted on every activity. When it fires, it measures the time since the last
// activity and re-arms for the remainder. For example, with a 30000 ms timeout and the last
// activity 20000 ms ago, it re-arms for 10000 ms. While reading is paused it re-arms for the full
// timeout, so a paused download never times out.
void HttpStreamPost::idleTimeout()
{
    if (m_done)
        return;
    const qint64 left = m_idleTimeoutMs - m_lastActivity.elapsed();
    if (m_paused || left > 0)
        m_idle.start(m_paused ? m_idleTimeoutMs : int(left));
    else
        fail(QString("No answer for %1 s").arg(m_idleTimeoutMs / 1000));
}

// Only the flag is set; the readyRead handler and the readMore loop both check it.
void HttpStreamPost::pauseReading()
{
    m_paused = true;
}

void HttpStreamPost::resumeReading()
{
    if (!m_paused || m_done)
        return;
    m_paused = false;
    m_lastActivity.start(); // the silence counts from now
    // Unread bytes got no second notification: read them now (from the event loop, not
    // from inside a sink).
    QMetaObject::invokeMethod(this, &HttpStreamPost::readMore, Qt::QueuedConnection);
}

// At most kReadsPerWake reads run per call, and each loop round stops early once the request is
// done or paused.
void HttpStreamPost::readMore()
{
    // Unbuffered: each read goes from the system straight into the block (or the sink's
    // space), with no copy held per socket; Qt notifies again while data is left.
    for (int round = 0; round < kReadsPerWake && !m_done && !m_paused; ++round) {
        // The sink may offer its own space through m_readSpace so bytes land in place; otherwise
        // the shared block is used. In both cases the read is capped at kBlock.
        auto [into, room] = m_readSpace ? m_readSpace() : std::pair<char*, qint64>{nullptr, 0};
        if (!into || room <= 0)
            std::tie(into, room) = std::pair<char*, qint64>{m_block.data(), m_block.size()};
        const qint64 n = m_socket.read(into, std::min(room, kBlock));
        // Zero means no data is available right now; Qt will notify again when more arrives.
        if (n == 0)
            return;
        if (n < 0) {
            if (m_socket.error() == QAbstractSocket::RemoteHostClosedError)
                closed();
            else
                fail(m_socket.errorString());
            return;
        }
        consume(into, n);
    }
}

// A close counts as success only for a body that runs until close. For a Content-Length body it
// fails and reports how many bytes arrived out of how many were expected.
void HttpStreamPost::closed()
{
    if (m_done)
        return;
    if (m_stage == Stage::Body && m_untilClose)
        finish();
    else if (m_stage == Stage::Body)
        fail(QString("Incomplete download: %1 of %2 bytes").arg(m_received).arg(m_head.contentLength));
    else
        fail(QStringLiteral("Connection closed before the answer was complete"));
}

// Each stage returns how many bytes it used, and the pointer moves past them. When a stage changes
// in the middle of a buffer, the rest of the buffer is parsed under the new stage. The loop stops
// as soon as finish or fail marks the request done.
void HttpStreamPost::consume(const char* data, qint64 size)
{
    while (size > 0 && !m_done) {
        qint64 used = 0;
        bool complete = false;
        switch (m_stage) {
        case Stage::Head:
            used = consumeHead(data, size);
            break;
        case Stage::Body: {
            // Delivery never goes past Content-Length. For example, with length 100, 90 received
            // and 30 bytes arriving, 10 are delivered and the answer finishes.
            used = m_untilClose ? size : std::min(size, m_head.contentLength - m_received);
            deliver(data, used);
            if (!m_untilClose && m_received == m_head.contentLength)
                finish();
            break;
        }
        case Stage::ChunkSize:
            used = consumeLine(data, size, m_line, complete);
            if (complete)
                parseChunkSize(std::exchange(m_line, {}));
            break;
        case Stage::ChunkData:
            used = std::min(size, m_chunkLeft);
            m_chunkLeft -= used;
            deliver(data, used);
            if (m_chunkLeft == 0)
                m_stage = Stage::ChunkDataEnd;
            break;
        case Stage::ChunkDataEnd:
            used = consumeLine(data, size, m_line, complete);
            if (complete) {
                // The line after the chunk data must be empty, holding only the line end. fail
                // marks the request done, so the loop stops even though the stage moves on.
                if (!std::exchange(m_line, {}).isEmpty())
                    fail(QStringLiteral("Malformed chunked answer"));
                m_stage = Stage::ChunkSize;
            }
            break;
        case Stage::Trailers:
            used = consumeLine(data, size, m_line, complete);
            // Trailer lines are skipped until the empty line that ends the answer.
            if (complete && std::exchange(m_line, {}).isEmpty())
                finish();
            break;
        case Stage::Finished:
            return;
        }
        data += used;
        size -= used;
    }
}

// Appends at most enough bytes to reach kMaxHead + 4. The search restarts 3 bytes before the old
// end so that a "\r\n\r\n" split across reads is still found. Only the bytes up to and including
// the terminator are counted as used. For example, with 10 bytes held, 20 arriving and the
// terminator at 12, used is 20 - (30 - 16) = 6, and the other 14 bytes are left for the body
// stage.
qint64 HttpStreamPost::consumeHead(const char* data, qint64 size)
{
    const qsizetype searchFrom = std::max<qsizetype>(0, m_line.size() - 3);
    const qsizetype taken = std::min<qint64>(size, kMaxHead + 4 - m_line.size());
    m_line.append(data, taken);
    const qsizetype end = m_line.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        // A head that passes kMaxHead without a terminator fails the request.
        if (m_line.size() > kMaxHead)
            fail(QStringLiteral("Answer head too large"));
        return taken;
    }
    const qint64 used = taken - (m_line.size() - (end + 4));
    m_line.truncate(end);
    parseHead();
    return used;
}

// Gathers one CRLF-ended line into `line` (without the line end).
qint64 HttpStreamPost::consumeLine(const char* data, qint64 size, QByteArray& line, bool& complete)
{
    // A line ends at LF, and a CR just before it is dropped, so a bare LF is also accepted. A line
    // may build up over several calls, and one longer than kMaxLine fails.
    const char* newline = static_cast<const char*>(memchr(data, '\n', size_t(size)));
    const qint64 used = newline ? newline - data + 1 : size;
    line.append(data, newline ? used - 1 : used);
    complete = newline != nullptr;
    if (complete && line.endsWith('\r'))
        line.chop(1);
    if (line.size() > kMaxLine)
        fail(QStringLiteral("Malformed chunked answer"));
    return used;
}

void HttpStreamPost::parseHead()
{
    // The head is split on LF only, and every value used below is trimmed, which removes the CRs.
    const QByteArray head = std::exchange(m_line, {});
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    qint64 status = 0;
    // The status line must start with an "HTTP/1." version and carry a three-digit status that
    // parseHttpCount accepts.
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1.") || statusLine[1].size() != 3
        || !parseHttpCount(statusLine[1], status)) {
        fail(QStringLiteral("Malformed answer"));
        return;
    }
    // For an interim 1xx answer, the head buffer is already cleared and the stage stays Head, so
    // the next head is read as the real answer. 101 fails, because a protocol switch is not
    // followed.
    if (status >= 100 && status < 200) {
        if (status == 101)
            fail(QStringLiteral("Malformed answer"));
        return; // an interim answer: the real one follows
    }

    HttpAnswerHead answer;
    answer.status = int(status);
    bool chunked = false;
    bool otherCoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            qint64 length = 0;
            // Repeated Content-Length headers are accepted only when they agree.
            if (!parseHttpCount(value, length) || (answer.contentLength >= 0 && answer.contentLength != length)) {
                fail(QStringLiteral("Malformed answer: Content-Length"));
                return;
            }
            answer.contentLength = length;
        } else if (name == "content-range") {
            answer.contentRange = value;
        } else if (name == "transfer-encoding") {
            // Only the last listed coding counts. If it is chunked, chunk parsing follows; any
            // other coding means the body runs until close. Either way Content-Length is ignored.
            const QByteArray last = value.split(',').last().trimmed().toLower();
            chunked = last == "chunked";
            otherCoding = !chunked;
        }
    }
    if (chunked || otherCoding)
        answer.contentLength = -1; // the coding decides where the body ends
    m_head = answer;
    // Anything the head sink throws fails the request and stops parsing.
    try {
        m_onHead(m_head);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // 204, 304 and a zero length finish at once with no body. Otherwise a negative length, from an
    // absent Content-Length or a non-chunked coding, makes the body run until the connection
    // closes.
    if (status == 204 || status == 304 || m_head.contentLength == 0) {
        m_stage = Stage::Body;
        finish();
    } else if (chunked) {
        m_stage = Stage::ChunkSize;
    } else {
        m_stage = Stage::Body;
        m_untilClose = m_head.contentLength < 0;
    }
}

void HttpStreamPost::parseChunkSize(const QByteArray& line)
{
    // A chunk extension after ';' is ignored. At most 15 hex digits are allowed, so the size
    // always fits in qint64, and a size of 0 moves on to the trailers.
    const qsizetype extension = line.indexOf(';');
    const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
    bool ok = !digits.isEmpty() && digits.size() <= 15;
    const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
    if (!ok || size < 0) {
        fail(QStringLiteral("Malformed chunked answer"));
        return;
    }
    m_chunkLeft = size;
    m_stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
}

// m_received counts delivered bytes. It decides where a Content-Length body ends and feeds the
// incomplete-download message.
void HttpStreamPost::deliver(const char* data, qint64 size)
{
    if (size <= 0)
        return;
    m_received += size;
    try {
        m_onData(data, size);
    } catch (...) {
        fail(std::current_exception());
    }
}

// The first failure wins. The socket is aborted at once, and done is emitted once to wake run().
void HttpStreamPost::fail(std::exception_ptr failure)
{
    if (m_done)
        return;
    m_done = true;
    m_failure = std::move(failure);
    m_socket.abort();
    Q_EMIT done();
}

void HttpStreamPost::fail(const QString& message)
{
    fail(std::make_exception_ptr(TandrelError(message)));
}

void HttpStreamPost::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_stage = Stage::Finished;
    m_socket.abort(); // the answer is complete; the connection was asked to close anyway
    Q_EMIT done();
}
