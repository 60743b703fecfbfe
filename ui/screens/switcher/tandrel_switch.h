#pragma once

#include "core/records/tandrel.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QWidget>
#include <qcorotask.h>

#include <functional>

class CustomTextFormField;
class ConfirmDialog;

// The network button: a round avatar of the current network with its initial. A tap opens the
// switcher, which passes `joinAction` on to its "Join another Tandrel Network" row. Every
// screen that shows the current network (main page, settings) uses this one widget.
class TandrelSwitchWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 24;

    explicit TandrelSwitchWidget(std::function<void()> joinAction, QWidget* parent = nullptr);

    // The initial drawn (the network's display name's first letter).
    QString initial() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_joinAction;
};

// The switcher: names the current network, renames it, leaves it, switches to another stored
// network or joins one more. One at a time.
class TandrelSwitchDialog : public QObject {
    Q_OBJECT
public:
    static TandrelSwitchDialog& shared();

    bool isShowing() const { return m_isShowing; }
    // The open switcher's panel, null when none is open.
    QWidget* panel() const { return m_panel; }

    // Opens the switcher over the root navigator of `context`; nothing when one is open.
    void showSwitchTandrel(QWidget* context, std::function<void()> joinAction);

    // The rename sheet, over the navigator of `context`, filled with the current display name.
    Route* showEditUserFriendlyName(QWidget* context);
    // The leave question (cannot be dismissed beside it).
    ConfirmDialog* showLeaveTandrel(QWidget* context);

    // A row of the "Switch to:" list was tapped: closes the switcher and switches. Completes
    // once the new network is current and its screens were told.
    QCoro::Task<bool> switchTo(Tandrel record);

signals:
    // The rename was saved or a switch or leave completed (tests and screens may follow).
    void finished();

private:
    TandrelSwitchDialog() = default;
    void close();

    bool m_isShowing = false;
    QPointer<QWidget> m_panel;
};

// The leave steps behind the leave question's "Confirm": the current network is left (the
// server told if it answers), the question closes and onboarding replaces every screen.
// `dialog` may be null (no question shown).
QCoro::Task<> leaveCurrentTandrelFromScreen(QPointer<ConfirmDialog> dialog);

// The join action of the screens that show the network button: the pairing screen as a
// full-screen dialog over the root navigator; once joined it closes and says so.
void joinAnotherTandrel(QWidget* context);

// The avatar of a network: its display name's initial on the network orange.
void paintTandrelAvatar(QPainter& painter, const QRectF& circle, const Tandrel& network);
