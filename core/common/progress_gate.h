#pragma once

#include <QtGlobal>

#include <algorithm>
#include <coroutine>
#include <vector>

// Lets coroutines wait until a counter that only grows reaches a value (writes flushed,
// log entries written). Waiters are resumed from advance(), after they are taken off the
// list, so a resumed coroutine may wait again or destroy the owner safely.
class ProgressGate {
public:
    ProgressGate() = default;
    ProgressGate(const ProgressGate&) = delete;
    ProgressGate& operator=(const ProgressGate&) = delete;

    quint64 value() const { return m_value; }

    void advance(quint64 value)
    {
        if (value <= m_value)
            return;
        m_value = value;
        std::vector<std::coroutine_handle<>> ready;
        auto it = std::stable_partition(m_waiters.begin(), m_waiters.end(),
                                        [value](const Waiter& w) { return w.target > value; });
        for (auto r = it; r != m_waiters.end(); ++r)
            ready.push_back(r->handle);
        m_waiters.erase(it, m_waiters.end());
        for (auto h : ready)
            h.resume();
    }

    struct Awaiter {
        ProgressGate* gate;
        quint64 target;
        bool await_ready() const noexcept { return gate->m_value >= target; }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiters.push_back({target, h}); }
        void await_resume() const noexcept {}
    };

    // co_await gate.reached(n) completes once value() >= n.
    Awaiter reached(quint64 target) { return {this, target}; }

private:
    struct Waiter {
        quint64 target;
        std::coroutine_handle<> handle;
    };
    quint64 m_value = 0;
    std::vector<Waiter> m_waiters;
};
