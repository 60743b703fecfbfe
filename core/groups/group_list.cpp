#include "core/groups/group_list.h"

#include "core/api/api_caller.h"
#include "core/common/work_pool.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/groups/group_keys.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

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

// What getAllGroups works out from a stored text, touching no shared state (it also runs on
// a worker thread).
struct ReadResult {
    bool recorded = false; // the text holds group lists at all
    OrderedMap<QString, QList<GroupModel>> byTandrel;
    std::optional<QList<GroupModel>> opened; // the network's list, opened; none when it has none
    bool changed = false;                    // opening changed a record: to be written back
};

ReadResult readStored(const std::optional<QString>& text, const QString& tandrelID, const QString& myID,
                      const UserGroupModel& own)
{
    ReadResult r;
    const auto stored = text ? Utils::parseJsonRecord(*text) : std::nullopt;
    if (!stored)
        return r;
    r.recorded = true;
    r.byTandrel = readGroupsByTandrel(*stored);
    const QList<GroupModel>* raw = r.byTandrel.get(tandrelID);
    if (!raw)
        return r;
    QList<GroupModel> kept;
    for (const GroupModel& record : *raw) {
        if (auto opened = openRecord(record, myID, own, r.changed))
            kept.append(std::move(*opened));
    }
    r.opened = std::move(kept);
    // The raw records are never written back (the opened list takes their place before any
    // write): only the opened ones are held, once.
    r.byTandrel.insert(tandrelID, *r.opened);
    return r;
}

// The stored form of every network's list.
QString storedText(const OrderedMap<QString, QList<GroupModel>>& byTandrel)
{
    // Made as UTF-8 and each form dropped once the next is made: a large network's list
    // runs to megabytes in every form.
    std::string json;
    {
        OJson j = OJson::object();
        for (const auto& [id, groups] : byTandrel) {
            OJson list = OJson::array();
            for (const GroupModel& group : groups)
                list.push_back(group.toGroupRecordJson());
            j[JsonUtil::str(id)] = std::move(list);
        }
        json = JsonUtil::dumpUtf8(j);
    }
    return Utils::base64Encode(QByteArrayView(json.data(), qsizetype(json.size())));
}

// What the last read of the stored list gave, for as long as the store holds that very text:
// a large network's list takes a while to parse and open, and screens ask for it often.
struct ReadMemo {
    QByteArray stored; // as the store holds it, shared with it
    QString tandrelID;
    QString myID;
    std::optional<QString> ownPrivateKey;
    OrderedMap<QString, QList<GroupModel>> byTandrel;
    std::optional<QList<GroupModel>> opened;
};

std::optional<ReadMemo>& readMemo()
{
    static std::optional<ReadMemo> memo;
    return memo;
}

void remember(const QByteArray& text, const QString& tandrelID, const QString& myID, const UserGroupModel& own,
              const ReadResult& read)
{
    readMemo() = ReadMemo{text, tandrelID, myID, own.groupCurvePrivateKey, read.byTandrel, read.opened};
}

// Whether two reads of the stored list gave the same text. The store shares the value it
// holds, so an unchanged list is told without comparing megabytes.
bool sameStoredText(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b)
{
    return a.has_value() == b.has_value() && (!a || a->isSharedWith(*b) || *a == *b);
}

// Whether the store still holds `before`.
bool storeStillHolds(const std::optional<QByteArray>& before)
{
    return sameStoredText(Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2), before);
}

struct AnswerMemo {
    QByteArray hash;
    QString tandrelID;
    QString myID;
    std::optional<QString> ownPrivateKey;
    QList<GroupModel> groups; // shares the list it left, to tell whether anything changed it since
    std::optional<QByteArray> stored;
    bool all = true;
};

std::optional<AnswerMemo>& answerMemo()
{
    static std::optional<AnswerMemo> memo;
    return memo;
}

// Whether the last merge left the list and the store holding what it worked out (not a save
// that failed): only then may its answer be skipped next time.
bool& lastMergeSettled()
{
    static bool settled = false;
    return settled;
}

const AnswerMemo* currentAnswerMemo()
{
    auto& memo = answerMemo();
    if (!memo)
        return nullptr;
    const auto own = AppState::currentDeviceID() ? getMyLocalUserGroupModel() : std::nullopt;
    if (AppState::currentTandrelID() != memo->tandrelID || !own || myGroupID(own) != memo->myID
        || own->groupCurvePrivateKey != memo->ownPrivateKey || !AppState::allGroups.isSharedWith(memo->groups)
        || !storeStillHolds(memo->stored)) {
        memo.reset(); // and the list it held
        return nullptr;
    }
    return &*memo;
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
        // Compared as the store holds it: the text form is made only to be read.
        const std::optional<QByteArray> bytes = Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2);
        auto& memo = readMemo();
        if (bytes && memo && sameStoredText(bytes, memo->stored) && memo->tandrelID == *tandrelID
            && memo->myID == *myID && memo->ownPrivateKey == own->groupCurvePrivateKey) {
            AppState::groupsByTandrelMap = memo->byTandrel;
            AppState::allGroups = memo->opened.value_or(QList<GroupModel>());
            return AppState::allGroups;
        }
        memo.reset();
        const ReadResult read = readStored(bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt,
                                           *tandrelID, *myID, *own);
        if (!read.recorded)
            return {};
        AppState::groupsByTandrelMap = read.byTandrel;
        AppState::allGroups = read.opened.value_or(QList<GroupModel>());
        if (!read.changed) {
            remember(*bytes, *tandrelID, *myID, *own, read);
        } else if (saveAllGroups()) {
            // What was just written reads back as this very read (its lists hold the opened
            // records already): remembered, so that the next read neither parses nor opens the
            // whole list again.
            if (const auto stored = Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2))
                remember(*stored, *tandrelID, *myID, *own, read);
        }
        return AppState::allGroups;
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
        Utils::saveToSecureStore(StoreKeys::allChatsKey2, storedText(AppState::groupsByTandrelMap));
        return true;
    } catch (const std::exception& e) {
        Utils::debugLog("saveAllChatGroups - Failed to save: '" + errorText(e) + "'.");
        return false;
    }
}

namespace {

// addToAllGroups' rule on `groups`: whether the list changed. `myID` is asked only for a
// group not kept yet.
bool keepReceived(QList<GroupModel>& groups, const GroupModel& group,
                  const std::function<std::optional<QString>()>& myID)
{
    for (GroupModel& kept : groups) {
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
    groups.append(group);
    return true;
}

struct Merged {
    bool all = true;      // every received group was taken
    bool changed = false; // the list changed
};

// mergeReceivedGroups' rule on `groups`, in memory only.
Merged mergeInto(QList<GroupModel>& groups, const QList<GroupModel>& received,
                 const std::function<std::optional<QString>()>& myID)
{
    QSet<QString> ids;
    for (const GroupModel& group : received)
        if (group.groupID)
            ids.insert(*group.groupID);
    const qsizetype before = groups.size();
    groups.removeIf([&ids](const GroupModel& g) { return g.groupID && !ids.contains(*g.groupID); });
    Merged m;
    m.changed = groups.size() != before;
    for (const GroupModel& group : received) {
        const bool kept = keepReceived(groups, group, myID);
        m.changed = m.changed || kept;
        m.all = kept && m.all;
    }
    return m;
}

} // namespace

bool addToAllGroups(const GroupModel& group)
{
    try {
        if (!keepReceived(AppState::allGroups, group, [] { return myGroupID(getMyLocalUserGroupModel()); }))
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
        std::optional<std::optional<QString>> me; // looked up once, when first needed
        const auto myID = [&me] {
            if (!me)
                me = myGroupID(getMyLocalUserGroupModel());
            return *me;
        };
        const Merged m = mergeInto(AppState::allGroups, received, myID);
        if (m.changed)
            saveAllGroups(); // once for the whole answer
        return m.all;
    } catch (const std::exception& e) {
        Utils::debugLog("mergeReceivedGroups - Failed to save: '" + errorText(e) + "'.");
        return false;
    }
}

void rememberMergedAnswer(const QByteArray& answerHash, bool all)
{
    auto& memo = answerMemo();
    memo.reset();
    const auto tandrelID = AppState::currentTandrelID();
    const auto own = AppState::currentDeviceID() ? getMyLocalUserGroupModel() : std::nullopt;
    const auto myID = myGroupID(own);
    if (!std::exchange(lastMergeSettled(), false) || answerHash.isEmpty() || !tandrelID || !myID)
        return;
    memo = AnswerMemo{answerHash,
                      *tandrelID,
                      *myID,
                      own->groupCurvePrivateKey,
                      AppState::allGroups,
                      Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2),
                      all};
}

QByteArray mergedAnswerHash()
{
    const AnswerMemo* memo = currentAnswerMemo();
    return memo ? memo->hash : QByteArray();
}

std::optional<bool> mergedAnswer(const QByteArray& answerHash)
{
    const AnswerMemo* memo = currentAnswerMemo();
    if (!memo || answerHash.isEmpty() || memo->hash != answerHash)
        return std::nullopt;
    return memo->all;
}

QCoro::Task<bool> mergeReceivedGroupsAsync(QList<GroupModel> received)
{
    lastMergeSettled() = false;
    const auto tandrelID = AppState::currentTandrelID();
    const auto own = AppState::currentDeviceID() ? getMyLocalUserGroupModel() : std::nullopt;
    const auto myID = myGroupID(own);
    if (!tandrelID || !myID)
        co_return mergeReceivedGroups(received);
    // What the worker starts from; checked again once it is done.
    const QList<GroupModel> groups = AppState::allGroups;
    const OrderedMap<QString, QList<GroupModel>> byTandrel = AppState::groupsByTandrelMap;
    const std::optional<QByteArray> before = Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2);
    struct Outcome {
        Merged merged;
        std::optional<QString> text; // to store, when the list changed
        ReadResult read;
    };
    using Result = std::variant<Outcome, QString>;
    const Result result = co_await QtConcurrent::run(
        WorkPool::shared(), [list = groups, lists = byTandrel, received, tandrelID = *tandrelID, myID = *myID, own = *own]() mutable -> Result {
            try {
                Outcome out;
                out.merged = mergeInto(list, received, [&myID] { return std::optional<QString>(myID); });
                if (!out.merged.changed)
                    return out;
                // Written, then read back and opened as getAllGroups does, written again when
                // opening changed a record.
                lists.insert(tandrelID, list);
                out.text = storedText(lists);
                out.read = readStored(out.text, tandrelID, myID, own);
                if (out.read.changed) {
                    out.text = storedText(out.read.byTandrel); // which holds the opened list
                    out.read = readStored(out.text, tandrelID, myID, own);
                }
                return out;
            } catch (const std::exception& e) {
                return errorText(e);
            }
        });
    const auto* out = std::get_if<Outcome>(&result);
    const auto ownNow = getMyLocalUserGroupModel();
    const bool unchanged = AppState::currentTandrelID() == tandrelID && AppState::allGroups.isSharedWith(groups)
        && storeStillHolds(before) && ownNow && myGroupID(ownNow) == myID
        && ownNow->groupCurvePrivateKey == own->groupCurvePrivateKey;
    if (!out || !unchanged) {
        // The list moved on meanwhile (or the work failed): merged into it here, as it is now.
        if (!out)
            Utils::debugLog("mergeReceivedGroups - Failed: '" + std::get<QString>(result) + "'.");
        co_return mergeReceivedGroups(received);
    }
    if (!out->merged.changed) {
        lastMergeSettled() = true;
        co_return out->merged.all;
    }
    try {
        Utils::saveToSecureStore(StoreKeys::allChatsKey2, *out->text);
    } catch (const std::exception& e) {
        // The list stays as stored; the next read gives it.
        Utils::debugLog("saveAllChatGroups - Failed to save: '" + errorText(e) + "'.");
        co_return out->merged.all;
    }
    AppState::groupsByTandrelMap = out->read.byTandrel;
    AppState::allGroups = out->read.opened.value_or(QList<GroupModel>());
    lastMergeSettled() = true;
    if (!out->read.changed)
        if (const auto stored = Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2))
            remember(*stored, *tandrelID, *myID, *own, out->read);
    co_return out->merged.all;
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
    for (const GroupModel& group : std::as_const(AppState::allGroups))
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
