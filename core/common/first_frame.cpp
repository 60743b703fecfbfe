#include "core/common/first_frame.h"

#include <QCoreApplication>
#include <QPointer>

#include <deque>
#include <utility>
#include <vector>

namespace FirstFrame {

namespace {
bool s_pending = false;
std::vector<std::function<void()>> s_waiting;
// Released waiters not run yet. One runs per turn of the event loop: together they are the
// tunnel, the endpoint, the first requests, the tray and the toasts, which in a single turn
// held input and repaints for tens of milliseconds.
std::deque<std::function<void()>> s_released;
bool s_running = false;

void runNext()
{
    if (s_released.empty()) {
        s_running = false;
        return;
    }
    s_running = true;
    // Posted while a posted event is being handled, the next one waits for the loop's next
    // pass: timers, input and repaints due meanwhile come first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (s_released.empty()) {
                s_running = false;
                return;
            }
            auto work = std::move(s_released.front());
            s_released.pop_front();
            work();
            runNext();
        },
        Qt::QueuedConnection);
}
} // namespace

void hold()
{
    s_pending = true;
}

bool isPending()
{
    return s_pending;
}

void release()
{
    if (!s_pending)
        return;
    s_pending = false;
    // Earlier waiters run first, after any released before and still queued.
    for (auto& work : std::exchange(s_waiting, {}))
        s_released.push_back(std::move(work));
    if (!s_running)
        runNext();
}

void Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    s_waiting.push_back([handle] { handle.resume(); });
}

void then(QObject* context, std::function<void()> work)
{
    if (!s_pending) {
        work();
        return;
    }
    s_waiting.push_back([context = QPointer<QObject>(context), work = std::move(work)] {
        if (context)
            work();
    });
}

} // namespace FirstFrame
