/*
 * Draws the controller's candidates as a "Users" header followed by one check row per candidate,
 * and flips a candidate's tick when its row is tapped. A tap only changes the controller; the rows
 * change on screen when redraw reads the controller again. When listShown is false, neither the
 * list nor the empty text is visible.
 */
#include "ui/screens/groups/user_selection_list.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/groups/user_selection_controller.h"

#include <QLabel>
#include <QVBoxLayout>

UserSelectionList::UserSelectionList(UserSelectionController* controller, QString emptyText, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new TandrelListView(this);
    column->addWidget(m_list, 1);
    m_empty = makeText(emptyText, TextStyle{ColorConstant::gray20099, 14, 500}, this, Qt::AlignCenter);
    m_empty->setObjectName("noUsersText");
    column->addWidget(m_empty, 1);
    connect(m_list, &TandrelListView::rowTapped, this, [this](int row) {
        // Row 0 is the header, so row 1 is candidate 0. A tap on the header gives index -1 and is
        // ignored, as is a row past the current candidates.
        const int index = row - 1; // after the header
        const auto& candidates = m_controller->candidates();
        if (index < 0 || index >= candidates.size())
            return;
        m_controller->setSelected(candidates[index], !m_controller->isSelected(candidates[index]));
    });
    redraw();
}

bool UserSelectionList::showsEmptyText() const
{
    return !m_empty->isHidden();
}

void UserSelectionList::redraw()
{
    const bool shown = UserSelectionController::listShown();
    const auto& candidates = m_controller->candidates();
    QList<TandrelListItem> items;
    if (shown) {
        items.append(TandrelListItem::header(QStringLiteral("Users")));
        for (int i = 0; i < candidates.size(); ++i) {
            TandrelListItem item = TandrelListItem::row(candidates[i].groupName.value_or(QString()),
                                                        UserSelectionController::subtitleOf(candidates[i]).value_or(QString()),
                                                        QString(), false, i);
            item.checked = m_controller->isSelected(candidates[i]);
            items.append(item);
        }
    }
    // A tick changes one row: update rows in place rather than resetting a long list.
    if (m_list->items().size() == items.size()) {
        for (int i = 0; i < items.size(); ++i)
            m_list->listModel()->setItem(i, items[i]);
    } else {
        m_list->setItems(std::move(items));
    }
    // The header stays above the text when nobody is offered.
    m_list->setMaximumHeight(shown && candidates.isEmpty() ? 44 : QWIDGETSIZE_MAX);
    m_list->setVisible(shown);
    // When the list is not shown, both the list and the text are hidden and the widget stays
    // blank.
    m_empty->setVisible(shown && candidates.isEmpty());
}
