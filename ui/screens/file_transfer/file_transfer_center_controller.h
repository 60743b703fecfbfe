#pragma once

#include "core/transfers/direct_file_transfer_event_model.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <qcorotask.h>

// The transfer centre without widgets: the requests other devices sent to this device in the
// current network that still wait for an answer (pending) or were missed (canceled), newest
// first, with what their cards show and the answers Accept, Decline and Dismiss.
class FileTransferCenterController : public QObject {
    Q_OBJECT
public:
    static inline const QString emptyText = QStringLiteral("File Transfer requests will\nshow up here");

    enum class Buttons { acceptDecline, dismiss, none };
    struct Card {
        std::shared_ptr<DirectFileTransferEventModel> request;
        QString date; // "yyyy-MM-dd HH:mm:ss" in UTC; empty when the time is not a number
        QString senderName;
        QString message;
        Buttons buttons = Buttons::none;

        bool operator==(const Card& other) const = default;
    };

    // `showBackButton`: opened from a toast, over the shell, rather than as its tab.
    explicit FileTransferCenterController(bool showBackButton = false, QObject* parent = nullptr);
    ~FileTransferCenterController() override;

    bool showBackButton() const { return m_showBackButton; }
    const QList<Card>& cards() const { return m_cards; }

    // Rebuilds the list from the stored requests (on opening, on the two transfer
    // notifications and when a receiver screen closes). A sender that is not in the cached
    // device list is looked for in a refreshed one before its request counts as missed.
    void reload();
    // The same on the next turn of the event loop: a burst of notifications or closing
    // screens costs one reload.
    void reloadSoon();

    // Opens the receiver for the request (openReceiver); the request leaves the list once it
    // is accepted there.
    void accept(int index);
    // Declines: stored, and told to the sender.
    void decline(int index);
    // Forgets a missed request; nothing is sent.
    void dismiss(int index);

    // "yyyy-MM-dd HH:mm:ss" (UTC) of decimal milliseconds since the epoch; empty for any other text.
    static QString dateText(const QString& millisecondsSinceEpoch);

signals:
    void changed();
    void openReceiver(std::shared_ptr<DirectFileTransferEventModel> request);

private:
    QCoro::Task<> refreshDevicesThenReload();

    bool m_showBackButton;
    QList<Card> m_cards;
    QHash<QString, QString> m_dates; // the date texts shown, by the time they were made of
    bool m_refreshing = false;
    bool m_reloadPending = false;
    bool m_refreshed = false; // the device list was read from the server for this screen
};
