#pragma once

#include <QString>

// What handling events needs from the windows and screens. The UI installs its target at
// start-up (TandrelEventProcessor::setUiTarget); without one, as in headless runs, the window
// counts as unfocused and nothing is shown.
class EventUiTarget {
public:
    virtual ~EventUiTarget() = default;
    // The main window has the keyboard focus: the user is looking at the application.
    virtual bool isMainWindowFocused() const = 0;
    // This device was removed from its network: opens the onboarding screen, which says so,
    // on the navigator of the container screen, removing every other screen; false when no
    // container screen was shown yet.
    virtual bool openOnboardingScreen() = 0;
    virtual void showCircularSnackBar(const QString& message) = 0;
};
