#pragma once

#include <QString>
#include <optional>

namespace Utils {

// The text a pairing code's QR code carries.
QString generateQrCodeURL(const QString& code);

// The network's IPv6 prefix in a tunnel interface address: its first four colon-separated
// groups ("fd12:3456:789a:1::5/128" gives "fd12:3456:789a:1"); none with fewer groups.
std::optional<QString> networkPrefixOfAddress(const QString& address);

} // namespace Utils
