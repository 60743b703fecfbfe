#include "ui/screens/onboarding/onboarding_controller.h"

#include "core/common/first_frame.h"
#include "core/common/timer_source.h"
#include "core/crypto/device_keys.h"
#include "core/log/file_logger.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/events/event_delivery.h"
#include "core/events/tandrel_event_processor.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"

#include <QPointer>

OnboardingController::OnboardingController(bool wasRemoved, QObject* parent)
    : QObject(parent)
    , m_wasRemoved(wasRemoved)
{
}

void OnboardingController::_doneLoading()
{
    // The join option is what this start shows, not the shell.
    FirstFrame::release();
    m_isLoaded = true;
    emit changed();
}

QCoro::Task<> OnboardingController::_checkExistent()
{
    // Everything after an await touches the controller only while the screen still exists.
    QPointer<OnboardingController> self(this);

    if (m_wasRemoved && !m_removedMessageShown) {
        m_removedMessageShown = true;
        TimerSource::current().singleShot(kRemovedMessageDelayMs, this, [this] {
            m_wasRemoved = false;
            emit removedMessageRequested(removedMessage);
        });
    }

    co_await Utils::deleteAllFiles(Utils::getAppDataTmpFolder(appDataFolderPath));
    if (!self)
        co_return;

    // A store this version has not initialised (first start, or after a full reset) starts empty.
    const std::optional<bool> initialised = Utils::readFromUserDefaults();
    Utils::debugLog(QStringLiteral("isEncryptedApp: %1")
                        .arg(initialised ? (*initialised ? QStringLiteral("true") : QStringLiteral("false"))
                                         : QStringLiteral("null")));
    if (!initialised || !*initialised) {
        // The wipe removes the records of the networks it knows of; in a new process that
        // is only once the map is loaded.
        Utils::loadTandrelMap();
        Utils::cleanStorage();
        Utils::saveToUserDefaults(true);
    } else {
        Utils::loadTandrelMap();
    }
    Utils::debugLog(QStringLiteral("AppState.tandrelMap.length: %1").arg(AppState::userTandrelMap.size()));

    std::optional<Tandrel> network = Utils::getUserTandrelStoredData();
    Utils::debugLog(QStringLiteral("hasTandrelData?.tandrelID: %1")
                        .arg(network && network->tandrelID ? *network->tandrelID : QStringLiteral("null")));

    if (!network) {
        if (AppState::userTandrelMap.isEmpty()) {
            // No shell is coming: what start-up held back for its first frame need not wait
            // for the keys.
            FirstFrame::release();
            // A new installation: nothing left from before, and this device's own keys.
            Utils::cleanStorage();
            try {
                co_await Utils::generateAndSaveUserKeys();
            } catch (const std::exception& e) {
                Utils::log(e);
            }
            if (self)
                _doneLoading();
            co_return;
        }
        network = AppState::userTandrelMap.first().second;
    }

    const std::optional<QString> wgPvtKey = Utils::getFromSecureStore(StoreKeys::wgPvtKey);
    Utils::log(QStringLiteral("wgPubKey: %1").arg(Utils::getFromSecureStore(StoreKeys::wgPubKey).value_or("null")));

    // The device's WireGuard key lives in the store; the configuration keeps its own only
    // when the store has none.
    TandrelSetupResponse& setup = network->tandrelSetupResponse;
    if (setup.wgConfig && wgPvtKey)
        setup.wgConfig->interface.privateKey = wgPvtKey;
    AppState::setUserCurrentTandrel(network);
    if (!setup.wgConfig) {
        _doneLoading();
        co_return;
    }
    if (setup.prefixIpv6)
        AppState::serverAddress = *setup.prefixIpv6 + QStringLiteral("::1");

    // The shell needs nothing from the network to draw its first frame: it is asked for at
    // once, and the network's services come up after that frame. They are queued first, so
    // that the main page's first update finds the tunnel's start under way and waits for it.
    QCoro::Task<> connecting = connectNetwork(*setup.wgConfig);
    emit containerScreenRequested();
    // The screen, and this controller with it, may be gone from here on.
    co_await std::move(connecting);
}

QCoro::Task<> OnboardingController::connectNetwork(WgConfigModel config)
{
    co_await FirstFrame::shown();
    // Whether the tunnel came up is the main page's concern: it reconnects on its own.
    try {
        co_await Utils::startTunnelWithConfig(std::move(config));
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_await Utils::updateAllDevicesToken();
    TandrelNotificationListener::instance().startServer();
    TandrelEventProcessor::getEventList();
}
