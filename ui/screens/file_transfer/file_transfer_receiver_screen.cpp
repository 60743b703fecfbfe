#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"

#include "platform/file_dialogs.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/screens/file_transfer/transfer_list.h"
#include "ui/screens/file_transfer/transfer_widgets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

FileTransferReceiverScreen::FileTransferReceiverScreen(std::shared_ptr<DirectFileTransferEventModel> request,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(new FileTransferReceiverController(std::move(request), this))
{
    setObjectName("fileTransferReceiverScreen");
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_back = Elements::backButtonWithIcon(this);
    m_back->setObjectName("receiverBackButton");
    column->addWidget(Elements::getStandardAppBar(m_back, QStringLiteral("File Transfer")));

    auto* stateBox = new QWidget(this);
    m_states = new QStackedLayout(stateBox);
    m_loadingView = new QWidget;
    auto* loading = new QVBoxLayout(m_loadingView);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 4, m_loadingView);
    spinner->setFixedSize(36, 36);
    loading->addStretch(1);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_states->addWidget(m_loadingView);

    m_filesView = new QWidget;
    auto* filesColumn = new QVBoxLayout(m_filesView);
    filesColumn->setContentsMargins(0, 0, 0, 0);
    auto* head = new QWidget(m_filesView);
    auto* body = new QVBoxLayout(head);
    body->setContentsMargins(20, 24, 20, 8);
    m_heading = makeTransferHeading(head);
    body->addWidget(m_heading);
    filesColumn->addWidget(head);
    m_list = new TransferListView(TransferColors::declinedOnReceiver, m_filesView);
    connect(m_list, &TransferListView::saveRequested, this, [this](int file) { (void)saveFile(file); });
    filesColumn->addWidget(m_list, 1);
    m_stopButton = Elements::tandrelButton(QStringLiteral("Stop Transfer"), this, true, true, [this] { askStopTransfer(); });
    m_stopButton->setObjectName("stopTransferButton");
    filesColumn->addWidget(m_stopButton, 0, Qt::AlignHCenter);
    m_saveAllButton =
        Elements::tandrelButton(QStringLiteral("Save All Files"), this, true, true, [this] { (void)saveAllFiles(); });
    m_saveAllButton->setObjectName("saveAllFilesButton");
    filesColumn->addWidget(m_saveAllButton, 0, Qt::AlignHCenter);
    filesColumn->addSpacing(24);
    m_states->addWidget(m_filesView);
    column->addWidget(stateBox, 1);

    connect(m_controller, &FileTransferReceiverController::changed, this, &FileTransferReceiverScreen::redraw);
    connect(m_controller, &FileTransferReceiverController::message, this,
            [this](const QString& text) { Elements::showSnackBar(this, text); });
    connect(m_controller, &FileTransferReceiverController::closeRequested, this, &FileTransferReceiverScreen::close);
    redraw();
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->open(); });
}

QString FileTransferReceiverScreen::shownState() const
{
    return m_states->currentWidget() == m_loadingView ? QStringLiteral("loading") : QStringLiteral("files");
}

void FileTransferReceiverScreen::close()
{
    if (std::exchange(m_closing, true))
        return;
    QTimer::singleShot(0, this, [this] { Navigator::closeRouteOf(this); });
}

void FileTransferReceiverScreen::redraw()
{
    const bool loading = m_controller->isLoading();
    m_states->setCurrentWidget(loading ? m_loadingView : m_filesView);
    m_back->setVisible(!loading);
    if (loading)
        return;
    setTransferHeading(m_heading, m_controller->senderNameText());
    QList<TransferListEntry> entries;
    const auto files = m_controller->files();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto& line = files[i];
        TransferListEntry entry;
        entry.title = line.name;
        entry.fileStatus = line.status;
        entry.progress = line.progress;
        entry.detailIsError = line.status == FileTransferStatus::failed;
        entry.detail = entry.detailIsError ? line.error : line.speed;
        entry.canSave = line.canSave;
        entry.file = int(i);
        entries.append(entry);
    }
    m_list->setEntries(entries);
    m_stopButton->setVisible(m_controller->isDownloading());
    m_saveAllButton->setVisible(m_controller->canSaveAll());
}

QCoro::Task<> FileTransferReceiverScreen::saveFile(int index)
{
    QPointer<FileTransferReceiverScreen> self(this);
    const auto files = m_controller->files();
    if (index < 0 || index >= files.size())
        co_return;
    const QString target =
        co_await FileDialogs::current().saveFile(this, QStringLiteral("Save File to a desired location"), files[index].name);
    if (!self || target.isEmpty())
        co_return;
    co_await m_controller->saveFile(index, target);
}

QCoro::Task<> FileTransferReceiverScreen::saveAllFiles()
{
    QPointer<FileTransferReceiverScreen> self(this);
    const QString folder =
        co_await FileDialogs::current().chooseFolder(this, QStringLiteral("Save all the Files to a desired location"));
    if (!self || folder.isEmpty())
        co_return;
    co_await m_controller->saveAllFiles(folder);
}

void FileTransferReceiverScreen::askStopTransfer(bool leave)
{
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Stop Transfer?");
    config.message = QStringLiteral("Are you sure?");
    config.confirmLabel = QStringLiteral("Stop");
    config.cancelLabel = QStringLiteral("Continue");
    config.showProgressAfterConfirm = true;
    QPointer<FileTransferReceiverScreen> self(this);
    config.onConfirm = [self, leave](ConfirmDialog& dialog) {
        if (self)
            self->m_controller->stop();
        dialog.dismiss(true);
        if (self && leave)
            self->close();
    };
    ConfirmDialog::show(this, config);
}

void FileTransferReceiverScreen::onBack()
{
    if (!m_controller->isDownloading()) {
        close();
        return;
    }
    askStopTransfer(true);
}

void FileTransferReceiverScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        onBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileTransferReceiverScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
