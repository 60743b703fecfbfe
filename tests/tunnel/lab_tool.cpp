// Small network probes the tunnel lab runs inside its namespaces:
//   lab_tool get URL               prints the HTTP status, then the body; exit 1 when no answer
//   lab_tool listen ADDRESS PORT   TCP: prints "listening", greets each client, runs until killed
//   lab_tool connect ADDRESS PORT  prints the server's greeting; exit 1 when it cannot connect
// Every wait ends after a few seconds so a broken tunnel fails fast.

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kWaitMs = 8000;

int fail(const QString& message)
{
    std::fprintf(stderr, "lab_tool: %s\n", qPrintable(message));
    return 1;
}

int get(const QString& url)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kWaitMs);
    QNetworkReply* reply = nam.get(request);
    QObject::connect(reply, &QNetworkReply::finished, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return fail("GET " + url + ": " + reply->errorString());
    std::printf("%d\n%s\n", status, reply->readAll().constData());
    return 0;
}

int listen(const QString& address, quint16 port)
{
    QTcpServer server;
    if (!server.listen(QHostAddress(address), port))
        return fail(QString("listen on [%1]:%2: %3").arg(address).arg(port).arg(server.errorString()));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            client->write(QString("tandrel-lab %1 greets %2\n").arg(address, client->peerAddress().toString()).toUtf8());
            client->disconnectFromHost();
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    std::printf("listening\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int connectTo(const QString& address, quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(address), port);
    if (!socket.waitForConnected(kWaitMs))
        return fail(QString("connect to [%1]:%2: %3").arg(address).arg(port).arg(socket.errorString()));
    while (!socket.canReadLine() && socket.waitForReadyRead(kWaitMs)) {
    }
    if (!socket.canReadLine())
        return fail("no greeting");
    std::printf("%s", socket.readLine().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "get")
        return get(args[1]);
    if (args.size() == 3 && (args[0] == "listen" || args[0] == "connect")) {
        bool ok = false;
        const quint16 port = quint16(args[2].toUShort(&ok));
        if (ok)
            return args[0] == "listen" ? listen(args[1], port) : connectTo(args[1], port);
    }
    return fail("usage: lab_tool get URL | listen ADDRESS PORT | connect ADDRESS PORT");
}
