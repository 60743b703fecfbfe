/*
 * Checks the stored network records (Tandrel) and the helpers around them. It covers the JSON key
 * order and round trip, the rules for reading a record, the role taken from the current network's
 * certificate, and state that survives reopening the store. It also covers switching away from a
 * network, the network prefix taken from a tunnel address, and user, device and group names.
 * network("x") builds a record with device "dev-x" and name "Name x", and certFor builds a
 * certificate for a device and role. Each test builds a TestEnv, and openStore and closeStore
 * bracket stored data. TestEnv::resetState clears memory, so a later load must come from the
 * store.
 */
#include "core/crypto/base64.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTest>

namespace {

// Certificate data is the base64 of a JSON object carrying the given device and role. The hash and
// signature are fixed texts.
SignedTandrelObject certFor(const QString& deviceID, const QString& role)
{
    OJson c;
    c["deviceID"] = deviceID.toStdString();
    c["tandrelID"] = "net";
    c["role"] = role.toStdString();
    c["inviter"] = nullptr;
    c["notBeforeMiliUnixtime"] = "1700000000000";
    c["passwordToUse"] = "sealed";
    return {Utils::base64EncodeString(JsonUtil::dump(c)), "hash", "sig"};
}

// Record with ID id, device "dev-"+id and friendly name "Name "+id. It holds a WireGuard config
// with one interface and one peer, and the certificate only when one is given.
Tandrel network(const QString& id, std::optional<SignedTandrelObject> cert = std::nullopt)
{
    TandrelSetupResponse r;
    r.deviceID = "dev-" + id;
    r.tandrelID = id;
    r.prefixIpv6 = "fd00:1:2:3";
    r.cert = cert;
    WgConfigModel wg;
    wg.interface = {"priv", "fd00:1:2:3::5/128", 51820};
    wg.peers = {{"pub", "hub.example:51820", "fd00:1:2:3::/64", std::nullopt}};
    r.wgConfig = wg;
    return {id, r.deviceID, "Name " + id, r};
}

// Lists keys in the order items() yields them, which lets the checks below test the order a record
// writes its keys.
std::vector<std::string> keysOf(const OJson& j)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    return keys;
}

// Records the connector's command lines instead of touching tunnels.
QString installRecordingConnector(const TestEnv& env)
{
    // The script appends its arguments as one line to connector.log. TANDREL_CONNECTOR then points
    // at it, and each test that installs it unsets the variable at its end.
    const QString script = QDir(env.root()).filePath("connector.sh");
    const QString record = QDir(env.root()).filePath("connector.log");
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    f.write(QString("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(record).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TANDREL_CONNECTOR", script.toUtf8());
    return record;
}

} // namespace

class TestState : public QObject {
    Q_OBJECT
private slots:
    void recordsWriteTheirKeysInOrder()
    {
        Tandrel t = network("n1", certFor("dev-n1", "Member"));
        const OJson j = t.toJson();
        // The top-level keys come in this fixed order; each nested object has its own fixed order,
        // checked below.
        QCOMPARE(keysOf(j), (std::vector<std::string>{"tandrelID", "deviceID", "friendlyName", "tandrelSetupResponse"}));
        QCOMPARE(keysOf(j["tandrelSetupResponse"]),
                 (std::vector<std::string>{"deviceID", "error", "tandrelID", "ipv4", "ipv6", "msg", "ownerID", "prefixIpv6",
                                           "rsaPubKey", "wgConfig", "name", "cert"}));
        QCOMPARE(keysOf(j["tandrelSetupResponse"]["wgConfig"]), (std::vector<std::string>{"interface", "peers"}));
        QCOMPARE(keysOf(j["tandrelSetupResponse"]["wgConfig"]["interface"]),
                 (std::vector<std::string>{"privateKey", "address", "listenPort"}));
        QCOMPARE(keysOf(j["tandrelSetupResponse"]["wgConfig"]["peers"][0]),
                 (std::vector<std::string>{"publicKey", "endpoint", "allowedIPs", "preSharedKey"}));
        QCOMPARE(keysOf(j["tandrelSetupResponse"]["cert"]), (std::vector<std::string>{"data", "dataHash", "signature"}));

        // Written and read back, a record is the same record.
        QCOMPARE(JsonUtil::dump(Tandrel::fromJson(j).toJson()), JsonUtil::dump(j));
    }

    void recordReadingRules()
    {
        // The three texts may be absent; the setup response may not.
        Tandrel t = Tandrel::fromJson(OJson::parse(R"({"tandrelSetupResponse":{"deviceID":"d","error":0}})"));
        // Missing texts read as empty optionals and a missing name as an empty QString. The
        // numeric error 0 reads as the text "0".
        QVERIFY(!t.tandrelID && !t.deviceID && !t.friendlyName);
        QCOMPARE(t.tandrelSetupResponse.name, QString());
        QCOMPARE(t.tandrelSetupResponse.error, std::optional<QString>("0"));
        // A missing setup response, a setup response without deviceID, and a number where
        // tandrelID should be a text each throw TandrelError.
        QVERIFY_THROWS_EXCEPTION(TandrelError, Tandrel::fromJson(OJson::parse(R"({"tandrelID":"x"})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError, Tandrel::fromJson(OJson::parse(R"({"tandrelSetupResponse":{}})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError, Tandrel::fromJson(OJson::parse(R"({"tandrelID":5,"tandrelSetupResponse":{"deviceID":"d"}})")));
    }

    void roleFollowsTheCurrentNetworksCertificate()
    {
        TestEnv env;
        AppState::userRole = TandrelRole::member;
        AppState::setUserCurrentTandrel(network("a"));
        // A network with no certificate makes the role owner, overwriting the member role set just
        // before.
        QCOMPARE(AppState::userRole, TandrelRole::owner);
        AppState::setUserCurrentTandrel(network("b", certFor("dev-b", "Group Manager")));
        QCOMPARE(AppState::userRole, TandrelRole::groupManager);
        // A certificate whose data is not base64 also falls back to owner.
        AppState::setUserCurrentTandrel(network("c", SignedTandrelObject{"not base64!", "", ""}));
        QCOMPARE(AppState::userRole, TandrelRole::owner);
    }

    void networkMapSurvivesARestart()
    {
        TestEnv env;
        env.openStore();
        // A fresh store has no network map, so loading it reports failure.
        QVERIFY(!Utils::loadTandrelMap());
        QVERIFY(Utils::saveTandrelForTandrelID(network("n2"), "n2"));
        QVERIFY(Utils::saveTandrelForTandrelID(network("n1"), "n1"));
        QVERIFY(Utils::saveCurrentTandrel(network("n1", certFor("dev-n1", "Member"))));
        QVERIFY(Utils::saveCertForTandrelID(certFor("dev-n1", "Member"), "n1"));
        QCOMPARE(AppState::userCertsMap.value("n1"), certFor("dev-n1", "Member"));
        env.closeStore();
        // Closing the store and clearing memory means everything checked below must be rebuilt
        // from the store.
        TestEnv::resetState();

        env.openStore();
        QVERIFY(Utils::loadTandrelMap());
        // The keys come back in insertion order, n2 then n1, not sorted.
        QCOMPARE(AppState::userTandrelMap.keys(), (QStringList{"n2", "n1"}));
        auto current = Utils::getUserTandrelStoredData();
        QVERIFY(current);
        QCOMPARE(current->tandrelID, std::optional<QString>("n1"));
        // The role is restored from the Member certificate saved with the current network.
        QCOMPARE(AppState::userRole, TandrelRole::member);
        QCOMPARE(Utils::getTandrelFromSecureStore("n2")->friendlyName, std::optional<QString>("Name n2"));
    }

    void unreadableStoredRecordsCountAsAbsent()
    {
        TestEnv env;
        env.openStore();
        // Text that is not base64 reads as no current network. A base64 map holding no records
        // fails to load and leaves the in-memory map empty.
        Utils::saveToSecureStore(StoreKeys::tandrelData, "%%% not base64");
        QVERIFY(!Utils::getUserTandrelStoredData());
        Utils::saveToSecureStore(StoreKeys::userTandrelMapKey, Utils::base64EncodeString("{\"x\": 1}"));
        QVERIFY(!Utils::loadTandrelMap());
        QVERIFY(AppState::userTandrelMap.isEmpty());
    }

    void switchToNextTandrelWithTwoNetworks()
    {
        TestEnv env;
        env.openStore();
        const QString record = installRecordingConnector(env);
        Utils::saveTandrelForTandrelID(network("a"), "a");
        Utils::saveTandrelForTandrelID(network("b"), "b");
        Utils::saveCurrentTandrel(network("a"));
        Utils::saveToSecureStore(StoreKeys::myUserGroupModelKeyMap("a"), "own group");

        // With a current network a and another network b, switching removes a's record and group
        // data and makes b current.
        Utils::switchToNextTandrel();

        QCOMPARE(AppState::userTandrelMap.keys(), QStringList{"b"});
        QCOMPARE(AppState::userCurrentTandrel()->tandrelID, std::optional<QString>("b"));
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::userTandrelKey("a")));
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::myUserGroupModelKeyMap("a")));
        QVERIFY(Utils::getFromSecureStore(StoreKeys::userTandrelKey("b")));
        // The stored current network and map follow.
        TestEnv::resetState();
        QVERIFY(Utils::loadTandrelMap());
        QCOMPARE(AppState::userTandrelMap.keys(), QStringList{"b"});
        QCOMPARE(Utils::getUserTandrelStoredData()->tandrelID, std::optional<QString>("b"));
        // The other network's tunnel stays up: a connector run made now is the only one recorded.
        QVERIFY(runTask(Utils::stopTunnel(QString("probe"))));
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // The connector gets "/uninstalltunnelservice" and the tunnel name "tn" plus the network
        // ID, so "probe" gives "tnprobe".
        QCOMPARE(recorded.readAll(), QByteArray("/uninstalltunnelservice tnprobe\n"));
        qunsetenv("TANDREL_CONNECTOR");
    }

    void switchToNextTandrelWithTheLastNetwork()
    {
        TestEnv env;
        env.openStore();
        const QString record = installRecordingConnector(env);
        Utils::saveTandrelForTandrelID(network("only"), "only");
        Utils::saveCurrentTandrel(network("only"));
        Utils::saveUserFullName("Ada");

        // Switching from the last network clears the map, the current network and both stored
        // records, but keeps the user's full name.
        Utils::switchToNextTandrel();

        QVERIFY(AppState::userTandrelMap.isEmpty());
        QVERIFY(!AppState::userCurrentTandrel());
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::tandrelData));
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::userTandrelKey("only")));
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::userFullNameKey), std::optional<QString>("Ada"));
        // The connector is not awaited: wait for its whole line, not just the file.
        auto recorded = [&] {
            QFile f(record);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // waitUntil polls the file until the line ends in "\n", so a half-written line is not
        // compared.
        QVERIFY(waitUntil([&] { return recorded().endsWith('\n'); }));
        QCOMPARE(recorded(), QByteArray("/uninstalltunnelservice tnonly\n"));
        qunsetenv("TANDREL_CONNECTOR");
    }

    // The prefix is the first 64 bits of the address, however WireGuard wrote it.
    void serverAddressFromTheTunnelAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("prefix"); // empty: none
        QTest::newRow("full /64") << "fd12:3456:789a:1::5/128" << "fd12:3456:789a:1";
        // Compressed groups count as zeros: "fd12::5" gives fd12:0:0:0.
        QTest::newRow("zero group compressed") << "fd12:3456:789a::5/128" << "fd12:3456:789a:0";
        QTest::newRow("three groups compressed") << "fd12::5/128" << "fd12:0:0:0";
        // The prefix is written in lowercase without leading zeros, and the "/length" part is
        // optional.
        QTest::newRow("capitals, leading zeros, no length") << "FD12:3456:789A:0001:0:0:0:5" << "fd12:3456:789a:1";
        // Only the part before the comma is read.
        QTest::newRow("followed by an IPv4 address") << "fd12:3456:789a:1::5/128, 10.0.0.5/32" << "fd12:3456:789a:1";
        QTest::newRow("only IPv4") << "10.0.0.2/32" << "";
        QTest::newRow("not an address") << "fd12:3456:zz::5/128" << "";
        QTest::newRow("too many groups") << "1:2:3:4:5:6:7:8:9/128" << "";
        QTest::newRow("empty") << "" << "";
    }
    void serverAddressFromTheTunnelAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, prefix);
        // An empty expected prefix means no prefix at all.
        QCOMPARE(Utils::networkPrefixOfAddress(address),
                 prefix.isEmpty() ? std::nullopt : std::optional<QString>(prefix));
        WgConfigModel wg;
        wg.interface.address = address;
        // Cleared first, so the failing case can show that a refused save leaves it unset.
        AppState::serverAddress.reset();
        if (prefix.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::saveServerAddress(wg));
            QCOMPARE(AppState::serverAddress, std::nullopt);
        } else {
            Utils::saveServerAddress(wg);
            // The server address is the prefix plus "::1", for example "fd12:3456:789a:1::1", and
            // must parse as a host address.
            QCOMPARE(AppState::serverAddress, std::optional<QString>(prefix + "::1"));
            QVERIFY(!QHostAddress(*AppState::serverAddress).isNull());
        }
    }

    void namesAndDeviceNames()
    {
        TestEnv env;
        env.openStore();
        QCOMPARE(Utils::getUserFullName(), std::nullopt);
        QVERIFY(Utils::saveUserFullName("Ada Lovelace"));
        // Cleared in memory, so getUserFullName must read the name back from the store.
        AppState::userFullName.reset();
        QCOMPARE(Utils::getUserFullName(), std::optional<QString>("Ada Lovelace"));

        Device d;
        d.deviceID = "d1";
        d.nickname = "sealed-nick";
        // With no saved name, the device's own nickname is returned.
        QCOMPARE(Utils::getUserSavedDeviceName(d), QString("sealed-nick"));
        AppState::userSavedDeviceNamesMap.insert("d1", "Laptop");
        AppState::userSavedDeviceNamesMap.insert("d2", std::nullopt);
        Utils::saveUserDeviceNames();
        AppState::userSavedDeviceNamesMap.clear();
        Utils::saveUserDeviceNames(); // an empty map leaves the stored names alone
        Utils::loadUserDeviceNames();
        QCOMPARE(Utils::getUserSavedDeviceName(d), QString("Laptop"));
        d.deviceID = "d2";
        // d2 was saved with no name and reads back as an empty text, not as its nickname.
        QCOMPARE(Utils::getUserSavedDeviceName(d), QString(""));

        // Without a current network, no device counts as mine; with network "n", device "dev-n"
        // does.
        QVERIFY(!Utils::isThisMyDevice(d));
        AppState::setUserCurrentTandrel(network("n"));
        d.deviceID = "dev-n";
        QVERIFY(Utils::isThisMyDevice(d));
    }

    void groupNamesAndInitials_data()
    {
        QTest::addColumn<bool>("hasNetwork");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("initials");
        // Without a current network, both functions return empty texts.
        QTest::newRow("no current network") << false << "Ada Lovelace" << "" << "";
        QTest::newRow("empty name") << true << "" << "No Name" << "";
        QTest::newRow("one word") << true << "ada" << "ada" << "A";
        QTest::newRow("two words") << true << "ada lovelace" << "ada lovelace" << "A";
        // For a pair "id|name||id|name", the name whose ID is not "dev-n" is used. Without IDs the
        // second name is used, and the initial is that name's first letter in capitals.
        QTest::newRow("pair, me first") << true << "dev-n|Me||other|Bob Smith" << "Bob Smith" << "B";
        QTest::newRow("pair, me second") << true << "x|Carol||dev-n|Me" << "Carol" << "C";
        QTest::newRow("pair without ids") << true << "Carol||Dan" << "Dan" << "D";
    }
    void groupNamesAndInitials()
    {
        QFETCH(bool, hasNetwork);
        QFETCH(QString, name);
        QFETCH(QString, userName);
        QFETCH(QString, initials);
        TestEnv env;
        if (hasNetwork)
            AppState::setUserCurrentTandrel(network("n"));
        QCOMPARE(Utils::getUserNameFromGroupName(name), userName);
        QCOMPARE(Utils::getInitials(name, 1), initials);
    }
    void initialsOfSeveralWords()
    {
        TestEnv env;
        AppState::setUserCurrentTandrel(network("n"));
        // The count caps how many words give a letter: 2 of three words gives "AB", and 5 of two
        // words also gives "AB".
        QCOMPARE(Utils::getInitials("ada byron lovelace", 2), QString("AB"));
        QCOMPARE(Utils::getInitials("ada byron", 5), QString("AB"));
    }
};

QTEST_GUILESS_MAIN(TestState)
#include "test_state.moc"
