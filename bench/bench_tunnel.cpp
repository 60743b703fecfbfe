// Downloads through real tunnels: two devices of one development network, each in a network
// namespace of its own, joined through the development network's hub (tests/tunnel/tunnel_lab.h).
// Device B serves a 1 GiB file twice over its tunnel address: from the device endpoint
// (tests/tunnel/endpoint_peer serve) and from nginx (sendfile on). Device A fetches it with
// getDownloadFile (endpoint_peer download, which times the call alone) and with curl (its
// own time_total), both writing into A's folder, in rounds alternating which goes first,
// each after a sync; the median of the rounds' throughput ratios counts (target: at least 0.9).
//
// Then the same file through the applications' whole transfer (see wholeTransfers; target: at
// least 0.85), unless --download-only.
//
// Usage (as root): bench_tunnel [--rounds N] [--size MiB] [--download-only]   (default 5 rounds of 1024 MiB)
// The lab's folders are made under $TMPDIR (default /tmp), which should be on a real disk.
// Exit code 1 when the target is missed, 2 when no lab can be made here.

#include "bench/bench_args.h"
#include "bench/side_by_side.h"
#include "tests/support/app_peer_client.h"
#include "tests/support/test_env.h"
#include "tests/tunnel/tunnel_lab.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr double kTarget = 0.9;
constexpr double kWholeTarget = 0.85;
constexpr int kTransferTimeoutMs = 20 * 60 * 1000;
constexpr auto kNginxPort = "8080"; // inside B's own network namespace, where nothing else listens

void writeRandomFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
}

// CPU seconds (user and system) a running process used so far.
double processCpu(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the children this process waited for so far.
double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool sameFile(const QString& a, const QString& b)
{
    QProcess cmp;
    cmp.start("cmp", {"-s", a, b});
    cmp.waitForFinished(600000);
    return cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

// nginx in the foreground inside B's namespace, serving B's folder on its tunnel address.
QProcess* startNginx(TunnelLab& lab, const LabDevice& b, const QString& root)
{
    const QString dir = b.home + "/nginx";
    QDir().mkpath(dir + "/tmp");
    QFile conf(dir + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the nginx configuration");
    conf.write(QString("daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                       "error_log %1/error.log;\nevents { worker_connections 64; }\n"
                       "http {\n  sendfile on;\n  tcp_nopush on;\n  access_log off;\n"
                       "  client_body_temp_path %1/tmp;\n  proxy_temp_path %1/tmp;\n  fastcgi_temp_path %1/tmp;\n"
                       "  uwsgi_temp_path %1/tmp;\n  scgi_temp_path %1/tmp;\n"
                       "  types { application/octet-stream bin; }\n"
                       "  server { listen [%2]:%3; root %4; }\n}\n")
                   .arg(dir, b.tunnelAddress, kNginxPort, root)
                   .toUtf8());
    conf.close();
    return lab.spawn(b, {"/usr/sbin/nginx", "-p", dir, "-c", conf.fileName()});
}

double secondsFromLine(const QByteArray& out, const QByteArray& prefix, int field)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(prefix))
            return line.split(' ').value(field).toDouble();
    return -1;
}

void stop(QProcess* p)
{
    p->terminate();
    if (!p->waitForFinished(5000))
        p->kill();
    p->waitForFinished(5000);
}

QString text(const OJson& j, const char* key) { return JsonUtil::qstr(j.value(key, std::string())); }

// The second figure: a whole transfer as users make it, between two applications (app_peer,
// each in its device's namespace with its own tunnel brought up by the shipped connector):
// the sender offers the file from its sender screen, the receiver accepts it from its centre,
// and the time runs from the offer until the receiver's screen shows the file completed. Next
// to it, curl fetches the same file from nginx on the sender's tunnel address.
Bench::Comparison wholeTransfers(TunnelLab& lab, int rounds, qint64 size, const QString& file)
{
    LabDevice& c = lab.addAppDevice("c");
    LabDevice& d = lab.addAppDevice("d", &c);
    const auto start = [&](LabDevice& device) {
        QMap<QString, QString> env = lab.appEnvironment(device);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess* p = lab.spawn(device, {APP_PEER_BINARY}, env);
        return std::make_unique<AppPeerClient>(p, QString(), 90000);
    };
    auto sender = start(c);
    auto receiver = start(d);
    receiver->ask("tab 1");

    const QString served = c.home + "/served";
    QDir().mkpath(served);
    const QString source = served + "/big.bin";
    if (::link(QFile::encodeName(file).constData(), QFile::encodeName(source).constData()) != 0)
        throw std::runtime_error("cannot link the file to send");
    QFile ready(served + "/ready.txt");
    if (!ready.open(QIODevice::WriteOnly) || ready.write("ready\n") != 6)
        throw std::runtime_error("cannot write " + ready.fileName().toStdString());
    ready.close();
    QProcess* nginx = startNginx(lab, c, served);
    const QString nginxUrl = QString("http://[%1]:%2/big.bin").arg(c.tunnelAddress, kNginxPort);
    const QString readyUrl = QString("http://[%1]:%2/ready.txt").arg(c.tunnelAddress, kNginxPort);
    for (int i = 0; i < 100 && lab.httpStatus(d, readyUrl) != 200; ++i)
        QThread::msleep(100);
    if (lab.httpStatus(d, readyUrl) != 200)
        throw std::runtime_error("nginx does not answer through the applications' tunnels: "
                                 + TunnelLab::errorOutput(nginx).toStdString());

    // CPU spent by each side's program, as for the downloads.
    double senderCpu = 0, receiverCpu = 0, curlCpu = 0, nginxCpu = 0, offerSeconds = 0;
    const qint64 senderPid = sender->process()->processId(), receiverPid = receiver->process()->processId();
    const auto ours = [&] {
        ::sync();
        const double s0 = processCpu(senderPid), r0 = processCpu(receiverPid);
        const OJson before = receiver->state("centre");
        const size_t cards = before.contains("cards") ? before["cards"].size() : 0;
        QElapsedTimer clock;
        clock.start();
        sender->ask("send " + d.device.deviceID + " " + source);
        if (!receiver->waitFor("centre", [&](const OJson& s) { return s.contains("cards") && s["cards"].size() > cards; }, 60000))
            throw std::runtime_error("the offer never reached the receiver's centre: " + receiver->lastSeen().toStdString());
        offerSeconds = clock.nsecsElapsed() / 1e9;
        receiver->ask("tap acceptButton");
        const auto done = receiver->waitFor(
            "receiver",
            [](const OJson& s) {
                if (s["files"].empty())
                    return false;
                for (const auto& f : s["files"])
                    if (text(f, "status") != "completed")
                        return false;
                return true;
            },
            kTransferTimeoutMs);
        const double seconds = clock.nsecsElapsed() / 1e9;
        senderCpu = processCpu(senderPid) - s0;
        receiverCpu = processCpu(receiverPid) - r0;
        if (!done)
            throw std::runtime_error("the transfer never completed: " + receiver->lastSeen().toStdString());
        // The received copy is the file sent.
        const QString folder = text(*done, "folder");
        QString received;
        QDirIterator it(folder, {"big.bin"}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            received = it.next();
        if (received.isEmpty() || QFileInfo(received).size() != size)
            throw std::runtime_error("the received file is missing or short in " + folder.toStdString());
        if (!sameFile(received, file))
            throw std::runtime_error("the received file differs from the one sent");
        // Back to the centre for the next round; the session removes its folder.
        receiver->ask("tap receiverBackButton");
        return seconds;
    };
    const QString curlOut = d.home + "/curl.bin";
    const auto curl = [&] {
        ::sync();
        const double c0 = childrenCpu(), n0 = processCpu(nginx->processId());
        const LabRun r = lab.run(d, {"curl", "-sS", "-f", "-o", curlOut, "-w", "curl %{time_total}\n", nginxUrl}, {},
                                 kTransferTimeoutMs);
        const double seconds = secondsFromLine(r.out, "curl ", 1);
        if (!r.ok() || seconds <= 0 || QFileInfo(curlOut).size() != size)
            throw std::runtime_error("curl failed: " + r.describe().toStdString());
        curlCpu = childrenCpu() - c0;
        nginxCpu = processCpu(nginx->processId()) - n0;
        QFile::remove(curlOut);
        return seconds;
    };

    const double mib = double(size) / kMiB;
    Bench::Comparison whole(
        QString("a whole transfer of %1 MiB (offer, accept, download, completed) vs curl from nginx").arg(size / kMiB).toStdString(),
        Bench::Comparison::Goal::FasterThan, kWholeTarget, mib, "MiB");
    for (int r = 0; r < rounds; ++r) {
        double o = 0, b = 0;
        Bench::alternate(r, [&] { o = ours(); }, [&] { b = curl(); });
        whole.add(o, b);
        std::printf("round %d: whole transfer %.1f MiB/s (%.1f s, the offer shown after %.2f s; CPU: receiver %.2f s, "
                    "sender %.2f s), curl %.1f MiB/s (%.1f s; CPU: curl %.2f s, nginx %.2f s)\n",
                    r + 1, mib / o, o, offerSeconds, receiverCpu, senderCpu, mib / b, b, curlCpu, nginxCpu);
        std::fflush(stdout);
    }
    sender->post("quit");
    receiver->post("quit");
    return whole;
}

int run(int rounds, qint64 size, bool wholeTransfer)
{
    TestEnv env;
    TunnelLab lab;
    lab.start();
    const LabDevice& a = lab.addNetworkOwner("a");
    const LabDevice& b = lab.addMember("b", a);
    for (const LabDevice* d : {&a, &b}) {
        const LabRun up = lab.installTunnel(*d);
        if (!up.ok())
            throw std::runtime_error("tunnel of " + d->name.toStdString() + ": " + up.describe().toStdString());
        if (lab.httpStatus(*d, d->networkApiUrl()) != 200)
            throw std::runtime_error("no in-network API through the tunnel of " + d->name.toStdString());
    }

    const QString served = b.home + "/served";
    QDir().mkpath(served);
    const QString source = served + "/big.bin";
    std::printf("writing %lld MiB of random bytes\n", size / kMiB);
    std::fflush(stdout);
    writeRandomFile(source, size);

    QProcess* endpoint = lab.spawn(b, {ENDPOINT_PEER_BINARY, "serve", "file-bench", source, "big.bin"}, TunnelLab::peerEnv(b));
    if (!TunnelLab::waitForOutput(endpoint, "ready", 30000))
        throw std::runtime_error("the endpoint does not start: " + TunnelLab::errorOutput(endpoint).toStdString());
    QFile ready(served + "/ready.txt");
    if (!ready.open(QIODevice::WriteOnly) || ready.write("ready\n") != 6)
        throw std::runtime_error("cannot write " + ready.fileName().toStdString());
    ready.close();
    QProcess* nginx = startNginx(lab, b, served);
    const QString nginxUrl = QString("http://[%1]:%2/big.bin").arg(b.tunnelAddress, kNginxPort);
    const QString readyUrl = QString("http://[%1]:%2/ready.txt").arg(b.tunnelAddress, kNginxPort);
    for (int i = 0; i < 100 && lab.httpStatus(a, readyUrl) != 200; ++i)
        QThread::msleep(100);
    if (lab.httpStatus(a, readyUrl) != 200)
        throw std::runtime_error("nginx does not answer through the tunnel: " + TunnelLab::errorOutput(nginx).toStdString());

    const QString oursOut = a.home + "/ours.bin", curlOut = a.home + "/curl.bin";
    // CPU spent by each side's client and server: on two cores the tunnels' userspace
    // WireGuard competes with both for the processor.
    double clientCpu = 0, serverCpu = 0;
    const auto ours = [&] {
        ::sync();
        const double c0 = childrenCpu(), s0 = processCpu(endpoint->processId());
        const LabRun r = lab.run(a, {ENDPOINT_PEER_BINARY, "download", b.device.deviceID, "file-bench", oursOut},
                                 TunnelLab::peerEnv(a), kTransferTimeoutMs);
        const double seconds = secondsFromLine(r.out, "downloaded ", 2);
        if (!r.ok() || seconds <= 0 || QFileInfo(oursOut).size() != size)
            throw std::runtime_error("getDownloadFile failed: " + r.describe().toStdString());
        clientCpu = childrenCpu() - c0;
        serverCpu = processCpu(endpoint->processId()) - s0;
        return seconds;
    };
    const auto curl = [&] {
        ::sync();
        const double c0 = childrenCpu(), s0 = processCpu(nginx->processId());
        const LabRun r = lab.run(a, {"curl", "-sS", "-f", "-o", curlOut, "-w", "curl %{time_total}\n", nginxUrl}, {},
                                 kTransferTimeoutMs);
        const double seconds = secondsFromLine(r.out, "curl ", 1);
        if (!r.ok() || seconds <= 0 || QFileInfo(curlOut).size() != size)
            throw std::runtime_error("curl failed: " + r.describe().toStdString());
        clientCpu = childrenCpu() - c0;
        serverCpu = processCpu(nginx->processId()) - s0;
        return seconds;
    };

    using Bench::Comparison;
    const double mib = double(size) / kMiB;
    Comparison download(QString("getDownloadFile of %1 MiB vs curl from nginx, through the tunnels").arg(size / kMiB).toStdString(),
                        Comparison::Goal::FasterThan, kTarget, mib, "MiB");
    for (int r = 0; r < rounds; ++r) {
        double o = 0, c = 0, oc = 0, os = 0, cc = 0, cs = 0;
        Bench::alternate(r,
                         [&] {
                             o = ours();
                             oc = clientCpu;
                             os = serverCpu;
                         },
                         [&] {
                             c = curl();
                             cc = clientCpu;
                             cs = serverCpu;
                         });
        download.add(o, c);
        std::printf("round %d: getDownloadFile %.1f MiB/s (CPU: client %.2f s, endpoint %.2f s), "
                    "curl %.1f MiB/s (CPU: curl %.2f s, nginx %.2f s)\n",
                    r + 1, mib / o, oc, os, mib / c, cc, cs);
        std::fflush(stdout);
    }
    const bool intact = sameFile(source, oursOut) && sameFile(source, curlOut);
    std::printf("\nfiles identical to the source: %s\n", intact ? "yes" : "NO");
    download.print("getDownloadFile+endpoint", "curl+nginx");
    QFile::remove(oursOut);
    QFile::remove(curlOut);
    stop(nginx);
    stop(endpoint);
    if (!wholeTransfer)
        return Bench::summarize({&download}) && intact ? 0 : 1;

    Comparison whole = wholeTransfers(lab, rounds, size, source);
    whole.print("whole transfer", "curl+nginx");
    const bool held = Bench::summarize({&download, &whole});
    return held && intact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString reason = TunnelLab::unavailableReason();
    if (!reason.isEmpty()) {
        std::printf("no tunnel lab here: %s\n", qPrintable(reason));
        return 2;
    }
    try {
        return run(Bench::argValue(args, "--rounds", 5), Bench::argValue(args, "--size", 1024) * kMiB, !args.contains("--download-only"));
    } catch (const std::exception& e) {
        std::printf("bench_tunnel: %s\n", e.what());
        return 1;
    }
}
