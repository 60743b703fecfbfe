/*
 * Wraps a child widget and turns a left-button press, followed by a release inside the widget,
 * into a tap. tap sets m_busy and starts runTap, which awaits the action, waits delayMs and then
 * clears m_busy through a callback that checks the widget still exists. The plain-callback
 * constructor wraps the function in a coroutine that finishes at once.
 */
#include "ui/kit/safe_tap_gesture_detector.h"

#include "core/common/timer_source.h"
#include "core/log/file_logger.h"

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

SafeTapGestureDetector::SafeTapGestureDetector(QWidget* child, AsyncTap onTap, int delayMs, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_onTap(std::move(onTap))
    , m_delayMs(delayMs)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    setCursor(Qt::PointingHandCursor);
}

SafeTapGestureDetector::SafeTapGestureDetector(QWidget* child, std::function<void()> onTap, int delayMs,
                                               QWidget* parent)
    : SafeTapGestureDetector(
        child,
        AsyncTap([onTap = std::move(onTap)]() -> QCoro::Task<> {
            if (onTap)
                onTap();
            co_return;
        }),
        delayMs, parent)
{
}

void SafeTapGestureDetector::mousePressEvent(QMouseEvent* event)
{
    // Other buttons go to the base class; a release only counts after a left press here.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    event->accept();
}

void SafeTapGestureDetector::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click counts as a press, so its release can still tap; m_busy then decides whether
    // the action runs.
    mousePressEvent(event);
}

void SafeTapGestureDetector::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    event->accept();
    // Releasing outside the widget cancels the tap.
    if (rect().contains(event->position().toPoint()))
        tap();
}

namespace {
QCoro::Task<> runTap(QPointer<SafeTapGestureDetector> self, SafeTapGestureDetector::AsyncTap onTap, int delayMs,
                     std::function<void()> idle)
{
    // A std::exception from the action is logged and not rethrown, so the delay and the reset of
    // m_busy still happen.
    try {
        if (onTap)
            co_await onTap();
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_await TimerSource::delay(delayMs);
    // The QPointer is null if the widget was destroyed during the action or the delay, and then
    // idle is skipped.
    if (self)
        idle();
}
} // namespace

void SafeTapGestureDetector::tap()
{
    if (m_busy)
        return;
    m_busy = true;
    // The task runTap returns is not kept or awaited, so tap returns once the coroutine first
    // suspends.
    QPointer<SafeTapGestureDetector> self(this);
    runTap(self, m_onTap, m_delayMs, [self] {
        if (self)
            self->m_busy = false;
    });
}
