#include "ui/screens/file_transfer/file_transfer_receiver_controller.h"

FileTransferReceiverController::FileTransferReceiverController(std::shared_ptr<DirectFileTransferEventModel> request,
                                                               QObject* parent)
    : QObject(parent)
    , m_session(FileTransferReceiveSession::forRequest(request))
{
    if (!m_session)
        return;
    m_session->attach();
    connect(m_session, &FileTransferReceiveSession::changed, this, &FileTransferReceiverController::changed);
    connect(m_session, &FileTransferReceiveSession::message, this, &FileTransferReceiverController::message);
    connect(m_session, &FileTransferReceiveSession::closeRequested, this, &FileTransferReceiverController::closeRequested);
}

FileTransferReceiverController::~FileTransferReceiverController()
{
    if (m_session) {
        disconnect(m_session, nullptr, this, nullptr);
        m_session->detach();
    }
}

void FileTransferReceiverController::open()
{
    if (!m_session) {
        emit closeRequested();
        return;
    }
    m_session->start();
    emit changed();
}

bool FileTransferReceiverController::isLoading() const
{
    return m_session && m_session->phase() == FileTransferReceiveSession::Phase::loading;
}

QString FileTransferReceiverController::senderNameText() const
{
    return m_session ? m_session->senderName().toUpper() : QString();
}

QList<FileTransferReceiverController::FileLine> FileTransferReceiverController::files() const
{
    QList<FileLine> lines;
    if (!m_session)
        return lines;
    const auto& files = m_session->files();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto& model = files[i].model;
        lines.append({model.fileName, model.status, model.progress, m_session->speedText(int(i)), files[i].error,
                      model.status == FileTransferStatus::completed});
    }
    return lines;
}

bool FileTransferReceiverController::isDownloading() const
{
    return m_session && m_session->phase() == FileTransferReceiveSession::Phase::downloading && !m_session->isStopped();
}

bool FileTransferReceiverController::canSaveAll() const
{
    return m_session && m_session->isFinished();
}

void FileTransferReceiverController::stop()
{
    if (m_session)
        m_session->stop();
}

QCoro::Task<> FileTransferReceiverController::saveFile(int index, QString target)
{
    QPointer<FileTransferReceiveSession> session = m_session;
    if (session && !target.isEmpty())
        co_await session->saveFile(index, target);
}

QCoro::Task<> FileTransferReceiverController::saveAllFiles(QString folder)
{
    QPointer<FileTransferReceiveSession> session = m_session;
    if (session && !folder.isEmpty())
        co_await session->saveAllFiles(folder);
}
