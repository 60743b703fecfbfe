#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <qcorotask.h>

#include <optional>

// A small client of the freedesktop Secret Service (the desktop keyring) over D-Bus.
namespace Platform::SecretService {
using Attributes = QMap<QString, QString>;

// True when a Secret Service answers on the session bus.
bool available();
// The secret of the first item with these attributes; none when there is no such item.
// Throws when the service fails or the user dismisses an unlock prompt.
QCoro::Task<std::optional<QByteArray>> find(Attributes attributes);
// Stores a secret in the default collection, replacing an item with the same attributes.
QCoro::Task<> store(QString label, Attributes attributes, QByteArray secret);
} // namespace Platform::SecretService
