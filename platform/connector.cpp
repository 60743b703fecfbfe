#include "platform/connector.h"

#include "platform/folders.h"
#include "platform/tunnel_name.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include "platform/windows/private_file_windows.h"
#include <windows.h>
#else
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
    if (Platform::isValidTunnelName(name.toStdString()))
        return name;
    // Too long, or characters no interface or file name may hold: a stable stand-in.
    const QByteArray digest = QCryptographicHash::hash(tandrelID.toUtf8(), QCryptographicHash::Sha256).toHex();
    return "tn" + QString::fromLatin1(digest.left(qsizetype(kMaxTunnelNameLength) - 2));
}

namespace {

// Resumes the waiting coroutine once the process has finished or failed to start. QCoro's
// process waits watch only started() and finished(): a program that cannot start would keep
// its caller waiting until their time-out.
class ProcessEnd {
public:
    explicit ProcessEnd(QProcess* process)
    {
        QObject::connect(process, &QProcess::finished, &m_context, [this] { end(); });
        QObject::connect(process, &QProcess::errorOccurred, &m_context, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                end();
        });
    }
    bool await_ready() const noexcept { return m_ended; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_waiter = waiter; }
    void await_resume() const noexcept {}

private:
    void end()
    {
        m_ended = true;
        if (m_waiter)
            std::exchange(m_waiter, {}).resume();
    }
    QObject m_context; // its end ends the connections
    bool m_ended = false;
    std::coroutine_handle<> m_waiter;
};

// The waiter resumes inside the process's own signal: the process goes later, not then.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<int> runProgram(QString program, QStringList arguments)
{
    std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    ProcessEnd ended(process.get());
    process->start(program, arguments);
    co_await ended;
    if (process->error() == QProcess::FailedToStart)
        throw std::runtime_error(("Cannot start " + program + ": " + process->errorString()).toStdString());
    if (process->exitStatus() != QProcess::NormalExit)
        throw std::runtime_error((program + " crashed").toStdString());
    co_return process->exitCode();
}

#ifdef Q_OS_WIN
void writePrivateFile(const QString& path, const QByteArray& content)
{
    const std::string error = PrivateFileWindows::write(QDir::toNativeSeparators(path).toStdWString(), content.toStdString());
    if (!error.empty())
        throw std::runtime_error(("Cannot write " + path + ": ").toStdString() + error);
}
#else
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
