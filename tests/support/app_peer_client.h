#pragma once

#include "core/common/json.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>

// Talks to an app_peer process (tests/transfers/app_peer.cpp): one device's application,
// driven through its screens. Each command gets one answer line. Waiting keeps this process's
// event loop turning: it may be a device that serves and receives meanwhile.
class AppPeerClient {
public:
    // Takes a started process; waits for its "ready <deviceID> <port>" line.
    // `errorFile`: where the process writes its standard error, for failure messages.
    explicit AppPeerClient(QProcess* process, QString errorFile = {}, int readyTimeoutMs = 60000)
        : m_process(process)
        , m_errorFile(std::move(errorFile))
    {
        const QString ready = readLine(readyTimeoutMs);
        const QStringList parts = ready.split(' ');
        if (parts.size() != 3 || parts[0] != "ready")
            throw std::runtime_error(("app_peer did not start: " + ready + " " + errors()).toStdString());
        m_deviceID = parts[1];
        m_port = quint16(parts[2].toUInt());
    }

    QString deviceID() const { return m_deviceID; }
    quint16 port() const { return m_port; }
    QString url() const { return QString("http://127.0.0.1:%1").arg(m_port); }
    QProcess* process() const { return m_process; }

    // The answer without its "ok"; throws on "error ..." or silence.
    QString ask(const QString& command, int timeoutMs = 30000)
    {
        m_process->write((command + "\n").toUtf8());
        m_process->waitForBytesWritten(5000);
        const QString answer = readLine(timeoutMs);
        if (answer == "ok")
            return {};
        if (answer.startsWith("ok "))
            return answer.mid(3);
        throw std::runtime_error(("app_peer: " + command + " -> " + answer + " " + errors()).toStdString());
    }
    OJson state(const QString& screen) { return JsonUtil::parse(ask(screen)); }

    // A command whose answer is read later with answer(): the peer works on it meanwhile.
    void post(const QString& command)
    {
        m_process->write((command + "\n").toUtf8());
        m_process->waitForBytesWritten(5000);
    }
    QString answer(int timeoutMs = 60000) { return readLine(timeoutMs); }

    // Asks for a screen's state until `done` holds; the last state (null when time ran out).
    std::optional<OJson> waitFor(const QString& screen, const std::function<bool(const OJson&)>& done,
                                 int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        OJson last;
        while (!deadline.hasExpired()) {
            last = state(screen);
            if (!last.is_null() && done(last))
                return last;
            pause(100);
        }
        m_lastSeen = JsonUtil::dump(last);
        return std::nullopt;
    }
    // What waitFor saw last when it gave up, for failure messages.
    QString lastSeen() const { return m_lastSeen; }
    QString errors() const
    {
        QFile f(m_errorFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(4000) : QString();
    }

    static void pause(int ms)
    {
        QDeadlineTimer until(ms);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        } while (!until.hasExpired());
    }

private:
    QString readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process->canReadLine()) {
                const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
                if (line.startsWith("@peer "))
                    return line.mid(6);
            }
            if (m_process->state() == QProcess::NotRunning || deadline.hasExpired())
                return QStringLiteral("(no answer)");
            pause(5);
        }
    }

    QProcess* m_process;
    QString m_errorFile;
    QString m_deviceID;
    quint16 m_port = 0;
    QString m_lastSeen;
};
