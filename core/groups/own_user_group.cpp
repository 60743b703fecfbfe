#include "core/groups/own_user_group.h"

#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

namespace GroupUtils {

void removeMyLocalUserGroupModel()
{
    AppState::myLocalUserGroupModel.reset();
    const auto& current = AppState::userCurrentTandrel();
    if (current && current->tandrelID)
        Utils::deleteFromSecureStore(StoreKeys::myUserGroupModelKeyMap(*current->tandrelID));
}

} // namespace GroupUtils
