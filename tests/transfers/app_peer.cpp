// One device's whole application in a process of its own, driven line by line through its
// real screens, for tests between devices (one process per device) and the tunnel lab:
//
//   app_peer            starts the application as the tandrel program does (onboarding, tunnel
//                       through the connector, device endpoint, shell), then prints
//                       "@peer ready <deviceID> <endpoint port>" and reads commands from its input.
//
// Each command is answered with one line, "@peer ok [...]" or "@peer error <why>" (other lines
// are the application's own output):
//   endpoint <deviceID> <url>      reach that device's endpoint at <url> (devices on one machine)
//   refresh                        reads the device list from the in-network server
//   pick <path>...                 what the file chooser answers next
//   folder <path>                  what save dialogs answer: <path>, or <path>/<proposed name>
//   send <deviceID> <path>...      opens the sender screen for that device with the files dropped
//   send-group <deviceID,...> <path>...   the same for a group whose members are those devices' users
//   tab <index>                    taps the shell's bottom bar
//   tap <objectName> [<n>]         taps the n-th shown widget of that name on the top screen (the
//                                  centre's acceptButton, declineButton, dismissButton: on its n-th card
//                                  that shows one)
//   save-file <n>                  taps the "Save File" link of the receiver's n-th file
//   sender | receiver | centre     the screen's state as JSON
//   routes                         the root navigator's routes
//   shot <path>                    saves a picture of the window
//   shot-when <what> <path>        the same once "sender-moving" or "receiver-moving" holds: a file
//                                  of that screen is part way, with its speed once that shows
//                                  (answers when taken, or after a minute)
//   rss                            "ok <resident kB> <peak resident kB>"
//   rss-reset                      starts the peak over from the current size; as rss
//   quit
//
// Environment as for the program (XDG folders, TANDREL_* settings); TANDREL_STORE_KEY=file;
// APP_PEER_MARK_SET_UP=1 marks the store as set up before start-up reads it.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "platform/file_dialogs.h"
#include "platform/main_window.h"
#include "platform/window_manager.h"
#include "ui/app/app_routes.h"
#include "ui/app/my_app.h"
#include "ui/app/startup.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/screens/file_transfer/file_transfer_center_screen.h"
#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/file_transfer/transfer_list.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <unistd.h>

namespace {

// Answers carry a mark of their own: the application's log lines go to the same output.
void say(const QString& line)
{
    std::fprintf(stdout, "@peer %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString json(const OJson& j) { return JsonUtil::dump(j); }

// Answers the dialogs as told.
class ScriptedDialogs : public FileDialogs {
public:
    QStringList picks;
    QString folder;
    QCoro::Task<QStringList> openFiles(QWidget*, QString) override { co_return std::exchange(picks, {}); }
    QCoro::Task<QString> saveFile(QWidget*, QString, QString proposedName) override
    {
        co_return folder.isEmpty() ? QString() : QDir(folder).filePath(proposedName);
    }
    QCoro::Task<QString> chooseFolder(QWidget*, QString) override { co_return folder; }
};

ScriptedDialogs dialogs;
QHash<QString, QString> endpoints;

Navigator* root() { return navigatorKey.currentState(); }

// The widgets the user sees on top: the topmost route of the root navigator (a dialog over a
// page counts as its own top).
QWidget* topScreen()
{
    Navigator* nav = root();
    return nav && nav->currentRoute() ? nav->currentRoute()->widget() : nullptr;
}

template <typename T>
T* findShown()
{
    Navigator* nav = root();
    if (!nav)
        return nullptr;
    const auto routes = nav->routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (!(*it)->widget())
            continue;
        if (auto* direct = qobject_cast<T*>((*it)->widget()))
            return direct;
        for (T* inside : (*it)->widget()->findChildren<T*>())
            if (inside->isVisible())
                return inside;
    }
    return nullptr;
}

QList<QWidget*> shownNamed(const QString& name)
{
    QList<QWidget*> found;
    QWidget* top = topScreen();
    if (!top)
        return found;
    for (QWidget* w : top->findChildren<QWidget*>(name))
        if (w->isVisible())
            found.append(w);
    return found;
}

QString fileStatus(FileTransferStatus s) { return toStringValue(s); }

OJson senderState()
{
    auto* screen = findShown<FileTransferSenderScreen>();
    if (!screen)
        return nullptr;
    OJson state;
    auto* c = screen->controller();
    state["stopped"] = c->isStopped();
    state["devices"] = JsonUtil::str(c->deviceCountText());
    state["stopButton"] = !shownNamed("stopTransferButton").isEmpty();
    OJson rows = OJson::array();
    // The marks as the list draws them, one per device entry.
    QStringList marks;
    for (const auto& entry : screen->list()->entries())
        if (entry.kind == TransferListEntry::Kind::device)
            marks << TransferListView::markName(entry.deviceStatus);
    int index = 0;
    for (const auto& row : c->rows()) {
        OJson r;
        r["name"] = JsonUtil::str(row.name);
        r["status"] = JsonUtil::str(toStringValue(row.status));
        r["mark"] = JsonUtil::str(marks.value(index));
        OJson files = OJson::array();
        for (const auto& f : row.files)
            files.push_back({{"name", JsonUtil::str(f.name)}, {"status", JsonUtil::str(fileStatus(f.status))},
                             {"progress", f.progress}, {"speed", JsonUtil::str(f.speed)}});
        r["files"] = files;
        rows.push_back(r);
        ++index;
    }
    state["rows"] = rows;
    state["folder"] = JsonUtil::str(c->session() ? c->session()->folder() : QString());
    return state;
}

OJson receiverState()
{
    auto* screen = findShown<FileTransferReceiverScreen>();
    if (!screen)
        return nullptr;
    OJson state;
    auto* c = screen->controller();
    state["state"] = JsonUtil::str(screen->shownState());
    state["sender"] = JsonUtil::str(c->senderNameText());
    state["stopButton"] = !shownNamed("stopTransferButton").isEmpty();
    state["saveAllButton"] = !shownNamed("saveAllFilesButton").isEmpty();
    OJson files = OJson::array();
    for (const auto& f : c->files())
        files.push_back({{"name", JsonUtil::str(f.name)}, {"status", JsonUtil::str(fileStatus(f.status))},
                         {"progress", f.progress}, {"speed", JsonUtil::str(f.speed)}, {"error", JsonUtil::str(f.error)},
                         {"canSave", f.canSave}});
    state["files"] = files;
    state["folder"] = JsonUtil::str(c->session() ? c->session()->folder() : QString());
    return state;
}

OJson centreState()
{
    auto* screen = findShown<FileTransferCenterScreen>();
    OJson state;
    if (auto* shell = findShown<TandrelContainerScreen>())
        state["badge"] = shell->bottomBar()->shownBadge(1);
    if (!screen)
        return state;
    state["empty"] = screen->isEmptyShown();
    state["backButton"] = screen->controller()->showBackButton();
    OJson cards = OJson::array();
    for (const auto& card : screen->controller()->cards()) {
        const char* buttons = card.buttons == FileTransferCenterController::Buttons::acceptDecline ? "acceptDecline"
            : card.buttons == FileTransferCenterController::Buttons::dismiss                      ? "dismiss"
                                                                                                  : "none";
        cards.push_back({{"date", JsonUtil::str(card.date)}, {"message", JsonUtil::str(card.message)},
                         {"buttons", buttons}, {"transferID", JsonUtil::str(card.request->transferID)}});
    }
    state["cards"] = cards;
    return state;
}

QString rss()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return "error no /proc";
    QString current, peak;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            current = QString::fromLatin1(line.mid(6).trimmed().split(' ').value(0));
        else if (line.startsWith("VmHWM:"))
            peak = QString::fromLatin1(line.mid(6).trimmed().split(' ').value(0));
    }
    return "ok " + current + " " + peak;
}

QList<PickedFile> picked(const QStringList& paths)
{
    QList<PickedFile> files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        files.append({info.absoluteFilePath(), info.fileName(), info.size()});
    }
    return files;
}

QCoro::Task<std::optional<Device>> deviceNamed(QString deviceID)
{
    co_return co_await Utils::getUpdatedDeviceById(deviceID);
}

// A group whose members are the users of these devices, each user with that one device, kept
// in the group list as the group screens would have it.
QCoro::Task<std::optional<GroupModel>> groupOf(QStringList deviceIDs)
{
    GroupModel group;
    group.groupID = "group" + QString::number(QDateTime::currentMSecsSinceEpoch());
    group.groupName = "Lab group";
    QList<GroupModel> all = GroupUtils::getAllGroups();
    if (const auto own = GroupUtils::getMyLocalUserGroupModel())
        group.membersMap.insert(*own->groupID, *own);
    for (const QString& id : deviceIDs) {
        const auto device = co_await deviceNamed(id);
        if (!device)
            co_return std::nullopt;
        GroupModel user;
        user.groupID = "groupUser" + id;
        user.groupName = "User " + id.left(6);
        user.userGroupCreatorDeviceID = id;
        user.deviceList = {*device};
        all.append(user);
        group.membersMap.insert(*user.groupID, UserGroupModel::fromGroupModel(user, "400", id));
    }
    all.append(group);
    AppState::allGroups = all;
    GroupUtils::saveAllGroups();
    co_return group;
}

QCoro::Task<QString> handle(QString line)
{
    QStringList args = line.split(' ', Qt::SkipEmptyParts);
    if (args.isEmpty())
        co_return "error empty";
    const QString command = args.takeFirst();
    if (command == "endpoint" && args.size() == 2) {
        endpoints.insert(args[0], args[1]);
        co_return "ok";
    }
    if (command == "refresh") {
        const auto& current = AppState::userCurrentTandrel();
        if (!current)
            co_return "error no network";
        const auto list = co_await ApiCaller::shared().getDeviceList(current->tandrelSetupResponse);
        co_return list ? "ok" : "error no list";
    }
    if (command == "pick") {
        dialogs.picks = args;
        co_return "ok";
    }
    if (command == "folder" && args.size() == 1) {
        dialogs.folder = args[0];
        co_return "ok";
    }
    if ((command == "send" || command == "send-group") && args.size() >= 1) {
        TransferTarget target;
        if (command == "send") {
            const auto device = co_await deviceNamed(args[0]);
            if (!device)
                co_return "error no device " + args[0];
            target.deviceModel = device;
        } else {
            const auto group = co_await groupOf(args[0].split(','));
            if (!group)
                co_return "error a device of the group is not known";
            target.groupModel = group;
        }
        if (!FileTransferSenderScreen::open(nullptr, {target, picked(args.mid(1))}))
            co_return "error no navigator";
        co_return "ok";
    }
    if (command == "tab" && args.size() == 1) {
        auto* shell = findShown<TandrelContainerScreen>();
        if (!shell)
            co_return "error no shell";
        auto* bar = shell->bottomBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(args[0].toInt()).center());
        co_return "ok";
    }
    if (command == "tap" && !args.isEmpty()) {
        const auto found = shownNamed(args[0]);
        const int n = args.value(1, "0").toInt();
        // The centre's answers are drawn on its cards: tapped where they are drawn.
        using Button = TransferRequestListView::Button;
        const QHash<QString, Button> answers{
            {"acceptButton", Button::accept}, {"declineButton", Button::decline}, {"dismissButton", Button::dismiss}};
        auto* centre = findShown<FileTransferCenterScreen>();
        if (found.isEmpty() && answers.contains(args[0]) && centre
            && (topScreen() == centre || topScreen()->isAncestorOf(centre))) {
            TransferRequestListView* list = centre->list();
            const int row = list->rowWithButton(answers[args[0]], n);
            if (row < 0)
                co_return QString("error no card shows %1").arg(args[0]);
            list->scrollTo(list->model()->index(row, 0));
            const QRect button = list->buttonRect(row, answers[args[0]]);
            if (button.isEmpty())
                co_return QString("error %1 is not in view").arg(args[0]);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
            co_return "ok";
        }
        if (n >= found.size())
            co_return QString("error %1 shown named %2").arg(found.size()).arg(args[0]);
        QTest::mouseClick(found[n], Qt::LeftButton, {}, found[n]->rect().center());
        co_return "ok";
    }
    if (command == "save-file" && args.size() == 1) {
        auto* screen = findShown<FileTransferReceiverScreen>();
        if (!screen)
            co_return "error no receiver screen";
        const auto& entries = screen->list()->entries();
        for (int row = 0; row < entries.size(); ++row)
            if (entries[row].file == args[0].toInt())
                co_return screen->list()->tapSave(row) ? "ok" : "error no link to save it";
        co_return "error no such file";
    }
    if (command == "sender")
        co_return "ok " + json(senderState());
    if (command == "receiver")
        co_return "ok " + json(receiverState());
    if (command == "centre")
        co_return "ok " + json(centreState());
    if (command == "routes")
        co_return "ok " + (root() ? root()->routeNames().join(',') : QString());
    if (command == "shot" && args.size() == 1) {
        QWidget* window = WindowManager::instance().mainWindow();
        if (!window)
            co_return "error no window";
        co_return window->grab().save(args[0]) ? "ok" : "error cannot save";
    }
    if (command == "shot-when" && args.size() == 2) {
        const bool receiver = args[0] == "receiver-moving";
        // A file part way: 1 with its speed shown, 0 without, -1 none.
        const auto moving = [&](const OJson& state) {
            int best = -1;
            if (state.is_null())
                return best;
            const auto look = [&best](const OJson& f) {
                const double progress = f.value("progress", 0.0);
                if (f.value("status", std::string()) == "inProgress" && progress > 0.0 && progress < 1.0)
                    best = std::max(best, f.value("speed", std::string()).empty() ? 0 : 1);
            };
            if (receiver) {
                for (const auto& f : state["files"])
                    look(f);
            } else {
                for (const auto& row : state["rows"])
                    for (const auto& f : row["files"])
                        look(f);
            }
            return best;
        };
        QWidget* window = WindowManager::instance().mainWindow();
        if (!window)
            co_return "error no window";
        // The first moment a file is part way is kept; a later one that shows its speed replaces it.
        bool taken = false;
        for (int i = 0; i < 6000; ++i) {
            const int state = moving(receiver ? receiverState() : senderState());
            if (state >= 0) {
                if (!window->grab().save(args[1]))
                    co_return "error cannot save";
                taken = true;
                if (state == 1)
                    co_return "ok";
            } else if (taken) {
                co_return "ok";
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        co_return taken ? "ok" : "error never " + args[0];
    }
    if (command == "rss")
        co_return rss();
    if (command == "rss-reset") {
        QFile clear("/proc/self/clear_refs");
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            co_return "error cannot reset the peak";
        clear.close();
        co_return rss();
    }
    if (command == "quit") {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        co_return "ok";
    }
    co_return "error unknown command " + line;
}

// Commands one after another, each answered before the next starts.
class Driver : public QObject {
public:
    Driver()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readInput(); });
    }

private:
    void readInput()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            QCoreApplication::quit(); // the test went away
            return;
        }
        m_pending.append(buffer, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.push_back(QString::fromUtf8(m_pending.left(end)).trimmed());
            m_pending.remove(0, end + 1);
        }
        if (!m_busy)
            (void)runQueue();
    }

    QCoro::Task<> runQueue()
    {
        m_busy = true;
        while (!m_lines.empty()) {
            const QString line = m_lines.front();
            m_lines.pop_front();
            QString answer;
            try {
                answer = co_await handle(line);
            } catch (const std::exception& e) {
                answer = "error " + errorText(e);
            }
            say(answer);
        }
        m_busy = false;
    }

    QSocketNotifier m_notifier;
    QByteArray m_pending;
    std::deque<QString> m_lines;
    bool m_busy = false;
};

QCoro::Task<> start()
{
    try {
        co_await App::main({});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app_peer: start-up failed: %s\n", e.what());
        QCoreApplication::exit(2);
        co_return;
    }
    // Ready once the shell is shown and the endpoint listens.
    for (int i = 0; i < 600; ++i) {
        Navigator* nav = root();
        auto& listener = TandrelNotificationListener::instance();
        if (nav && nav->currentRoute() && nav->currentRoute()->name() == AppRoutes::tandrelContainerScreen
            && listener.server) {
            WindowManager::instance().show();
            say(QString("ready %1 %2").arg(AppState::currentDeviceID().value_or("-")).arg(listener.server->serverPort()));
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "app_peer: the shell never came\n");
    QCoreApplication::exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // A device whose store a test prepared in this process's own folders was set up by an
    // earlier run; the lab writes that mark itself, as for the program.
    if (qEnvironmentVariableIntValue("APP_PEER_MARK_SET_UP") == 1)
        Utils::saveToUserDefaults(true);
    FileDialogs::install(&dialogs);
    TandrelNotificationListener::baseUrlOverride = [](const Device& device) -> std::optional<QString> {
        if (endpoints.contains(device.deviceID))
            return endpoints.value(device.deviceID);
        return std::nullopt;
    };

    MainWindow window;
    WindowManager::instance().setMainWindow(&window);
    Driver driver;
    (void)start();
    const int code = app.exec();
    Utils::setStorage(nullptr);
    FileLogger::instance().shutdown();
    return code;
}
