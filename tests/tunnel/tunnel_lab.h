#pragma once

#include "core/records/tandrel_role.h"
#include "core/records/wg_config.h"
#include "core/records/wireguard_key_model.h"
#include "tests/devnet/devnet_test_client.h"
#include "tests/support/device_home.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <list>
#include <memory>

// What a command run in the lab did.
struct LabRun {
    int exitCode = -1; // -1: it could not start, crashed or ran out of time
    QByteArray out;
    QByteArray err;

    bool ok() const { return exitCode == 0; }
    // Exit code and both outputs, for failure messages.
    QString describe() const;
};

// A device of the lab: a network namespace of its own, joined to the hub, and the
// membership the development network gave it.
struct LabDevice {
    QString name;  // as the test called it ("a")
    QString netns; // its network namespace
    TestDevice device; // RSA keys, WireGuard public key, deviceID, tandrelID
    WireGuardKeyModel wgKeys;
    WgConfigModel wgConfig; // as the devnet handed it out, with wgKeys.privateKey put in
    QString tunnelAddress;  // the device's IPv6 address in the network, no prefix length
    QString serverAddress;  // prefix::1, the in-network API server and hub
    QString home;           // a private folder for the device's files (not created inside the namespace)
    // For a device made with addAppDevice: the application's XDG folders (its data folder is
    // appData/Tandrel) and its state, usable here while no program of the device runs.
    QString appData;
    QString appConfig;
    DeviceHome* app = nullptr;

    QString tunnelName() const; // "tn" + network ID, as the application names it
    QString networkApiUrl() const { return "http://[" + serverAddress + "]/api/"; }
};

// Real tunnels between network namespaces, for end-to-end tests. Needs root.
//
// A "hub" namespace runs `tandrel-devnet serve --hub` (public API on http://<hub>:8790/, the
// in-network API on http://<hub>:8791/api/ and, through the tunnels, on http://[prefix::1]/api/).
// Each device namespace is joined to the hub by a veth on the hub's bridge (198.18.N.0/24, an
// address range reserved for tests); the test process reaches the hub through a veth of its
// own. Every namespace also has private /run/wireguard and /run/tandrel-connector, so that
// devices of one network, which share the tunnel name, do not meet in the userspace
// WireGuard's socket folder or the connector's copies. Device-to-device traffic is forwarded
// by the hub.
//
// Everything is removed by the destructor, also after a failed check; what a killed test
// left behind is removed by the next lab that starts. The methods throw std::runtime_error
// with what failed.
class TunnelLab {
public:
    // Why no lab can be made here (not root, or `ip netns add` fails); empty when it can.
    static QString unavailableReason();

    TunnelLab();
    ~TunnelLab();
    TunnelLab(const TunnelLab&) = delete;
    TunnelLab& operator=(const TunnelLab&) = delete;

    // The hub namespace with the development network running in it.
    void start();
    // The first device of a new network, admitted as its owner.
    LabDevice& addNetworkOwner(const QString& name, const QString& networkName = "Lab");
    // A device of a new user, admitted by `admitter` with a certificate for `role`.
    LabDevice& addMember(const QString& name, const LabDevice& admitter, const QString& role = "Member");
    // Both return once the hub lists the device as a WireGuard peer.

    // A device joined through the application's own code (run in this process): its data
    // folder holds its keys, its network and certificate as after pairing, ready for the
    // program. Without `admitter` it is the owner of a new network; otherwise `admitter` (an
    // application device) admits it with a certificate for `role`. Returns once the hub lists it.
    LabDevice& addAppDevice(const QString& name, LabDevice* admitter = nullptr, TandrelRole role = TandrelRole::member);
    // The environment of the application of an application device inside its namespace: its
    // folders, the public API through the hub, the in-network API through its tunnel, the
    // shipped connector, the device port 4012.
    QMap<QString, QString> appEnvironment(const LabDevice& device) const;

    // Writes "<home>/wg/<tunnel name>.conf" (mode 0600) and runs the shipped connector with
    // "/installtunnelservice" and that path inside the device's namespace.
    LabRun installTunnel(const LabDevice& device);
    // Where installTunnel writes the device's configuration.
    static QString tunnelConfigPath(const LabDevice& device);
    // The connector with "/uninstalltunnelservice" and the tunnel name, in the namespace.
    LabRun uninstallTunnel(const LabDevice& device);
    // The environment under which tests/tunnel/endpoint_peer acts as `device`: its key
    // (written to its home), its IDs, the in-network API through its tunnel.
    static QMap<QString, QString> peerEnv(const LabDevice& device);
    // A program that runs the shipped connector inside the device's namespace with the
    // arguments it is given: set TANDREL_CONNECTOR to it and the application's own tunnel
    // code brings the device's tunnel up there.
    QString connectorWrapper(const LabDevice& device);

    // Runs a program inside a namespace (the environment is this process's plus `env`) and
    // waits for it.
    LabRun run(const QString& netns, const QStringList& command, const QMap<QString, QString>& env = {},
               int timeoutMs = 30000);
    LabRun run(const LabDevice& device, const QStringList& command, const QMap<QString, QString>& env = {},
               int timeoutMs = 30000)
    {
        return run(device.netns, command, env, timeoutMs);
    }
    // Starts a program inside a namespace and leaves it running; the lab stops it at the end.
    // Its standard output is readable from the QProcess; its standard error goes to a file
    // in the lab's folder (errorOutput).
    QProcess* spawn(const QString& netns, const QStringList& command, const QMap<QString, QString>& env = {});
    QProcess* spawn(const LabDevice& device, const QStringList& command, const QMap<QString, QString>& env = {})
    {
        return spawn(device.netns, command, env);
    }
    // What a spawned process wrote to its standard error so far.
    static QString errorOutput(QProcess* process);
    // Waits until the process wrote `text` to its standard output; false when it ended first
    // or the time ran out.
    static bool waitForOutput(QProcess* process, const QByteArray& text, int timeoutMs = 10000);

    // GET from inside the device's namespace: the HTTP status, 0 when nothing answered.
    int httpStatus(const LabDevice& device, const QString& url);
    // Asks again until `url` answers 200 through the device's tunnel or `timeoutMs` pass. A
    // tunnel just brought up carries nothing until its userspace WireGuard has opened its
    // socket and shaken hands with the hub, which under load can outlast one probe; the
    // application's own requests wait that long too. Empty when it answered, else what the
    // last probe and both WireGuard ends said.
    QString waitUntilReachable(const LabDevice& device, const QString& url, int timeoutMs = 30000);
    // Whether the device's tunnel interface exists in its namespace.
    bool tunnelInterfaceExists(const LabDevice& device);

    QString hubNetns() const { return m_hubNetns; }
    QString hubAddress() const { return m_hubAddress; } // the hub on the bridge (IPv4)
    QString publicApiUrl() const { return "http://" + m_hubAddress + ":8790/"; }
    QString devnetState() const;
    // The devnet's APIs as this process reaches them (not through a tunnel).
    TestApiClient& api() { return *m_api; }
    QList<QString> namespaces() const; // every namespace of the lab, the hub first
    QString hostInterface() const { return m_hostIf; }

    static QString labTool();      // tests/tunnel/lab_tool
    static QString connector();    // the shipped bin/tandrel-connector
    static QString devnetProgram(); // tandrel-devnet

private:
    void tearDown();
    void addNamespace(const QString& netns);
    LabDevice& addDevice(const QString& name);
    void joinNetwork(LabDevice& device, const QString& pendingID);
    void waitForHubPeer(const LabDevice& device);
    QString mountFile(const QString& netns) const;
    QStringList enter(const QString& netns) const;

    static int s_labs;
    QString m_id;        // unique among running labs: pid and a counter
    QString m_runDir;    // /run/tandrel-lab/<id>: the namespaces' mount files
    std::unique_ptr<QTemporaryDir> m_tempDir; // devnet state, device homes, wrappers
    QTemporaryDir& m_dir;
    QString m_hubNetns;
    QString m_hubAddress;
    QString m_hostIf;
    QString m_subnet; // "198.18.N."
    QStringList m_namespaces;
    bool m_runDirMounted = false;
    QList<QProcess*> m_processes;
    std::unique_ptr<TestApiClient> m_api;
    std::list<LabDevice> m_devices; // stable addresses for the references handed out
    std::list<std::unique_ptr<DeviceHome>> m_appHomes;
};
