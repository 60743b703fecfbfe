/*
 * Adapts a FileTransferSendSession to the sender screen. The constructor builds the session and
 * forwards its signals. open starts the send with the dropped files or asks the screen for the
 * chooser. The read methods turn the session's transfers into rows of receivers and their files.
 * Every method checks m_session first, so a controller whose session could not be built only emits
 * closeRequested, reports zero devices and gives no rows.
 */
#include "ui/screens/file_transfer/file_transfer_sender_controller.h"

#include "core/common/error.h"
#include "core/log/file_logger.h"

FileTransferSenderController::FileTransferSenderController(TransferTarget target, QList<PickedFile> files, QObject* parent)
    : QObject(parent)
    , m_dropped(std::move(files))
{
    // If the session constructor throws, the error is logged and m_session stays null. No signals
    // are connected, and open later answers with closeRequested.
    try {
        m_session = new FileTransferSendSession(std::move(target));
    } catch (const std::exception& e) {
        Utils::log("File transfer: " + errorText(e));
        return;
    }
    connect(m_session, &FileTransferSendSession::changed, this, &FileTransferSenderController::changed);
    connect(m_session, &FileTransferSendSession::message, this, &FileTransferSenderController::message);
    connect(m_session, &FileTransferSendSession::closeRequested, this, &FileTransferSenderController::closeRequested);
    connect(m_session, &FileTransferSendSession::chooseAgainRequested, this,
            &FileTransferSenderController::chooseFilesRequested);
}

FileTransferSenderController::~FileTransferSenderController()
{
    // m_session is a QPointer, so this block is skipped when the session is already gone.
    // Disconnecting before detach stops the detached session from signalling this dying
    // controller.
    if (m_session) {
        disconnect(m_session, nullptr, this, nullptr);
        m_session->detach();
    }
}

void FileTransferSenderController::open()
{
    if (!m_session) {
        emit closeRequested();
        return;
    }
    if (m_dropped.isEmpty())
        emit chooseFilesRequested();
    else
        (void)m_session->chooseFiles(std::exchange(m_dropped, {}));
}

void FileTransferSenderController::filesChosen(const QList<PickedFile>& files)
{
    if (m_session)
        (void)m_session->chooseFiles(files);
}

QString FileTransferSenderController::deviceCountText() const
{
    const qsizetype count = m_session ? m_session->transfers().size() : 0;
    // For example, three transfers give "3 DEVICES", and no session gives "0 DEVICES".
    return count == 1 ? QStringLiteral("1 DEVICE") : QString("%1 DEVICES").arg(count);
}

QList<FileTransferSenderController::Row> FileTransferSenderController::rows() const
{
    QList<Row> rows;
    if (!m_session)
        return rows;
    const auto& transfers = m_session->transfers();
    for (qsizetype t = 0; t < transfers.size(); ++t) {
        Row row;
        row.name = m_session->receiverName(int(t));
        row.status = transfers[t].status;
        for (qsizetype f = 0; f < transfers[t].files.size(); ++f) {
            const auto& file = transfers[t].files[f];
            row.files.append({file->fileName, file->status, file->progress, m_session->speedText(int(t), int(f))});
        }
        rows.append(row);
    }
    return rows;
}

bool FileTransferSenderController::isPreparing() const
{
    return m_session && m_session->phase() == FileTransferSendSession::Phase::preparing;
}

bool FileTransferSenderController::isStopped() const
{
    return !m_session || m_session->isStopped();
}

void FileTransferSenderController::stopSharing()
{
    if (m_session)
        m_session->stopSharing();
}
