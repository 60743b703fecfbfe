#pragma once

#include <QString>
#include <qcorotask.h>

// The files of sending and receiving sessions on this device's disk. Every session works in a
// folder of its own under the temporary folder ("tmp/send/<session>", "tmp/receive/<session>"),
// so one session's clean-up never touches another's files. File I/O runs on a worker thread.
namespace FileTransferUtils {

// A new, empty folder for one session: tmp/<kind>/<random ID>. The first call of a process
// for a kind removes what earlier runs left under tmp/<kind> (no session of theirs is alive).
QCoro::Task<QString> newSessionFolder(QString kind);
// Removes a session's folder with everything in it; not waited for by callers that go away.
QCoro::Task<> removeSessionFolder(QString folder);

// A file the user picked, looked at on disk.
struct PickedFileCheck {
    bool ok = false;
    qint64 size = 0;
    QString error; // why it cannot be sent, for the user
};
// Only regular files (or links to one) can be sent: a folder, a device or a pipe cannot.
QCoro::Task<PickedFileCheck> checkPickedFile(QString path, QString displayName);

// Copies `source` to `destination` (which must not exist), cloning it where the file system
// can (no bytes copied), else copying in the kernel. False when it failed; nothing is left at
// `destination` then.
bool copyFileContents(const QString& source, const QString& destination);
QCoro::Task<bool> copyFileContentsAsync(QString source, QString destination);

// "report.pdf" with n = 2 gives "report (2).pdf"; a name without extension gets " (2)" at its end.
QString numberedName(const QString& name, int n);
// Copies `source` into `folder` under `name`, or "name (1)", "name (2)"... when that name is
// taken: never replaces a file. The copy is written under a hidden name first, so an
// unfinished copy is never seen under the final one. Returns the path written; throws
// TandrelError on failure.
QCoro::Task<QString> saveCopyWithoutOverwriting(QString source, QString folder, QString name);

} // namespace FileTransferUtils
