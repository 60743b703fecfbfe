#pragma once

#include <QWidget>
#include <qcorotask.h>

#include <functional>

// A tap area that runs its action once at a time: a tap while the action runs, or within
// `delayMs` after it finished, is ignored (the application always uses 300 ms).
class SafeTapGestureDetector : public QWidget {
    Q_OBJECT
public:
    using AsyncTap = std::function<QCoro::Task<>()>;

    SafeTapGestureDetector(QWidget* child, AsyncTap onTap, int delayMs = 300, QWidget* parent = nullptr);
    SafeTapGestureDetector(QWidget* child, std::function<void()> onTap, int delayMs = 300, QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    QWidget* child() const { return m_child; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void tap();

    QWidget* m_child;
    AsyncTap m_onTap;
    int m_delayMs;
    bool m_busy = false;
    bool m_pressed = false;
};
