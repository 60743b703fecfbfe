#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <stdexcept>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
constexpr int kHandOverMs = 5000;

QString socketNameFor(const QString& dataFolder)
{
    QByteArray id = QDir(dataFolder).absolutePath().toUtf8();
#ifndef Q_OS_WIN
    id += '\0' + QByteArray::number(::getuid());
#endif
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(16));
#ifdef Q_OS_WIN
    return "tandrel-" + hash;
#else
    // The user's runtime folder is private to the user; /tmp is the fallback Qt would use.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    return QDir(folder).filePath("tandrel-" + hash + ".sock");
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
    , m_socketName(socketNameFor(dataFolder))
    , m_lock(QDir(dataFolder).filePath("tandrel.lock"))
{
    // A lock is stale only when its process is gone, however long the program has run.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim()
{
    QDeadlineTimer deadline(kHandOverMs);
    while (true) {
        if (m_lock.tryLock(0)) {
            listen();
            return Claim::first;
        }
        if (m_lock.error() != QLockFile::LockFailedError)
            throw std::runtime_error(("Cannot use the lock file in " + m_dataFolder).toStdString());
        // The owner may still be starting and not listen yet, or be ending and about to let go.
        if (askOwnerToShow(int(std::max<qint64>(0, std::min<qint64>(500, deadline.remainingTime())))))
            return Claim::handedOver;
        if (deadline.hasExpired())
            throw std::runtime_error(("Tandrel already runs for the data folder " + m_dataFolder
                                      + " but does not answer")
                                         .toStdString());
        QThread::msleep(50);
    }
}

void SingleInstance::listen()
{
    // A socket left by an owner that crashed: the lock says nobody owns the folder now.
    QLocalServer::removeServer(m_socketName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketName))
        throw std::runtime_error(("Cannot listen on " + m_socketName + ": " + m_server->errorString()).toStdString());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64)
                        peer->abort();
                    return;
                }
                if (peer->readLine() == kShow) {
                    emit activationRequested();
                    peer->write(kShown);
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::askOwnerToShow(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == kShown;
}
