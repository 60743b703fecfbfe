#pragma once

namespace GroupUtils {
// Forgets the own user group of the current network (its store entry included).
void removeMyLocalUserGroupModel();
} // namespace GroupUtils
