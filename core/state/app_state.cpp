/*
 * Keeps the current network together with the role and IDs derived from it, and returns the
 * process-wide fields to their starting values when the user is reset.
 */
#include "core/state/app_state.h"

#include "core/transfers/file_transfer_utils.h"

void AppState::setUserCurrentTandrel(std::optional<Tandrel> record)
{
    s_userCurrentTandrel = std::move(record);
    // With no network the role falls back to owner, the same value resetAllFields restores.
    userRole = s_userCurrentTandrel ? s_userCurrentTandrel->tandrelSetupResponse.role() : TandrelRole::owner;
    FileTransferUtils::updateBadgeCount();
}

void AppState::resetAllFields()
{
    deviceRsaKeyPair.reset();
    serverAddress.reset();
    deviceList.reset();
    // Cleared directly rather than through setUserCurrentTandrel, so the role is reset separately
    // below and the transfer badge is not recounted.
    s_userCurrentTandrel.reset();
    userTandrelMap = {};
    userCertsMap = {};
    certsAESPasswordsMap = {};
    allGroups = {};
    groupsByTandrelMap = {};
    userFullName.reset();
    // The same starting value the field gets at startup: a day in the past.
    deviceMessagingTokenLastUpdate = QDateTime::currentDateTime().addSecs(-24 * 3600);
    userRole = TandrelRole::owner;
    userSavedDeviceNamesMap = {};
    filesTransferMap = {};
    myLocalUserGroupModel.reset();
    filesTransferCount = 0;
    unknownDevicesSeenMs = {};
    recentKeyLookupsMs = {};
}

namespace {

std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    // An empty ID counts as none, so callers need test only for presence.
    return value && !value->isEmpty() ? value : std::nullopt;
}

} // namespace

std::optional<QString> AppState::currentDeviceID()
{
    return s_userCurrentTandrel ? nonEmpty(s_userCurrentTandrel->deviceID) : std::nullopt;
}

std::optional<QString> AppState::currentTandrelID()
{
    return s_userCurrentTandrel ? nonEmpty(s_userCurrentTandrel->tandrelID) : std::nullopt;
}
