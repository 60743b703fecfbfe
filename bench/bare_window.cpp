// The baseline of the start-up benchmark: a bare Qt window of the application's size that
// writes "first frame" to its standard output once it has painted its first frame.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(0x1c, 0x1f, 0x26));
        if (m_reported)
            return;
        m_reported = true;
        QTimer::singleShot(0, [] {
            std::fputs("first frame\n", stdout);
            std::fflush(stdout);
        });
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window;
    window.resize(400, 720);
    window.show();
    return app.exec();
}
