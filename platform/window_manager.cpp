#include "platform/window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

WindowManager& WindowManager::instance()
{
    static WindowManager manager;
    return manager;
}

void WindowManager::setMainWindow(QWidget* window)
{
    m_window = window;
}

void WindowManager::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready)
{
    // A widget window can take its options as soon as it exists. Applying them now also means
    // screens built right after start-up already see the final size, and no later "ready"
    // step can hide a window the user has opened meanwhile.
    if (!m_window)
        return;
    setOptions(options);
    if (ready)
        ready();
}

void WindowManager::setOptions(const WindowOptions& options)
{
    QWidget* w = m_window;
    if (!w)
        return;
    w->setWindowState(w->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));

    // Flags first: changing them re-creates the native window, which would drop the geometry.
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    // A tool window has no taskbar button; the tray icon stands for the window.
    if (options.skipTaskbar)
        flags |= Qt::Tool;
    if (options.titleBarStyle == TitleBarStyle::hidden)
        flags |= Qt::FramelessWindowHint;
    if (!options.windowButtonVisibility)
        flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    const bool wasVisible = w->isVisible();
    w->setWindowFlags(flags);

    w->resize(options.size);
    if (options.center) {
        QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect area = screen->availableGeometry();
            w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
        }
    }
    w->setMinimumSize(options.minimumSize);
    w->setMaximumSize(options.maximumSize);
    if (options.fullScreen)
        w->setWindowState(w->windowState() | Qt::WindowFullScreen);
    // The application's frame paints every pixel, so a see-through window background would
    // only show where nothing is drawn; the palette keeps the requested colour for those.
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, options.backgroundColor);
    w->setPalette(palette);
    if (wasVisible)
        w->show();
}

void WindowManager::show()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
}

void WindowManager::hide()
{
    if (m_window)
        m_window->hide();
}

void WindowManager::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

bool WindowManager::isFocused() const
{
    return m_window && m_window->isActiveWindow();
}

bool WindowManager::isVisible() const
{
    return m_window && m_window->isVisible();
}

void WindowManager::close()
{
    if (m_window)
        m_window->close();
}

void WindowManager::setFlag(Qt::WindowType flag, bool on)
{
    if (!m_window)
        return;
    const bool wasVisible = m_window->isVisible();
    const QRect geometry = m_window->geometry();
    m_window->setWindowFlag(flag, on);
    m_window->setGeometry(geometry);
    if (wasVisible)
        m_window->show();
}

void WindowManager::setMaximizable(bool maximizable)
{
    setFlag(Qt::WindowMaximizeButtonHint, maximizable);
}

bool WindowManager::isMaximizable() const
{
    return m_window && m_window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
}

bool WindowManager::skipsTaskbar() const
{
    return m_window && (m_window->windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
}
