#include "core/transfers/file_transfer_utils.h"

#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/store_keys.h"

namespace FileTransferUtils {

std::shared_ptr<DirectFileTransferEventModel> addFileTransferToAppState(const DirectFileTransferEventModel& model)
{
    try {
        auto& map = AppState::filesTransferMap;
        if (!map.contains(model.tandrelID))
            map.insert(model.tandrelID, {});
        auto& list = *map.get(model.tandrelID);
        for (const auto& stored : list)
            if (stored->transferID == model.transferID)
                return stored;
        auto record = std::make_shared<DirectFileTransferEventModel>(model);
        list.append(record);
        saveFilesTransferMap();
        return record;
    } catch (const std::exception& e) {
        Utils::log(e);
        return nullptr;
    }
}

void saveFilesTransferMap()
{
    try {
        OJson j = OJson::object();
        for (const auto& [tandrelID, list] : AppState::filesTransferMap) {
            OJson requests = OJson::array();
            for (const auto& request : list)
                requests.push_back(request->toJson());
            j[JsonUtil::str(tandrelID)] = std::move(requests);
        }
        Utils::saveJsonRecord(StoreKeys::filesTransferMapKey, j);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    updateBadgeCount();
}

void updateBadgeCount()
{
    try {
        int count = 0;
        const auto& current = AppState::userCurrentTandrel();
        if (current && current->tandrelID) {
            if (const auto* list = AppState::filesTransferMap.get(*current->tandrelID)) {
                for (const auto& request : *list)
                    if (request->status == TransferRequestStatus::pending
                        || request->status == TransferRequestStatus::canceled)
                        ++count;
            }
        }
        if (count != AppState::filesTransferCount) {
            AppState::filesTransferCount = count;
            AppNotifier::shared().notifyFilesTransferCountChanged();
        }
    } catch (const std::exception& e) {
        Utils::log(e);
    }
}

} // namespace FileTransferUtils
