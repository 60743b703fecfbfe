/*
 * Runs the receiving side of one accepted transfer request, and keeps a process-wide registry so
 * that each request has one session. start() runs prepare(), which makes the session folder, gives
 * each file its target path and finds the sender and its key. It then runs downloadAll(), which
 * reports acceptance, runs up to kMaxParallelDownloads workers over a shared file cursor and
 * reports the outcome. Each file's progress comes in through onProgress() and reaches the sender
 * either at once or on the rate tick. The session deletes itself in maybeDelete() once no screen
 * is attached, nothing runs and a started run has ended.
 */
#include "core/transfers/receive_session.h"

#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/crypto/base64.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_delivery.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/transfers/download_file.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/session_running.h"
#include "core/transfers/transfer_files.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <vector>

namespace {

// The registry behind find() and forRequest(), keyed by keyOf(). A session leaves it when
// prepare() finds no sender, in maybeDelete() or in its destructor, whichever comes first.
QHash<QString, FileTransferReceiveSession*>& sessions()
{
    static QHash<QString, FileTransferReceiveSession*> running;
    return running;
}

// Timestamp for the debug log lines of download(), in local time with milliseconds.
QString now() { return QDateTime::currentDateTime().toString(Qt::ISODateWithMs); }

// What the user reads under a file that failed.
QString describeFailure(const QString& error)
{
    // Only an error text that starts with "Status Code 404" is rewritten; any other text reaches
    // the user unchanged.
    if (error.startsWith("Status Code 404"))
        return QStringLiteral("The sender no longer offers this file.");
    return error;
}

} // namespace

QString FileTransferReceiveSession::keyOf(const QString& tandrelID, const QString& transferID)
{
    // The newline keeps the two IDs apart: ("ab", "c") and ("a", "bc") give different keys, as
    // long as neither ID contains a newline.
    return tandrelID + u'\n' + transferID;
}

FileTransferReceiveSession* FileTransferReceiveSession::find(const QString& tandrelID, const QString& transferID)
{
    // QHash::value gives nullptr when no session is registered under the key.
    return sessions().value(keyOf(tandrelID, transferID));
}

FileTransferReceiveSession* FileTransferReceiveSession::forRequest(const std::shared_ptr<DirectFileTransferEventModel>& request)
{
    if (!request)
        return nullptr;
    // A request accepted again while its session is registered gets that same session, so its
    // files are not downloaded twice.
    if (auto* running = find(request->tandrelID, request->transferID))
        return running;
    // The new session registers itself in its constructor but is not started; the caller calls
    // start().
    return new FileTransferReceiveSession(request);
}

FileTransferReceiveSession::FileTransferReceiveSession(std::shared_ptr<DirectFileTransferEventModel> request)
    : m_request(std::move(request))
    , m_key(keyOf(m_request->tandrelID, m_request->transferID))
{
    // Registered at once, so a second forRequest() made before start() finds this session.
    sessions().insert(m_key, this);
    for (const FileDetail& detail : m_request->files) {
        File file;
        // Each offered file gets an entry in request order, and that index later names its slot
        // folder; the path stays empty until prepare() sets it.
        file.model = DirectFileTransferModel::fromFileDetail(detail, QString());
        m_files.append(file);
    }
}

FileTransferReceiveSession::~FileTransferReceiveSession()
{
    // Removed only while the entry still points at this session: prepare() or maybeDelete() may
    // have removed it already, and the key may by then belong to a newer session for the same
    // request.
    if (sessions().value(m_key) == this)
        sessions().remove(m_key);
    // Downloads still running are cut; a control that was already deleted reads as null through
    // its QPointer.
    for (File& file : m_files)
        if (file.control)
            file.control->abort(QStringLiteral("Transfer stopped"));
    // The downloaded files go with the folder; the result of removing it is ignored.
    if (!m_folder.isEmpty())
        (void)FileTransferUtils::removeSessionFolder(m_folder);
}

QString FileTransferReceiveSession::senderName() const
{
    return m_sender ? FileTransferUtils::deviceDisplayName(*m_sender) : QString();
}

QString FileTransferReceiveSession::speedText(int index) const
{
    if (index < 0 || index >= m_files.size())
        return {};
    const File& file = m_files[index];
    // The resuming text is checked before the status, so a file waiting to go on after a break
    // shows it whatever its status.
    if (!m_stopped && file.resuming > 0)
        return QStringLiteral("Connection lost, resuming…");
    if (m_stopped || file.model.status != FileTransferStatus::inProgress)
        return {};
    // The length the download announced wins when it is positive; otherwise the size from the
    // request is used.
    const qint64 length = file.control && file.control->announcedLength() > 0 ? file.control->announcedLength()
                                                                              : file.model.fileSize;
    return FileTransferUtils::speedText(file.rate, length);
}

void FileTransferReceiveSession::start()
{
    // Later calls return here. The task from run() is not kept, so the coroutine goes on by
    // itself.
    if (m_started)
        return;
    m_started = true;
    (void)run();
}

void FileTransferReceiveSession::attach()
{
    ++m_attached;
}

void FileTransferReceiveSession::detach()
{
    // The count never goes below zero, so an extra detach() leaves it at zero; each detach() may
    // delete the session.
    if (m_attached > 0)
        --m_attached;
    maybeDelete();
}

void FileTransferReceiveSession::maybeDelete()
{
    // Kept while a screen is attached or m_running is above zero.
    if (m_attached > 0 || m_running > 0)
        return;
    // A started session stays until it has ended or found no sender; a session that was never
    // started is deleted as soon as nothing holds it.
    if (m_started && m_phase != Phase::ended && m_phase != Phase::unavailable)
        return;
    // Unregistered before deletion, so find() stops returning a session that is about to go.
    if (sessions().value(m_key) == this)
        sessions().remove(m_key);
    deleteLater();
}

QCoro::Task<> FileTransferReceiveSession::run()
{
    // The SessionRunning guard lives for the whole run, and downloads start only when prepare()
    // returned true.
    SessionRunning running(this);
    if (co_await prepare())
        co_await downloadAll();
}

QCoro::Task<bool> FileTransferReceiveSession::prepare()
{
    try {
        // An empty own ID turns every report to the sender into a no-op (see
        // sendFileProgressUpdate()).
        m_myDeviceID = AppState::currentDeviceID().value_or(QString());
        m_folder = co_await FileTransferUtils::newSessionFolder(QStringLiteral("receive"));
        for (qsizetype i = 0; i < m_files.size(); ++i) {
            // The slot is ours, the name cleaned: nothing the sender wrote decides where bytes
            // land. Made when its download starts.
            const QString slot = QDir(m_folder).filePath(QString::number(i));
            // For example, file 2 goes to <folder>/2/<cleaned name>. The index slot keeps two
            // files with the same cleaned name apart.
            m_files[i].model.path = QDir(slot).filePath(FileTransferUtils::getSafeLocalFileName(m_files[i].model.fileName));
        }

        // The locally known device is tried first, then a fresh lookup.
        std::optional<Device> sender = Utils::getUserDeviceById(m_request->fromDeviceID);
        if (!sender)
            sender = co_await Utils::getUpdatedDeviceById(m_request->fromDeviceID);
        if (!sender) {
            // Nothing was accepted: the request stays as it was, to be tried again.
            m_phase = Phase::unavailable;
            // Unregistered so that accepting the request again creates a new session instead of
            // finding this one.
            if (sessions().value(m_key) == this)
                sessions().remove(m_key);
            emit message(QStringLiteral("Can't find information from remote device."));
            emit closeRequested();
            emit changed();
            co_return false;
        }
        if (!sender->rsaPubKey || sender->rsaPubKey->isEmpty()) {
            // A failed key lookup is only logged; the check below decides what happens next.
            try {
                sender->rsaPubKey = co_await Utils::getDeviceRsaPubKey(sender->deviceID);
            } catch (const std::exception& e) {
                Utils::log("File transfer: no key for " + sender->deviceID + ": " + errorText(e));
            }
        }
        // Stored before the key check, so senderName() works even for a session that then fails.
        m_sender = sender;
        if (!sender->rsaPubKey || sender->rsaPubKey->isEmpty()) {
            // Without its key the sender can be neither asked for the files nor told.
            m_request->status = TransferRequestStatus::failed;
            FileTransferUtils::saveFilesTransferMap();
            for (File& file : m_files) {
                file.model.status = FileTransferStatus::failed;
                file.error = QStringLiteral("The sending device's key is not known.");
            }
            m_phase = Phase::ended;
            emit message(QStringLiteral("Can't reach the sending device: its key is not known."));
            emit changed();
            co_return false;
        }
        m_phase = Phase::downloading;
        emit changed();
        co_return true;
    } catch (const std::exception& e) {
        Utils::log("Error starting downloads: " + errorText(e));
        // Any exception while preparing fails the request and every file locally; the sender is
        // not told here.
        m_request->status = TransferRequestStatus::failed;
        FileTransferUtils::saveFilesTransferMap();
        for (File& file : m_files)
            file.model.status = FileTransferStatus::failed;
        m_phase = Phase::ended;
        emit changed();
    }
    co_return false;
}

QCoro::Task<> FileTransferReceiveSession::downloadAll()
{
    bool userStopped = false;
    try {
        // The sender hears "accepted" first, and this call also saves the request's status.
        sendTransferProgressUpdate(TransferRequestStatus::accepted);
        // m_stopped starts true and must be false before sampleRates(), which schedules nothing
        // while it is true.
        m_stopped = false;
        emit changed();
        sampleRates();

        std::vector<QCoro::Task<>> workers;
        // At most kMaxParallelDownloads workers, fewer when there are fewer files: 3 files start 3
        // workers, 8 files start 5.
        for (int i = 0; i < std::min<int>(kMaxParallelDownloads, int(m_files.size())); ++i)
            workers.push_back(downloadWorker());
        // Each worker already runs once it is created, so awaiting them in turn simply waits for
        // all of them.
        for (auto& worker : workers)
            co_await std::move(worker);

        userStopped = m_stopped;
        bool allCompleted = true;
        for (const File& file : m_files)
            allCompleted = allCompleted && file.model.status == FileTransferStatus::completed;
        // The user's stop gives declined, all files completed gives completed, and anything else
        // gives failed. With no files at all, allCompleted stays true and the request is reported
        // completed.
        sendTransferProgressUpdate(userStopped ? TransferRequestStatus::declined
                                   : allCompleted ? TransferRequestStatus::completed
                                                  : TransferRequestStatus::failed);
        m_finished = !userStopped;
    } catch (const std::exception& e) {
        Utils::log("Error starting downloads: " + errorText(e));
        sendTransferProgressUpdate(TransferRequestStatus::failed);
    }
    // Set on every path. This stops the rate tick at its next run and makes isStopped() true.
    m_stopped = true;
    m_phase = Phase::ended;
    emit changed();
}

QCoro::Task<> FileTransferReceiveSession::downloadWorker()
{
    // All workers share m_next. The coroutines resume on one thread, so each index is taken by
    // exactly one worker: with 7 files, the first of the 5 workers to finish takes index 5.
    while (m_next < m_files.size()) {
        const int index = m_next++;
        co_await download(index);
    }
}

QCoro::Task<> FileTransferReceiveSession::download(int index)
{
    const QString path = m_files[index].model.path;
    Utils::debugLog(now() + " Client Get " + path);
    // A file whose turn comes after the user's stop is failed without sending any request.
    if (m_stopped) {
        fail(index, QStringLiteral("Transfer stopped"));
        co_return;
    }
    QElapsedTimer took;
    took.start();
    // Parented to the session and reachable through m_files, so that stop() and the destructor can
    // abort it.
    auto* control = new FileTransferUtils::DownloadControl(this);
    m_files[index].control = control;
    try {
        // The file's slot folder is made only now, when its download starts.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw TandrelError("Cannot create the folder for " + path);
        OJson request;
        request["fileID"] = JsonUtil::str(m_files[index].model.fileID);
        // Only the sealed request carries the fileID. prepare() made sure the sender's key is
        // present before this dereference.
        const auto sealed = co_await Utils::encryptUsingTheOtherDevicePubKey(*m_sender->rsaPubKey, JsonUtil::dump(request));
        if (!sealed)
            throw TandrelError("The file request could not be sealed");
        OJson body;
        body["fromDeviceID"] = JsonUtil::str(m_myDeviceID);
        body["toDeviceID"] = JsonUtil::str(m_sender->deviceID);
        body["payload"] = JsonUtil::str(Utils::base64EncodeString(JsonUtil::dump(sealed->toJson())));
        const QString url = TandrelNotificationListener::getBaseUrlForDevice(*m_sender) + "/get-file";
        // Checked again after the awaited sealing, during which the user may have stopped.
        if (m_stopped)
            throw TandrelError("Transfer stopped");
        // A broken connection is tried again, asking only for what is missing.
        co_await FileTransferUtils::getDownloadFileResuming(
            body, [this, index](double fraction) { onProgress(index, fraction); }, path, url, control,
            [this, index](int attempt) {
                // A retry is under way: speedText() shows the resuming text until the next
                // progress step resets resuming.
                m_files[index].resuming = attempt;
                ++m_files[index].resumes;
                emit changed();
            });
        Utils::debugLog(now() + " Client Get " + path + " done");
        Utils::debugLog(QString("Time taken: %1 seconds").arg(took.elapsed() / 1000));
        const QFileInfo written(path);
        Utils::debugLog(QString("File exists %1").arg(written.exists() ? "true" : "false"));
        Utils::debugLog(QString("File size %1").arg(written.size()));
    } catch (const std::exception& e) {
        Utils::log("Error downloading file: " + errorText(e));
        // Only whole files are kept.
        QFile::remove(path);
        // Under a stop the user reads "Transfer stopped", whatever error the aborted download
        // raised.
        fail(index, m_stopped ? QStringLiteral("Transfer stopped") : describeFailure(errorText(e)));
    }
    // Runs after success and failure alike. The byte count is kept, and deleteLater() leaves the
    // deletion to the event loop.
    m_files[index].fetched = control->bytesFetched();
    m_files[index].control = nullptr;
    control->deleteLater();
}

void FileTransferReceiveSession::onProgress(int index, double fraction)
{
    File& file = m_files[index];
    // After a stop the file is reported as declined, and the throw abandons this progress step;
    // nothing below it runs.
    if (m_stopped) {
        file.model.status = FileTransferStatus::declined;
        sendFileProgressUpdate(index);
        throw TandrelError("Transfer stopped");
    }
    // A step counts as moving only when the file was already inProgress and not resuming. The
    // first step, the final 1.0 and the first step after a break are therefore sent at once.
    const bool wasMoving = file.model.status == FileTransferStatus::inProgress && file.resuming == 0;
    // Any progress means the connection moves again, which ends the resuming text.
    file.resuming = 0;
    file.model.progress = fraction;
    // Completion needs exactly 1.0; a fraction of 0.999 stays inProgress.
    file.model.status = fraction == 1.0 ? FileTransferStatus::completed : FileTransferStatus::inProgress;
    if (file.control)
        file.rate.add(TimerSource::current().nowMs(), file.control->bytesReceived());
    // Eight files moving at once would otherwise redraw every screen and seal an event for the
    // sender hundreds of times a second: the steps in between are gathered, the rate tick
    // sends what the sender has not heard yet.
    if (wasMoving && file.model.status == FileTransferStatus::inProgress) {
        changedSoon();
        return;
    }
    emit changed();
    sendFileProgressUpdate(index);
}

void FileTransferReceiveSession::changedSoon()
{
    // At most one timer is pending: 40 steps within 250 ms give a single changed().
    if (m_changePending)
        return;
    m_changePending = true;
    TimerSource::current().singleShot(kRedrawMs, this, [this] {
        m_changePending = false;
        emit changed();
    });
}

void FileTransferReceiveSession::fail(int index, const QString& error)
{
    File& file = m_files[index];
    file.model.status = FileTransferStatus::failed;
    file.error = error;
    // Cleared so that speedText() no longer shows the resuming text for a failed file.
    file.resuming = 0;
    sendFileProgressUpdate(index);
    emit changed();
}

void FileTransferReceiveSession::sendFileProgressUpdate(int index)
{
    // Skipped until prepare() has set the own ID and the sender, and for good when it found
    // neither.
    if (m_myDeviceID.isEmpty() || !m_sender)
        return;
    // Recorded before sending, so the rate tick, which compares progress with reported, does not
    // send the same fraction again.
    m_files[index].reported = m_files[index].model.progress;
    (void)Utils::sendEventToDevice(*m_sender, TandrelEventType::updateSingleFileTransferStatus, m_myDeviceID,
                                   m_files[index].model.toFileDetail().toJson(), true);
}

void FileTransferReceiveSession::sendTransferProgressUpdate(TransferRequestStatus status)
{
    // The status is stored and saved even when the sender cannot be told.
    m_request->status = status;
    FileTransferUtils::saveFilesTransferMap();
    if (m_myDeviceID.isEmpty() || !m_sender)
        return;
    (void)Utils::sendEventToDevice(*m_sender, TandrelEventType::updateUserFilesTransferStatus, m_myDeviceID,
                                   m_request->toJson(), true);
}

void FileTransferReceiveSession::stop()
{
    // Acts only while downloading, and only once.
    if (m_phase != Phase::downloading || m_stopped)
        return;
    // Files not yet started fail in download() when their turn comes, and onProgress() throws for
    // the running ones.
    m_stopped = true;
    // Cut at once, not at the next chunk: a stopped download must not keep the line busy.
    for (File& file : m_files)
        if (file.control)
            file.control->abort(QStringLiteral("Transfer stopped"));
    emit changed();
}

void FileTransferReceiveSession::sampleRates()
{
    // Only one tick is pending at a time, and none is scheduled once the session is stopped.
    if (m_rateTickRunning || m_stopped)
        return;
    m_rateTickRunning = true;
    TimerSource::current().singleShot(kRateTickMs, this, [this] {
        m_rateTickRunning = false;
        if (m_stopped)
            return;
        const qint64 nowMs = TimerSource::current().nowMs();
        bool moving = false;
        for (qsizetype i = 0; i < m_files.size(); ++i) {
            File& file = m_files[i];
            if (!file.control || file.model.status != FileTransferStatus::inProgress)
                continue;
            file.rate.add(nowMs, file.control->bytesReceived());
            // Only progress the sender has not heard yet is sent, which covers the steps that
            // onProgress() held back.
            if (file.model.progress != file.reported)
                sendFileProgressUpdate(int(i));
            moving = true;
        }
        if (moving)
            emit changed();
        // Reschedules itself every kRateTickMs until m_stopped is set.
        sampleRates();
    });
}

QCoro::Task<std::optional<QString>> FileTransferReceiveSession::saveFile(int index, QString target)
{
    SessionRunning running(this);
    // Only a completed file with a valid index is saved; anything else gives no path and no
    // message.
    if (index < 0 || index >= m_files.size() || m_files[index].model.status != FileTransferStatus::completed)
        co_return std::nullopt;
    const QString name = m_files[index].model.fileName;
    try {
        const QFileInfo info(target);
        // The chosen name is cleaned again and written into the target's folder; an existing file
        // is never replaced.
        const QString saved = co_await FileTransferUtils::saveCopyWithoutOverwriting(
            m_files[index].model.path, info.absolutePath(), FileTransferUtils::getSafeLocalFileName(info.fileName()));
        emit message(QStringLiteral("File saved."));
        co_return saved;
    } catch (const std::exception& e) {
        Utils::log("Error saving file: " + errorText(e));
        emit message(QString("Error saving file %1.").arg(name));
    }
    co_return std::nullopt;
}

QCoro::Task<FileTransferReceiveSession::SaveAllResult> FileTransferReceiveSession::saveAllFiles(QString folder)
{
    SessionRunning running(this);
    SaveAllResult result;
    if (!QDir().mkpath(folder)) {
        Utils::log("Error saving file: cannot create " + folder);
        emit message(QStringLiteral("The folder could not be created."));
        co_return result;
    }
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        // A copy, not a reference, so the value stays fixed across the await below.
        const DirectFileTransferModel model = m_files[i].model;
        if (model.status != FileTransferStatus::completed)
            continue; // only whole files are saved
        try {
            co_await FileTransferUtils::saveCopyWithoutOverwriting(model.path, folder,
                                                                  FileTransferUtils::getSafeLocalFileName(model.fileName));
            ++result.saved;
        } catch (const std::exception& e) {
            Utils::log("Error saving file: " + errorText(e));
            emit message(QString("Error saving file %1.").arg(model.fileName));
            ++result.failed;
        }
    }
    // For example, 3 of 3 saved gives "All files saved.", 2 of 3 gives "2 files saved." and 1 of 3
    // gives "One file saved."; when nothing was saved there is no summary.
    if (result.saved > 0 && result.saved == m_files.size())
        emit message(QStringLiteral("All files saved."));
    else if (result.saved == 1)
        emit message(QStringLiteral("One file saved."));
    else if (result.saved > 1)
        emit message(QString("%1 files saved.").arg(result.saved));
    co_return result;
}
