/*
 * Builds a bottom sheet of flat full-width buttons from a list of actions plus an appended Cancel,
 * with one-pixel lines between them, and runs an action by its label. The constructor keeps
 * m_actions and m_buttons index-aligned, so button() and each click handler reach an action by the
 * same index. trigger() is the one path for real clicks and for programmatic taps alike.
 */
#include "ui/kit/action_sheet.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/dialogs.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The button is at least 52 pixels high, and the style sheet carries its text colour plus
// translucent white hover and pressed backgrounds.
QPushButton* sheetButton(const QString& label, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(52);
    button->setFont(TextStyle{color, 15, 600}.font());
    button->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; }"
                                  "QPushButton:hover { background: rgba(255, 255, 255, 14); }"
                                  "QPushButton:pressed { background: rgba(255, 255, 255, 28); }")
                              .arg(color.name(QColor::HexArgb)));
    return button;
}

class SheetLine : public QWidget {
public:
    explicit SheetLine(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor::fromRgba(0x338A8793));
        setPalette(p);
    }
};

} // namespace

ActionSheet::ActionSheet(QList<SheetAction> actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName("actionSheet");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(DSColors::dialogBackground, 16, this, false);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 12, 8, 16);
    column->setSpacing(0);

    // Cancel goes last with no onTap and closesSheet true, so tapping it only closes the sheet;
    // the loop below treats the last index as Cancel.
    m_actions.append({QStringLiteral("Cancel"), {}, false, true});
    for (int i = 0; i < m_actions.size(); ++i) {
        const SheetAction& action = m_actions[i];
        const bool cancel = i == m_actions.size() - 1;
        // Separators go between consecutive buttons, never above the first, and Cancel also gets 8
        // pixels of space above its line.
        if (i > 0)
            column->addWidget(new SheetLine(panel));
        if (cancel)
            column->addSpacing(8);
        const QColor color = action.destructive ? DSColors::tandrelRedAtention
                             : cancel           ? ColorConstant::gray20099
                                                : ColorConstant::gray200;
        auto* button = sheetButton(action.label, color, panel);
        m_buttons.append(button);
        column->addWidget(button);
        // A click looks the action up by index when it happens and runs it through trigger() by
        // label, so with two actions sharing a label the first of them runs.
        connect(button, &QPushButton::clicked, this, [this, i] { trigger(m_actions[i].label); });
    }
}

Route* ActionSheet::show(QWidget* context, QList<SheetAction> actions)
{
    return Dialogs::showModalBottomSheet(context, new ActionSheet(std::move(actions)));
}

QStringList ActionSheet::labels() const
{
    QStringList out;
    for (const SheetAction& a : m_actions)
        out.append(a.label);
    return out;
}

// This relies on m_buttons[i] belonging to m_actions[i]; with duplicate labels the first match is
// returned.
QPushButton* ActionSheet::button(const QString& label) const
{
    for (int i = 0; i < m_actions.size(); ++i)
        if (m_actions[i].label == label)
            return m_buttons[i];
    return nullptr;
}

bool ActionSheet::trigger(const QString& label)
{
    for (const SheetAction& a : m_actions) {
        if (a.label != label)
            continue;
        // The sheet may be gone once its route closes: keep what runs after.
        const auto onTap = a.onTap;
        if (a.closesSheet)
            Navigator::closeRouteOf(this);
        if (onTap)
            onTap();
        return true;
    }
    return false;
}
