#pragma once

#include <QIcon>
#include <QString>

// Linux desktops tie windows and notifications to a program through its desktop entry,
// "{applicationId}.desktop" in the user's applications folder.
namespace DesktopEntry {

// $XDG_DATA_HOME/applications/{applicationId}.desktop
QString entryPath(const QString& applicationId);
// Where the entry's icon is written: $XDG_DATA_HOME/icons/hicolor/256x256/apps/{applicationId}.png
QString iconPath(const QString& applicationId);

// The entry's text: Name, Exec (the program, quoted as the desktop entry format wants) and Icon.
QString entryText(const QString& name, const QString& program, const QString& iconFile);

// Writes the entry and its icon when the entry is missing; an existing one is the user's or an
// installer's and stays as it is. False (with `error`) when writing failed.
bool ensure(const QString& applicationId, const QString& name, const QString& program, const QIcon& icon,
            QString* error = nullptr);

} // namespace DesktopEntry
