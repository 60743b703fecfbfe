/*
 * Routes every timer and clock read through one process-wide TimerSource: the installed one if
 * any, otherwise a QTimer-backed source built on first use. ManualTimerSource queues timers with a
 * due time and a sequence number, and advance() fires them in that order.
 */
#include "core/common/timer_source.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace {

class QtTimerSource : public TimerSource {
public:
    void singleShot(int ms, QObject* context, std::function<void()> fn) override
    {
        // With a context, Qt skips the call if the context is destroyed first.
        if (context)
            QTimer::singleShot(ms, context, std::move(fn));
        else
            QTimer::singleShot(ms, std::move(fn));
    }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

QtTimerSource& realSource()
{
    static QtTimerSource source;
    return source;
}

TimerSource* installed = nullptr;

} // namespace

TimerSource& TimerSource::current()
{
    return installed ? *installed : realSource();
}

void TimerSource::install(TimerSource* source)
{
    installed = source;
}

void TimerSource::DelayAwaiter::await_suspend(std::coroutine_handle<> handle) const
{
    TimerSource::current().singleShot(ms, nullptr, [handle] { handle.resume(); });
}

void ManualTimerSource::singleShot(int ms, QObject* context, std::function<void()> fn)
{
    // Negative delays count as zero. `order` breaks ties among equal due times in the order the
    // timers were started. `hasContext` separates "no context given" from a context that is gone,
    // since both leave the QPointer null.
    m_pending.push_back({m_now + std::max(ms, 0), m_order++, context != nullptr, context, std::move(fn)});
}

void ManualTimerSource::advance(qint64 ms)
{
    const qint64 end = m_now + std::max<qint64>(ms, 0);
    for (;;) {
        auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_pending.end() || next->due > end)
            break;
        // The timer is taken off the list before it runs, so its callback can start new timers.
        // Each pass searches again, so a timer due within the window fires too.
        Pending fired = std::move(*next);
        m_pending.erase(next);
        // Callbacks see the timer's own due time as now. For example, advance(100) from 0 fires a
        // timer at 50, and a 30 ms timer that callback starts fires at 80.
        m_now = fired.due;
        // The timer was bound to a context that has since been destroyed, so it is dropped without
        // running.
        if (fired.hasContext && !fired.context)
            continue;
        fired.fn();
    }
    m_now = end;
}
