#pragma once

// Whole applications driven line by line (device_driver.cpp), one process per device, against
// a tandrel-devnet process: what the tests on an X display share.

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

// One application process with its own data folder and device port.
class DrivenDevice {
public:
    DrivenDevice(const QString& name, const QString& home, const QProcessEnvironment& shared)
        : m_name(name)
        , m_home(home)
    {
        QDir().mkpath(home);
        QProcessEnvironment env = shared;
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("TANDREL_STORE_KEY", "file");
        // The endpoint on a port of the system's choosing: several run on this machine.
        env.insert("TANDREL_DEVICE_PORT", "0");
        env.insert("FAKE_CONNECTOR_RECORD", home + "/connector.record");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(home + "/stderr.txt", QIODevice::Append);
        m_process.start(DEVICE_DRIVER_BINARY, {});
    }
    ~DrivenDevice()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString home() const { return m_home; }
    QProcess& process() { return m_process; }

    // Sends a command and gives its answer line ("error ..." when none came in time).
    QString ask(const QString& command, int timeoutMs = 60000)
    {
        m_process.write((command + "\n").toUtf8());
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith("@> "))
                    return line.mid(3);
            }
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return QString("error %1 gave no answer to \"%2\"").arg(m_name, command);
            m_process.waitForReadyRead(200);
        }
    }

    // The JSON array after the answer's first word ("rows [...]", "options [...]").
    QStringList list(const QString& command)
    {
        return listIn(ask(command));
    }

    // The main page's rows once they are `expected`, or as they are after `timeoutMs`; the
    // process waits by itself while other processes go on.
    QStringList rowsOnceThey(const QStringList& expected, qint64 timeoutMs)
    {
        const QString rows = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(expected)).toJson(QJsonDocument::Compact));
        const QString answer = ask(QString("wait-rows %1 %2").arg(std::max<qint64>(timeoutMs, 0)).arg(rows), int(std::max<qint64>(timeoutMs, 0)) + 60000);
        return answer.startsWith("rows ") ? listIn(answer) : QStringList{};
    }

private:
    static QStringList listIn(const QString& answer)
    {
        QStringList out;
        const int space = answer.indexOf(' ');
        if (space < 0 || answer.startsWith("error"))
            return out;
        for (const auto& v : QJsonDocument::fromJson(answer.mid(space + 1).toUtf8()).array())
            out << v.toString();
        return out;
    }

    QString m_name;
    QString m_home;
    QProcess m_process;
};

// tandrel-devnet serving on ports of its own, its state in `stateDir`; gives the environment
// that points the applications at it (and at the connector stand-in), or an empty one with
// what it printed in `failure`.
inline QProcessEnvironment startDevnet(QProcess& devnet, const QString& stateDir, QString& failure)
{
    devnet.setProcessChannelMode(QProcess::MergedChannels);
    devnet.start(DEVNET_BINARY, {"serve", "--state", stateDir, "--public-port", "0", "--network-port", "0", "--quiet"});
    QString publicApi, networkApi, printed;
    QElapsedTimer clock;
    clock.start();
    while (networkApi.isEmpty() && clock.elapsed() < 20000) {
        devnet.waitForReadyRead(200);
        printed += QString::fromUtf8(devnet.readAll());
        const auto p = QRegularExpression("Public API:\\s+(\\S+)").match(printed);
        const auto n = QRegularExpression("In-network API:\\s+(\\S+)").match(printed);
        if (p.hasMatch() && n.hasMatch()) {
            publicApi = p.captured(1);
            networkApi = n.captured(1);
        }
    }
    if (networkApi.isEmpty()) {
        failure = "tandrel-devnet did not start: " + printed;
        return {};
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TANDREL_PUBLIC_API_URL", publicApi);
    env.insert("TANDREL_NETWORK_API_URL", networkApi);
    env.insert("TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY);
    return env;
}

inline void stopDevnet(QProcess& devnet)
{
    if (devnet.state() == QProcess::NotRunning)
        return;
    devnet.terminate();
    if (!devnet.waitForFinished(5000))
        devnet.kill();
}
