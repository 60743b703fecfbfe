#include "ui/screens/file_transfer/file_transfer_sender_screen.h"

#include "platform/file_dialogs.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/screens/file_transfer/transfer_widgets.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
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

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(20, 24, 20, 24);
    body->setSpacing(0);
    m_heading = makeTransferHeading(content);
    body->addWidget(m_heading);
    body->addSpacing(24);
    m_preparing = new QWidget(content);
    auto* preparing = new QHBoxLayout(m_preparing);
    preparing->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 3, m_preparing);
    spinner->setFixedSize(20, 20);
    preparing->addWidget(spinner);
    preparing->addWidget(makeText(QStringLiteral("Preparing the files..."), AppStyle::txtParagraph(), m_preparing));
    preparing->addStretch(1);
    body->addWidget(m_preparing);
    m_rowsBox = new QWidget(content);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(20);
    body->addWidget(m_rowsBox);
    body->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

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
    redraw();
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->open(); });
}

Route* FileTransferSenderScreen::open(QWidget* context, FileTransferSenderArguments arguments)
{
    Navigator* nav = containerContext ? Navigator::of(containerContext) : nullptr;
    if (!nav)
        nav = Navigator::of(context);
    if (!nav)
        return nullptr;
    return nav->pushNamed(routeName, QVariant::fromValue(arguments));
}

QCoro::Task<> FileTransferSenderScreen::chooseFiles()
{
    QPointer<FileTransferSenderScreen> self(this);
    const QStringList paths = co_await FileDialogs::current().openFiles(this, QStringLiteral("Choose up to 5 files"));
    if (!self)
        co_return;
    QList<PickedFile> files;
    for (const QString& path : paths)
        files.append({path, QFileInfo(path).fileName(), -1});
    m_controller->filesChosen(files);
}

void FileTransferSenderScreen::close()
{
    if (std::exchange(m_closing, true))
        return;
    // After the signal that asked for it has returned.
    QTimer::singleShot(0, this, [this] { Navigator::closeRouteOf(this); });
}

void FileTransferSenderScreen::rebuildRows()
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rowWidgets.clear();
    for (const auto& row : m_controller->rows()) {
        auto* box = new QWidget(m_rowsBox);
        box->setObjectName("receiverRow");
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto* head = new QHBoxLayout;
        RowWidgets widgets;
        widgets.name = makeText(QString(), AppStyle::txtMontserratRomanSemiBold14(), box);
        widgets.name->setObjectName("receiverName");
        widgets.mark = new TransferStatusMark(box);
        head->addWidget(widgets.name, 1);
        head->addWidget(widgets.mark);
        column->addLayout(head);
        for (qsizetype f = 0; f < row.files.size(); ++f) {
            FileWidgets file;
            file.name = makeText(QString(), AppStyle::txtParagraph(), box, Qt::AlignLeft | Qt::AlignTop, true);
            file.name->setObjectName("fileName");
            file.name->setMaximumHeight(file.name->fontMetrics().lineSpacing() * 2 + 2);
            file.bar = new TransferProgressBar(box);
            file.speed = makeText(QString(), TextStyle{ColorConstant::gray20099, 12, 400}, box);
            file.speed->setObjectName("fileSpeed");
            column->addWidget(file.name);
            column->addWidget(file.bar);
            column->addWidget(file.speed);
            widgets.files.append(file);
        }
        m_rows->addWidget(box);
        m_rowWidgets.append(widgets);
    }
}

void FileTransferSenderScreen::redraw()
{
    setTransferHeading(m_heading, m_controller->deviceCountText());
    m_preparing->setVisible(m_controller->isPreparing());
    const auto rows = m_controller->rows();
    bool sameShape = rows.size() == m_rowWidgets.size();
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows[i].files.size() == m_rowWidgets[i].files.size();
    if (!sameShape)
        rebuildRows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        RowWidgets& widgets = m_rowWidgets[i];
        widgets.name->setText(rows[i].name);
        widgets.mark->setStatus(rows[i].status);
        for (qsizetype f = 0; f < rows[i].files.size(); ++f) {
            const auto& line = rows[i].files[f];
            FileWidgets& file = widgets.files[f];
            file.name->setText(line.name);
            file.bar->setState(line.status, line.progress, TransferColors::declinedOnSender);
            file.speed->setText(line.speed);
            file.speed->setVisible(!line.speed.isEmpty());
        }
    }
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
