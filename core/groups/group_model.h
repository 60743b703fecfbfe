#pragma once

#include "core/common/json.h"
#include "core/records/device.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class UserGroupModel;

// A group's member or admin map: user-group ID to entry, in the order received. Kept in a
// std::vector because its values are themselves group records.
class UserGroupMap {
public:
    using Entry = std::pair<QString, UserGroupModel>;

    UserGroupMap();
    UserGroupMap(const UserGroupMap&);
    UserGroupMap(UserGroupMap&&) noexcept;
    UserGroupMap& operator=(const UserGroupMap&);
    UserGroupMap& operator=(UserGroupMap&&) noexcept;
    ~UserGroupMap();

    bool contains(const QString& key) const;
    qsizetype size() const;
    bool isEmpty() const;
    void clear();
    // Replacing a value keeps the key's place.
    void insert(const QString& key, UserGroupModel value);
    bool remove(const QString& key);
    const UserGroupModel* get(const QString& key) const;
    UserGroupModel* get(const QString& key);
    QStringList keys() const;

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end();

private:
    std::vector<Entry> m_entries;
};

// One group of a network: an ordinary group, or a user group (one user's "My Devices"),
// told apart by the creator device identifier alone.
class GroupModel {
public:
    GroupModel();
    GroupModel(const GroupModel&);
    GroupModel(GroupModel&&) noexcept;
    GroupModel& operator=(const GroupModel&);
    GroupModel& operator=(GroupModel&&) noexcept;
    virtual ~GroupModel();

    std::optional<QString> groupID; // "group" + 32 random characters
    std::optional<QString> groupName;
    std::optional<QString> groupAesPassword;
    std::optional<QString> groupCurvePublicKey;
    std::optional<QString> groupCurvePrivateKey;
    std::optional<QString> miliUnixtime; // creation time, decimal milliseconds
    std::optional<QString> groupContent; // the sealed copy of the whole record
    UserGroupMap membersMap;
    QList<Device> deviceList;
    std::optional<QString> adminAesPassword;
    std::optional<QString> adminCurvePublicKey;
    std::optional<QString> adminCurvePrivateKey;
    UserGroupMap adminsMap;
    // Set for a user group (the device that created it); none for an ordinary group. A
    // UserGroupModel keeps its required creator here too.
    std::optional<QString> userGroupCreatorDeviceID;

    // Reads a record or entry form. Absent or null texts give none, other kinds fail the
    // read; an absent "miliUnixtime" gives the text "null"; absent maps and lists are empty.
    static GroupModel fromJson(const OJson& j);
    // The 13 shared fields and the creator; permission is dropped.
    static GroupModel fromUserGroupModel(const UserGroupModel& userGroup);

    // The record form of the record's own class: 14 keys here, 16 for a user group.
    virtual OJson toJson() const;
    // The 14-key record form, whatever the class.
    OJson toGroupRecordJson() const;

protected:
    // The first 13 keys of both record forms, from "groupID" to "adminsMap".
    OJson sharedRecordJson() const;
};

// A user group in any of its roles: the user's own user group, an entry in another group's
// member or admin map, a candidate row on a selection screen.
class UserGroupModel : public GroupModel {
public:
    static constexpr bool isUserGroup = true; // written, never read
    QString permission = QStringLiteral("400");

    // As GroupModel::fromJson; "permission" defaults to "400" and "userGroupCreatorDeviceID"
    // must be a text (an entry without it fails the read of the whole record).
    static UserGroupModel fromJson(const OJson& j);
    // The group's 13 shared fields with the given permission and creator.
    static UserGroupModel fromGroupModel(const GroupModel& group, const QString& permission,
                                         const QString& userGroupCreatorDeviceID);

    // The 16-key record form.
    OJson toJson() const override;
    // The 12-key entry form used inside member and admin maps: no maps, devices or content.
    OJson toEntryJson() const;
};

// The answer of the group endpoints.
struct TandrelGroupsResponse {
    QList<GroupModel> groups; // in the order received
    std::optional<qint64> error;
    std::optional<QString> msg;

    // Each element of "groups" is an object whose first entry's value is a group record
    // (the entry's key is not used).
    static TandrelGroupsResponse fromJson(const OJson& j);
};
