#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <vector>

// Where the timings of elements and screens come from. The real source is QTimer; tests
// install a ManualTimerSource and move time forward themselves.
class TimerSource {
public:
    virtual ~TimerSource() = default;

    // Runs `fn` once after `ms`; skipped when `context` is given and destroyed by then.
    virtual void singleShot(int ms, QObject* context, std::function<void()> fn) = 0;
    virtual qint64 nowMs() const = 0;

    static TimerSource& current();
    // Installs `source` for the whole process; null restores the real timers.
    static void install(TimerSource* source);

    struct DelayAwaiter {
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const;
        void await_resume() const noexcept {}
    };
    // `co_await TimerSource::delay(300);` — resumes through the current source.
    static DelayAwaiter delay(int ms) { return {ms}; }
};

// Time stands still until advance() moves it.
class ManualTimerSource : public TimerSource {
public:
    void singleShot(int ms, QObject* context, std::function<void()> fn) override;
    qint64 nowMs() const override { return m_now; }

    // Fires every timer due within the next `ms`, in due order; timers started by those
    // callbacks fire too when they fall inside the window.
    void advance(qint64 ms);
    int pendingCount() const { return int(m_pending.size()); }

private:
    struct Pending {
        qint64 due;
        quint64 order;
        bool hasContext;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    qint64 m_now = 0;
    quint64 m_order = 0;
    std::vector<Pending> m_pending;
};

// Installs a ManualTimerSource for one scope (tests).
class ScopedManualTime {
public:
    ScopedManualTime() { TimerSource::install(&source); }
    ~ScopedManualTime() { TimerSource::install(nullptr); }
    ScopedManualTime(const ScopedManualTime&) = delete;
    ScopedManualTime& operator=(const ScopedManualTime&) = delete;
    void advance(qint64 ms) { source.advance(ms); }
    ManualTimerSource source;
};
