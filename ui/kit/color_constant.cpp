/*
 * Parses the hex colour strings behind the named colour constants.
 */
#include "ui/kit/color_constant.h"

#include "core/common/error.h"

QColor ColorConstant::fromHex(const QString& hexString)
{
    QString hex = hexString;
    if (hex.startsWith('#'))
        hex.remove(0, 1);
    // Example: "#1e192c" becomes "ff1e192c", which is read as an opaque ARGB value.
    if (hex.size() == 6)
        hex.prepend(QStringLiteral("ff"));
    bool ok = false;
    const uint argb = hex.toUInt(&ok, 16);
    if (!ok || hex.isEmpty() || hex.size() > 8)
        throw TandrelError(QString("Invalid colour \"%1\"").arg(hexString));
    return QColor::fromRgba(argb);
}
