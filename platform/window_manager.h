#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

enum class TitleBarStyle { normal, hidden };

// How the main window is prepared before it is first shown.
struct WindowOptions {
    QSize size{400, 720};
    bool center = true;
    QSize minimumSize{300, 600};
    QSize maximumSize{400, 1090};
    bool fullScreen = false;
    QColor backgroundColor{0, 0, 0, 0};
    bool skipTaskbar = true;
    TitleBarStyle titleBarStyle = TitleBarStyle::normal;
    bool windowButtonVisibility = true;
};

// Show, hide, focus and shape the main window.
class WindowManager : public QObject {
    Q_OBJECT
public:
    static WindowManager& instance();

    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return m_window; }

    // Leaves full screen, un-maximises and restores the window, applies the options in order
    // and runs `ready`; the window is ready at once, so this happens before it returns.
    void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready = {});
    void setOptions(const WindowOptions& options);

    void show();
    void hide();
    void focus();
    bool isFocused() const;
    bool isVisible() const;
    void close();
    void setMaximizable(bool maximizable);
    bool isMaximizable() const;
    bool skipsTaskbar() const;

private:
    void setFlag(Qt::WindowType flag, bool on);

    QPointer<QWidget> m_window;
};
