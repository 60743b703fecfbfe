#pragma once

#include <QWidget>

// The program's one top-level window. It is created hidden; the application's frame is its
// content. With quit-on-close set, closing it ends the program.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kTitle = "tandrel";

    explicit MainWindow(QWidget* parent = nullptr);

    // Replaces the content; the window takes ownership.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }
    bool quitOnClose() const { return m_quitOnClose; }

signals:
    void nativeWindowCreated(WId id);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* m_content = nullptr;
    bool m_quitOnClose = false;
};
