// One device of the tunnel lab, run inside its namespace with a private home of its own:
//
//   endpoint_peer serve <fileID> <path> <fileName>
//       starts the device endpoint, offers the file and polls the queued events as the
//       periodic timer does; prints "ready", then "handled <n>" each time a notification event
//       reached its handler (which confirms it to the in-network server first).
//   endpoint_peer send <toDeviceID> <message> queued|direct
//       a notification event only queued on the in-network server (the endpoint not started,
//       so nothing is posted directly) or only posted to the device's endpoint; prints
//       "sent <eventID> <1|0>".
//   endpoint_peer fetch <fromDeviceID> <fileID> <target>
//       fetches the file from that device's endpoint; prints "fetched <sha256 hex> <last fraction>".
//   endpoint_peer download <fromDeviceID> <fileID> <target>
//       the same without reading the file back; prints "downloaded <bytes> <seconds>", the
//       seconds counting getDownloadFile alone (benchmarks).
//
// Environment: PEER_KEY (the device's private key, PEM), PEER_DEVICE_ID, PEER_TANDREL_ID and
// TANDREL_NETWORK_API_URL (the in-network API through the tunnel).

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/crypto/base64.h"
#include "core/crypto/random_code.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_ui.h"
#include "core/events/tandrel_event_processor.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/transfers/download_file.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "endpoint_peer: %s\n", why.toUtf8().constData());
    std::exit(2);
}

void becomeDevice()
{
    QFile keyFile(qEnvironmentVariable("PEER_KEY"));
    if (!keyFile.open(QIODevice::ReadOnly))
        die("no key file");
    const QString privatePem = QString::fromUtf8(keyFile.readAll());
    RsaKeyPair pair;
    pair.privateKey = Utils::parseRsaPrivateKeyFromPEM(privatePem);
    pair.publicKey = pair.privateKey.publicKey();
    Utils::saveToSecureStore(StoreKeys::rsaPvtKey, privatePem);
    Utils::saveToSecureStore(StoreKeys::rsaPubKey, Utils::rsaPublicKeyToPem(pair.publicKey));
    AppState::deviceRsaKeyPair = pair;

    TandrelSetupResponse setup;
    setup.deviceID = qEnvironmentVariable("PEER_DEVICE_ID");
    setup.tandrelID = qEnvironmentVariable("PEER_TANDREL_ID");
    if (!Utils::saveCurrentTandrel({setup.tandrelID, setup.deviceID, QString("Lab"), setup}))
        die("cannot make the network current");
    // As a device whose tunnel is up: its in-network server is host ::1 of the network's prefix,
    // which is also where its endpoint takes peers from.
    const QString server = QUrl(qEnvironmentVariable("TANDREL_NETWORK_API_URL")).host();
    if (!server.isEmpty())
        AppState::serverAddress = server;
}

// Headless, the window counts as focused: a handled notification asks for that and shows nothing.
class ReportingWindow : public EventUiTarget {
public:
    bool isMainWindowFocused() const override
    {
        say(QString("handled %1").arg(++m_handled));
        return true;
    }
    bool openOnboardingScreen() override { return false; }
    void showCircularSnackBar(const QString&) override {}

private:
    mutable int m_handled = 0;
};

QCoro::Task<> serve(QStringList args)
{
    auto& listener = TandrelNotificationListener::instance();
    TandrelEventProcessor::setUiTarget(new ReportingWindow);
    co_await listener.startServer();
    if (!listener.server)
        die("the endpoint did not bind");
    auto file = std::make_shared<DirectFileTransferModel>();
    file->fileID = args[0];
    file->path = args[1];
    file->fileName = args[2];
    UserDirectFileTransferModel transfer;
    transfer.files = {file};
    listener.addFilesForFileTransfer({transfer});
    say("ready");
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [] {
        // Each poll names itself once its list came back, so that a test can wait for one.
        static int polls = 0;
        [](int n) -> QCoro::Task<> {
            co_await TandrelEventProcessor::getEventList();
            say(QString("polled %1").arg(n));
        }(++polls);
    });
    poll->start(2000); // long enough for an event to be confirmed before the next poll
    co_await QCoro::sleepFor(std::chrono::hours(1)); // until the lab stops it
}

TandrelEvent notification(const QString& to, const QString& message)
{
    TandrelEvent e;
    e.eventID = "event" + Utils::generateRandomCode(32);
    e.fromDeviceID = qEnvironmentVariable("PEER_DEVICE_ID");
    e.toDeviceID = to;
    e.type = "notification";
    EventNotificationModel n;
    n.title = "Lab";
    n.message = message;
    e.payload = n.toJson();
    return e;
}

QCoro::Task<> send(QStringList args)
{
    const bool direct = args[2] == "direct";
    // Direct posts go out only once a start of the endpoint was attempted.
    if (direct)
        co_await TandrelNotificationListener::instance().startServer();
    const auto key = co_await Utils::getDeviceRsaPubKey(args[0]);
    if (!key)
        die("no public key for " + args[0]);
    const TandrelEvent event = notification(args[0], args[1]);
    const bool ok = direct ? co_await ApiCaller::shared().addOnlineOnlyEvent(*key, event, args[0])
                           : co_await ApiCaller::shared().addEvent(*key, event, args[0]);
    say(QString("sent %1 %2").arg(event.eventID).arg(ok));
}

// Downloads <fileID> from <fromDeviceID> into <target>; the seconds getDownloadFile took.
QCoro::Task<double> download(QStringList args, double& last)
{
    const QString from = args[0];
    const auto device = co_await Utils::getUpdatedDeviceById(from);
    const auto key = co_await Utils::getDeviceRsaPubKey(from);
    if (!device || !key)
        die("no record or key for " + from);
    OJson request;
    request["fileID"] = JsonUtil::str(args[1]);
    const auto sealed = co_await Utils::encryptUsingTheOtherDevicePubKey(*key, JsonUtil::dump(request));
    if (!sealed)
        die("cannot seal the request");
    OJson body;
    body["fromDeviceID"] = JsonUtil::str(qEnvironmentVariable("PEER_DEVICE_ID"));
    body["toDeviceID"] = JsonUtil::str(from);
    body["payload"] = JsonUtil::str(Utils::base64EncodeString(JsonUtil::dump(sealed->toJson())));
    const QString url = TandrelNotificationListener::getBaseUrlForDevice(*device) + "/get-file";
    QElapsedTimer timer;
    timer.start();
    co_await FileTransferUtils::getDownloadFile(body, [&last](double f) { last = f; }, args[2], url);
    co_return timer.nsecsElapsed() / 1e9;
}

QCoro::Task<> fetch(QStringList args)
{
    double last = 0;
    co_await download(args, last);
    QFile f(args[2]);
    if (!f.open(QIODevice::ReadOnly))
        die("no downloaded file");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    say(QString("fetched %1 %2").arg(QString::fromLatin1(hash.result().toHex())).arg(last));
}

QCoro::Task<> timedDownload(QStringList args)
{
    double last = 0;
    const double seconds = co_await download(args, last);
    say(QString("downloaded %1 %2").arg(QFileInfo(args[2]).size()).arg(seconds, 0, 'f', 6));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        die("no command");
    TestEnv env;
    env.openStore();
    becomeDevice();
    const QString command = args[0];
    const QStringList rest = args.mid(1);
    auto run = [](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            die(errorText(e));
        }
        QCoreApplication::exit(0);
    };
    if (command == "serve" && rest.size() == 3)
        run(serve(rest));
    else if (command == "send" && rest.size() == 3)
        run(send(rest));
    else if (command == "fetch" && rest.size() == 3)
        run(fetch(rest));
    else if (command == "download" && rest.size() == 3)
        run(timedDownload(rest));
    else
        die("unknown command " + args.join(' '));
    return app.exec();
}
