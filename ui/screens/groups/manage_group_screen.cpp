/*
 * Builds the Manage Group screen: an app bar with Save, the group name field, a participants
 * heading with Add, and the member list. A ManageGroupController owned by the screen drives all of
 * it. The screen forwards edits and taps to the controller and redraws from the controller's rows
 * whenever it emits changed. Tapping a row opens an action sheet, which offers removal to owners
 * and group managers through a confirm dialog. Add pushes the add-participants screen, and that
 * route is removed when the controller reports the add finished.
 */
#include "ui/screens/groups/manage_group_screen.h"

#include "ui/kit/action_sheet.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/elements.h"
#include "ui/kit/screen_frame.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/groups/add_participants_group_screen.h"
#include "ui/screens/groups/group_screen_view.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

ManageGroupScreen::ManageGroupScreen(GroupModel group, QWidget* parent)
    : QWidget(parent)
    , m_controller(new ManageGroupController(std::move(group), this))
{
    setObjectName("manageGroupScreen");
    markScreenFrame(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_save = GroupScreenView::textAction(QStringLiteral("Save"));
    m_save->setObjectName("saveButton");
    connect(m_save, &QPushButton::clicked, this, &ManageGroupScreen::save);
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this), QStringLiteral("Manage Group"), {m_save}));

    auto* form = new QWidget(this);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(16, 20, 16, 8);
    formColumn->setSpacing(8);
    formColumn->addWidget(makeText(QStringLiteral("Group name"), AppStyle::txtMontserratRomanSemiBold14(), form));
    CustomTextFormFieldConfig fieldConfig;
    // Empty text fails validation; the controller's save also refuses an empty name, so Save with
    // an empty field sends nothing.
    fieldConfig.validator = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Display name is required");
        return std::nullopt;
    };
    m_nameField = new CustomTextFormField(fieldConfig, form);
    m_nameField->setObjectName("groupNameField");
    // Every keystroke goes into the controller's name and revalidates, so save works from the
    // typed text without reading the field.
    connect(m_nameField->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        m_controller->setName(text);
        m_nameField->validate();
    });
    // Pressing return in the field saves just as the Save button does.
    connect(m_nameField, &CustomTextFormField::submitted, this, &ManageGroupScreen::save);
    formColumn->addWidget(m_nameField);
    column->addWidget(form);

    m_participantsHeading = new QWidget(this);
    auto* heading = new QHBoxLayout(m_participantsHeading);
    heading->setContentsMargins(16, 8, 4, 4);
    heading->addWidget(makeText(QStringLiteral("Group Participants"), TextStyle{Qt::white, 16, 600}, m_participantsHeading), 1);
    m_add = GroupScreenView::textAction(QStringLiteral("Add"), m_participantsHeading);
    m_add->setObjectName("addParticipantsButton");
    connect(m_add, &QPushButton::clicked, this, [this] { openAddParticipants(); });
    heading->addWidget(m_add);
    column->addWidget(m_participantsHeading);

    m_list = new TandrelListView(this);
    connect(m_list, &TandrelListView::rowTapped, this, [this](int row) { openMemberSheet(row); });
    column->addWidget(m_list, 1);

    // Snack bars, the progress dialog and close requests from the controller are carried out
    // through the shared view helper.
    GroupScreenView::connect(this, m_controller);
    connect(m_controller, &ManageGroupController::changed, this, &ManageGroupScreen::redraw);
    // Closes the add-participants route this screen pushed, if there is one, through that route's
    // own navigator.
    connect(m_controller, &ManageGroupController::addParticipantsFinished, this, [this] {
        if (m_addRoute)
            if (Navigator* nav = m_addRoute->navigator())
                nav->removeRoute(m_addRoute);
    });
    // open() runs after all connections, so its changed signal already triggers redraw. Filling
    // the field afterwards fires textChanged, which sets the controller's name to the same value.
    m_controller->open();
    m_nameField->setText(m_controller->name());
}

void ManageGroupScreen::redraw()
{
    // The heading with Add is hidden while there is no working group, since adding would do
    // nothing then.
    const bool hasGroup = m_controller->workingGroup().has_value();
    m_participantsHeading->setVisible(hasGroup);
    QList<TandrelListItem> items;
    const auto& rows = m_controller->rows();
    for (int i = 0; i < rows.size(); ++i) {
        // Each item stores its row index, which rowTapped reports back to openMemberSheet; zero
        // devices reads "0 device".
        TandrelListItem item = TandrelListItem::row(rows[i].name, rows[i].roleText,
                                                    GroupRows::deviceCountText(rows[i].devices.size(), true), false, i);
        item.verified = true;
        items.append(item);
    }
    m_list->setItems(std::move(items));
}

void ManageGroupScreen::save()
{
    // Focus is cleared first, so editing in the field ends before the name is saved.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    // The returned task is not awaited here; the controller guards itself against being destroyed
    // while it runs.
    m_controller->save();
}

Route* ManageGroupScreen::openAddParticipants()
{
    const auto& working = m_controller->workingGroup();
    Navigator* nav = Navigator::of(this);
    if (!working || !nav)
        return nullptr;
    // The callback holds a guarded pointer, so an add that comes after this screen and its
    // controller are gone does nothing.
    QPointer<ManageGroupController> controller(m_controller);
    // The add screen gets its own copy of the working group as it stands now.
    auto* screen = new AddParticipantsGroupScreen(*working, [controller](QList<UserGroupModel> selected) -> QCoro::Task<> {
        if (controller)
            co_await controller->addParticipants(std::move(selected));
    });
    // The route is kept so that addParticipantsFinished can close it.
    m_addRoute = nav->push(screen, {AddParticipantsGroupScreen::routeName, {}});
    return m_addRoute;
}

Route* ManageGroupScreen::openMemberSheet(int row)
{
    // An index outside the current rows, as after a rebuild has shrunk them, opens nothing.
    if (row < 0 || row >= m_controller->rows().size())
        return nullptr;
    // The sheet holds the member itself: the rows may be rebuilt while it is open.
    const GroupMemberRow member = m_controller->rows().at(row);
    QList<SheetAction> actions;
    // Users who cannot manage still get a sheet, only without any actions.
    if (GroupScreenController::userCanManage()) {
        QPointer<ManageGroupScreen> self(this);
        actions.append({QStringLiteral("Remove from group"), [self, member] {
                            if (self)
                                self->askToRemove(member);
                        },
                        true, false});
    }
    return ActionSheet::show(this, std::move(actions));
}

void ManageGroupScreen::askToRemove(const GroupMemberRow& member)
{
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Remove from group");
    config.message = ManageGroupController::removeQuestion(member);
    config.confirmLabel = QStringLiteral("Yes, remove it");
    config.cancelLabel = QStringLiteral("Cancel");
    QPointer<ManageGroupScreen> self(this);
    // Only the member entry is captured; the screen is guarded because the dialog may outlive it.
    config.onConfirm = [self, entry = member.entry](ConfirmDialog& dialog) {
        // The dialog is dismissed first, whether or not the screen still exists.
        dialog.dismiss(true);
        if (!self)
            return;
        // The member's sheet under the question goes too: its member is on the way out.
        if (Navigator* nav = Navigator::of(self))
            if (Route* top = nav->currentRoute(); top && qobject_cast<ActionSheet*>(top->widget()))
                nav->removeRoute(top);
        // confirmRemove waits kRemoveDelayMs before removing, giving both dialogs time to close.
        self->m_controller->confirmRemove(entry);
    };
    ConfirmDialog::show(this, config);
}

void ManageGroupScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fills the whole screen with the dark background behind the app bar, form and list.
    p.fillRect(rect(), ColorConstant::gray900);
}

void ManageGroupScreen::mousePressEvent(QMouseEvent* event)
{
    // A tap outside the fields ends typing.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    // The press then continues to QWidget's default handling.
    QWidget::mousePressEvent(event);
}
