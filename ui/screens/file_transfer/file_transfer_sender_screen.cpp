/*
 * Builds the sender screen around a FileTransferSenderController: an app bar, a heading with the
 * device count, a "Preparing the files..." row, the list of receivers and files, and a "Stop
 * Transfer" button. The controller's changed signal redraws everything from its rows, message
 * shows a snack bar, closeRequested closes the route, and chooseFilesRequested opens the file
 * dialog, whose result goes back through filesChosen. Leaving while files are still offered goes
 * through the stop question first. close takes effect at most once per screen.
 */
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"

#include "platform/file_dialogs.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/screens/file_transfer/transfer_list.h"
#include "ui/screens/file_transfer/transfer_widgets.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

FileTransferSenderScreen::FileTransferSenderScreen(FileTransferSenderArguments arguments, QWidget* parent)
    : QWidget(parent)
    , m_controller(new FileTransferSenderController(std::move(arguments.target), std::move(arguments.files), this))
{
    setObjectName("fileTransferSenderScreen");
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this), QStringLiteral("File Transfer")));

    auto* head = new QWidget(this);
    auto* body = new QVBoxLayout(head);
    body->setContentsMargins(20, 24, 20, 8);
    body->setSpacing(0);
    m_heading = makeTransferHeading(head);
    body->addWidget(m_heading);
    body->addSpacing(12);
    m_preparing = new QWidget(head);
    auto* preparing = new QHBoxLayout(m_preparing);
    preparing->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 3, m_preparing);
    spinner->setFixedSize(20, 20);
    preparing->addWidget(spinner);
    preparing->addWidget(makeText(QStringLiteral("Preparing the files..."), AppStyle::txtParagraph(), m_preparing));
    preparing->addStretch(1);
    body->addWidget(m_preparing);
    column->addWidget(head);
    m_list = new TransferListView(TransferColors::declinedOnSender, this);
    column->addWidget(m_list, 1);

    m_stopButton = Elements::tandrelButton(QStringLiteral("Stop Transfer"), this, true, true, [this] { askStopSharing(); });
    m_stopButton->setObjectName("stopTransferButton");
    column->addWidget(m_stopButton, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    QPointer<FileTransferSenderScreen> self(this);
    connect(m_controller, &FileTransferSenderController::changed, this, &FileTransferSenderScreen::redraw);
    connect(m_controller, &FileTransferSenderController::message, this,
            [this](const QString& text) { Elements::showSnackBar(this, text); });
    connect(m_controller, &FileTransferSenderController::closeRequested, this, &FileTransferSenderScreen::close);
    connect(m_controller, &FileTransferSenderController::chooseFilesRequested, this, [this] { (void)chooseFiles(); });
    // Drawn once before open runs, so the heading and the empty list show right away.
    redraw();
    // open is deferred to a later event loop turn, so any closeRequested or chooseFilesRequested
    // it emits arrives after the constructor has returned. Because the timer is bound to the
    // controller, it does not fire if the controller is destroyed first.
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->open(); });
}

Route* FileTransferSenderScreen::open(QWidget* context, FileTransferSenderArguments arguments)
{
    // The navigator holding containerContext is preferred, so the sender sits over the navigation
    // shell. If there is none, context's navigator is used. The result is nullptr when neither
    // gives a navigator.
    Navigator* nav = containerContext ? Navigator::of(containerContext) : nullptr;
    if (!nav)
        nav = Navigator::of(context);
    if (!nav)
        return nullptr;
    return nav->pushNamed(routeName, QVariant::fromValue(arguments));
}

std::optional<FileTransferSenderArguments> FileTransferSenderScreen::argumentsFrom(const QVariant& arguments)
{
    // The checks run in this order. Full arguments come first. A bare Device targets that one
    // device, and a bare GroupModel targets the group's members with isUserGroup false. Both of
    // these leave files empty, so the chooser opens.
    if (arguments.canConvert<FileTransferSenderArguments>())
        return arguments.value<FileTransferSenderArguments>();
    if (arguments.canConvert<Device>())
        return FileTransferSenderArguments{TransferTarget{std::nullopt, arguments.value<Device>(), false}, {}};
    if (arguments.canConvert<GroupModel>())
        return FileTransferSenderArguments{TransferTarget{arguments.value<GroupModel>(), std::nullopt, false}, {}};
    return std::nullopt;
}

QCoro::Task<> FileTransferSenderScreen::chooseFiles()
{
    QPointer<FileTransferSenderScreen> self(this);
    // The screen may be destroyed while the dialog is open, so after the co_await only self tells
    // whether `this` is still usable.
    const QStringList paths = co_await FileDialogs::current().openFiles(this, QStringLiteral("Choose up to 5 files"));
    if (!self)
        co_return;
    QList<PickedFile> files;
    // Each path becomes a PickedFile with its file name and a size of -1, since the size is not
    // read here. A cancelled dialog gives an empty list, which is still passed on to the
    // controller.
    for (const QString& path : paths)
        files.append({path, QFileInfo(path).fileName(), -1});
    m_controller->filesChosen(files);
}

void FileTransferSenderScreen::close()
{
    // std::exchange sets m_closing and returns its old value, so only the first call schedules the
    // route close.
    if (std::exchange(m_closing, true))
        return;
    // After the signal that asked for it has returned.
    QTimer::singleShot(0, this, [this] { Navigator::closeRouteOf(this); });
}

void FileTransferSenderScreen::redraw()
{
    // The whole screen is rebuilt from the controller on every change. The list model compares the
    // new entries with the old ones and repaints only what differs.
    setTransferHeading(m_heading, m_controller->deviceCountText());
    m_preparing->setVisible(m_controller->isPreparing());
    QList<TransferListEntry> entries;
    // Flattens the rows: each receiver gives one device entry, followed by one file entry per file
    // it is sent.
    for (const auto& row : m_controller->rows()) {
        TransferListEntry device;
        device.kind = TransferListEntry::Kind::device;
        device.title = row.name;
        device.deviceStatus = row.status;
        entries.append(device);
        for (const auto& line : row.files) {
            TransferListEntry file;
            file.title = line.name;
            file.fileStatus = line.status;
            file.progress = line.progress;
            file.detail = line.speed;
            entries.append(file);
        }
    }
    m_list->setEntries(entries);
    // The button is hidden once the controller reports stopped, which includes a controller
    // without a session.
    m_stopButton->setVisible(!m_controller->isStopped());
}

void FileTransferSenderScreen::askStopSharing()
{
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Stop Transfer?");
    config.message = QStringLiteral("Some users have not received the file yet. Are you sure?");
    config.confirmLabel = QStringLiteral("Stop sharing");
    config.cancelLabel = QStringLiteral("Keep sharing");
    config.showProgressAfterConfirm = true;
    QPointer<FileTransferSenderScreen> self(this);
    // The dialog is dismissed first. self is checked because the screen may be gone by the time
    // "Stop sharing" is confirmed. stopSharing runs before close, so the offer is withdrawn before
    // the route leaves.
    config.onConfirm = [self](ConfirmDialog& dialog) {
        dialog.dismiss(true);
        if (!self)
            return;
        self->m_controller->stopSharing();
        self->close();
    };
    ConfirmDialog::show(this, config);
}

void FileTransferSenderScreen::onBack()
{
    if (m_controller->isStopped()) {
        close();
        return;
    }
    askStopSharing();
}

void FileTransferSenderScreen::keyPressEvent(QKeyEvent* event)
{
    // Escape is accepted so it does not travel on to parent widgets. Every other key takes the
    // default path.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        onBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileTransferSenderScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
