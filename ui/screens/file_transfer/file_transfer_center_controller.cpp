#include "ui/screens/file_transfer/file_transfer_center_controller.h"

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/transfers/file_transfer_utils.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

// Newest first by the number the text holds; a text that is no number sorts last.
qint64 sortKey(const QString& millis)
{
    bool ok = false;
    const qint64 value = millis.toLongLong(&ok);
    return ok ? value : std::numeric_limits<qint64>::min();
}

// Sorts the stored list in place, newest first, keeping the order of equal times; a list
// already in order (every reload after the first) is only checked.
void sortNewestFirst(QList<std::shared_ptr<DirectFileTransferEventModel>>& list)
{
    std::vector<qint64> keys;
    keys.reserve(list.size());
    for (const auto& request : list)
        keys.push_back(sortKey(request->milliSecondsSinceEpoch));
    if (std::is_sorted(keys.begin(), keys.end(), std::greater<>()))
        return;
    std::vector<qsizetype> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] > keys[b]; });
    QList<std::shared_ptr<DirectFileTransferEventModel>> sorted;
    sorted.reserve(list.size());
    for (qsizetype i : order)
        sorted.append(std::move(list[i]));
    list = std::move(sorted);
}

bool isListed(TransferRequestStatus status)
{
    return status == TransferRequestStatus::pending || status == TransferRequestStatus::canceled;
}

} // namespace

FileTransferCenterController::FileTransferCenterController(bool showBackButton, QObject* parent)
    : QObject(parent)
    , m_showBackButton(showBackButton)
{
    auto& center = NotificationCenter::shared();
    center.subscribe(NotificationName::receivedNewFileTransfer, this, [this](const std::any&) { reloadSoon(); });
    center.subscribe(NotificationName::userTransferStatusChanged, this, [this](const std::any&) { reloadSoon(); });
}

FileTransferCenterController::~FileTransferCenterController()
{
    NotificationCenter::shared().unsubscribe(this);
}

QString FileTransferCenterController::dateText(const QString& millisecondsSinceEpoch)
{
    bool ok = false;
    const qint64 ms = millisecondsSinceEpoch.trimmed().toLongLong(&ok);
    if (!ok)
        return {};
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return time.isValid() ? time.toString("yyyy-MM-dd HH:mm:ss") : QString();
}

void FileTransferCenterController::reloadSoon()
{
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_reloadPending)
            reload();
    });
}

void FileTransferCenterController::reload()
{
    m_reloadPending = false;
    const QString tandrelID = AppState::currentTandrelID().value_or(QString());
    auto* stored = AppState::filesTransferMap.get(tandrelID);
    QList<Card> cards;
    bool missingSender = false;
    if (stored) {
        sortNewestFirst(*stored);
        // A network's requests come from a few devices: each is looked up once.
        QHash<QString, std::optional<QString>> senderNames; // none: not in the device list
        QHash<QString, QString> dates;
        QHash<QString, QString> offers, misses; // message texts by sender name
        for (const auto& request : *stored) {
            if (!isListed(request->status))
                continue;
            auto name = senderNames.constFind(request->fromDeviceID);
            if (name == senderNames.cend()) {
                const auto device = Utils::getUserDeviceById(request->fromDeviceID);
                name = senderNames.insert(request->fromDeviceID,
                                          device ? std::optional(FileTransferUtils::deviceDisplayName(*device)) : std::nullopt);
            }
            Card card;
            card.request = request;
            auto date = m_dates.constFind(request->milliSecondsSinceEpoch);
            if (date == m_dates.cend())
                date = m_dates.insert(request->milliSecondsSinceEpoch, dateText(request->milliSecondsSinceEpoch));
            dates.insert(date.key(), date.value());
            card.date = *date;
            if (!*name && request->status == TransferRequestStatus::pending) {
                if (m_refreshed) {
                    Utils::log("Can't find userDeviceById for " + request->fromDeviceID);
                    request->status = TransferRequestStatus::canceled; // stored with the next save
                } else {
                    missingSender = true;
                }
            }
            card.senderName = name->value_or(QString());
            if (card.senderName.isEmpty())
                card.senderName = QStringLiteral("Unknown Device");
            const bool pending = request->status == TransferRequestStatus::pending;
            card.buttons = pending ? Buttons::acceptDecline : Buttons::dismiss;
            // One text per sender and kind, shared by all its cards.
            QString& message = (pending ? offers : misses)[card.senderName];
            if (message.isEmpty())
                message = pending ? card.senderName + " has requested to Transfer a file to you."
                                  : "You have missed a file transfer from " + card.senderName
                        + ". Please ask this user to resend it.";
            card.message = message;
            cards.append(std::move(card));
        }
        m_dates = std::move(dates); // only the dates still shown are kept
    }
    m_cards = cards;
    emit changed();
    if (missingSender)
        (void)refreshDevicesThenReload();
}

QCoro::Task<> FileTransferCenterController::refreshDevicesThenReload()
{
    if (m_refreshing)
        co_return;
    m_refreshing = true;
    QPointer<FileTransferCenterController> self(this);
    try {
        if (const auto& current = AppState::userCurrentTandrel())
            co_await ApiCaller::shared().getDeviceList(current->tandrelSetupResponse);
    } catch (const std::exception& e) {
        Utils::log("File transfer centre: the device list could not be read: " + errorText(e));
    }
    if (!self)
        co_return;
    m_refreshing = false;
    m_refreshed = true;
    reload();
}

void FileTransferCenterController::accept(int index)
{
    if (index < 0 || index >= m_cards.size() || m_cards[index].buttons != Buttons::acceptDecline)
        return;
    emit openReceiver(m_cards[index].request);
}

void FileTransferCenterController::decline(int index)
{
    if (index < 0 || index >= m_cards.size() || m_cards[index].buttons != Buttons::acceptDecline)
        return;
    const auto request = m_cards[index].request;
    request->status = TransferRequestStatus::declined;
    reload();
    FileTransferUtils::saveFilesTransferMap();
    (void)FileTransferUtils::sendTransferAnswer(*request);
}

void FileTransferCenterController::dismiss(int index)
{
    if (index < 0 || index >= m_cards.size() || m_cards[index].buttons != Buttons::dismiss)
        return;
    m_cards[index].request->status = TransferRequestStatus::declined;
    reload();
    FileTransferUtils::saveFilesTransferMap();
}
