#pragma once

#include "core/events/event_ui.h"
#include "core/notify/notification_manager.h"
#include "ui/navigation/navigator.h"
#include "ui/shell/custom_bottom_bar.h"

#include <QWidget>

// The shell shown once the device belongs to a network: a nested navigator with the three
// pages and the bottom bar that switches between them. Switching replaces everything on the
// nested navigator by the chosen page, built anew (tapping the current tab reloads it).
class TandrelContainerScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString tandrelPage = QStringLiteral("/tandrel_page");
    static inline const QString fileTransferCenter = QStringLiteral("/file_transfer_center");
    static inline const QString settings = QStringLiteral("/settings");

    explicit TandrelContainerScreen(QWidget* parent = nullptr);
    ~TandrelContainerScreen() override;

    // The screens register their pages here; a name without a page shows an empty placeholder.
    static void registerPage(const QString& routeName, RouteBuilder builder);
    static void unregisterPage(const QString& routeName);
    static bool hasPage(const QString& routeName);
    static QString routeFor(BottomBarEnum type);

    // The page for a route name (the placeholder for names without a page).
    static QWidget* getCurrentPage(const QString& routeName, const QVariant& arguments = {});

    Navigator* nestedNavigator() const { return m_navigator; }
    CustomBottomBar* bottomBar() const { return m_bottomBar; }
    // The part above the bottom bar; containerContext points here.
    QWidget* body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onTabChanged(BottomBarEnum type);

    QWidget* m_body;
    Navigator* m_navigator;
    CustomBottomBar* m_bottomBar;
};

// Carries out toast actions: brings up the main window and opens the transfer centre (with a
// back button, argument {"showBackButton": true}) over the shell, never stacking two centres.
class ShellNotificationTarget : public NotificationActionsTarget {
public:
    void showAndFocusMainWindow() override;
    bool openFileTransferCenter() override;
    bool isMainWindowVisible() const override;
};

// What event handling asks of the windows and screens: the main window's focus, the onboarding
// screen over the shell's navigator (every other screen removed) and the circular snack bar.
class ShellEventTarget : public EventUiTarget {
public:
    bool isMainWindowFocused() const override;
    bool openOnboardingScreen() override;
    void showCircularSnackBar(const QString& message) override;
};
