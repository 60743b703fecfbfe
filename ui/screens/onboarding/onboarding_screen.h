#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/onboarding/onboarding_controller.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <qcorotask.h>

class QStackedLayout;

// The first screen: a spinner while the start-up check runs, then the welcome picture with
// the one option, "Add this device to my Tandrel". With a network it hands over to the shell.
class OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString joinedMessage = QStringLiteral("Tandrel Joined Successfully");
    static constexpr int kShowInitialPageDelayMs = 2000;
    static constexpr int kPanelHeight = 317;

    explicit OnboardingScreen(bool wasRemoved = false, QWidget* parent = nullptr);

    OnboardingController* controller() const { return m_controller; }

    // The join button: the pairing screen, and above it the name entry when no name is stored.
    void _showQrCodeScreen();
    // Opens the name entry when no user name is stored.
    void _checkUserName();
    // Replaces the onboarding screen by the shell and says the network was joined.
    void _showInitialPage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    void showRemovedMessage(const QString& message);
    void openContainerScreen();
    void onJoined();
    QWidget* buildLoadedView();

    OnboardingController* m_controller;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    QWidget* m_loaded = nullptr;
    QPointer<Route> m_pairingRoute;
    QImage m_picture;        // loaded on the first paint that shows it
    QImage m_backdrop;       // the picture covering the screen at the current size
    QImage m_blurredPicture; // the picture behind the bottom panel, blurred, at the current size
};
