// Two applications in network namespaces of their own, through real tunnels and the
// development network's hub, driven through their screens: one sends a 256 MiB file and four
// small ones, the other accepts from its centre, downloads and saves them; a third declines.
// Needs root (namespaces) and an X display (run under tests/ui/run_under_xvfb.sh), whose
// pictures of the screens go to test-artifacts/transfers.

#include "core/state/app_state.h"
#include "tests/support/app_peer_client.h"
#include "tests/support/test_files.h"
#include "tests/support/test_env.h"
#include "tests/tunnel/tunnel_lab.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace {

using TestFiles::sha256;
using TestFiles::writeRandom;

// Builds the folder for screen pictures from TANDREL_TEST_ARTIFACTS, or else from test-artifacts
// under the working directory, and appends "transfers". mkpath creates any missing parents, so the
// peers can write their pictures there from the start.
QString artifacts()
{
    QString base = qEnvironmentVariable("TANDREL_TEST_ARTIFACTS");
    if (base.isEmpty())
        base = QDir::current().filePath("test-artifacts");
    const QString folder = QDir(base).filePath("transfers");
    QDir().mkpath(folder);
    return folder;
}

// Reads a string member by key. When the key is absent it falls back to the empty default, so
// comparisons such as text(row, "status") == "declined" fail rather than throw.
QString text(const OJson& j, const char* key) { return JsonUtil::qstr(j.value(key, std::string())); }

// The answer of a command the peer was given with post(); throws unless it is "ok".
void expectOk(AppPeerClient& peer, const QString& what, int timeoutMs = 60000)
{
    // Blocks until the peer answers a command it was sent with post(), up to timeoutMs. The peer
    // process's error output is appended to the exception message so the failure can be diagnosed.
    const QString answer = peer.answer(timeoutMs);
    if (answer != "ok")
        throw std::runtime_error((what + ": " + answer + "\n" + TunnelLab::errorOutput(peer.process())).toStdString());
}

// Repeats a tap until the widget is there (a dialog opening after a button's press delay).
void tapWhenShown(AppPeerClient& peer, const QString& name)
{
    // A tap on a widget that is not shown yet throws. The tap is retried every 100 ms for up to 10
    // s, and once that runs out the last exception is rethrown unchanged.
    QDeadlineTimer deadline(10000);
    for (;;) {
        try {
            peer.ask("tap " + name);
            return;
        } catch (const std::exception&) {
            if (deadline.hasExpired())
                throw;
            AppPeerClient::pause(100);
        }
    }
}

// Takes one space-separated field of an rss answer. For "100 300", field 1 gives 300. A field that
// is missing gives an empty string, which toLongLong turns into 0.
qint64 kilobytes(const QString& rss, int field) { return rss.split(' ').value(field).toLongLong(); }

} // namespace

class TestTransferLab : public QObject {
    Q_OBJECT

private slots:
    // An empty reason means network namespaces can be used. Any other reason skips every test in
    // this class instead of failing it.
    void initTestCase()
    {
        const QString reason = TunnelLab::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable("no network namespaces here: " + reason));
    }

    void sendAcceptDownloadSave()
    {
        // Lab setup and the helpers report trouble by throwing. Catching std::exception turns that
        // into QFAIL with its message, so the exception does not escape the test slot.
        try {
            TestEnv env;
            TunnelLab lab;
            lab.start();
            // a is added on its own. b and c then join through a, which makes a the owner of the
            // network they share.
            LabDevice& a = lab.addAppDevice("a");
            LabDevice& b = lab.addAppDevice("b", &a);
            LabDevice& c = lab.addAppDevice("c", &a);

            // files[0] is 256 << 20 = 268,435,456 bytes and is what the memory check measures.
            // files[1] (notes.txt) also serves on its own as the request that is withdrawn.
            const QStringList files{writeRandom(a.home + "/files/holiday.mov", qint64(256) << 20),
                                    writeRandom(a.home + "/files/notes.txt", 1200),
                                    writeRandom(a.home + "/files/photo.jpg", 700'000),
                                    writeRandom(a.home + "/files/slides.pdf", 3'000'000),
                                    writeRandom(a.home + "/files/song.mp3", 90'000)};

            // Each device runs the peer binary in its own namespace with its own environment.
            // AppPeerClient waits up to 90000 ms for it to come up.
            const auto start = [&](LabDevice& d) {
                QProcess* p = lab.spawn(d, {APP_PEER_BINARY}, lab.appEnvironment(d));
                return std::make_unique<AppPeerClient>(p, QString(), 90000);
            };
            auto A = start(a);
            auto B = start(b);
            auto C = start(c);
            QCOMPARE(A->deviceID(), a.device.deviceID);
            QCOMPARE(A->port(), quint16(4012));
            B->ask("tab 1");
            C->ask("tab 1");
            const QString shots = artifacts();

            // A request that A withdraws before B answers: missed on B.
            A->ask("send " + b.device.deviceID + " " + files[1]);
            // stopButton being true means the send is under way and can still be withdrawn. B must
            // already show the request as one card before A stops it, so that it counts as missed.
            QVERIFY2(A->waitFor("sender", [](const OJson& s) { return s["stopButton"].get<bool>(); }), qPrintable(A->lastSeen()));
            QVERIFY2(B->waitFor("centre", [](const OJson& s) { return s["cards"].size() == 1; }), qPrintable(B->lastSeen()));
            A->ask("tap stopTransferButton");
            tapWhenShown(*A, "confirmDialogConfirm");
            QVERIFY2(B->waitFor("centre", [](const OJson& s) { return text(s["cards"][0], "buttons") == "dismiss"; }),
                     qPrintable(B->lastSeen()));

            // The transfer: to B and C at once.
            A->ask("send-group " + b.device.deviceID + "," + c.device.deviceID + " " + files.join(' '));
            // The group send adds a second card ahead of the withdrawn one. Index 0 needs
            // accept/decline, index 1 stays dismiss-only, and the badge counts both cards.
            const auto centre = B->waitFor("centre", [](const OJson& s) { return s["cards"].size() == 2; });
            QVERIFY2(centre, qPrintable(B->lastSeen()));
            QCOMPARE(text((*centre)["cards"][0], "buttons"), QString("acceptDecline"));
            QCOMPARE(text((*centre)["cards"][1], "buttons"), QString("dismiss"));
            QCOMPARE((*centre)["badge"].get<int>(), 2);
            B->ask("shot " + shots + "/centre-pending-and-missed.png");

            QVERIFY2(C->waitFor("centre", [](const OJson& s) { return s["cards"].size() == 1; }), qPrintable(C->lastSeen()));
            C->ask("tap declineButton");
            QVERIFY2(A->waitFor("sender",
                                [](const OJson& s) {
                                    for (const auto& row : s["rows"])
                                        if (text(row, "status") == "declined")
                                            return true;
                                    return false;
                                }),
                     qPrintable(A->lastSeen()));

            // Resetting both memory baselines before B accepts makes the measured growth cover the
            // download. A's shot-when is posted without waiting, so A can catch its moving state
            // while B accepts. Both answers are collected only afterwards, B's first.
            const QString senderBefore = A->ask("rss-reset");
            const QString receiverBefore = B->ask("rss-reset");
            A->post("shot-when sender-moving " + shots + "/sender-mid-transfer.png");
            B->ask("tap acceptButton");
            B->post("shot-when receiver-moving " + shots + "/receiver-downloading.png");
            expectOk(*B, "B's picture while downloading");
            expectOk(*A, "A's picture while sending");

            // saveAllButton appears only once the download has ended. The 120 s timeout allows for
            // the 256 MiB file.
            const auto finished = B->waitFor("receiver", [](const OJson& s) { return s["saveAllButton"].get<bool>(); }, 120000);
            QVERIFY2(finished, qPrintable(B->lastSeen()));
            for (const auto& f : (*finished)["files"])
                QCOMPARE(text(f, "status"), QString("completed"));
            B->ask("shot " + shots + "/receiver-finished.png");

            const auto sent = A->waitFor("sender", [](const OJson& s) { return s["stopped"].get<bool>(); });
            QVERIFY2(sent, qPrintable(A->lastSeen()));
            // There is one row per recipient. Exactly one row completes (B) and one is declined
            // (C), and every file in a row carries its row's status.
            int completedRows = 0, declinedRows = 0;
            for (const auto& row : (*sent)["rows"]) {
                const QString status = text(row, "status");
                completedRows += status == "completed";
                declinedRows += status == "declined";
                for (const auto& f : row["files"])
                    QCOMPARE(text(f, "status"), status == "completed" ? QString("completed") : QString("declined"));
            }
            QCOMPARE(completedRows, 1);
            QCOMPARE(declinedRows, 1);
            A->ask("shot " + shots + "/sender-finished.png");

            // Resident memory while the 256 MiB went through.
            const QString senderAfter = A->ask("rss");
            const QString receiverAfter = B->ask("rss");
            const qint64 senderGrowth = kilobytes(senderAfter, 1) - kilobytes(senderBefore, 0);
            const qint64 receiverGrowth = kilobytes(receiverAfter, 1) - kilobytes(receiverBefore, 0);
            qInfo("resident memory growth during the transfer: sender %lld KiB, receiver %lld KiB",
                  senderGrowth, receiverGrowth);
            // The limit is 64 * 1024 KiB, a quarter of the 256 MiB file, so neither side can have
            // held the whole file in memory.
            QVERIFY2(senderGrowth < 64 * 1024, qPrintable(senderBefore + " -> " + senderAfter));
            QVERIFY2(receiverGrowth < 64 * 1024, qPrintable(receiverBefore + " -> " + receiverAfter));

            const QString saved = b.home + "/saved";
            B->ask("folder " + saved);
            B->ask("tap saveAllFilesButton");
            // Saving may still be running, so the check polls until every copy has its source's
            // size. Only then do the digests compare contents.
            const auto allSaved = [&] {
                for (const QString& f : files)
                    if (QFileInfo(saved + "/" + QFileInfo(f).fileName()).size() != QFileInfo(f).size())
                        return false;
                return true;
            };
            QVERIFY(waitUntil(allSaved, 60000));
            for (const QString& f : files)
                QCOMPARE(sha256(saved + "/" + QFileInfo(f).fileName()), sha256(f));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
};

// This process itself shows nothing, because the screens and pictures belong to the spawned peer
// processes.
QTEST_GUILESS_MAIN(TestTransferLab)
#include "test_transfer_lab.moc"
