#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace Platform {
QByteArray randomStoreKey();
// None when the file does not exist; throws when it exists but cannot be used.
std::optional<QByteArray> readKeyFile(const QString& path);
// Creates the file readable by the user alone; if another start created it first, reads that one.
QByteArray createKeyFile(const QString& path);
} // namespace Platform
