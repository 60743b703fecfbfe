// The device endpoint against raw and real HTTP clients, and the download client against it.

#include "core/api/tandrel_notification_listener.h"
#include "core/common/build_settings.h"
#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_ui.h"
#include "core/events/tandrel_event_processor.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/transfers/download_file.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/closed_port.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using JsonUtil::str;

namespace {

// Tests the device HTTP endpoint by sending it exact bytes over raw TCP sockets, and tests the
// download client by pointing it at small servers that send exact scripted answers. readAnswer and
// exchange parse answers framed by Content-Length into a RawAnswer; RawServer, SequenceServer and
// CuttingProxy supply canned, sequenced or cut answers and record what each request asked for.
// Before every test, init starts the listener's server on a free port, registers devB with the
// sender's public key and offers one 100000-byte random file as "file-1"; cleanup stops the
// servers and clears that offer. Tests that call setLimits or setPeerFilter act on the server init
// just started.
struct RawAnswer {
    int status = 0; // 0: no answer
    // Each line of the head after the status line, in arrival order and trimmed of its trailing
    // \r; the Content-Length line is kept too.
    QList<QByteArray> headerLines;
    // Exactly Content-Length bytes, or whatever had arrived when the socket closed or the wait ran
    // out.
    QByteArray body;
};

// Reads one answer of the endpoint (Content-Length framed) from a socket.
RawAnswer readAnswer(QTcpSocket& socket, QByteArray& pending, int timeoutMs = 5000)
{
    RawAnswer answer;
    // Stays -1 until the blank line ending the head is found; after that the head is not parsed
    // again on later polls.
    qsizetype headEnd = -1;
    // Stays -1 when no Content-Length header is present. The completion test is then true at once,
    // and mid(…, -1) takes all the bytes that have arrived.
    qint64 length = -1;
    waitUntil([&] {
        // pending belongs to the caller, so bytes of a later pipelined answer that arrived in the
        // same read stay there for the next call.
        pending += socket.readAll();
        if (headEnd < 0) {
            headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return socket.state() != QAbstractSocket::ConnectedState;
            // Splitting on \n leaves a \r on each line; trimmed() and the parsing below remove it.
            const QList<QByteArray> lines = pending.left(headEnd).split('\n');
            // The status is the second space-separated field: "HTTP/1.1 404 Not Found" gives 404.
            // A missing field converts to 0.
            answer.status = lines.first().split(' ').value(1).toInt();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                answer.headerLines.append(lines[i].trimmed());
                // Header names are matched case-insensitively. "content-length:" is 15 characters,
                // which is why mid(15) starts at the value.
                if (lines[i].toLower().startsWith("content-length:"))
                    length = lines[i].mid(15).trimmed().toLongLong();
            }
        }
        // Done when the whole body is buffered or the peer has closed. Example: headEnd 40 and
        // length 4 need at least 48 bytes in pending.
        return pending.size() - headEnd - 4 >= length || socket.state() != QAbstractSocket::ConnectedState;
    }, timeoutMs);
    // Without a complete head nothing is consumed and the status stays 0.
    if (headEnd >= 0) {
        answer.body = pending.mid(headEnd + 4, length);
        // Removes only this answer's head and body, so a following answer stays at the front of
        // pending.
        pending.remove(0, headEnd + 4 + answer.body.size());
    }
    return answer;
}

// One request on a fresh connection.
RawAnswer exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    // Connects only over the IPv6 loopback.
    socket.connectToHost(QHostAddress::LocalHostIPv6, port);
    // An unreachable port yields status 0; startAndStop uses this to tell that the server is gone.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    // A fresh buffer, so only the first answer on this connection is read.
    QByteArray pending;
    return readAnswer(socket, pending);
}

// Builds a minimal HTTP/1.1 POST whose Content-Length is the byte count of body. A 6-byte body
// gives "Content-Length: 6"; the Host value is arbitrary.
QByteArray post(const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// JSON serialized as UTF-8 bytes, ready to use as a request body.
QByteArray dumpBytes(const OJson& j)
{
    return QByteArray::fromStdString(JsonUtil::dumpUtf8(j));
}

// SHA-256 of the whole file, read through the QIODevice; a file that cannot be opened gives an
// empty array.
QByteArray sha256File(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// Writes size random bytes in 64 KiB blocks and cuts the last block to what is left. Example:
// 100000 bytes is one block of 65536 followed by 34464 bytes.
void writeRandomFile(const QString& path, qint64 size)
{
    QFile f(path);
    // On failure QVERIFY records the failure and returns from this function.
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        // fillRange fills block.size()/4 words, which covers all 65536 bytes, so the uninitialized
        // contents are never written out.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
}

// Answers every connection with `answer` as it stands, then closes: for answers the endpoint
// never gives (no length, a short body).
class RawServer : public QTcpServer {
public:
    // On every readyRead, whatever request bytes arrived are discarded; the server then writes the
    // fixed answer and starts closing, without waiting for a complete request.
    explicit RawServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    s->write(m_answer);
                    s->disconnectFromHost();
                });
                // Each accepted socket deletes itself once disconnected.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // The host is IPv4 loopback because the tests listen on QHostAddress::LocalHost; the path only
    // appears in the client's request line.
    QString url() const { return QString("http://127.0.0.1:%1/get-file").arg(serverPort()); }

private:
    // The exact bytes sent back, including any head.
    QByteArray m_answer;
};

// Answers the n-th connection with the n-th answer as it stands, then closes; remembers the
// Range each request asked for ("" for none).
class SequenceServer : public QTcpServer {
public:
    // Connections are matched to answers by arrival order: connection n gets m_answers[n].
    explicit SequenceServer(QList<QByteArray> answers)
        : m_answers(std::move(answers))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                // ranges.size() counts the connections accepted so far. value() returns an empty
                // answer past the end of the list, so any extra connection is closed without a
                // byte written.
                const QByteArray answer = m_answers.value(int(ranges.size()));
                // One entry per connection, added before its request arrives; it stays empty when
                // no Range header is sent.
                ranges.append(QString());
                const qsizetype index = ranges.size() - 1;
                // Shared so that every invocation of the copied lambda adds to the same buffer
                // while the head arrives in pieces.
                auto request = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, answer, index, request] {
                    *request += s->readAll();
                    // Answers only once the whole head is in, so a Range header split across reads
                    // is still recorded.
                    if (!request->contains("\r\n\r\n"))
                        return;
                    for (const QByteArray& line : request->left(request->indexOf("\r\n\r\n")).split('\n'))
                        if (line.toLower().startsWith("range:"))
                            ranges[index] = QString::fromLatin1(line.mid(6).trimmed());
                    s->write(answer);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QString("http://127.0.0.1:%1/get-file").arg(serverPort()); }
    // Public so that tests can compare the ranges asked for with the expected list.
    QStringList ranges;

private:
    // One answer per connection, in order.
    QList<QByteArray> m_answers;
};

// Stands between a downloader and the endpoint: the first answer is cut (the connection
// closed) after `cutAfter` bytes of its body; later connections pass untouched. Remembers the
// Range each request asked for and the body bytes each answer carried.
class CuttingProxy : public QTcpServer {
public:
    // upstream is the endpoint's port on the IPv6 loopback. cutAfter is the number of body bytes
    // of the first answer that get through.
    CuttingProxy(quint16 upstream, qint64 cutAfter)
        : m_upstream(upstream)
        , m_cutAfter(cutAfter)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* down = nextPendingConnection())
                relay(down);
        });
    }
    QString url() const { return QString("http://127.0.0.1:%1/get-file").arg(serverPort()); }
    QStringList ranges;
    // Body bytes forwarded per connection, counted after the answer head. A cut connection records
    // exactly cutAfter.
    QList<qint64> bodyBytes;

private:
    // Relays one downloader connection to a new upstream connection and records its Range and its
    // body byte count.
    void relay(QTcpSocket* down)
    {
        // The connection's position in arrival order; only position 0 is cut.
        const qsizetype index = ranges.size();
        ranges.append(QString());
        bodyBytes.append(0);
        // up is a child of down, so it is deleted together with down.
        auto* up = new QTcpSocket(down);
        auto request = std::make_shared<QByteArray>();
        // Answer bytes are held back until the head is complete, so the head is forwarded whole
        // and never counted as body.
        auto answerHead = std::make_shared<QByteArray>();
        auto headDone = std::make_shared<bool>(false);
        // Only the first connection is cut; resumed requests pass untouched.
        const bool cut = index == 0;
        up->connectToHost(QHostAddress::LocalHostIPv6, m_upstream);
        // With up as the context object, forwarding stops once up is gone. Request bytes are
        // forwarded unchanged, and the Range is read once the head is complete.
        connect(down, &QTcpSocket::readyRead, up, [=, this] {
            const QByteArray bytes = down->readAll();
            if (!request->contains("\r\n\r\n")) {
                *request += bytes;
                if (request->contains("\r\n\r\n"))
                    for (const QByteArray& line : request->left(request->indexOf("\r\n\r\n")).split('\n'))
                        if (line.toLower().startsWith("range:"))
                            ranges[index] = QString::fromLatin1(line.mid(6).trimmed());
            }
            up->write(bytes);
        });
        // Forwards answer bytes and counts those after the head as body, so the counts line up
        // with the Content-Range of a resumed answer.
        connect(up, &QTcpSocket::readyRead, down, [=, this] {
            QByteArray bytes = up->readAll();
            if (!*headDone) {
                *answerHead += bytes;
                const qsizetype end = answerHead->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                *headDone = true;
                // The head is sent on its own; the bytes after it in the same read are body.
                down->write(answerHead->left(end + 4));
                bytes = answerHead->mid(end + 4);
            }
            // Example: cutAfter 1000, 900 already sent and a read of 300 bytes. The proxy sends
            // 100, records 1000, aborts upstream and closes the downloader's side.
            if (cut && bodyBytes[index] + bytes.size() >= m_cutAfter) {
                down->write(bytes.left(m_cutAfter - bodyBytes[index]));
                bodyBytes[index] = m_cutAfter;
                // abort drops anything unsent at once, so no byte past the cut reaches the
                // downloader.
                up->abort();
                down->disconnectFromHost();
                return;
            }
            bodyBytes[index] += bytes.size();
            down->write(bytes);
        });
        // When the endpoint closes, the downloader's side is closed too, ending a connection that
        // was not cut.
        connect(up, &QTcpSocket::disconnected, down, [down] { down->disconnectFromHost(); });
        connect(down, &QTcpSocket::disconnected, down, &QObject::deleteLater);
    }

    quint16 m_upstream;
    qint64 m_cutAfter;
};

// Counts the notification events that reached their handler (which asks for the focus first).
class FocusedWindow : public EventUiTarget {
public:
    // mutable because the focus query is const. Each call adds one, so the count equals the number
    // of events that reached their handler.
    mutable int asked = 0;
    // Counts the call, then reports the window as focused so that handling goes on.
    bool isMainWindowFocused() const override { return ++asked, true; }
    bool openOnboardingScreen() override { return false; }
    void showCircularSnackBar(const QString&) override {}
};

} // namespace

// One test object for the whole run; init and cleanup give each test a fresh store, a running
// server and one offered file.
class TestEndpoint : public QObject {
    Q_OBJECT

private:
    RsaKeyPair m_device;   // this device
    RsaKeyPair m_sender;   // devB, known in the device list
    RsaKeyPair m_stranger; // nobody's
    // Recreated in init and destroyed in cleanup, so each test gets its own root folder and store.
    std::unique_ptr<TestEnv> m_env;
    FocusedWindow m_window;
    // The port the server got in init, also written to TANDREL_DEVICE_PORT so that a restart binds
    // the same port.
    quint16 m_port = 0;
    // The offered file. The tests rely on the listener holding this same object: changing path
    // here changes what is served, and the status the server sets can be read here.
    std::shared_ptr<DirectFileTransferModel> m_served;

    // Every test works on the same listener instance.
    TandrelNotificationListener& listener() { return TandrelNotificationListener::instance(); }

    // A /get-file body from `from`, signed by `signer`, sealed for this device.
    QByteArray fileRequest(const QString& fileID, const RsaKeyPair& signer, const QString& from = "devB") const
    {
        // The opened part carries only the file ID.
        OJson opened;
        opened["fileID"] = str(fileID);
        // Signed with signer's private key and sealed for this device's public key. Signing with
        // m_stranger makes the check against devB's stored key fail.
        const EncryptedObject sealed =
            Utils::sealTandrelObject(JsonUtil::dump(opened), signer.privateKey, m_device.publicKey);
        OJson body;
        body["fromDeviceID"] = str(from);
        body["toDeviceID"] = "devA";
        // The payload is the base64 text of the sealed object's JSON.
        body["payload"] = str(Utils::base64EncodeString(JsonUtil::dump(sealed.toJson())));
        return dumpBytes(body);
    }

    // A notification event map from devB, sealed for this device.
    QByteArray eventMap(const RsaKeyPair& signer) const
    {
        TandrelEvent event;
        event.eventID = "event-1";
        event.fromDeviceID = "devB";
        event.toDeviceID = "devA";
        event.type = "notification";
        // The content handed to the notification handler once the event is opened.
        event.payload = OJson::parse(R"({"title":"T","message":"M"})");
        const EncryptedObject sealed =
            Utils::sealTandrelObject(JsonUtil::dump(event.toJson()), signer.privateKey, m_device.publicKey);
        // The outer map repeats the IDs in plain text; only payload is sealed.
        OJson map;
        map["eventID"] = "event-1";
        map["fromDeviceID"] = "devB";
        map["toDeviceID"] = "devA";
        map["payload"] = str(Utils::base64EncodeString(JsonUtil::dump(sealed.toJson())));
        return dumpBytes(map);
    }

    // A connection from `from` to the endpoint, connected.
    std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress& from)
    {
        auto socket = std::make_unique<QTcpSocket>();
        // A null address leaves the source to the system. Otherwise the socket binds to that
        // address on any port, so the server sees it as the peer; a failed bind returns nullptr.
        if (!from.isNull() && !socket->bind(from, 0))
            return nullptr;
        const QHostAddress to = from.protocol() == QAbstractSocket::IPv4Protocol ? QHostAddress(QHostAddress::LocalHost)
                                                                                 : QHostAddress(QHostAddress::LocalHostIPv6);
        socket->connectToHost(to, m_port);
        // nullptr if the connection is not established within 5 s.
        return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
    }

    // The server ended the connection (and, where it answered first, what it said).
    static bool closedByServer(QTcpSocket& socket, QByteArray* said = nullptr, int timeoutMs = 5000)
    {
        // Collects everything readable while waiting, so an answer written before the close is
        // kept.
        const bool closed = waitUntil([&] {
            if (said)
                *said += socket.readAll();
            // UnconnectedState is reached once the peer has closed the connection and the socket
            // has shut down.
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
        // A final read catches bytes that arrived together with the close.
        if (said)
            *said += socket.readAll();
        return closed;
    }

    // The server holds `count` connections: what a refused or a closed one is judged against.
    bool serverHolds(int count)
    {
        // Waits until a server exists and reports exactly count open connections. A close seen on
        // the client side can take a moment to show in the server's count.
        return waitUntil([&] { return listener().server && listener().server->openConnections() == count; });
    }

private slots:
    void initTestCase()
    {
        // The endpoint's port can be chosen only in development builds, and every test depends on
        // that.
        if (!BuildSettings::developmentBuild)
            skipWholeTest("the device port can be moved only in development builds");
        // The key pairs are made once and shared by every test.
        m_device = Utils::createRSAKeyPair();
        m_sender = Utils::createRSAKeyPair();
        m_stranger = Utils::createRSAKeyPair();
    }

    void init()
    {
        m_env = std::make_unique<TestEnv>();
        m_env->openStore();
        // This device's keys, with which sealed requests and events are opened.
        storeDeviceRsaKeys(m_device);
        // devB at ::1 carries m_sender's public key, so objects signed by m_sender verify as
        // coming from devB.
        Device b = Device::fromJson(OJson::parse(R"({"deviceID":"devB","ipv6":"::1"})"));
        b.rsaPubKey = Utils::rsaPublicKeyToPem(m_sender.publicKey);
        AppState::deviceList = DeviceList{{b}, 0, "success"};

        // Reset before each test so that the counts compared in answers start at 0.
        m_window.asked = 0;
        TandrelEventProcessor::setUiTarget(&m_window);
        // Any free port, read back; clients and restarts then use it.
        qputenv("TANDREL_DEVICE_PORT", "0");
        // runTask runs the start to completion before the server is read back.
        runTask(listener().startServer());
        QVERIFY(listener().server);
        m_port = listener().server->serverPort();
        QVERIFY(m_port != 0);
        // Pins the port that was assigned, so restarts in startAndStop bind the same one.
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(m_port));

        const QString path = m_env->root() + "/served.bin";
        // The file offered as file-1 holds 100000 random bytes; fileSize below states the same
        // number.
        writeRandomFile(path, 100'000);
        m_served = std::make_shared<DirectFileTransferModel>();
        m_served->fileID = "file-1";
        m_served->fileName = "report.pdf";
        m_served->fileSize = 100'000;
        m_served->path = path;
        UserDirectFileTransferModel transfer;
        transfer.files = {m_served};
        // Offers the file under file-1, which is what fileRequest asks for by default.
        QVERIFY(listener().addFilesForFileTransfer({transfer}));
    }

    void cleanup()
    {
        // Stops the server first, then clears the offer, so no connection can be served with a
        // half-cleared map.
        QVERIFY(runTask(listener().stopServers()));
        listener().clearFilesForFileTransfer();
        // Detached before the next init sets it again.
        TandrelEventProcessor::setUiTarget(nullptr);
        m_served.reset();
        m_env.reset();
        // So that no port pinned by this test is read by a later start.
        qunsetenv("TANDREL_DEVICE_PORT");
    }

    void answers_data()
    {
        // Raw request bytes, sent on a fresh connection.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("processed"); // events that reached their handler

        // A well-formed event whose payload does not open for this device, as the row that uses it
        // shows.
        const QByteArray event = R"({"eventID":"e1","fromDeviceID":"devB","toDeviceID":"devA","payload":"bm90IHNlYWxlZA=="})";
        // /ping answers whatever the method.
        QTest::newRow("ping, any method") << QByteArray("DELETE /ping HTTP/1.1\r\n\r\n") << 200 << QByteArray("pong") << 0;
        QTest::newRow("ping with a query") << QByteArray("GET /ping?x=1 HTTP/1.1\r\n\r\n") << 200 << QByteArray("pong") << 0;
        // The path differs from /event/add, so it is unknown.
        QTest::newRow("unknown path") << post("/events/add", event) << 404 << QByteArray("page not found") << 0;
        // The only row with a handled event: the handler asks for focus once.
        QTest::newRow("event: opened and handled") << post("/event/add", eventMap(m_sender)) << 200
                                                   << QByteArray("success") << 1;
        // The answer comes before the payload is opened, so a payload that cannot be opened or
        // verified still gets 200 but is not handled.
        QTest::newRow("event: undecryptable payload still accepted")
            << post("/event/add", event) << 200 << QByteArray("success") << 0;
        QTest::newRow("event: wrong signer still accepted") << post("/event/add", eventMap(m_stranger)) << 200
                                                            << QByteArray("success") << 0;
        // Only a JSON object is accepted; an array is refused even though it is valid JSON.
        QTest::newRow("event: array body") << post("/event/add", "[" + event + "]") << 500
                                           << QByteArray("Error while getting json data") << 0;
        // The bytes \xff\xfe are not valid UTF-8, so parsing fails.
        QTest::newRow("event: invalid UTF-8") << post("/event/add", "{\"eventID\":\"\xff\xfe\"}") << 500
                                              << QByteArray("Error while getting json data") << 0;
        QTest::newRow("event: empty body") << post("/event/add", "") << 500
                                           << QByteArray("Error while getting json data") << 0;
        QTest::newRow("event: truncated JSON") << post("/event/add", event.left(20)) << 500
                                               << QByteArray("Error while getting json data") << 0;
        // The cap is exact: a body of 1 MiB is read, one byte more is refused unread.
        const QByteArray pad(DeviceHttpServer::kMaxBodyBytes - 8, 'a'); // with {"p":""}
        QTest::newRow("event: body of exactly 1 MiB")
            << post("/event/add", "{\"p\":\"" + pad + "\"}") << 200 << QByteArray("success") << 0;
        QTest::newRow("event: body over 1 MiB") << post("/event/add", "{\"p\":\"" + pad + "x\"}") << 413
                                                << QByteArray("Request body too large") << 0;
        // Refused from the announced length alone; no body follows the head.
        QTest::newRow("huge announced body") << QByteArray("POST /event/add HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")
                                             << 413 << QByteArray("Request body too large") << 0;
        // A chunked body has no Content-Length, so it is refused with 411.
        QTest::newRow("chunked body") << QByteArray("POST /event/add HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n")
                                      << 411 << QByteArray("Length required") << 0;
        // A request line that cannot be parsed.
        QTest::newRow("garbage request line") << QByteArray("\x01\x02 garbage\r\n\r\n") << 400 << QByteArray("Bad request") << 0;
        // "1x" is not a number, so the length is refused before any body is read.
        QTest::newRow("bad content length") << QByteArray("POST /event/add HTTP/1.1\r\nContent-Length: 1x\r\n\r\n")
                                            << 400 << QByteArray("Bad request") << 0;
        // One header line of more than 20000 bytes pushes the head past 16 KiB.
        QTest::newRow("head over 16 KiB") << QByteArray("GET /ping HTTP/1.1\r\nX: " + QByteArray(20000, 'h') + "\r\n\r\n")
                                          << 431 << QByteArray("Request header too large") << 0;

        QTest::newRow("file: array body") << post("/get-file", "[]") << 500 << QByteArray("Error while getting json data") << 0;
        // The sender is needed to find a key, so a missing fromDeviceID is refused with 400 before
        // any decryption.
        QTest::newRow("file: no fromDeviceID")
            << post("/get-file", R"({"toDeviceID":"devA","payload":"x"})") << 400 << QByteArray("Bad request") << 0;
        QTest::newRow("file: no payload") << post("/get-file", R"({"fromDeviceID":"devB"})") << 400
                                          << QByteArray("Bad request") << 0;
        // devX is not in the device list, so there is no key to check against: 400.
        QTest::newRow("file: sender key unknown") << post("/get-file", fileRequest("file-1", m_stranger, "devX")) << 400
                                                  << QByteArray("Bad request") << 0;
        // "%%%" is not base64, so opening fails with 500.
        QTest::newRow("file: payload not base64") << post("/get-file", R"({"fromDeviceID":"devB","payload":"%%%"})")
                                                  << 500 << QByteArray("Error while getting file") << 0;
        QTest::newRow("file: signed by another key") << post("/get-file", fileRequest("file-1", m_stranger)) << 500
                                                     << QByteArray("Error while getting file") << 0;
        QByteArray tampered = fileRequest("file-1", m_sender);
        // Points 40 characters into the payload's base64 text.
        const qsizetype at = tampered.indexOf("\"payload\":\"") + 40;
        // Swaps 'A' and 'B' (anything else becomes 'A'). The text is still base64, but the sealed
        // bytes change, so opening or verification fails.
        tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
        QTest::newRow("file: tampered payload") << post("/get-file", tampered) << 500
                                                << QByteArray("Error while getting file") << 0;
        // file-2 was never offered: 404.
        QTest::newRow("file: unknown file") << post("/get-file", fileRequest("file-2", m_sender)) << 404
                                            << QByteArray("File not found") << 0;
    }

    void answers()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        QFETCH(int, processed);
        // Only log lines written after this point count as this row's.
        const qsizetype logBefore = loggedText().size();
        const RawAnswer answer = exchange(m_port, request);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, text);
        // Every answer, error or success, is plain UTF-8 text.
        QVERIFY(answer.headerLines.contains("Content-Type: text/plain; charset=utf-8"));
        // Handling goes on after the answer: an accepted event with a payload ends at its
        // handler or in a log line of the processor (one without is dropped before the answer).
        if (request.startsWith("POST /event/add") && status == 200 && request.contains("\"payload\""))
            QVERIFY(waitUntil([&] { return m_window.asked > 0 || loggedText().mid(logBefore).contains("processEvent"); }));
        // An exact count: every row except the handled event expects 0.
        QCOMPARE(m_window.asked, processed);
        // The endpoint survived whatever it was sent.
        QCOMPARE(exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n").body, QByteArray("pong"));
    }

    void servesFileWithItsHeaders()
    {
        const RawAnswer answer = exchange(m_port, post("/get-file", fileRequest("file-1", m_sender)));
        QCOMPARE(answer.status, 200);
        // The exact header lines in order and with their case as sent, for example
        // "Content-length: 100000" for the 100000-byte file.
        QCOMPARE(answer.headerLines,
                 (QList<QByteArray>{"Content-Type: application/octet-stream", "Content-Transfer-Encoding: Binary",
                                    "Content-disposition: attachment; filename=report.pdf", "Content-length: 100000"}));
        // Compares hashes rather than 100000 bytes of content.
        QCOMPARE(QCryptographicHash::hash(answer.body, QCryptographicHash::Sha256), sha256File(m_served->path));
        // Serving the file marks the offered transfer as in progress.
        QCOMPARE(m_served->status, FileTransferStatus::inProgress);
    }

    // What the sender stopped serving, or lost from disk, is not served.
    void fileGoneAfterOffer_data()
    {
        QTest::addColumn<bool>("clearMap");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        // Clearing the map makes the ID unknown: 404.
        QTest::newRow("map cleared") << true << 404 << QByteArray("File not found");
        // Deleting the file keeps the ID offered but reading fails: 500.
        QTest::newRow("file deleted") << false << 500 << QByteArray("Error while getting file");
    }

    void fileGoneAfterOffer()
    {
        QFETCH(bool, clearMap);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        if (clearMap)
            listener().clearFilesForFileTransfer();
        else
            QVERIFY(QFile::remove(m_served->path));
        const RawAnswer answer = exchange(m_port, post("/get-file", fileRequest("file-1", m_sender)));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, text);
        // A failed request leaves the transfer's status as pending.
        QCOMPARE(m_served->status, FileTransferStatus::pending);
    }

    // Requests on one kept-alive connection are answered in order, also when sent at once.
    void keepAlivePipelining()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHostIPv6, m_port);
        QVERIFY(socket.waitForConnected(5000));
        // Three requests in a single write: a ping, a file request and an unknown path.
        socket.write("GET /ping HTTP/1.1\r\n\r\n" + post("/get-file", fileRequest("file-1", m_sender)) +
                     "GET /nothing HTTP/1.1\r\n\r\n");
        QByteArray pending;
        // Each call removes its own answer from pending, so the three answers are read back in
        // order.
        QCOMPARE(readAnswer(socket, pending).body, QByteArray("pong"));
        QCOMPARE(readAnswer(socket, pending).body.size(), 100'000);
        QCOMPARE(readAnswer(socket, pending).body, QByteArray("page not found"));
        // None of the answers closed the kept-alive connection.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    // Peers that stop half-way, in a request or while a file is sent to them, hold only their
    // own connection.
    void stalledPeersDoNotBlockOthers()
    {
        // Time limits are another test's: a loaded machine must not time the stalled peers out
        // while the large file goes through.
        DeviceHttpServer::Limits limits;
        // Head and body timeouts of 300 s, far longer than the test runs.
        limits.headTimeoutMs = limits.bodyStallTimeoutMs = 300'000;
        listener().server->setLimits(limits);
        QTcpSocket midHead, midBody, notReading;
        for (QTcpSocket* s : {&midHead, &midBody, &notReading}) {
            s->connectToHost(QHostAddress::LocalHostIPv6, m_port);
            QVERIFY(s->waitForConnected(5000));
        }
        // Stops inside a header name, so the head is never complete.
        midHead.write("POST /event/add HTTP/1.1\r\nContent-Le");
        // Announces 100 body bytes but sends only 11 ({"eventID":).
        midBody.write("POST /event/add HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"eventID\":");
        // A file much larger than any socket buffer, requested and never read.
        const QString big = m_env->root() + "/big.bin";
        // 64 MiB, far more than the socket buffers hold, so the server's writes back up.
        writeRandomFile(big, 64 << 20);
        m_served->path = big;
        // A 1-byte read buffer keeps this client from draining the connection while it is never
        // read.
        notReading.setReadBufferSize(1);
        notReading.write(post("/get-file", fileRequest("file-1", m_sender)));
        // Waits until the server has begun serving the file to the client that does not read.
        QVERIFY(waitUntil([&] { return m_served->status == FileTransferStatus::inProgress; }));
        // Set back to pending before the same file is fetched again below.
        m_served->status = FileTransferStatus::pending;

        const RawAnswer ping = exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n");
        QCOMPARE(ping.body, QByteArray("pong"));
        const QString target = m_env->root() + "/fetched.bin";
        // The download client fetches the same 64 MiB file while the three stalled connections are
        // still open.
        runTask(FileTransferUtils::getDownloadFile(OJson::parse(fileRequest("file-1", m_sender).toStdString()),
                                                   [](double) {}, target,
                                                   QString("http://[::1]:%1/get-file").arg(m_port)));
        QCOMPARE(sha256File(target), sha256File(big));
        // Neither stalled event request reached the handler.
        QCOMPARE(m_window.asked, 0);

        // The stalled body, completed, is still handled.
        midBody.write(QByteArray(89, ' '));
        QByteArray pending;
        QCOMPARE(readAnswer(midBody, pending).body, QByteArray("Error while getting json data"));
    }

    void startAndStop()
    {
        // The current server, compared after a second start.
        DeviceHttpServer* bound = listener().server.get();
        runTask(listener().startServer());
        QCOMPARE(listener().server.get(), bound); // a second start changes nothing
        QVERIFY(runTask(listener().stopServers()));
        // After a stop the listener reports that it is not running.
        QVERIFY(!listener().isRunning);
        // Status 0 means that no connection was made: the port is closed.
        QCOMPARE(exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n").status, 0);
        // Restarts on the same port, which stays pinned in the environment variable.
        runTask(listener().startServer());
        QCOMPARE(exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n").body, QByteArray("pong"));

        // A port held by another program: logged, no server, but direct sends may go out.
        QVERIFY(runTask(listener().stopServers()));
        QTcpServer holder;
        // Another socket now holds the port on every IPv6 address.
        QVERIFY(holder.listen(QHostAddress::AnyIPv6, m_port));
        runTask(listener().startServer());
        // The listener counts as running even though no server could be bound.
        QVERIFY(listener().isRunning);
        QVERIFY(!listener().server);
        // Read afresh each time: the line may reach the file after the first look.
        QVERIFY(waitUntil([&] {
            QFile log(m_env->dataFolder() + "/logs.txt");
            // The failed bind is recorded in logs.txt in the data folder.
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("Error while starting server on address ::");
        }));
    }

    void downloadsToDiskWithProgress()
    {
        const QString big = m_env->root() + "/big.bin";
        // 8 MiB plus 123 bytes, so the size is not a whole number of any power-of-two block.
        writeRandomFile(big, (8 << 20) + 123);
        m_served->path = big;
        const QString target = m_env->root() + "/fetched.bin";
        QVERIFY(QFile(target).open(QIODevice::WriteOnly)); // replaced
        QList<double> reported;
        // Records every fraction the download reports.
        runTask(FileTransferUtils::getDownloadFile(OJson::parse(fileRequest("file-1", m_sender).toStdString()),
                                                   [&](double f) { reported.append(f); }, target,
                                                   QString("http://[::1]:%1/get-file").arg(m_port)));
        QCOMPARE(sha256File(target), sha256File(big));
        // The final report is exactly 1.0.
        QCOMPARE(reported.last(), 1.0);
        // Each report except the last is checked against the one before it: it must rise by more
        // than 0.01 and stay at or below 1.0.
        for (qsizetype i = 1; i + 1 < reported.size(); ++i)
            QVERIFY2(reported[i] > reported[i - 1] + 0.01 && reported[i] <= 1.0, qPrintable(QString::number(reported[i])));
        // At least one progress report plus the final one.
        QVERIFY(reported.size() >= 2);
        // Rises of more than 0.01 up to 1.0 allow at most about 100 steps; with the first and the
        // final report that is 102.
        QVERIFY(reported.size() <= 102);
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the endpoint itself
        QTest::addColumn<bool>("throwingProgress");
        QTest::addColumn<QString>("error");     // start of the raised message; empty: no failure
        QTest::addColumn<QList<double>>("reported");
        QTest::addColumn<QByteArray>("written"); // the target afterwards
        // The target's content before each row, kept when the download fails before writing.
        const QByteArray before = "before";
        // A 404 fails with its status code and leaves the target untouched.
        QTest::newRow("not served") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\nFile not found")
                                    << false << "Status Code 404" << QList<double>{} << before;
        // With no length, the body is read until the close, and only the final 1.0 is reported.
        QTest::newRow("no length: only the final fraction")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789") << false << QString()
            << QList<double>{1.0} << QByteArray("0123456789");
        // 10 of 1000 bytes arrive: one report of 0.01, and the 10 bytes stay in the target.
        QTest::newRow("short body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789")
                                    << false << "Incomplete download: 10 of 1000 bytes" << QList<double>{0.01}
                                    << QByteArray("0123456789");
        // The chunk extension ";x=y" and the trailer "X-Sum" are dropped; the 4 and 6 bytes of
        // data make the 10-byte file.
        QTest::newRow("chunked, with an extension and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n0123\r\n6\r\n456789\r\n0\r\n"
                          "X-Sum: 1\r\n\r\n")
            << false << QString() << QList<double>{1.0} << QByteArray("0123456789");
        // The 100 Continue is passed over for the final answer; this row expects 1.0 to be
        // reported twice.
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789")
            << false << QString() << QList<double>{1.0, 1.0} << QByteArray("0123456789");
        // The connection closes after one chunk and no final empty chunk; the 4 bytes received
        // remain in the target.
        QTest::newRow("chunked, cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n") << false
            << "Connection closed before the answer was complete" << QList<double>{} << QByteArray("0123");
        // "zz" is not a hex size, and the target ends up empty.
        QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                        << false << "Malformed chunked answer" << QList<double>{} << QByteArray();
        // Not an HTTP status line, so the target stays untouched.
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false << "Malformed answer"
                                  << QList<double>{} << before;
        // Two different Content-Length values are refused before any byte is written.
        QTest::newRow("conflicting lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789") << false
            << "Malformed answer: Content-Length" << QList<double>{} << before;
        // Closed before the head ended, so the target stays untouched.
        QTest::newRow("closed inside the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << false
                                                << "Connection closed before the answer was complete"
                                                << QList<double>{} << before;
        // The callback throws after reporting 1.0. The callback's error is the one raised, and the
        // target ends up empty.
        QTest::newRow("progress callback fails") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789")
                                                 << true << "stop" << QList<double>{1.0} << QByteArray();
        // More than any disk holds: refused before a byte is written, the old file left as it was.
        QTest::newRow("longer than the free space")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 900000000000000000\r\n\r\n0123456789") << false
            << "Not enough free disk space" << QList<double>{} << before;
    }

    void downloadFailures()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, throwingProgress);
        QFETCH(QString, error);
        QFETCH(QList<double>, reported);
        QFETCH(QByteArray, written);
        // The scripted answer goes to every connection made to this server.
        RawServer server(answer);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString target = m_env->root() + "/fetched.bin";
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("before");
        }
        QList<double> got;
        QString raised;
        bool failed = false;
        try {
            // An empty JSON request: RawServer discards whatever it is sent.
            runTask(FileTransferUtils::getDownloadFile(OJson::object(), [&](double f) {
                got.append(f);
                if (throwingProgress)
                    throw TandrelError("stop");
            }, target, server.url()));
        } catch (const std::exception& e) {
            failed = true;
            raised = QString::fromUtf8(e.what());
        }
        // A null error marks the rows that must succeed; every other row must throw.
        QCOMPARE(failed, !error.isNull());
        // startsWith a null string is always true, so rows that succeed pass with raised still
        // empty.
        QVERIFY2(raised.startsWith(error), qPrintable(raised));
        // Compares the whole sequence of reports, including repeated ones.
        QCOMPARE(got, reported);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), written);
    }

    // Bodies of many reads are read into the writer's blocks: the framing between the pieces
    // (chunk sizes, the head's end in the first read) must not reach the file, and block
    // boundaries must not lose or repeat a byte.
    void largeAnswerFramings_data()
    {
        QTest::addColumn<QString>("framing");
        // The value 0 is unused by the non-chunked framings.
        QTest::addColumn<int>("chunk"); // chunked: the size of each chunk
        QTest::newRow("Content-Length") << "length" << 0;
        // Chunks of 100003 bytes: the 6303801-byte body gives 63 full chunks and a last one of
        // 3612 bytes.
        QTest::newRow("chunked, odd sizes") << "chunked" << 100'003;
        // Chunks of 4093 bytes: 1540 full chunks and a last one of 581 bytes.
        QTest::newRow("chunked, small chunks") << "chunked" << 4'093;
        // No length: the body ends when the server closes.
        QTest::newRow("up to the close") << "close" << 0;
    }

    void largeAnswerFramings()
    {
        QFETCH(QString, framing);
        QFETCH(int, chunk);
        // (6 << 20) + 12345 = 6303801 bytes, larger than one read.
        QByteArray body((6 << 20) + 12'345, Qt::Uninitialized);
        // The fixed seed 7 gives the same body on every run.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(body.data()), body.size() / 4);
        QByteArray answer = "HTTP/1.1 200 OK\r\n";
        if (framing == "length") {
            answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        } else if (framing == "close") {
            answer += "Connection: close\r\n\r\n" + body;
        } else {
            answer += "Transfer-Encoding: chunked\r\n\r\n";
            for (qsizetype at = 0; at < body.size(); at += chunk) {
                const QByteArray piece = body.mid(at, chunk);
                // Each chunk's size in lowercase hex; for example 100003 is written "186a3".
                answer += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            // The empty last chunk, followed by an empty trailer.
            answer += "0\r\n\r\n";
        }
        RawServer server(answer);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString target = m_env->root() + "/framed.bin";
        double last = 0;
        runTask(FileTransferUtils::getDownloadFile(OJson::object(), [&](double f) { last = f; }, target, server.url()));
        QCOMPARE(last, 1.0);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray got = f.readAll();
        // The sizes are checked first so that a mismatch fails with a readable message before the
        // full comparison.
        QCOMPARE(got.size(), body.size());
        QVERIFY(got == body);
    }

    // Connections that stop moving are closed: an idle one quietly, a head or body that does
    // not arrive in time with 408. A head must be complete in its time even while it trickles.
    void stalledConnectionsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("trickle"); // one more byte every 50 ms, never finishing
        QTest::addColumn<QByteArray>("said");
        // The server closes without answering.
        QTest::newRow("nothing sent") << QByteArray() << false << QByteArray();
        // The ping's answer arrives first, then an idle close with no 408.
        QTest::newRow("idle after an answer") << QByteArray("GET /ping HTTP/1.1\r\n\r\n") << false
                                              << QByteArray("pong");
        // The head stops inside a header name.
        QTest::newRow("head stopped") << QByteArray("POST /event/add HTTP/1.1\r\nContent-Le") << false
                                      << QByteArray("408 Request Timeout");
        // Header bytes keep coming but the blank line never does, so the head's deadline still
        // runs out.
        QTest::newRow("head trickling") << QByteArray("POST /event/add HTTP/1.1\r\nX: ") << true
                                        << QByteArray("408 Request Timeout");
        // Only 3 of the 100 announced body bytes arrive.
        QTest::newRow("body stopped") << QByteArray("POST /event/add HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"e")
                                      << false << QByteArray("408 Request Timeout");
    }
    void stalledConnectionsAreClosed()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, trickle);
        QFETCH(QByteArray, said);
        DeviceHttpServer::Limits limits;
        // All three timeouts are set to 400 ms, well inside the 5 s that closedByServer waits.
        limits.idleTimeoutMs = limits.headTimeoutMs = limits.bodyStallTimeoutMs = 400;
        listener().server->setLimits(limits);
        auto socket = connectFrom(QHostAddress::LocalHostIPv6);
        QVERIFY(socket);
        socket->write(sent);
        QTimer dripper;
        // The timer writes one "x" each time it fires; the socket is the context object, so the
        // writes stop if the socket is gone.
        QObject::connect(&dripper, &QTimer::timeout, socket.get(), [&] { socket->write("x"); });
        if (trickle)
            dripper.start(50);
        QByteArray received;
        QVERIFY(closedByServer(*socket, &received));
        // An empty said is contained in anything, so the silent rows pass on the close alone.
        QVERIFY2(received.contains(said), received.constData());
        // Others are served as before.
        QCOMPARE(exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n").body, QByteArray("pong"));
    }

    // A peer that stops taking a file it asked for is let go.
    void peerThatStopsReadingIsLetGo()
    {
        DeviceHttpServer::Limits limits;
        // Only the send stall timeout is shortened; the other limits keep their defaults.
        limits.sendStallTimeoutMs = 400;
        listener().server->setLimits(limits);
        const QString big = m_env->root() + "/big.bin";
        writeRandomFile(big, 64 << 20);
        m_served->path = big;
        auto socket = connectFrom(QHostAddress::LocalHostIPv6);
        QVERIFY(socket);
        // A 1-byte read buffer stops this client from draining the connection.
        socket->setReadBufferSize(1);
        socket->write(post("/get-file", fileRequest("file-1", m_sender)));
        QVERIFY(waitUntil([&] { return m_served->status == FileTransferStatus::inProgress; }));
        // The server has dropped its connection even though this client's socket still exists.
        QVERIFY(serverHolds(0));
    }

    // Past the caps a connection is closed at once; the peers under them are not touched.
    void connectionCaps()
    {
        DeviceHttpServer::Limits limits;
        // At most 4 connections in all and at most 2 from any one address.
        limits.maxConnections = 4;
        limits.maxConnectionsPerPeer = 2;
        listener().server->setLimits(limits);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 2; ++i) {
            // Both from ::1, which fills that peer's quota.
            held.push_back(connectFrom(QHostAddress::LocalHostIPv6));
            QVERIFY(held.back());
        }
        QVERIFY(serverHolds(2));
        // The TCP connect succeeds; the server then closes the connection at once.
        auto thirdFromOnePeer = connectFrom(QHostAddress::LocalHostIPv6);
        QVERIFY(thirdFromOnePeer);
        QVERIFY(closedByServer(*thirdFromOnePeer));
        // Another address is another peer, IPv4 ones included.
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            // Two IPv4 peers bring the total to 4.
            held.push_back(connectFrom(QHostAddress(QString(address))));
            QVERIFY(held.back());
        }
        QVERIFY(serverHolds(4));
        // A fifth connection from a new address goes past the total cap.
        auto pastTheTotal = connectFrom(QHostAddress("127.0.0.3"));
        QVERIFY(pastTheTotal);
        QVERIFY(closedByServer(*pastTheTotal));
        for (auto& socket : held)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        // A place that frees up is taken again.
        held.front()->abort();
        // The aborted connection frees one place: 3 are held.
        QVERIFY(serverHolds(3));
        // ::1 now holds 1 connection and the total is 3, so both caps allow this one, and it is
        // served.
        auto again = connectFrom(QHostAddress::LocalHostIPv6);
        QVERIFY(again);
        again->write("GET /ping HTTP/1.1\r\n\r\n");
        QByteArray pending;
        QCOMPARE(readAnswer(*again, pending).body, QByteArray("pong"));
    }

    // Who may connect: the current network's devices through the tunnel, and this machine in
    // development builds.
    void peersOfTheNetworkOnly_data()
    {
        QTest::addColumn<QString>("serverAddress"); // empty: no current network
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("accepted");
        // The peer shares the server address's first four groups: accepted.
        QTest::newRow("device of the network") << "fd12:3456:789a:1::1" << "fd12:3456:789a:1::7" << true;
        // The fourth group differs, so the peer is on another network.
        QTest::newRow("other network") << "fd12:3456:789a:1::1" << "fd12:3456:789a:2::7" << false;
        // The peer is not inside the server address's range at all.
        QTest::newRow("outside any tunnel") << "fd12:3456:789a:1::1" << "2001:db8::7" << false;
        QTest::newRow("IPv4 peer") << "fd12:3456:789a:1::1" << "10.0.0.7" << false;
        // With no server address, no tunnel peer is accepted.
        QTest::newRow("no current network") << "" << "fd12:3456:789a:1::7" << false;
        // Loopback peers are accepted only in development builds.
        QTest::newRow("this machine") << "" << "::1" << BuildSettings::developmentBuild;
        QTest::newRow("this machine, IPv4") << "" << "127.0.0.1" << BuildSettings::developmentBuild;
    }
    void peersOfTheNetworkOnly()
    {
        QFETCH(QString, serverAddress);
        QFETCH(QString, peer);
        QFETCH(bool, accepted);
        // An empty string in the data stands for no current network.
        AppState::serverAddress = serverAddress.isEmpty() ? std::nullopt : std::optional<QString>(serverAddress);
        // A static check of the address alone; no connection is made.
        QCOMPARE(TandrelNotificationListener::isPeerAddress(QHostAddress(peer)), accepted);
    }

    // A refused peer is closed at accept, before it can send anything.
    void refusedPeerIsClosedAtAccept()
    {
        // Replaces the filter with one that accepts IPv6 peers only.
        listener().server->setPeerFilter([](const QHostAddress& peer) { return peer.protocol() == QAbstractSocket::IPv6Protocol; });
        // The IPv4 loopback connection is accepted at the TCP level and must then be closed.
        auto refused = connectFrom(QHostAddress::LocalHost);
        QVERIFY(refused);
        QVERIFY(closedByServer(*refused));
        // IPv6 clients are still served.
        QCOMPARE(exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n").body, QByteArray("pong"));
    }

    // What all connections together hold is bounded: past it a request is answered 503 and its
    // connection closed; what a closed connection held is free again.
    void bufferedBytesAreBounded()
    {
        DeviceHttpServer::Limits limits;
        // A total of 150000 bytes across all connections.
        limits.maxBufferedBytes = 150'000;
        listener().server->setLimits(limits);
        // Announces 200000 body bytes, more than any client here sends, so the bodies stay
        // buffered.
        const QByteArray head = "POST /event/add HTTP/1.1\r\nContent-Length: 200000\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> partial;
        for (int i = 0; i < 2; ++i) {
            partial.push_back(connectFrom(QHostAddress::LocalHostIPv6));
            QVERIFY(partial.back());
            // 60000 body bytes each, so the two together hold at least 120000.
            partial.back()->write(head + QByteArray(60'000, 'a'));
        }
        QVERIFY(waitUntil([&] { return listener().server->bufferedBytes() >= 120'000; }));
        auto third = connectFrom(QHostAddress::LocalHostIPv6);
        QVERIFY(third);
        // A third 60000 bytes would push the total past 150000.
        third->write(head + QByteArray(60'000, 'a'));
        QByteArray said;
        QVERIFY(closedByServer(*third, &said));
        QVERIFY2(said.startsWith("HTTP/1.1 503 Service Unavailable"), said.constData());
        // The refused bytes were not kept.
        QVERIFY(listener().server->bufferedBytes() <= limits.maxBufferedBytes);
        for (auto& socket : partial)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(exchange(m_port, "GET /ping HTTP/1.1\r\n\r\n").body, QByteArray("pong"));
        // Closing the two clients frees what they held, and the total drops back to 0.
        partial.clear();
        QVERIFY(waitUntil([&] { return listener().server->bufferedBytes() == 0; }));
    }

    // A Range asks for part of the offered file: one range is served with 206 and exactly
    // those bytes, a start past the end is refused with 416, and anything else gets the whole
    // file, as a peer that does not resume expects.
    void servesRangesOfTheFile_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange"); // empty: none
        QTest::addColumn<qint64>("first");            // of the bytes served
        QTest::addColumn<qint64>("length");
        // From 40000 to the end: 60000 bytes.
        QTest::newRow("the rest") << QByteArray("bytes=40000-") << 206 << QByteArray("bytes 40000-99999/100000")
                                  << qint64(40'000) << qint64(60'000);
        QTest::newRow("a slice") << QByteArray("bytes=0-99") << 206 << QByteArray("bytes 0-99/100000") << qint64(0)
                                 << qint64(100);
        // An end past the file is clamped to the last byte, 99999.
        QTest::newRow("end past the file") << QByteArray("bytes=99999-500000") << 206
                                           << QByteArray("bytes 99999-99999/100000") << qint64(99'999) << qint64(1);
        // A suffix range: the last 10 bytes, 99990 to 99999.
        QTest::newRow("the last bytes") << QByteArray("bytes=-10") << 206 << QByteArray("bytes 99990-99999/100000")
                                        << qint64(99'990) << qint64(10);
        // A start equal to the size is already past the end: 416.
        QTest::newRow("start at the end") << QByteArray("bytes=100000-") << 416 << QByteArray("bytes */100000")
                                          << qint64(0) << qint64(0);
        QTest::newRow("start past the end") << QByteArray("bytes=250000-300000") << 416
                                            << QByteArray("bytes */100000") << qint64(0) << qint64(0);
        // Several ranges are not served as parts; the whole file comes back with 200.
        QTest::newRow("several ranges") << QByteArray("bytes=0-9,20-29") << 200 << QByteArray() << qint64(0)
                                        << qint64(100'000);
        QTest::newRow("other unit") << QByteArray("items=5-") << 200 << QByteArray() << qint64(0) << qint64(100'000);
        QTest::newRow("end before start") << QByteArray("bytes=9-3") << 200 << QByteArray() << qint64(0)
                                          << qint64(100'000);
        QTest::newRow("not a number") << QByteArray("bytes=-x") << 200 << QByteArray() << qint64(0) << qint64(100'000);
        QTest::newRow("negative start") << QByteArray("bytes=--5") << 200 << QByteArray() << qint64(0)
                                        << qint64(100'000);
    }
    void servesRangesOfTheFile()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        QByteArray request = post("/get-file", fileRequest("file-1", m_sender));
        // Inserts the Range header right after the request line.
        request.insert(request.indexOf("\r\n") + 2, "Range: " + range + "\r\n");
        const RawAnswer answer = exchange(m_port, request);
        QCOMPARE(answer.status, status);
        QByteArray said;
        for (const QByteArray& line : answer.headerLines)
            if (line.toLower().startsWith("content-range:"))
                said = line.mid(14).trimmed();
        // Rows answered with 200 expect no Content-Range header.
        QCOMPARE(said, contentRange);
        if (status == 416) {
            QCOMPARE(answer.body, QByteArray("Range Not Satisfiable"));
            return;
        }
        QFile file(m_served->path);
        // For 200 rows, first is 0 and length is 100000, so the whole file is compared.
        QVERIFY(file.open(QIODevice::ReadOnly) && file.seek(first));
        QCOMPARE(answer.body, file.read(length));
    }

    // A download cut at a random point goes on from there: the second request asks for the
    // rest, carries exactly the rest, and the file is whole.
    void resumesFromWhereTheCutWas()
    {
        const QString big = m_env->root() + "/big.bin";
        // 3145745 bytes.
        const qint64 size = (3 << 20) + 17;
        writeRandomFile(big, size);
        m_served->path = big;
        // bounded(size - 1) gives 0 to size - 2, so the cut falls between 1 and size - 1 and both
        // requests carry at least one byte.
        const qint64 cut = 1 + qint64(QRandomGenerator::global()->bounded(quint32(size - 1)));
        CuttingProxy proxy(m_port, cut);
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        const QString target = m_env->root() + "/fetched.bin";
        FileTransferUtils::DownloadControl control;
        QList<int> resumed;
        QList<double> reported;
        // The attempt callback receives the number of each resumed attempt.
        runTask(FileTransferUtils::getDownloadFileResuming(
            OJson::parse(fileRequest("file-1", m_sender).toStdString()), [&](double f) { reported.append(f); }, target,
            proxy.url(), &control, [&](int attempt) { resumed.append(attempt); }, {3, 10}));
        // Names the random cut so that a failure can be reproduced.
        const QString at = QString("cut after %1 of %2 bytes").arg(cut).arg(size);
        QVERIFY2(sha256File(target) == sha256File(big), qPrintable(at));
        QCOMPARE(resumed, QList<int>{1});
        // The first request carries no Range; the second asks for everything from the cut.
        QCOMPARE(proxy.ranges, (QStringList{QString(), QString("bytes=%1-").arg(cut)}));
        // The cut answer carried cut body bytes and the resumed one carried exactly the rest.
        QCOMPARE(proxy.bodyBytes, (QList<qint64>{cut, size - cut}));
        // Both counters add up to the whole file, so no byte was fetched twice.
        QCOMPARE(control.bytesFetched(), size);
        QCOMPARE(control.bytesReceived(), size);
        QCOMPARE(reported.last(), 1.0);
        // Progress never goes back across the resume.
        for (qsizetype i = 1; i < reported.size(); ++i)
            QVERIFY2(reported[i] >= reported[i - 1], qPrintable(at));
    }

    // What the receiver does with each answer to a resumed request: a peer that resumes, one
    // that ignores the range (start over), one whose file became shorter (fail at once,
    // clearly), a wrong range, a file withdrawn meanwhile, and breaks until it gives up.
    void resumeAnswers_data()
    {
        QTest::addColumn<QList<QByteArray>>("answers"); // one per connection
        QTest::addColumn<QByteArray>("written");         // the target afterwards
        QTest::addColumn<QString>("error");              // start of the raised message; empty: none
        QTest::addColumn<QStringList>("ranges");         // asked for, per request
        // Announces 10 bytes, sends 5 and closes, so every row resumes at 5.
        const QByteArray cutHalf = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234";
        QTest::newRow("peer resumes")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n"
                                          "Content-Length: 5\r\n\r\n56789"}
            << QByteArray("0123456789") << QString() << QStringList{"", "bytes=5-"};
        // A 200 to a resumed request replaces the partial file with the new content.
        QTest::newRow("peer ignores the range: starts over")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nABCDEFGHIJ"}
            << QByteArray("ABCDEFGHIJ") << QString() << QStringList{"", "bytes=5-"};
        // The fresh start is cut after "ABC", so the next request asks from 3.
        QTest::newRow("starts over, then resumes the new start")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nABC",
                                 "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-9/10\r\n"
                                 "Content-Length: 7\r\n\r\nDEFGHIJ"}
            << QByteArray("ABCDEFGHIJ") << QString() << QStringList{"", "bytes=5-", "bytes=3-"};
        // The file offered is now 3 bytes, less than the 5 already held: fail and keep the 5.
        QTest::newRow("range past the end")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\n"
                                          "Content-Length: 0\r\n\r\n"}
            << QByteArray("01234") << "Range not satisfiable: the offered file is shorter than the 5 bytes"
            << QStringList{"", "bytes=5-"};
        // Starts at 4 rather than the 5 asked for, so the download fails and the partial file is
        // kept.
        QTest::newRow("another range than asked")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n"
                                          "Content-Length: 6\r\n\r\n456789"}
            << QByteArray("01234") << "Unexpected range in the answer: bytes 4-9/10" << QStringList{"", "bytes=5-"};
        QTest::newRow("withdrawn meanwhile")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\nFile not found"}
            << QByteArray("01234") << "Status Code 404" << QStringList{"", "bytes=5-"};
        // The 206 carries 1 of its 5 bytes, so the next request asks from 6. Later connections get
        // nothing written, and after the third resume the download fails.
        QTest::newRow("broken every time: gives up")
            << QList<QByteArray>{cutHalf, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n"
                                          "Content-Length: 5\r\n\r\n5", "", ""}
            << QByteArray("012345") << "Connection closed before the answer was complete"
            << QStringList{"", "bytes=5-", "bytes=6-", "bytes=6-"};
    }
    void resumeAnswers()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(QByteArray, written);
        QFETCH(QString, error);
        QFETCH(QStringList, ranges);
        // One scripted answer per connection, in order.
        SequenceServer server(answers);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString target = m_env->root() + "/fetched.bin";
        FileTransferUtils::DownloadControl control;
        QList<int> resumed;
        QString raised;
        try {
            runTask(FileTransferUtils::getDownloadFileResuming(OJson::object(), [](double) {}, target, server.url(),
                                                               &control, [&](int a) { resumed.append(a); }, {3, 10}));
        } catch (const std::exception& e) {
            // A row that expects no error fails here.
            raised = QString::fromUtf8(e.what());
            QVERIFY2(!error.isEmpty(), qPrintable(raised));
        }
        QVERIFY2(raised.startsWith(error), qPrintable(raised));
        QCOMPARE(server.ranges, ranges);
        // Every request after the first is a resume.
        QCOMPARE(resumed.size(), ranges.size() - 1);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), written);
    }

    // A stop while a retry waits ends the download at once, without another request.
    void stopDuringTheWaitEndsIt()
    {
        // A single answer that is cut; later connections get nothing written.
        SequenceServer server({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"});
        QVERIFY(server.listen(QHostAddress::LocalHost));
        FileTransferUtils::DownloadControl control;
        // Only log lines written after this point are searched.
        const qsizetype logBefore = loggedText().size();
        QString raised;
        QElapsedTimer took;
        took.start();
        // The task is created without being run to completion, so it can be stopped from here.
        auto task = FileTransferUtils::getDownloadFileResuming(OJson::object(), [](double) {},
                                                               m_env->root() + "/fetched.bin", server.url(), &control,
                                                               [](int) {}, {3, 60'000});
        // The first attempt broke (and logged it): the retry waits now.
        QVERIFY(waitUntil([&] { return loggedText().mid(logBefore).contains("Failed to download file"); }));
        // The message given here is the one the task raises.
        control.abort("Transfer stopped");
        try {
            runTask(std::move(task));
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what());
        }
        QCOMPARE(raised, QString("Transfer stopped"));
        // The stop ended the download within the time allowed.
        QVERIFY(took.elapsed() < 30'000);
        // No request went out after the stop.
        QCOMPARE(server.ranges.size(), 1);
    }

    // No answer at all fails at once, leaving the target alone.
    void downloadWithoutPeer()
    {
        ClosedPort closed;
        const quint16 closedPort = closed.port();
        QVERIFY(closedPort != 0);
        const QString target = m_env->root() + "/untouched.bin";
        // Both schemes must fail fast when nothing answers.
        for (const QString& url : {QString("http://127.0.0.1:%1/get-file").arg(closedPort),
                                   QString("https://127.0.0.1:%1/get-file").arg(closedPort)}) {
            QElapsedTimer timer;
            timer.start();
            // Fails with TandrelError in well under 5 s.
            QVERIFY_THROWS_EXCEPTION(TandrelError, runTask(FileTransferUtils::getDownloadFile(
                                                       OJson::object(), [](double) {}, target, url)));
            QVERIFY(timer.elapsed() < 5000);
            // A failed connection never creates the target.
            QVERIFY(!QFile::exists(target));
        }
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestEndpoint)
#include "test_endpoint.moc"
