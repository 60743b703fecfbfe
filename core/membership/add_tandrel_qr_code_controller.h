#pragma once

#include "core/records/pending_response.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

// The joining side of pairing, without any widget: registers a pairing code with the public
// server, replaces it every three minutes, asks every four seconds whether a device of a
// network admitted it, and once admitted keeps the network, brings its tunnel up and runs
// the opener's callback. Timings come from TimerSource. Destroying it (leaving the screen)
// stops the timer; requests still in flight then change nothing.
class AddTandrelQrCodeController : public QObject {
    Q_OBJECT
public:
    static constexpr int kCountdownStart = 180;
    static constexpr int kTickMs = 1000;
    static constexpr int kAttempts = 3;
    static constexpr int kAttemptSpacingMs = 1400;

    explicit AddTandrelQrCodeController(std::function<void()> onJoined, QObject* parent = nullptr);
    ~AddTandrelQrCodeController() override;

    bool timerRunning() const { return m_timerRunning; }
    int countdown() const { return m_countdown; }
    // The code as shown: three groups of four joined by "-".
    const std::optional<QString>& code() const { return m_code; }
    const std::optional<QString>& qrText() const { return m_qrText; }
    const std::optional<PendingResponse>& pendingResponse() const { return m_pendingResponse; }
    bool isLoading() const { return m_isLoading; }
    bool hasFailed() const { return m_hasFailed; }
    // The pairing completed and the opener's callback ran.
    bool hasJoined() const { return m_joined; }

    // A new code, registered in up to three attempts at least 1.4 seconds apart; false when
    // all three failed (the failed state).
    QCoro::Task<bool> generateQRCode();
    QCoro::Task<> _sendPending();
    // Registers a code and starts the one-second tick unless it runs.
    QCoro::Task<> _startTimer();
    // Completes the pairing when the server says the code was admitted.
    QCoro::Task<> _checkPendingResponse();
    QCoro::Task<> _tryAgain();
    // Restarts the device endpoint for the current network (not awaited).
    static void _startNotificationService();
    void cancelTimer();

signals:
    void changed();

private:
    void scheduleTick();
    QCoro::Task<> tick();

    std::function<void()> m_onJoined;
    bool m_timerRunning = false;
    // Each start of the timer gets a new generation; ticks of older ones are dropped.
    quint64 m_timerGeneration = 0;
    int m_countdown = kCountdownStart;
    std::optional<QString> m_code;
    std::optional<QString> m_qrText;
    std::optional<PendingResponse> m_pendingResponse;
    bool m_isLoading = true;
    bool m_hasFailed = false;
    bool m_regenerating = false;
    bool m_completing = false;
    bool m_joined = false;
};
