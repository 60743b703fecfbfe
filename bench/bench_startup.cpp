// Start-up of a joined device with a large network, next to a bare Qt window:
//
// 1. Time from launch to the first painted frame of the shell (the tandrel program with
//    TANDREL_REPORT_FIRST_FRAME) next to the time a bare Qt window of the same size takes to
//    its first frame (bare_window), in rounds alternating which starts first; the median of
//    the rounds' ratios counts (target: at most 1.5).
// 2. Resident memory of both after a while idle, the program showing its shell (target: the
//    program under 80 MiB).
//
// The device is the owner of a network made by seed_network FOLDER; each round starts from a
// fresh copy of that folder, with the development network serving the copy's state on ports
// of its own, the connector stand-in and an X display of its own (Xvfb, no tray host, so the
// window shows at start).
//
// Usage: bench_startup FOLDER [--rounds N] [--idle SECONDS]   (default 7 rounds, 60 s idle)
// Exit code 1 when a target is missed.

#include "bench/side_by_side.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr double kStartTarget = 1.5;
constexpr double kMemoryTargetMiB = 80;

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// Reads the process's standard output until a line holds `text`; false when it ended or the
// time ran out. `seen` keeps what was read.
bool waitForLine(QProcess& p, const QByteArray& text, QByteArray& seen, int timeoutMs)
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

double residentMiB(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool copyFolder(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start("cp", {"-a", from, to});
    return cp.waitForFinished(120000) && cp.exitCode() == 0;
}

void stop(QProcess& p)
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

// The development network on the state of one round.
class Devnet {
public:
    explicit Devnet(const QString& state)
    {
        m_process.start(TANDREL_DEVNET_BINARY, {"serve", "--state", state, "--public-port", "0", "--network-port", "0",
                                               "--listen", "127.0.0.1"});
        QByteArray seen;
        if (!waitForLine(m_process, "In-network API:", seen, 30000) || !waitForLine(m_process, "/api/", seen, 5000))
            fail("the development network does not start: " + QString::fromUtf8(seen + m_process.readAllStandardError()));
        static const QRegularExpression pub("Public API: +(http://\\S+/)"), net("In-network API: +(http://\\S+/api/)");
        m_publicUrl = pub.match(QString::fromUtf8(seen)).captured(1);
        m_networkUrl = net.match(QString::fromUtf8(seen)).captured(1);
        if (m_publicUrl.isEmpty() || m_networkUrl.isEmpty())
            fail("the development network names no addresses: " + QString::fromUtf8(seen));
    }
    ~Devnet() { stop(m_process); }
    QString publicUrl() const { return m_publicUrl; }
    QString networkUrl() const { return m_networkUrl; }

private:
    QProcess m_process;
    QString m_publicUrl, m_networkUrl;
};

struct Launch {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    double seconds = 0; // launch to first frame
};

Launch launch(const QString& program, const QProcessEnvironment& env, const QByteArray& line)
{
    Launch l;
    l.process->setProcessEnvironment(env);
    l.process->setProcessChannelMode(QProcess::SeparateChannels);
    l.process->setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    l.process->start(program, QStringList{});
    QByteArray seen;
    if (!waitForLine(*l.process, line, seen, 60000))
        fail(program + " shows no first frame: " + QString::fromUtf8(seen.right(2000)));
    l.seconds = clock.nsecsElapsed() / 1e9;
    return l;
}

int argValue(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

int run(const QString& seeded, int rounds, int idleSeconds)
{
    for (const char* part : {"devnet1", "owner-data/Tandrel", "owner-config"})
        if (!QDir(QDir(seeded).filePath(part)).exists())
            fail(QString("%1 holds no seeded network (no %2): run seed_network first").arg(seeded, part));
    QTemporaryDir work;
    const Display display;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert("DISPLAY", display.name());
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.remove("DBUS_SESSION_BUS_ADDRESS");

    // A round's own copy of the network and the owner's folders, and the environment to start in.
    int copies = 0;
    struct Round {
        std::unique_ptr<Devnet> devnet;
        QProcessEnvironment env;
    };
    const auto prepare = [&] {
        const QString dir = work.filePath(QString("round%1").arg(++copies));
        QDir().mkpath(dir);
        if (!copyFolder(QDir(seeded).filePath("devnet1"), dir + "/devnet") || !copyFolder(QDir(seeded).filePath("owner-data"), dir + "/data")
            || !copyFolder(QDir(seeded).filePath("owner-config"), dir + "/config"))
            fail("cannot copy the seeded network");
        Round r;
        r.devnet = std::make_unique<Devnet>(dir + "/devnet");
        r.env = base;
        r.env.insert("XDG_DATA_HOME", dir + "/data");
        r.env.insert("XDG_CONFIG_HOME", dir + "/config");
        r.env.insert("TANDREL_STORE_KEY", "file");
        r.env.insert("TANDREL_PUBLIC_API_URL", r.devnet->publicUrl());
        r.env.insert("TANDREL_NETWORK_API_URL", r.devnet->networkUrl());
        r.env.insert("TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY);
        r.env.insert("FAKE_CONNECTOR_RECORD", dir + "/connector.record");
        r.env.insert("TANDREL_DEVICE_PORT", QString::number(freePort()));
        r.env.insert("TANDREL_REPORT_FIRST_FRAME", "1");
        return r;
    };

    using Bench::Comparison;
    Comparison start("launch to the first painted frame: the shell of a joined device vs a bare Qt window",
                     Comparison::Goal::CostsAtMost, kStartTarget, 1, "ms");
    for (int r = 0; r < rounds; ++r) {
        Round round = prepare();
        double ours = 0, bare = 0;
        Bench::alternate(r,
                         [&] {
                             Launch l = launch(TANDREL_PROGRAM, round.env, "first shell frame");
                             ours = l.seconds * 1000;
                             stop(*l.process);
                         },
                         [&] {
                             Launch l = launch(BARE_WINDOW_PROGRAM, base, "first frame");
                             bare = l.seconds * 1000;
                             stop(*l.process);
                         });
        start.add(ours, bare);
        std::printf("round %d: shell %.0f ms, bare window %.0f ms\n", r + 1, ours, bare);
        std::fflush(stdout);
    }
    start.print("shell", "bare window");

    // Both left idle side by side, the program showing its shell.
    Round round = prepare();
    Launch ours = launch(TANDREL_PROGRAM, round.env, "first shell frame");
    Launch bare = launch(BARE_WINDOW_PROGRAM, base, "first frame");
    std::printf("\nidle for %d s ...\n", idleSeconds);
    std::fflush(stdout);
    QThread::sleep(idleSeconds);
    if (ours.process->state() != QProcess::Running || bare.process->state() != QProcess::Running)
        fail("a program ended while idle");
    const double oursMiB = residentMiB(ours.process->processId()), bareMiB = residentMiB(bare.process->processId());
    stop(*ours.process);
    stop(*bare.process);
    const bool memoryHolds = oursMiB > 0 && oursMiB < kMemoryTargetMiB;
    std::printf("resident memory after %d s idle: shell %.1f MiB, bare window %.1f MiB; target: shell under %.0f MiB: %s\n",
                idleSeconds, oursMiB, bareMiB, kMemoryTargetMiB, memoryHolds ? "holds" : "MISSED");

    const bool startHolds = Bench::summarize({&start});
    std::printf("  %-58s %.1f MiB, target under %.0f MiB: %s\n", "resident memory of the shell after idling", oursMiB,
                kMemoryTargetMiB, memoryHolds ? "holds" : "MISSED");
    return startHolds && memoryHolds ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith("--")) {
        std::fprintf(stderr, "usage: bench_startup SEEDED_FOLDER [--rounds N] [--idle SECONDS]\n");
        return 2;
    }
    try {
        return run(QDir(args[0]).absolutePath(), argValue(args, "--rounds", 7), argValue(args, "--idle", 60));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        return 1;
    }
}
