#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

// One run at a time of an asynchronous operation: callers that come while it runs wait for
// its result instead of starting another. The owner marks the run with start() and finish().
// When the owner goes away first, the waiters get none, from the event loop, once it is gone.
template <typename T>
class SingleFlight {
public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;
    ~SingleFlight()
    {
        for (Waiter* waiter : std::exchange(m_waiters, {})) {
            const std::coroutine_handle<> handle = waiter->handle;
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
        }
    }

    bool isRunning() const { return m_running; }
    void start() { m_running = true; }
    // Ends the run and resumes every waiter with `result`, in the order they came.
    void finish(const T& result)
    {
        m_running = false;
        for (Waiter* waiter : std::exchange(m_waiters, {})) {
            waiter->result = result;
            waiter->handle.resume();
        }
    }

    struct Waiter {
        SingleFlight* flight;
        std::optional<T> result;
        std::coroutine_handle<> handle;

        bool await_ready() const noexcept { return !flight->m_running; }
        void await_suspend(std::coroutine_handle<> h)
        {
            handle = h;
            flight->m_waiters.push_back(this);
        }
        // None when no run was going on, or its owner went away.
        std::optional<T> await_resume() { return std::move(result); }
    };
    // `co_await flight.wait()`: the running run's result.
    Waiter wait() { return Waiter{this, std::nullopt, {}}; }

private:
    bool m_running = false;
    std::vector<Waiter*> m_waiters;
};
