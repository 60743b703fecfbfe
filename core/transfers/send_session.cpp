/*
 * Runs the sending side of one file transfer. The user picks files, which are checked and copied
 * into a session folder; one transfer is built per receiving device, devices lacking a key are
 * looked up, and the files are offered through the notification listener. While offering,
 * NotificationCenter subscriptions deliver the receivers' progress and status, which update the
 * shared file records and the per-file rates that are also sampled every kRateTickMs. The phase
 * goes from choosing through preparing to offering and ends in stopped. Both finish() and detach()
 * must have happened, with no coroutine running, before maybeDelete() deletes the session.
 */
#include "core/transfers/send_session.h"

#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/session_running.h"
#include "core/transfers/transfer_files.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

namespace {

// A random UUID without braces, used for both file IDs and transfer IDs.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool isOpenedName(const std::optional<QString>& name)
{
    // A name counts as opened only when it is present, non-empty and neither "-" nor "Encrypted
    // device name"; anything else still needs resolving.
    return name && !name->isEmpty() && *name != "-" && *name != "Encrypted device name";
}

} // namespace

FileTransferSendSession::FileTransferSendSession(TransferTarget target, QObject* parent)
    : QObject(parent)
    , m_target(std::move(target))
{
    // The constructor throws before subscribing when the target names neither a group nor a
    // device.
    if (!m_target.groupModel && !m_target.deviceModel)
        throw TandrelError("You must provide a groupModel, userGroupModel or deviceModel");
    auto& center = NotificationCenter::shared();
    // An any_cast to a pointer gives null for a payload of another type, and such a payload is
    // ignored.
    center.subscribe(NotificationName::fileTransferStatusChanged, this, [this](const std::any& object) {
        if (const auto* detail = std::any_cast<FileDetail>(&object))
            onFileProgress(*detail);
    });
    center.subscribe(NotificationName::userTransferStatusChanged, this, [this](const std::any& object) {
        if (const auto* model = std::any_cast<DirectFileTransferEventModel>(&object))
            onTransferStatus(*model);
    });
}

FileTransferSendSession::~FileTransferSendSession()
{
    NotificationCenter::shared().unsubscribe(this);
    // Files still on offer are withdrawn, so the listener stops serving them once the session is
    // gone.
    if (m_phase == Phase::offering)
        TandrelNotificationListener::instance().withdrawFiles(offeredFileIDs());
    // Only a folder not already removed is left here, since finish() and stopServing() empty
    // m_folder.
    if (!m_folder.isEmpty())
        (void)FileTransferUtils::removeSessionFolder(m_folder);
}

QString FileTransferSendSession::receiverName(int index) const
{
    if (index < 0 || index >= m_transfers.size())
        return {};
    const UserDirectFileTransferModel& t = m_transfers[index];
    // The name comes from resolveNames() first, then the display name, then the raw device ID.
    QString name = m_names.value(t.device.deviceID);
    if (name.isEmpty())
        name = FileTransferUtils::deviceDisplayName(t.device);
    if (name.isEmpty())
        name = t.device.deviceID;
    // A device without a user group, or one already named as the main device, is shown by its name
    // alone; otherwise the result looks like "Ana (Laptop)".
    if (!t.userGroupModel || name.contains("(Main Device)"))
        return name;
    const auto& group = *t.userGroupModel;
    // The user part falls back from the group name to the group ID, then to "User".
    const QString user = group.groupName && !group.groupName->isEmpty() ? *group.groupName
        : group.groupID && !group.groupID->isEmpty()                    ? *group.groupID
                                                                        : QStringLiteral("User");
    return QString("%1 (%2)").arg(user, name);
}

QString FileTransferSendSession::speedText(int transfer, int file) const
{
    if (transfer < 0 || transfer >= m_transfers.size() || file < 0 || file >= m_transfers[transfer].files.size())
        return {};
    const auto& record = m_transfers[transfer].files[file];
    // Speed is shown only while offering and for a file the receiver reports as inProgress; the
    // file size from preparation is the total.
    if (m_phase != Phase::offering || record->status != FileTransferStatus::inProgress)
        return {};
    return FileTransferUtils::speedText(m_rates[transfer].files[file], record->fileSize);
}

QCoro::Task<> FileTransferSendSession::chooseFiles(QList<PickedFile> files)
{
    // Ignored outside the choosing phase or after detach, so a late chooser result does nothing.
    if (m_phase != Phase::choosing || m_detached)
        co_return;
    if (files.isEmpty()) {
        emit message(QStringLiteral("No files selected."));
        emit closeRequested();
        finish();
        co_return;
    }
    // The phase stays choosing, so the chooser's next result is accepted; the request to choose
    // again fires only if that still holds after the delay.
    if (files.size() > kMaxFiles) {
        emit message(QStringLiteral("You can only send up to 5 files at a time."));
        // A dropped list cannot be chosen again: the chooser opens for both.
        TimerSource::current().singleShot(kRechooseDelayMs, this, [this] {
            if (m_phase == Phase::choosing && !m_detached)
                emit chooseAgainRequested();
        });
        co_return;
    }
    co_await prepare(std::move(files));
}

QCoro::Task<> FileTransferSendSession::prepare(QList<PickedFile> files)
{
    SessionRunning running(this);
    // The phase changes before the first await, so a second chooseFiles() made while this runs is
    // ignored.
    m_phase = Phase::preparing;
    emit changed();
    try {
        m_folder = co_await FileTransferUtils::newSessionFolder(QStringLiteral("send"));
        QStringList problems;
        // Stops checking further files once the session is detached.
        for (qsizetype i = 0; i < files.size() && !m_detached; ++i) {
            const PickedFile& picked = files[i];
            const QString shownName = picked.name.isEmpty() ? QFileInfo(picked.path).fileName() : picked.name;
            // A file that fails its check is skipped, and its error is kept for the user.
            const auto check = co_await FileTransferUtils::checkPickedFile(picked.path, shownName);
            if (!check.ok) {
                problems << check.error;
                continue;
            }
            DirectFileModel model;
            model.fileName = FileTransferUtils::getUploadCleanedFileName(shownName);
            model.fileSize = check.size;
            // A folder per file: two files with the same cleaned name keep their own bytes.
            const QString slot = QDir(m_folder).filePath(QString::number(i));
            QDir().mkpath(slot);
            const QString copy = QDir(slot).filePath(model.fileName);
            // When the picked file already is the copy target, the && skips the copy and the file
            // is offered from where it is.
            const bool copied = QFileInfo(picked.path).canonicalFilePath() != QFileInfo(copy).absoluteFilePath()
                && co_await FileTransferUtils::copyFileContentsAsync(picked.path, copy);
            if (!copied)
                Utils::log("File transfer: offering " + picked.path + " from where it was picked: it could not be copied");
            // A file that could not be copied is offered from its picked path, and isCopy records
            // which case applies.
            model.path = copied ? copy : picked.path;
            model.isCopy = copied;
            m_picked.append(model);
        }
        // Detaching during the checks or copies ends the session here.
        if (m_detached) {
            finish();
            co_return;
        }
        if (m_picked.isEmpty()) {
            emit message(problems.isEmpty() ? QStringLiteral("No files selected.") : problems.first());
            emit closeRequested();
            finish();
            co_return;
        }
        // When only some files were refused, the first problem is shown and the rest are still
        // sent.
        if (!problems.isEmpty())
            emit message(problems.first());

        buildTransfers();
        if (m_transfers.isEmpty()) {
            emit message(QStringLiteral("No devices found for selected user/group."));
            emit closeRequested();
            finish();
            co_return;
        }
        emit changed();
        (void)resolveNames();
        // Awaited, because transfers whose device has no key must be marked unoffered before
        // startOffering().
        co_await findKeys();
        // Checked again after the awaited lookups.
        if (m_detached) {
            finish();
            co_return;
        }
        startOffering();
    } catch (const std::exception& e) {
        Utils::log("File transfer: preparing the files failed: " + errorText(e));
        emit message(QStringLiteral("The files could not be prepared."));
        emit closeRequested();
        finish();
    }
}

void FileTransferSendSession::buildTransfers()
{
    // Rebuilt from scratch out of m_picked, which prepare() filled before calling this.
    m_transfers.clear();
    if (!m_target.groupModel) {
        populateForSingleDevice(*m_target.deviceModel, std::nullopt);
    } else {
        const QList<GroupModel> groups = GroupUtils::getAllGroups();
        // Only a group whose ID matches and that names a creator device becomes a user group.
        const auto userGroupOf = [&groups](const std::optional<QString>& groupID) -> std::optional<UserGroupModel> {
            for (const GroupModel& g : groups)
                if (groupID && g.groupID == groupID && g.userGroupCreatorDeviceID)
                    return UserGroupModel::fromGroupModel(g, QStringLiteral("400"), *g.userGroupCreatorDeviceID);
            return std::nullopt;
        };
        const auto own = GroupUtils::getMyLocalUserGroupModel();
        const std::optional<QString> ownID = own ? own->groupID : std::nullopt;
        // A user-group target sends to that user's devices; a normal group sends to the devices of
        // each member's user group.
        if (m_target.isUserGroup) {
            if (const auto user = userGroupOf(m_target.groupModel->groupID))
                populateForUserGroup(*user, ownID);
        } else {
            for (const auto& [memberID, entry] : m_target.groupModel->membersMap)
                if (const auto user = userGroupOf(memberID))
                    populateForUserGroup(*user, ownID);
        }
    }
    // m_rates mirrors m_transfers index for index, with one TransferRate per file, so
    // m_rates[t].files[f] belongs to m_transfers[t].files[f].
    m_rates.clear();
    for (const auto& t : m_transfers)
        m_rates.append(Rates{QList<TransferRate>(t.files.size())});
}

void FileTransferSendSession::populateForUserGroup(const UserGroupModel& group,
                                                   const std::optional<QString>& ownUserGroupID)
{
    // A group's sending does not go to the sender's own devices.
    if (!m_target.isUserGroup && ownUserGroupID && group.groupID == ownUserGroupID)
        return;
    // Each device becomes its own transfer and carries the user group for receiverName().
    for (const Device& device : group.deviceList)
        populateForSingleDevice(device, group);
}

void FileTransferSendSession::populateForSingleDevice(const Device& device, const std::optional<UserGroupModel>& userGroup)
{
    // This device is never a receiver, and neither is a device with an empty ID.
    if (device.deviceID.isEmpty() || AppState::currentDeviceID() == device.deviceID)
        return;
    // A device reached through two groups keeps the user group it was first reached with.
    for (const auto& t : m_transfers)
        if (t.device.deviceID == device.deviceID)
            return; // reached twice: offered once
    UserDirectFileTransferModel transfer;
    transfer.userGroupModel = userGroup;
    transfer.device = device;
    for (const DirectFileModel& picked : m_picked) {
        // Each device gets its own records and fresh file IDs. One picked file sent to two devices
        // therefore has two IDs, and each progress report matches a single device.
        auto file = std::make_shared<DirectFileTransferModel>();
        file->fileID = newUuid();
        file->fileName = picked.fileName;
        file->fileSize = picked.fileSize;
        file->status = FileTransferStatus::pending;
        file->progress = 0.0;
        file->path = picked.path;
        transfer.files.append(file);
    }
    // With no picked files there is no transfer for this device.
    if (transfer.files.isEmpty())
        return;
    transfer.transferID = newUuid();
    transfer.status = TransferRequestStatus::pending;
    m_transfers.append(transfer);
}

QCoro::Task<> FileTransferSendSession::findKeys()
{
    SessionRunning running(this);
    // Group records may carry devices without their key: the server is asked before giving up.
    for (qsizetype i = 0; i < m_transfers.size(); ++i) {
        Device& device = m_transfers[i].device;
        // Devices that already carry a key are not looked up.
        if (device.rsaPubKey && !device.rsaPubKey->isEmpty())
            continue;
        std::optional<QString> key;
        try {
            key = co_await Utils::getDeviceRsaPubKey(device.deviceID);
        } catch (const std::exception& e) {
            Utils::log("File transfer: no key for " + device.deviceID + ": " + errorText(e));
        }
        if (key && !key->isEmpty()) {
            m_transfers[i].device.rsaPubKey = key;
            continue;
        }
        // A device still without a key fails locally: its transfer joins m_unoffered, so it is
        // never offered and never sent a cancel.
        m_transfers[i].status = TransferRequestStatus::failed;
        m_unoffered.insert(m_transfers[i].transferID);
        for (const auto& file : m_transfers[i].files)
            file->status = FileTransferStatus::failed;
    }
}

QCoro::Task<> FileTransferSendSession::resolveNames()
{
    SessionRunning running(this);
    // resolveNames() runs unawaited, so the session may be deleted while a name lookup waits; self
    // then turns null and the loop ends.
    QPointer<FileTransferSendSession> self(this);
    // Copies, so the loop holds no references into m_transfers across its awaits.
    QList<Device> devices;
    for (const auto& t : m_transfers)
        if (!isOpenedName(t.device.decryptedNickname))
            devices.append(t.device);
    for (Device& device : devices) {
        // A device without an encrypted nickname has nothing to decrypt and keeps its display
        // name.
        if (!device.nickname || device.nickname->isEmpty())
            continue;
        QString name;
        try {
            name = co_await Utils::getDeviceDecryptedName(device);
        } catch (const std::exception& e) {
            Utils::debugLog("File transfer: " + errorText(e));
        }
        if (!self)
            co_return;
        // Only an opened name is kept, keyed by device ID for receiverName().
        if (isOpenedName(name)) {
            m_names.insert(device.deviceID, name);
            emit changed();
        }
    }
}

QStringList FileTransferSendSession::offeredFileIDs() const
{
    // Every file of every transfer, unoffered ones included.
    QStringList ids;
    for (const auto& t : m_transfers)
        for (const auto& f : t.files)
            ids << f->fileID;
    return ids;
}

void FileTransferSendSession::startOffering()
{
    QList<UserDirectFileTransferModel> offered;
    // Transfers without a key are left out of the offer.
    for (const auto& t : m_transfers)
        if (!m_unoffered.contains(t.transferID))
            offered.append(t);
    // With nothing to offer, the session stops and finishes at once.
    if (offered.isEmpty()) {
        m_phase = Phase::stopped;
        emit changed();
        finish();
        return;
    }
    auto& listener = TandrelNotificationListener::instance();
    (void)listener.startServer();
    // The files are served before the receivers are told. The phase becomes offering before
    // sampleRates(), which schedules nothing otherwise.
    listener.addFilesForFileTransfer(offered);
    m_phase = Phase::offering;
    emit changed();
    (void)FileTransferUtils::sendFileTransferEventToAll(offered);
    sampleRates();
}

void FileTransferSendSession::onFileProgress(const FileDetail& detail)
{
    // Reports that arrive outside offering are ignored.
    if (m_phase != Phase::offering)
        return;
    for (qsizetype t = 0; t < m_transfers.size(); ++t) {
        const auto& files = m_transfers[t].files;
        for (qsizetype f = 0; f < files.size(); ++f) {
            if (files[f]->fileID != detail.fileID)
                continue;
            // Reports can overtake each other: only a larger fraction counts.
            if (detail.progress > files[f]->progress) {
                // Capped at 1.0. For example, 0.25 of an 8,000,000-byte file samples 2,000,000
                // bytes for its rate; a smaller fraction leaves the status unchanged as well.
                files[f]->progress = std::min(1.0, detail.progress);
                files[f]->status = detail.status;
                m_rates[t].files[f].add(TimerSource::current().nowMs(), qint64(files[f]->progress * double(files[f]->fileSize)));
            }
            // A matching report redraws the screens even when its fraction was ignored.
            emit changed();
            return;
        }
    }
}

void FileTransferSendSession::onTransferStatus(const DirectFileTransferEventModel& model)
{
    if (m_phase != Phase::offering)
        return;
    for (auto& transfer : m_transfers) {
        if (transfer.transferID != model.transferID)
            continue;
        // Unoffered transfers keep their failed status, whatever is reported.
        if (m_unoffered.contains(transfer.transferID))
            return;
        transfer.status = model.status;
        // A decline marks every file of that transfer as declined.
        if (model.status == TransferRequestStatus::declined)
            for (const auto& file : transfer.files)
                file->status = FileTransferStatus::declined;
        emit changed();
        stopIfAllAnswered();
        return;
    }
}

void FileTransferSendSession::stopIfAllAnswered()
{
    // Serving goes on while any transfer is pending or accepted. Failed, declined and completed
    // transfers count as answered, including unoffered ones, since they are failed.
    for (const auto& t : m_transfers)
        if (t.status == TransferRequestStatus::pending || t.status == TransferRequestStatus::accepted)
            return;
    stopServing();
    emit changed();
    finish();
}

void FileTransferSendSession::stopServing()
{
    // Withdrawn only while offering. The exchange empties m_folder, so the folder is removed once
    // and neither finish() nor the destructor removes it again.
    if (m_phase == Phase::offering)
        TandrelNotificationListener::instance().withdrawFiles(offeredFileIDs());
    m_phase = Phase::stopped;
    if (!m_folder.isEmpty())
        (void)FileTransferUtils::removeSessionFolder(std::exchange(m_folder, QString()));
}

void FileTransferSendSession::stopSharing()
{
    // Read before stopServing(), which sets the phase to stopped.
    const bool wasOffering = m_phase == Phase::offering;
    stopServing();
    emit changed();
    if (wasOffering)
    {
        // Cancels go only to receivers that were actually offered the files.
        QList<UserDirectFileTransferModel> offered;
        for (const auto& t : m_transfers)
            if (!m_unoffered.contains(t.transferID))
                offered.append(t);
        (void)FileTransferUtils::sendCancelFileTransferEventToAll(offered);
    }
    finish();
}

void FileTransferSendSession::detach()
{
    // Only the first call acts; later calls return here.
    if (m_detached)
        return;
    m_detached = true;
    // Choosing or offering ends here. Preparing is left to prepare(), which checks m_detached
    // after its awaits and finishes itself.
    if (m_phase == Phase::offering || m_phase == Phase::choosing) {
        stopServing();
        finish();
    }
    maybeDelete();
}

void FileTransferSendSession::sampleRates()
{
    // Only one tick is pending at a time, and only while offering.
    if (m_rateTickRunning || m_phase != Phase::offering)
        return;
    m_rateTickRunning = true;
    TimerSource::current().singleShot(kRateTickMs, this, [this] {
        m_rateTickRunning = false;
        if (m_phase != Phase::offering)
            return;
        bool moving = false;
        const qint64 now = TimerSource::current().nowMs();
        for (qsizetype t = 0; t < m_transfers.size(); ++t)
            for (qsizetype f = 0; f < m_transfers[t].files.size(); ++f) {
                const auto& file = m_transfers[t].files[f];
                // Only files reported as inProgress are sampled. Their bytes come from the last
                // reported fraction, so a file with no new report samples the same count again.
                if (file->status != FileTransferStatus::inProgress)
                    continue;
                moving = true;
                m_rates[t].files[f].add(now, qint64(file->progress * double(file->fileSize)));
            }
        if (moving)
            emit changed();
        // Reschedules itself every kRateTickMs until the phase leaves offering.
        sampleRates();
    });
}

void FileTransferSendSession::finish()
{
    // An offering phase is left as it is; stopServing() is what ends it.
    if (m_phase == Phase::choosing || m_phase == Phase::preparing)
        m_phase = Phase::stopped;
    if (!m_folder.isEmpty())
        (void)FileTransferUtils::removeSessionFolder(std::exchange(m_folder, QString()));
    // finish() may run more than once, and deletion still waits for detach().
    m_finished = true;
    maybeDelete();
}

void FileTransferSendSession::maybeDelete()
{
    // Deleted only after both detach() and finish(), and never while m_running is above zero.
    if (m_detached && m_finished && m_running == 0)
        deleteLater();
}
