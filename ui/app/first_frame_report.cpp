/*
 * Prints "first shell frame" to stdout once, after the first paint of a TandrelContainerScreen,
 * when TANDREL_REPORT_FIRST_FRAME is set. A one-shot event filter on the whole application does
 * the watching.
 */
#include "ui/app/first_frame_report.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>

namespace App {

namespace {

class FirstShellFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->inherits("TandrelContainerScreen")) {
            // The filter removes and deletes itself after its first match, so the line is printed
            // once and later paints are not inspected.
            qApp->removeEventFilter(this);
            // Once this paint is done and on screen.
            QTimer::singleShot(0, [] {
                std::fputs("first shell frame\n", stdout);
                std::fflush(stdout);
            });
            deleteLater();
        }
        // Returning false lets the paint still reach the widget.
        return false;
    }
};

} // namespace

void reportFirstShellFrameIfAsked()
{
    // Only whether the variable is set is checked, so even an empty value turns on the report.
    if (qEnvironmentVariableIsSet("TANDREL_REPORT_FIRST_FRAME"))
        qApp->installEventFilter(new FirstShellFrame);
}

} // namespace App
