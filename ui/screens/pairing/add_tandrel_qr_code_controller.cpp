/*
 * Pairs this device with a network. It registers a random code with the server, then runs a
 * repeating tick that counts down, asks at intervals whether the code was accepted, and registers
 * a new code when the countdown reaches zero. generateQRCode creates the code and its QR text and
 * sends a pending request up to kAttempts times, then sets the loading and failed state. A check
 * whose answer carries a WireGuard configuration, a network ID and a device ID completes the join,
 * and only the first such check acts. It stores the network, and makes it current with its tunnel
 * unless a current network already has a configuration. It then updates device tokens, restarts
 * the notification endpoint and calls onJoined. Ticks carry a generation number, so cancelTimer
 * invalidates any tick already scheduled.
 */
#include "ui/screens/pairing/add_tandrel_qr_code_controller.h"

#include "core/api/api_caller.h"
#include "core/common/timer_source.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/log/file_logger.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/events/event_delivery.h"
#include "core/events/tandrel_event_processor.h"
#include "core/membership/pairing.h"
#include "core/notify/app_notifier.h"
#include "core/records/tandrel_certificate.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"

#include <QPointer>

namespace {

// A start is ignored while the endpoint runs, so a restart waits for the stop.
QCoro::Task<> restartEndpoint()
{
    co_await TandrelNotificationListener::instance().stopServers();
    co_await TandrelNotificationListener::instance().startServer();
}

// A current network without a WireGuard configuration can never come up; a network just
// joined takes its place instead of staying in the background behind it.
bool keepsCurrentNetwork()
{
    const auto& current = AppState::userCurrentTandrel();
    return current && current->tandrelSetupResponse.wgConfig.has_value();
}

} // namespace

AddTandrelQrCodeController::AddTandrelQrCodeController(std::function<void()> onJoined, QObject* parent)
    : QObject(parent)
    , m_onJoined(std::move(onJoined))
{
}

AddTandrelQrCodeController::~AddTandrelQrCodeController()
{
    cancelTimer();
}

// Clearing m_timerRunning and incrementing m_timerGeneration make a tick scheduled before this
// call return at once, even if the timer is started again before that tick fires.
void AddTandrelQrCodeController::cancelTimer()
{
    m_timerRunning = false;
    ++m_timerGeneration;
}

QCoro::Task<> AddTandrelQrCodeController::_sendPending()
{
    // The request can outlive the controller; self is then null and the answer is dropped.
    QPointer<AddTandrelQrCodeController> self(this);
    // The hash always belongs to the code on screen: both come from the stored code.
    const QString codeHash = Utils::hashText(m_code.value_or(QString()));
    std::optional<PendingResponse> answer = co_await ApiCaller::shared().sendPendingRequest(codeHash);
    // An empty answer is stored too, so a failed request clears the response of an earlier code.
    if (self)
        m_pendingResponse = answer;
}

QCoro::Task<bool> AddTandrelQrCodeController::generateQRCode()
{
    QPointer<AddTandrelQrCodeController> self(this);
    // Each call replaces the code and its QR text, so the screen shows the new code on the next
    // changed.
    m_code = Utils::generateSecureRandomString();
    m_qrText = Utils::generateQrCodeURL(*m_code);

    // When a request returns faster than kAttemptSpacingMs, the loop waits for the rest of that
    // time, so attempts start at least that far apart. The wait also follows a successful attempt,
    // before the loop breaks.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const qint64 started = TimerSource::current().nowMs();
        co_await _sendPending();
        if (!self)
            co_return false;
        const qint64 took = TimerSource::current().nowMs() - started;
        if (took < kAttemptSpacingMs) {
            co_await TimerSource::delay(int(kAttemptSpacingMs - took));
            if (!self)
                co_return false;
        }
        if (m_pendingResponse)
            break;
    }

    // m_pendingResponse holds the last attempt's answer, so failure here means every attempt came
    // back empty.
    m_isLoading = false;
    if (!m_pendingResponse) {
        m_hasFailed = true;
        emit changed();
        co_return false;
    }
    emit changed();
    co_return true;
}

QCoro::Task<> AddTandrelQrCodeController::_startTimer()
{
    QPointer<AddTandrelQrCodeController> self(this);
    const bool registered = co_await generateQRCode();
    if (!self)
        co_return;
    if (!registered) {
        cancelTimer();
        co_return;
    }
    // Regeneration inside tick calls generateQRCode directly, so this starts a tick chain only
    // when none is running. cancelTimer first moves to a new generation, so a stale tick cannot
    // run beside the new chain.
    if (!m_timerRunning) {
        cancelTimer();
        m_timerRunning = true;
        scheduleTick();
    }
}

void AddTandrelQrCodeController::scheduleTick()
{
    // Each tick schedules the next one before running, so ticks keep a kTickMs spacing even while
    // tick is still awaiting. The captured generation ties each tick to the chain that scheduled
    // it.
    const quint64 generation = m_timerGeneration;
    TimerSource::current().singleShot(kTickMs, this, [this, generation] {
        if (!m_timerRunning || generation != m_timerGeneration)
            return;
        scheduleTick();
        tick();
    });
}

QCoro::Task<> AddTandrelQrCodeController::tick()
{
    // While a new code is being registered, ticks do nothing, so the countdown pauses and no check
    // is sent for the old response.
    if (m_regenerating)
        co_return;
    if (m_countdown != 0) {
        // A check goes out on each tick where the countdown is one more than a multiple of 4.
        // Example: counting down from 9 checks at 9, 5 and 1. Checks are not awaited, so they can
        // overlap.
        if (m_countdown % 4 == 1)
            _checkPendingResponse();
        --m_countdown;
    } else {
        QPointer<AddTandrelQrCodeController> self(this);
        m_regenerating = true;
        const bool registered = co_await generateQRCode();
        if (!self)
            co_return;
        m_regenerating = false;
        // When registration fails, generateQRCode has already set the failed state, so only the
        // timer is stopped here.
        if (!registered) {
            cancelTimer();
            co_return;
        }
        m_countdown = kCountdownStart;
    }
    emit changed();
}

QCoro::Task<> AddTandrelQrCodeController::_tryAgain()
{
    // Shows the loading state again before registering a new code.
    m_isLoading = true;
    m_hasFailed = false;
    emit changed();
    co_await _startTimer();
}

QCoro::Task<> AddTandrelQrCodeController::_checkPendingResponse()
{
    // No check is sent without a registered code, and none once a join has started completing.
    if (!m_pendingResponse || m_completing)
        co_return;
    QPointer<AddTandrelQrCodeController> self(this);
    // A local copy, since a regeneration can replace m_pendingResponse while the call is awaited.
    const PendingResponse pending = *m_pendingResponse;

    std::optional<PendingResponse> answer;
    try {
        answer = co_await ApiCaller::shared().callCheckPending(pending);
    } catch (const std::exception& e) {
        Utils::log(e);
        co_return;
    }
    // Several checks may be in flight; the first one that completes the pairing acts alone.
    if (!self || m_completing)
        co_return;
    // An answer without a configuration or network ID means the code is not accepted yet, and a
    // later check asks again.
    if (!answer || !answer->wgConfig || !answer->tandrelID)
        co_return;

    QString deviceID;
    try {
        // A certificate, when present, supplies the device ID; otherwise the answer's own deviceID
        // field does, defaulting to empty.
        deviceID = answer->cert ? Utils::getDeviceIDFromCert(*answer->cert) : answer->deviceID.value_or(QString());
    } catch (const std::exception& e) {
        Utils::log(e);
        co_return;
    }
    const std::optional<QString> prefix = Utils::networkPrefixOfAddress(answer->wgConfig->interface.address);
    if (deviceID.isEmpty() || !prefix) {
        Utils::log(QStringLiteral("The processed pairing names no device or no network prefix"));
        co_return;
    }

    // From here on, the flag stops other in-flight checks, and the timer stops so that no new code
    // is registered.
    m_completing = true;
    cancelTimer();
    const QString tandrelID = *answer->tandrelID;

    WgConfigModel config = *answer->wgConfig;
    // The private key comes from the secure store and replaces whatever key the answer's
    // configuration held.
    config.interface.privateKey = Utils::getFromSecureStore(StoreKeys::wgPvtKey);

    TandrelSetupResponse setup;
    setup.deviceID = deviceID;
    setup.error = QString();
    setup.tandrelID = tandrelID;
    setup.ipv4 = QString();
    setup.ipv6 = QString();
    setup.msg = QString();
    setup.ownerID = QString();
    setup.prefixIpv6 = *prefix;
    setup.wgConfig = config;
    // The network's name where the server gives it, so that it is not known by its ID alone.
    setup.name = answer->name.value_or(QString());
    setup.cert = answer->cert;

    if (setup.cert)
        Utils::saveCertForTandrelID(*setup.cert, tandrelID);
    Utils::saveTandrelForTandrelID(Tandrel{tandrelID, deviceID, setup.name, setup}, tandrelID);

    // A tunnel left from an earlier membership of this network would carry the old keys.
    co_await Utils::stopTunnel(tandrelID);

    // The joined network becomes current unless the current network already has a WireGuard
    // configuration.
    const bool becomesCurrent = !keepsCurrentNetwork();
    if (becomesCurrent) {
        Utils::saveCurrentTandrelWithTandrelSetupResponse(setup);
        // A failed tunnel start is only logged; the join still goes on.
        try {
            co_await Utils::startTunnelWithConfig(config);
        } catch (const std::exception& e) {
            Utils::log(e);
        }
    }

    AppNotifier::shared().notifyTandrelWasJoined();
    co_await Utils::updateAllDevicesToken();

    // While another network stays current, its server stays the one the API talks to.
    if (becomesCurrent)
        AppState::serverAddress = *prefix + QStringLiteral("::1");
    _startNotificationService();

    // The network is kept even when the screen was left meanwhile; only its opener is gone.
    if (!self)
        co_return;
    m_joined = true;
    emit changed();
    if (m_onJoined)
        m_onJoined();
}

void AddTandrelQrCodeController::_startNotificationService()
{
    const auto& current = AppState::userCurrentTandrel();
    // Needs a current network with a non-empty device ID. When the joined network did not become
    // current, the endpoint that restarts is the one for the network that stayed current.
    if (!current || !current->deviceID || current->deviceID->isEmpty())
        return;
    Utils::log(QStringLiteral("Subscribing to channel: events:%1").arg(*current->deviceID));
    // The restart task is not awaited, so the join continues while the endpoint stops and starts.
    restartEndpoint();
}
