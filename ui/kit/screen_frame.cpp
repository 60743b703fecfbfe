/*
 * Marks widgets as screen frames with a dynamic property and finds the nearest marked ancestor.
 * FloatingOverlay is a child of its host, laid along the top or bottom edge, and an event filter
 * on the host keeps it placed and on top.
 */
#include "ui/kit/screen_frame.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {
constexpr auto kFrameProperty = "tandrelScreenFrame";
}

void markScreenFrame(QWidget* frame)
{
    frame->setProperty(kFrameProperty, true);
}

QWidget* screenFrameOf(const QWidget* context)
{
    // The walk starts with the context itself; with no marked ancestor the top-level window is
    // returned, and a null context gives null.
    for (const QWidget* w = context; w; w = w->parentWidget())
        if (w->property(kFrameProperty).toBool())
            return const_cast<QWidget*>(w);
    return context ? const_cast<QWidget*>(context->window()) : nullptr;
}

FloatingOverlay::FloatingOverlay(QWidget* host, QWidget* content, Edge edge, QMargins margins, bool passMouse)
    : QWidget(host)
    , m_host(host)
    , m_content(content)
    , m_edge(edge)
    , m_margins(margins)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (passMouse)
        setAttribute(Qt::WA_TransparentForMouseEvents);
    host->installEventFilter(this);
    place();
    show();
    // Raised so it sits above siblings created before it.
    raise();
}

bool FloatingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        place();
    // A child added later would stack above the overlay, so it is raised again.
    if (watched == m_host && event->type() == QEvent::ChildAdded)
        raise();
    return QWidget::eventFilter(watched, event);
}

void FloatingOverlay::place()
{
    if (!m_host)
        return;
    const QRect area = m_host->rect().marginsRemoved(m_margins);
    // The height follows the content: heightForWidth at the area's width where supported,
    // otherwise the size hint.
    const int h = hasHeightForWidth() ? heightForWidth(area.width()) : sizeHint().height();
    // QRect bottoms are inclusive, hence the +1; e.g. a 600-high host with a bottom margin of 20
    // has its area bottom at 579, so a 50-high overlay sits at y 530 and ends at 579.
    const int y = m_edge == Edge::top ? area.top() : area.bottom() - h + 1;
    setGeometry(area.left(), y, area.width(), h);
}
