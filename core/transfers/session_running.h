#pragma once

// Held by each coroutine of a transfer session while it runs: a session that deletes itself
// when it is done waits until none of its coroutines is suspended inside it.
template <typename Session>
class SessionRunning {
public:
    explicit SessionRunning(Session* session) : m_session(session) { ++m_session->m_running; }
    ~SessionRunning()
    {
        --m_session->m_running;
        m_session->maybeDelete();
    }
    SessionRunning(const SessionRunning&) = delete;
    SessionRunning& operator=(const SessionRunning&) = delete;

private:
    Session* m_session;
};
