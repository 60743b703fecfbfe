/*
 * Keeps each network's list of received transfer requests in AppState::filesTransferMap, stores
 * the map and derives the badge count from it, and turns incoming transfer events into
 * notifications. After a stored request is added or changed in place, saveFilesTransferMap runs;
 * it writes the whole map and then recounts the badge. Outgoing offers and withdrawals share one
 * sender, which builds each device's payload from a single snapshot of the current network.
 * Answers to received requests go to the sending device alone. The name helpers turn a picked file
 * name into the name it is offered under, and turn an offered name into one that can be created
 * locally.
 */
#include "core/transfers/file_transfer_utils.h"

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/events/event_delivery.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/files.h"
#include "core/store/store_keys.h"

#include <QDateTime>
#include <QRegularExpression>

namespace FileTransferUtils {

namespace {

// Started without waiting: what fails is only logged.
QCoro::Task<> confirmQuietly(QString eventID)
{
    // The errors are caught here because the callers drop the task, so nothing else would see
    // them.
    try {
        co_await ApiCaller::shared().confirmEvent(eventID);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
}

QString lastPathComponent(const QString& name)
{
    // Both separators count on every platform. For "a/b\\c.txt" the later one, at index 3, wins
    // and "c.txt" is returned. A name that has neither separator comes back unchanged.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return cut < 0 ? name : name.mid(cut + 1);
}

// Device names that Windows opens as devices whatever their extension.
bool isReservedWindowsName(const QString& name)
{
    // Static, so the pattern is compiled once.
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9\u00B9\u00B2\u00B3]|LPT[0-9\u00B9\u00B2\u00B3])$"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the part before the first dot is matched, after trimming, so "nul.tar.gz" and "CON
    // .txt" are both reserved.
    const QString stem = name.section(u'.', 0, 0).trimmed();
    return reserved.match(stem).hasMatch();
}

// The event payload for one transfer, as of now.
DirectFileTransferEventModel offerModel(const UserDirectFileTransferModel& transfer, const Tandrel& current,
                                        TransferRequestStatus status, bool withFiles)
{
    DirectFileTransferEventModel model;
    // Only offers carry the file list; withdrawals leave it empty.
    if (withFiles)
        model.files = transfer.fileDetails();
    model.tandrelID = *current.tandrelID;
    model.fromDeviceID = *current.deviceID;
    // The timestamp travels as a decimal string of milliseconds.
    model.milliSecondsSinceEpoch = QString::number(QDateTime::currentMSecsSinceEpoch());
    model.transferID = transfer.transferID;
    model.status = status;
    return model;
}

bool canSend(const QList<UserDirectFileTransferModel>& transfers)
{
    // Sending needs at least one transfer, plus both this device's identifier and the current
    // network's identifier.
    return !transfers.isEmpty() && AppState::currentDeviceID() && AppState::currentTandrelID();
}

} // namespace

namespace {

// Offers (pending, with the files and a push notice) and withdrawals go out the same way: one
// event to each receiving device, none waited for.
void sendTransferEvents(const QList<UserDirectFileTransferModel>& transfers, TransferRequestStatus status)
{
    if (!canSend(transfers))
        return;
    // One snapshot of the current network serves every transfer in the list.
    const Tandrel current = *AppState::userCurrentTandrel();
    const bool offer = status == TransferRequestStatus::pending;
    for (const UserDirectFileTransferModel& transfer : transfers) {
        // Each transfer has its own try, so a failure for one device does not stop the others.
        try {
            const OJson payload = offerModel(transfer, current, status, offer).toJson();
            (void)Utils::sendEventToDevice(transfer.device, TandrelEventType::fileTransfer, *current.deviceID, payload);
            // A withdrawal ends here; only an offer also gets a push notice.
            if (!offer)
                continue;
            OJson extra;
            extra["action"] = "fileTransfer";
            // The notice carries the same event payload, serialized to a UTF-8 string.
            extra["payload"] = JsonUtil::dumpUtf8(payload);
            (void)ApiCaller::shared().sendNotification({transfer.device.deviceID}, current,
                                                       QStringLiteral("You received a new file transfer request."),
                                                       QStringLiteral("TANDREL"), extra);
        } catch (const std::exception& e) {
            Utils::log(e);
        }
    }
}

} // namespace

QCoro::Task<> sendFileTransferEventToAll(QList<UserDirectFileTransferModel> transfers)
{
    // All the work happens before co_return, because the sender waits for nothing.
    sendTransferEvents(transfers, TransferRequestStatus::pending);
    co_return;
}

QCoro::Task<> sendCancelFileTransferEventToAll(QList<UserDirectFileTransferModel> transfers)
{
    sendTransferEvents(transfers, TransferRequestStatus::canceled);
    co_return;
}

std::shared_ptr<DirectFileTransferEventModel> addFileTransferToAppState(const DirectFileTransferEventModel& model)
{
    try {
        // The shared map is used by reference, so a record inserted here is seen by every later
        // lookup.
        auto& map = AppState::filesTransferMap;
        if (!map.contains(model.tandrelID))
            map.insert(model.tandrelID, {});
        auto& list = *map.get(model.tandrelID);
        // A repeated transferID returns the stored record untouched, so a resent offer cannot
        // overwrite a status already stored.
        for (const auto& stored : list)
            if (stored->transferID == model.transferID)
                return stored;
        // The record is shared, and processFileTransferEventRequest later changes its status in
        // place through getFileTransferById before saving.
        auto record = std::make_shared<DirectFileTransferEventModel>(model);
        list.append(record);
        saveFilesTransferMap();
        return record;
    } catch (const std::exception& e) {
        Utils::log(e);
        // Any exception, also one from inserting, leaves the caller with null instead of a record.
        return nullptr;
    }
}

std::shared_ptr<DirectFileTransferEventModel> getFileTransferById(const QString& tandrelID, const QString& transferID)
{
    auto& map = AppState::filesTransferMap;
    // A lookup inserts an empty list for an unknown network, so it changes the map without saving
    // it.
    if (!map.contains(tandrelID))
        map.insert(tandrelID, {});
    for (const auto& stored : *map.get(tandrelID))
        if (stored->transferID == transferID)
            return stored;
    return nullptr;
}

void saveFilesTransferMap()
{
    try {
        // Starting from an empty object means a map with no networks is stored as {} rather than
        // null.
        OJson j = OJson::object();
        for (const auto& [tandrelID, list] : AppState::filesTransferMap) {
            OJson requests = OJson::array();
            for (const auto& request : list)
                requests.push_back(request->toJson());
            // Each network's requests are stored as an array under its tandrelID.
            j[JsonUtil::str(tandrelID)] = std::move(requests);
        }
        Utils::saveJsonRecord(StoreKeys::filesTransferMapKey, j);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    // The badge is recounted even when saving failed, because the map in memory has already
    // changed.
    updateBadgeCount();
}

void updateBadgeCount()
{
    try {
        // With no current network, or one without an identifier, the count stays 0.
        int count = 0;
        const auto& current = AppState::userCurrentTandrel();
        if (current && current->tandrelID) {
            if (const auto* list = AppState::filesTransferMap.get(*current->tandrelID)) {
                // Canceled requests count alongside pending ones, so a withdrawal keeps its badge
                // until the request leaves that status.
                for (const auto& request : *list)
                    if (request->status == TransferRequestStatus::pending
                        || request->status == TransferRequestStatus::canceled)
                        ++count;
            }
        }
        // The notification is posted only on a change, so saves that leave the count the same stay
        // silent.
        if (count != AppState::filesTransferCount) {
            AppState::filesTransferCount = count;
            AppNotifier::shared().notifyFilesTransferCountChanged();
        }
    } catch (const std::exception& e) {
        Utils::log(e);
    }
}

void processFileTransferEventRequest(const TandrelEvent& event)
{
    // The event is confirmed before its payload is read, so an event with a missing or unreadable
    // payload is still confirmed.
    confirmQuietly(event.eventID);
    if (!event.payload)
        return;
    // Both this parse and the sender check below sit outside the try, so their TandrelError
    // reaches the caller before anything is stored.
    const auto model = DirectFileTransferEventModel::fromJson(*event.payload);
    // The offer is fetched from, and shown as coming from, the device it names: only that
    // device (the one whose signature the event carries) may name itself.
    if (model.fromDeviceID != event.fromDeviceID)
        throw TandrelError("The transfer request names another sending device");
    try {
        // A pending status is a new offer. The new-transfer notice is posted even when
        // addFileTransferToAppState only returned an existing record.
        if (model.status == TransferRequestStatus::pending) {
            addFileTransferToAppState(model);
            AppNotifier::shared().notifyReceivedNewFileTransfer();
            return;
        }
        const auto stored = getFileTransferById(model.tandrelID, model.transferID);
        // Only a request that is still pending and came from the same device may change. An update
        // for an unknown transfer, a second update, or one naming another device is dropped
        // without a notice.
        if (!stored || stored->status != TransferRequestStatus::pending || stored->fromDeviceID != model.fromDeviceID)
            return;
        // The status is changed in place on the shared record and then saved, which also recounts
        // the badge.
        stored->status = model.status;
        saveFilesTransferMap();
        AppNotifier::shared().notifyUserTransferStatusChanged(model);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
}

void updateUserFilesTransferStatus(const TandrelEvent& event)
{
    confirmQuietly(event.eventID);
    if (!event.payload)
        return;
    // Nothing is stored here; the parsed model only goes to the notification.
    const auto model = DirectFileTransferEventModel::fromJson(*event.payload);
    AppNotifier::shared().notifyUserTransferStatusChanged(model);
}

void updateSingleFileTransferStatus(const TandrelEvent& event)
{
    confirmQuietly(event.eventID);
    if (!event.payload)
        return;
    // As above, a detail that cannot be read throws before anything is posted, and nothing is
    // stored.
    const auto detail = FileDetail::fromJson(*event.payload);
    AppNotifier::shared().notifyFileTransferStatusChanged(detail);
}

QString deviceDisplayName(const Device& device)
{
    // A saved name wins only when an entry exists, holds a value and is not empty; that is why
    // there are three checks.
    if (const auto saved = AppState::userSavedDeviceNamesMap.get(device.deviceID); saved && *saved && !(*saved)->isEmpty())
        return **saved;
    // The placeholders "-" and "Encrypted device name" count as no name, and so does an empty
    // string.
    const auto opened = [](const std::optional<QString>& name) {
        return name && !name->isEmpty() && *name != "-" && *name != "Encrypted device name";
    };
    if (opened(device.decryptedNickname))
        return *device.decryptedNickname;
    // When the device passed in has no usable nickname, the cached device list is asked next.
    if (const auto listed = Utils::getUserDeviceById(device.deviceID); listed && opened(listed->decryptedNickname))
        return *listed->decryptedNickname;
    // A failure while reading the certificate only skips this source, and it is logged at debug
    // level.
    try {
        if (const auto& current = AppState::userCurrentTandrel()) {
            const auto& certificate = current->tandrelSetupResponse.tandrelCertificate();
            if (certificate && certificate->inviter && certificate->inviter->deviceID == device.deviceID
                && !certificate->inviter->name.isEmpty())
                return certificate->inviter->name;
        }
    } catch (const std::exception& e) {
        Utils::debugLog(errorText(e));
    }
    // Only groups with a creator device and a non-empty name count, and the first group that lists
    // the device gives the name; std::as_const keeps the shared Qt list from detaching.
    for (const GroupModel& group : std::as_const(AppState::allGroups)) {
        if (!group.userGroupCreatorDeviceID || !group.groupName || group.groupName->isEmpty())
            continue;
        for (const Device& d : group.deviceList)
            if (d.deviceID == device.deviceID)
                return *group.groupName;
    }
    return {};
}

QCoro::Task<> sendTransferAnswer(DirectFileTransferEventModel request)
{
    try {
        // Without this device's own identifier there is no sender to name, so nothing is sent.
        const auto me = AppState::currentDeviceID();
        if (!me)
            co_return;
        auto device = co_await Utils::getUpdatedDeviceById(request.fromDeviceID);
        if (!device) {
            Utils::log("File transfer: the sending device " + request.fromDeviceID + " is not known");
            co_return;
        }
        // A missing or empty public key is fetched from the server before the event is sent.
        if (!device->rsaPubKey || device->rsaPubKey->isEmpty())
            device->rsaPubKey = co_await Utils::getDeviceRsaPubKey(device->deviceID);
        co_await Utils::sendEventToDevice(*device, TandrelEventType::updateUserFilesTransferStatus, *me,
                                          request.toJson(), true);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
}

QString getUploadCleanedFileName(const QString& pickedName)
{
    // The extension comes from the last path component too, so that the result is always a
    // single component (it names the copy in the temporary folder).
    const QString name = lastPathComponent(pickedName);
    // The stem ends at the first dot, so "a.b.txt" becomes "a" plus ".txt".
    const QString base = Utils::replaceSpecialCharacters(name.section(u'.', 0, 0));
    const QStringList pieces = name.split(u'.');
    QString extension = QStringLiteral("bin");
    // A name without a dot, or with a last piece longer than five characters, gets "bin": "notes"
    // gives "notes.bin" and "clip.backup1" gives "clip.bin".
    if (pieces.size() >= 2 && pieces.last().size() <= 5)
        extension = pieces.last();
    return base + u'.' + extension;
}

QString getSafeLocalFileName(const QString& offeredName)
{
    static const QString kForbidden = QStringLiteral("<>:\"|?*");
    QString name = lastPathComponent(offeredName);
    // Each character is replaced in place through the reference. Other_Format also catches
    // invisible formatting characters such as direction overrides.
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || kForbidden.contains(c) || c.category() == QChar::Other_Format)
            c = u'_';
    }
    // Windows drops trailing dots and blanks, which would make "a.txt." the same file as
    // "a.txt" and ".." a parent folder.
    while (!name.isEmpty() && (name.endsWith(u'.') || name.endsWith(u' ')))
        name.chop(1);
    // An empty input, or a name made only of dots or blanks such as "..", is empty by now and
    // becomes "file".
    if (name.isEmpty())
        name = QStringLiteral("file");
    // The prefix moves the name off its reserved stem, so "con.txt" becomes "_con.txt".
    if (isReservedWindowsName(name))
        name.prepend(u'_');

    // Most file systems take at most 255 bytes per name: shorten the stem, keep the extension.
    constexpr qsizetype kMaxBytes = 255;
    if (name.toUtf8().size() > kMaxBytes) {
        const qsizetype dot = name.lastIndexOf(u'.');
        // dot > 0 keeps a leading dot, as in ".bashrc", inside the stem. An extension longer than
        // 16 bytes is dropped from the split, and the whole name is then shortened as one stem.
        QString extension = dot > 0 ? name.mid(dot) : QString();
        if (extension.toUtf8().size() > 16)
            extension.clear();
        QString stem = extension.isEmpty() ? name : name.left(dot);
        // One UTF-16 unit is chopped at a time until the stem and extension fit. A 300-byte ASCII
        // stem with ".txt" loses 49 units, leaving 251 + 4 = 255 bytes.
        while (!stem.isEmpty() && (stem + extension).toUtf8().size() > kMaxBytes) {
            stem.chop(1);
            // A high surrogate left at the end would be half a character, so it is removed as
            // well.
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        name = stem + extension;
        // Shortening can leave a new trailing dot or blank at the end, so those are removed again.
        while (name.endsWith(u'.') || name.endsWith(u' '))
            name.chop(1);
    }
    return name;
}

} // namespace FileTransferUtils
