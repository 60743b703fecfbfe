// tandrel-cli: the Tandrel network on machines without a display. No widget or GUI library
// is loaded: a QCoreApplication and the same core as the desktop program.
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/build_settings.h"
#include "core/log/file_logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Development builds reach other devices' endpoints on this machine when told where:
// TANDREL_DEVICE_ENDPOINTS="deviceID=http://127.0.0.1:port,...".
void useDevelopmentEndpoints()
{
    if (!BuildSettings::developmentBuild)
        return;
    const QString listed = qEnvironmentVariable("TANDREL_DEVICE_ENDPOINTS");
    if (listed.isEmpty())
        return;
    QHash<QString, QString> endpoints;
    for (const QString& entry : listed.split(',', Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            endpoints.insert(entry.left(eq), entry.mid(eq + 1));
    }
    TandrelNotificationListener::baseUrlOverride = [endpoints](const Device& d) -> std::optional<QString> {
        if (endpoints.contains(d.deviceID))
            return endpoints.value(d.deviceID);
        return std::nullopt;
    };
}

// SIGTERM and SIGINT end the event loop normally (serve under a service manager): the
// handler only writes a byte, the loop does the rest.
int s_signalPair[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_signalPair[0], &byte, 1);
}

void quitOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPair) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_signalPair[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(s_signalPair[1], &byte, 1);
        Utils::log("tandrel-cli: ending on a signal");
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tandrel-cli"));
    const Cli::Parsed parsed = Cli::parseArguments(app.arguments().mid(1));
    if (!parsed.ok()) {
        std::fprintf(stderr, "tandrel-cli: %s\nSee \"tandrel-cli --help\".\n", parsed.error.toUtf8().constData());
        return Cli::exitUsage;
    }
    if (parsed.options.help) {
        std::fputs(Cli::helpText().toUtf8().constData(), stdout);
        return Cli::exitOk;
    }
    useDevelopmentEndpoints();
    quitOnSignals(app);
    int code = Cli::exitFailed;
    QTimer::singleShot(0, &app, [&] {
        [](Cli::Options options, int& code) -> QCoro::Task<> {
            code = co_await Cli::run(std::move(options));
            QCoreApplication::exit(code);
        }(parsed.options, code);
    });
    const int loop = app.exec();
    return loop == code ? code : loop;
}
