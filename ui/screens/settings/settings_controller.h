#pragma once

#include "core/groups/group_model.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <optional>

// The settings screen without any widget: the network and role line, the user's own group for
// "Profile and devices", the full reset and quitting. Timings come from TimerSource.
class SettingsController : public QObject {
    Q_OBJECT
public:
    // From "Quit" (or the end of a reset) to the end of the program.
    static constexpr int kQuitDelayMs = 4000;
    // How long a reset waits for the server to hear that this device leaves; the reset goes on
    // locally when it does not answer in time.
    static constexpr int kResetServerWaitMs = 10000;
    // How long a reset waits for the connector to take the tunnels down.
    static constexpr int kResetTunnelWaitMs = 3000;

    static inline const QString underDevelopment = QStringLiteral("Under development");
    static inline const QString quittingMessage = QStringLiteral("Quitting the app");

    explicit SettingsController(QObject* parent = nullptr);
    ~SettingsController() override;

    // The screen was opened: the subscriptions for its lifetime and the first load.
    void open();
    QCoro::Task<> loadUserGroupModel();

    // The user's own group, once loaded; "Profile and devices" waits for it.
    const std::optional<GroupModel>& userGroupModel() const { return m_userGroup; }
    bool isLoadingGroup() const { return m_loadingGroup; }
    QString roleText() const;

    bool isResetting() const { return m_resetting; }
    // "Reset" in the reset dialog. Runs once.
    QCoro::Task<> reset();
    // "Quit Tandrel": the tunnel stop starts, and the program ends kQuitDelayMs later whatever
    // the connector does.
    void quit();

signals:
    void changed();
    void snackBarRequested(const QString& message);
    void circularSnackBarRequested(const QString& message);
    // A network was joined elsewhere: offer the switcher.
    void switcherRequested();
    // The current network changed: onboarding takes over for it.
    void onboardingRequested();
    // The reset's server step is over: its dialog may close.
    void resetServerStepDone();

private:
    std::optional<GroupModel> m_userGroup;
    bool m_loadingGroup = false;
    bool m_resetting = false;
};
