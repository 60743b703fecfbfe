/*
 * Gives each sending or receiving session a folder of its own under tmp/<kind>, checks the files a
 * user picked, and copies files without replacing anything already there. The first
 * newSessionFolder call of a kind clears what earlier runs left, and later calls of that kind wait
 * for that clearing through a future stored per kind. Disk work runs on WorkPool::shared() through
 * QtConcurrent, and the coroutines here await it. On Linux a copy tries a clone, then a kernel
 * copy, then plain reads and writes. Elsewhere it uses QFile::copy.
 */
#include "core/transfers/transfer_files.h"

#include "core/common/error.h"
#include "core/common/work_pool.h"
#include "core/log/file_logger.h"
#include "core/store/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileTransferUtils {

namespace {

// Per kind of session, the one clearing of what earlier runs left. Sessions that start
// while it runs wait for it: it lists the folder on a worker, and would take a folder made
// meanwhile with it.
QHash<QString, QFuture<void>>& cleanings()
{
    // Entries are never removed, so every later call of the same kind awaits a future that has
    // already finished and clears nothing.
    static QHash<QString, QFuture<void>> kinds;
    return kinds;
}

// QString::toStdString gives UTF-8 bytes. On Windows the wide string is used instead, so non-ASCII
// names reach the file system intact.
std::filesystem::path fsPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

#ifdef Q_OS_LINUX
// Clone (shares the blocks, copies nothing), else copy in the kernel, else read and write.
bool copyLinux(const QString& source, const QString& destination)
{
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    // fstat looks at the descriptor already opened, so the file checked is the file copied.
    // Folders, devices and pipes are refused.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    // O_EXCL makes the open fail when the destination exists, so an existing file is never
    // truncated.
    const int out = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // FICLONE fails where the file system cannot share blocks between these two files, for example
    // across file systems. The kernel copy is tried then.
    bool ok = ::ioctl(out, FICLONE, in) == 0;
    if (!ok) {
        off_t left = info.st_size;
        bool kernelCopy = true;
        while (left > 0) {
            // Null offsets make both descriptors advance, so each call continues where the last
            // one ended. Each call asks for at most 1 GiB.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(std::min<off_t>(left, 1 << 30)), 0);
            if (n > 0) {
                left -= n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The loop only runs while bytes are left, so reaching this break is always a failure.
            // That includes n == 0, where the source ended early.
            kernelCopy = n == 0 && left == 0;
            break;
        }
        ok = kernelCopy && left == 0;
        // The fallback runs only when the kernel copy moved nothing. If a 10 MB file fails on the
        // first call, left is still 10 MB and the file is read and written instead. A copy that
        // fails halfway is not retried. An empty file skips both loops and succeeds.
        if (!ok && left == info.st_size) {
            // Not supported between these file systems: plain reads and writes.
            QByteArray block(1 << 20, Qt::Uninitialized);
            ok = true;
            for (;;) {
                const ssize_t n = ::read(in, block.data(), size_t(block.size()));
                if (n == 0)
                    break;
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    ok = false;
                    break;
                }
                // write may take fewer bytes than asked, so it is repeated until the whole block
                // is out.
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(out, block.constData() + done, size_t(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        ok = false;
                        break;
                    }
                    done += w;
                }
                if (!ok)
                    break;
            }
        }
    }
    // Write errors can first show up at close, so its result counts toward success too.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    // A failed copy is unlinked so that no partial file stays at the destination.
    if (!ok)
        ::unlink(QFile::encodeName(destination).constData());
    return ok;
}
#endif

} // namespace

QCoro::Task<QString> newSessionFolder(QString kind)
{
    if (appDataFolderPath.isEmpty())
        throw TandrelError("No application data folder");
    const QString base = QDir(Utils::getAppDataTmpFolder(appDataFolderPath)).filePath(kind);
    // A kind seen before awaits its stored future, which may already be finished. The first call
    // registers its future before it awaits the clearing, so a session starting meanwhile waits
    // too.
    if (const auto running = cleanings().constFind(kind); running != cleanings().constEnd()) {
        co_await QFuture<void>(*running);
    } else {
        QPromise<void> cleaned;
        cleaned.start();
        cleanings().insert(kind, cleaned.future());
        co_await Utils::deleteAllFiles(base);
        cleaned.finish();
    }
    // A random UUID names the folder, so two sessions of one kind never share a folder.
    const QString folder = QDir(base).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(folder))
        throw TandrelError("Cannot create the folder " + folder);
    co_return folder;
}

QCoro::Task<> removeSessionFolder(QString folder)
{
    if (folder.isEmpty())
        co_return;
    const bool removed =
        co_await QtConcurrent::run(WorkPool::shared(), [folder] { return QDir(folder).removeRecursively(); });
    // A failure to remove is only logged and never thrown.
    if (!removed)
        Utils::log("Failed to delete " + folder);
}

QCoro::Task<PickedFileCheck> checkPickedFile(QString path, QString displayName)
{
    co_return co_await QtConcurrent::run(WorkPool::shared(), [path, displayName] {
        PickedFileCheck check;
        std::error_code error;
        // std::filesystem::status follows symbolic links, so a link to a regular file is judged as
        // that file. Any error is reported as "could not be found".
        const auto status = std::filesystem::status(fsPath(path), error);
        if (error || status.type() == std::filesystem::file_type::not_found) {
            check.error = QString("\"%1\" could not be found.").arg(displayName);
        } else if (status.type() == std::filesystem::file_type::directory) {
            check.error = QString("\"%1\" is a folder. Only files can be sent.").arg(displayName);
        } else if (status.type() != std::filesystem::file_type::regular) {
            check.error = QString("\"%1\" is not a regular file and cannot be sent.").arg(displayName);
        } else {
            // If the size cannot be read, ok stays false and size becomes 0.
            const auto size = std::filesystem::file_size(fsPath(path), error);
            check.ok = !error;
            check.size = error ? 0 : qint64(size);
            if (error)
                check.error = QString("\"%1\" could not be read.").arg(displayName);
        }
        return check;
    });
}

bool copyFileContents(const QString& source, const QString& destination)
{
    if (QFileInfo::exists(destination))
        return false;
#ifdef Q_OS_LINUX
    return copyLinux(source, destination);
#else
    return QFile::copy(source, destination);
#endif
}

QCoro::Task<bool> copyFileContentsAsync(QString source, QString destination)
{
    co_return co_await QtConcurrent::run(WorkPool::shared(),
                                         [source, destination] { return copyFileContents(source, destination); });
}

QString numberedName(const QString& name, int n)
{
    // Only the last dot counts: "archive.tar.gz" with n = 2 gives "archive.tar (2).gz", and
    // ".bashrc" gives ".bashrc (2)".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString suffix = QString(" (%1)").arg(n);
    // A leading dot starts a hidden name, not an extension.
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QCoro::Task<QString> saveCopyWithoutOverwriting(QString source, QString folder, QString name)
{
    const QString saved = co_await QtConcurrent::run(WorkPool::shared(), [source, folder, name]() -> QString {
        if (!QDir().mkpath(folder))
            return QString();
        const QDir dir(folder);
        // The hidden part file lives in the target folder itself, so the later rename stays on one
        // file system.
        const QString part = dir.filePath("." + QUuid::createUuid().toString(QUuid::Id128) + ".part");
        if (!copyFileContents(source, part))
            return QString();
        // rename() never replaces an existing file: a name taken meanwhile moves on to the next.
        for (int n = 0; n < 10000; ++n) {
            // n = 0 tries the name as given, then "name (1)" and so on, up to 9999.
            const QString target = dir.filePath(n == 0 ? name : numberedName(name, n));
            if (QFileInfo::exists(target))
                continue;
            if (QFile::rename(part, target))
                return target;
        }
        // All 10000 names were taken, so the part file is removed and the empty result makes the
        // caller throw.
        QFile::remove(part);
        return QString();
    });
    // Empty means mkpath, the copy or every naming attempt failed.
    if (saved.isEmpty())
        throw TandrelError(QString("Cannot save %1 in %2").arg(name, folder));
    co_return saved;
}

} // namespace FileTransferUtils
