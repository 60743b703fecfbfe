// The desktop program and tandrel-cli in network namespaces of their own, through real
// tunnels and the development network's hub: the CLI sends a file, which the desktop
// program's centre lists; the desktop program sends 256 MiB to "tandrel-cli serve"; a second
// transfer is cut on the serving side and resumes. Needs root (namespaces).

#include "tests/support/app_peer_client.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/tunnel/tunnel_lab.h"

#include <QFileInfo>
#include <QTest>

namespace {

using TestFiles::sha256;
using TestFiles::writeRandom;

QString text(const OJson& j, const char* key) { return JsonUtil::qstr(j.value(key, std::string())); }

// The JSON lines a tandrel-cli run writes, read as they come.
class CliLines {
public:
    explicit CliLines(QProcess* process) : m_process(process) {}

    // The first line (also one read before) that `wanted` takes; none when the run ended or
    // the time ran out.
    std::optional<OJson> waitFor(const std::function<bool(const OJson&)>& wanted, int timeoutMs)
    {
        std::optional<OJson> found;
        waitUntil([&] {
            m_out += m_process->readAllStandardOutput();
            qsizetype newline;
            while ((newline = m_out.indexOf('\n', m_parsed)) >= 0) {
                const QByteArray line = m_out.mid(m_parsed, newline - m_parsed);
                m_parsed = newline + 1;
                if (line.startsWith('{'))
                    m_lines.append(OJson::parse(line.toStdString(), nullptr, false));
            }
            for (qsizetype i = m_checked; i < m_lines.size(); ++i)
                if (wanted(m_lines[i])) {
                    found = m_lines[i];
                    m_checked = i + 1; // a later wait looks at later lines
                    return true;
                }
            return m_process->state() == QProcess::NotRunning;
        }, timeoutMs);
        return found;
    }
    std::optional<OJson> waitForEvent(const QString& event, int timeoutMs)
    {
        return waitFor([&](const OJson& j) { return text(j, "event") == event; }, timeoutMs);
    }
    QString all() const { return QString::fromUtf8(m_out) + TunnelLab::errorOutput(m_process); }

private:
    QProcess* m_process;
    QByteArray m_out;
    qsizetype m_parsed = 0;
    qsizetype m_checked = 0;
    QList<OJson> m_lines;
};

} // namespace

class TestCliLab : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString reason = TunnelLab::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable("no network namespaces here: " + reason));
    }

    void desktopAndHeadless()
    {
        try {
            TestEnv env;
            TunnelLab lab;
            lab.start();
            LabDevice& a = lab.addAppDevice("a");
            LabDevice& b = lab.addAppDevice("b", &a);
            QMap<QString, QString> desktopEnv = lab.appEnvironment(a);
            desktopEnv.insert("QT_QPA_PLATFORM", "offscreen");
            auto A = std::make_unique<AppPeerClient>(lab.spawn(a, {APP_PEER_BINARY}, desktopEnv), QString(), 90000);
            const QMap<QString, QString> cliEnv = lab.appEnvironment(b);
            const QString data = b.appData + "/Tandrel";
            const QString inbox = b.home + "/inbox";

            // The CLI sends a file: the desktop program's centre lists it; accepting it there
            // completes the CLI's run.
            const QString back = writeRandom(b.home + "/files/back.pdf", 2'000'000);
            QProcess* send = lab.spawn(b, {CLI_BINARY, "--data", data, "--json", "send", "--to", a.device.deviceID, back}, cliEnv);
            CliLines sending(send);
            A->ask("tab 1");
            const auto centre = A->waitFor("centre", [](const OJson& s) { return s.contains("cards") && s["cards"].size() == 1; }, 90000);
            QVERIFY2(centre, qPrintable(A->lastSeen() + "\n" + sending.all()));
            QCOMPARE(text((*centre)["cards"][0], "buttons"), QString("acceptDecline"));
            A->ask("tap acceptButton");
            const auto sent = sending.waitForEvent("result", 120000);
            QVERIFY2(sent && (*sent)["complete"].get<bool>(), qPrintable(sending.all()));
            QVERIFY(waitUntil([&] { return send->state() == QProcess::NotRunning; }, 30000));
            QCOMPARE(send->exitCode(), 0);

            QProcess* serve = lab.spawn(b, {CLI_BINARY, "--data", data, "--json", "serve", "--yes", "--dir", inbox}, cliEnv);
            CliLines served(serve);
            QVERIFY2(served.waitForEvent("listening", 90000), qPrintable(served.all()));

            // 256 MiB from the desktop program, saved with the same digest.
            const QString big = writeRandom(a.home + "/files/holiday.mov", qint64(256) << 20);
            A->ask("send " + b.device.deviceID + " " + big);
            auto result = served.waitForEvent("result", 300000);
            QVERIFY2(result && (*result)["complete"].get<bool>(), qPrintable(served.all()));
            QCOMPARE(sha256(text((*result)["saved"][0], "path")), sha256(big));
            QVERIFY2(A->waitFor("sender", [](const OJson& s) { return s["stopped"].get<bool>(); }), qPrintable(A->lastSeen()));

            // Cut on the serving side in the middle: the CLI resumes and fetches the rest only.
            const qint64 size = qint64(96) << 20;
            const QString cut = writeRandom(a.home + "/files/cut.bin", size);
            A->ask("send " + b.device.deviceID + " " + cut);
            QVERIFY2(served.waitFor([](const OJson& j) {
                return text(j, "event") == "progress" && text(j, "file") == "cut.bin" && j.value("progress", 0.0) >= 0.3;
            }, 120000), qPrintable(served.all()));
            const LabRun reset = lab.run(a, {"ss", "-K", "state", "established", "sport", "=", ":4012"});
            QVERIFY2(reset.ok(), qPrintable(reset.describe()));
            QVERIFY2(served.waitFor([](const OJson& j) { return j.value("resuming", false); }, 60000),
                     qPrintable(served.all()));
            result = served.waitForEvent("result", 300000);
            QVERIFY2(result && (*result)["complete"].get<bool>(), qPrintable(served.all()));
            const OJson saved = (*result)["saved"][0];
            QCOMPARE(sha256(text(saved, "path")), sha256(cut));
            QVERIFY(saved["resumes"].get<int>() >= 1);
            // What a cut loses is at most the piece in flight: one read block.
            const qint64 fetched = saved["fetchedBytes"].get<qint64>();
            qInfo("resumed %d time(s); fetched %lld bytes for a file of %lld", saved["resumes"].get<int>(), fetched, size);
            QVERIFY2(fetched <= size + 256 * 1024, qPrintable(QString::number(fetched)));

            serve->terminate();
            QVERIFY(serve->waitForFinished(10000));
            QCOMPARE(serve->exitCode(), 0);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestCliLab)
#include "test_cli_lab.moc"
