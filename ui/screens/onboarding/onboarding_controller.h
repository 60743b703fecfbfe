#pragma once

#include "core/records/wg_config.h"

#include <QObject>
#include <QString>
#include <optional>
#include <qcorotask.h>

// The first screen's decision, without any widget: does this installation belong to a
// network? With one it asks for the shell and, once the shell's first frame is shown, brings
// up that network's tunnel and device endpoint; without one it starts over from empty storage with fresh device keys and offers to
// join. The screen owns it; once the screen is gone a running check stops at its next step.
class OnboardingController : public QObject {
    Q_OBJECT
public:
    static constexpr int kRemovedMessageDelayMs = 1000;
    static inline const QString removedMessage =
        QStringLiteral("You were removed from a Tandrel\n\nPlease contact the Tandrel owner to join again.\n\n");

    // `wasRemoved`: opened because this device was removed from its network.
    explicit OnboardingController(bool wasRemoved = false, QObject* parent = nullptr);

    bool wasRemoved() const { return m_wasRemoved; }
    // The check has finished and the join option is shown.
    bool isLoaded() const { return m_isLoaded; }
    bool removedMessageShown() const { return m_removedMessageShown; }

    // The start-up check, run once after the screen's first frame.
    QCoro::Task<> _checkExistent();
    void _doneLoading();
    // Brings up the tunnel, the device endpoint and the event list of the current network
    // once the first frame is shown; needs no controller.
    static QCoro::Task<> connectNetwork(WgConfigModel config);

signals:
    void changed();
    // Show the removal message (one second after opening, while the screen is still shown).
    void removedMessageRequested(const QString& message);
    // Replace the onboarding screen by the shell.
    void containerScreenRequested();

private:
    bool m_wasRemoved;
    bool m_isLoaded = false;
    bool m_removedMessageShown = false;
};
