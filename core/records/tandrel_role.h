#pragma once

#include <QString>

// Declaration order is part of the format where roles are compared or listed.
enum class TandrelRole { owner, user, device, groupManager, member };

namespace TandrelRoles {
// The name text used in certificates and on screen.
QString toString(TandrelRole role);
// The permission text user-group records carry ("700", "600", "400", "100", "000").
QString toPermissionString(TandrelRole role);
// Unknown names, "Device" included, give device.
TandrelRole fromNameString(const QString& name);
// Unknown permissions, "000" included, give device.
TandrelRole fromPermissionString(const QString& permission);
} // namespace TandrelRoles
