#include "platform/connector.h"

#include "platform/folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <qcoroprocess.h>

#include <stdexcept>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

QString connectorPath()
{
    const QString chosen = qEnvironmentVariable("TANDREL_CONNECTOR");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(executableFolder() + "/bin/tandrel-connector.exe");
#else
    return executableFolder() + "/bin/tandrel-connector";
#endif
}

QString tunnelName(const QString& tandrelID)
{
    const QString name = "tn" + tandrelID;
#ifdef Q_OS_WIN
    return name;
#else
    static const QRegularExpression valid("^[A-Za-z0-9_=+.-]{1,15}$");
    if (valid.match(name).hasMatch())
        return name;
    const QByteArray digest = QCryptographicHash::hash(tandrelID.toUtf8(), QCryptographicHash::Sha256).toHex();
    return "tn" + QString::fromLatin1(digest.left(13));
#endif
}

QCoro::Task<int> runProgram(QString program, QStringList arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    auto coro = qCoro(process);
    const bool started = co_await coro.start(program, arguments);
    if (!started)
        throw std::runtime_error(("Cannot start " + program + ": " + process.errorString()).toStdString());
    co_await coro.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error((program + " crashed").toStdString());
    co_return process.exitCode();
}

#ifndef Q_OS_WIN
void writePrivateFile(const QString& path, const QByteArray& content)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw std::runtime_error(("Cannot write " + path).toStdString());
    // O_CREAT keeps the mode of a file left by an earlier run; tighten it either way.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && ::write(fd, content.constData(), size_t(content.size())) == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        throw std::runtime_error(("Cannot write " + path).toStdString());
    }
}
#endif

} // namespace Platform
