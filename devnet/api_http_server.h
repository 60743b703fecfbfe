#pragma once

#include "devnet/devnet_service.h"

#include <QAbstractHttpServer>
#include <functional>

namespace Devnet {

// One HTTP listener whose every request goes to one function.
class ApiHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Receives the method, the URL path (percent-decoded), the body and whether the peer
    // is on this machine.
    using Handler = std::function<HttpAnswer(const QByteArray& method, const QString& path, const QByteArray& body,
                                             bool fromLoopback)>;

    ApiHttpServer(QString name, Handler handler, bool logRequests, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QString m_name;
    Handler m_handler;
    bool m_logRequests;
};

// The in-network API lives under "/api/": "" for the base itself, the endpoint path for
// "/api/<path>", none for anything outside it.
std::optional<QString> networkApiPath(const QString& urlPath);

} // namespace Devnet
