/*
 * Backs the New Group screen. It keeps the typed name and the candidate users, creates the group
 * through an injected action or by itself, and admits new users or own devices from pairing codes.
 * Loading is on while the candidate list is built and while a code is handled. It ends after the
 * admission, after a refused text, or when the nickname sheet closes empty. createGroup and the
 * admission coroutines keep a QPointer to this controller and stop before touching members if it
 * is gone when they resume.
 */
#include "ui/screens/groups/group_list_controller.h"

#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/membership/admission.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "ui/screens/groups/group_rows.h"

#include <QPointer>

GroupListController::GroupListController(CreateAction createAction, QObject* parent)
    : UserSelectionController(parent)
    , m_createAction(std::move(createAction))
{
}

void GroupListController::setName(const QString& name)
{
    // An unchanged name emits nothing, so setting the same text causes no redraw.
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

QCoro::Task<> GroupListController::_updateList()
{
    const auto me = GroupUtils::getMyPublicGroupModel();
    // Without this user's public group and its ID, the candidates stay as they are and loading is
    // not touched.
    if (!me || !me->groupID)
        co_return;
    setLoading(true);
    setCandidates(GroupRows::candidates(GroupUtils::getAllGroups(), {*me->groupID}));
    setLoading(false);
}

QCoro::Task<> GroupListController::_onCreate()
{
    // The name is checked before the selection, so when both are missing only the name message
    // shows.
    if (m_name.isEmpty()) {
        emit snackBarRequested(QStringLiteral("Please enter a group name"));
        co_return;
    }
    if (selected().isEmpty()) {
        emit snackBarRequested(QStringLiteral("Please select at least one item"));
        co_return;
    }
    // When beginSubmit returns false, nothing is created.
    if (!beginSubmit())
        co_return;
    // The action outlives this screen if the screen closes first.
    const CreateAction action = m_createAction;
    if (action)
        co_await action(m_name, selected());
    else
        co_await createGroup(m_name, selected());
}

QCoro::Task<> GroupListController::createGroup(QString name, QList<UserGroupModel> selected)
{
    QPointer<GroupListController> self(this);
    const auto group = co_await GroupUtils::createAndBroadcastTandrelGroup({}, {}, name, selected);
    // The list changed whoever opened this screen, so the pages that show it reload.
    if (group)
        AppNotifier::shared().notifyGroupListWasUpdated();
    // The notification above is sent even if the screen is gone; only the close needs the
    // controller.
    if (!self)
        co_return;
    if (group)
        emit closeWithMessage(QStringLiteral("Group created successfully"), group->groupID.value_or(QString()));
    else
        emit closeWithMessage(QStringLiteral("Error: A group could not be created"), QVariant());
}

void GroupListController::_processCode(const QString& text, bool isFromUser)
{
    setLoading(true);
    // An unrecognised text shows a message and ends loading here. A recognised code leaves loading
    // on until the nickname sheet's outcome is known.
    const auto code = Admission::codeFromText(Admission::CodeScreen::groupList, text);
    if (!code) {
        emit snackBarRequested(QStringLiteral("This code does not seem to belong to Tandrel."));
        setLoading(false);
        return;
    }
    emit nicknameRequested(*code, isFromUser);
}

void GroupListController::nicknameSheetClosed()
{
    setLoading(false);
}

QCoro::Task<> GroupListController::_addDevice(QString code, QString nickname)
{
    QPointer<GroupListController> self(this);
    Utils::log(QStringLiteral("Adding a device by its pairing code"));
    // When userCurrentTandrel is false, nothing is added and no message shows; only loading ends.
    if (AppState::userCurrentTandrel()) {
        const bool added = co_await Admission::addOwnDevice(code, nickname);
        if (!self)
            co_return;
        if (added) {
            co_await _updateList();
            emit snackBarRequested(QStringLiteral("Device added successfully"));
        } else {
            emit snackBarRequested(QStringLiteral("Failed to add device"));
        }
    }
    setLoading(false);
}

QCoro::Task<> GroupListController::_addUser(QString code, QString nickname)
{
    QPointer<GroupListController> self(this);
    Utils::log(QStringLiteral("Adding a user by a pairing code"));
    const Admission::Result result = co_await Admission::admitUser(code, nickname, TandrelRole::member);
    if (!self)
        co_return;
    switch (result.outcome) {
    case Admission::Outcome::admitted:
        // The candidate list is refreshed before the message, so the new user can already be
        // ticked when it shows.
        co_await _updateList();
        emit snackBarRequested(QStringLiteral("User added successfully"));
        break;
    case Admission::Outcome::notReserved:
    case Admission::Outcome::certificateRefused:
        emit snackBarRequested(QStringLiteral("Failed to add user"));
        break;
    // Without a network no message is shown here, and loading just ends below.
    case Admission::Outcome::noNetwork:
        break;
    }
    setLoading(false);
}
