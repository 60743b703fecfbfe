#pragma once

#include <QString>

namespace Utils {

// The text a pairing code's QR code carries.
QString generateQrCodeURL(const QString& code);

} // namespace Utils
