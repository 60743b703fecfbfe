// The people and settings screens in the whole application, one process per device, against a
// tandrel-devnet process on an X display. Bob joins Ann's network as a member; his search finds
// Ann by part of her name and her device by part of its address; his profile's "Pair new" admits
// a tablet of his, and both his devices list it; files dropped on his profile go to the sender
// for his other devices, "File transfer" on a device row to that device; his full reset ends the
// program with exit code 0 within six seconds, takes the device out of the network and leaves no
// tunnel configuration, and the next start offers joining. Pictures go to test-artifacts/people.

#include "tests/ui/driven_devices.h"
#include "tests/ui/ui_test_support.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

QJsonObject searchAnswer(const QString& answer)
{
    if (!answer.startsWith("search "))
        return {};
    return QJsonDocument::fromJson(answer.mid(7).toUtf8()).object();
}

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const auto& e : v.toArray())
        out << e.toString();
    return out;
}

} // namespace

class TestPeopleXvfb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_devnet;
    QProcessEnvironment m_env;

    QString shot(const QString& name) const { return QDir(artifactsFolder("people")).filePath(name); }
    QString devnetState() const { return m_dir.filePath("devnet"); }

    QString devnetStatus() const
    {
        QProcess status;
        status.start(DEVNET_BINARY, {"status", "--state", devnetState()});
        status.waitForFinished(20000);
        return QString::fromUtf8(status.readAllStandardOutput());
    }

    // A device joins with `name`; the code it shows is admitted by `admitter` (none: it makes a
    // new network). Gives the code.
    QString join(DrivenDevice& device, const QString& name, DrivenDevice* admitter)
    {
        const QString code = device.ask("join " + name);
        if (!code.startsWith("code "))
            return code;
        if (!admitter) {
            QProcess::execute(DEVNET_BINARY, {"create-network", "--state", devnetState(), "--name", "Home", "--code",
                                              code.mid(5)});
        } else {
            admitter->ask("new-user");
            admitter->ask("type " + QString(code.mid(5)).remove('-'));
            admitter->ask("confirm");
        }
        return code;
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X display: run through CTest (run_under_xvfb.sh)");
        QVERIFY(m_dir.isValid());
        QString failure;
        m_env = startDevnet(m_devnet, devnetState(), failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    void cleanupTestCase() { stopDevnet(m_devnet); }

    void memberFindsPairsAndResets()
    {
        DrivenDevice ann("Ann's device", m_dir.filePath("ann"), m_env);
        QVERIFY(join(ann, "Ann", nullptr).startsWith("code "));
        QCOMPARE(ann.ask("wait-shell"), QString("ok"));
        auto bob = std::make_unique<DrivenDevice>("Bob's laptop", m_dir.filePath("bob"), m_env);
        QVERIFY(join(*bob, "Bob", &ann).startsWith("code "));
        QCOMPARE(bob->ask("wait-shell"), QString("ok"));
        // The member finds the owner once both have looked again.
        QElapsedTimer clock;
        clock.start();
        while (!bob->list("rows").contains("Ann | Owner | 1 device") && clock.elapsed() < 20000) {
            ann.ask("rows");
            QTest::qWait(250);
        }
        QVERIFY(bob->list("rows").contains("Ann | Owner | 1 device"));

        // Search: part of a name, then part of an address.
        const QJsonObject all = searchAnswer(bob->ask("search "));
        QString annDevice;
        for (const QString& row : strings(all["devices"]))
            if (!row.contains("(Main Device)"))
                annDevice = row;
        QVERIFY2(!annDevice.isEmpty(), qPrintable(QJsonDocument(all).toJson()));
        // The network's first device has no nickname: it is named after its user.
        QCOMPARE(annDevice.section(" | ", 0, 0), QString("Ann's device"));
        const QJsonObject byName = searchAnswer(bob->ask("search nN"));
        QCOMPARE(strings(byName["users"]), QStringList{"Ann | Owner | 1 device"});
        const QString address = annDevice.section(" | ", 1);
        QVERIFY(address.size() > 6);
        const QJsonObject byAddress = searchAnswer(bob->ask("search " + address.right(6).toUpper()));
        QCOMPARE(strings(byAddress["devices"]), QStringList{annDevice});
        QVERIFY(strings(byAddress["users"]).isEmpty());
        QCOMPARE(bob->ask("search "), QString("search ") + QJsonDocument(all).toJson(QJsonDocument::Compact));
        QCOMPARE(bob->ask("shot " + shot("search.png")), QString("ok"));
        QCOMPARE(bob->ask("untick devices"), QString("ok"));
        QCOMPARE(bob->ask("shot " + shot("search_filter_dialog.png")), QString("ok"));
        QCOMPARE(bob->ask("close"), QString("ok"));
        const QJsonObject filtered = searchAnswer(bob->ask("search "));
        QVERIFY(strings(filtered["devices"]).isEmpty());
        QCOMPARE(strings(filtered["users"]), strings(all["users"]));
        QCOMPARE(bob->ask("shot " + shot("search_filtered.png")), QString("ok"));
        QCOMPARE(bob->ask("back"), QString("ok"));

        // "Pair new" on his own profile admits his tablet; both of his devices list it.
        QCOMPARE(bob->ask("tab settings"), QString("ok"));
        QCOMPARE(bob->ask("shot " + shot("settings.png")), QString("ok"));
        QCOMPARE(bob->ask("profile"), QString("ok"));
        DrivenDevice tablet("Bob's tablet", m_dir.filePath("tablet"), m_env);
        const QString tabletCode = tablet.ask("join Bob");
        QVERIFY2(tabletCode.startsWith("code "), qPrintable(tabletCode));
        QCOMPARE(bob->ask("pair-new " + tabletCode.mid(5) + " Bob's tablet"), QString("Device added successfully"));
        QCOMPARE(tablet.ask("wait-shell"), QString("ok"));
        clock.restart();
        QStringList laptopRows, tabletRows;
        QCOMPARE(tablet.ask("tab settings"), QString("ok"));
        QCOMPARE(tablet.ask("profile"), QString("ok"));
        while (clock.elapsed() < 20000) {
            laptopRows = bob->list("profile-rows");
            tabletRows = tablet.list("profile-rows");
            if (laptopRows.size() == 2 && tabletRows.size() == 2)
                break;
            QTest::qWait(250);
        }
        QCOMPARE(laptopRows.size(), 2);
        QVERIFY2(laptopRows.filter("Bob's tablet").size() == 1, qPrintable(laptopRows.join(", ")));
        QCOMPARE(tabletRows.size(), 2);
        QCOMPARE(bob->ask("shot " + shot("profile_two_devices.png")), QString("ok"));
        QCOMPARE(bob->list("user-options"), (QStringList{"File transfer", "Edit name", "Leave Tandrel", "Cancel"}));
        QCOMPARE(bob->ask("shot " + shot("profile_user_options.png")), QString("ok"));
        QCOMPARE(bob->ask("close"), QString("ok"));
        const int tabletRow = laptopRows.indexOf(laptopRows.filter("Bob's tablet").first());
        QCOMPARE(bob->list("device-options " + QString::number(tabletRow)),
                 (QStringList{"File transfer", "Edit name", "Copy address", "Remove", "Cancel"}));
        QCOMPARE(bob->ask("shot " + shot("profile_device_options.png")), QString("ok"));
        QCOMPARE(bob->ask("close"), QString("ok"));

        // Files dropped on his profile go to his other devices; "File transfer" on the tablet's
        // row to the tablet alone, with the file chosen there.
        const QString file = m_dir.filePath("notes.txt");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("twelve bytes") == 12);
        }
        const QString bobGroup = bob->ask("user-group-id");
        QVERIFY2(bobGroup.startsWith("id "), qPrintable(bobGroup));
        QCOMPARE(bob->ask("drag " + file), QString("ok"));
        QCOMPARE(bob->ask("shot " + shot("profile_dragging_files.png")), QString("ok"));
        QCOMPARE(bob->ask("send-drop " + file), "sender 1 DEVICE to user " + bobGroup.mid(3));
        const QString tabletID = tablet.ask("device-id");
        QVERIFY2(tabletID.startsWith("id "), qPrintable(tabletID));
        QCOMPARE(bob->ask(QString("send-device %1 ").arg(tabletRow) + file), "sender 1 DEVICE to device " + tabletID.mid(3));

        // The full reset: the program ends by itself, the device is gone from the network and
        // from this machine.
        const QString id = bob->ask("device-id");
        QVERIFY2(id.startsWith("id "), qPrintable(id));
        const QString deviceID = id.mid(3);
        QVERIFY(devnetStatus().contains(deviceID));
        const QString wg = m_dir.filePath("bob/data/Tandrel/wg");
        QVERIFY2(!QDir(wg).entryList({"*.conf"}, QDir::Files).isEmpty(), "a configuration was written at joining");
        QCOMPARE(bob->ask("back"), QString("ok"));
        QCOMPARE(bob->ask("reset-dialog"), QString("ok"));
        QCOMPARE(bob->ask("shot " + shot("reset_dialog.png")), QString("ok"));
        QElapsedTimer sinceReset;
        sinceReset.start();
        QCOMPARE(bob->ask("reset"), QString("ok"));
        QVERIFY(bob->process().waitForFinished(10000));
        const qint64 took = sinceReset.elapsed();
        qInfo("the program ended %lld ms after \"Reset\"", took);
        QCOMPARE(bob->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(bob->process().exitCode(), 0);
        QVERIFY(took <= 6000);
        QVERIFY(!devnetStatus().contains(deviceID));
        QCOMPARE(QDir(wg).entryList({"*.conf"}, QDir::Files), QStringList{});
        bob.reset();

        DrivenDevice again("Bob's laptop, started again", m_dir.filePath("bob"), m_env);
        QCOMPARE(again.ask("join-offered"), QString("yes"));
    }
};

QTEST_MAIN(TestPeopleXvfb)
#include "test_people_xvfb.moc"
