#pragma once

#include "ui/navigation/navigator.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

struct SheetAction {
    QString label;
    std::function<void()> onTap;
    // Drawn in the warning red (leaving, removing).
    bool destructive = false;
    // Close the sheet before onTap; a sheet left open stays under what onTap opens.
    bool closesSheet = true;
};

// A bottom sheet of actions, one full-width line each, ending with "Cancel" (which only
// closes it).
class ActionSheet : public QWidget {
    Q_OBJECT
public:
    explicit ActionSheet(QList<SheetAction> actions, QWidget* parent = nullptr);

    // Opens it over the context's navigator; null when there is none.
    static Route* show(QWidget* context, QList<SheetAction> actions);

    QStringList labels() const;
    // The button of `label` ("Cancel" included), null when there is none.
    QPushButton* button(const QString& label) const;
    // Taps an action as the user would; false when there is no such action.
    bool trigger(const QString& label);

private:
    QList<SheetAction> m_actions;
    QList<QPushButton*> m_buttons;
};
