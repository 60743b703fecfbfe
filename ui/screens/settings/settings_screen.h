#pragma once

#include "ui/screens/settings/settings_controller.h"

#include <QPointer>
#include <QWidget>

class ConfirmDialog;
class QLabel;
class TandrelSwitchWidget;

// One entry of the settings list: an icon, a title, an optional orange dot, and a spinner in
// place of the arrow while it waits for something.
class SettingsItem : public QWidget {
    Q_OBJECT
public:
    SettingsItem(QString title, QString icon, bool dot, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    // Dimmed with a spinner while it cannot be used yet.
    void setWaiting(bool waiting);
    bool isWaiting() const { return m_waiting; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_title;
    QString m_icon;
    bool m_dot;
    bool m_waiting = false;
    QWidget* m_spinner;
};

// The settings page of the shell: the network button with the role, "Profile and devices",
// the placeholder entry, "Full Reset" and "Quit Tandrel". Only "Profile and devices" waits
// for the user's own group; everything else works at once.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    // `open`: start the controller at once (tests may drive it themselves).
    explicit SettingsScreen(bool open = true, QWidget* parent = nullptr);

    SettingsController* controller() const { return m_controller; }
    TandrelSwitchWidget* switchWidget() const { return m_switch; }
    QLabel* roleLabel() const { return m_role; }
    SettingsItem* item(const QString& title) const;

    // Each entry's action, as a tap on it.
    void openProfileAndDevices();
    void showUnderDevelopment();
    ConfirmDialog* showResetDialog();
    void quitApp();
    void onTapJoinAnotherTandrel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void openOnboarding();

    SettingsController* m_controller;
    TandrelSwitchWidget* m_switch;
    QLabel* m_role;
    QList<SettingsItem*> m_items;
    QPointer<ConfirmDialog> m_resetDialog;
};
