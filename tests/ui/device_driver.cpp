// The whole application in a process of its own, as the tandrel program runs it, taking
// commands on standard input and answering on standard output, one line each, marked "@> ".
// Tests start
// one per device and drive each like a person at its window would.
//
//   join NAME      the join option, the name entry, then the pairing screen: "code XXXX-XXXX-XXXX"
//   wait-shell     once the main page has loaded: "ok"
//   rows           the main page's user rows: "rows [...]" (a JSON array of "title | subtitle | trailing")
//   wait-rows MS [...]  waits up to MS milliseconds for the rows to be the JSON array given; answers
//                  "rows [...]" with the rows as they are then
//   state          the main page's list case: "state loading|lists|vpn" and whether it waits for the owner
//   new-user       taps "New User": "ok" once the "New Member" sheet is up
//   type TEXT      types into the focused code field: "ok"
//   confirm        "Confirm" on the sheet: "ok"
//   shot PATH      saves a picture of the window: "ok"
//   quit           ends the program
//
// The people and settings screens:
//   tab NAME           main|files|settings in the bottom bar: "ok" once that page is up
//   search TEXT        the search (opened from the main page when not up) with TEXT typed:
//                      "search {users, devices, groups}", rows as "title | subtitle | trailing"
//   untick NAME        users|devices|groups in the search's filter dialog, left open: "ok"
//   profile            settings' "Profile and devices": "ok" once the user's devices are listed
//   profile-rows       "rows [...]" of the open profile: "title | address"
//   user-options       the profile's three dots: "options [...]"
//   device-options N   the options of the profile's row N: "options [...]"
//   close              closes the topmost dialog or sheet: "ok"
//   back               leaves the screen opened over a shell page: "ok"
//   pair-new CODE NAME "Pair new" with the code typed, then NAME for it: the snack bar's text
//   drag PATH          drags the file PATH over the open profile and holds it there: "ok" once
//                      the profile invites the drop
//   send-drop PATH     drops the file PATH on the open profile: "sender N DEVICES to user|group|device ID"
//                      (the sender's count and target) once it lists devices; the sender is then closed
//   send-device N PATH "File transfer" in the options of the profile's row N, PATH chosen in the
//                      file chooser: the same answer
//   device-id          "id DEVICE" of the current network
//   user-group-id      "id GROUP", this user's group in the current network
//   reset-dialog       settings' "Full Reset": "ok" once the question is up
//   reset              "Reset" in it: "ok" (the program ends by itself)
//   join-offered       "yes" once onboarding offers joining, else an error
//
// A command that cannot be carried out answers "error <why>".

#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/store/storage.h"
#include "platform/host.h"
#include "platform/main_window.h"
#include "platform/window_manager.h"
#include "ui/app/startup.h"
#include "ui/kit/animated_button.h"
#include "ui/kit/code_text_field.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/screens/admission/code_entry_sheet.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/screens/onboarding/create_tandrel_started_screen.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/pairing/add_tandrel_qr_code_screen.h"
#include "platform/file_dialogs.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/file_transfer/tandrel_drop_zone.h"
#include "ui/screens/people/profile_and_devices_screen.h"
#include "ui/screens/people/search_devices_screen.h"
#include "ui/screens/settings/settings_screen.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/action_sheet.h"
#include "ui/kit/tandrel_list.h"
#include "ui/kit/elements.h"
#include "ui/shell/tandrel_container_screen.h"
#include "core/state/app_state.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

MainWindow* s_window = nullptr;

void reply(const QString& line)
{
    // The application writes its log to the same output: answers carry a mark of their own.
    std::fputs(("@> " + line + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

template <typename F>
bool waitFor(F condition, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

template <typename T>
T* top()
{
    Navigator* root = navigatorKey.currentState();
    Route* route = root ? root->currentRoute() : nullptr;
    return route ? qobject_cast<T*>(route->widget()) : nullptr;
}

TandrelPage* page()
{
    return s_window ? s_window->findChild<TandrelPage*>() : nullptr;
}

void tap(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QString join(const QString& name)
{
    OnboardingScreen* onboarding = nullptr;
    if (!waitFor([&] { return (onboarding = top<OnboardingScreen>()) && onboarding->controller()->isLoaded(); }))
        return "error no join option";
    onboarding->_showQrCodeScreen();
    CreateTandrelStartedScreen* nameEntry = nullptr;
    if (waitFor([&] { return (nameEntry = top<CreateTandrelStartedScreen>()) != nullptr; }, 3000)) {
        nameEntry->field()->setText(name);
        nameEntry->save();
    }
    AddTandrelQrCodeScreen* pairing = nullptr;
    if (!waitFor([&] {
            pairing = s_window->findChild<AddTandrelQrCodeScreen*>();
            return pairing && pairing->controller()->code() && pairing->shownState() == "pairing";
        }))
        return "error no pairing code";
    return "code " + *pairing->controller()->code();
}

TandrelContainerScreen* shell()
{
    return s_window ? s_window->findChild<TandrelContainerScreen*>() : nullptr;
}

// The screen on top of the shell's own navigator.
template <typename T>
T* shellTop()
{
    TandrelContainerScreen* c = shell();
    Route* route = c ? c->nestedNavigator()->currentRoute() : nullptr;
    return route ? qobject_cast<T*>(route->widget()) : nullptr;
}

// The topmost popup of either navigator (sheets sit on the shell's, dialogs on the root).
Route* topPopup()
{
    for (Navigator* n : {navigatorKey.currentState(), shell() ? shell()->nestedNavigator() : nullptr}) {
        Route* route = n ? n->currentRoute() : nullptr;
        if (route && route->kind() == Route::Kind::popup)
            return route;
    }
    return nullptr;
}

QString jsonList(const QStringList& items)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact));
}

QString sheetOptions()
{
    ActionSheet* sheet = nullptr;
    const bool up = waitFor([&] {
        Route* popup = topPopup();
        if (!popup)
            return false;
        sheet = qobject_cast<ActionSheet*>(popup->widget());
        if (!sheet)
            sheet = popup->widget()->findChild<ActionSheet*>();
        return sheet != nullptr;
    }, 5000);
    return up ? "options " + jsonList(sheet->labels()) : QString("error no options");
}

// The file chooser, answering with the file a command names.
class ChosenFile : public FileDialogs {
public:
    QString pick;
    int opened = 0;
    QCoro::Task<QStringList> openFiles(QWidget*, QString) override
    {
        ++opened;
        co_return QStringList{pick};
    }
    QCoro::Task<QString> saveFile(QWidget*, QString, QString) override { co_return QString(); }
    QCoro::Task<QString> chooseFolder(QWidget*, QString) override { co_return QString(); }
};

// The sender opened over the shell: its device count once it lists devices, then it is closed.
QString senderCount()
{
    FileTransferSenderScreen* sender = nullptr;
    if (!waitFor([&] { return (sender = top<FileTransferSenderScreen>()) != nullptr; }, 5000))
        return "error no sender";
    if (!waitFor([&] { return sender->controller()->deviceCountText() != "0 DEVICES"; }, 15000))
        return "error the sender lists no device";
    const QString count = sender->controller()->deviceCountText();
    const TransferTarget& target = sender->controller()->session()->target();
    const QString to = target.deviceModel ? "device " + target.deviceModel->deviceID
                                          : QString(target.isUserGroup ? "user " : "group ") +
                                                target.groupModel->groupID.value_or(QString());
    Route* route = navigatorKey.currentState()->currentRoute();
    route->navigator()->removeRoute(route);
    return "sender " + count + " to " + to;
}

QString searchRows(SearchDevicesScreen* search)
{
    const SearchDevicesController* c = search->controller();
    QStringList users, devices, groups;
    for (const auto& r : c->shownUsers())
        users << r.title + " | " + r.subtitle + " | " + r.trailingText;
    for (const auto& r : c->shownDevices())
        devices << r.title + " | " + r.subtitle;
    for (const auto& r : c->shownGroups())
        groups << r.title;
    QJsonObject o;
    o["users"] = QJsonArray::fromStringList(users);
    o["devices"] = QJsonArray::fromStringList(devices);
    o["groups"] = QJsonArray::fromStringList(groups);
    return "search " + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString handlePeople(const QString& command, const QString& argument)
{
    if (command == "tab") {
        const QStringList names{"main", "files", "settings"};
        const int index = names.indexOf(argument);
        TandrelContainerScreen* c = shell();
        if (!c || index < 0)
            return "error no such tab";
        c->bottomBar()->controller()->tap(index);
        const bool up = waitFor([&] {
            return index == 0 ? shellTop<TandrelPage>() != nullptr
                              : index == 2 ? shellTop<SettingsScreen>() != nullptr : true;
        }, 5000);
        return up ? "ok" : "error the page did not come";
    }
    if (command == "search") {
        auto* search = shellTop<SearchDevicesScreen>();
        if (!search) {
            TandrelPage* p = page();
            if (!p)
                return "error no main page";
            if (!waitFor([&] { return p->controller()->canSearch(); }, 30000))
                return "error the main page keeps loading";
            p->callSearchDevices();
            if (!waitFor([&] { return (search = shellTop<SearchDevicesScreen>()) != nullptr; }, 5000))
                return "error no search";
        }
        if (!waitFor([&] { return !search->controller()->isLoading(); }, 15000))
            return "error the search keeps loading";
        search->field()->lineEdit()->clear();
        QTest::keyClicks(search->field()->lineEdit(), argument);
        return searchRows(search);
    }
    if (command == "untick") {
        auto* search = shellTop<SearchDevicesScreen>();
        if (!search)
            return "error no search";
        if (!topPopup())
            search->showFilterOptions();
        Route* popup = topPopup();
        auto* boxes = popup ? popup->widget()->findChild<TandrelListView*>("filterBoxes") : nullptr;
        const int row = boxes ? boxes->indexOfTitle(argument.left(1).toUpper() + argument.mid(1)) : -1;
        if (row < 0 || !boxes->tapRow(row))
            return "error no such box";
        return "ok";
    }
    if (command == "profile") {
        auto* settings = shellTop<SettingsScreen>();
        if (!settings)
            return "error settings are not up";
        if (!waitFor([&] { return settings->controller()->userGroupModel().has_value(); }, 30000))
            return "error the user's group did not load";
        settings->openProfileAndDevices();
        ProfileAndDevicesScreen* profile = nullptr;
        if (!waitFor([&] { return (profile = shellTop<ProfileAndDevicesScreen>()) && !profile->controller()->rows().isEmpty(); }, 15000))
            return "error no devices listed";
        return "ok";
    }
    if (command == "drag" || command == "send-drop" || command == "send-device") {
        auto* profile = shellTop<ProfileAndDevicesScreen>();
        if (!profile)
            return "error no profile";
        if (command != "send-device") {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(argument)});
            const QPoint at = profile->dropZone()->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(profile->dropZone(), &enter);
            if (command == "drag")
                return profile->dropZone()->isHighlighted() ? "ok" : "error the profile takes no files";
            QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(profile->dropZone(), &drop);
            return senderCount();
        }
        static ChosenFile chooser;
        chooser.pick = argument.section(' ', 1);
        chooser.opened = 0;
        FileDialogs::install(&chooser);
        if (!profile->showDeviceOptions(argument.section(' ', 0, 0).toInt()))
            return "error no such row";
        Route* popup = topPopup();
        auto* sheet = popup ? qobject_cast<ActionSheet*>(popup->widget()) : nullptr;
        if (popup && !sheet)
            sheet = popup->widget()->findChild<ActionSheet*>();
        QPushButton* button = sheet ? sheet->button("File transfer") : nullptr;
        if (!button)
            return "error no \"File transfer\"";
        button->click();
        if (!waitFor([&] { return chooser.opened == 1; }, 5000))
            return "error the file chooser did not open";
        return senderCount();
    }
    if (command == "profile-rows" || command == "user-options" || command == "device-options" || command == "pair-new") {
        auto* profile = shellTop<ProfileAndDevicesScreen>();
        if (!profile)
            return "error no profile";
        if (command == "profile-rows") {
            QStringList rows;
            for (const auto& r : profile->controller()->rows())
                rows << r.title + " | " + r.subtitle;
            return "rows " + jsonList(rows);
        }
        if (command == "user-options") {
            profile->showUserOptions();
            return sheetOptions();
        }
        if (command == "device-options") {
            if (!profile->showDeviceOptions(argument.toInt()))
                return "error no such row";
            return sheetOptions();
        }
        // pair-new CODE NAME
        const QString code = argument.section(' ', 0, 0);
        const QString name = argument.section(' ', 1);
        if (!profile->showAddUserModal())
            return "error no \"Pair new\"";
        CodeTextField* field = nullptr;
        if (!waitFor([&] { return (field = openCodeEntryField(profile)) != nullptr; }, 5000))
            return "error no code sheet";
        QTest::keyClicks(field->lineEdit(), QString(code).remove('-'));
        auto* confirm = field->window()->findChild<AnimatedButton*>("confirmCodeButton");
        if (!confirm)
            return "error no confirm button";
        tap(confirm);
        CustomTextFormField* nickname = nullptr;
        if (!waitFor([&] {
                Route* popup = topPopup();
                return popup && (nickname = popup->widget()->findChild<CustomTextFormField*>("nicknameField"));
            }, 5000))
            return "error no name sheet";
        QTest::keyClicks(nickname->lineEdit(), name);
        auto* done = nickname->window()->findChild<AnimatedButton*>("confirmButton");
        if (!done)
            return "error no confirm button";
        QString said;
        QObject context;
        QObject::connect(profile->controller(), &ProfileAndDevicesController::snackBarRequested, &context,
                         [&](const QString& message) { said = message; });
        tap(done);
        if (!waitFor([&] { return !said.isEmpty() && !profile->controller()->isBusy(); }, 60000))
            return "error the device was not added";
        return said;
    }
    if (command == "close") {
        Route* popup = topPopup();
        if (!popup)
            return "error nothing to close";
        popup->navigator()->removeRoute(popup);
        return "ok";
    }
    if (command == "back") {
        TandrelContainerScreen* c = shell();
        if (!c || !c->nestedNavigator()->canPop())
            return "error nothing to leave";
        c->nestedNavigator()->pop();
        return "ok";
    }
    if (command == "user-group-id") {
        const auto own = GroupUtils::getMyLocalUserGroupModel();
        return own && own->groupID ? "id " + *own->groupID : "error no user group";
    }
    if (command == "device-id") {
        const auto id = AppState::currentDeviceID();
        return id ? "id " + *id : "error no network";
    }
    if (command == "reset-dialog" || command == "reset") {
        auto* settings = shellTop<SettingsScreen>();
        if (!settings)
            return "error settings are not up";
        if (command == "reset-dialog")
            return settings->showResetDialog() ? "ok" : "error no dialog";
        Route* popup = topPopup();
        auto* dialog = popup ? qobject_cast<ConfirmDialog*>(popup->widget()) : nullptr;
        if (!dialog)
            return "error no reset question";
        dialog->confirm();
        return "ok";
    }
    if (command == "join-offered") {
        OnboardingScreen* onboarding = nullptr;
        if (!waitFor([&] { return (onboarding = top<OnboardingScreen>()) && onboarding->controller()->isLoaded(); }))
            return "error no join option";
        return AppState::userCurrentTandrel() ? "error a network is current" : "yes";
    }
    return "error unknown command " + command;
}

QString handle(const QString& line)
{
    const QString command = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1);
    if (command == "join")
        return join(argument);
    if (command == "wait-shell") {
        if (!waitFor([] {
                TandrelPage* p = page();
                return p && !p->controller()->isUpdating() && !p->controller()->isLoading();
            }, 60000))
            return "error the main page did not load";
        return "ok";
    }
    TandrelPage* p = page();
    if (command == "rows" || command == "wait-rows" || command == "state") {
        if (!p)
            return "error no main page";
        if (command == "state")
            return "state " + p->shownArea() + (p->controller()->waitingForOwner() ? " waiting" : "");
        const auto rows = [p] {
            QJsonArray out;
            for (const auto& row : p->controller()->userRows())
                out.append(row.title + " | " + row.subtitle + " | " + row.trailingText);
            return out;
        };
        if (command == "wait-rows") {
            const QJsonArray expected = QJsonDocument::fromJson(argument.section(' ', 1).toUtf8()).array();
            waitFor([&] { return rows() == expected; }, argument.section(' ', 0, 0).toInt());
        }
        return "rows " + QString::fromUtf8(QJsonDocument(rows()).toJson(QJsonDocument::Compact));
    }
    if (command == "new-user") {
        if (!p || !p->newUserTile()->isEnabled())
            return "error \"New User\" is not available";
        tap(p->newUserTile());
        if (!waitFor([&] { return openCodeEntryField(p) != nullptr; }, 5000))
            return "error no sheet";
        return "ok";
    }
    if (command == "type") {
        CodeTextField* field = p ? openCodeEntryField(p) : nullptr;
        if (!field)
            return "error no code field";
        QTest::keyClicks(field->lineEdit(), argument);
        return "ok";
    }
    if (command == "confirm") {
        CodeTextField* field = p ? openCodeEntryField(p) : nullptr;
        auto* confirm = field ? field->window()->findChild<AnimatedButton*>("confirmCodeButton") : nullptr;
        if (!confirm)
            return "error no confirm button";
        tap(confirm);
        if (!waitFor([&] { return openCodeEntryField(p) == nullptr; }, 5000))
            return "error the sheet stayed";
        return "ok";
    }
    if (command == "shot") {
        QCoreApplication::processEvents();
        return s_window->grab().save(argument) ? "ok" : "error cannot write " + argument;
    }
    if (command == "quit") {
        QCoreApplication::quit();
        return "ok";
    }
    return handlePeople(command, argument);
}

} // namespace

int main(int argc, char** argv)
{
    Host::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    s_window = &window;
    WindowManager::instance().setMainWindow(&window);
    [](QStringList arguments) -> QCoro::Task<> {
        try {
            co_await App::main(std::move(arguments));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Unhandled error during start-up: %s\n", e.what());
        }
        // A person looks at the window.
        WindowManager::instance().show();
    }(Host::entryArguments(argc, argv));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QString pending;
    bool busy = false;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending += QString::fromUtf8(buffer, int(n));
        // Commands run one at a time; those arriving meanwhile wait in `pending`.
        if (busy)
            return;
        busy = true;
        while (pending.contains('\n')) {
            const QString line = pending.section('\n', 0, 0).trimmed();
            pending = pending.section('\n', 1);
            if (!line.isEmpty())
                reply(handle(line));
        }
        busy = false;
    });

    const int code = app.exec();
    Utils::setStorage(nullptr);
    FileLogger::instance().shutdown();
    Host::finishProcess();
    return code;
}
