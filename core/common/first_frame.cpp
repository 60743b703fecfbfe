#include "core/common/first_frame.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>
#include <vector>

namespace FirstFrame {

namespace {
bool s_pending = false;
std::vector<std::function<void()>> s_waiting;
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
    // Posted events keep their order: earlier waiters run first.
    for (auto& work : std::exchange(s_waiting, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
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
