/*
 * Converts group records between JSON and the model types, and implements UserGroupMap as a vector
 * of key–value pairs searched linearly. readShared fills the 13 shared fields for both
 * GroupModel::fromJson and UserGroupModel::fromJson, which then add the creator and, for a user
 * group, the permission; sharedRecordJson is the writing counterpart, extended by
 * toGroupRecordJson and UserGroupModel::toJson. Member and admin maps pass through readMap and
 * writeMap, which read entries with UserGroupModel::fromJson but write them with the shorter
 * toEntryJson form, so maps nested inside entries are never written. TandrelGroupsResponse unwraps
 * the server's list, in which each record sits inside a one-entry object.
 */
#include "core/groups/group_model.h"

#include <algorithm>

using namespace JsonUtil;

// --- UserGroupMap -------------------------------------------------------------------------

UserGroupMap::UserGroupMap() = default;
UserGroupMap::UserGroupMap(const UserGroupMap&) = default;
UserGroupMap::UserGroupMap(UserGroupMap&&) noexcept = default;
UserGroupMap& UserGroupMap::operator=(const UserGroupMap&) = default;
UserGroupMap& UserGroupMap::operator=(UserGroupMap&&) noexcept = default;
UserGroupMap::~UserGroupMap() = default;

// Goes through get, so it costs a linear scan like every lookup, comparing keys exactly with
// QString equality.
bool UserGroupMap::contains(const QString& key) const { return get(key) != nullptr; }
qsizetype UserGroupMap::size() const { return qsizetype(m_entries.size()); }
bool UserGroupMap::isEmpty() const { return m_entries.empty(); }
void UserGroupMap::clear() { m_entries.clear(); }

// Inserting a, then b, then a again gives the order a, b with the second value for a, so the
// vector never holds a duplicate key.
void UserGroupMap::insert(const QString& key, UserGroupModel value)
{
    if (UserGroupModel* existing = get(key))
        *existing = std::move(value);
    else
        m_entries.emplace_back(key, std::move(value));
}

// Because insert never creates duplicates, the first match is the only one. An unknown key returns
// false and leaves the map unchanged.
bool UserGroupMap::remove(const QString& key)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
}

// The returned pointer points into the vector, so inserting a new key (emplace_back may
// reallocate) or removing any entry invalidates it.
const UserGroupModel* UserGroupMap::get(const QString& key) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    return it == m_entries.end() ? nullptr : &it->second;
}

UserGroupModel* UserGroupMap::get(const QString& key)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    return it == m_entries.end() ? nullptr : &it->second;
}

// Keys come out in insertion order, the same order that iteration and writeMap use.
QStringList UserGroupMap::keys() const
{
    QStringList out;
    out.reserve(size());
    for (const auto& e : m_entries)
        out.append(e.first);
    return out;
}

std::vector<UserGroupMap::Entry>::const_iterator UserGroupMap::begin() const { return m_entries.begin(); }
std::vector<UserGroupMap::Entry>::const_iterator UserGroupMap::end() const { return m_entries.end(); }
std::vector<UserGroupMap::Entry>::iterator UserGroupMap::begin() { return m_entries.begin(); }
std::vector<UserGroupMap::Entry>::iterator UserGroupMap::end() { return m_entries.end(); }

// --- reading ------------------------------------------------------------------------------

namespace {

// An absent or null key gives an empty map, and any other non-object throws with the key's name.
// Entries are read in the order items() yields them, each through UserGroupModel::fromJson.
UserGroupMap readMap(const OJson& j, const char* key)
{
    UserGroupMap map;
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return map;
    if (!it->is_object())
        throw TandrelError(QString("\"%1\" is not a JSON object").arg(key));
    for (const auto& [id, entry] : it->items())
        map.insert(qstr(id), UserGroupModel::fromJson(entry));
    return map;
}

// Always yields an object, so an empty map is written as {}. Entries are written in toEntryJson
// form, so their own maps, device list and content are not carried.
OJson writeMap(const UserGroupMap& map)
{
    OJson j = OJson::object();
    for (const auto& [id, entry] : map)
        j[str(id)] = entry.toEntryJson();
    return j;
}

// Whatever stands there, as text: the creation time has travelled as a number too.
QString looseText(const OJson& j, const char* key)
{
    // A string is taken as it stands. Any other kind goes through dump(), so the number 1234
    // becomes the text "1234" and true becomes "true".
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return QStringLiteral("null");
    if (it->is_string())
        return qstr(it->get<std::string>());
    return qstr(it->dump());
}

// requireObject runs first, so a non-object record fails before any field is read. The creator and
// the permission are left to the calling fromJson. deviceList is appended to, which relies on the
// caller passing a freshly built model.
void readShared(GroupModel& g, const OJson& j)
{
    requireObject(j, "group record");
    g.groupID = optText(j, "groupID");
    g.groupName = optText(j, "groupName");
    g.groupAesPassword = optText(j, "groupAesPassword");
    g.groupCurvePublicKey = optText(j, "groupCurvePublicKey");
    g.groupCurvePrivateKey = optText(j, "groupCurvePrivateKey");
    g.miliUnixtime = looseText(j, "miliUnixtime");
    g.groupContent = optText(j, "groupContent");
    g.membersMap = readMap(j, "membersMap");
    // An absent or null list leaves deviceList empty. Each element is read with Device::fromJson.
    if (auto it = j.find("deviceList"); it != j.end() && !it->is_null()) {
        if (!it->is_array())
            throw TandrelError("\"deviceList\" is not a list");
        for (const auto& d : *it)
            g.deviceList.append(Device::fromJson(d));
    }
    g.adminAesPassword = optText(j, "adminAesPassword");
    g.adminCurvePublicKey = optText(j, "adminCurvePublicKey");
    g.adminCurvePrivateKey = optText(j, "adminCurvePrivateKey");
    g.adminsMap = readMap(j, "adminsMap");
}

} // namespace

// --- GroupModel ---------------------------------------------------------------------------

GroupModel::GroupModel() = default;
GroupModel::GroupModel(const GroupModel&) = default;
GroupModel::GroupModel(GroupModel&&) noexcept = default;
GroupModel& GroupModel::operator=(const GroupModel&) = default;
GroupModel& GroupModel::operator=(GroupModel&&) noexcept = default;
GroupModel::~GroupModel() = default;

// The creator is optional here, so both ordinary groups and user groups read through this method.
GroupModel GroupModel::fromJson(const OJson& j)
{
    GroupModel g;
    readShared(g, j);
    g.userGroupCreatorDeviceID = optText(j, "userGroupCreatorDeviceID");
    return g;
}

GroupModel GroupModel::fromUserGroupModel(const UserGroupModel& userGroup)
{
    // Slicing keeps exactly the shared fields and the creator.
    return GroupModel(static_cast<const GroupModel&>(userGroup));
}

// Keys are written in a fixed order, with optional texts passed through text(). deviceList is
// always present, as an empty array when there are no devices.
OJson GroupModel::sharedRecordJson() const
{
    OJson j;
    j["groupID"] = text(groupID);
    j["groupName"] = text(groupName);
    j["groupAesPassword"] = text(groupAesPassword);
    j["groupCurvePublicKey"] = text(groupCurvePublicKey);
    j["groupCurvePrivateKey"] = text(groupCurvePrivateKey);
    j["miliUnixtime"] = text(miliUnixtime);
    j["membersMap"] = writeMap(membersMap);
    j["deviceList"] = OJson::array();
    for (const auto& d : deviceList)
        j["deviceList"].push_back(d.toJson());
    j["groupContent"] = text(groupContent);
    j["adminAesPassword"] = text(adminAesPassword);
    j["adminCurvePublicKey"] = text(adminCurvePublicKey);
    j["adminCurvePrivateKey"] = text(adminCurvePrivateKey);
    j["adminsMap"] = writeMap(adminsMap);
    return j;
}

OJson GroupModel::toGroupRecordJson() const
{
    OJson j = sharedRecordJson();
    j["userGroupCreatorDeviceID"] = text(userGroupCreatorDeviceID);
    return j;
}

// Being virtual, a call on a UserGroupModel through a GroupModel reference reaches the 16-key
// override instead.
OJson GroupModel::toJson() const { return toGroupRecordJson(); }

// --- UserGroupModel -----------------------------------------------------------------------

UserGroupModel UserGroupModel::fromJson(const OJson& j)
{
    UserGroupModel u;
    readShared(u, j);
    // Unlike in GroupModel::fromJson, the creator is required here, so a record without it throws.
    u.permission = optText(j, "permission").value_or(QStringLiteral("400"));
    u.userGroupCreatorDeviceID = reqText(j, "userGroupCreatorDeviceID");
    return u;
}

UserGroupModel UserGroupModel::fromGroupModel(const GroupModel& group, const QString& permission,
                                              const QString& userGroupCreatorDeviceID)
{
    UserGroupModel u;
    // Assigning through the base reference copies the group's creator too, but the line after the
    // next overwrites it, so the group's own creator never survives.
    static_cast<GroupModel&>(u) = group;
    u.permission = permission;
    u.userGroupCreatorDeviceID = userGroupCreatorDeviceID;
    return u;
}

OJson UserGroupModel::toJson() const
{
    OJson j = sharedRecordJson();
    // permission is a plain QString, so it goes through str() rather than text().
    j["permission"] = str(permission);
    j["userGroupCreatorDeviceID"] = text(userGroupCreatorDeviceID);
    j["isUserGroup"] = isUserGroup;
    return j;
}

// groupContent, both maps and deviceList are left out, which keeps map entries from nesting whole
// groups.
OJson UserGroupModel::toEntryJson() const
{
    OJson j;
    j["groupID"] = text(groupID);
    j["groupName"] = text(groupName);
    j["groupAesPassword"] = text(groupAesPassword);
    j["groupCurvePublicKey"] = text(groupCurvePublicKey);
    j["groupCurvePrivateKey"] = text(groupCurvePrivateKey);
    j["miliUnixtime"] = text(miliUnixtime);
    j["adminAesPassword"] = text(adminAesPassword);
    j["adminCurvePublicKey"] = text(adminCurvePublicKey);
    j["adminCurvePrivateKey"] = text(adminCurvePrivateKey);
    j["permission"] = str(permission);
    j["userGroupCreatorDeviceID"] = text(userGroupCreatorDeviceID);
    j["isUserGroup"] = isUserGroup;
    return j;
}

// --- TandrelGroupsResponse ----------------------------------------------------------------

TandrelGroupsResponse TandrelGroupsResponse::fromJson(const OJson& j)
{
    // An absent or null "groups" gives an empty list. error and msg are read whether or not groups
    // are present.
    requireObject(j, "groups response");
    TandrelGroupsResponse r;
    if (auto it = j.find("groups"); it != j.end() && !it->is_null()) {
        if (!it->is_array())
            throw TandrelError("\"groups\" is not a list");
        for (const auto& element : *it) {
            if (!element.is_object() || element.empty())
                throw TandrelError("A group of the list is not an object holding a group record");
            // For the element {"k": {record}}, the record under "k" is read. Any further entries
            // of the element are ignored.
            r.groups.append(GroupModel::fromJson(element.begin().value()));
        }
    }
    r.error = optInt(j, "error");
    r.msg = optText(j, "msg");
    return r;
}
