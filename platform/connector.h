#pragma once

#include <QString>
#include <QStringList>
#include <qcorotask.h>

namespace Platform {

// The outside program that installs and removes tunnel services: "bin/tandrel-connector"
// (".exe" on Windows) beside the running executable; TANDREL_CONNECTOR names another one.
QString connectorPath();

// The tunnel (and configuration file base) name of a network: "tn" + network ID when that is
// a valid tunnel name (platform/tunnel_name.h: at most 15 characters of [A-Za-z0-9_=+.-] on
// Linux, 32 on Windows). A longer or unusual ID maps to "tn" + the first 13 (Windows: 30) hex
// digits of the SHA-256 of its UTF-8 text, the same on every run.
QString tunnelName(const QString& tandrelID);

// Runs a program without a shell or window and waits for it on the event loop.
// Returns its exit code; throws when it cannot be started or crashes.
QCoro::Task<int> runProgram(QString program, QStringList arguments);

// Writes a file that only the current user (and on Windows the administrators and the
// local system account) may read, replacing an earlier one. Throws on failure.
void writePrivateFile(const QString& path, const QByteArray& content);

} // namespace Platform
