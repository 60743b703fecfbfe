// Two devices, each the whole application in a process of its own with its own data folder and
// device port, against a tandrel-devnet process, on an X display: the first is made owner with
// "create-network", then admits the second by the code the second shows. Within ten seconds
// each main page lists the other. Pictures of both windows go to test-artifacts/main_page.

#include "tests/ui/ui_test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// One application process, driven line by line (see device_driver.cpp).
class Device {
public:
    Device(const QString& name, const QString& home, const QProcessEnvironment& shared)
        : m_name(name)
    {
        QDir().mkpath(home);
        QProcessEnvironment env = shared;
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("TANDREL_STORE_KEY", "file");
        env.insert("FAKE_CONNECTOR_RECORD", home + "/connector.record");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(home + "/stderr.txt");
        m_process.start(DEVICE_DRIVER_BINARY, {});
    }
    ~Device()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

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

    // The main page's rows once they are `expected`, or as they are after `timeoutMs`.
    QStringList rowsOnceThey(const QStringList& expected, qint64 timeoutMs)
    {
        const QString answer = ask(QString("wait-rows %1 %2")
                                       .arg(std::max<qint64>(timeoutMs, 0))
                                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(expected))
                                                                  .toJson(QJsonDocument::Compact))),
                                   timeoutMs + 60000);
        return parseRows(answer);
    }
    QStringList rows() { return parseRows(ask("rows")); }

private:
    static QStringList parseRows(const QString& answer)
    {
        QStringList out;
        if (!answer.startsWith("rows "))
            return out;
        for (const auto& v : QJsonDocument::fromJson(answer.mid(5).toUtf8()).array())
            out << v.toString();
        return out;
    }

    QString m_name;
    QProcess m_process;
};

} // namespace

class TestTwoDevices : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_devnet;
    QProcessEnvironment m_env;

    QString shot(const QString& name) const { return QDir(artifactsFolder("main_page")).filePath(name); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X display: run through CTest (run_under_xvfb.sh)");
        QVERIFY(m_dir.isValid());
        m_devnet.setProcessChannelMode(QProcess::MergedChannels);
        m_devnet.start(DEVNET_BINARY, {"serve", "--state", m_dir.filePath("devnet"), "--public-port", "0",
                                       "--network-port", "0", "--quiet"});
        QString publicApi, networkApi;
        QElapsedTimer clock;
        clock.start();
        QString printed;
        while (networkApi.isEmpty() && clock.elapsed() < 20000) {
            m_devnet.waitForReadyRead(200);
            printed += QString::fromUtf8(m_devnet.readAll());
            const auto p = QRegularExpression("Public API:\\s+(\\S+)").match(printed);
            const auto n = QRegularExpression("In-network API:\\s+(\\S+)").match(printed);
            if (p.hasMatch() && n.hasMatch()) {
                publicApi = p.captured(1);
                networkApi = n.captured(1);
            }
        }
        QVERIFY2(!networkApi.isEmpty(), qPrintable("tandrel-devnet did not start: " + printed));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("TANDREL_PUBLIC_API_URL", publicApi);
        m_env.insert("TANDREL_NETWORK_API_URL", networkApi);
        m_env.insert("TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY);
        // Each device's endpoint on a port of the system's choosing: two run on this machine,
        // beside other engineers' tests.
        m_env.insert("TANDREL_DEVICE_PORT", "0");
    }
    void cleanupTestCase()
    {
        if (m_devnet.state() != QProcess::NotRunning) {
            m_devnet.terminate();
            if (!m_devnet.waitForFinished(5000))
                m_devnet.kill();
        }
    }

    void ownerAdmitsAMemberAndBothListEachOther()
    {
        Device ann("Ann's device", m_dir.filePath("ann"), m_env);
        Device bob("Bob's device", m_dir.filePath("bob"), m_env);

        // The first device becomes the owner of a new network with the code it shows.
        const QString annCode = ann.ask("join Ann");
        QVERIFY2(annCode.startsWith("code "), qPrintable(annCode));
        QCOMPARE(QProcess::execute(DEVNET_BINARY, {"create-network", "--state", m_dir.filePath("devnet"), "--name",
                                                   "Home", "--code", annCode.mid(5)}),
                 0);
        QCOMPARE(ann.ask("wait-shell"), QString("ok"));
        QCOMPARE(ann.rows(), QStringList{"You | Ann - Owner | 1 device"});
        QCOMPARE(ann.ask("shot " + shot("owner.png")), QString("ok"));

        // The second shows its code; the owner types it under "New User".
        const QString bobCode = bob.ask("join Bob");
        QVERIFY2(bobCode.startsWith("code "), qPrintable(bobCode));
        QCOMPARE(ann.ask("new-user"), QString("ok"));
        QCOMPARE(ann.ask("type " + QString(bobCode.mid(5)).remove('-')), QString("ok"));
        QCOMPARE(ann.ask("shot " + shot("new_member_sheet.png")), QString("ok"));
        QCOMPARE(ann.ask("confirm"), QString("ok"));
        QElapsedTimer sinceConfirm;
        sinceConfirm.start();

        const QStringList annSees{"You | Ann - Owner | 1 device", "Bob | Member | 1 device"};
        const QStringList bobSees{"You | Bob - Member | 1 device", "Ann | Owner | 1 device"};
        // Each process waits for its own rows; the other goes on meanwhile.
        const QStringList annRows = ann.rowsOnceThey(annSees, 10000 - sinceConfirm.elapsed());
        const QStringList bobRows = bob.rowsOnceThey(bobSees, 10000 - sinceConfirm.elapsed());
        qInfo("both lists complete %lld ms after \"Confirm\"", qint64(sinceConfirm.elapsed()));
        QCOMPARE(annRows, annSees);
        QCOMPARE(bobRows, bobSees);
        QVERIFY(sinceConfirm.elapsed() <= 10000);
        QCOMPARE(ann.ask("shot " + shot("owner_with_member.png")), QString("ok"));
        QCOMPARE(bob.ask("shot " + shot("member.png")), QString("ok"));
    }

};

QTEST_MAIN(TestTwoDevices)
#include "test_two_devices.moc"
