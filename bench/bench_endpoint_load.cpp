// The device endpoint under hostile load, in a process of its own: 5,000 connections from 100
// local addresses (127.0.1.1 to 127.0.1.100), each announcing a body of 1 MiB and sending 60 KB
// of it, while another address asks for /ping every 100 ms throughout. Prints the serving
// process's resident memory (VmRSS) before, during (and its peak, VmHWM) and after, how the
// connections ended, and the /ping answers with the slowest one. Target: growth under 64 MiB
// and every /ping answered. It prints the figures; it does not judge them.
//
// Usage: bench_endpoint_load [connections] (default 5000)

#include "core/api/tandrel_notification_listener.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kAddresses = 100;
constexpr qint64 kAnnounced = 1024 * 1024;
constexpr qint64 kSent = 60 * 1000;

// Sockets for thousands of connections: the soft limit up to the hard one.
void raiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

qint64 statusKiB(qint64 pid, const char* field)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

double mib(qint64 kib) { return kib / 1024.0; }

template <typename F>
void runFor(int ms, F&& each)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        each();
    }
}

int serve()
{
    raiseFileLimit();
    qputenv("TANDREL_DEVICE_PORT", "0");
    auto& listener = TandrelNotificationListener::instance();
    QCoro::waitFor(listener.startServer());
    if (!listener.server)
        return 3;
    std::printf("ready %d\n", listener.server->serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Asks for /ping from 127.0.0.1, one request at a time, every 100 ms.
struct Pinger {
    quint16 port;
    int asked = 0, answered = 0, failed = 0;
    qint64 slowestMs = 0;
    std::unique_ptr<QTcpSocket> socket;
    QElapsedTimer since;
    QByteArray got;

    void tick()
    {
        if (socket) {
            got += socket->readAll();
            if (got.contains("pong")) {
                ++answered;
                slowestMs = std::max(slowestMs, since.elapsed());
                socket.reset();
            } else if (since.elapsed() > 2000 || socket->state() == QAbstractSocket::UnconnectedState) {
                ++failed;
                slowestMs = std::max(slowestMs, since.elapsed());
                socket.reset();
            }
            return;
        }
        if (since.isValid() && since.elapsed() < 100)
            return;
        ++asked;
        got.clear();
        since.start();
        socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress("127.0.0.1"), 0);
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->write("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    }
};

int bench(int connections)
{
    raiseFileLimit();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {"serve"});
    if (!server.waitForReadyRead(20000))
        qFatal("the endpoint does not start");
    const QByteArray ready = server.readAll().trimmed();
    if (!ready.startsWith("ready "))
        qFatal("the endpoint does not start: %s", ready.constData());
    const quint16 port = quint16(ready.mid(6).toUInt());
    const qint64 pid = server.processId();

    Pinger pinger{port};
    runFor(1000, [&] { pinger.tick(); });
    const qint64 before = statusKiB(pid, "VmRSS:");

    const QByteArray head = "POST /event/add HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(kAnnounced)
        + "\r\n\r\n";
    const QByteArray partial = head + QByteArray(kSent, 'a');
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    sockets.reserve(size_t(connections));
    QElapsedTimer opening;
    opening.start();
    for (int i = 0; i < connections; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QString("127.0.1.%1").arg(i % kAddresses + 1)), 0);
        QTcpSocket* raw = s.get();
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, &partial] { raw->write(partial); });
        raw->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(s));
        if (i % 100 == 99) // a little at a time, so that the pings get their turn
            runFor(10, [&] { pinger.tick(); });
    }
    // Everything written that the endpoint takes.
    runFor(3000, [&] { pinger.tick(); });
    const qint64 during = statusKiB(pid, "VmRSS:");
    int open = 0, ended = 0, neverConnected = 0;
    for (const auto& s : sockets) {
        if (s->state() == QAbstractSocket::ConnectedState)
            ++open;
        else if (s->error() == QAbstractSocket::ConnectionRefusedError)
            ++neverConnected;
        else
            ++ended;
    }
    const qint64 openingMs = opening.elapsed();

    // Past the endpoint's body time-out: what the stalled bodies held is given back.
    runFor(12000, [&] { pinger.tick(); });
    int openAfterTimeout = 0;
    for (const auto& s : sockets)
        openAfterTimeout += s->state() == QAbstractSocket::ConnectedState;
    sockets.clear();
    runFor(3000, [&] { pinger.tick(); });
    const qint64 after = statusKiB(pid, "VmRSS:");
    const qint64 peak = statusKiB(pid, "VmHWM:");
    server.kill();
    server.waitForFinished();

    std::printf("connections: %d from %d addresses, each announcing %lld bytes and sending %lld (%lld ms to open)\n",
                connections, kAddresses, kAnnounced, kSent, openingMs);
    std::printf("  3 s later: %d held by the endpoint, %d closed by it (refused at accept, 503 or 408), %d never connected\n",
                open, ended, neverConnected);
    std::printf("  after the body time-out: %d still held\n", openAfterTimeout);
    std::printf("endpoint resident memory: before %.1f MiB, during %.1f MiB (growth %.1f MiB), peak %.1f MiB, after %.1f MiB\n",
                mib(before), mib(during), mib(during - before), mib(peak), mib(after));
    std::printf("/ping: %d asked, %d answered, %d failed, slowest %lld ms\n", pinger.asked, pinger.answered,
                pinger.failed, pinger.slowestMs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == "serve")
        return serve();
    bool ok = false;
    const int connections = args.value(0).toInt(&ok);
    return bench(ok && connections > 0 ? connections : 5000);
}
