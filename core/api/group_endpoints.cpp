// ApiCaller: the group endpoints of the in-network server.

#include "core/api/api_caller.h"
#include "core/api/api_detail.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

using namespace ApiDetail;
using JsonUtil::str;
using JsonUtil::text;

namespace {

// Both IDs are required for every group request below.
struct Caller {
    QString deviceID;
    QString tandrelID;
};

// Without both current IDs, each endpoint below returns early without contacting the server.
std::optional<Caller> caller()
{
    auto deviceID = AppState::currentDeviceID();
    auto tandrelID = AppState::currentTandrelID();
    if (!deviceID || !tandrelID)
        return std::nullopt;
    return Caller{*deviceID, *tandrelID};
}

// Every request built from this carries the device ID under "deviceRSA" and the tandrel ID under
// "tandrelID". Callers add the fields specific to their endpoint.
OJson base(const Caller& c)
{
    OJson j;
    j["deviceRSA"] = str(c.deviceID);
    j["tandrelID"] = str(c.tandrelID);
    return j;
}

} // namespace

// Shared tail of the endpoints that only need a yes or no. A missing response gives false without
// logging. A non-200 status logs the status under logPrefix and gives false. An exception logs its
// text and gives false. true comes only when the opened answer passes isSuccess.
QCoro::Task<bool> ApiCaller::sendForSuccess(QString url, OJson request, QString logPrefix)
{
    try {
        const auto response = co_await send(url, request);
        if (!response)
            co_return false;
        if (response->statusCode != 200) {
            Utils::log(QString("%1: %2").arg(logPrefix).arg(response->statusCode));
            co_return false;
        }
        co_return isSuccess(co_await openAnswer(*response));
    } catch (const std::exception& e) {
        Utils::log(logPrefix + ": " + errorText(e));
    }
    co_return false;
}

// Calls getTandrelGroupsUnlessSeen with an empty seen value and returns only the record of its
// answer.
QCoro::Task<std::optional<TandrelGroupsResponse>> ApiCaller::getTandrelGroups()
{
    auto answer = co_await getTandrelGroupsUnlessSeen(QByteArray());
    if (!answer)
        co_return std::nullopt;
    co_return std::move(answer->record);
}

// Also needs this user's group ID, which is sent as "userGroupRSA". The raw body and the seen
// value go to openAnswerUnlessSeen together with TandrelGroupsResponse::fromJson, which decides
// what is parsed and returned.
QCoro::Task<std::optional<FreshAnswer<TandrelGroupsResponse>>> ApiCaller::getTandrelGroupsUnlessSeen(QByteArray seen)
{
    const auto c = caller();
    const auto userGroupID = myUserGroupID();
    if (!c || !userGroupID)
        co_return std::nullopt;
    try {
        OJson request = base(*c);
        request["userGroupRSA"] = str(*userGroupID);
        auto response = co_await send(networkUrl("group/list"), request);
        if (!response || response->statusCode != 200)
            co_return std::nullopt;
        co_return co_await ApiDetail::openAnswerUnlessSeen(std::move(response->body), std::move(seen),
                                                           &TandrelGroupsResponse::fromJson);
    } catch (const std::exception& e) {
        Utils::log("Error getTandrelGroups: " + errorText(e));
    }
    co_return std::nullopt;
}

// The group/get answer is parsed as a whole groups response, and only its first group is kept. An
// empty group list gives nullopt.
QCoro::Task<std::optional<GroupModel>> ApiCaller::getTandrelGroupByID(QString groupID)
{
    const auto c = caller();
    if (!c)
        co_return std::nullopt;
    try {
        OJson request = base(*c);
        request["groupID"] = str(groupID);
        const auto response = co_await send(networkUrl("group/get"), request);
        if (!response || response->statusCode != 200)
            co_return std::nullopt;
        const auto groups = TandrelGroupsResponse::fromJson(co_await openAnswer(*response));
        if (groups.groups.isEmpty())
            co_return std::nullopt;
        co_return groups.groups.first();
    } catch (const std::exception& e) {
        Utils::log("Error createTandrelGroup: " + errorText(e));
    }
    co_return std::nullopt;
}

// Only the values of membersMap are collected, and its keys are dropped; the list is then encoded
// again by membersMapJson. The catch here covers building the request, while sendForSuccess
// handles failures of the request itself.
QCoro::Task<bool> ApiCaller::broadcastTandrelGroup(GroupModel group, std::optional<QString> userGroupCreatorDeviceID)
{
    const auto c = caller();
    if (!c)
        co_return false;
    try {
        QList<UserGroupModel> members;
        for (const auto& [id, entry] : group.membersMap)
            members.append(entry);
        OJson request = base(*c);
        request["groupID"] = text(group.groupID);
        request["userGroupCreatorDeviceID"] = text(userGroupCreatorDeviceID);
        request["groupCurvePublicKey"] = text(group.groupCurvePublicKey);
        request["adminCurvePublicKey"] = text(group.adminCurvePublicKey);
        request["membersMap"] = membersMapJson(members);
        request["groupContent"] = text(group.groupContent);
        co_return co_await sendForSuccess(networkUrl("group/add"), request, "Error createTandrelGroup");
    } catch (const std::exception& e) {
        Utils::log("Error createTandrelGroup: " + errorText(e));
    }
    co_return false;
}

// An empty member list is refused before any request is built.
QCoro::Task<bool> ApiCaller::addGroupMembers(QString groupID, QList<UserGroupModel> members, QString userGroupID)
{
    const auto c = caller();
    if (!c || members.isEmpty())
        co_return false;
    try {
        OJson request = base(*c);
        request["groupID"] = str(groupID);
        request["userGroupRSA"] = str(userGroupID);
        request["membersMap"] = membersMapJson(members);
        co_return co_await sendForSuccess(networkUrl("group/member/add"), request, "Error removeGroupMember");
    } catch (const std::exception& e) {
        Utils::log("Error removeGroupMember: " + errorText(e));
    }
    co_return false;
}

// userGroupID is the acting user group and goes out as "userGroupRSA". userGroupIDToRemove goes
// out as "userGroupID".
QCoro::Task<bool> ApiCaller::removeGroupMember(QString groupID, QString userGroupID, QString userGroupIDToRemove)
{
    const auto c = caller();
    if (!c)
        co_return false;
    try {
        OJson request = base(*c);
        request["userGroupRSA"] = str(userGroupID);
        request["groupID"] = str(groupID);
        request["userGroupID"] = str(userGroupIDToRemove);
        co_return co_await sendForSuccess(networkUrl("group/member/remove"), request, "Error removeGroupMember");
    } catch (const std::exception& e) {
        Utils::log("Error removeGroupMember: " + errorText(e));
    }
    co_return false;
}

// Sends the new content string for the group, on behalf of the given user group.
QCoro::Task<bool> ApiCaller::updateTandrelContent(QString groupContent, QString groupID, QString userGroupID)
{
    const auto c = caller();
    if (!c)
        co_return false;
    try {
        OJson request = base(*c);
        request["groupID"] = str(groupID);
        request["userGroupRSA"] = str(userGroupID);
        request["groupContent"] = str(groupContent);
        co_return co_await sendForSuccess(networkUrl("group/content/update"), request, "Error updateTandrelContent");
    } catch (const std::exception& e) {
        Utils::log("Error updateTandrelContent: " + errorText(e));
    }
    co_return false;
}

// Builds its fields by hand instead of calling base, and adds this user's group ID. It fails early
// when that ID is not known.
QCoro::Task<bool> ApiCaller::removeGroupFromTandrel(QString groupID)
{
    const auto c = caller();
    const auto userGroupID = myUserGroupID();
    if (!c || !userGroupID)
        co_return false;
    try {
        OJson request;
        request["deviceRSA"] = str(c->deviceID);
        request["userGroupRSA"] = str(*userGroupID);
        request["tandrelID"] = str(c->tandrelID);
        request["groupID"] = str(groupID);
        co_return co_await sendForSuccess(networkUrl("group/remove"), request, "Error removeGroupMember");
    } catch (const std::exception& e) {
        Utils::log("Error removeGroupMember: " + errorText(e));
    }
    co_return false;
}
