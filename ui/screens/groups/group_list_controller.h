#pragma once

#include "ui/screens/groups/user_selection_controller.h"

#include <QVariant>
#include <functional>

// The "New Group" screen without widgets: the group's name, the users of the network to tick,
// and admitting a new user or a device of one's own from its "Invite" action.
class GroupListController : public UserSelectionController {
    Q_OBJECT
public:
    // Given the name as typed and the ticked users; closes the screen when done.
    using CreateAction = std::function<QCoro::Task<>(QString name, QList<UserGroupModel> selected)>;

    // Without an action the screen creates and publishes the group itself.
    explicit GroupListController(CreateAction createAction = {}, QObject* parent = nullptr);

    const QString& name() const { return m_name; }
    void setName(const QString& name);

    // Offers every known user but this one.
    QCoro::Task<> _updateList();
    QCoro::Task<> _onCreate();

    // A typed or scanned code: asks for a nickname, or refuses a text that is not a Tandrel
    // link. Loading lasts until the admission ends or the nickname sheet closes unanswered.
    void _processCode(const QString& text, bool isFromUser);
    // The nickname sheet closed without a nickname.
    void nicknameSheetClosed();
    QCoro::Task<> _addDevice(QString code, QString nickname);
    QCoro::Task<> _addUser(QString code, QString nickname);

signals:
    void nicknameRequested(const QString& code, bool isFromUser);
    // Close the screen, then show `message` on the screen below; `result` is the route's
    // (the new group's ID after a creation).
    void closeWithMessage(const QString& message, const QVariant& result);

private:
    QCoro::Task<> createGroup(QString name, QList<UserGroupModel> selected);

    CreateAction m_createAction;
    QString m_name;
};
