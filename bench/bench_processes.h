#pragma once

// Child processes the benchmarks start: the development network on a copy of a seeded state,
// an X display of their own, and the small helpers around QProcess they share.

#include "bench/bench_args.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>

#include <stdexcept>

namespace Bench {

[[noreturn]] inline void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// Reads the process's standard output until it holds `text`; false when it ended or the time
// ran out. `seen` keeps what was read.
inline bool waitForLine(QProcess& p, const QByteArray& text, QByteArray& seen, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        seen += p.readAllStandardOutput();
        if (seen.contains(text))
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(5);
    }
    return false;
}

inline double residentMiB(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline bool copyFolder(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start("cp", {"-a", from, to});
    return cp.waitForFinished(120000) && cp.exitCode() == 0;
}

inline void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// An X display of its own.
class Display {
public:
    Display()
    {
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QByteArray seen;
        if (!m_xvfb.waitForStarted(5000) || !waitForLine(m_xvfb, "\n", seen, 20000))
            fail("Xvfb does not start");
        m_name = ":" + QString::fromLatin1(seen.trimmed());
    }
    ~Display() { stop(m_xvfb); }
    QString name() const { return m_name; }

private:
    QProcess m_xvfb;
    QString m_name;
};

// `tandrel-devnet serve` on a state folder, on ports of its own.
class DevnetProcess {
public:
    DevnetProcess(const QString& program, const QString& state)
    {
        m_process.start(program, {"serve", "--state", state, "--public-port", "0", "--network-port", "0", "--listen",
                                  "127.0.0.1"});
        QByteArray seen;
        if (!waitForLine(m_process, "In-network API:", seen, 30000) || !waitForLine(m_process, "/api/", seen, 5000))
            fail("the development network does not start: " + QString::fromUtf8(seen + m_process.readAllStandardError()));
        static const QRegularExpression pub("Public API: +(http://\\S+/)"), net("In-network API: +(http://\\S+/api/)");
        m_publicUrl = pub.match(QString::fromUtf8(seen)).captured(1);
        m_networkUrl = net.match(QString::fromUtf8(seen)).captured(1);
        if (m_publicUrl.isEmpty() || m_networkUrl.isEmpty())
            fail("the development network names no addresses: " + QString::fromUtf8(seen));
    }
    ~DevnetProcess() { stop(m_process); }
    QString publicUrl() const { return m_publicUrl; }
    QString networkUrl() const { return m_networkUrl; }

private:
    QProcess m_process;
    QString m_publicUrl, m_networkUrl;
};

} // namespace Bench
