#include "core/groups/group_list.h"

#include "core/api/api_caller.h"
#include "core/crypto/aes_text.h"
#include "core/groups/group_keys.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <QSet>

#include <functional>

namespace GroupUtils {

namespace {

std::optional<QString> myGroupID(const std::optional<UserGroupModel>& own)
{
    if (!own || !own->groupID || own->groupID->isEmpty())
        return std::nullopt;
    return own->groupID;
}

OrderedMap<QString, QList<GroupModel>> readGroupsByTandrel(const OJson& j)
{
    JsonUtil::requireObject(j, "group lists");
    OrderedMap<QString, QList<GroupModel>> map;
    for (const auto& [tandrelID, list] : j.items()) {
        if (!list.is_array())
            throw TandrelError("A group list is not a list");
        QList<GroupModel> groups;
        for (const auto& record : list)
            groups.append(GroupModel::fromJson(record));
        map.insert(JsonUtil::qstr(tandrelID), std::move(groups));
    }
    return map;
}

// Opens one stored record as far as this device holds the keys; none when its content does
// not open with its password (the record is then left out).
std::optional<GroupModel> openRecord(GroupModel record, const QString& myID, const UserGroupModel& own,
                                     bool& changed)
{
    const auto content = record.groupContent;
    const auto privateKey = record.groupCurvePrivateKey;

    if (!record.groupAesPassword) {
        const UserGroupModel* mine = record.membersMap.get(myID);
        if (mine && mine->groupAesPassword && own.groupCurvePrivateKey && record.groupCurvePublicKey) {
            if (auto password = unwrapGroupKey(*own.groupCurvePrivateKey, *record.groupCurvePublicKey,
                                               *mine->groupAesPassword)) {
                record.groupAesPassword = password;
                changed = true;
            }
        }
    }
    if (!record.groupAesPassword || !content)
        return record;

    auto opened = openGroupContent(*content, *record.groupAesPassword);
    if (!opened)
        return std::nullopt;
    opened->groupAesPassword = record.groupAesPassword;
    if (privateKey)
        opened->groupCurvePrivateKey = privateKey;
    if (!opened->groupCurvePrivateKey) {
        // The entry under my ID carries the private key under the group's password: the one the
        // server lists, else the one inside the content (a renamed group's content holds no
        // private key of its own, and the server keeps only the wrapped password per member).
        for (const UserGroupMap* map : {&record.membersMap, &opened->membersMap}) {
            const UserGroupModel* mine = map->get(myID);
            if (!mine || !mine->groupCurvePrivateKey)
                continue;
            if (auto key = Utils::decryptText(*mine->groupCurvePrivateKey, *record.groupAesPassword)) {
                opened->groupCurvePrivateKey = key;
                break;
            }
        }
    }
    if (opened->groupAesPassword && opened->groupCurvePrivateKey)
        opened->groupContent.reset();
    changed = true;
    return opened;
}

// What the last read of the stored list gave, for as long as the store holds that very text:
// a large network's list takes a while to parse and open, and screens ask for it often.
struct ReadMemo {
    QString stored;
    QString tandrelID;
    QString myID;
    std::optional<QString> ownPrivateKey;
    OrderedMap<QString, QList<GroupModel>> byTandrel;
    std::optional<QList<GroupModel>> opened; // none when the network has no list
};

std::optional<ReadMemo>& readMemo()
{
    static std::optional<ReadMemo> memo;
    return memo;
}

} // namespace

QList<GroupModel> getAllGroups()
{
    const auto tandrelID = AppState::currentTandrelID();
    const bool hasDevice = AppState::currentDeviceID().has_value();
    const auto own = hasDevice ? getMyLocalUserGroupModel() : std::nullopt;
    const auto myID = myGroupID(own);
    if (!tandrelID || !hasDevice || !myID) {
        AppState::allGroups.clear();
        return {};
    }
    try {
        const std::optional<QString> text = Utils::getFromSecureStore(StoreKeys::allChatsKey2);
        auto& memo = readMemo();
        if (text && memo && (text->isSharedWith(memo->stored) || *text == memo->stored) && memo->tandrelID == *tandrelID
            && memo->myID == *myID && memo->ownPrivateKey == own->groupCurvePrivateKey) {
            AppState::groupsByTandrelMap = memo->byTandrel;
            if (!memo->opened) {
                AppState::allGroups.clear();
                return {};
            }
            AppState::allGroups = *memo->opened;
            return *memo->opened;
        }
        memo.reset();
        const auto stored = text ? Utils::parseJsonRecord(*text) : std::nullopt;
        if (!stored)
            return {};
        AppState::groupsByTandrelMap = readGroupsByTandrel(*stored);
        const QList<GroupModel>* raw = AppState::groupsByTandrelMap.get(*tandrelID);
        if (!raw) {
            AppState::allGroups.clear();
            if (text)
                memo = ReadMemo{*text, *tandrelID, *myID, own->groupCurvePrivateKey, AppState::groupsByTandrelMap, {}};
            return {};
        }
        QList<GroupModel> kept;
        bool changed = false;
        for (const GroupModel& record : *raw) {
            if (auto opened = openRecord(record, *myID, *own, changed))
                kept.append(std::move(*opened));
        }
        AppState::allGroups = kept;
        if (changed)
            saveAllGroups(); // the text read is no longer the stored one: nothing to remember
        else if (text)
            memo = ReadMemo{*text, *tandrelID, *myID, own->groupCurvePrivateKey, AppState::groupsByTandrelMap, kept};
        return kept;
    } catch (const std::exception& e) {
        Utils::debugLog("getAllChatGroups - Failed to read : '" + errorText(e) + "'.");
        return {};
    }
}

bool saveAllGroups()
{
    const auto tandrelID = AppState::currentTandrelID();
    if (!tandrelID)
        return false;
    try {
        AppState::groupsByTandrelMap.insert(*tandrelID, AppState::allGroups);
        OJson j = OJson::object();
        for (const auto& [id, groups] : AppState::groupsByTandrelMap) {
            OJson list = OJson::array();
            for (const GroupModel& group : groups)
                list.push_back(group.toGroupRecordJson());
            j[JsonUtil::str(id)] = std::move(list);
        }
        Utils::saveJsonRecord(StoreKeys::allChatsKey2, j);
        return true;
    } catch (const std::exception& e) {
        Utils::debugLog("saveAllChatGroups - Failed to save: '" + errorText(e) + "'.");
        return false;
    }
}

namespace {

// addToAllGroups' rule in memory only: whether the list changed. `myID` is asked only for a
// group not kept yet.
bool keepReceived(const GroupModel& group, const std::function<std::optional<QString>()>& myID)
{
    for (GroupModel& kept : AppState::allGroups) {
        if (kept.groupID != group.groupID)
            continue;
        const qsizetype keptLength = kept.groupContent ? kept.groupContent->size() : 0;
        if (!group.groupContent || group.groupContent->size() == keptLength)
            return false;
        kept = group;
        return true;
    }
    const auto me = myID();
    if (!me || !group.membersMap.contains(*me))
        return false;
    AppState::allGroups.append(group);
    return true;
}

} // namespace

bool addToAllGroups(const GroupModel& group)
{
    try {
        if (!keepReceived(group, [] { return myGroupID(getMyLocalUserGroupModel()); }))
            return false;
        saveAllGroups();
        return true;
    } catch (const std::exception& e) {
        Utils::debugLog("addToAllGroups - Failed to save: '" + errorText(e) + "'.");
        return false;
    }
}

bool mergeReceivedGroups(const QList<GroupModel>& received)
{
    try {
        QSet<QString> ids;
        for (const GroupModel& group : received)
            if (group.groupID)
                ids.insert(*group.groupID);
        auto& groups = AppState::allGroups;
        const qsizetype before = groups.size();
        groups.removeIf([&ids](const GroupModel& g) { return g.groupID && !ids.contains(*g.groupID); });
        bool changed = groups.size() != before;
        std::optional<std::optional<QString>> me; // looked up once, when first needed
        const auto myID = [&me] {
            if (!me)
                me = myGroupID(getMyLocalUserGroupModel());
            return *me;
        };
        bool all = true;
        for (const GroupModel& group : received) {
            const bool kept = keepReceived(group, myID);
            changed = changed || kept;
            all = kept && all;
        }
        if (changed)
            saveAllGroups(); // once for the whole answer
        return all;
    } catch (const std::exception& e) {
        Utils::debugLog("mergeReceivedGroups - Failed to save: '" + errorText(e) + "'.");
        return false;
    }
}

bool updateToAllGroups(const GroupModel& group)
{
    try {
        for (GroupModel& kept : AppState::allGroups) {
            if (kept.groupID == group.groupID) {
                kept = group;
                saveAllGroups();
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        Utils::debugLog("updateToAllGroups - Failed to save: '" + errorText(e) + "'.");
        return false;
    }
}

bool removeFromAllGroups(const QString& groupID)
{
    try {
        auto& groups = AppState::allGroups;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (groups[i].groupID == groupID) {
                groups.removeAt(i);
                saveAllGroups();
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        Utils::debugLog("removeFromAllGroups - Failed to remove: '" + errorText(e) + "'.");
        return false;
    }
}

QList<GroupModel> getAllUserGroupsOnly()
{
    // Empty without an own user group, as getAllGroups is.
    QList<GroupModel> userGroups;
    for (const GroupModel& group : getAllGroups())
        if (group.userGroupCreatorDeviceID)
            userGroups.append(group);
    return userGroups;
}

QCoro::Task<std::optional<GroupModel>> getGroupModelByID(QString groupID)
{
    if (AppState::allGroups.isEmpty())
        getAllGroups();
    for (const GroupModel& group : AppState::allGroups)
        if (group.groupID == groupID)
            co_return std::optional<GroupModel>(group);
    co_return co_await ApiCaller::shared().getTandrelGroupByID(groupID);
}

QString getTandrelRoleText()
{
    const auto& current = AppState::userCurrentTandrel();
    QString name = current ? current->displayName() : QStringLiteral("Tandrel");
    if (name.size() > 14)
        name = name.left(14) + QStringLiteral("...");
    switch (AppState::userRole) {
    case TandrelRole::owner:
        return name + QStringLiteral(" | Owner");
    case TandrelRole::groupManager:
        return name + QStringLiteral(" | Group Manager");
    default:
        return name + QStringLiteral(" | Member");
    }
}

} // namespace GroupUtils
