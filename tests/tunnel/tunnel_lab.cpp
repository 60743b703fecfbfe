/*
 * Builds a throwaway network on this machine: a hub namespace with a bridge, a veth to the host
 * and a devnet server in hub mode, plus one namespace per device plugged into that bridge. Each
 * namespace also gets its own mount namespace, pinned by a file in the lab's private run folder,
 * so that /run/wireguard and /run/tandrel-connector are private to it. start must come first;
 * devices then join through the public and in-network APIs, and each join waits until the hub
 * lists the device as a WireGuard peer. Commands run inside a namespace through nsenter, either
 * waited for (run) or kept running (spawn). tearDown, which the destructor calls, undoes all of
 * it, and sweepAbandonedLabs removes what labs of dead processes left, telling them apart by the
 * pid in their names.
 */
#include "tests/tunnel/tunnel_lab.h"

#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"
#include "devnet/devnet_server.h"
#include "devnet/hub.h"
#include "devnet/server_crypto.h"
#include "core/api/api_caller.h"
#include "core/crypto/device_keys.h"
#include "core/membership/admission.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "platform/connector.h"
#include "tests/support/devnet_fixtures.h"
#include "tests/support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Each lab's run folder is <root>/<pid>-<n>; sweepAbandonedLabs reads the pid from the part before
// the first '-'.
constexpr auto kLabRunRoot = "/run/tandrel-lab";
// Namespaces are named tandrel-lab-<pid>-<n>-<name> and temporary folders
// tandrel-lab-<pid>-<n>-XXXXXX, so a later lab can check whether the owning pid still lives. The
// probe namespace of unavailableReason has no digits after the prefix, so the sweep never matches
// it.
constexpr auto kNetnsPrefix = "tandrel-lab-";

std::string s(const QString& q) { return q.toStdString(); }

// The tests catch std::exception and turn it into QFAIL, so a throw here ends the test with the
// message while the lab's destructor still tears down.
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// A short host-side command (ip, mount, ...).
LabRun exec(const QString& program, const QStringList& args, int timeoutMs = 15000,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    // The caller's environment is passed whole, so TunnelLab::run can hand its merged environment
    // through here.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    LabRun r;
    // If the program cannot start, exitCode keeps its default and err holds the reason.
    if (!p.waitForStarted(5000)) {
        r.err = (program + " cannot be started: " + p.errorString()).toUtf8();
        return r;
    }
    // Closing stdin makes a command that reads input see its end instead of waiting until the
    // timeout.
    p.closeWriteChannel();
    // On a timeout the process is killed and its partial output kept, with a note appended to err;
    // exitCode again keeps its default.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError() + "\n(" + program.toUtf8() + " ran out of time)";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A crash counts as exit code -1, so it is never mistaken for the program's own exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Throws with the full describe() text, so a failing setup step shows both output streams.
void must(const LabRun& r, const QString& what)
{
    if (!r.ok())
        fail(what + " failed: " + r.describe());
}

LabRun ip(const QStringList& args) { return exec("ip", args); }

// Running, and not just a zombie nobody has reaped yet.
bool processAlive(qint64 pid)
{
    // /proc/<pid>/stat reads "pid (name) state ...": the state letter sits two characters after
    // the last ')'. A missing file means the process is gone.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')'); // the name in parentheses may hold anything
    return end > 0 && text.mid(end + 2, 1) != "Z";
}

QList<qint64> pidsIn(const QString& netns)
{
    QList<qint64> pids;
    // ip netns pids prints one pid per line; a failed or empty listing gives an empty list, which
    // ends the kill loop at once.
    for (const auto& line : QString::fromUtf8(ip({"netns", "pids", netns}).out).split('\n', Qt::SkipEmptyParts))
        pids.append(line.trimmed().toLongLong());
    return pids;
}

// Kills what runs in the namespace, then releases its mount namespace and deletes it (with
// its veths, bridge and tunnel interfaces). Never throws: teardown goes on regardless.
void removeNamespace(const QString& netns, const QString& mountFile)
{
    // Up to 50 rounds, 20 ms apart: killed processes may still be listed for a moment, or may have
    // started others, so the namespace is checked again after each round.
    for (int round = 0; round < 50; ++round) {
        const auto pids = pidsIn(netns);
        if (pids.isEmpty())
            break;
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        QThread::msleep(20);
    }
    // Unmounting releases the mount namespace that the file pins; only then is the file deleted.
    // The sweep passes no file, since it unmounts the run folders itself further down.
    if (QFile::exists(mountFile)) {
        exec("umount", {mountFile});
        QFile::remove(mountFile);
    }
    ip({"netns", "delete", netns});
}

// What an earlier lab left when its process was killed: its namespaces and mounts.
void sweepAbandonedLabs()
{
    // Captures the pid after the prefix: tandrel-lab-4321-2-hub gives 4321. Namespaces whose pid
    // is alive are kept, including other labs of this same process.
    static const QRegularExpression owned(QString("^%1(\\d+)-").arg(kNetnsPrefix));
    for (const auto& line : QString::fromUtf8(ip({"netns", "list"}).out).split('\n', Qt::SkipEmptyParts)) {
        const QString netns = line.section(' ', 0, 0);
        auto m = owned.match(netns);
        if (m.hasMatch() && !processAlive(m.captured(1).toLongLong()))
            removeNamespace(netns, QString());
    }
    QDir temp(QDir::tempPath());
    // Temporary folders of dead labs; the pid > 0 check skips names that do not start with a
    // number, which toLongLong turns into 0.
    for (const QString& entry : temp.entryList({QString(kNetnsPrefix) + "*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 pid = entry.mid(int(qstrlen(kNetnsPrefix))).section('-', 0, 0).toLongLong();
        if (pid > 0 && !processAlive(pid))
            QDir(temp.filePath(entry)).removeRecursively();
    }
    // Run folders of dead labs: unmount each namespace's mount file, then the folder's own bind
    // mount, and only then remove the folder.
    QDir root(kLabRunRoot);
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (processAlive(entry.section('-', 0, 0).toLongLong()))
            continue;
        QDir dir(root.filePath(entry));
        for (const QString& file : dir.entryList(QDir::Files)) {
            exec("umount", {dir.filePath(file)});
            dir.remove(file);
        }
        exec("umount", {dir.path()});
        root.rmdir(entry);
    }
}

// The first free 198.18.N.0/24 on this machine (198.18.0.0/15 is set aside for tests).
QString freeSubnet(int seed)
{
    // A plain text search over the host's IPv4 addresses. The trailing dot matters: "198.18.1."
    // does not match 198.18.11.5. With seed 1000 the first candidate is (1000 + 0) % 250 + 1 = 1,
    // then 2 and so on, wrapping through 1..250.
    const QString used = QString::fromUtf8(ip({"-4", "address", "show"}).out);
    for (int i = 0; i < 250; ++i) {
        const QString subnet = QString("198.18.%1.").arg((seed + i) % 250 + 1);
        if (!used.contains(subnet))
            return subnet;
    }
    fail("no free 198.18.N.0/24 subnet for the lab");
}

QString serverOf(const QString& address)
{
    // Keeps the first four colon groups and appends ::1: "fd00:1:2:3::a" splits into fd00, 1, 2,
    // 3, "", a and becomes "fd00:1:2:3::1".
    return QStringList(address.split(':').mid(0, 4)).join(':') + "::1";
}

// Builds a JSON object from pairs; a key given twice keeps its last value.
OJson obj(std::initializer_list<std::pair<const char*, OJson>> members)
{
    OJson j = OJson::object();
    for (const auto& [k, v] : members)
        j[k] = v;
    return j;
}

// A certificate as an admitting device issues it: signed with that device's key.
OJson certificate(const TestDevice& admitter, const QString& deviceID, const QString& role)
{
    // A fixed notBefore value and a placeholder password; only the signature by the admitter's
    // private key is real.
    OJson inviter = obj({{"name", "Lab"}, {"deviceID", s(admitter.deviceID)}, {"userGroupID", "groupUser"},
                         {"groupRsaEncryptedPassword", nullptr}, {"groupContent", nullptr}});
    OJson c = obj({{"deviceID", s(deviceID)}, {"tandrelID", s(admitter.tandrelID)}, {"role", s(role)},
                   {"inviter", inviter}, {"notBeforeMiliUnixtime", "1700000000000"},
                   {"passwordToUse", "sealed-for-the-device"}});
    return Utils::signTandrelObject(JsonUtil::dump(c), admitter.rsa.privateKey).toJson();
}

void expectAnswer(const TestAnswer& a, const QString& what)
{
    // A 200 is not enough: the answer must also have opened without error, otherwise the body and
    // the error are reported.
    if (a.status != 200 || !a.openError.isEmpty())
        fail(QString("%1: status %2 %3 %4").arg(what).arg(a.status).arg(QString::fromUtf8(a.body), a.openError));
}

} // namespace

// Labs created by this process so far; it gives each lab its own <n>, so two labs in one process
// never share names.
int TunnelLab::s_labs = 0;

QString LabRun::describe() const
{
    return QString("exit code %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(exitCode)
        .arg(QString::fromUtf8(out).trimmed(), QString::fromUtf8(err).trimmed());
}

QString LabDevice::tunnelName() const { return Platform::tunnelName(device.tandrelID); }

// Checks root first, then really creates and deletes a namespace, since root alone does not prove
// namespaces work. An empty result means the lab can run.
QString TunnelLab::unavailableReason()
{
    if (::geteuid() != 0)
        return "network namespaces need root";
    // The pid in the probe name keeps parallel test processes from colliding.
    const QString probe = QString("%1probe-%2").arg(kNetnsPrefix).arg(::getpid());
    const LabRun added = ip({"netns", "add", probe});
    if (!added.ok())
        return "ip netns add fails here: " + QString::fromUtf8(added.err).trimmed();
    ip({"netns", "delete", probe});
    return {};
}

// Program paths are fixed when the tests are built.
QString TunnelLab::labTool() { return TANDREL_LAB_TOOL_BINARY; }
QString TunnelLab::connector() { return TANDREL_CONNECTOR_BINARY; }
QString TunnelLab::devnetProgram() { return TANDREL_DEVNET_BINARY; }

// "<temp>/tandrel-lab-<pid>-<n>-XXXXXX", so that a later lab finds what a killed one left.
static QTemporaryDir* labTempDir(const QString& id)
{
    // QTemporaryDir replaces XXXXXX with random characters; the pid and counter before them are
    // what the sweep parses.
    return new QTemporaryDir(QDir(QDir::tempPath()).filePath(kNetnsPrefix + id + "-XXXXXX"));
}

// The temporary folder uses s_labs + 1 before the body increments s_labs, so both name parts share
// the same <n>.
TunnelLab::TunnelLab()
    : m_tempDir(labTempDir(QString("%1-%2").arg(::getpid()).arg(s_labs + 1))), m_dir(*m_tempDir)
{
    m_id = QString("%1-%2").arg(::getpid()).arg(++s_labs);
    m_runDir = QDir(kLabRunRoot).filePath(m_id);
    m_hubNetns = kNetnsPrefix + m_id + "-hub";
    // Kept short because Linux interface names hold at most 15 characters: pid 41234 and lab 3
    // give tdl41234n3.
    m_hostIf = QString("tdl%1n%2").arg(::getpid()).arg(s_labs % 100);
}

// Teardown on every exit, including after a throw from start or addDevice.
TunnelLab::~TunnelLab() { tearDown(); }

QString TunnelLab::mountFile(const QString& netns) const { return QDir(m_runDir).filePath(netns + ".mnt"); }

// The command prefix that puts a program into both the network namespace and the mount namespace
// pinned by its file; "--" ends nsenter's own options.
QStringList TunnelLab::enter(const QString& netns) const
{
    return {"nsenter", "--net=/run/netns/" + netns, "--mount=" + mountFile(netns), "--"};
}

QString TunnelLab::devnetState() const { return m_dir.filePath("devnet"); }

QList<QString> TunnelLab::namespaces() const { return m_namespaces; }

void TunnelLab::addNamespace(const QString& netns)
{
    must(ip({"netns", "add", netns}), "ip netns add " + netns);
    // Recorded right after creation, so tearDown removes the namespace even when a later step here
    // throws.
    m_namespaces.append(netns);
    must(ip({"-n", netns, "link", "set", "lo", "up"}), "lo up in " + netns);
    // A mount namespace of its own that lives as long as its file, with private run folders.
    const QString file = mountFile(netns);
    QFile touch(file);
    if (!touch.open(QIODevice::WriteOnly))
        fail("cannot create " + file);
    touch.close();
    // unshare pins the new mount namespace onto the file. Slave propagation lets host mounts reach
    // it while its own tmpfs mounts stay out of the host.
    must(exec("unshare", {"--mount=" + file, "--propagation", "slave", "mount", "-t", "tmpfs", "-o", "mode=0755",
                          "tandrel-lab", "/run/wireguard"}),
         "the mount namespace of " + netns);
    must(exec("nsenter", {"--mount=" + file, "mount", "-t", "tmpfs", "-o", "mode=0700", "tandrel-lab",
                          "/run/tandrel-connector"}),
         "the connector folder of " + netns);
}

// The order matters: sweep, mount points, the private run folder, the addressing, the hub
// namespace and its links, then devnet. m_api is made last, so addDevice can tell that start has
// finished.
void TunnelLab::start()
{
    const QString reason = unavailableReason();
    if (!reason.isEmpty())
        fail(reason);
    if (!m_dir.isValid())
        fail("no temporary folder");
    sweepAbandonedLabs();
    // Both folders must exist on the host, because every namespace mounts its private tmpfs over
    // them.
    for (const char* dir : {"/run/wireguard", "/run/tandrel-connector"})
        QDir().mkpath(dir); // mount points for the namespaces' private copies

    // Mount files of namespaces may only live on a private mount.
    QDir().mkpath(m_runDir);
    must(exec("mount", {"--bind", m_runDir, m_runDir}), "mount --bind " + m_runDir);
    // Set right after the bind mount, so tearDown unmounts it even if --make-private fails.
    m_runDirMounted = true;
    must(exec("mount", {"--make-private", m_runDir}), "mount --make-private " + m_runDir);

    // Seeding with pid plus lab count spreads parallel labs over different subnets. The hub takes
    // .1, the host .254 and devices .10 and up.
    m_subnet = freeSubnet(int(::getpid()) + s_labs);
    m_hubAddress = m_subnet + "1";
    addNamespace(m_hubNetns);
    must(ip({"link", "add", m_hostIf, "type", "veth", "peer", "name", "uplink", "netns", m_hubNetns}), "host veth");
    must(ip({"address", "add", m_subnet + "254/24", "dev", m_hostIf}), "host address");
    must(ip({"link", "set", m_hostIf, "up"}), "host veth up");
    // A bridge without an address of its own takes its lowest port's, so it would change as
    // devices join and leave whatever the neighbours cached for the hub unanswered.
    const QString mac = QString("02:00:c6:12:%1:01").arg(m_subnet.section('.', 2, 2).toInt(), 2, 16, QChar('0'));
    must(ip({"-n", m_hubNetns, "link", "add", "br0", "address", mac, "type", "bridge"}), "hub bridge");
    must(ip({"-n", m_hubNetns, "address", "add", m_hubAddress + "/24", "dev", "br0"}), "hub address");
    must(ip({"-n", m_hubNetns, "link", "set", "br0", "up"}), "hub bridge up");
    // With the uplink as a bridge port, the host reaches the hub address, and through it the
    // devnet APIs.
    must(ip({"-n", m_hubNetns, "link", "set", "uplink", "master", "br0", "up"}), "hub uplink");
    // Devices reach each other through the hub.
    must(run(m_hubNetns, {"sysctl", "-q", "-w", "net.ipv6.conf.all.forwarding=1"}), "IPv6 forwarding in the hub");

    const QString key = Devnet::defaultKeyFile();
    QDir().mkpath(devnetState());
    // devnet runs inside the hub namespace with its public API on 8790, its in-network API on 8791
    // and WireGuard on 51820; start waits up to 20 s for its "In-network API:" line.
    QProcess* devnet = spawn(m_hubNetns, {devnetProgram(), "serve", "--hub", "--state", devnetState(), "--key", key,
                                          "--listen", m_hubAddress, "--public-port", "8790", "--network-port", "8791",
                                          "--hub-endpoint", m_hubAddress + ":51820", "--quiet"});
    if (!waitForOutput(devnet, "In-network API:", 20000))
        fail("tandrel-devnet serve --hub did not start:\n" + errorOutput(devnet));
    m_api = std::make_unique<TestApiClient>(publicApiUrl(), "http://" + m_hubAddress + ":8791/api/",
                                            DevnetCrypto::readPrivateKeyFile(key).publicKey());
}

LabDevice& TunnelLab::addDevice(const QString& name)
{
    if (!m_api)
        fail("start the lab first");
    // The index is the number of devices so far: the first device gets hub port dev0 and address
    // .10, the second dev1 and .11.
    const int index = int(m_devices.size());
    const QString netns = kNetnsPrefix + m_id + "-" + name;
    addNamespace(netns);
    const QString hubSide = QString("dev%1").arg(index);
    must(ip({"-n", m_hubNetns, "link", "add", hubSide, "type", "veth", "peer", "name", "eth0", "netns", netns}),
         "veth of " + name);
    must(ip({"-n", m_hubNetns, "link", "set", hubSide, "master", "br0", "up"}), "hub side of " + name);
    must(ip({"-n", netns, "address", "add", m_subnet + QString::number(10 + index) + "/24", "dev", "eth0"}),
         "address of " + name);
    must(ip({"-n", netns, "link", "set", "eth0", "up"}), "eth0 up in " + name);

    LabDevice d;
    d.name = name;
    d.netns = netns;
    // Keys are made here, and the device's private WireGuard key never goes to the server;
    // joinNetwork puts it into the configuration.
    d.device.rsa = Utils::createRSAKeyPair();
    d.wgKeys = Utils::generateWireGuardKeyPair();
    d.device.wgPublicKey = d.wgKeys.publicKey;
    d.home = m_dir.filePath("home-" + name);
    QDir().mkpath(d.home);
    m_devices.push_back(std::move(d));
    return m_devices.back();
}

void TunnelLab::joinNetwork(LabDevice& d, const QString& pendingID)
{
    // Once the code has been used, the pending entry reports PROCESSED along with the new IDs and
    // the WireGuard configuration.
    const auto done = m_api->postPublic("device/pending/check", obj({{"pendingID", s(pendingID)}}), d.device);
    expectAnswer(done, "device/pending/check for " + d.name);
    if (done.content.value("status", "") != "PROCESSED")
        fail(d.name + " was not admitted: " + QString::fromStdString(done.content.dump()));
    d.device.deviceID = QString::fromStdString(done.content["deviceID"].get<std::string>());
    d.device.tandrelID = QString::fromStdString(done.content["tandrelID"].get<std::string>());
    d.wgConfig = WgConfigModel::fromJson(done.content["wgConfig"]);
    // The configuration from the server holds no private key; the device's local one is filled in.
    d.wgConfig.interface.privateKey = d.wgKeys.privateKey;
    d.tunnelAddress = d.wgConfig.interface.address.section('/', 0, 0).section(',', 0, 0).trimmed();
    d.serverAddress = serverOf(d.tunnelAddress);
    // Returns only once the hub knows the peer, so tunnels set up right after this can connect.
    waitForHubPeer(d);
}

// Only the code's hash is sent; the plain code goes later to create-network or user/device/add,
// which match the pending device by it.
static QString registerCode(TestApiClient& api, const TestDevice& d, const QString& code)
{
    const auto a = api.postPublic("device/pending",
                                  obj({{"rsaPubKey", s(d.publicPem())}, {"wgPubKey", s(d.wgPublicKey)},
                                       {"codeHash", s(Utils::hashText(code))}}),
                                  d);
    expectAnswer(a, "device/pending");
    return QString::fromStdString(a.content["pendingID"].get<std::string>());
}

// create-network with the same code admits the pending device as owner of a new network.
LabDevice& TunnelLab::addNetworkOwner(const QString& name, const QString& networkName)
{
    LabDevice& d = addDevice(name);
    const QString code = Utils::generateSecureRandomString();
    const QString pendingID = registerCode(*m_api, d.device, code);
    must(exec(devnetProgram(), {"create-network", "--state", devnetState(), "--name", networkName, "--code", code}),
         "tandrel-devnet create-network");
    joinNetwork(d, pendingID);
    return d;
}

// The admitter adds the device by its code through the in-network API, which returns the new
// device ID; that ID goes into the signed certificate. Only then does the new device check its
// pending entry.
LabDevice& TunnelLab::addMember(const QString& name, const LabDevice& admitter, const QString& role)
{
    LabDevice& d = addDevice(name);
    const QString code = Utils::generateSecureRandomString();
    const QString pendingID = registerCode(*m_api, d.device, code);
    const TestDevice& by = admitter.device;
    const auto added = m_api->postNetwork("user/device/add",
                                          obj({{"deviceRSA", s(by.deviceID)}, {"ownerID", s(by.deviceID)},
                                               {"tandrelID", s(by.tandrelID)}, {"codeToAdd", s(code)},
                                               {"nickname", "bGFi"}}),
                                          by);
    expectAnswer(added, "user/device/add for " + name);
    const QString deviceID = QString::fromStdString(added.content["deviceID"].get<std::string>());
    const auto certified = m_api->postNetwork(
        "user/cert/add",
        obj({{"deviceID", s(by.deviceID)}, {"codeToAdd", s(code)}, {"cert", certificate(by, deviceID, role)}}), by);
    expectAnswer(certified, "user/cert/add for " + name);
    joinNetwork(d, pendingID);
    return d;
}

namespace {
// Points this process's application code at the lab's servers for one scope.
class LabApi {
public:
    // Saves the three variables before changing them; the destructor restores them, unsetting
    // those that were unset before instead of leaving them empty.
    LabApi(const QString& publicUrl, const QString& networkUrl)
        : m_saved{qgetenv("TANDREL_PUBLIC_API_URL"), qgetenv("TANDREL_NETWORK_API_URL"), qgetenv("TANDREL_STORE_KEY")}
    {
        qputenv("TANDREL_PUBLIC_API_URL", publicUrl.toUtf8());
        qputenv("TANDREL_NETWORK_API_URL", networkUrl.toUtf8());
        qputenv("TANDREL_STORE_KEY", "file");
    }
    ~LabApi()
    {
        const char* names[] = {"TANDREL_PUBLIC_API_URL", "TANDREL_NETWORK_API_URL", "TANDREL_STORE_KEY"};
        for (int i = 0; i < 3; ++i) {
            if (m_saved[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], m_saved[i]);
        }
    }

private:
    QByteArray m_saved[3];
};

// The start-up marker of an application whose store was set up, in its own preferences: the
// file the program's preferences use on Linux under its XDG_CONFIG_HOME. Written directly, as
// this process's own preferences live elsewhere (their location is fixed at first use).
void markInitialised(const QString& configFolder)
{
    // sync and status() make a failed write throw here instead of surfacing later as an
    // application that was never set up.
    QSettings preferences(configFolder + "/Tandrel/Tandrel.conf", QSettings::IniFormat);
    preferences.setValue(StoreKeys::isEncryptedApp2, true);
    preferences.sync();
    if (preferences.status() != QSettings::NoError)
        fail("cannot write the preferences in " + configFolder);
}
} // namespace

LabDevice& TunnelLab::addAppDevice(const QString& name, LabDevice* admitter, TandrelRole role)
{
    // The admitter admits through its own application state, so it must be an application device
    // too.
    if (admitter && !admitter->app)
        fail(admitter->name + " is not an application device");
    LabDevice& d = addDevice(name);
    d.appData = d.home + "/data";
    d.appConfig = d.home + "/config";
    markInitialised(d.appConfig);
    // m_appHomes keeps each DeviceHome alive as long as the lab; d.app only points into it.
    auto& home = m_appHomes.emplace_back(std::make_unique<DeviceHome>(d.appData + "/Tandrel"));
    d.app = home.get();

    // Held for the whole function, so registration, admission and pairing all talk to this lab's
    // servers.
    LabApi api(publicApiUrl(), m_api->networkBase());
    DevnetFixtures::Registration registration;
    {
        InDevice in(*d.app);
        d.app->installKeys(d.device.rsa);
        // The name its user gave on the first screen; other devices show it for this one.
        Utils::saveUserFullName("User " + name.toUpper());
        // The application's WireGuard key replaces the one addDevice made, so waitForHubPeer looks
        // for the key the application registered.
        d.wgKeys = Utils::getDeviceWireGuardKeyPair();
        d.device.wgPublicKey = d.wgKeys.publicKey;
        registration = DevnetFixtures::registerCode();
    }
    if (!admitter) {
        // Without an admitter the device founds a new network, just as addNetworkOwner does.
        must(exec(devnetProgram(), {"create-network", "--state", devnetState(), "--name", "Lab", "--code", registration.code}),
             "tandrel-devnet create-network");
    } else {
        InDevice in(*admitter->app);
        const auto admitted = runTask(Admission::admitUser(registration.code, name, role));
        if (admitted.outcome != Admission::Outcome::admitted)
            fail(admitter->name + " could not admit " + name);
    }
    {
        InDevice in(*d.app);
        const TandrelSetupResponse setup = DevnetFixtures::completePairing(registration);
        // The network's name as the program shows it.
        Tandrel record = *AppState::userCurrentTandrel();
        record.friendlyName = QStringLiteral("Lab");
        if (!Utils::saveTandrelForTandrelID(record, *record.tandrelID) || !Utils::saveCurrentTandrel(record))
            fail("cannot name the network of " + name);
        d.device.deviceID = setup.deviceID;
        d.device.tandrelID = setup.tandrelID.value_or(QString());
        d.wgConfig = *setup.wgConfig;
    }
    // The same derivation of addresses as in joinNetwork.
    d.tunnelAddress = d.wgConfig.interface.address.section('/', 0, 0).section(',', 0, 0).trimmed();
    d.serverAddress = serverOf(d.tunnelAddress);
    waitForHubPeer(d);
    return d;
}

// The environment for the application started in the device's namespace: its own data and
// configuration folders and this lab's connector.
QMap<QString, QString> TunnelLab::appEnvironment(const LabDevice& d) const
{
    return {{"XDG_DATA_HOME", d.appData},
            {"XDG_CONFIG_HOME", d.appConfig},
            {"TANDREL_STORE_KEY", "file"},
            {"TANDREL_PUBLIC_API_URL", publicApiUrl()},
            {"TANDREL_NETWORK_API_URL", ""},
            {"TANDREL_DEVICE_PORT", ""},
            {"TANDREL_CONNECTOR", connector()}};
}

// Polls the hub's allowed IPs every 100 ms for up to 15 s; the hub interface's name follows from
// the network's ID.
void TunnelLab::waitForHubPeer(const LabDevice& d)
{
    Devnet::NetworkRow network;
    network.tandrelID = d.device.tandrelID;
    const QString hubIf = Devnet::Hub::interfaceName(network);
    QDeadlineTimer deadline(15000);
    LabRun shown;
    while (!deadline.hasExpired()) {
        shown = run(m_hubNetns, {"wg", "show", hubIf, "allowed-ips"});
        if (shown.ok() && shown.out.contains(d.wgKeys.publicKey.toLatin1()))
            return;
        QThread::msleep(100);
    }
    fail("the hub never listed " + d.name + " as a peer: " + shown.describe());
}

QString TunnelLab::connectorWrapper(const LabDevice& d)
{
    const QString path = m_dir.filePath("connector-" + d.name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        fail("cannot write " + path);
    // The script enters the device's namespaces and then runs the connector with the caller's
    // arguments, each part in single quotes; set as TANDREL_CONNECTOR, it makes the application's
    // own connector calls land in that namespace.
    QString script = "#!/bin/sh\nexec";
    const QStringList command = enter(d.netns) << connector();
    for (const QString& part : command)
        script += " '" + part + "'";
    f.write((script + " \"$@\"\n").toUtf8());
    f.close();
    // Owner-only permissions, including execute, as the script must run as a program.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QMap<QString, QString> TunnelLab::peerEnv(const LabDevice& d)
{
    const QString keyPath = d.home + "/device-key.pem";
    QFile key(keyPath);
    // The key file is written once; later calls reuse it.
    if (!key.exists() && key.open(QIODevice::WriteOnly))
        key.write(Utils::rsaPrivateKeyToPem(d.device.rsa.privateKey).toUtf8());
    return {{"PEER_KEY", keyPath},
            {"PEER_DEVICE_ID", d.device.deviceID},
            {"PEER_TANDREL_ID", d.device.tandrelID},
            {"TANDREL_NETWORK_API_URL", d.networkApiUrl()}};
}

// The file's base name is the tunnel's name, which is all uninstallTunnel passes to the connector.
QString TunnelLab::tunnelConfigPath(const LabDevice& d) { return QDir(d.home).filePath("wg/" + d.tunnelName() + ".conf"); }

LabRun TunnelLab::installTunnel(const LabDevice& d)
{
    const QString path = tunnelConfigPath(d);
    QDir().mkpath(QFileInfo(path).path());
    // The configuration holds the private key, so it is written as a private file.
    Platform::writePrivateFile(path, d.wgConfig.toWgConfig().toUtf8());
    return run(d, {connector(), "/installtunnelservice", path});
}

LabRun TunnelLab::uninstallTunnel(const LabDevice& d)
{
    return run(d, {connector(), "/uninstalltunnelservice", d.tunnelName()});
}

LabRun TunnelLab::run(const QString& netns, const QStringList& command, const QMap<QString, QString>& env,
                      int timeoutMs)
{
    // Given variables override the system environment; all others pass through.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    const QStringList full = enter(netns) + command;
    return exec(full.first(), full.mid(1), timeoutMs, environment);
}

QProcess* TunnelLab::spawn(const QString& netns, const QStringList& command, const QMap<QString, QString>& env)
{
    auto* p = new QProcess;
    // Standard error goes to a file: nobody may have to read it while the test waits elsewhere.
    const QString log = m_dir.filePath(QString("process-%1.stderr").arg(m_processes.size()));
    // Each process gets its own log, numbered by its position in m_processes; errorOutput finds it
    // through the errorLog property.
    p->setStandardErrorFile(log);
    p->setProperty("errorLog", log);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    p->setProcessEnvironment(environment);
    const QStringList full = enter(netns) + command;
    // Recorded before starting, so tearDown deletes it even when the start fails and this throws.
    m_processes.append(p);
    p->start(full.first(), full.mid(1));
    if (!p->waitForStarted(5000))
        fail("cannot start " + command.join(' ') + ": " + p->errorString());
    return p;
}

// The process's stdout is consumed: whatever is read here, a caller's later read will not see.
// Matching runs over everything read so far, so text split across chunks still matches.
bool TunnelLab::waitForOutput(QProcess* process, const QByteArray& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        seen += process->readAllStandardOutput();
        if (seen.contains(text))
            return true;
        if (process->state() == QProcess::NotRunning)
            return false;
        // Waits at most 200 ms at a time, and never past the deadline.
        process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
    }
    return false;
}

QString TunnelLab::errorOutput(QProcess* process)
{
    // An empty text when the process has no log or it cannot be read.
    QFile f(process->property("errorLog").toString());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int TunnelLab::httpStatus(const LabDevice& d, const QString& url)
{
    const LabRun r = run(d, {labTool(), "get", url}, {}, 15000);
    // The lab tool prints the status on its first line; a failed run counts as 0, which is how the
    // tests detect an unreachable network.
    return r.ok() ? QString::fromUtf8(r.out).section('\n', 0, 0).toInt() : 0;
}

QString TunnelLab::waitUntilReachable(const LabDevice& d, const QString& url, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer took;
    took.start();
    LabRun last;
    // At least one attempt, then one every 200 ms until the deadline. Each attempt may take up to
    // 15 s, so the total can run past timeoutMs.
    for (int attempt = 1;; ++attempt) {
        last = run(d, {labTool(), "get", url}, {}, 15000);
        if (last.ok() && QString::fromUtf8(last.out).section('\n', 0, 0).toInt() == 200) {
            if (attempt > 1)
                qInfo("%s reached %s after %lld ms, at attempt %d", qPrintable(d.name), qPrintable(url),
                      took.elapsed(), attempt);
            return {};
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(200);
    }
    Devnet::NetworkRow network;
    network.tandrelID = d.device.tandrelID;
    // On failure the last probe and wg show from both the device and the hub are returned, showing
    // which side lacks a handshake.
    return QString("%1 did not reach %2 within %3 ms; last probe: %4\n--- wg on the device: %5\n--- wg on the hub: %6")
        .arg(d.name, url)
        .arg(timeoutMs)
        .arg(last.describe(), run(d, {"wg", "show"}).describe(),
             run(m_hubNetns, {"wg", "show", Devnet::Hub::interfaceName(network)}).describe());
}

bool TunnelLab::tunnelInterfaceExists(const LabDevice& d)
{
    return run(d, {"ip", "link", "show", "dev", d.tunnelName()}).ok();
}

// Repeatable: lists are cleared and the flag reset, so the destructor after an explicit call does
// nothing more.
void TunnelLab::tearDown()
{
    // Processes go first, before the namespaces they run in are deleted.
    for (QProcess* p : m_processes) {
        p->kill();
        p->waitForFinished(3000);
        delete p;
    }
    m_processes.clear();
    m_api.reset();
    // Devices first, the hub (which holds the host's veth) last.
    for (auto it = m_namespaces.crbegin(); it != m_namespaces.crend(); ++it)
        removeNamespace(*it, mountFile(*it));
    m_namespaces.clear();
    // Checked first, since removing the hub namespace may already have removed the host's veth.
    if (!m_hostIf.isEmpty() && ip({"link", "show", "dev", m_hostIf}).ok())
        ip({"link", "delete", "dev", m_hostIf});
    if (m_runDirMounted) {
        exec("umount", {m_runDir});
        m_runDirMounted = false;
    }
    // rmdir removes the folder only when it is empty.
    QDir().rmdir(m_runDir);
}
