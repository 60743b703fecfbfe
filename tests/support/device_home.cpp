/*
 * Lets tests run several simulated devices in one process by swapping the process-wide state and
 * store between them. AppStateCopy holds a copy of each AppState field listed in it.
 * DeviceHome::enter flushes and drops whatever store is open, opens this device's own folder and
 * writes that copy back into AppState. leave does the reverse: it copies AppState out, flushes and
 * drops the store, and resets AppState so the next device starts empty. Calls must alternate
 * enter, leave, enter, which the assertions check, and the destructor leaves a device that is
 * still entered.
 */
#include "tests/support/device_home.h"

#include "core/crypto/device_keys.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>

// Every AppState field, kept while the device is not the entered one.
struct AppStateCopy {
    std::optional<Tandrel> userCurrentTandrel;
    TandrelRole userRole = TandrelRole::owner;
    OrderedMap<QString, Tandrel> userTandrelMap;
    std::optional<QString> serverAddress;
    std::optional<RsaKeyPair> deviceRsaKeyPair;
    std::optional<QString> userFullName;
    OrderedMap<QString, std::optional<QString>> userSavedDeviceNamesMap;
    OrderedMap<QString, QString> certsAESPasswordsMap;
    OrderedMap<QString, SignedTandrelObject> userCertsMap;
    std::optional<DeviceList> deviceList;
    QList<GroupModel> allGroups;
    OrderedMap<QString, QList<GroupModel>> groupsByTandrelMap;
    OrderedMap<QString, UserGroupModel> myUserGroupModelByTandrelMap;
    std::optional<UserGroupModel> myLocalUserGroupModel;
    // Defaults to 24 hours before construction, so a device restored before any capture gets a
    // timestamp a day old rather than the current time.
    QDateTime deviceMessagingTokenLastUpdate = QDateTime::currentDateTime().addSecs(-24 * 3600);
    OrderedMap<QString, QList<std::shared_ptr<DirectFileTransferEventModel>>> filesTransferMap;
    int filesTransferCount = 0;
    QHash<QString, qint64> unknownDevicesSeenMs;
    QList<qint64> recentKeyLookupsMs;

    // The current network is read through its getter, and restore writes it back through the
    // matching setter, not as a plain field.
    void capture()
    {
        userCurrentTandrel = AppState::userCurrentTandrel();
        userRole = AppState::userRole;
        userTandrelMap = AppState::userTandrelMap;
        serverAddress = AppState::serverAddress;
        deviceRsaKeyPair = AppState::deviceRsaKeyPair;
        userFullName = AppState::userFullName;
        userSavedDeviceNamesMap = AppState::userSavedDeviceNamesMap;
        certsAESPasswordsMap = AppState::certsAESPasswordsMap;
        userCertsMap = AppState::userCertsMap;
        deviceList = AppState::deviceList;
        allGroups = AppState::allGroups;
        groupsByTandrelMap = AppState::groupsByTandrelMap;
        myUserGroupModelByTandrelMap = AppState::myUserGroupModelByTandrelMap;
        myLocalUserGroupModel = AppState::myLocalUserGroupModel;
        deviceMessagingTokenLastUpdate = AppState::deviceMessagingTokenLastUpdate;
        filesTransferMap = AppState::filesTransferMap;
        filesTransferCount = AppState::filesTransferCount;
        unknownDevicesSeenMs = AppState::unknownDevicesSeenMs;
        recentKeyLookupsMs = AppState::recentKeyLookupsMs;
    }

    void restore() const
    {
        // Resetting first means any AppState field not listed here takes its reset value instead
        // of keeping the previous device's value.
        AppState::resetAllFields();
        AppState::setUserCurrentTandrel(userCurrentTandrel);
        AppState::userRole = userRole;
        AppState::userTandrelMap = userTandrelMap;
        AppState::serverAddress = serverAddress;
        AppState::deviceRsaKeyPair = deviceRsaKeyPair;
        AppState::userFullName = userFullName;
        AppState::userSavedDeviceNamesMap = userSavedDeviceNamesMap;
        AppState::certsAESPasswordsMap = certsAESPasswordsMap;
        AppState::userCertsMap = userCertsMap;
        AppState::deviceList = deviceList;
        AppState::allGroups = allGroups;
        AppState::groupsByTandrelMap = groupsByTandrelMap;
        AppState::myUserGroupModelByTandrelMap = myUserGroupModelByTandrelMap;
        AppState::myLocalUserGroupModel = myLocalUserGroupModel;
        AppState::deviceMessagingTokenLastUpdate = deviceMessagingTokenLastUpdate;
        AppState::filesTransferMap = filesTransferMap;
        AppState::filesTransferCount = filesTransferCount;
        AppState::unknownDevicesSeenMs = unknownDevicesSeenMs;
        AppState::recentKeyLookupsMs = recentKeyLookupsMs;
    }
};

// Creates the folder and any missing parents up front, so openStorage in enter() finds it. The
// copy starts at its defaults, so the first enter() gives an empty state.
DeviceHome::DeviceHome(QString folder) : m_folder(std::move(folder)), m_state(std::make_unique<AppStateCopy>())
{
    QDir().mkpath(m_folder);
}

DeviceHome::~DeviceHome()
{
    // Leaving here captures the state and closes the store, so a DeviceHome destroyed while
    // entered does not stay the process's current store.
    if (m_entered)
        leave();
}

void DeviceHome::enter()
{
    Q_ASSERT(!m_entered);
    // Whatever store is open, even one opened outside any DeviceHome, is flushed so its pending
    // writes reach its folder before it is dropped.
    if (auto* store = Utils::storage()) {
        QCoro::waitFor(store->flush());
        Utils::setStorage(nullptr);
    }
    // Blocks until this device's store is open, so AppState is restored with the device's own
    // storage already in place.
    QCoro::waitFor(Utils::openStorage(m_folder));
    m_state->restore();
    m_entered = true;
}

void DeviceHome::leave()
{
    Q_ASSERT(m_entered);
    // Captured before the store closes and before the reset below, which would otherwise erase
    // what is being kept.
    m_state->capture();
    if (auto* store = Utils::storage()) {
        QCoro::waitFor(store->flush());
        Utils::setStorage(nullptr);
    }
    // Clears AppState so nothing of this device is seen by code that runs before the next enter().
    AppState::resetAllFields();
    m_entered = false;
}

void DeviceHome::installKeys(const RsaKeyPair& pair)
{
    Q_ASSERT(m_entered);
    // The two getters' results are discarded. They are called for what they leave in the entered
    // device, as the header describes.
    storeDeviceRsaKeys(pair);
    Utils::getDeviceWireGuardKeyPair();
    Utils::getDeviceAESPassword();
}
