/*
 * Hosts the top-level window's single content widget in a margin-free vertical layout. It ends the
 * application when a window with quit-on-close set is closed. It reports each new native window
 * handle through nativeWindowCreated, applying the title-bar theme first on Windows.
 */
#include "platform/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include "platform/windows/host_windows.h"
#endif

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    resize(1280, 720);
    move(10, 10);
}

void MainWindow::setContent(QWidget* content)
{
    // The old widget leaves the layout when it is destroyed later. addWidget reparents the new one
    // to this window.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // isAccepted is checked after the base handler, so a close that was ignored leaves the program
    // running.
    if (m_quitOnClose && event->isAccepted())
        QCoreApplication::quit();
}

bool MainWindow::event(QEvent* event)
{
    // Changing window flags re-creates the native window; the title-bar theme must follow it.
    if (event->type() == QEvent::WinIdChange && internalWinId()) {
#ifdef Q_OS_WIN
        HostWindows::followTitleBarTheme(reinterpret_cast<void*>(internalWinId()));
#endif
        emit nativeWindowCreated(internalWinId());
    }
    return QWidget::event(event);
}
