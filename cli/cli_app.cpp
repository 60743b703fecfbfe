/*
 * Runs one tandrel-cli command and returns its exit code. run first calls openData, which opens
 * the data folder, the store and the stored networks and sets the AppState globals that every
 * command reads. It then dispatches by command name. pair, networks and status work without a
 * current network. switch and leave need one but no tunnel. devices, users and the transfer
 * commands first try to bring the tunnel up. The shared helpers here (waitUntilReady,
 * fetchDevices, deviceName, megabytes, unreachable) are also used by the transfer commands, and
 * each command reports through a single Output as text or JSON lines.
 */
#include "cli/cli_app.h"

#include "cli/cli_internal.h"
#include "cli/terminal_qr.h"
#include "core/api/api_caller.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/crypto/device_keys.h"
#include "core/events/tandrel_event_processor.h"
#include "core/events/tandrel_system_timer.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/membership/add_tandrel_qr_code_controller.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/device_names.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/state/network_switch.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/receive_session.h"
#include "core/transfers/send_session.h"
#include "core/transfers/transfer_files.h"
#include "core/tunnel/tunnel.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace Cli {

using JsonUtil::str;

namespace {

// Opens the data folder, the store and the network records as the desktop program does at
// start-up, without its screens.
QCoro::Task<> openData(const QString& folder)
{
    // The absolute path is what gets stored in appDataFolderPath and handed to the logger and the
    // store, so a relative --data value names one fixed folder for the whole run.
    const QString absolute = QDir(folder).absolutePath();
    // mkpath also returns true when the folder already exists, so this throws only when the folder
    // cannot be made.
    if (!QDir().mkpath(absolute))
        throw TandrelError("Cannot create the data folder " + absolute);
    // It holds the device's keys: nobody else may look in.
    QFile::setPermissions(absolute, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    appDataFolderPath = absolute;
    FileLogger::instance().setFolder(absolute);
    co_await Utils::openStorage(absolute);
    Utils::loadTandrelMap();
    // The stored current network comes first. With none stored, the first network of the map is
    // taken. With an empty map the function returns with no current network, which run later
    // reports as exit code 3 for commands that need one.
    std::optional<Tandrel> network = Utils::getUserTandrelStoredData();
    if (!network && !AppState::userTandrelMap.isEmpty())
        network = AppState::userTandrelMap.begin()->second;
    if (!network)
        co_return;
    // The device's WireGuard key lives in the store, not in the record.
    const std::optional<QString> wgPvtKey = Utils::getFromSecureStore(StoreKeys::wgPvtKey);
    TandrelSetupResponse& setup = network->tandrelSetupResponse;
    // The key is set only when the record has a WireGuard config and the store holds a key;
    // otherwise the config keeps whatever private key the record carried.
    if (setup.wgConfig && wgPvtKey)
        setup.wgConfig->interface.privateKey = wgPvtKey;
    AppState::setUserCurrentTandrel(network);
    // Without an IPv6 prefix serverAddress is left unchanged; with one it becomes the prefix
    // followed by "::1".
    if (setup.prefixIpv6)
        AppState::serverAddress = *setup.prefixIpv6 + QStringLiteral("::1");
}

} // namespace

// ready is checked before the clock, so a condition that already holds returns true at once, even
// with a timeout of 0. With timeoutMs 10000 and a condition that never holds, the first check at
// or past 10 s returns false, up to one 50 ms step late.
QCoro::Task<bool> waitUntilReady(std::function<bool()> ready, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs)
            co_return false;
        co_await TimerSource::delay(50);
    }
    co_return true;
}

QCoro::Task<bool> ensureTunnel()
{
    const auto& current = AppState::userCurrentTandrel();
    // No current network, or one without a WireGuard config, leaves nothing to start, so the
    // result is false.
    if (!current || !current->tandrelSetupResponse.wgConfig)
        co_return false;
    // The config is copied before the first await, so what gets started is the record as it stands
    // now.
    const WgConfigModel config = *current->tandrelSetupResponse.wgConfig;
    // A tunnel that is already connected is left alone.
    if (co_await Utils::getTunnelConnected())
        co_return true;
    // A failure to start is logged and turned into false instead of propagating, so the caller
    // decides what to do.
    try {
        co_await Utils::startTunnelWithConfig(config);
    } catch (const std::exception& e) {
        Utils::log(e);
        co_return false;
    }
    // A start call that returns is not taken as proof: the connection is asked again.
    co_return co_await Utils::getTunnelConnected();
}

OJson networkJson(const Tandrel& record)
{
    // Missing IDs become empty strings rather than null, so all three keys are always present.
    OJson j;
    j["tandrelID"] = str(record.tandrelID.value_or(QString()));
    j["name"] = str(record.displayName());
    j["deviceID"] = str(record.deviceID.value_or(QString()));
    return j;
}

// The current network's devices, read from its server and named as the main page names them.
QCoro::Task<std::optional<QList<Device>>> fetchDevices()
{
    const auto current = AppState::userCurrentTandrel();
    if (!current)
        co_return std::nullopt;
    const TandrelSetupResponse setup = current->tandrelSetupResponse;
    // The answer is read from AppState::deviceList after the call. A failed call or an empty slot
    // both give nullopt, which callers turn into the unreachable() message.
    if (!co_await ApiCaller::shared().getDeviceList(setup) || !AppState::deviceList)
        co_return std::nullopt;
    std::optional<TandrelCertificate> certificate;
    // A certificate that cannot be read is logged, and the devices are then named without it
    // instead of failing the command.
    try {
        certificate = setup.tandrelCertificate();
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    QList<Device> devices = co_await Utils::nameDevices(AppState::deviceList->devices, certificate);
    // The slot is checked again because it may have been cleared while nameDevices was suspended.
    // The named copy is written back so later readers of AppState::deviceList see the same names.
    if (AppState::deviceList)
        AppState::deviceList->devices = devices;
    co_return devices;
}

QString deviceName(const Device& device)
{
    const QString shown = FileTransferUtils::deviceDisplayName(device);
    // An empty display name falls back to the ID; devices() detects this case and prints "(no
    // name)".
    return shown.isEmpty() ? device.deviceID : shown;
}

OJson deviceJson(const Device& device)
{
    OJson j;
    j["deviceID"] = str(device.deviceID);
    j["name"] = str(deviceName(device));
    // Absent addresses become JSON null rather than empty strings.
    j["ipv6"] = device.ipv6 ? OJson(str(*device.ipv6)) : OJson();
    j["ipv4"] = device.ipv4 ? OJson(str(*device.ipv4)) : OJson();
    j["thisDevice"] = device.deviceID == AppState::currentDeviceID().value_or(QString());
    j["ownDevice"] = device.isOwnDevice;
    return j;
}

QString unreachable()
{
    return QStringLiteral("The network's server did not answer (is the tunnel up? see \"tandrel-cli status\").");
}

QString megabytes(qint64 bytes)
{
    // Divides by 1024 squared and keeps one decimal: 1572864 bytes gives "1.5 MB".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

namespace {

// --- status, networks, switch, leave ---

QCoro::Task<int> status(const Output& out)
{
    const auto& current = AppState::userCurrentTandrel();
    // Without a current network the result is still exit 0, with network null and tunnel "none" in
    // JSON.
    if (!current) {
        OJson j;
        j["network"] = nullptr;
        j["tunnel"] = "none";
        out.say(QStringLiteral("Not in any network. Join one with \"tandrel-cli pair\"."), j);
        co_return exitOk;
    }
    const Tandrel record = *current;
    // The connection is asked about only when the record has a WireGuard config; otherwise the
    // tunnel counts as down without any request.
    const bool up = record.tandrelSetupResponse.wgConfig && co_await Utils::getTunnelConnected();
    OJson j;
    j["network"] = networkJson(record);
    j["tunnel"] = up ? "up" : "down";
    j["networks"] = AppState::userTandrelMap.size();
    // The object and the text are written separately because the text form spans three lines;
    // Output keeps only the form it was made for.
    out.object(j);
    out.text(QString("Network: %1 (%2)").arg(record.displayName(), record.tandrelID.value_or(QString())));
    out.text(QString("Device:  %1").arg(record.deviceID.value_or(QString())));
    out.text(QString("Tunnel:  %1").arg(up ? "up" : "down"));
    co_return exitOk;
}

int networks(const Output& out)
{
    const std::optional<QString> currentID = AppState::currentTandrelID();
    OJson list = OJson::array();
    // A network is marked current when its tandrelID equals the current ID. The text line starts
    // with "*" for that network and shows the map's key as the ID.
    for (const auto& [id, record] : AppState::userTandrelMap) {
        OJson j = networkJson(record);
        j["current"] = record.tandrelID == currentID;
        list.push_back(j);
        out.text(QString("%1 %2 (%3)").arg(record.tandrelID == currentID ? "*" : " ", record.displayName(), id));
    }
    // An empty map still gives {"networks": []} in JSON mode.
    if (AppState::userTandrelMap.isEmpty())
        out.text(QStringLiteral("Not in any network."));
    OJson j;
    j["networks"] = list;
    out.object(j);
    return exitOk;
}

QCoro::Task<int> switchNetwork(const Output& out, QString wanted)
{
    std::optional<Tandrel> byID;
    QList<Tandrel> byName;
    // A match on the map key (the ID) wins over any name match; names are only used when no ID
    // matched.
    for (const auto& [id, record] : AppState::userTandrelMap) {
        if (id == wanted)
            byID = record;
        else if (record.displayName() == wanted)
            byName.append(record);
    }
    // Example: two networks both shown as "home" and no ID "home" give exit 2 asking for the ID;
    // no match at all gives exit 3.
    if (!byID && byName.size() > 1)
        co_return out.fail(exitUsage, QString("Several networks are named \"%1\"; give its ID.").arg(wanted));
    if (!byID && byName.isEmpty())
        co_return out.fail(exitNoNetwork, QString("This device is in no network \"%1\" (see \"tandrel-cli networks\").").arg(wanted));
    const Tandrel record = byID ? *byID : byName.first();
    if (!co_await Utils::switchToTandrel(record))
        co_return out.fail(exitFailed, QString("Could not switch to %1.").arg(record.displayName()));
    OJson j;
    j["switchedTo"] = networkJson(record);
    out.say(QString("Switched to %1.").arg(record.displayName()), j);
    co_return exitOk;
}

QCoro::Task<int> leave(const Output& out)
{
    const Utils::LeaveOutcome outcome = co_await Utils::leaveCurrentTandrel();
    // ran is false when there was no network to leave. A server that did not agree still counts as
    // left on this device, with exit 0.
    if (!outcome.ran)
        co_return out.fail(exitNoNetwork, QStringLiteral("Not in any network."));
    OJson j;
    j["left"] = str(outcome.displayName);
    j["serverAgreed"] = outcome.serverAgreed;
    out.say(outcome.serverAgreed ? QString("Left %1.").arg(outcome.displayName)
                                 : QString("Left %1 on this device; the server could not be told.").arg(outcome.displayName),
            j);
    co_return exitOk;
}

// --- devices, users ---

QCoro::Task<int> devices(const Output& out)
{
    const auto list = co_await fetchDevices();
    if (!list)
        co_return out.fail(exitFailed, unreachable());
    OJson array = OJson::array();
    for (const Device& device : *list) {
        if (device.isUser && !device.ipv6)
            continue; // stands for a user, not a device one can reach
        array.push_back(deviceJson(device));
        const bool self = device.deviceID == AppState::currentDeviceID().value_or(QString());
        const QString name = deviceName(device);
        // The name column shows "(no name)" when deviceName fell back to the ID, and the address
        // column shows "-" without an IPv6 address.
        out.text(QString("%1  %2  %3%4")
                     .arg(name == device.deviceID ? QStringLiteral("(no name)") : name, device.deviceID,
                          device.ipv6.value_or(QStringLiteral("-")),
                          self ? QStringLiteral("  (this device)") : QString()));
    }
    OJson j;
    j["devices"] = array;
    out.object(j);
    co_return exitOk;
}

QCoro::Task<int> users(const Output& out)
{
    const auto list = co_await fetchDevices();
    if (!list)
        co_return out.fail(exitFailed, unreachable());
    // The groups are asked for as this user's group: it is read from the store first.
    (void)GroupUtils::getMyLocalUserGroupModel();
    // Unlike in send, a failed group refresh ends this command with exit 1, because users come
    // only from the groups.
    if (!co_await GroupUtils::refreshAllGroupsFromApi())
        co_return out.fail(exitFailed, QStringLiteral("Could not read the network's users from its server."));
    OJson array = OJson::array();
    for (const GroupModel& group : GroupUtils::getAllGroups()) {
        // Only groups with a creator device count as users; all other groups are skipped.
        if (!group.userGroupCreatorDeviceID)
            continue;
        OJson user;
        user["userGroupID"] = str(group.groupID.value_or(QString()));
        user["name"] = str(group.groupName.value_or(QString()));
        OJson userDevices = OJson::array();
        QStringList lines;
        for (const Device& member : group.deviceList) {
            // The address and name come from the device list; the group knows only who.
            Device known = member;
            // When an ID appears more than once, the last device-list entry wins. A member missing
            // from the list keeps the group's own record.
            for (const Device& device : *list)
                if (device.deviceID == member.deviceID)
                    known = device;
            userDevices.push_back(deviceJson(known));
            lines << QString("    %1  %2  %3").arg(deviceName(known), known.deviceID, known.ipv6.value_or("-"));
        }
        user["devices"] = userDevices;
        array.push_back(user);
        // Lines are collected first so the user's name prints above its devices. A name that could
        // not be read shows as "(name not readable)".
        out.text(group.groupName.value_or(QStringLiteral("(name not readable)")));
        for (const QString& line : lines)
            out.text(line);
    }
    if (array.empty())
        out.text(QStringLiteral("No users are listed in this network."));
    OJson j;
    j["users"] = array;
    out.object(j);
    co_return exitOk;
}

// --- pair ---

QCoro::Task<int> pair(const Output& out, Options options)
{
    try {
        // Keys are made before pairing starts, so a failure here gives exit 1 before any code is
        // shown.
        co_await Utils::generateAndSaveUserKeys();
    } catch (const std::exception& e) {
        co_return out.fail(exitFailed, "Could not make this device's keys: " + errorText(e));
    }
    if (options.name && !Utils::saveUserFullName(*options.name))
        co_return out.fail(exitFailed, QStringLiteral("Could not keep the name."));

    // The controller lives on this coroutine's frame and serves as the connection's context, so
    // the lambda's captures by reference stay valid for as long as it can be called.
    AddTandrelQrCodeController pairing([] {});
    std::optional<QString> shown;
    QObject::connect(&pairing, &AddTandrelQrCodeController::changed, &pairing, [&] {
        // changed can fire without a new code. Comparing with the last shown code prints each code
        // once.
        if (!pairing.code() || pairing.code() == shown)
            return;
        shown = pairing.code();
        OJson j;
        j["event"] = "code";
        j["code"] = str(*pairing.code());
        j["qrText"] = str(pairing.qrText().value_or(QString()));
        // kCountdownStart is in seconds; the text divides it by 60 to give minutes.
        j["validForSeconds"] = AddTandrelQrCodeController::kCountdownStart;
        out.object(j);
        out.text(QString("Pairing code: %1  (a new one every %2 minutes)\n")
                     .arg(*pairing.code())
                     .arg(AddTandrelQrCodeController::kCountdownStart / 60));
        // The QR block is drawn only in text mode; JSON readers get qrText instead.
        if (!out.json())
            out.text(terminalQrCode(pairing.qrText().value_or(QString())));
        out.text(QStringLiteral("Admit this device from a device of the network (its code or QR code). Waiting..."));
    });
    co_await pairing._startTimer();
    // There is no timeout: the command waits until the device is admitted or the controller
    // reports a failure.
    co_await waitUntilReady([&] { return pairing.hasJoined() || pairing.hasFailed(); });
    if (pairing.hasFailed())
        co_return out.fail(exitFailed, QStringLiteral("The server did not take a pairing code; try again later."));

    // The network and tunnel state are read afresh after joining. A missing current network gives
    // null in JSON and an empty name in text.
    const auto& current = AppState::userCurrentTandrel();
    const bool up = co_await Utils::getTunnelConnected();
    OJson j;
    j["event"] = "joined";
    j["network"] = current ? networkJson(*current) : OJson();
    j["tunnel"] = up ? "up" : "down";
    out.object(j);
    out.text(QString("Joined %1 as device %2. Tunnel: %3.")
                 .arg(current ? current->displayName() : QString(), AppState::currentDeviceID().value_or(QString()),
                      up ? "up" : "down"));
    co_return exitOk;
}

} // namespace

QCoro::Task<int> run(Options options)
{
    // One Output serves the whole run, so failures and results share one form.
    const Output out(options.json);
    try {
        // Data opens before any command runs, so even networks and status see the stored networks.
        co_await openData(options.dataFolder.isEmpty() ? defaultDataFolder() : options.dataFolder);
    } catch (const std::exception& e) {
        co_return out.fail(exitFailed, "Cannot open the data folder: " + errorText(e));
    }
    const QString& command = options.command;
    if (command == "pair")
        co_return co_await pair(out, options);
    if (command == "networks")
        co_return networks(out);
    if (command == "status")
        co_return co_await status(out);
    // Every command from here on needs a current network; without one it ends with exit 3.
    if (!AppState::userCurrentTandrel())
        co_return out.fail(exitNoNetwork, QStringLiteral("Not in any network. Join one with \"tandrel-cli pair\"."));
    if (command == "switch")
        co_return co_await switchNetwork(out, options.arguments.value(0));
    if (command == "leave")
        co_return co_await leave(out);
    // The rest talk to the network through its tunnel: bring it up when it is down.
    if (!co_await ensureTunnel())
        Utils::log("tandrel-cli: the tunnel is not up");
    if (command == "devices")
        co_return co_await devices(out);
    if (command == "users")
        co_return co_await users(out);
    // runTransferCommand answers any command it does not know with exit 2.
    co_return co_await runTransferCommand(out, options);
}

} // namespace Cli
