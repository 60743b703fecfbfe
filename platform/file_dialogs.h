#pragma once

#include <QString>
#include <QStringList>
#include <qcorotask.h>

class QWidget;

// The platform's file chooser and save dialogs. They do not block: the event loop runs while
// they are open. Tests install their own answers (install).
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Several existing files of any type; empty when cancelled.
    virtual QCoro::Task<QStringList> openFiles(QWidget* parent, QString title) = 0;
    // A path to save to, proposing `proposedName`; empty when cancelled.
    virtual QCoro::Task<QString> saveFile(QWidget* parent, QString title, QString proposedName) = 0;
    // An existing folder; empty when cancelled.
    virtual QCoro::Task<QString> chooseFolder(QWidget* parent, QString title) = 0;

    // The installed dialogs, the platform's by default.
    static FileDialogs& current();
    // Null restores the platform's.
    static void install(FileDialogs* dialogs);
};
