#pragma once

#include <QObject>
#include <qcorotask.h>

class QTimer;

// The receiving side's clock: every tick polls the queued events, refreshes the groups and
// checks that this device still belongs to its network. Started once at start-up, never stopped.
class TandrelSystemTimer : public QObject {
    Q_OBJECT
public:
    // Tests shorten it before the timer starts.
    static inline int intervalMs = 21'000;

    // Starts the periodic timer unless it runs.
    static void startTimer();
    static bool isActive();

    // One tick. Ticks do not wait for each other: a slow group refresh may overlap the next.
    static QCoro::Task<> _onTimerTick();

private:
    TandrelSystemTimer() = default;
    static TandrelSystemTimer& instance();

    static inline TandrelSystemTimer* _instance = nullptr;
    QTimer* m_timer = nullptr;
};
