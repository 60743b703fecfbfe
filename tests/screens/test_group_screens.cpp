// The group screens in a window against the development network: the new-group screen with its
// invite and nickname sheets, group details with its sheets, Manage Group and Add
// Participants. Pictures of each go to test-artifacts/groups.

#include "core/api/api_caller.h"
#include "core/common/timer_source.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/device_names.h"
#include "core/store/storage.h"
#include "core/api/tandrel_notification_listener.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/app/app_routes.h"
#include "ui/kit/action_sheet.h"
#include "ui/kit/animated_button.h"
#include "ui/kit/code_text_field.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_indicator_dialog.h"
#include "ui/kit/qr_code_view.h"
#include "ui/kit/screen_frame.h"
#include "platform/file_dialogs.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/file_transfer/tandrel_drop_zone.h"
#include "ui/screens/admission/code_entry_sheet.h"
#include "ui/screens/groups/add_participants_group_screen.h"
#include "ui/screens/groups/group_details_screen.h"
#include "ui/screens/groups/group_list_screen.h"
#include "ui/screens/groups/manage_group_screen.h"
#include "ui/screens/groups/user_selection_list.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/screens/people/profile_and_devices_screen.h"
#include "ui/screens/scanner/qr_code_scanner.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QMimeData>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace DevnetFixtures;

namespace {

// The texts of the snack bars showing anywhere in the window.
QStringList snackTexts(QWidget* window)
{
    // Only labels that are visible count, so a snack bar that has already been hidden drops out of
    // the list. The search reaches labels nested in sheets and screens at any depth, and an empty
    // result means no snack bar is showing.
    QStringList texts;
    for (auto* label : window->findChildren<QLabel*>("snackBarText"))
        if (label->isVisible())
            texts << label->text();
    return texts;
}

// The file chooser, answering with the files it is given.
class ChosenFiles : public FileDialogs {
public:
    // The paths that every openFiles call answers with. A case fills this in before it installs
    // the chooser.
    QStringList picks;
    // Counts the openFiles calls, so a case can tell whether a screen asked for files. The drop
    // case expects 0 and the device sheet expects 1.
    int opened = 0;
    QCoro::Task<QStringList> openFiles(QWidget*, QString) override
    {
        // The count goes up on each call, even when picks is empty.
        ++opened;
        // A copy: the task takes what it returns.
        co_return QStringList(picks);
    }
    // Saving and choosing a folder both answer with an empty string, so any screen that asks for
    // them gets no choice.
    QCoro::Task<QString> saveFile(QWidget*, QString, QString) override { co_return QString(); }
    QCoro::Task<QString> chooseFolder(QWidget*, QString) override { co_return QString(); }
};

} // namespace

// The cases share one devnet fleet, one window and one manual clock, all built once in
// initTestCase. Groups made by one case stay on the network for the ones after it, so each case
// creates its own group under a fresh name. QtTest runs the private slots in the order they are
// declared, and cleanup runs after each one.
class TestGroupScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    // Four simulated devices: Alice, Gina, Bob's laptop and Bob's phone.
    std::unique_ptr<DevnetFleet> m_fleet;
    std::unique_ptr<TestFrame> m_frame;
    SimDevice m_alice, m_gina, m_bob, m_bobPhone;
    // User-group IDs. Each is read from the local user group on that user's own device, and Bob's
    // is read on his phone.
    QString m_aliceID, m_ginaID, m_bobID;
    std::unique_ptr<InDevice> m_in; // the screens run as Alice
    // The kit's and the screens' own timings (button presses, snack bars, the removal delay);
    // the network runs in real time.
    std::unique_ptr<ScopedManualTime> m_time;

    // The main button's tap: pressed and released, then its 250 ms.
    void tap(AnimatedButton* button)
    {
        // A failed QVERIFY here returns from tap only and marks the case failed, so the caller
        // must not lean on a press that never happened.
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // Under the manual clock the button's delayed action fires only once this much time is
        // advanced.
        m_time->advance(AnimatedButton::kPressDelayMs);
    }
    // Serves as the context object for the groupListWasUpdated subscription. m_listUpdates counts
    // those notifications, and cases read it before an action and compare it afterwards.
    QObject m_observer;
    int m_listUpdates = 0;

    void screenshot(const QString& name)
    {
        // The settle lets layout and animations finish so the picture shows the final state. The
        // image is saved in the "groups" artifacts folder, and a failed save fails the case.
        settle(80);
        QVERIFY(m_frame->window->grab().save(QDir(artifactsFolder("groups")).filePath(name)));
    }

    template <typename T>
    T* top() const
    {
        // Returns null when there is no route or when the top widget is not a T, so
        // QVERIFY(top<X>()) checks which screen is on top.
        Route* route = m_frame->navigator->currentRoute();
        return route ? qobject_cast<T*>(route->widget()) : nullptr;
    }

    void waitForSnackBarsToRunOut()
    {
        // Jumps the manual clock ten seconds so pending snack-bar timers run out. The check then
        // confirms that no snack bar still counts as recently shown.
        m_time->advance(10'000);
        QVERIFY(!Elements::snackBarRecentlyShown());
    }

    // Closes whatever a case left open above the base page.
    void clearStack()
    {
        // "/page" is the base page pushed in initTestCase, so everything above it is popped.
        m_frame->navigator->popUntil([](const Route* r) { return r->name() == "/page"; });
        // The loading dialog is a shared instance outside the navigator, so popping routes does
        // not close it.
        LoadingIndicatorDialog::instance().dismiss();
        settle(10);
        // Snack bars of one case do not swallow the next case's.
        waitForSnackBarsToRunOut();
    }

    // Builds a group on the network with Alice and the given users, then returns it as the local
    // group list now holds it.
    GroupModel createGroup(const QString& name, const QStringList& memberIDs)
    {
        QList<UserGroupModel> members;
        for (const QString& id : memberIDs) {
            // Each member ID must already be in Alice's local group list with a creator device, or
            // the case stops at require.
            const auto g = findGroup(GroupUtils::getAllGroups(), id);
            require(g && g->userGroupCreatorDeviceID, "user group in the list");
            members.append(UserGroupModel::fromGroupModel(*g, "400", *g->userGroupCreatorDeviceID));
        }
        // The group is created and broadcast from Alice's device, and settleSends then waits for
        // the messages to go out before the lookup.
        const auto created = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, name, members));
        require(created.has_value(), "group created");
        settleSends();
        // The group is looked up again by its new ID, so the caller gets the stored model with its
        // member map.
        return *findGroup(GroupUtils::getAllGroups(), *created->groupID);
    }

    template <typename T>
    T* push(T* screen, const QString& name)
    {
        // Pushed under the given route name with no arguments. The short settle lets the screen
        // lay out and start loading before the caller inspects it.
        m_frame->navigator->push(screen, {name, {}});
        settle(20);
        return screen;
    }

private slots:
    // The clock stays on real time during all of this setup; manual time begins only after the
    // frame is built.
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        // Four devices: Alice, Gina, Bob's laptop and Bob's phone.
        m_fleet = std::make_unique<DevnetFleet>(4);
        // The subscription is made before any group work, so every later list update is counted.
        NotificationCenter::shared().subscribe(NotificationName::groupListWasUpdated, &m_observer,
                                               [this](const std::any&) { ++m_listUpdates; });
        m_fleet->startServer();
        m_alice = m_fleet->makeOwnerUser("Alice");
        // Alice admits Gina as group manager and Bob as member. Bob's laptop then admits his
        // phone.
        m_gina = m_fleet->admitUser(m_alice, TandrelRole::groupManager, "Gina");
        m_bob = m_fleet->admitUser(m_alice, TandrelRole::member, "Bob");
        m_bobPhone = m_fleet->admitUser(m_bob, TandrelRole::member, "Bob", true);
        // Each InDevice makes that device's home the current one until the end of the loop body.
        // The ID read inside it is that device's own user group.
        for (auto [device, id] : {std::pair{&m_gina, &m_ginaID}, {&m_bobPhone, &m_bobID}}) {
            InDevice in(*device->home);
            *id = *GroupUtils::getMyLocalUserGroupModel()->groupID;
        }
        {
            // Bob's laptop puts his phone into his user group.
            InDevice in(*m_bob.home);
            // The phone has to be in Bob's user group for Bob to show with two devices in the
            // details and Manage Group checks.
            addToOwnUserGroup(m_bobPhone.deviceID);
        }
        for (SimDevice* d : {&m_gina, &m_bob}) {
            InDevice in(*d->home);
            // Gina's and Bob's devices each fetch the groups from the network in their own scope.
            runTask(GroupUtils::refreshAllGroupsFromApi());
        }
        // From here to cleanupTestCase every call runs as Alice, except where a case swaps m_in.
        m_in = std::make_unique<InDevice>(*m_alice.home);
        runTask(GroupUtils::refreshAllGroupsFromApi());
        // The device list with its names worked out, as the main page leaves it.
        runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
        AppState::deviceList->devices = runTask(Utils::nameDevices(AppState::deviceList->devices, std::nullopt));
        m_aliceID = *GroupUtils::getMyLocalUserGroupModel()->groupID;
        m_frame = std::make_unique<TestFrame>();
        m_frame->navigator->setRoutes(AppRoutes::routes());
        m_frame->pushPage();
        // The manual clock starts only now, so the setup above ran entirely on real timers.
        m_time = std::make_unique<ScopedManualTime>();
        AppRoutes::registerShellPages();
        // As on any installation past its first start.
        Utils::saveToUserDefaults(true);
    }

    // Runs after every case, so each one starts from the base page with no dialog and no snack
    // bar.
    void cleanup() { clearStack(); }

    // The window and its screens go first, before the Alice scope, the fleet and the environment
    // they were built on.
    void cleanupTestCase()
    {
        m_frame.reset();
        m_time.reset();
        m_in.reset();
        m_fleet.reset();
        m_env.reset();
    }

    // Checks that the new-group screen lists Gina and Bob under a "Users" header, that the clear
    // icon works, and that creating with Bob ticked closes the screen and makes one group with Bob
    // and Alice.
    void newGroupScreenTicksAndCreates()
    {
        auto* screen = push(static_cast<GroupListScreen*>(GroupListScreen::fromRoute({})), "/group_list");
        // Rows can be read only once the controller has loaded both candidates, Gina and Bob.
        QVERIFY(waitUntil([&] { return screen->controller()->candidates().size() == 2; }));
        settle(20);
        TandrelListView* list = screen->users()->list();
        QCOMPARE(list->items().at(0).title, QString("Users"));
        QCOMPARE(list->items().at(1).title, QString("Gina"));
        QCOMPARE(list->items().at(2).title, QString("Bob"));

        // The clear icon shows while there is a name and empties the field.
        QVERIFY(!screen->clearAction()->isVisible());
        // Typing a name makes the clear icon appear.
        QTest::keyClicks(screen->nameField()->lineEdit(), "Book club");
        QVERIFY(screen->clearAction()->isVisible());
        screen->clearAction()->trigger();
        QCOMPARE(screen->nameField()->text(), QString());
        QVERIFY(!screen->clearAction()->isVisible());

        // Clicking the middle of row 2 ticks Bob and leaves Gina (row 1) unticked.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(2).center());
        QCOMPARE(list->items().at(2).checked, std::optional<bool>(true));
        QCOMPARE(list->items().at(1).checked, std::optional<bool>(false));
        // The name is typed again because the clear action emptied the field.
        QTest::keyClicks(screen->nameField()->lineEdit(), "Book club");
        screenshot("new-group-one-ticked.png");

        // The QPointer goes null once the screen is deleted, which is how the wait below sees it
        // close after creating the group.
        QPointer<GroupListScreen> guard(screen);
        const int updates = m_listUpdates;
        tap(screen->createButton());
        QVERIFY(waitUntil([&] { return !guard; }));
        QVERIFY(waitUntil([&] { return snackTexts(m_frame->window.get()).contains("Group created successfully"); }));
        // Creating one group raises exactly one list update.
        QCOMPARE(m_listUpdates, updates + 1);
        bool found = false;
        for (const GroupModel& g : GroupUtils::getAllGroups())
            found = found || (g.groupName == "Book club" && g.membersMap.keys() == QStringList({m_bobID, m_aliceID}));
        QVERIFY(found);
    }

    // Gina's device shows an empty user list and refuses to create without a selection. After
    // that, Add Participants for a group that holds everyone says no new users are found.
    void noOtherUserMeansNoUsersFound()
    {
        {
            // Gina's device has not refreshed since the owner shared her user group: it knows
            // nobody else yet.
            m_in.reset();
            // The guard brings Alice's scope back at the end of the block even when a QVERIFY
            // returns early. m_in is reset first so that only one device scope is active.
            auto backToAlice = qScopeGuard([this] { m_in = std::make_unique<InDevice>(*m_alice.home); });
            InDevice gina(*m_gina.home);
            auto* screen = push(new GroupListScreen, "/group_list");
            QVERIFY(waitUntil([&] { return screen->users()->showsEmptyText(); }));
            QCOMPARE(screen->findChild<QLabel*>("noUsersText")->text(), QString("No Users found"));
            QCOMPARE(screen->users()->list()->items().at(0).title, QString("Users"));
            QTest::keyClicks(screen->nameField()->lineEdit(), "Solo");
            // With nobody ticked, creating shows exactly one snack bar and the screen stays open.
            tap(screen->createButton());
            QCOMPARE(snackTexts(m_frame->window.get()), QStringList({"Please select at least one item"}));
            // Cleared inside the block so that Gina's screen closes while her device is still the
            // current one.
            clearStack();
        }
        // With every user in the group already, nobody is left to add.
        const GroupModel all = createGroup("Everyone", {m_ginaID, m_bobID});
        // Gina and Bob are both in "Everyone", so no candidate is left to add.
        auto* add = push(new AddParticipantsGroupScreen(all, {}), AddParticipantsGroupScreen::routeName);
        QVERIFY(add->users()->showsEmptyText());
        QVERIFY(add->findChild<QLabel*>("noUsersText")->text() == "No new Users found");
    }

    // Follows the invite sheet through "New user": typing a code leads to the nickname sheet, an
    // empty nickname is refused, and closing the sheet ends loading. A foreign link is then
    // rejected.
    void inviteAsksForANicknameAndEndsLoadingWhenLeftUnanswered()
    {
        auto* screen = push(new GroupListScreen, "/group_list");
        QVERIFY(waitUntil([&] { return !screen->controller()->candidates().isEmpty(); }));
        // A plain click is enough here; unlike tap it does not wait for the button press delay.
        screen->inviteButton()->click();
        settle(20);
        auto* invite = m_frame->window->findChild<QWidget*>("inviteSheet");
        QVERIFY(invite && invite->isVisible());
        screenshot("invite-sheet.png");

        // Opens the code entry, whose title must read "New user".
        tap(invite->findChild<AnimatedButton*>("newMemberButton"));
        settle(20);
        CodeTextField* code = openCodeEntryField(screen);
        QVERIFY(code);
        QCOMPARE(m_frame->window->findChild<QLabel*>("codeEntryTitle")->text(), QString("New user"));
        QTest::keyClicks(code->lineEdit(), "abcd2345wxyz");
        screenshot("invite-new-user-sheet.png");
        tap(m_frame->window->findChild<AnimatedButton*>("confirmCodeButton"));
        settle(20);
        // The typed code becomes a link for a user; its nickname is asked next.
        auto* sheet = m_frame->window->findChild<QWidget*>("nicknameSheet");
        QVERIFY(sheet && sheet->isVisible());
        // The screen stays in its loading state for as long as the nickname sheet waits for an
        // answer.
        QVERIFY(screen->showsLoading());
        QCOMPARE(sheet->findChild<CustomTextFormField*>("nicknameField")->lineEdit()->placeholderText(),
                 QString("User Nickname"));
        // An empty nickname gives one snack bar and leaves the sheet open.
        tap(sheet->findChild<AnimatedButton*>("addNicknameButton"));
        QCOMPARE(snackTexts(m_frame->window.get()), QStringList({"Please enter a nickname for this user."}));
        QVERIFY(sheet->isVisible());
        screenshot("invite-nickname-sheet.png");

        // Closed without an answer: the screen leaves its loading state.
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Escape closes the sheet without an answer, and loading has to end by itself.
        QVERIFY(waitUntil([&] { return !screen->showsLoading(); }));
        // Cleared first so the check below sees only the rejection message.
        waitForSnackBarsToRunOut();

        // A text from another application is refused and the screen stays usable.
        screen->controller()->_processCode("https://example.com/add/abcd-2345-wxyz", true);
        settle(10);
        // Exactly one message, and loading never starts.
        QCOMPARE(snackTexts(m_frame->window.get()), QStringList({"This code does not seem to belong to Tandrel."}));
        QVERIFY(!screen->showsLoading());
    }

    // "New Device" scans a code (here a picture of one, as on a desktop without a camera) and
    // asks for the device's nickname. The code no device shows: the server refuses it, the
    // screen says so and is usable again.
    void aDeviceNicknameAdmitsThroughTheServerAndEndsLoading()
    {
        // Loading waits for the candidates so the invite button acts on a ready screen.
        auto* screen = push(new GroupListScreen, "/group_list");
        QVERIFY(waitUntil([&] { return !screen->controller()->candidates().isEmpty(); }));
        screen->inviteButton()->click();
        settle(20);
        tap(m_frame->window->findChild<AnimatedButton*>("newDeviceButton"));
        settle(20);
        auto* scanner = top<QRCodeScanner>();
        QVERIFY(scanner);
        // The QPointer shows the scanner closing once it has read the code.
        QPointer<QRCodeScanner> scanning(scanner);
        QrCodeView code(240);
        // A QR code is rendered at 240 px and handed to the scanner as a picture.
        code.setData("tandrelnet://add/abcd-2345-wxyz");
        scanner->readPicture(code.renderImage(240));
        QWidget* sheet = nullptr;
        QVERIFY(waitUntil([&] {
            sheet = m_frame->window->findChild<QWidget*>("nicknameSheet");
            return sheet && sheet->isVisible();
        }));
        QVERIFY(!scanning);
        // The nickname sheet now asks for a device nickname while the screen shows loading.
        QVERIFY(screen->showsLoading());
        QCOMPARE(sheet->findChild<CustomTextFormField*>("nicknameField")->lineEdit()->placeholderText(),
                 QString("Device Nickname"));
        QTest::keyClicks(sheet->findChild<CustomTextFormField*>("nicknameField")->lineEdit(), "Tablet");
        tap(sheet->findChild<AnimatedButton*>("addNicknameButton"));
        // The server refuses the code, so the wait runs on real network time until the failure
        // message shows and loading ends.
        QVERIFY(waitUntil([&] { return snackTexts(m_frame->window.get()).contains("Failed to add device"); }));
        QVERIFY(!screen->showsLoading());
    }

    // Checks the details list layout, that a device's address is copied to the clipboard with one
    // message, and the labels of the group's action sheet.
    void groupDetailsSheetsAndCopiedAddress()
    {
        const GroupModel team = createGroup("Team Blue", {m_ginaID, m_bobID});
        auto* details = push(new GroupDetailsScreen(team), "/group_details");
        // The screen loads asynchronously, so the name is awaited before the list is read.
        QVERIFY(waitUntil([&] { return details->shownName() == "Team Blue"; }));
        TandrelListView* list = details->list();
        QStringList titles;
        for (const TandrelListItem& item : list->items())
            titles << item.title;
        QCOMPARE(titles.size(), 3 + 1 + 2 + 1); // three headers, Gina's device, Bob's two, Alice's one
        QCOMPARE(list->items().at(0).trailingText, QString("Member"));
        QVERIFY(list->items().at(0).verified);
        // Devices by the names worked out for the network's list; this one by its user's name.
        QCOMPARE(list->items().at(1).title, QString("Gina"));
        QCOMPARE(list->items().at(list->indexOfTitle("Alice") + 1).title, QString("Alice"));
        screenshot("group-details.png");

        // Bob's first device: its address goes to the clipboard, with one message.
        const int bobsDevice = list->indexOfTitle("Bob") + 1;
        const Device* device = nullptr;
        // The expected address comes from the controller's own row for Bob; the first device there
        // is the same one the sheet acts on.
        for (const GroupMemberRow& row : details->controller()->rows())
            if (row.name == "Bob")
                device = &row.devices.at(0);
        QVERIFY(device);
        Route* sheet = details->openDeviceSheet(bobsDevice);
        QVERIFY(sheet);
        auto* actions = qobject_cast<ActionSheet*>(sheet->widget());
        QCOMPARE(actions->labels(), QStringList({"File transfer", "Copy address", "Cancel"}));
        actions->button("Copy address")->click();
        // A device without an IPv6 address is expected to put an empty string on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), device->ipv6.value_or(QString()));
        QCOMPARE(snackTexts(m_frame->window.get()), QStringList({"Device address copied to clipboard."}));
        // The action closes the sheet: either no sheet exists or it is hidden.
        QVERIFY(!m_frame->window->findChild<ActionSheet*>() || !m_frame->window->findChild<ActionSheet*>()->isVisible());

        // The group-wide sheet offers Manage Group, File transfer, Leave Group and Cancel.
        Route* more = details->openActionSheet();
        QCOMPARE(qobject_cast<ActionSheet*>(more->widget())->labels(),
                 QStringList({"Manage Group", "File transfer", "Leave Group", "Cancel"}));
        settle(20);
        screenshot("group-details-actions.png");
    }

    // Files dropped on the details go to the group's members; "File transfer" on a device goes
    // to that device alone, with the files chosen there.
    void filesGoToTheSenderForTheGroupOrOneDevice()
    {
        // The temporary folder and its 12-byte file are removed when the case returns.
        QTemporaryDir folder;
        const QString path = folder.filePath("notes.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("twelve bytes") == 12);
        file.close();
        ChosenFiles chooser;
        chooser.picks = {path};
        // The fake chooser answers any file request. The guard uninstalls it on every exit path,
        // so later cases get the default dialogs.
        FileDialogs::install(&chooser);
        auto restore = qScopeGuard([] { FileDialogs::install(nullptr); });

        const GroupModel group = createGroup("Senders", {m_ginaID, m_bobID});
        auto* details = push(new GroupDetailsScreen(group), "/group_details");
        // Three rows means Gina, Bob and Alice are loaded.
        QVERIFY(waitUntil([&] { return details->controller()->rows().size() == 3; }));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        // A drag enters, then drops.
        const QPoint at = details->dropZone()->rect().center();
        // A drag carrying the file's URL enters the drop zone, which must then show as
        // highlighted.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(details->dropZone(), &enter);
        QVERIFY(details->dropZone()->isHighlighted());
        screenshot("group-details-dragging-files.png");
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The drop opens the file sender on top with the dropped files.
        QCoreApplication::sendEvent(details->dropZone(), &drop);
        settle(20);
        auto* sender = top<FileTransferSenderScreen>();
        QVERIFY(sender);
        // Gina's device and Bob's two; the files came with the drop, so no chooser.
        QVERIFY(waitUntil([&] { return sender->controller()->deviceCountText() == "3 DEVICES"; }));
        QCOMPARE(chooser.opened, 0);
        // The sender is removed so that the details screen is on top again for the device sheet.
        m_frame->navigator->removeRoute(m_frame->navigator->currentRoute());
        settle(20);

        // Gina's device is the row after her header. "File transfer" there asks the chooser once
        // and sends to that one device.
        Route* sheet = details->openDeviceSheet(details->list()->indexOfTitle("Gina") + 1);
        qobject_cast<ActionSheet*>(sheet->widget())->button("File transfer")->click();
        settle(20);
        sender = top<FileTransferSenderScreen>();
        QVERIFY(sender);
        QVERIFY(waitUntil([&] { return chooser.opened == 1 && sender->controller()->deviceCountText() == "1 DEVICE"; }));
    }

    // Removes Bob on Manage Group after confirming. The case checks the message, his row
    // disappearing there and on the details screen below, and that Add Participants then offers
    // him again.
    void aMemberRemovedOnManageGroupIsGoneFromDetails()
    {
        const GroupModel group = createGroup("Garden", {m_ginaID, m_bobID});
        auto* details = push(new GroupDetailsScreen(group), "/group_details");
        QVERIFY(waitUntil([&] { return details->controller()->rows().size() == 3; }));
        Route* more = details->openActionSheet();
        qobject_cast<ActionSheet*>(more->widget())->button("Manage Group")->click();
        settle(20);
        auto* manage = top<ManageGroupScreen>();
        QVERIFY(manage);
        QCOMPARE(manage->nameField()->text(), QString("Garden"));
        screenshot("manage-group.png");

        const int bob = manage->list()->indexOfTitle("Bob");
        QVERIFY(bob >= 0);
        // Bob's row counts his laptop and his phone.
        QCOMPARE(manage->list()->items().at(bob).trailingText, QString("2 devices"));
        Route* sheet = manage->openMemberSheet(bob);
        qobject_cast<ActionSheet*>(sheet->widget())->button("Remove from group")->click();
        settle(20);
        auto* question = m_frame->window->findChild<ConfirmDialog*>();
        QVERIFY(question);
        // Confirming starts a delay; advancing the manual clock by exactly that delay lets the
        // server call go out, and the call then runs on real time for up to 10 s.
        question->confirm();
        m_time->advance(GroupScreenController::kRemoveDelayMs);
        QVERIFY(waitUntil([&] { return snackTexts(m_frame->window.get()).contains("Bob removed successfully"); }, 10000));
        QVERIFY(waitUntil([&] { return manage->list()->indexOfTitle("Bob") < 0; }));
        // The loading dialog must be gone once the removal has succeeded.
        QVERIFY(!LoadingIndicatorDialog::instance().isShowing());
        // The details screen underneath follows.
        QVERIFY(waitUntil([&] { return details->controller()->rows().size() == 2; }));
        QCOMPARE(details->list()->indexOfTitle("Bob"), -1);

        // Gina is still a member, so Bob is the only candidate, at row 1 under the header.
        manage->addButton()->click();
        settle(20);
        auto* add = top<AddParticipantsGroupScreen>();
        QVERIFY(add);
        QCOMPARE(add->users()->list()->items().at(1).title, QString("Bob"));
        add->users()->list()->tapRow(1);
        screenshot("add-participants.png");
    }

    // Leaving asks in a dialog that replaces the sheet. After confirming, the message shows, the
    // details screen stays until the close delay has passed, and the group is gone from the local
    // list.
    void leavingAsksThenClosesTheDetailsASecondAfterTheMessage()
    {
        const GroupModel group = createGroup("Night owls", {m_ginaID});
        auto* details = push(new GroupDetailsScreen(group), "/group_details");
        QPointer<GroupDetailsScreen> guard(details);
        QVERIFY(waitUntil([&] { return details->shownName() == "Night owls"; }));
        Route* more = details->openActionSheet();
        qobject_cast<ActionSheet*>(more->widget())->button("Leave Group")->click();
        settle(20);
        // The question replaces the sheet.
        QVERIFY(!m_frame->window->findChild<ActionSheet*>() || !m_frame->window->findChild<ActionSheet*>()->isVisible());
        auto* question = m_frame->window->findChild<ConfirmDialog*>();
        QVERIFY(question && question->isVisible());
        QStringList texts;
        for (QLabel* label : question->findChildren<QLabel*>())
            texts << label->text();
        // On failure the message lists every label text in the dialog.
        QVERIFY2(texts.contains("Leave Group"), qPrintable(texts.join('|')));
        // The dialog text holds a space, a line break and another space between the two sentences.
        QVERIFY(texts.contains("Are you sure you want to leave 'Night owls'? \n this action cannot be undone."));
        screenshot("leave-group-dialog.png");

        question->confirm();
        m_time->advance(GroupScreenController::kRemoveDelayMs);
        // The leaving user is Alice, so the message names her.
        QVERIFY(waitUntil([&] { return snackTexts(m_frame->window.get()).contains("Alice removed successfully"); }, 10000));
        // The details screen is still open just after the message and closes only once the close
        // delay is advanced.
        QVERIFY(guard);
        m_time->advance(GroupDetailsController::kCloseAfterLeaveMs);
        settle();
        QVERIFY(!guard);
        QVERIFY(!findGroup(GroupUtils::getAllGroups(), *group.groupID));
    }

    // Runs `body` in the shell as the program shows it, in a window of its own, once its main
    // page has settled against the network on real timers (the manual clock returns after).
    void inShell(const std::function<void(TestFrame&, TandrelPage*)>& body)
    {
        // Snack bars are run out first, while the manual clock still drives them.
        waitForSnackBarsToRunOut();
        m_time.reset(); // the main page runs on its own timers here
        // The fake connector runs for the whole body and stops when inShell returns.
        FakeConnector connector(FAKE_CONNECTOR_BINARY, m_env->root());
        QTcpServer probe;
        // Listening on any free local port and then closing it yields a port number for the device
        // endpoint, passed on through the environment.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(probe.serverPort()));
        probe.close();
        // The notification listener's servers are stopped when inShell returns.
        auto stopEndpoint = qScopeGuard([] { runTask(TandrelNotificationListener::instance().stopServers()); });
        TestFrame shell;
        // Declared after shell, so it runs before the shell frame is destroyed. It points the
        // global navigator back at the test frame, waits out snack bars on real timers, and brings
        // the manual clock back.
        auto restoreFrame = qScopeGuard([this] {
            navigatorKey.attach(m_frame->navigator);
            // A snack bar shown on real timers runs out on them.
            QVERIFY(waitUntil([] { return !Elements::snackBarRecentlyShown(); }, 7000));
            m_time = std::make_unique<ScopedManualTime>();
        });
        shell.navigator->setRoutes(AppRoutes::routes());
        shell.navigator->pushNamed(AppRoutes::tandrelContainerScreen);
        settle();
        auto* page = shell.window->findChild<TandrelPage*>();
        QVERIFY(page);
        // The page counts as settled when it is not updating, reconnecting or loading, the New
        // Group tile is enabled, and the lists area is showing.
        const auto settled = [&] {
            const TandrelPageController* c = page->controller();
            return !c->isUpdating() && !c->isReconnecting() && !c->isLoading() && page->newGroupTile()->isEnabled()
                && page->shownArea() == "lists";
        };
        // Waits up to 20 s, because the page does real network work on real timers.
        QVERIFY(waitUntil(settled, 20000));

        body(shell, page);
    }

    // As a person gets there: the main page's "New Group" opens the new-group screen, the
    // created group shows on the main page, and its row opens the group's details.
    void fromTheMainPageToANewGroupsDetails()
    {
        // On real timers a mouse click completes the button's delayed press by itself, so tap is
        // not used here.
        inShell([&](TestFrame& shell, TandrelPage* page) {
            QTest::mouseClick(page->newGroupTile(), Qt::LeftButton, {}, page->newGroupTile()->rect().center());
            GroupListScreen* create = nullptr;
            QVERIFY(waitUntil([&] {
                create = shell.window->findChild<GroupListScreen*>();
                return create && create->isVisible() && !create->controller()->candidates().isEmpty();
            }));
            QTest::keyClicks(create->nameField()->lineEdit(), "Picnic");
            TandrelListView* users = create->users()->list();
            users->tapRow(users->indexOfTitle("Gina"));
            QTest::mouseClick(create->createButton(), Qt::LeftButton, {}, create->createButton()->rect().center());
            QPointer<GroupListScreen> createGuard(create);
            // settle runs inside the predicate so the deferred deletion of the closed screen can
            // happen.
            QVERIFY(waitUntil([&] { settle(); return !createGuard; }, 10000));
            QVERIFY(waitUntil([&] { return page->listView()->indexOfTitle("Picnic") >= 0; }, 10000));

            page->listView()->tapRow(page->listView()->indexOfTitle("Picnic"));
            GroupDetailsScreen* details = nullptr;
            QVERIFY(waitUntil([&] {
                details = shell.window->findChild<GroupDetailsScreen*>();
                return details && details->shownName() == "Picnic";
            }));
            // Picnic holds Gina and Alice, so two rows.
            QCOMPARE(details->controller()->rows().size(), 2);
            settle(80);
            QVERIFY(shell.window->grab().save(QDir(artifactsFolder("groups")).filePath("details-from-main-page.png")));
        });
    }

    // The sender opened by name from a screen inside the shell, as the people screens open it,
    // goes over the shell: a tab switched under it leaves the send offering its files.
    void aSendGoesOnWhileTheTabsChange()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("notes.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("twelve bytes") == 12);
        file.close();
        const GroupModel group = createGroup("Couriers", {m_ginaID});
        inShell([&](TestFrame& shell, TandrelPage*) {
            auto* container = shell.window->findChild<TandrelContainerScreen*>();
            QVERIFY(container);
            Navigator* nested = container->nestedNavigator();
            // Opened from the widget on top of the nested stack, so the details screen goes onto
            // the nested navigator.
            QVERIFY(AppRoutes::openShellScreen(nested->currentRoute()->widget(), AppRoutes::groupDetails,
                                               QVariant::fromValue(group)));
            settle();
            QWidget* details = nested->currentRoute()->widget();
            QVERIFY(qobject_cast<GroupDetailsScreen*>(details));

            TransferTarget target;
            target.groupModel = group;
            Route* route = AppRoutes::openShellScreen(
                details, AppRoutes::sender, QVariant::fromValue(FileTransferSenderArguments{target, {{path, "notes.txt", 12}}}));
            QVERIFY(route);
            QPointer<FileTransferSenderScreen> sender = qobject_cast<FileTransferSenderScreen*>(route->widget());
            QVERIFY(sender);
            // The sender lands on the shell's outer navigator while the nested stack keeps the
            // page and the details.
            QCOMPARE(shell.navigator->currentRoute(), route);
            QCOMPARE(nested->routeNames(), (QStringList{TandrelContainerScreen::tandrelPage, AppRoutes::groupDetails}));
            QVERIFY(waitUntil([&] {
                return sender && sender->controller()->session()
                    && sender->controller()->session()->phase() == FileTransferSendSession::Phase::offering;
            }, 10000));

            // Switching to tab 1 replaces the nested stack with the file transfer center. The
            // sender above it stays on top and keeps offering.
            container->bottomBar()->controller()->tap(1);
            QVERIFY(waitUntil([&] { return nested->routeNames() == QStringList{TandrelContainerScreen::fileTransferCenter}; }));
            settle();
            QVERIFY(sender);
            QCOMPARE(shell.navigator->currentRoute(), route);
            QCOMPARE(sender->controller()->session()->phase(), FileTransferSendSession::Phase::offering);
            settle(80);
            QVERIFY(shell.window->grab().save(QDir(artifactsFolder("groups")).filePath("sender-over-the-shell.png")));

            // No target, nothing to send: nothing opens.
            QVERIFY(!AppRoutes::openShellScreen(nested->currentRoute()->widget(), AppRoutes::sender));
            QCOMPARE(shell.navigator->currentRoute(), route);
            shell.navigator->removeRoute(route);
            // The sender is removed, and the wait lasts until it is actually deleted.
            QVERIFY(waitUntil([&] { settle(); return !sender; }));

            // Every other way a screen inside the shell opens the sender puts it there too: the
            // group details' and the user profile's, for all their devices or one.
            ChosenFiles chooser;
            chooser.picks = {path};
            FileDialogs::install(&chooser);
            auto restore = qScopeGuard([] { FileDialogs::install(nullptr); });
            const auto bob = findGroup(GroupUtils::getAllGroups(), m_bobID);
            QVERIFY(bob);
            const auto tapInSheet = [](Route* sheet) {
                if (auto* actions = sheet ? qobject_cast<ActionSheet*>(sheet->widget()) : nullptr)
                    actions->button("File transfer")->click();
            };
            // what labels the failure messages; screen and arguments open the inner screen; ready
            // says when its rows are loaded; sheet opens the sheet that holds "File transfer";
            // devices is the device count the sender must show.
            struct Opener {
                QString what;
                QString screen;
                QVariant arguments;
                std::function<bool(QWidget*)> ready;
                std::function<Route*(QWidget*)> sheet;
                QString devices;
            };
            const auto asDetails = [](QWidget* w) { return qobject_cast<GroupDetailsScreen*>(w); };
            const auto asProfile = [](QWidget* w) { return qobject_cast<ProfileAndDevicesScreen*>(w); };
            const QList<Opener> openers = {
                {"the group's", AppRoutes::groupDetails, QVariant::fromValue(group),
                 [&](QWidget* w) { return asDetails(w) && asDetails(w)->controller()->rows().size() == 2; },
                 [&](QWidget* w) { return asDetails(w)->openActionSheet(); }, "1 DEVICE"},
                {"a group member's device's", AppRoutes::groupDetails, QVariant::fromValue(group),
                 [&](QWidget* w) { return asDetails(w) && asDetails(w)->controller()->rows().size() == 2; },
                 [&](QWidget* w) { return asDetails(w)->openDeviceSheet(asDetails(w)->list()->indexOfTitle("Gina") + 1); },
                 "1 DEVICE"},
                {"the user's", AppRoutes::profileAndDevices, QVariant::fromValue(*bob),
                 [&](QWidget* w) { return asProfile(w) && asProfile(w)->controller()->rows().size() == 2; },
                 [&](QWidget* w) { return asProfile(w)->showUserOptions(); }, "2 DEVICES"},
                {"the user's device's", AppRoutes::profileAndDevices, QVariant::fromValue(*bob),
                 [&](QWidget* w) { return asProfile(w) && asProfile(w)->controller()->rows().size() == 2; },
                 [&](QWidget* w) { return asProfile(w)->showDeviceOptions(0); }, "1 DEVICE"},
            };
            // Each opener opens its inner screen, waits until it is ready, and taps "File
            // transfer". The sender has to appear on the outer navigator while the inner screen
            // stays on the nested one, and both are then removed before the next opener.
            for (const Opener& o : openers) {
                const QString what = o.what + " File transfer";
                QVERIFY2(AppRoutes::openShellScreen(nested->currentRoute()->widget(), o.screen, o.arguments), qPrintable(what));
                settle();
                QWidget* screen = nested->currentRoute()->widget();
                QVERIFY2(waitUntil([&] { return o.ready(screen); }), qPrintable(what));
                tapInSheet(o.sheet(screen));
                settle(20);
                auto* opened = qobject_cast<FileTransferSenderScreen*>(shell.navigator->currentRoute()->widget());
                QVERIFY2(opened, qPrintable(what));
                QVERIFY2(waitUntil([&] { return opened->controller()->deviceCountText() == o.devices; }), qPrintable(what));
                QCOMPARE(nested->currentRoute()->widget(), screen);
                shell.navigator->removeRoute(shell.navigator->currentRoute());
                nested->removeRoute(nested->currentRoute());
                settle(20);
            }
            // Each of the four sheets asks the chooser for files exactly once.
            QCOMPARE(chooser.opened, openers.size());
        });
    }

    // The Manage Group screen is closed while Bob's removal is on its way to the server. The
    // loading dialog must go with it, the removal must still reach the list, and no snack bar may
    // show.
    void aScreenClosedMidRemovalShowsNothingAndDropsTheDialog()
    {
        const GroupModel group = createGroup("Short lived", {m_ginaID, m_bobID});
        auto* manage = push(new ManageGroupScreen(group), ManageGroupScreen::routeName);
        QPointer<ManageGroupScreen> guard(manage);
        // Row 1 is checked to be Bob before he is removed.
        const GroupMemberRow bob = manage->controller()->rows().at(1);
        QCOMPARE(bob.name, QString("Bob"));
        const int updates = m_listUpdates;
        // confirmRemove is called directly, skipping the confirmation dialog.
        manage->controller()->confirmRemove(bob.entry);
        m_time->advance(GroupScreenController::kRemoveDelayMs);
        // After the removal delay, the loading dialog shows while the server call runs.
        QVERIFY(LoadingIndicatorDialog::instance().isShowing());
        // The server call is on its way when the screen goes.
        m_frame->navigator->removeRoute(m_frame->navigator->routeOf(manage));
        settle();
        QVERIFY(!guard);
        // Closing the screen also dismisses the loading dialog.
        QVERIFY(!LoadingIndicatorDialog::instance().isShowing());
        // The removal still completes and the list follows it.
        QVERIFY(waitUntil([&] { return m_listUpdates > updates; }, 10000));
        QVERIFY(!findGroup(GroupUtils::getAllGroups(), *group.groupID)->membersMap.contains(m_bobID));
        // The message is never shown because its screen is gone.
        QVERIFY(snackTexts(m_frame->window.get()).isEmpty());
        QVERIFY(!Elements::snackBarRecentlyShown());
    }

};

// Builds the application and runs the private slots in order. The moc include is required because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestGroupScreens)
#include "test_group_screens.moc"
