#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// The user-preferences facility: a small per-user settings file outside the store.
namespace Platform::Preferences {
std::optional<QVariant> read(const QString& name);
// True when the value reached the settings file.
bool write(const QString& name, const QVariant& value);
} // namespace Platform::Preferences
