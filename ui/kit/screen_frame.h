#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

// The area a screen's snack bars appear in: the nearest widget at or above the context that
// was marked as a screen frame, else the context's window.
void markScreenFrame(QWidget* frame);
QWidget* screenFrameOf(const QWidget* context);

// A widget floating at one edge of a host (snack bars, notices). It is no route: back and
// pop do not reach it. It follows the host's size and stays above the host's other children.
class FloatingOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Edge { top, bottom };

    // Takes ownership of `content`; shows itself at once.
    FloatingOverlay(QWidget* host, QWidget* content, Edge edge, QMargins margins = {}, bool passMouse = false);

    QWidget* content() const { return m_content; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> m_host;
    QWidget* m_content;
    Edge m_edge;
    QMargins m_margins;
};
