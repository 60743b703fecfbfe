/*
 * Starts every task under a counter shared with a timer, then suspends the caller until the last
 * task finishes or the timer fires, whichever comes first. WaitState::end() resumes the caller
 * once. Its later calls, from the timer or from tasks that end after the timeout, return at once.
 */
#include "core/common/bounded_wait.h"

#include "core/common/timer_source.h"

#include <coroutine>
#include <memory>
#include <utility>

namespace {

struct WaitState {
    size_t left = 0;
    bool over = false;
    std::coroutine_handle<> waiter;

    void end()
    {
        if (over)
            return;
        over = true;
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

struct WaitOver {
    std::shared_ptr<WaitState> state;
    bool await_ready() const noexcept { return state->over; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<> countDown(QCoro::Task<> task, std::shared_ptr<WaitState> state)
{
    co_await std::move(task);
    if (--state->left == 0)
        state->end();
}

} // namespace

QCoro::Task<bool> awaitAllWithin(std::vector<QCoro::Task<>> tasks, int ms)
{
    auto state = std::make_shared<WaitState>();
    state->left = tasks.size();
    if (tasks.empty())
        co_return true;
    for (QCoro::Task<>& task : tasks)
        countDown(std::move(task), state);
    // Skipped when every task already finished before this point, since no wait is needed then.
    if (!state->over)
        TimerSource::current().singleShot(ms, nullptr, [state] { state->end(); });
    co_await WaitOver{state};
    // Once the timeout has resumed the caller, tasks still running keep counting down into
    // `state`, but this result has already been read.
    co_return state->left == 0;
}
