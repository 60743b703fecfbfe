// File serving of the device endpoint on loopback, next to nginx (sendfile on) fetched by curl:
//
// 1. One 1 GiB file: getDownloadFile from "/get-file" vs curl from nginx, both writing to a
//    file in the same folder; the ratio of throughputs (target: at least 0.8).
// 2. Peak resident memory (VmHWM) of the serving process, which runs apart from the client,
//    before and after serving that file (target: less than 32 MiB of growth).
// 3. Eight downloads of different files in parallel: their total throughput next to the same
//    eight one after another; the median of five rounds' ratios (target: within 20 %).
//
// Usage: bench_endpoint [folder] [--quick]  (default: the current folder; it needs about 3 GiB;
// it should be on a real disk, not tmpfs, for the figures to mean what they say). --quick
// runs only the eight downloads, of 32 MiB each: rough figures, for trying a change.
// --profile parallel|sequential runs only that phase of the eight downloads, five times, for
// a profiler: perf record -g -p PID (the downloading process is the one started by hand).

#include "core/api/tandrel_notification_listener.h"
#include "core/crypto/base64.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"
#include "core/state/app_state.h"
#include "core/transfers/download_file.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kBigSize = 1024 * kMiB;
qint64 kParallelSize = 128 * kMiB;
bool quick = false;
QString profilePhase; // "parallel" or "sequential": only that phase, in rounds
constexpr int kParallel = 8;
constexpr int kRounds = 3;
constexpr int kParallelRounds = 5;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void writeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
}

// CPU seconds (user + system) this process used so far, all threads.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Minor page faults of this process so far: memory taken fresh from the system.
long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}
// Voluntary and forced context switches of the whole process: its threads' wake-ups.
long contextSwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

qint64 statusKiB(qint64 pid, const char* field)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// --- the serving process ---

int serve(const QStringList& args)
{
    // args: folder, server key PEM file, requester public PEM file
    QFile keyFile(args[1]), requesterFile(args[2]);
    if (!keyFile.open(QIODevice::ReadOnly) || !requesterFile.open(QIODevice::ReadOnly))
        return 2;
    RsaKeyPair pair;
    pair.privateKey = Utils::parseRsaPrivateKeyFromPEM(QString::fromUtf8(keyFile.readAll()));
    pair.publicKey = pair.privateKey.publicKey();
    AppState::deviceRsaKeyPair = pair;
    Device requester;
    requester.deviceID = "requester";
    requester.rsaPubKey = QString::fromUtf8(requesterFile.readAll());
    AppState::deviceList = DeviceList{{requester}, 0, "success"};

    auto& listener = TandrelNotificationListener::instance();
    UserDirectFileTransferModel transfer;
    for (const QString& name : QDir(args[0]).entryList({"*.src"}, QDir::Files)) {
        auto file = std::make_shared<DirectFileTransferModel>();
        file->fileID = name;
        file->fileName = name;
        file->path = QDir(args[0]).filePath(name);
        transfer.files.append(file);
    }
    listener.addFilesForFileTransfer({transfer});
    QCoro::waitFor(listener.startServer());
    if (!listener.server)
        return 3;
    std::printf("ready %d\n", listener.server->serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// --- the client side ---

struct Bench {
    QString dir;
    RsaKeyPair server;
    RsaKeyPair requester;
    quint16 port = 0;

    OJson request(const QString& fileID) const
    {
        OJson opened;
        opened["fileID"] = JsonUtil::str(fileID);
        const EncryptedObject sealed =
            Utils::sealTandrelObject(JsonUtil::dump(opened), requester.privateKey, server.publicKey);
        OJson body;
        body["fromDeviceID"] = "requester";
        body["toDeviceID"] = "server";
        body["payload"] = JsonUtil::str(Utils::base64EncodeString(JsonUtil::dump(sealed.toJson())));
        return body;
    }

    QString url() const { return QString("http://127.0.0.1:%1/get-file").arg(port); }
};

// Seconds for one getDownloadFile, or -1 when it failed.
double timeOurs(const Bench& b, const QString& fileID, const QString& target)
{
    QElapsedTimer t;
    t.start();
    try {
        QCoro::waitFor(FileTransferUtils::getDownloadFile(b.request(fileID), [](double) {}, target, b.url()));
    } catch (const std::exception& e) {
        std::printf("download failed: %s\n", e.what());
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

double timeCurl(const QString& url, const QString& target)
{
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start("curl", {"-sS", "-f", "-o", target, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        std::printf("curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

QProcess* startNginx(const QString& dir, quint16 port)
{
    const QString conf = dir + "/nginx.conf";
    QFile f(conf);
    f.open(QIODevice::WriteOnly);
    f.write(QString("daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                    "error_log %1/nginx-error.log;\nevents { worker_connections 64; }\n"
                    "http {\n  sendfile on;\n  tcp_nopush on;\n  access_log off;\n"
                    "  client_body_temp_path %1/nginx-tmp;\n  proxy_temp_path %1/nginx-tmp;\n"
                    "  fastcgi_temp_path %1/nginx-tmp;\n  uwsgi_temp_path %1/nginx-tmp;\n  scgi_temp_path %1/nginx-tmp;\n"
                    "  types { application/octet-stream src; }\n"
                    "  server { listen 127.0.0.1:%2; root %1; }\n}\n")
                .arg(dir)
                .arg(port)
                .toUtf8());
    f.close();
    QDir(dir).mkpath("nginx-tmp");
    auto* p = new QProcess;
    p->start("/usr/sbin/nginx", {"-p", dir, "-c", conf});
    if (!p->waitForStarted(5000))
        qFatal("nginx does not start");
    for (int i = 0; i < 100; ++i) {
        QProcess probe;
        probe.start("curl", {"-s", "-o", "/dev/null", QString("http://127.0.0.1:%1/").arg(port)});
        probe.waitForFinished(2000);
        if (probe.exitCode() == 0)
            return p;
        QThread::msleep(50);
    }
    qFatal("nginx does not answer: %s", qPrintable(dir + "/nginx-error.log"));
}

bool sameFile(const QString& a, const QString& b)
{
    QProcess cmp;
    cmp.start("cmp", {"-s", a, b});
    cmp.waitForFinished(600000);
    return cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

int runBench(const QString& parent)
{
    QTemporaryDir tmp(QDir(parent).filePath("bench-endpoint-XXXXXX"));
    if (!tmp.isValid())
        qFatal("no temporary folder in %s", qPrintable(parent));
    Bench b;
    b.dir = tmp.path();
    b.server = Utils::createRSAKeyPair();
    b.requester = Utils::createRSAKeyPair();

    std::printf("preparing files in %s\n", qPrintable(b.dir));
    std::fflush(stdout);
    const QString big = b.dir + "/big.src";
    const bool bigPhase = !quick && profilePhase.isEmpty();
    if (bigPhase)
        writeFile(big, kBigSize);
    for (int i = 0; i < kParallel; ++i)
        writeFile(b.dir + QString("/part%1.src").arg(i), kParallelSize);
    QFile key(b.dir + "/server.pem"), requesterPem(b.dir + "/requester.pem");
    key.open(QIODevice::WriteOnly);
    key.write(Utils::rsaPrivateKeyToPem(b.server.privateKey).toUtf8());
    key.close();
    requesterPem.open(QIODevice::WriteOnly);
    requesterPem.write(Utils::rsaPublicKeyToPem(b.requester.publicKey).toUtf8());
    requesterPem.close();

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TANDREL_DEVICE_PORT", "0"); // any free port, which the server names
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {"serve", b.dir, key.fileName(), requesterPem.fileName()});
    const QByteArray ready = server.waitForReadyRead(10000) ? server.readAll().trimmed() : QByteArray();
    if (!ready.startsWith("ready "))
        qFatal("the endpoint does not start");
    b.port = quint16(ready.mid(6).toUInt());
    const quint16 nginxPort = freePort();
    QProcess* nginx = startNginx(b.dir, nginxPort);

    // A first small request: the server's memory once it has served anything at all.
    if (timeOurs(b, "part0.src", b.dir + "/warm.out") < 0)
        return 1;
    const qint64 hwmBefore = statusKiB(server.processId(), "VmHWM:");

    if (bigPhase) {
        double ours = 1e9, curl = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            const double c = timeCurl(QString("http://127.0.0.1:%1/big.src").arg(nginxPort), b.dir + "/curl.out");
            const double o = timeOurs(b, "big.src", b.dir + "/ours.out");
            if (c < 0 || o < 0)
                return 1;
            std::printf("round %d: curl+nginx %.2f s, getDownloadFile+endpoint %.2f s\n", round + 1, c, o);
            std::fflush(stdout);
            curl = std::min(curl, c);
            ours = std::min(ours, o);
        }
        const qint64 hwmAfter = statusKiB(server.processId(), "VmHWM:");
        const bool intact = sameFile(big, b.dir + "/ours.out") && sameFile(big, b.dir + "/curl.out");
        QFile::remove(b.dir + "/curl.out");
        QFile::remove(b.dir + "/ours.out");

        const double mib = double(kBigSize) / kMiB;
        std::printf("\n1 GiB, best of %d: curl from nginx %.0f MiB/s, getDownloadFile from the endpoint %.0f MiB/s\n",
                    kRounds, mib / curl, mib / ours);
        std::printf("  throughput ratio (ours / nginx+curl): %.3f   (target >= 0.8)\n", curl / ours);
        std::printf("  files identical to the source: %s\n", intact ? "yes" : "NO");
        std::printf("  serving process VmHWM: %.1f MiB before, %.1f MiB after; growth %.1f MiB   (target < 32)\n",
                    hwmBefore / 1024.0, hwmAfter / 1024.0, (hwmAfter - hwmBefore) / 1024.0);
    }

    // The same eight files one after another and all at once, each from its own client and
    // connection: the same bytes read and written, only the concurrency differs. Five rounds,
    // the order alternating, each phase after a sync so that neither pays for the other's
    // writeback; each round's two phases give a ratio, and the median ratio counts (one
    // phase lasts well under a second, so one run alone swings with the machine's load).
    struct Phase {
        double seconds = 1e9;
        double cpu = 0;
        long faults = 0;
        long switches = 0;
    };
    const auto outputs = [&b] {
        QStringList paths;
        for (int i = 0; i < kParallel; ++i)
            paths.append(b.dir + QString("/part%1.out").arg(i));
        return paths;
    }();
    bool allIntact = true;
    int failed = 0;
    QList<double> finished; // of the last parallel round
    const auto runPhase = [&](bool parallel) -> Phase {
        ::sync();
        const double cpuBefore = cpuSeconds();
        const long faultsBefore = minorFaults();
        const long switchesBefore = contextSwitches();
        QElapsedTimer wall;
        wall.start();
        QList<double> ends;
        int done = 0;
        for (int i = 0; i < kParallel; ++i) {
            auto download = [](Bench& b, QString source, QString target, int& done, int& failed, QList<double>& ends,
                               QElapsedTimer& wall) -> QCoro::Task<> {
                try {
                    co_await FileTransferUtils::getDownloadFile(b.request(source), [](double) {}, target, b.url());
                    ends.append(wall.nsecsElapsed() / 1e9);
                } catch (const std::exception& e) {
                    std::printf("download of %s failed: %s\n", qPrintable(source), e.what());
                    ++failed;
                }
                ++done;
            }(b, QString("part%1.src").arg(i), outputs[i], done, failed, ends, wall);
            if (!parallel)
                QCoro::waitFor(std::move(download));
        }
        while (done < kParallel)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        Phase phase{wall.nsecsElapsed() / 1e9, cpuSeconds() - cpuBefore, minorFaults() - faultsBefore,
                    contextSwitches() - switchesBefore};
        for (int i = 0; i < kParallel; ++i) {
            allIntact = allIntact && sameFile(b.dir + QString("/part%1.src").arg(i), outputs[i]);
            QFile::remove(outputs[i]);
        }
        if (parallel) {
            std::sort(ends.begin(), ends.end());
            finished = ends;
        }
        return phase;
    };
    const double partMiB = double(kParallelSize) / kMiB;
    QList<Phase> sequential, parallel;
    QList<double> ratios;
    if (!profilePhase.isEmpty()) {
        // One kind of phase only, for a profiler attached to this process.
        for (int round = 0; round < kParallelRounds; ++round) {
            const Phase p = runPhase(profilePhase == "parallel");
            std::printf("%s round %d: %.0f MiB/s, CPU %.2f s, context switches %ld, minor page faults %ld\n",
                        qPrintable(profilePhase), round + 1, kParallel * partMiB / p.seconds, p.cpu, p.switches, p.faults);
        }
        std::printf("files identical: %s\n", allIntact ? "yes" : "NO");
        return allIntact ? 0 : 1;
    }
    for (int round = 0; round < kParallelRounds; ++round) {
        Phase seq, par;
        if (round % 2 == 0) {
            seq = runPhase(false);
            par = runPhase(true);
        } else {
            par = runPhase(true);
            seq = runPhase(false);
        }
        sequential.append(seq);
        parallel.append(par);
        ratios.append(seq.seconds / par.seconds);
        std::printf("round %d: one after another %.0f MiB/s, in parallel %.0f MiB/s; ratio %.3f\n", round + 1,
                    kParallel * partMiB / seq.seconds, kParallel * partMiB / par.seconds, ratios.last());
        std::fflush(stdout);
    }
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto medianPhase = [&median](const QList<Phase>& phases) {
        QList<double> seconds;
        for (const Phase& p : phases)
            seconds.append(p.seconds);
        const double m = median(seconds);
        return *std::find_if(phases.begin(), phases.end(), [m](const Phase& p) { return p.seconds == m; });
    };
    const Phase seq = medianPhase(sequential), par = medianPhase(parallel);
    const qint64 clientHwm = statusKiB(QCoreApplication::applicationPid(), "VmHWM:");
    std::printf("\n%d downloads of %.0f MiB, median of %d rounds: one after another %.0f MiB/s, in parallel %.0f MiB/s "
                "in total; ratio (median of the rounds' ratios) %.3f, lowest %.3f, highest %.3f   (target within 0.8 .. 1.2)\n",
                kParallel, partMiB, kParallelRounds, kParallel * partMiB / seq.seconds, kParallel * partMiB / par.seconds,
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  downloading process CPU time (median rounds): %.2f s one after another, %.2f s in parallel; "
                "minor page faults %ld and %ld; context switches %ld and %ld; peak resident memory %.1f MiB\n",
                seq.cpu, par.cpu, seq.faults, par.faults, seq.switches, par.switches, clientHwm / 1024.0);
    std::printf("  last parallel round: first finished after %.2f s, last after %.2f s; failures %d; files identical: %s\n",
                finished.value(0), finished.value(finished.size() - 1), failed, allIntact ? "yes" : "NO");
    // The same pattern for curl from nginx, to tell what the disk and the machine allow.
    double curlSequential = 0;
    for (int i = 0; i < kParallel; ++i)
        curlSequential += timeCurl(QString("http://127.0.0.1:%1/part%2.src").arg(nginxPort).arg(i),
                                   b.dir + QString("/curl%1.out").arg(i));
    QElapsedTimer curlWall;
    curlWall.start();
    QList<QProcess*> curls;
    for (int i = 0; i < kParallel; ++i) {
        auto* p = new QProcess;
        p->start("curl", {"-sS", "-f", "-o", b.dir + QString("/curl%1.out").arg(i),
                          QString("http://127.0.0.1:%1/part%2.src").arg(nginxPort).arg(i)});
        curls.append(p);
    }
    for (QProcess* p : curls) {
        p->waitForFinished(600000);
        delete p;
    }
    const double curlParallel = curlWall.nsecsElapsed() / 1e9;
    std::printf("  curl from nginx, same files: one after another %.0f MiB/s, in parallel %.0f MiB/s; ratio %.3f\n",
                kParallel * partMiB / curlSequential, kParallel * partMiB / curlParallel, curlSequential / curlParallel);
    // The endpoint fetched by curl, one after another and in parallel: the serving side alone.
    auto curlOurs = [&](int i) {
        const QString body = b.dir + QString("/request%1.json").arg(i);
        QFile f(body);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(JsonUtil::dumpUtf8(b.request(QString("part%1.src").arg(i)))));
        f.close();
        auto* p = new QProcess;
        p->start("curl", {"-sS", "-f", "-o", b.dir + QString("/curl%1.out").arg(i), "--data-binary", "@" + body, b.url()});
        return p;
    };
    QElapsedTimer oursCurlWall;
    oursCurlWall.start();
    for (int i = 0; i < kParallel; ++i) {
        QProcess* p = curlOurs(i);
        p->waitForFinished(600000);
        delete p;
    }
    const double oursCurlSequential = oursCurlWall.nsecsElapsed() / 1e9;
    oursCurlWall.restart();
    curls.clear();
    for (int i = 0; i < kParallel; ++i)
        curls.append(curlOurs(i));
    for (QProcess* p : curls) {
        p->waitForFinished(600000);
        delete p;
    }
    const double oursCurlParallel = oursCurlWall.nsecsElapsed() / 1e9;
    std::printf("  curl from the endpoint, same files: one after another %.0f MiB/s, in parallel %.0f MiB/s; ratio %.3f\n",
                kParallel * partMiB / oursCurlSequential, kParallel * partMiB / oursCurlParallel,
                oursCurlSequential / oursCurlParallel);
    std::printf("  serving process VmHWM after everything: %.1f MiB\n",
                statusKiB(server.processId(), "VmHWM:") / 1024.0);

    server.kill();
    server.waitForFinished();
    nginx->kill();
    nginx->waitForFinished();
    delete nginx;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == "serve" && args.size() == 4)
        return serve(args.mid(1));
    QStringList rest = args;
    if (rest.removeAll("--quick") > 0) {
        quick = true;
        kParallelSize = 32 * kMiB;
    }
    if (const qsizetype i = rest.indexOf("--profile"); i >= 0) {
        profilePhase = rest.value(i + 1);
        rest.remove(i, std::min<qsizetype>(2, rest.size() - i));
        if (profilePhase != "parallel" && profilePhase != "sequential")
            qFatal("--profile parallel|sequential");
    }
    return runBench(rest.isEmpty() ? QDir::currentPath() : rest[0]);
}
