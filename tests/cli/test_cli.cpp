// tandrel-cli run as people and scripts run it, one process per run, against the in-process
// development network. The other device is this process: its endpoint on a free port, its
// own sessions sending and receiving.

#include "core/api/api_caller.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/groups/group_changes.h"
#include "core/membership/admission.h"
#include "core/state/app_state.h"
#include "core/api/device_lookup.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/receive_session.h"
#include "core/transfers/send_session.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QString text(const OJson& j, const char* key) { return JsonUtil::qstr(j.value(key, std::string())); }

// One run of tandrel-cli. Reading keeps this process's event loop turning: it is a device
// that serves and receives meanwhile.
class CliRun {
public:
    CliRun(const QStringList& arguments, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(CLI_BINARY, arguments);
    }
    ~CliRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The first JSON line that `wanted` takes, also from lines read before; none on timeout.
    std::optional<OJson> waitFor(const std::function<bool(const OJson&)>& wanted, int timeoutMs = 60000)
    {
        // A match is returned even when its line was read by an earlier call, because every poll
        // scans all of m_objects from the start; for example, a "listening" line read while
        // waiting for something else is still found here. Callers pass a timeout of 0 only after
        // finish(), when all output has already been read.
        std::optional<OJson> found;
        waitUntil([&] {
            read();
            for (const OJson& j : m_objects)
                if (wanted(j)) {
                    found = j;
                    return true;
                }
            // Stops the wait early once the run has exited and no unread output is left, so a run
            // that never prints the wanted line returns nullopt without using up the whole
            // timeout.
            return m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0;
        }, timeoutMs);
        return found;
    }
    // Matches on the "event" string field, which is the field the run's JSON events are told apart
    // by.
    std::optional<OJson> waitForEvent(const QString& event, int timeoutMs = 60000)
    {
        return waitFor([&](const OJson& j) { return text(j, "event") == event; }, timeoutMs);
    }

    // Waits for the end; the exit code, -1 when it did not end in time.
    int finish(int timeoutMs = 60000)
    {
        // Output is read on each poll so objects() stays current while the run lives, and once
        // more after exit to collect whatever arrived between the last poll and the end.
        if (!waitUntil([&] { read(); return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        read();
        // A crash counts as -1, the same as a timeout, so a test's expected exit code can never
        // match a run that did not end normally.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const QList<OJson>& objects() const { return m_objects; }
    QString output() const { return QString::fromUtf8(m_out); }
    // Not const because it drains standard error into m_err first, so repeated calls return
    // everything seen so far.
    QString errors() { return QString::fromUtf8(m_err += m_process.readAllStandardError()); }
    void write(const QByteArray& bytes) { m_process.write(bytes); }

private:
    // Splits standard output into lines and keeps only those that start with '{', so the human
    // text of a non-JSON run is skipped. A line without its newline stays unparsed until the rest
    // arrives. For example, with m_out holding {"a":1}\n{"b and m_parsed at 0, the newline is at
    // 7, so bytes 0 to 6 are parsed and m_parsed becomes 8. The search from 8 finds nothing, so
    // {"b waits.
    void read()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        qsizetype newline;
        while ((newline = m_out.indexOf('\n', m_parsed)) >= 0) {
            const QByteArray line = m_out.mid(m_parsed, newline - m_parsed);
            m_parsed = newline + 1;
            if (line.startsWith('{'))
                m_objects.append(OJson::parse(line.toStdString(), nullptr, false));
        }
    }

    QProcess m_process;
    QByteArray m_out, m_err;
    // Offset in m_out of the first byte not yet split into lines; everything before it has already
    // been handled.
    qsizetype m_parsed = 0;
    QList<OJson> m_objects;
};

} // namespace

// This process plays Alice's device, with her own listener and sessions. Each tandrel-cli run
// plays Bob's device, using his store, or a device with no network. Everything is set up once in
// initTestCase and shared by all the tests, so tests that leave stored transfers behind must tell
// new ones apart from old ones.
class TestCli : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    SimDevice m_alice, m_bob;
    std::unique_ptr<InDevice> m_in; // this process is Alice
    // Per-test data folders and files live here and are removed with the object when the suite
    // ends.
    QTemporaryDir m_dir;

    // Needs the listener started in initTestCase. With TANDREL_DEVICE_PORT set to 0 the port is
    // only known once the server is listening, so it is read back from the server.
    QString myUrl() const
    {
        return QString("http://127.0.0.1:%1").arg(TandrelNotificationListener::instance().server->serverPort());
    }

    // How a run of tandrel-cli finds its data, the network and this process's endpoint.
    QProcessEnvironment envFor(const QString& root) const
    {
        // Each run gets its own XDG data and config folders under root, so its store and settings
        // stay apart from the host's and from other runs. A device port of 0 lets the run pick a
        // free port. The connector is the fake binary, recording to a file under root. The
        // endpoint map points Alice's device ID at this process's listener, so the run reaches
        // this process.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", root);
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("TANDREL_STORE_KEY", "file");
        env.insert("TANDREL_DEVICE_PORT", "0");
        env.insert("TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY);
        env.insert("FAKE_CONNECTOR_RECORD", root + "/connector.record");
        env.insert("TANDREL_DEVICE_ENDPOINTS", m_alice.deviceID + "=" + myUrl());
        return env;
    }
    // Bob's own data folder: where the simulated device keeps its store.
    QStringList asBob(QStringList arguments) const
    {
        // Puts --data ahead of the command so the run opens the store of the simulated Bob instead
        // of a folder under the XDG root.
        return QStringList{"--data", m_bob.root + "/Tandrel"} + arguments;
    }

    // Sends Bob's endpoint (as the run announced it) this process's way.
    void reachBobAt(const OJson& listening)
    {
        // The port comes from the run's "listening" event. The override sends this process's
        // requests for Bob's device to that port and returns nullopt for every other device. Each
        // call replaces the previous override, so only the latest run is reachable.
        // cleanupTestCase clears it.
        const QString url = QString("http://127.0.0.1:%1").arg(listening["port"].get<int>());
        const QString bob = m_bob.deviceID;
        TandrelNotificationListener::baseUrlOverride = [bob, url](const Device& d) -> std::optional<QString> {
            if (d.deviceID == bob)
                return url;
            return std::nullopt;
        };
    }

    QList<std::shared_ptr<DirectFileTransferEventModel>> storedRequests()
    {
        // Transfers stored under the current network. When that network has none, an empty list is
        // returned, so callers can diff before and after a run without checking for null.
        const auto* list = AppState::filesTransferMap.get(*AppState::currentTandrelID());
        return list ? *list : QList<std::shared_ptr<DirectFileTransferEventModel>>{};
    }

private slots:
    void initTestCase()
    {
        // Order matters: the server and both users come first, then port 0 is set before InDevice
        // and the listener start, so the listener binds a free port that myUrl reads back.
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(4);
        m_fleet->startServer();
        m_alice = m_fleet->makeOwnerUser("Alice");
        m_bob = m_fleet->admitUser(m_alice, TandrelRole::member, "Bob");
        qputenv("TANDREL_DEVICE_PORT", "0");
        m_in = std::make_unique<InDevice>(*m_alice.home);
        auto& listener = TandrelNotificationListener::instance();
        runTask(listener.startServer());
        QVERIFY(listener.server);
        // The fetched device list is what Utils::getUserDeviceById later finds Alice's and Bob's
        // devices in, used in networkCommands and receiveFromThisDevice.
        QVERIFY(runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse)));
        // Bob joined Alice's user as a member: her groups list him.
        QVERIFY(runTask(GroupUtils::refreshAllGroupsFromApi()));
    }

    void cleanupTestCase()
    {
        // The override is cleared and the servers stopped before the devices, fleet and
        // environment are released in the reverse order of their creation.
        TandrelNotificationListener::baseUrlOverride = nullptr;
        runTask(TandrelNotificationListener::instance().stopServers());
        qunsetenv("TANDREL_DEVICE_PORT");
        m_in.reset();
        m_alice = {};
        m_bob = {};
        m_fleet.reset();
        m_env.reset();
    }

    // Wrong command lines end with 2 and say why; --help documents the exit codes.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said"); // on standard output for 0, else on standard error
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit codes:";
        QTest::newRow("no command") << QStringList{} << 2 << "No command given.";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "Unknown command \"frobnicate\".";
        QTest::newRow("unknown option") << QStringList{"status", "--fast"} << 2 << "Unknown option \"--fast\".";
        QTest::newRow("switch without network") << QStringList{"switch"} << 2 << "\"switch\" needs more arguments.";
        QTest::newRow("status with an argument") << QStringList{"status", "now"} << 2
                                                 << "\"status\" takes no argument \"now\".";
        QTest::newRow("send without --to") << QStringList{"send", "a.txt"} << 2 << "\"send\" needs --to";
        QTest::newRow("option of another command") << QStringList{"devices", "--yes"} << 2
                                                   << "\"devices\" does not take --yes.";
        QTest::newRow("option without value") << QStringList{"status", "--data"} << 2 << "--data needs a value.";
        QTest::newRow("flag with a value") << QStringList{"status", "--json=yes"} << 2 << "--json takes no value.";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, said);
        // Every row shares the "nobody" root, which holds no store, so a usage error must end the
        // run before any store is made there.
        CliRun run(arguments, envFor(m_dir.filePath("nobody")));
        QCOMPARE(run.finish(), code);
        const QString where = code == 0 ? run.output() : run.errors();
        QVERIFY2(where.contains(said), qPrintable(where));
        // Proves usage errors end the run before any data folder is created under the XDG root.
        QVERIFY(!QDir(m_dir.filePath("nobody/tandrel-cli")).exists()); // nothing was opened
    }

    // A device in no network: status says so, commands that need one end with 3.
    void withoutNetwork()
    {
        const QString data = m_dir.filePath("fresh");
        // A folder with no store means no network: status still succeeds and reports a null
        // network.
        CliRun status({"--data", data, "--json", "status"}, envFor(data));
        QCOMPARE(status.finish(), 0);
        QCOMPARE(status.objects().size(), 1);
        QVERIFY(status.objects()[0]["network"].is_null());
        CliRun devices({"--data", data, "--json", "devices"}, envFor(data));
        QCOMPARE(devices.finish(), 3);
        // With --json the failure comes as a JSON object on standard output; without it, as on the
        // next run, it goes to standard error.
        QCOMPARE(text(devices.objects().value(0), "error"), QString("Not in any network. Join one with \"tandrel-cli pair\"."));
        CliRun people({"--data", data, "users"}, envFor(data));
        QCOMPARE(people.finish(), 3);
        QVERIFY(people.errors().contains("Not in any network"));
    }

    // Bob's device as the network's server and his store know it.
    void networkCommands()
    {
        const QProcessEnvironment env = envFor(m_bob.root);
        CliRun status(asBob({"--json", "status"}), env);
        QCOMPARE(status.finish(), 0);
        const OJson s = status.objects().value(0);
        // Bob's status must name Alice's network and Bob's own device.
        QCOMPARE(text(s["network"], "tandrelID"), m_alice.tandrelID);
        QCOMPARE(text(s["network"], "deviceID"), m_bob.deviceID);
        QCOMPARE(text(s, "tunnel"), QString("up")); // the server answers through the stand-in tunnel

        CliRun networks(asBob({"--json", "networks"}), env);
        QCOMPARE(networks.finish(), 0);
        const OJson list = networks.objects().value(0)["networks"];
        // Bob is in exactly one network, and it is the current one.
        QCOMPARE(list.size(), size_t(1));
        QVERIFY(list[0]["current"].get<bool>());

        CliRun devices(asBob({"--json", "devices"}), env);
        QCOMPARE(devices.finish(), 0);
        QHash<QString, OJson> byID;
        const OJson listed = devices.objects().value(0);
        for (const OJson& d : listed["devices"])
            byID.insert(text(d, "deviceID"), d);
        QVERIFY2(byID.contains(m_alice.deviceID) && byID.contains(m_bob.deviceID), qPrintable(devices.output()));
        QVERIFY(byID[m_bob.deviceID]["thisDevice"].get<bool>());
        QVERIFY(!byID[m_alice.deviceID]["thisDevice"].get<bool>());
        // Every listed device carries an address, and Alice's must equal this process's own record
        // of her device.
        for (const OJson& d : byID)
            QVERIFY2(!text(d, "ipv6").isEmpty(), qPrintable(devices.output()));
        QCOMPARE(text(byID[m_alice.deviceID], "ipv6"), *Utils::getUserDeviceById(m_alice.deviceID)->ipv6);

        CliRun users(asBob({"--json", "users"}), env);
        QCOMPARE(users.finish(), 0);
        QHash<QString, QStringList> devicesOf;
        const OJson people = users.objects().value(0);
        // Groups device IDs by user name, so each person must list exactly their own single
        // device.
        for (const OJson& u : people["users"])
            for (const OJson& d : u["devices"])
                devicesOf[text(u, "name")] << text(d, "deviceID");
        QVERIFY2(devicesOf.value("Alice") == QStringList{m_alice.deviceID}, qPrintable(users.output() + users.errors()));
        QCOMPARE(devicesOf.value("Bob"), QStringList{m_bob.deviceID});

        // Human output of the same.
        CliRun plain(asBob({"devices"}), env);
        QCOMPARE(plain.finish(), 0);
        // The human table puts two spaces after a device ID and marks the run's own device.
        QVERIFY2(plain.output().contains(m_bob.deviceID + "  ") && plain.output().contains("(this device)"),
                 qPrintable(plain.output()));

        CliRun unknown(asBob({"switch", "Elsewhere"}), env);
        // Switching to a network the device is not in ends with 3; switching to the current one
        // succeeds and reports it.
        QCOMPARE(unknown.finish(), 3);
        QVERIFY(unknown.errors().contains("This device is in no network \"Elsewhere\""));
        CliRun same(asBob({"--json", "switch", m_alice.tandrelID}), env);
        QCOMPARE(same.finish(), 0);
        QCOMPARE(text(same.objects().value(0)["switchedTo"], "tandrelID"), m_alice.tandrelID);
    }

    // Bob's run offers a file to this device, which accepts or declines it: the run shows the
    // progress and ends 0 only when the file arrived.
    void sendToThisDevice_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("to"); // a device ID or a user's name
        QTest::addColumn<int>("code");
        QTest::newRow("accepted, to the device") << true << QString() << 0;
        QTest::newRow("accepted, to the user") << true << "Alice" << 0;
        QTest::newRow("declined") << false << QString() << 4;
    }
    void sendToThisDevice()
    {
        QFETCH(bool, accept);
        QFETCH(QString, to);
        QFETCH(int, code);
        // 3,000,000 random bytes under a folder named after the data row, so the rows do not
        // overwrite each other's files.
        const QString file = TestFiles::writeRandom(m_dir.filePath(QString("send/%1/notes.txt").arg(QTest::currentDataTag())), 3'000'000);
        // Transfers stored by earlier rows stay in this process's map; their IDs are noted so the
        // wait below picks only this run's offer.
        QSet<QString> known;
        for (const auto& r : storedRequests())
            known.insert(r->transferID);
        // An empty "to" in the data row means sending to Alice's device ID; otherwise the user
        // name is passed.
        CliRun send(asBob({"--json", "send", "--to", to.isEmpty() ? m_alice.deviceID : to, file}), envFor(m_bob.root));
        // Bob's port is only known from this event, and this process must learn it before it can
        // answer the offer.
        const auto listening = send.waitForEvent("listening");
        QVERIFY2(listening, qPrintable(send.errors()));
        reachBobAt(*listening);

        std::shared_ptr<DirectFileTransferEventModel> offer;
        // Polls this process's stored transfers until one appears that was not there before the
        // run, for up to 30 seconds.
        QVERIFY2(waitUntil([&] {
            for (const auto& r : storedRequests())
                if (!known.contains(r->transferID))
                    offer = r;
            return offer != nullptr;
        }, 30000), qPrintable(send.errors()));
        QCOMPARE(offer->fromDeviceID, m_bob.deviceID);
        QCOMPARE(offer->files.size(), 1);
        if (accept) {
            // Accepting means running a receive session here and checking that the saved file has
            // the same hash as the sent one.
            QPointer<FileTransferReceiveSession> session = FileTransferReceiveSession::forRequest(offer);
            session->attach();
            session->start();
            QVERIFY(waitUntil([&] { return session->phase() == FileTransferReceiveSession::Phase::ended; }, 60000));
            QCOMPARE(session->files()[0].model.status, FileTransferStatus::completed);
            QCOMPARE(TestFiles::sha256(session->files()[0].model.path), TestFiles::sha256(file));
            session->detach();
        } else {
            // Declining marks the request, saves the map and sends the answer to Bob's run, which
            // should then end with 4.
            offer->status = TransferRequestStatus::declined;
            FileTransferUtils::saveFilesTransferMap();
            runTask(FileTransferUtils::sendTransferAnswer(*offer));
        }
        const int ended = send.finish();
        // Bob's log is opened only to enrich the failure message with its last 3000 bytes when the
        // exit code is wrong.
        QFile log(m_bob.root + "/Tandrel/logs.txt");
        log.open(QIODevice::ReadOnly);
        QVERIFY2(ended == code, qPrintable(QString("exit %1\n%2\n%3\n%4").arg(ended).arg(send.output(), send.errors(), QString::fromUtf8(log.readAll().right(3000)))));
        // The result event is already read by finish(), so this returns at once; it must report
        // the device and how the transfer ended.
        const auto result = send.waitForEvent("result");
        QVERIFY2(result, qPrintable(send.output()));
        QCOMPARE((*result)["complete"].get<bool>(), accept);
        QCOMPARE(text((*result)["receivers"][0], "deviceID"), m_alice.deviceID);
        QCOMPARE(text((*result)["receivers"][0], "status"), QString(accept ? "completed" : "declined"));
        if (accept)
            QVERIFY(send.waitFor([](const OJson& j) { return text(j, "event") == "progress" && text(j, "status") == "completed"; }, 0));
    }

    // Bob's run takes an offer from this device without asking and saves both files into the
    // folder it was given, next to a file of the same name that stays as it was.
    void receiveFromThisDevice()
    {
        const QString folder = m_dir.filePath("inbox");
        QVERIFY(QDir().mkpath(folder));
        // A pre-existing photo.jpg holding "mine" checks that an incoming file of the same name is
        // saved beside it, not over it.
        QFile mine(folder + "/photo.jpg");
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
        mine.close();
        const QString photo = TestFiles::writeRandom(m_dir.filePath("out/photo.jpg"), 2'000'000);
        const QString report = TestFiles::writeRandom(m_dir.filePath("out/report.pdf"), 40'000);

        // --yes makes the run accept the offer without a prompt, and --dir chooses where the files
        // go.
        CliRun receive(asBob({"--json", "receive", "--yes", "--dir", folder}), envFor(m_bob.root));
        const auto listening = receive.waitForEvent("listening");
        QVERIFY2(listening, qPrintable(receive.errors()));
        reachBobAt(*listening);

        QPointer<FileTransferSendSession> session =
            new FileTransferSendSession(TransferTarget{std::nullopt, *Utils::getUserDeviceById(m_bob.deviceID), false});
        // Choosing files starts the offer to Bob's device; the run ends by itself once both files
        // have arrived.
        runTask(session->chooseFiles({{photo, "photo.jpg", -1}, {report, "report.pdf", -1}}));
        QCOMPARE(receive.finish(), 0);
        const auto offer = receive.waitForEvent("offer", 0);
        QVERIFY(offer);
        QCOMPARE(text(*offer, "fromDeviceID"), m_alice.deviceID);
        // The incoming photo gets " (1)" before its extension because photo.jpg is taken, while
        // report.pdf keeps its name.
        QCOMPARE(TestFiles::sha256(folder + "/photo (1).jpg"), TestFiles::sha256(photo));
        QCOMPARE(TestFiles::sha256(folder + "/report.pdf"), TestFiles::sha256(report));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
        // The send session must reach stopped with the transfer completed, which confirms that
        // this side saw the end too.
        QVERIFY(waitUntil([&] { return !session || session->phase() == FileTransferSendSession::Phase::stopped; }, 30000));
        QCOMPARE(session->transfers()[0].status, TransferRequestStatus::completed);
        session->detach();
    }

    // A device with no network pairs: the code shows (text and QR text), a device of the
    // network admits it, the run ends joined with the tunnel up; then it leaves.
    void pairAndLeave()
    {
        const QString data = m_dir.filePath("carol");
        // The XDG root (carol-home) differs from the --data folder, so the new device's store sits
        // only where --data says.
        const QProcessEnvironment env = envFor(m_dir.filePath("carol-home"));
        CliRun pair({"--data", data, "--json", "pair", "--name", "Carol"}, env);
        const auto code = pair.waitForEvent("code");
        QVERIFY2(code, qPrintable(pair.errors()));
        QVERIFY(text(*code, "qrText").startsWith("tandrelnet://add/"));
        // This process, as Alice, admits the code; the run then finishes joining with the device
        // ID reserved by the admission.
        const Admission::Result admitted = runTask(Admission::admitUser(text(*code, "code"), "Carol", TandrelRole::member));
        QCOMPARE(admitted.outcome, Admission::Outcome::admitted);
        QCOMPARE(pair.finish(), 0);
        const auto joined = pair.waitForEvent("joined", 0);
        QVERIFY(joined);
        QCOMPARE(text((*joined)["network"], "tandrelID"), m_alice.tandrelID);
        QCOMPARE(text((*joined)["network"], "deviceID"), admitted.reservation->deviceID);
        QCOMPARE(text(*joined, "tunnel"), QString("up"));

        CliRun status({"--data", data, "--json", "status"}, env);
        QCOMPARE(status.finish(), 0);
        QCOMPARE(text(status.objects().value(0)["network"], "deviceID"), admitted.reservation->deviceID);

        // Leaving must be agreed by the server, and afterwards status reports no network again.
        CliRun leave({"--data", data, "--json", "leave"}, env);
        QCOMPARE(leave.finish(), 0);
        QVERIFY(leave.objects().value(0)["serverAgreed"].get<bool>());
        CliRun after({"--data", data, "--json", "status"}, env);
        QCOMPARE(after.finish(), 0);
        QVERIFY(after.objects().value(0)["network"].is_null());
    }
};

// Runs the suite without a GUI application; the core event loop still serves the listener and the
// sessions while tests wait.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
