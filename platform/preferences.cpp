/*
 * Reads and writes single named values in the per-user native settings store under the name
 * "Tandrel", opening a fresh QSettings for each call.
 */
#include "platform/preferences.h"

#include <QSettings>

namespace Platform::Preferences {


std::optional<QVariant> read(const QString& name)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Tandrel", "Tandrel");
    // Returns nullopt only when the key is absent, so a stored empty value still comes back.
    if (!s.contains(name))
        return std::nullopt;
    return s.value(name);
}

bool write(const QString& name, const QVariant& value)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Tandrel", "Tandrel");
    s.setValue(name, value);
    // sync writes at once, so status shows whether this value reached storage.
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace Platform::Preferences
