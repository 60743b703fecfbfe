#pragma once

#include <QString>

namespace Utils {
// `count` characters drawn uniformly from A-Z, a-z, 0-9 by the secure random source:
// passwords and the random part of event and group ids.
QString generateRandomCode(int count);
// A pairing code: 12 characters from a-z, A-Z, 0-9 as three groups of four joined by "-".
QString generateSecureRandomString();
// Fills `out` from the secure random source; throws TandrelError if it fails.
void secureRandomBytes(unsigned char* out, int count);
} // namespace Utils
