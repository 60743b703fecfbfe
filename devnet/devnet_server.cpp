/*
 * Starts and stops the development network server. start opens the private key and the state
 * store, builds the service on them, and puts two HTTP listeners in front of it: the public API on
 * one port and the in-network API on another. In hub mode it also runs a Hub that is told of every
 * membership change. stop takes these apart in reverse order of use.
 */
#include "devnet/devnet_server.h"

#include "core/common/error.h"
#include "devnet/api_http_server.h"
#include "devnet/hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace Devnet {

QString defaultKeyFile()
{
    const QString name = "dev-server-private.pem";
    // applicationDirPath needs an application object. Without one, only the source-tree path is
    // tried.
    if (QCoreApplication::instance()) {
        QDir programDir(QCoreApplication::applicationDirPath());
        for (const QString& beside : {programDir.filePath("keys/" + name), programDir.filePath("devnet/keys/" + name)})
            if (QFile::exists(beside))
                return beside;
    }
    return QStringLiteral(TANDREL_SOURCE_DIR "/devnet/keys/") + name;
}

DevnetServer::DevnetServer(DevnetSettings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings))
{
}

DevnetServer::~DevnetServer() { stop(); }

void DevnetServer::start()
{
    // The tool check runs first, so a missing tool fails before the key or the state is touched.
    if (m_settings.hubMode)
        Hub::checkTools();
    QString keyFile = m_settings.keyFile.isEmpty() ? defaultKeyFile() : m_settings.keyFile;
    auto key = DevnetCrypto::readPrivateKeyFile(keyFile);
    m_store.open(m_settings.stateDir);

    ServiceSettings serviceSettings;
    serviceSettings.hub = m_settings.hub;
    serviceSettings.pendingLifetimeMs = m_settings.pendingLifetimeMs;
    m_service = std::make_unique<DevnetService>(m_store, key, serviceSettings);

    auto publicServer = std::make_unique<ApiHttpServer>(
        "public",
        [this](const QByteArray& method, const QString& path, const QByteArray& body, bool loopback) {
            // mid(1) drops the leading slash. "/device/pending" becomes "device/pending", and "/"
            // becomes the empty base path.
            return m_service->handlePublic(method, path.mid(1), body, loopback);
        },
        m_settings.logRequests);
    auto networkServer = std::make_unique<ApiHttpServer>(
        "network",
        [this](const QByteArray& method, const QString& path, const QByteArray& body, bool) {
            auto apiPath = networkApiPath(path);
            if (!apiPath)
                return HttpAnswer{404, R"({"error":404,"msg":"The in-network API is under /api/"})"};
            return m_service->handleNetwork(method, *apiPath, body);
        },
        m_settings.logRequests);

    // listen gives the bound port, or 0 on failure. With port 0 in the settings it gives the port
    // that was picked. The servers stay in locals until both are listening, so a throw here
    // destroys them and no listener is kept.
    m_publicPort = publicServer->listen(m_settings.listenAddress, m_settings.publicPort);
    if (!m_publicPort)
        throw TandrelError(QString("Cannot listen on %1 port %2 (public API); is another server running?")
                               .arg(m_settings.listenAddress.toString())
                               .arg(m_settings.publicPort));
    m_networkPort = networkServer->listen(m_settings.listenAddress, m_settings.networkPort);
    if (!m_networkPort)
        throw TandrelError(QString("Cannot listen on %1 port %2 (in-network API); is another server running?")
                               .arg(m_settings.listenAddress.toString())
                               .arg(m_settings.networkPort));
    m_public = std::move(publicServer);
    m_network = std::move(networkServer);

    if (m_settings.hubMode) {
        m_hub = std::make_unique<Hub>(m_store, *m_service, m_settings);
        // Each device added, activated or removed makes the hub resync its interfaces.
        m_service->membershipChanged = [this] { m_hub->sync(); };
        m_hub->start();
    }
}

void DevnetServer::stop()
{
    // The callback is cleared before the hub is destroyed, and the listeners go before the
    // service, because their handlers call into it through this object.
    if (m_service)
        m_service->membershipChanged = nullptr;
    m_hub.reset();
    m_public.reset();
    m_network.reset();
    m_service.reset();
    m_store.close();
    m_publicPort = m_networkPort = 0;
}

} // namespace Devnet
