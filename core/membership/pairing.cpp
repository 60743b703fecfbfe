#include "core/membership/pairing.h"

#include <QStringList>

namespace Utils {

QString generateQrCodeURL(const QString& code)
{
    return QStringLiteral("tandrelnet://add/") + code;
}

std::optional<QString> networkPrefixOfAddress(const QString& address)
{
    const QStringList groups = address.split(QLatin1Char(':'));
    if (groups.size() < 4)
        return std::nullopt;
    return QStringList(groups.mid(0, 4)).join(QLatin1Char(':'));
}

} // namespace Utils
