#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <stdexcept>

#ifndef Q_OS_WIN
#include <QCoreApplication>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#ifdef Q_OS_WIN
    , m_lock(QDir(dataFolder).filePath("tandrel.lock"))
{
    // A lock is stale only when its process is gone, however long the program has run.
    m_lock.setStaleLockTime(0);
}
#else
    , m_lockPath(QDir(dataFolder).filePath("tandrel.lock"))
{
}
#endif

SingleInstance::~SingleInstance()
{
#ifndef Q_OS_WIN
    if (m_lockFd >= 0) {
        // Removed while still held: see tryLock().
        ::unlink(QFile::encodeName(m_lockPath).constData());
        ::close(m_lockFd);
    }
#endif
}

#ifdef Q_OS_WIN
bool SingleInstance::tryLock()
{
    if (m_lock.tryLock(0))
        return true;
    if (m_lock.error() != QLockFile::LockFailedError)
        throw std::runtime_error(("Cannot use the lock file in " + m_dataFolder).toStdString());
    return false;
}
#else
// A lock the kernel lets go of when the process ends, however it ends: no lock is ever stale.
// Nothing is synced to the disk (a lock file made that way cost a journal commit before the
// first frame). The owner removes the file as it ends; a start that opened it just before that
// holds a lock on a file without a name, sees so and tries again.
bool SingleInstance::tryLock()
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_lockPath);
    const auto fail = [this] {
        throw std::runtime_error(("Cannot use the lock file in " + m_dataFolder).toStdString());
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            fail();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return false;
            fail();
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.constData(), &named) != 0 || held.st_ino != named.st_ino
            || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        // The owner, as lock files name it: its process, its program and its machine.
        const QByteArray owner = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, owner.constData(), size_t(owner.size()), 0) != owner.size()) {
            ::close(fd);
            fail();
        }
        m_lockFd = fd;
        return true;
    }
    fail();
    return false;
}
#endif

SingleInstance::Claim SingleInstance::claim()
{
    QDeadlineTimer deadline(kHandOverMs);
    while (true) {
        if (tryLock()) {
            listen();
            return Claim::first;
        }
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
