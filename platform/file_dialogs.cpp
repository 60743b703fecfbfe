/*
 * Implements FileDialogs with non-modal QFileDialogs awaited through coroutines, and keeps the
 * process-wide choice between these and an installed replacement. Each of the three calls goes
 * through ask, which opens the dialog, waits for finished and returns the selected paths, or an
 * empty list when cancelled.
 */
#include "platform/file_dialogs.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace {

// A dialog opened without a nested event loop; its answer is awaited.
QCoro::Task<QStringList> ask(QWidget* parent, QString title, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept,
                             QString proposedName)
{
    // The parent may destroy the dialog while the coroutine waits, so every later use goes through
    // this QPointer and checks it.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    // Keeps the dialog alive after finished so selectedFiles can still be read; it is freed by
    // deleteLater below.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!proposedName.isEmpty())
        dialog->selectFile(proposedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    QStringList chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->selectedFiles();
        dialog->deleteLater();
    }
    co_return chosen;
}

class PlatformFileDialogs : public FileDialogs {
public:
    QCoro::Task<QStringList> openFiles(QWidget* parent, QString title) override
    {
        co_return co_await ask(parent, title, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, {});
    }
    QCoro::Task<QString> saveFile(QWidget* parent, QString title, QString proposedName) override
    {
        const QStringList chosen = co_await ask(parent, title, QFileDialog::AnyFile, QFileDialog::AcceptSave, proposedName);
        // value(0) gives an empty QString when the list is empty, which is how a cancel is
        // reported.
        co_return chosen.value(0);
    }
    QCoro::Task<QString> chooseFolder(QWidget* parent, QString title) override
    {
        const QStringList chosen = co_await ask(parent, title, QFileDialog::Directory, QFileDialog::AcceptOpen, {});
        co_return chosen.value(0);
    }
};

FileDialogs* installed = nullptr;

} // namespace

FileDialogs& FileDialogs::current()
{
    // Built on the first call. Installing nullptr makes current fall back to it.
    static PlatformFileDialogs platform;
    return installed ? *installed : platform;
}

void FileDialogs::install(FileDialogs* dialogs)
{
    installed = dialogs;
}
