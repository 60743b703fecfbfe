/*
 * Builds the screen for ticking users to add to a group, on a stacked layout that switches between
 * a spinner page and the main page. The controller holds the selection and the loading state. The
 * constructor connects the controller's changed signal to redraw, calls open, then redraws once so
 * the first frame matches the controller. Redraw picks the page from isLoading, refreshes the user
 * list, and rebuilds the button only when its enabled state differs from createEnabled.
 */
#include "ui/screens/groups/add_participants_group_screen.h"

#include "ui/kit/animated_button.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/groups/group_screen_view.h"
#include "ui/screens/groups/user_selection_list.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Builds the page shown while the controller loads: an app bar whose back button acts on context,
// and a 36-pixel spinner centred between two equal stretches. The widget is created without a
// parent, and adding it to the stacked layout reparents it.
QWidget* loadingView(QWidget* context, const QString& title)
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(context), title));
    column->addStretch(1);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 4, view);
    spinner->setFixedSize(36, 36);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

} // namespace

AddParticipantsGroupScreen::AddParticipantsGroupScreen(GroupModel group, AddParticipantsController::AddAction addAction,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(new AddParticipantsController(std::move(group), std::move(addAction), this))
{
    setObjectName("addParticipantsScreen");
    markScreenFrame(this);
    // Both pages sit in one stacked layout, so only one shows at a time, and showsLoading only has
    // to compare the current page with the loading one.
    m_states = new QStackedLayout(this);
    m_loadingView = loadingView(this, QStringLiteral("Add Participants"));
    m_states->addWidget(m_loadingView);

    m_mainView = new QWidget;
    auto* column = new QVBoxLayout(m_mainView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title is the group's name as handed in, or empty when the group has none.
    auto* bar = Elements::getStandardAppBar(Elements::backButtonWithIcon(this),
                                            m_controller->group().groupName.value_or(QString()));
    m_title = bar->title();
    column->addWidget(bar);
    m_users = new UserSelectionList(m_controller, QStringLiteral("No new Users found"), m_mainView);
    column->addWidget(m_users, 1);
    auto* panel = new QWidget(m_mainView);
    panel->setObjectName("bottomPanel");
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(16, 12, 16, 20);
    // The click calls the controller's _onAdd. Redraw later replaces this config with one built by
    // the same call, so the label and the callback must be kept the same in both places.
    m_button = Elements::tandrelButton(QStringLiteral("Add Participants"), this, true, true,
                                       [this] { m_controller->_onAdd(); });
    m_button->setObjectName("addParticipantsButton");
    panelColumn->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addWidget(panel);
    m_states->addWidget(m_mainView);

    // changed is connected before open is called, so any change open emits reaches redraw. The
    // explicit redraw afterwards covers the case where open emits nothing.
    GroupScreenView::connect(this, m_controller);
    connect(m_controller, &AddParticipantsController::changed, this, &AddParticipantsGroupScreen::redraw);
    m_controller->open();
    redraw();
}

bool AddParticipantsGroupScreen::showsLoading() const
{
    return m_states->currentWidget() == m_loadingView;
}

void AddParticipantsGroupScreen::redraw()
{
    m_states->setCurrentWidget(m_controller->isLoading() ? m_loadingView : m_mainView);
    m_users->redraw();
    // Comparing first avoids replacing the button's config on every redraw. The config is rebuilt
    // only when createEnabled has flipped since the last build.
    if (m_button->config().isEnabled != m_controller->createEnabled())
        m_button->setConfig(Elements::tandrelButtonConfig(QStringLiteral("Add Participants"), this,
                                                          m_controller->createEnabled(), true,
                                                          [this] { m_controller->_onAdd(); }));
}

void AddParticipantsGroupScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}

void AddParticipantsGroupScreen::mousePressEvent(QMouseEvent* event)
{
    // A click on any empty part of the screen takes focus away from the focused widget, such as a
    // text field, before the normal handling runs.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}
