#pragma once

#include "ui/screens/main_page/tandrel_page_controller.h"

#include <QWidget>

class QLabel;
class QStackedLayout;
class TandrelListView;
class TandrelSwitchWidget;
class AnimatedButton;

// A tile of the main page ("New User", "New Group"): a picture over a label; drawn at 20 %
// opacity while disabled; `busy` puts a small progress indicator in place of the picture.
class PageTile : public QWidget {
    Q_OBJECT
public:
    PageTile(QString label, QString svg, QWidget* parent = nullptr);
    void setState(bool enabled, bool busy);
    bool isBusy() const { return m_busy; }
    QString label() const { return m_label; }
    QSize sizeHint() const override { return {160, 92}; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_label;
    QString m_svg;
    bool m_busy = false;
    QWidget* m_spinner;
};

// The main network page, the shell's first page: greeting, role, the tiles for owners and
// group managers, and the users and groups of the current network. Draws its controller's
// state and hands the user's actions to it.
class TandrelPage : public QWidget {
    Q_OBJECT
public:
    // `open`: start the controller at once (tests may drive it themselves).
    explicit TandrelPage(bool open = true, QWidget* parent = nullptr);

    TandrelPageController* controller() const { return m_controller; }
    TandrelListView* listView() const { return m_list; }
    PageTile* newUserTile() const { return m_newUser; }
    PageTile* newGroupTile() const { return m_newGroup; }
    QWidget* tiles() const { return m_tiles; }
    TandrelSwitchWidget* switchWidget() const { return m_switch; }
    QLabel* roleLabel() const { return m_role; }
    // The list area's case: "loading", "lists", "vpn".
    QString shownArea() const;

    // "New User": the "New Member" sheet.
    void showAddUserModal();
    // "New Group": the new-group screen, unless the device list is missing.
    void callAddGroup();
    // The search icon.
    void callSearchDevices();
    // The switcher's join action: the pairing screen, as a full-screen dialog.
    void onTapJoinAnotherTandrel();
    // The information icon.
    void showRoles();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void openRow(int row, const QVariant& key);
    void openNameEntry();
    void exitToOnboarding();

    TandrelPageController* m_controller;
    TandrelSwitchWidget* m_switch;
    QLabel* m_role;
    QWidget* m_tiles;
    PageTile* m_newUser;
    PageTile* m_newGroup;
    QStackedLayout* m_area;
    QWidget* m_loadingBar;
    TandrelListView* m_list;
    QWidget* m_vpnView;
    bool m_startUpOpen = false;
};
