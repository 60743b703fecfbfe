/*
 * Runs one HTTP listener that hands every request's method, path, body and loopback flag to a
 * single handler function. It writes the handler's status, body and content type back as the
 * response, and it can log one line per request. networkApiPath separates the in-network API's
 * "/api/" paths from anything else on the same listener.
 */
#include "devnet/api_http_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QtDebug>

namespace Devnet {

namespace {
QByteArray methodText(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    // Methods outside these five reach the handler as "OTHER". The service's routes then answer
    // 405.
    default: return "OTHER";
    }
}
} // namespace

ApiHttpServer::ApiHttpServer(QString name, Handler handler, bool logRequests, QObject* parent)
    : QAbstractHttpServer(parent), m_name(std::move(name)), m_handler(std::move(handler)), m_logRequests(logRequests)
{
}

bool ApiHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QByteArray method = methodText(request.method());
    QString path = request.url().path();
    HttpAnswer answer = m_handler(method, path, request.body(), request.remoteAddress().isLoopback());
    if (m_logRequests) {
        QString line = QString("%1 %2 %3 -> %4").arg(m_name, QString::fromLatin1(method), path).arg(answer.status);
        // The body is logged only for non-200 answers, where it holds the error text.
        if (answer.status != 200)
            line += " " + QString::fromUtf8(answer.body);
        qInfo().noquote() << line;
    }
    auto responder = makeResponder(request, socket);
    responder.write(answer.body, answer.contentType.constData(),
                    static_cast<QHttpServerResponder::StatusCode>(answer.status));
    // Returning true marks every request as handled.
    return true;
}

void ApiHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Every request is handled above; this only satisfies the interface.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

std::optional<QString> networkApiPath(const QString& urlPath)
{
    if (urlPath == "/api" || urlPath == "/api/")
        return QString();
    // "/api/" is five characters, so "/api/device/list" gives "device/list". "/apix" falls through
    // to none.
    if (urlPath.startsWith("/api/"))
        return urlPath.mid(5);
    return std::nullopt;
}

} // namespace Devnet
