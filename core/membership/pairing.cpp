/*
 * A pairing code's QR text is the fixed add-link prefix followed by the code unchanged.
 */
#include "core/membership/pairing.h"

namespace Utils {

QString generateQrCodeURL(const QString& code)
{
    return QStringLiteral("tandrelnet://add/") + code;
}

} // namespace Utils
