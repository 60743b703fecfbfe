#pragma once

#include <QObject>

#include <coroutine>
#include <functional>

// Start-up work that the window's first frame must not wait for (the tunnel, the device
// endpoint, the first requests, the tray and the toasts) waits here until that frame is on
// screen. Nothing waits unless start-up holds the gate: tests and every later moment run at
// once. Once released, the waiters run from the event loop (never inside release()), in the
// order they came, one per turn of the loop.
namespace FirstFrame {

// Start-up: the first frame is still to come.
void hold();
// The first frame is on screen (or none will come soon): what waited runs. Idempotent.
void release();
bool isPending();

struct Awaiter {
    bool await_ready() const noexcept { return !isPending(); }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};
// `co_await FirstFrame::shown();`
inline Awaiter shown() { return {}; }

// Runs `work` once the frame is shown (at once when it is), unless `context` is gone by then.
void then(QObject* context, std::function<void()> work);

} // namespace FirstFrame
