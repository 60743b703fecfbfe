/*
 * Converts roles to and from their name texts and their three-digit permission texts. Both readers
 * give device for any text they do not know, so reading a role never throws.
 */
#include "core/records/tandrel_role.h"

namespace TandrelRoles {

QString toString(TandrelRole role)
{
    switch (role) {
    case TandrelRole::owner: return QStringLiteral("Owner");
    case TandrelRole::user: return QStringLiteral("User");
    case TandrelRole::device: return QStringLiteral("Device");
    case TandrelRole::groupManager: return QStringLiteral("Group Manager");
    case TandrelRole::member: return QStringLiteral("Member");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("Device");
}

QString toPermissionString(TandrelRole role)
{
    switch (role) {
    case TandrelRole::owner: return QStringLiteral("700");
    case TandrelRole::user: return QStringLiteral("100");
    case TandrelRole::device: return QStringLiteral("000");
    case TandrelRole::groupManager: return QStringLiteral("600");
    case TandrelRole::member: return QStringLiteral("400");
    }
    return QStringLiteral("000");
}

TandrelRole fromNameString(const QString& name)
{
    // Lower-case and camel-case spellings are accepted as well as display names; "GROUP MANAGER"
    // matches none of them and gives device.
    if (name == "Owner" || name == "owner")
        return TandrelRole::owner;
    if (name == "Group Manager" || name == "group manager" || name == "groupManager")
        return TandrelRole::groupManager;
    if (name == "Member" || name == "member")
        return TandrelRole::member;
    if (name == "User" || name == "user")
        return TandrelRole::user;
    return TandrelRole::device;
}

TandrelRole fromPermissionString(const QString& permission)
{
    // Matching is exact, so "0700" or " 700" gives device. Each of the five roles makes the round
    // trip through toPermissionString and back unchanged.
    if (permission == "700")
        return TandrelRole::owner;
    if (permission == "600")
        return TandrelRole::groupManager;
    if (permission == "400")
        return TandrelRole::member;
    if (permission == "100")
        return TandrelRole::user;
    return TandrelRole::device;
}

} // namespace TandrelRoles
